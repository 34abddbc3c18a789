#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "internal/installer/launch/launch.hpp"
#include "internal/sys/error.hpp"

namespace varnex::installer {

/// The text of "logs/last_launch.env": two comment lines and 29 KEY="value"
/// lines, values unescaped; a profile value that holds a token is written as
/// ShownLaunchWord shows it, and every HF_TOKEN value as "[redacted]".
std::string renderLaunchSnapshotEnv(const ProfileEnv& env, const std::string& profile_path,
                                    const std::string& state_root, const LaunchPreview& preview);

/// Writes the three last-launch files of a start's `preview` under "logs"
/// of the state root (the model root is not used), each replaced atomically
/// with mode 0600, an older file's mode included: "last_launch.env", then
/// the removal of a dry-run preview's record (a missing one is no failure),
/// then the command and the profile path. Until the removal the record can
/// vouch only for bytes the start wrote (the same profile previewed before),
/// and a start opens its window only after this returns: a launch is never
/// read as a preview. Stops at the first failure; files written before it
/// stay written.
sys::Result<void> WriteLaunchSnapshots(const std::string& state_root, const std::string& model_root,
                                       const LaunchPreview& preview);

/// A dry-run launch preview and why it stopped, if it did.
struct GeneratedPreview {
  LaunchPreview Preview;          ///< as far as it was built
  std::optional<sys::Error> Err;  ///< nullopt when the snapshots were written
};

/// Loads, validates and builds the profile's launch and writes its snapshot
/// files; the active-profile marker is not touched. The snapshot is marked
/// as a preview's first: the preview record (probe::PreviewRecordPath, mode
/// 0600) names the SHA-256 of the "last_launch.env" bytes about to be
/// written and the profile, so that no reader takes them for a launch, even
/// when the writer dies between its files; a record that cannot be made
/// fails the preview before any snapshot file is replaced. It writes under
/// the state lock (kStateLock) the start takes, so a start never writes in
/// between; a lock that cannot be had fails it unwritten. A failed load
/// leaves only ProfilePath in the preview, a failed validation (or a token
/// in a value the launch puts into an argument or any other word of the
/// launch, CheckLaunchWords, or a state root that cannot be mounted)
/// ProfilePath and Env; a failed write returns the full preview with the
/// error.
GeneratedPreview GenerateLaunchPreview(const std::string& profile_path,
                                       const std::string& state_root,
                                       const std::string& host_model_root,
                                       const std::string& render_gid, const std::string& video_gid,
                                       bool docker_direct);

/// The outcome of SetActiveProfile.
struct ActiveProfileResult {
  std::string ProfilePath;        ///< the argument unchanged
  std::string MarkerPath;         ///< ".current_profile" under the state root, also on failure
  std::optional<sys::Error> Err;  ///< nullopt when the marker was written
};

/// Makes `profile_path` the active profile: it must be an absolute path of an
/// existing file under "profiles" of the state root, as written and with its
/// links followed (a link in the folder that leads out of it is refused as
/// outside the profile root). The marker records the path trimmed and
/// cleaned (no "." or ".." parts) and is replaced through a temporary file
/// (mode 0644), so on any failure the old marker stays as it was. The model
/// root is not used.
ActiveProfileResult SetActiveProfile(const std::string& state_root, const std::string& model_root,
                                     const std::string& profile_path);

/// The checks SetActiveProfile makes of a path before it writes anything,
/// first failure returned: not blank ("no generated profile path to set
/// active"), absolute ("profile path is not absolute: %s"), under "profiles"
/// of the state root as written and, cleaned, with every link followed
/// ("refusing to set an active profile outside the profile root: %s"), and,
/// cleaned, something other than a folder ("generated profile is not a
/// readable file: %s"), and, cleaned, holding no Hugging Face token
/// (LaunchWordHoldsToken: "refusing to set an active profile whose path
/// holds a Hugging Face token: <path as ShownLaunchWord shows it>; …"). A
/// profile selected again while it is already active passes them too.
sys::Result<void> CheckActiveProfilePath(const std::string& state_root,
                                         const std::string& profile_path);

/// "refusing to set an active profile outside the profile root: <path>".
sys::Error outsideProfileRoot(std::string_view path);

/// Passes when `path` equals `root` or lies under it, both cleaned
/// lexically (links are not followed).
sys::Result<void> profileWithinRoot(std::string_view path, std::string_view root);

/// Replaces `path` with `data` through a temporary file in its folder set to
/// `mode`; readers see the old content or the new, never a part.
sys::Result<void> atomicWriteFile(const std::string& path, std::string_view data, mode_t mode);

}  // namespace varnex::installer
