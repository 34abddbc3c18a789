#pragma once

// The JSON lines of the scripting API and the small text functions every
// verb shares. A line is one JSON object, written compactly with one write
// and a newline; invalid UTF-8 in any text is written as U+FFFD.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/api/deps.hpp"
#include "internal/sys/json.hpp"

namespace varnex::api {

/// The text the value of HF_TOKEN becomes wherever the API writes it.
inline constexpr std::string_view kRedacted = "[redacted]";

/// The token value no written text may hold: HF_TOKEN as `deps.getenv`
/// gives it when it has 8 characters or more, else "" (a shorter value would
/// blank out ordinary words).
std::string secretValue(const apiDeps& deps);
/// Every token value no written text may hold: HF_TOKEN and its older name
/// HUGGING_FACE_HUB_TOKEN, each when it has 8 characters or more.
std::vector<std::string> secretValues(const apiDeps& deps);

/// Writes the non-streaming verb's one line {"ok","command","error","data"}.
/// Returns 1 when encoding or writing failed, else 0 when `ok`, 1 when not.
/// Not flushed.
int writeEnvelope(const apiDeps& deps, std::string_view command, bool ok,
                  std::string_view error, const sys::Json& data);

/// {"event":"progress","line"}: one line of a download without a phase.
/// Flushed; the error is for tests, callers ignore it.
sys::Result<void> emitProgress(const apiDeps& deps, std::string_view line);
/// {"event":"progress","phase","line"}; the phase key is left out when empty.
sys::Result<void> emitPhaseProgress(const apiDeps& deps, std::string_view phase,
                                    std::string_view line);
/// {"event":"status","phase","message"}.
sys::Result<void> emitStatus(const apiDeps& deps, std::string_view phase,
                             std::string_view message);
/// The streaming verb's last line {"event":"result","ok","command","error",
/// "data"}, flushed. Exit code as writeEnvelope.
int emitResult(const apiDeps& deps, std::string_view command, bool ok, std::string_view error,
               const sys::Json& data);

/// A text from outside (an operation's error, reason or note, a container's
/// or Docker's line, a profile's value, a path) as the API may write it and
/// the screens show it: installer::MaskOutsideText, so every word shaped
/// like a token, every value after "HF_TOKEN=" or "HUGGING_FACE_HUB_TOKEN="
/// and every token the process knows, in any form, is "[redacted]". The
/// verbs mask such texts where they take them into their records.
std::string redactSecrets(std::string_view text);
/// redactSecrets with the environment's tokens (secretValues) looked for
/// too: the error of an envelope, a progress line, a status message.
std::string maskOutside(const apiDeps& deps, std::string_view text);
/// True for a key whose strings are the program's own words: the verb,
/// event and phase names, state and status labels, and the known-working
/// models' ids, labels, recipes and notes. Written as they are, like every
/// key; a token's letters in them by chance are not a token. A profile's
/// values, paths, references and digests are not the program's words.
bool programField(std::string_view key);
/// Every string of `j` that is not held under a programField key (directly
/// or in a list), in place, through installer::MaskOutsideText with `secrets`
/// besides the tokens the process knows, taken as the JSON writer will
/// write it (invalid UTF-8 as U+FFFD); one whose encoded form (escapes
/// included) still spells a token, or shows a piece of one once masked
/// (installer::ShowsToken), becomes the marker alone. Keys and the
/// program's fields stay as they are. Every line the API writes passes
/// here, so a field added later is masked unless it is named the program's.
void maskOutsideStrings(sys::Json& j, const std::vector<std::string>& secrets);
/// Every occurrence of `secret` replaced by "[redacted]" ("[hidden]" when the
/// secret is part of "[redacted]"), again until none is left; `text`
/// unchanged when `secret` is empty.
std::string redactValue(std::string_view text, std::string_view secret);
/// redactValue on every key and string of `j`, in place, each taken as the
/// JSON writer will write it (invalid UTF-8 as U+FFFD); a key or string whose
/// encoded form (escapes included) still spells the secret becomes the
/// marker alone.
void redactJsonStrings(sys::Json& j, std::string_view secret);

/// A state, result or source word as a label: trimmed, lower case, "_" as
/// "-", runs of white space as one "-" ("port busy" → "port-busy").
std::string normalizeLabel(std::string_view text);
/// Each note through redactSecrets, empty notes kept; [] for none.
std::vector<std::string> cleanNotes(const std::vector<std::string>& notes);
/// The log-file stamp of an RFC 3339 time: UTC as "20260102-030405Z"; "ts"
/// when the text is not RFC 3339.
std::string stampFromNow(std::string_view now);
/// A port from 1 to 65535 in the trimmed text, else `fallback`.
int parsePortString(std::string_view text, int fallback);

/// Seconds since the epoch of an RFC 3339 time ("2026-01-02T03:04:05Z",
/// fractional seconds and a numeric offset allowed); nullopt when the text
/// is not one.
std::optional<long long> parseRFC3339(std::string_view text);
/// `t` in UTC with whole seconds: "2026-01-02T03:04:05Z".
std::string formatRFC3339UTC(std::chrono::system_clock::time_point t);

/// The list as a JSON array ([] when empty).
sys::Json jsonList(const std::vector<std::string>& items);

}  // namespace varnex::api
