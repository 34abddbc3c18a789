#pragma once

// Reading a profile only from the profile folder ("profiles" of the state
// root): the file is judged by what the kernel opened, with every link
// followed, and read from that same descriptor, so a name that leads out of
// the folder, or is swapped for such a link after a check, gives nothing.

#include <optional>
#include <string>

#include "internal/installer/launch/launch.hpp"
#include "internal/sys/error.hpp"
#include "internal/sys/files.hpp"

namespace varnex::installer {

/// A profile read from the profile folder.
struct ProfileInRoot {
  std::optional<ProfileEnv> Env;  ///< the values, when the file was read and parsed whole
  bool Outside = false;           ///< refused before a byte was read: the file is not in the folder
  std::string Err;                ///< why there are no values: the refusal or LoadProfileEnv's text
  std::string ReadErr;  ///< when the file could not be opened or read: that error's own text
  std::string Text;     ///< the bytes the values were parsed from, when asked for
};

/// Reads the profile at `path` by the launch-env rule when it lies in `root`
/// (the profile folder): `path` as named at or below `root`, both cleaned,
/// and the file it opened at or below `root` with the links of both followed
/// (CheckOpenedProfile). Refused: Outside, Err "refusing to read a profile
/// outside the profile root: <path>". Otherwise LoadProfileEnv's errors and
/// token learning. `keep_text` keeps the bytes read in Text.
ProfileInRoot LoadProfileInRoot(const std::string& path, const std::string& root,
                                bool keep_text = false);

/// Whether the file open on `fd`, opened by the name `path`, lies in the
/// profile folder `root`, judged as LoadProfileInRoot judges it. A file whose
/// descriptor cannot be named is refused as well.
sys::Result<void> CheckOpenedProfile(int fd, const std::string& path, const std::string& root);

/// The profile values read from an opened file, with LoadProfileEnv's
/// errors; `text`, when given, receives the bytes they were parsed from.
sys::Result<ProfileEnv> readOpenedProfile(sys::InputFile& file, std::string* text);

/// Where LoadProfileInRoot has got to, for tests that change the folder
/// between its steps.
enum class ProfileReadStep {
  kNamed,   ///< the name passed; nothing is open yet
  kJudged,  ///< the opened file passed; nothing is read yet
};
using ProfileReadHook = void (*)(ProfileReadStep step, const std::string& path);
/// For tests only: every later LoadProfileInRoot of this process calls
/// `hook` at each of its steps (nullptr, the default: none).
void SetProfileReadHook(ProfileReadHook hook);

}  // namespace varnex::installer
