#include "internal/runtimeops/server_window.hpp"

#include "internal/installer/launch/container.hpp"
#include "internal/installer/runners/server_owner.hpp"
#include "internal/installer/runners/serving.hpp"
#include "internal/probe/launch_snapshot.hpp"
#include "internal/runtimeops/containers.hpp"
#include "internal/runtimeops/launch_watch.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {

// The characters of a container name or a plain label value.
bool NameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// The plain word right after `key` in `command`; "" when the key is absent or
// the word is not plain (quoted, escaped or empty), so that a partial word
// is never taken for a name.
std::string PlainWordAfter(std::string_view command, std::string_view key) {
  const size_t at = command.find(key);
  if (at == std::string_view::npos) return "";
  size_t end = at + key.size();
  while (end < command.size() && NameChar(command[end])) ++end;
  const std::string_view word = command.substr(at + key.size(), end - at - key.size());
  if (end < command.size() &&
      std::string_view(" \t\n'\"").find(command[end]) == std::string_view::npos) {
    return "";
  }
  return std::string(word);
}

// The value of the launch label `key` ("org.varnex.profile_name=") in the
// command, when it is one plain word. A quote right before the label means
// the label was quoted as a whole, so its value is not one plain word.
std::string labelWordOf(std::string_view command, std::string_view key) {
  const size_t at = command.find(key);
  if (at == std::string_view::npos) return "";
  if (at > 0 && command[at - 1] == '\'') return "";
  return PlainWordAfter(command, key);
}

}  // namespace

std::string launchContainerOf(std::string_view command) {
  std::string name = PlainWordAfter(command, "docker run --name ");
  return installer::SafeContainerName(name) ? name : std::string();
}

std::string launchProfileOf(std::string_view command) {
  return labelWordOf(command, "org.varnex.profile_name=");
}

std::string launchProfileFileOf(std::string_view command) {
  return labelWordOf(command, "org.varnex.profile_path=");
}

ServerWindowLaunch describeServerWindow(const sys::Context& ctx, const installer::Runner& read,
                                        const std::string& last_launch_env) {
  ServerWindowLaunch out;
  const sys::CmdResult pane = read.Run(
      ctx, "tmux", {"capture-pane", "-p", "-J", "-t", std::string(installer::kExactServerWindow)});
  if (pane.Success && paneShowsExit(pane.Stdout)) {
    out.Exited = true;
    out.Tail = windowTail(pane.Stdout);
  }
  const sys::CmdResult started =
      read.Run(ctx, "tmux",
               {"list-panes", "-t", std::string(installer::kExactServerWindow), "-F",
                std::string(installer::kPaneStartCommandFormat)});
  if (started.Success && !sys::TrimSpace(started.Stdout).empty()) {
    // What tmux says the window runs is the truth about it: the snapshot
    // may have been written since by another launch or a preview.
    out.Source = std::string(kLaunchFromWindow);
    out.Container = launchContainerOf(started.Stdout);
    out.Profile = launchProfileOf(started.Stdout);
    out.ProfileFile = launchProfileFileOf(started.Stdout);
    return out;
  }
  const probe::LaunchSnapshot snap = probe::ReadLaunchSnapshot(last_launch_env);
  // A dry-run preview's snapshot names a container nothing was started as.
  if (snap.Preview) return out;
  const std::string container(sys::TrimSpace(snap.Get("CONTAINER_NAME")));
  if (installer::SafeContainerName(container)) {
    out.Source = std::string(kLaunchFromSnapshot);
    out.Container = container;
    out.Profile = std::string(sys::TrimSpace(snap.Get("PROFILE_NAME")));
  }
  return out;
}

void takeLaunchLabels(ServerWindowLaunch& launch, const std::vector<dockerContainer>& list) {
  if (!launch.ProfileFile.empty() || launch.Container.empty()) return;
  const dockerContainer* c = findContainer(list, launch.Container);
  if (c == nullptr || !c->Managed || c->LabelProfilePath.empty()) return;
  launch.ProfileFile = c->LabelProfilePath;
  if (launch.Profile.empty()) launch.Profile = c->LabelProfileName;
}

