#include "internal/api/output.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "internal/config/config.hpp"
#include "internal/installer/launch/token_mask.hpp"
#include "internal/installer/launch/token_shape.hpp"
#include "internal/sys/text.hpp"

namespace varnex::api {
namespace {

/// Encodes `record` (every string from outside masked, judged as it will be
/// written; keys and the program's own fields as they are) and hands the
/// line to the writer in one write.
sys::Result<void> writeLine(const apiDeps& deps, sys::Json record, bool flush) {
  std::string line;
  try {
    maskOutsideStrings(record, secretValues(deps));
    line = sys::DumpJson(record);
  } catch (const std::exception& e) {
    return sys::Error(std::string("encode: ") + e.what());
  }
  line += '\n';
  auto written = deps.stdout->Write(line);
  if (flush) {
    // A flush failure does not count: the line was handed over.
    (void)deps.stdout->Flush();
  }
  return written;
}

sys::Json nullableError(const apiDeps& deps, std::string_view error) {
  if (error.empty()) return nullptr;
  return maskOutside(deps, error);
}

int exitCode(const sys::Result<void>& written, bool ok) {
  if (!written.ok()) return 1;
  return ok ? 0 : 1;
}

}  // namespace

namespace {

// The value when it has 8 characters or more (counted in characters, not
// bytes), else "".
std::string longEnough(std::string token) {
  size_t chars = 0;
  for (unsigned char c : token) {
    if ((c & 0xC0) != 0x80) ++chars;
  }
  return chars >= 8 ? token : std::string();
}

}  // namespace

std::string secretValue(const apiDeps& deps) {
  if (!deps.getenv) return "";
  return longEnough(deps.getenv("HF_TOKEN"));
}

std::vector<std::string> secretValues(const apiDeps& deps) {
  std::vector<std::string> out;
  if (!deps.getenv) return out;
  for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN"}) {
    std::string v = longEnough(deps.getenv(name));
    if (!v.empty()) out.push_back(std::move(v));
  }
  return out;
}

int writeEnvelope(const apiDeps& deps, std::string_view command, bool ok, std::string_view error,
                  const sys::Json& data) {
  sys::Json j;
  j["ok"] = ok;
  j["command"] = std::string(command);
  j["error"] = nullableError(deps, error);
  j["data"] = data;
  return exitCode(writeLine(deps, std::move(j), false), ok);
}

sys::Result<void> emitProgress(const apiDeps& deps, std::string_view line) {
  sys::Json j;
  j["event"] = "progress";
  j["line"] = maskOutside(deps, line);
  return writeLine(deps, std::move(j), true);
}

sys::Result<void> emitPhaseProgress(const apiDeps& deps, std::string_view phase,
                                    std::string_view line) {
  sys::Json j;
  j["event"] = "progress";
  if (!phase.empty()) j["phase"] = std::string(phase);
  j["line"] = maskOutside(deps, line);
  return writeLine(deps, std::move(j), true);
}

sys::Result<void> emitStatus(const apiDeps& deps, std::string_view phase,
                             std::string_view message) {
  sys::Json j;
  j["event"] = "status";
  j["phase"] = std::string(phase);
  j["message"] = maskOutside(deps, message);
  return writeLine(deps, std::move(j), true);
}

int emitResult(const apiDeps& deps, std::string_view command, bool ok, std::string_view error,
               const sys::Json& data) {
  sys::Json j;
  j["event"] = "result";
  j["ok"] = ok;
  j["command"] = std::string(command);
  j["error"] = nullableError(deps, error);
  j["data"] = data;
  return exitCode(writeLine(deps, std::move(j), true), ok);
}

std::string redactSecrets(std::string_view text) { return installer::MaskOutsideText(text); }

std::string maskOutside(const apiDeps& deps, std::string_view text) {
  return installer::MaskOutsideText(text, secretValues(deps));
}

