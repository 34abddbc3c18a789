#pragma once

#include <optional>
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

/// What the launch-env rule takes from one line of a profile, "hardware.env"
/// or the launch snapshot.
struct EnvLine {
  std::string_view Key;    ///< trimmed, never empty
  std::string_view Value;  ///< trimmed, one pair of matching outer quotes removed
};

/// The key and value the launch-env rule reads from `line` (without its line
/// feed): the line trimmed (a carriage return before the line feed goes with
/// the blanks), blank and "#" lines skipped, split at the first "=", which
/// must not be the first character, the key trimmed and not empty. nullopt
/// for a line the rule skips. The profile reader and the profile writer find
/// the lines of a key by this one rule.
std::optional<EnvLine> ParseEnvLine(std::string_view line);

/// The first control character of `value` that a profile value must not
/// hold: C0 but the tab, DEL, and C1 written as UTF-8. nullopt when none.
std::optional<char32_t> FirstValueControl(std::string_view value);

}  // namespace varnex::sys
