#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/sys/error.hpp"

namespace varnex::sys {

/// One KEY=value line as every key-value file is read: the line trimmed,
/// blank and "#" lines skipped, split at the first "=" (which must not be the
/// first character). Key and value are returned as split, untrimmed.
struct KVLine {
  std::string key;
  std::string value;
};

/// The longest KEY=value line, its line feed included, is one byte under
/// this: a line of 1 MiB or more (counting the line feed, which a last line
/// without one still needs room for) is an error in every reader.
inline constexpr size_t kMaxKVLine = 1 << 20;
/// The error of a line of kMaxKVLine bytes or more.
inline constexpr std::string_view kKVLineTooLong = "line too long (1 MiB or more)";

/// The KEY=value lines of a text, in order; a line of 1 MiB or more is the
/// error kKVLineTooLong, and no lines are returned then.
Result<std::vector<KVLine>> ReadKVLines(std::string_view text);

/// The reading of profile ".env" files, "hardware.env" and the launch
/// snapshot: key and value trimmed, one pair of matching outer quotes (double
/// or single) removed from a value of at least two characters, no escapes, a
/// later line of the same key winning. Keys keep their first position.
class EnvMap {
 public:
  /// An empty map when the text holds a line of 1 MiB or more.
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
