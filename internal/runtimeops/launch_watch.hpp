#pragma once

// What became of a start once its window was open: the server window runs
// docker in the foreground, so a container listed as running means it
// launched, and the launch shell's closing line in the window means the
// command already ended.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/runners/runner.hpp"
#include "internal/runtimeops/containers.hpp"
#include "internal/sys/context.hpp"

namespace varnex::runtimeops {

/// The outcome of a launch watch; one of the words below.
using LaunchOutcome = std::string;
/// The container was listed as running on two looks in a row.
inline constexpr std::string_view kLaunchLaunched = "launched";
/// The window's command ended while its container was absent or not running.
inline constexpr std::string_view kLaunchExited = "exited";
/// Neither happened before the watch ended, while Docker answered at least
/// one look: the server is still starting.
inline constexpr std::string_view kLaunchSent = "sent";
/// Neither happened and Docker answered none of the watch's looks: whether
/// the container exists or runs is unknown, so the launch went unseen.
inline constexpr std::string_view kLaunchUnseen = "unseen";

/// How long a start watches its launch, and how often it looks.
inline constexpr std::chrono::milliseconds kLaunchWatchLimit{15000};
inline constexpr std::chrono::milliseconds kLaunchWatchEvery{250};
/// At most this many of the window's last lines are kept.
inline constexpr size_t kWindowTailLines = 8;

/// The line the launch shell prints in the window when its command ended.
inline constexpr std::string_view kServerExitedLine =
    "[server process exited — press Enter to close]";

/// What a watch saw.
struct LaunchWatch {
  LaunchOutcome Outcome;
  std::string ContainerState;           ///< the last state Docker listed; "" when absent
  std::vector<std::string> WindowTail;  ///< exited: the window's last lines, oldest first
  /// Docker answered at least one look at the container.
  bool DockerAnswered = false;
  /// Why Docker did not answer the last look it left unanswered: its own
  /// last words, else the runner's text; "" when it answered every look.
  std::string DockerErr;

  bool operator==(const LaunchWatch&) const = default;
};

/// Watches the server window and `container` through the read-only runner
/// for at most `limit`, looking every `every`: the container running on two
/// looks in a row is "launched"; the window showing kServerExitedLine (or
/// gone while tmux answers) with the container absent or stopped is
/// "exited", with the window's last lines; otherwise, when the limit or the
/// context ends, "sent" when Docker answered a look, else "unseen". Every
/// look runs under the limit as a deadline of its own, so one that hangs
/// ends with the watch. The container is read the way `route` names: a
/// start passes the way its launch line reaches Docker (directly or through
/// the docker group). Never fails.
LaunchWatch WatchLaunch(const sys::Context& ctx, const installer::Runner& read,
                        const std::string& container, std::chrono::milliseconds limit,
                        std::chrono::milliseconds every = kLaunchWatchEvery,
                        DockerRoute route = DockerRoute::kAuto);

/// The last at most `max` non-blank lines of a captured pane above the
/// launch shell's closing line (the whole pane when it has none): of a line
/// rewritten by carriage returns only what was left, cleaned as a container
/// job's output (installer::cleanOutputLine), tokens masked as the server's
/// output is (installer::OutsideLineMask, each line with the one before it,
/// and installer::MaskOutsideText over each line: known tokens and words
/// shaped like one), trailing
/// blanks trimmed, cut at installer::kPrintedLineMax bytes.
std::vector<std::string> windowTail(std::string_view pane, size_t max = kWindowTailLines);

/// What a launch that ended failed with: the installer::failureHeadline of
/// the last meaningful line of `tail` (installer::meaningfulLine, so docker's
/// "--help" pointer names the line before it); when a line of `tail` says
/// the image is not installed (installer::showsImageNotInstalled), that last
/// meaningful line bounded and followed by installer::kImageNotInstalledHint,
/// never by the no-network hint; the last line when none is meaningful; "" for no lines.
std::string launchHeadline(const std::vector<std::string>& tail);

/// The pane shows the launch shell's closing line.
bool paneShowsExit(std::string_view pane);

}  // namespace varnex::runtimeops
