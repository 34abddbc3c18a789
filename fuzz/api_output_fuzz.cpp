// The API's output: whatever the token and the texts, every line written is
// valid UTF-8 and valid JSON; no string from outside in it holds a piece of
// 8 or more characters of a token of 8 or more characters (the environment's
// token), nor the base64 of user:token beyond the characters its neighbours
// share, nor anything a terminal would not show (escapes, backspaces, format
// characters); a value after a token key never survives; the program's own
// words (keys, the verb, the phase, its fields) are written as they were
// given, token's letters or not.

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "fuzz/fuzz.hpp"
#include "internal/api/deps.hpp"
#include "internal/api/output.hpp"
#include "internal/installer/launch/token_forms_test.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/text.hpp"

namespace {

class Lines final : public varnex::api::Writer {
 public:
  std::vector<std::string> lines;
  varnex::sys::Result<void> Write(std::string_view data) override {
    lines.emplace_back(data);
    return varnex::sys::Ok();
  }
  varnex::sys::Result<void> Flush() override { return varnex::sys::Ok(); }
};

size_t Chars(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The text as the JSON writer writes it: invalid UTF-8 as U+FFFD.
std::string Written(const std::string& text) {
  auto back = varnex::sys::ParseJson(varnex::sys::DumpJson(varnex::sys::Json(text)));
  return back.ok() ? back->get<std::string>() : std::string();
}

bool Lead(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }
bool Break(char c) { return c == '\n' || c == '\r'; }

// Every run of `s` that begins with a character and holds `n` of them
// besides line breaks (which a marker keeps).
std::vector<std::string_view> Windows(std::string_view s, size_t n = 8) {
  std::vector<size_t> starts;  // of the characters that count
  for (size_t i = 0; i < s.size(); ++i) {
    if (Lead(s[i]) && !Break(s[i])) starts.push_back(i);
  }
  std::vector<std::string_view> out;
  for (size_t k = 0; k + n <= starts.size(); ++k) {
    size_t end = starts[k + n - 1] + 1;
    while (end < s.size() && !Lead(s[end])) ++end;
    out.push_back(s.substr(starts[k], end - starts[k]));
  }
  return out;
}

// What no string from outside may show: the 8-character runs of the token,
// and the 11-character runs (as many bits as 8 bytes) of the part of its
// base64 as user:token that only it decides.
struct Forbidden {
  std::unordered_set<std::string_view> runs, base64_runs;
  bool Shown(std::string_view text) const {
    for (std::string_view w : Windows(text)) {
      if (runs.count(w) != 0) return true;
    }
    for (std::string_view w : Windows(text, 11)) {
      if (base64_runs.count(w) != 0) return true;
    }
    return false;
  }
};

// No string of `v` from outside (not held under a program field) shows
// anything `forbidden` names or what a terminal would not show; `own`: `v`
// itself is held under one.
void CheckValue(const varnex::sys::Json& v, const Forbidden& forbidden, bool own) {
  if (v.is_string()) {
    const std::string& text = v.get_ref<const std::string&>();
    if (own) return;
    FUZZ_CHECK(!forbidden.Shown(text), "a piece of the token in a written string from outside");
    FUZZ_CHECK(varnex::sys::CleanOutsideText(text) == text,
               "a written string from outside that a terminal would not show as it is");
  } else if (v.is_object()) {
    for (const auto& [key, item] : v.items()) {
      CheckValue(item, forbidden, varnex::api::programField(key));
    }
  } else if (v.is_array()) {
    for (const auto& item : v) CheckValue(item, forbidden, own);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnex;
  std::string_view in = fuzz::Bytes(data, size);
  // The token, then three texts, split at NUL bytes.
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= in.size() && parts.size() < 4; ++i) {
    if (i == in.size() || in[i] == '\0') {
      parts.emplace_back(in.substr(start, i - start));
      start = i + 1;
    }
  }
  while (parts.size() < 4) parts.emplace_back();
  const std::string& token = parts[0];

  auto out = std::make_shared<Lines>();
  api::apiDeps deps;
  deps.stdout = out;
  deps.stderr = out;
  deps.getenv = [&token](std::string_view name) {
    return name == "HF_TOKEN" ? token : std::string();
  };
  sys::Json record;
  record[parts[1]] = parts[2];
  record["notes"] = sys::Json::array({parts[3], api::redactSecrets(parts[3])});
  const std::string basic = installer::testing::Base64("user:" + token);
  (void)api::writeEnvelope(deps, "start", false, parts[1], record);
  (void)api::emitProgress(deps, parts[2]);
  (void)api::emitStatus(deps, parts[1], parts[3]);
  (void)api::emitProgress(deps, parts[3] + "Authorization: Basic " + basic + parts[2]);

  const bool secret = Chars(token) >= 8;
  Forbidden forbidden;
  for (std::string_view w : Windows(token)) forbidden.runs.insert(w);
  // "user:" ends in the seventh character; the last four hold padding or the
  // bits the text after it shares.
  const std::string_view core =
      basic.size() > 12 ? std::string_view(basic).substr(8, basic.size() - 12) : "";
  for (std::string_view w : Windows(core, 11)) forbidden.base64_runs.insert(w);
  FUZZ_CHECK(out->lines.size() == 4, "a line missing");
  std::vector<sys::Json> written;
  for (const auto& line : out->lines) {
    FUZZ_CHECK(sys::ValidUTF8(line), "a line that is not UTF-8");
    FUZZ_CHECK(!line.empty() && line.back() == '\n', "a line without its line feed");
    auto j = sys::ParseJson(line);
    FUZZ_CHECK(j.ok(), "a line that is not JSON");
    if (secret) {
      CheckValue(*j, forbidden, false);
    } else {
      CheckValue(*j, Forbidden{}, false);
    }
    written.push_back(*j);
  }
  // The program's own words as given.
  FUZZ_CHECK(written[0]["command"] == "start", "the verb changed");
  FUZZ_CHECK(written[0]["data"].contains(Written(parts[1])), "a key changed");
  if (api::programField(parts[1]) && parts[1] != "notes") {
    FUZZ_CHECK(written[0]["data"][Written(parts[1])] == Written(parts[2]),
               "a field of the program's changed");
  }
  FUZZ_CHECK(written[2]["phase"] == Written(parts[1]), "the phase changed");
  // A value after a token key never survives redactSecrets.
  const std::string redacted = api::redactSecrets(parts[3]);
  for (std::string_view key : {"HF_TOKEN=", "HUGGING_FACE_HUB_TOKEN="}) {
    for (size_t at = redacted.find(key); at != std::string::npos; at = redacted.find(key, at + 1)) {
      FUZZ_CHECK(std::string_view(redacted).substr(at + key.size()).starts_with(api::kRedacted),
                 "a token key whose value was kept");
    }
  }
  return 0;
}
