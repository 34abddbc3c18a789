#pragma once

// The Hugging Face token in text that leaves the program: what came from
// outside (container and Docker output, a server's window, the notes and
// errors that quote them) passes MaskTokens on its way to the API's lines,
// the operation logs and the screens. It hides the values written after the
// token's names and every token value the process has come to know (from its
// environment, from a profile it read, from a job it was handed), whatever
// form it is printed in.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/launch/launch.hpp"

namespace varnex::installer {

/// What a token becomes in text that leaves the program; "[hidden]" (then
/// "[…]") stands for a token that shares a piece of kMinKnownToken
/// characters with it.
inline constexpr std::string_view kTokenMarker = "[redacted]";

/// A value shorter than this many characters is not remembered as a token:
/// hiding it would hide ordinary words.
inline constexpr size_t kMinKnownToken = 8;

/// Remembers `value` (trimmed) as a token for the rest of the process;
/// ignored when shorter than kMinKnownToken characters. Safe from any thread.
void RememberToken(std::string_view value);
/// Remembers the values of HF_TOKEN and HUGGING_FACE_HUB_TOKEN as `getenv`
/// gives them; an empty function remembers nothing.
void RememberEnvTokens(const std::function<std::string(std::string_view)>& getenv);
/// Remembers every token `text` assigns: the value after each "HF_TOKEN=" or
/// "HUGGING_FACE_HUB_TOKEN=" (quoted, or up to white space or a quote).
void RememberAssignedTokens(std::string_view text);
/// Remembers the tokens of a profile: the values of its keys HF_TOKEN and
/// HUGGING_FACE_HUB_TOKEN, and what any of its values assigns
/// (RememberAssignedTokens; EXTRA_DOCKER_ENVS holds such words).
void RememberProfileTokens(const ProfileEnv& env);
/// The tokens remembered so far, oldest first.
std::vector<std::string> KnownTokens();

/// True for "HF_TOKEN" and "HUGGING_FACE_HUB_TOKEN", the token's two names.
bool IsTokenVariable(std::string_view name);

/// True when the environment entry "NAME=VALUE" carries a Hugging Face
/// token: NAME is one of the token's names (whatever its value), or VALUE
/// holds a token the process knows or a word shaped like one
/// (HasTokenShape). No child the program starts inherits such an entry from
/// the program's environment (sys::WithholdFromChildren is given this test
/// before main runs): a downloader container's docker client is handed its
/// token, the model server reads its own from the launch's 0600 file, and
/// tmux, the debug shell and every other docker call get none.
bool EnvEntryHoldsToken(std::string_view entry);

/// Every value after an exact "HF_TOKEN=" or "HUGGING_FACE_HUB_TOKEN="
/// replaced by kTokenMarker: a quoted value up to and including its closing
/// quote (or the end), else up to the first blank, tab, LF, CR or quote.
/// Values that overlap (a key inside another's quotes) go as one.
std::string MaskTokenAssignments(std::string_view text);

/// `text` as it may leave the program. First what a reader would see of it
/// (sys::CleanOutsideText: escape sequences, backspace overstrikes, format
/// and other control characters but tab, LF and CR gone), so nothing
/// invisible inside a token keeps it from being found. Then, for each token
/// of KnownTokens() and `extra` (those under kMinKnownToken characters left
/// out), again until none is left (a text that keeps making one is the
/// marker alone, MarkerFor):
/// - every occurrence of the whole token as the marker (the line breaks it
///   held kept after it). An occurrence is the token as written, or escaped
///   as JSON writes it (\" \\ \/ \b \f \n \r \t, \uXXXX for any character)
///   or as percent-encoding does (%XX in either case, "+" for a blank), also
///   one that line breaks split, the line after a break indented or not;
/// - its base64 forms (the token starting at each of the three places in
///   the encoded bytes, without the characters at either end that its
///   neighbours share), as in "Authorization: Basic" of user:token, and
///   every piece of one of 11 characters or more (as many bits as 8 of the
///   token's bytes);
/// - every run of kMinKnownToken characters or more that is a piece of it,
///   wherever it stands, in the same readings: a token written in parts
///   over several lines or texts;
/// - a line that ends with the token's beginning, or starts with its end, of
///   at least half the token (rounded up) when that is less than
///   kMinKnownToken, blanks before or after it aside;
/// - and then the values after the token keys (MaskTokenAssignments), so a
///   quote or a blank inside a known token never cuts it.
/// The marker is kTokenMarker, or "[hidden]" (then "[…]") for a token that
/// shares a piece of kMinKnownToken characters with it. Only text from
/// outside passes here: what the program wrote itself (keys, names, its
/// paths) may hold a token's letters by chance and is left as it is by its
/// writers. An outside word that shares kMinKnownToken characters with a
/// token is masked too.
std::string MaskTokens(std::string_view text, const std::vector<std::string>& extra = {});

/// The marker that stands alone for a text that must not show any of
/// `tokens`: the first of kTokenMarker, "[hidden]" and "[…]" that shares no
/// piece of kMinKnownToken characters with one of them.
std::string_view MarkerFor(const std::vector<std::string>& tokens);

/// True when `text`, as written, holds a piece of kMinKnownToken characters
/// or more of one of `tokens` (those shorter left out), or one of its base64
/// forms or a piece of one that MaskTokens hides.
bool ShowsToken(std::string_view text, const std::vector<std::string>& tokens);

}  // namespace varnex::installer
