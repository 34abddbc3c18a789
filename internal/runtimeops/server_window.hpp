#pragma once

// What the server window "vllm:vllm-server" holds: whether its command has
// ended (the launch shell's closing line is on screen), which launch it runs
// and so whose server it is. The start and stop plans, the readiness check
// and the live status all read the window through this one place.

#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/runners/runner.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/runtimeops/containers.hpp"
#include "internal/sys/context.hpp"

namespace varnex::runtimeops {

/// Where a window's launch was learnt; one of the words below.
inline constexpr std::string_view kLaunchFromWindow =
    "window";  ///< the command tmux started it with
inline constexpr std::string_view kLaunchFromSnapshot = "snapshot";  ///< the last-launch snapshot

/// What an open server window shows and runs.
struct ServerWindowLaunch {
  /// The window shows the launch shell's closing line: its command ended.
  bool Exited = false;
  /// Exited: the window's last lines above that line, oldest first.
  std::vector<std::string> Tail;
  /// The container the window's launch runs ("docker run --name …"); ""
  /// when neither the window nor the snapshot tells it.
  std::string Container;
  /// The profile of that launch, when its labels or the snapshot name it.
  std::string Profile;
  /// The file name of that launch's profile, from its label
  /// org.varnex.profile_path (installer::ProfilePathLabel) in the window's
  /// command; "" when the window does not tell it.
  std::string ProfileFile;
  /// kLaunchFromWindow or kLaunchFromSnapshot; "" when nothing told it.
  std::string Source;

  bool operator==(const ServerWindowLaunch&) const = default;
};

/// Reads an open server window through the read-only runner: its text
/// ("capture-pane"), and the command tmux started it with ("list-panes -F
/// #{pane_start_command}"), whose "docker run --name" is the container it
/// runs. When tmux does not give the command, the last-launch snapshot at
/// `last_launch_env` (written by the start right before it opens the
/// window) tells the container and the profile, unless it is a dry-run
/// preview's. Never fails.
ServerWindowLaunch describeServerWindow(const sys::Context& ctx, const installer::Runner& read,
                                        const std::string& last_launch_env);

/// Completes what `launch` tells of its launch from the labels Docker lists
/// on the container it runs (`list`, the labelled listing): a window whose
/// command did not name its profile file (the command was not read, or told
/// no labels) takes the file and profile its container was labelled with.
void takeLaunchLabels(ServerWindowLaunch& launch, const std::vector<dockerContainer>& list);

/// The container a launch command runs: the safe-name characters after
/// "docker run --name "; "" when there is none.
std::string launchContainerOf(std::string_view command);

/// The profile named by the launch command's label org.varnex.profile_name,
/// when it is one plain word; "" otherwise.
std::string launchProfileOf(std::string_view command);

/// The profile file named by the launch command's label
/// org.varnex.profile_path, when it is one plain word; "" otherwise.
std::string launchProfileFileOf(std::string_view command);

/// Whose the server window is.
enum class WindowHolder {
  kOwn,      ///< it runs the active profile's container
  kOther,    ///< it runs another container
  kUnknown,  ///< its launch is not known and the profile's container is not running
};

/// The holder of a window whose launch is `launch`, for the active
/// profile's container `own`: a launch made from the active profile's file
/// (its profile_path label equals `own_profile_file`, non-blank) is the
/// profile's whatever container name it ran under, as after an edit of
/// CONTAINER_NAME; a launch made from another profile's file is that
/// profile's, even under the name `own` (two profiles saved with one
/// container name); else the launch's container decides when it is known;
/// otherwise the window counts as the profile's only while the profile's
/// container runs (`own_running`).
WindowHolder windowHolder(const ServerWindowLaunch& launch, std::string_view own, bool own_running,
                          std::string_view own_profile_file = {});

/// A window whose command has ended while its container (`container_running`:
/// the one the window ran, else the profile's) is absent or not running: a
/// leftover, not a server.
bool windowLeftover(const ServerWindowLaunch& launch, bool container_running);

/// What an open server window is to the active profile.
struct WindowVerdict {
  bool Owned = false;     ///< it runs the active profile's container
  bool Leftover = false;  ///< its command ended and the container it ran is not running

  bool operator==(const WindowVerdict&) const = default;
};

/// Judges an open window for the active profile's container `own`
/// (`own_running`: whether that container runs): its holder by
/// windowHolder, and whether it is a leftover by windowLeftover of the
/// container it ran, asked of Docker through `read` when that is not `own`:
/// a container Docker did not list (its listing failed) counts as running,
/// so its window is never a leftover.
WindowVerdict judgeServerWindow(const sys::Context& ctx, const installer::Runner& read,
                                const ServerWindowLaunch& launch, const std::string& own,
                                bool own_running, std::string_view own_profile_file = {});

/// The note of a window that runs another profile's server: it names that
/// server, says that nothing will be `verb` ("started", "stopped") and how
/// to stop it: "To stop it, " and `way` (windowStopWay).
std::string heldWindowNote(const ServerWindowLaunch& launch, std::string_view own,
                           std::string_view verb, std::string_view way);

/// The way that stops the server an open window runs when it is not the
/// active profile's (`active_path`, "" when none is), a clause to follow "To
/// stop it, ": whose it is by the profile file its launch named, else by the
/// container it runs (installer::OwnerOfServer: select that profile first,
/// or Runtime cleanup when its profile is gone, cannot be selected or is
/// not known).
std::string windowStopWay(const ServerWindowLaunch& launch, const installer::Paths& paths,
                          std::string_view active_path);

/// The notes of a leftover window: that its server exited and its container
/// is not running (then `then`, when not empty), and the window's last lines
/// under a line that introduces them.
std::vector<std::string> leftoverWindowNotes(const ServerWindowLaunch& launch, std::string_view own,
                                             std::string_view then);

/// The note of a window the active profile owns that runs a container of
/// another name, its launch made before the profile's CONTAINER_NAME was
/// edited to `own`: that it is the profile's server, and that Restart
/// current model or Stop / unload model ends it. "" for any other window.
std::string earlierLaunchNote(const ServerWindowLaunch& launch, std::string_view own);

/// The words that name a window's server for the notes: "container X
/// (profile P)", "container X", or "a server whose launch could not be read".
std::string windowServerName(const ServerWindowLaunch& launch);

}  // namespace varnex::runtimeops
