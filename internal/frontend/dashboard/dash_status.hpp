#pragma once

// The dashboard's picture of the installation, read from the state files
// under the state root without running anything: which profile is active
// and what it runs, whether hardware was captured, whether a server was ever
// launched, whether the manifest and the server log exist. A snapshot is
// read once a step of the loop (a message's handling, the settling after
// it, a frame: `dashStatusNow`), so every frame shows the files as they are
// when it is drawn; nothing is written.

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "uikit/components/kv.hpp"

namespace varnex::frontend {

class Model;
struct dashGroup;

using uikit::components::KV;

/// The home states and their numbers. Running is never derived from the
/// state files (they hold no live check of the server); its texts are kept
/// with the others.
inline constexpr int kHomeNeedsSetup = 0;
inline constexpr int kHomeReady = 1;
inline constexpr int kHomeRunning = 2;
inline constexpr int kHomeAttention = 3;

/// One snapshot of the state files. Every string may be empty; every text
/// taken from a file has its control characters removed.
struct dashStatus {
  std::string stateRoot;         ///< the state root for display, the home shown as "~"
  std::string modelRoot;         ///< the default model root for display, likewise
  std::string profileName;       ///< the active profile's name; "" when none is active
  std::string model;             ///< the model the active profile serves
  std::string image;             ///< the active profile's container image
  std::string container;         ///< the profile's container name, else the last launch's
  std::string port;              ///< the profile's port, else the last launch's, else the
                                 ///< port the program was given
  std::string lastProfileName;   ///< PROFILE_NAME recorded by the last launch
  bool logExists = false;        ///< "logs/current.log" exists
  bool lastLaunchFound = false;  ///< "logs/last_launch.env" was read and is a launch's
  /// "logs/last_launch.env" is a dry-run preview's: that nothing was
  /// launched from it (probe::LaunchSnapshot::PreviewNote); "" otherwise.
  /// The preview's values are taken for nothing.
  std::string lastPreviewNote;
  bool hardwareCaptured = false;  ///< "hardware.env" exists
  std::string gpuCount;           ///< card count from "hardware.env"
  std::string vramMiB;            ///< VRAM per card in MiB from "hardware.env"
  bool manifestPresent = false;   ///< "install-manifest.json" exists

  /// 0 needs setup (no active profile), 1 ready (a profile with a model or
  /// an image), 3 attention (a profile with neither).
  int homeState() const;
  /// The two lines of copy of the Home card for the home state.
  std::array<std::string, 2> homeCopy() const;
  /// The server's address as every tab names it: "127.0.0.1:" and `port`
  /// ("8000" when it is blank).
  std::string api() const;
  /// "NEEDS SETUP", "READY" or "ATTENTION" ("RUNNING" for state 2).
  std::string homeBadge() const;
  /// "Start here", "Ready to run" or "Needs attention" ("Server running").
  std::string homeTitle() const;
  /// `gpuCount`, else "exists" when hardware was captured, else "not
  /// captured yet".
  std::string gpuSummary() const;
  /// `vramMiB` and " MiB", else "unknown" when hardware was captured, else
  /// "not captured yet".
  std::string vramSummary() const;

  bool operator==(const dashStatus&) const = default;
};

/// Reads the snapshot for the model's home (`resolveHome`). The roots are
/// the defaults under the home ("config.env" is not read). A missing home,
/// a missing or unreadable file, an empty marker or a profile that does not
/// parse leaves the fields that depend on it empty. Only regular files of at
/// most `kDashReadLimit` bytes are read, so a frame never blocks on a pipe
/// or reads a huge file.
dashStatus gatherDashStatus(const Model& m);

/// The largest state file the snapshot reads; a larger one counts as
/// unreadable.
inline constexpr long kDashReadLimit = 64 * 1024;

/// The fact rows of a group card, by its exact title ("Home", "Model",
/// "Health", "Server", "System / Maintenance"); any other title gives none.
std::vector<KV> dashStatusKVs(const dashGroup& group, const dashStatus& st);

/// The last element of `path` without a trailing ".env" when the name is
/// longer than three characters (so ".env" alone becomes "").
std::string profileDisplayName(std::string_view path);

/// "unset" for a blank value, else the value; cut to `width` cells.
std::string dashShortValue(std::string_view value, int width);

/// `path` with the home directory written "~": "~" for the home itself,
/// "~/rest" below it; unchanged when either is empty or the path is
/// elsewhere.
std::string compactHome(const std::string& path, const std::string& home);

/// The trimmed value of the first key whose trimmed value is not empty; ""
/// when none is (an absent key counts as empty).
std::string firstEnv(const std::map<std::string, std::string>& values,
                     const std::vector<std::string>& keys);

/// Something is at `path` (a directory counts); false for "".
bool fileExists(const std::string& path);

/// `value` when its trimmed form is not empty, else `fallback`.
std::string orElse(std::string_view value, std::string_view fallback);

}  // namespace varnex::frontend
