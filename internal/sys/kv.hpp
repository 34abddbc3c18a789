#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnex::sys {

/// One KEY=value line as every key-value file is read: the line trimmed,
/// blank and "#" lines skipped, split at the first "=" (which must not be the
/// first character). Key and value are returned as split, untrimmed.
struct KVLine {
  std::string key;
  std::string value;
};

/// The KEY=value lines of a text, in order. Lines are read up to 1 MiB each;
/// a longer line ends the reading there.
std::vector<KVLine> ReadKVLines(std::string_view text);

/// The reading of profile ".env" files, "hardware.env" and the launch
/// snapshot: key and value trimmed, one pair of matching outer quotes (double
/// or single) removed from a value of at least two characters, no escapes, a
/// later line of the same key winning. Keys keep their first position.
class EnvMap {
 public:
  static EnvMap Parse(std::string_view text);

  /// The value, or "" when the key is absent.
  std::string Get(std::string_view key) const;
  bool Has(std::string_view key) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

  void Set(std::string key, std::string value);

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

/// One pair of matching outer quotes removed from a value of at least two characters.
std::string_view StripOuterQuotes(std::string_view v);

}  // namespace varnex::sys
