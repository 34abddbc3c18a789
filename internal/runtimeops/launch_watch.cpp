#include "internal/runtimeops/launch_watch.hpp"

#include <algorithm>
#include <optional>

#include "internal/installer/images/oplog.hpp"
#include "internal/installer/launch/token_shape.hpp"
#include "internal/runtimeops/containers.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {

// The window's text, escapes and all, or nullopt when tmux gave none.
std::optional<std::string> CapturePane(const sys::Context& ctx, const installer::Runner& read) {
  const sys::CmdResult r = read.Run(
      ctx, "tmux", {"capture-pane", "-p", "-J", "-t", std::string(installer::kExactServerWindow)});
  if (!r.Success) return std::nullopt;
  return r.Stdout;
}

// A line of the window as a failure text may carry it: cleaned as a
// container job's output is, tokens masked as the server's output is, at
// most installer::kPrintedLineMax bytes.
std::string CleanLine(std::string_view raw) {
  const std::string plain = sys::StripTerminalEscapes(raw);
  const std::string shown = installer::cleanOutputLine(sys::ShownPart(plain));
  return installer::boundedLine(installer::MaskOutsideText(sys::TrimRight(shown, " \t")));
}

}  // namespace

bool paneShowsExit(std::string_view pane) {
  for (const auto& line : sys::Split(pane, "\n")) {
    if (sys::TrimSpace(line) == kServerExitedLine) return true;
  }
  return false;
}

std::vector<std::string> windowTail(std::string_view pane, size_t max) {
  std::vector<std::string> lines;
  // Each line with the ones beside it, so a token the server wrote over two
  // lines goes from both, however short a part is; then each line again,
  // once its escapes are gone.
  for (const auto& masked : installer::MaskOutsideLines(sys::Split(pane, "\n"))) {
    std::string line = CleanLine(masked);
    if (sys::TrimSpace(line) == kServerExitedLine) break;
    if (!sys::TrimSpace(line).empty()) lines.push_back(std::move(line));
  }
  if (lines.size() > max)
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(max));
  return lines;
}

std::string launchHeadline(const std::vector<std::string>& tail) {
  // Docker tries a registry only for an image the host does not have: when
  // it said so, that is the cause, whatever the registry answered after.
  const bool image_missing = std::any_of(tail.begin(), tail.end(), [](const std::string& line) {
    return installer::showsImageNotInstalled(line);
  });
  for (auto it = tail.rbegin(); it != tail.rend(); ++it) {
    const std::string line = installer::meaningfulLine(*it);
    if (line.empty()) continue;
    if (image_missing) {
      return installer::boundedLine(line) + " " + std::string(installer::kImageNotInstalledHint);
    }
    return installer::failureHeadline(line);
  }
  return tail.empty() ? std::string() : tail.back();
}

LaunchWatch WatchLaunch(const sys::Context& ctx, const installer::Runner& read,
                        const std::string& container, std::chrono::milliseconds limit,
                        std::chrono::milliseconds every, DockerRoute route) {
  LaunchWatch out;
  // A look that hangs (a daemon that stopped answering) would otherwise hold
  // the watch until the caller's own deadline.
  const sys::Context watch = ctx.WithTimeout(limit);
  auto look = [&] {
    ContainerProbe probe = gatherContainerState(watch, read, container, route);
    out.ContainerState = probe.State;
    if (probe.DockerReachable) {
      out.DockerAnswered = true;
    } else if (!probe.DockerErr.empty()) {
      out.DockerErr = probe.DockerErr;
    }
    return probe;
  };
  bool running_before = false;
  for (;;) {
    ContainerProbe probe = look();
    const std::optional<std::string> pane = CapturePane(watch, read);
    bool ended = false;
    if (pane) {
      ended = paneShowsExit(*pane);
    } else {
      // No pane to read: the window is gone when tmux answers without it
      // (a window listing that failed says nothing of it).
      const ServerWindow window = gatherServerWindow(watch, read);
      ended = window.TmuxAvailable && !window.Unseen() && !window.Found;
    }
    if (ended && probe.Running) {
      // The state was read before the window: a server that ended in
      // between was still listed running. Once the command is over, docker
      // has seen its container stop, so the state read now is the truth.
      probe = look();
    }
    if (probe.Running && (running_before || ended)) {
      out.Outcome = kLaunchLaunched;
      break;
    }
    if (ended) {
      out.Outcome = kLaunchExited;
      if (pane) out.WindowTail = windowTail(*pane);
      break;
    }
    running_before = probe.Running;
    if (watch.WaitFor(every)) {
      out.Outcome = out.DockerAnswered ? kLaunchSent : kLaunchUnseen;
      break;
    }
  }
  watch.Cancel();
  return out;
}

}  // namespace varnex::runtimeops
