/*
 * Reads KEY=value text at two levels. ReadKVLines splits a whole text and keeps the blanks around
 * the "="; EnvMap::Parse trims and unquotes what it returns. ParseEnvLine applies the same reading
 * to a single line without going through either, so a change to the rule has to be made in both
 * places. The views from ParseEnvLine and StripOuterQuotes point into the caller's text, which
 * must outlive them.
 */
#include "internal/sys/kv.hpp"

#include "internal/sys/text.hpp"

namespace varnex::sys {

Result<std::vector<KVLine>> ReadKVLines(std::string_view text) {
  std::vector<KVLine> out;
  size_t pos = 0;
  while (pos < text.size()) {
    // The length is taken before trimming, so blanks and comment lines count towards the limit as
    // well.
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    // The line feed needs its room too, also after a last line that has none.
    if (end - pos + 1 >= kMaxKVLine) return Error(std::string(kKVLineTooLong));
    std::string_view line = TrimSpace(text.substr(pos, end - pos));
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (line.empty() || line.front() == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    out.push_back({std::string(line.substr(0, eq)), std::string(line.substr(eq + 1))});
  }
  return out;
}

std::string_view StripOuterQuotes(std::string_view v) {
  // Without the size test a lone quote would match itself as both ends and be reduced to nothing.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

std::optional<EnvLine> ParseEnvLine(std::string_view line) {
  line = TrimSpace(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos || eq == 0) return std::nullopt;
  const std::string_view key = TrimSpace(line.substr(0, eq));
  if (key.empty()) return std::nullopt;
  return EnvLine{key, StripOuterQuotes(TrimSpace(line.substr(eq + 1)))};
}

std::optional<char32_t> FirstValueControl(std::string_view value) {
  for (size_t i = 0; i < value.size(); ++i) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for controls below
    // 0x20.
    const auto c = static_cast<unsigned char>(value[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return static_cast<char32_t>(c);
    // C1 controls, U+0080 to U+009F, are the two bytes C2 80 to C2 9F.
    if (c == 0xc2 && i + 1 < value.size()) {
      const auto next = static_cast<unsigned char>(value[i + 1]);
      // After C2 the second byte equals the code point: C2 85 is U+0085.
      if (next >= 0x80 && next <= 0x9f) return static_cast<char32_t>(next);
    }
  }
  return std::nullopt;
}

EnvMap EnvMap::Parse(std::string_view text) {
  EnvMap m;
  auto lines = ReadKVLines(text);
  // An overlong line looks the same to the caller as a text without entries.
  if (!lines.ok()) return m;
  for (auto& kv : *lines) {
    std::string key(TrimSpace(kv.key));
    if (key.empty()) continue;
    m.Set(std::move(key), std::string(StripOuterQuotes(TrimSpace(kv.value))));
  }
  return m;
}

std::string EnvMap::Get(std::string_view key) const {
  for (const auto& [k, v] : entries_) {
    if (k == key) return v;
  }
  return "";
}

bool EnvMap::Has(std::string_view key) const {
  for (const auto& e : entries_) {
    if (e.first == key) return true;
  }
  return false;
}

void EnvMap::Set(std::string key, std::string value) {
  // Overwriting in place keeps keys unique and in their first position, so the first match in Get
  // is the only one.
  for (auto& [k, v] : entries_) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

}  // namespace varnex::sys