bool programField(std::string_view key) {
  // What the verbs say in their own words: the verb, event and phase names,
  // state and status labels, and the known-working models' ids, labels,
  // recipes and notes from the program's own table. Everything else may
  // come from a profile (a name, a model, an image, a container), a path
  // (the user's home, a folder named after a repository), Docker or a
  // download host (references, digests), or quote what came from outside
  // (reasons, errors, notes, lines, messages).
  static constexpr std::string_view kFields[] = {
      "command", "event", "phase",     "state",         "status",       "verify_status",
      "id",      "label", "recipe_id", "hardware_note", "runtime_note",
  };
  for (std::string_view f : kFields) {
    if (f == key) return true;
  }
  return false;
}

namespace {

// The text that stands for the secret: "[redacted]", or "[hidden]" for a
// secret that is part of "[redacted]" itself.
std::string_view markerFor(std::string_view secret) {
  return kRedacted.find(secret) == std::string_view::npos ? kRedacted : "[hidden]";
}

std::string replaceAll(std::string_view text, std::string_view secret, std::string_view marker) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t at = text.find(secret, pos);
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    out.append(marker);
    pos = at + secret.size();
  }
  out.append(text.substr(pos));
  return out;
}

// What the JSON writer makes of a text: invalid UTF-8 as U+FFFD.
std::string asWritten(const std::string& s) {
  if (sys::ValidUTF8(s)) return s;
  return sys::ParseJson(sys::DumpJson(sys::Json(s))).value().get<std::string>();
}

}  // namespace

std::string redactValue(std::string_view text, std::string_view secret) {
  if (secret.empty()) return std::string(text);
  const std::string_view marker = markerFor(secret);
  std::string out(text);
  // A replacement can join with the text around it into the secret again:
  // repeat until none is left; a text that keeps making one is hidden whole.
  for (int pass = 0; out.find(secret) != std::string::npos; ++pass) {
    if (pass == 16) return std::string(marker);
    out = replaceAll(out, secret, marker);
  }
  return out;
}

namespace {

// A key or string as it is written, with the secret replaced; when its
// encoded form (escapes and all) still spells the secret, the marker alone.
std::string redactWritten(const std::string& text, std::string_view secret) {
  std::string out = redactValue(asWritten(text), secret);
  if (sys::DumpJson(sys::Json(out)).find(secret) != std::string::npos) {
    return std::string(markerFor(secret));
  }
  return out;
}

}  // namespace

namespace {

// Every string of `j` as `rewrite` makes it, in place, except the strings of
// the program's own fields (programField of the key that holds them,
// directly or through lists) and `own` for `j` itself. Keys stay as they are:
// the program wrote each of them.
template <class Rewrite>
void rewriteOutsideTexts(sys::Json& j, bool own, const Rewrite& rewrite) {
  if (j.is_string()) {
    if (!own) j = rewrite(j.get_ref<const std::string&>());
  } else if (j.is_object()) {
    for (auto& [key, value] : j.items()) rewriteOutsideTexts(value, programField(key), rewrite);
  } else if (j.is_array()) {
    for (auto& item : j) rewriteOutsideTexts(item, own, rewrite);
  }
}

// Every string of `j` and every key, which is written too, as `rewrite`
// makes it, in place: a key that holds a secret is renamed.
template <class Rewrite>
void rewriteJsonTexts(sys::Json& j, const Rewrite& rewrite) {
  if (j.is_string()) {
    j = rewrite(j.get_ref<const std::string&>());
  } else if (j.is_object()) {
    sys::Json out = sys::Json::object();
    for (auto& [key, value] : j.items()) {
      rewriteJsonTexts(value, rewrite);
      out[rewrite(key)] = std::move(value);
    }
    j = std::move(out);
  } else if (j.is_array()) {
    for (auto& item : j) rewriteJsonTexts(item, rewrite);
  }
}

// The first token that the encoded form (escapes and all) of `text` spells;
// "" when none.
std::string_view spelledToken(const std::string& text, const std::vector<std::string>& tokens) {
  const std::string encoded = sys::DumpJson(sys::Json(text));
  for (const auto& t : tokens) {
    if (encoded.find(t) != std::string::npos) return t;
  }
  return {};
}

// A string from outside as it is written, masked. When its encoded form
// spells a token with the tokens themselves replaced, or shows a piece of
// one once masked, the marker alone: an escape such as "\n" must not
// write one.
std::string maskWritten(const std::string& text, const std::vector<std::string>& tokens) {
  const std::string plain = asWritten(text);
  std::string replaced = plain;
  for (const auto& t : tokens) replaced = redactValue(replaced, t);
  if (!spelledToken(replaced, tokens).empty()) return std::string(installer::MarkerFor(tokens));
  std::string out = installer::MaskOutsideText(plain, tokens);
  if (installer::ShowsToken(sys::DumpJson(sys::Json(out)), tokens)) {
    return std::string(installer::MarkerFor(tokens));
  }
  return out;
}

}  // namespace

