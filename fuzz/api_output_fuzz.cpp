// The API's output: whatever the token and the texts, every line written is
// valid UTF-8 and valid JSON; no string from outside in it holds a token of 8
// or more characters (the environment's token or a value after a token key);
// the program's own words (keys, the verb, the phase, its fields) are
// written as they were given, token's letters or not.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz.hpp"
#include "internal/api/deps.hpp"
#include "internal/api/output.hpp"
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

// No string of `v` from outside (not held under a program field) holds
// `token`; `own`: `v` itself is held under one.
void CheckValue(const varnex::sys::Json& v, const std::string& token, bool own) {
  if (v.is_string()) {
    FUZZ_CHECK(own || v.get_ref<const std::string&>().find(token) == std::string::npos,
               "the token in a written string from outside");
  } else if (v.is_object()) {
    for (const auto& [key, item] : v.items()) {
      CheckValue(item, token, varnex::api::programField(key));
    }
  } else if (v.is_array()) {
    for (const auto& item : v) CheckValue(item, token, own);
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
  (void)api::writeEnvelope(deps, "start", false, parts[1], record);
  (void)api::emitProgress(deps, parts[2]);
  (void)api::emitStatus(deps, parts[1], parts[3]);

  const bool secret = Chars(token) >= 8;
  FUZZ_CHECK(out->lines.size() == 3, "a line missing");
  std::vector<sys::Json> written;
  for (const auto& line : out->lines) {
    FUZZ_CHECK(sys::ValidUTF8(line), "a line that is not UTF-8");
    FUZZ_CHECK(!line.empty() && line.back() == '\n', "a line without its line feed");
    auto j = sys::ParseJson(line);
    FUZZ_CHECK(j.ok(), "a line that is not JSON");
    if (secret) CheckValue(*j, token, false);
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