WindowHolder windowHolder(const ServerWindowLaunch& launch, std::string_view own, bool own_running,
                          std::string_view own_profile_file) {
  const std::string_view file = sys::TrimSpace(own_profile_file);
  if (!file.empty() && file != "." && launch.ProfileFile == file) return WindowHolder::kOwn;
  // Another profile's launch: its label says whose the server is, whatever
  // name it runs under.
  if (!file.empty() && !launch.ProfileFile.empty() && launch.ProfileFile != ".") {
    return WindowHolder::kOther;
  }
  if (!launch.Container.empty()) {
    return launch.Container == own ? WindowHolder::kOwn : WindowHolder::kOther;
  }
  return own_running ? WindowHolder::kOwn : WindowHolder::kUnknown;
}

bool windowLeftover(const ServerWindowLaunch& launch, bool container_running) {
  return launch.Exited && !container_running;
}

WindowVerdict judgeServerWindow(const sys::Context& ctx, const installer::Runner& read,
                                const ServerWindowLaunch& launch, const std::string& own,
                                bool own_running, std::string_view own_profile_file) {
  WindowVerdict out;
  out.Owned = windowHolder(launch, own, own_running, own_profile_file) == WindowHolder::kOwn;
  const bool ran_other = !launch.Container.empty() && launch.Container != own;
  // Only an ended window needs the state of the container it ran.
  bool running = own_running;
  if (launch.Exited && ran_other) {
    const ContainerProbe other = gatherContainerState(ctx, read, launch.Container);
    // A container Docker did not list may still run: its window is no
    // leftover to close.
    running = other.Running || !other.DockerReachable;
  }
  out.Leftover = windowLeftover(launch, running);
  return out;
}

std::string heldWindowNote(const ServerWindowLaunch& launch, std::string_view own,
                           std::string_view verb, std::string_view way) {
  const std::string window = "the server window " + std::string(kTmuxTarget);
  const std::string then = way.empty() ? std::string() : " To stop it, " + std::string(way) + ".";
  if (launch.Container.empty()) {
    return window + " runs a server whose launch could not be read, not the active profile's " +
           std::string(own) + "; nothing will be " + std::string(verb) + "." + then;
  }
  return window + " runs another profile's server, " + windowServerName(launch) +
         ", not the active profile's " + std::string(own) + "; nothing will be " +
         std::string(verb) + "." + then;
}

std::string windowStopWay(const ServerWindowLaunch& launch, const installer::Paths& paths,
                          std::string_view active_path) {
  return installer::StopClause(
      installer::OwnerOfServer(paths, active_path, launch.Container, launch.ProfileFile));
}

std::vector<std::string> leftoverWindowNotes(const ServerWindowLaunch& launch, std::string_view own,
                                             std::string_view then) {
  const std::string container = launch.Container.empty() ? std::string(own) : launch.Container;
  std::string first = "the server in the window " + std::string(kTmuxTarget) +
                      " exited and its container " + container +
                      " is not running; the window is left over";
  if (!then.empty()) first += ": " + std::string(then);
  std::vector<std::string> notes = {first};
  if (!launch.Tail.empty()) {
    notes.push_back("Last lines of the server window " + std::string(kTmuxTarget) + ":");
    for (const auto& line : launch.Tail) notes.push_back("  " + line);
  }
  return notes;
}

std::string earlierLaunchNote(const ServerWindowLaunch& launch, std::string_view own) {
  if (launch.Container.empty() || launch.Container == own || launch.ProfileFile.empty()) return "";
  return "the server window " + std::string(kTmuxTarget) +
         " runs the active profile's server as container " + launch.Container +
         ", launched before its CONTAINER_NAME was changed to " + std::string(own) +
         "; Restart current model stops it and starts the profile as it is now, Stop / unload "
         "model stops it.";
}

std::string windowServerName(const ServerWindowLaunch& launch) {
  if (launch.Container.empty()) return "a server whose launch could not be read";
  std::string name = "container " + launch.Container;
  if (!launch.Profile.empty()) name += " (profile " + launch.Profile + ")";
  return name;
}

}  // namespace varnex::runtimeops
