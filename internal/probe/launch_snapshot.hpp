#pragma once

#include <istream>
#include <map>
#include <string>
#include <string_view>

#include "internal/sys/error.hpp"
#include "internal/sys/files.hpp"

namespace varnex::probe {

/// Keys and values of a KEY=value file read by the launch-env rule.
using EnvValues = std::map<std::string, std::string>;

/// What the last launch recorded ("logs/last_launch.env" under the state root).
struct LaunchSnapshot {
  std::string Path;     ///< the path that was read, unchanged
  bool Exists = false;  ///< opened and parsed completely
  EnvValues Values;     ///< the parsed keys; empty when Exists is false
  std::string Err;      ///< empty, or why the file could not be read (a missing file is no error)

  /// The value as parsed, or "" when the key is absent.
  std::string Get(std::string_view key) const;
};

/// Reads the snapshot at `path`. Never fails: a missing file gives Exists
/// false with an empty Err (no launch recorded yet); any other failure gives
/// Exists false, no values and the failure's text in Err.
LaunchSnapshot ReadLaunchSnapshot(const std::string& path);

/// What ParseLaunchEnv does with a value that holds a control character.
enum class EnvControls {
  kKeep,    ///< read it as it is (the launch snapshot, "hardware.env")
  kRefuse,  ///< the whole file is refused, the key named (profiles)
};

/// The launch-env rule, shared with the profile reader: each line read by
/// sys::ParseEnvLine (lines trimmed, blank and "#" lines skipped, split at
/// the first "=" (not the first character), key and value trimmed, one pair
/// of matching outer quotes (double or single) removed from a value of two or
/// more characters, no escapes), a later line of the same key winning. A line
/// must be shorter than 1 MiB, its line feed included; a longer one, or a
/// failing stream, is an error and no map is returned. With
/// EnvControls::kRefuse, a line whose value holds a control character other
/// than a tab (sys::FirstValueControl), overridden later or not, is the error
/// `the value of "KEY" holds the control character '\x00'`.
sys::Result<EnvValues> ParseLaunchEnv(std::istream& in, EnvControls controls = EnvControls::kKeep);

/// ParseLaunchEnv over an opened file: a failing read is returned as its own
/// error ("read <path>: <reason>").
sys::Result<EnvValues> ParseLaunchEnv(sys::InputFile& file,
                                      EnvControls controls = EnvControls::kKeep);

}  // namespace varnex::probe
