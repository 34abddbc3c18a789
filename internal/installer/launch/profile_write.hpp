#pragma once

// Setting keys in the text of a profile by the rule the profile reader reads
// it by (sys::ParseEnvLine): the lines a key is read from are exactly the
// lines its new value replaces, so what is saved is what is read.

#include <string>
#include <string_view>
#include <vector>

#include "internal/sys/error.hpp"

namespace varnex::installer {

/// One key of a profile and the value to give it.
struct ProfileValue {
  std::string Key;
  std::string Value;
};

/// Why `value` cannot be written as the value of `key` so that the profile
/// reader gives it back unchanged; "" when it can. Refused: a key that is
/// not made of ASCII letters, digits and "_" ("profile key %q cannot be
/// written"), a value holding a control character other than a tab, line
/// breaks included ("the value of %q holds the control character %q"), and a
/// line of 1 MiB or more ("the value of %q is too long for a profile line").
std::string profileValueRefusal(std::string_view key, std::string_view value);

/// `text`, a profile the reader reads (LoadProfileEnv's rule, control
/// characters refused), with each of `values` set in turn: of the lines the
/// reader takes as the key, the last (the one in effect) becomes
/// KEY="value" (keeping a carriage return it ended in) and the earlier ones
/// are removed; every other line stays byte for byte, the end of the text
/// too. A key the reader finds on no line gets its line appended after a
/// final line feed (a carriage return and a line feed when the text's last
/// line ended so). The value goes between the double quotes unchanged.
/// Errors: the reader's own refusal of `text`, the first
/// profileValueRefusal, and a result that would not read back as `text`'s
/// values with `values` set (never expected; nothing is written then).
sys::Result<std::string> SetProfileValues(std::string_view text,
                                          const std::vector<ProfileValue>& values);

}  // namespace varnex::installer
