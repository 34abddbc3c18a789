#include "internal/sys/kv.hpp"

#include "internal/sys/text.hpp"

namespace varnex::sys {

Result<std::vector<KVLine>> ReadKVLines(std::string_view text) {
  std::vector<KVLine> out;
  size_t pos = 0;
  while (pos < text.size()) {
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
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

EnvMap EnvMap::Parse(std::string_view text) {
  EnvMap m;
  auto lines = ReadKVLines(text);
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
  for (auto& [k, v] : entries_) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

}  // namespace varnex::sys