void maskOutsideStrings(sys::Json& j, const std::vector<std::string>& secrets) {
  std::vector<std::string> tokens = installer::KnownTokens();
  for (const auto& s : secrets) {
    if (!s.empty()) tokens.push_back(s);
  }
  rewriteOutsideTexts(j, false,
                      [&tokens](const std::string& text) { return maskWritten(text, tokens); });
}

void redactJsonStrings(sys::Json& j, std::string_view secret) {
  if (secret.empty()) return;
  rewriteJsonTexts(j, [secret](const std::string& text) { return redactWritten(text, secret); });
}

std::string normalizeLabel(std::string_view text) {
  std::string lowered = sys::ToLower(sys::TrimSpace(text));
  for (char& c : lowered) {
    if (c == '_') c = '-';
  }
  return sys::Join(sys::Fields(lowered), "-");
}

std::vector<std::string> cleanNotes(const std::vector<std::string>& notes) {
  std::vector<std::string> out;
  out.reserve(notes.size());
  for (const auto& n : notes) out.push_back(redactSecrets(n));
  return out;
}

namespace {

/// Two decimal digits at `s[i]`.
std::optional<int> digits(std::string_view s, size_t i, size_t n) {
  if (i + n > s.size()) return std::nullopt;
  int v = 0;
  for (size_t k = i; k < i + n; ++k) {
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
    v = v * 10 + (s[k] - '0');
  }
  return v;
}

}  // namespace

std::optional<long long> parseRFC3339(std::string_view s) {
  using namespace std::chrono;
  // 2006-01-02T15:04:05 is 19 characters; then a fraction, then Z or ±hh:mm.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':') {
    return std::nullopt;
  }
  auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  auto hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  const year_month_day ymd{std::chrono::year(*year), std::chrono::month(*month),
                           std::chrono::day(*day)};
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  size_t i = 19;
  if (s[i] == '.' || s[i] == ',') {
    size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return std::nullopt;
  }
  long long offset = 0;
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    auto oh = digits(s, i + 1, 2), om = digits(s, i + 4, 2);
    if (!oh || !om || i + 3 >= s.size() || s[i + 3] != ':' || *oh > 23 || *om > 59) {
      return std::nullopt;
    }
    offset = (*oh * 3600LL + *om * 60LL) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  const long long days = sys_days(ymd).time_since_epoch().count();
  return days * 86400LL + *hour * 3600LL + *minute * 60LL + *second - offset;
}

std::string formatRFC3339UTC(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

std::string stampFromNow(std::string_view now) {
  using namespace std::chrono;
  auto secs = parseRFC3339(now);
  if (!secs) return "ts";
  const sys_seconds t{seconds(*secs)};
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

int parsePortString(std::string_view text, int fallback) {
  auto p = config::ParsePort(text);
  return p.ok() ? *p : fallback;
}

sys::Json jsonList(const std::vector<std::string>& items) {
  sys::Json j = sys::Json::array();
  for (const auto& s : items) j.push_back(s);
  return j;
}

}  // namespace varnex::api
