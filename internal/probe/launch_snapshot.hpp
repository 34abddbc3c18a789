#pragma once

#include <istream>
#include <map>
#include <optional>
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
  /// The snapshot was written by a dry-run launch preview and nothing was
  /// started from it since: the preview record beside it
  /// (PreviewRecordPath) holds the SHA-256 of exactly the bytes that were
  /// parsed. False when the record is missing, unreadable or names other
  /// bytes: the snapshot is then a launch's.
  bool Preview = false;
  std::string PreviewProfilePath;  ///< with Preview: the previewed profile, as the record names it

  /// The value as parsed, or "" when the key is absent.
  std::string Get(std::string_view key) const;
  /// With Preview: the previewed profile's PROFILE_NAME, else the record's
  /// profile file name without ".env"; "" otherwise.
  std::string PreviewProfile() const;
  /// With Preview: "the last snapshot is a preview of profile X; nothing was
  /// launched from it" (without " of profile X" when PreviewProfile is
  /// empty); "" otherwise.
  std::string PreviewNote() const;
};

/// Reads the snapshot at `path` through one descriptor, hashing the bytes it
/// parses, and then its preview record. Never fails: a missing file gives
/// Exists false with an empty Err (no launch recorded yet); any other
/// failure gives Exists false, no values and the failure's text in Err.
LaunchSnapshot ReadLaunchSnapshot(const std::string& path);

/// The snapshot `bytes`, read from `path` by a caller of its own, judged as
/// ReadLaunchSnapshot judges a file's: parsed by ParseLaunchEnv, and a
/// preview when `record` (the preview record's text; nullopt when it is
/// missing or could not be read) names the SHA-256 of these bytes.
LaunchSnapshot ParseLaunchSnapshot(const std::string& path, std::string_view bytes,
                                   const std::optional<std::string>& record);

/// The file name of the preview record, beside the snapshot in "logs".
inline constexpr std::string_view kPreviewRecordName = "last_launch_preview.json";

/// The preview record of the snapshot at `snapshot_path`: kPreviewRecordName
/// in the same folder.
std::string PreviewRecordPath(const std::string& snapshot_path);

/// The largest preview record read; a larger file counts as unreadable.
inline constexpr size_t kMaxPreviewRecordBytes = 64 * 1024;

/// The text of a preview record: a JSON object whose "snapshot_sha256" is
/// `sha256` (64 lower-case hex digits of the snapshot's bytes) and whose
/// "profile_path" is the previewed profile, and a line feed.
std::string RenderPreviewRecord(std::string_view sha256, std::string_view profile_path);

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
