#include "internal/runtimeops/containers.hpp"

#include "internal/installer/images/pull.hpp"
#include "internal/installer/launch/container.hpp"
#include "internal/installer/runners/docker_route.hpp"
#include "internal/installer/runners/serving.hpp"
#include "internal/installer/runners/tmux_listing.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {

// The non-blank lines of a command's output, trimmed.
std::vector<std::string> TrimmedLines(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& line : sys::Split(text, "\n")) {
    std::string_view t = sys::TrimSpace(line);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

// The part of a listing line after its first ":", trimmed; the whole line
// (trimmed) when it has none.
std::string_view AfterColon(std::string_view line) {
  line = sys::TrimSpace(line);
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return line;
  return sys::TrimSpace(line.substr(colon + 1));
}

}  // namespace

bool dockerContainer::varnexLikely() const {
  return installer::SafeContainerName(Name) && Image.find("llm-scaler-vllm") != std::string::npos;
}

bool dockerContainer::varnexManagedOrLikely() const {
  return installer::VarnexManagedOrLikely(Name, Image, Managed);
}

bool dockerContainer::publishesPort(std::string_view port) const {
  const std::string_view p = sys::TrimSpace(port);
  if (p.empty()) return false;
  if (sys::TrimSpace(LabelPort) == p) return true;
  return Ports.find(":" + std::string(p) + "->") != std::string::npos;
}

bool dockerContainer::launchedFrom(std::string_view profile_label) const {
  const std::string_view want = sys::TrimSpace(profile_label);
  // "." is the label of a launch made from no file: it names no profile.
  if (want.empty() || want == "." || !Managed || !installer::SafeContainerName(Name)) return false;
  return LabelProfilePath == want;
}

ContainerListing gatherContainers(const sys::Context& ctx, const installer::Runner* read) {
  ContainerListing out;
  if (read == nullptr) return out;
  const installer::DockerAccess docker = installer::ProbeDockerAccess(ctx, *read);
  out.ViaGroup = docker.ViaGroup;
  out.DockerMissing = !docker.Present;
  const installer::DockerListing ps = installer::ListDocker(
      ctx, *read, docker,
      {"ps", "-a", "--format", std::string(installer::kOwnedContainerListFormat)});
  if (!ps.Seen()) {
    out.DockerErr = ps.Err();
    return out;
  }
  auto& list = out.Containers.emplace();
  for (const auto& line : ps.Rows()) {
    const auto row = installer::ParseOwnedContainerRow(line);
    if (!row) continue;
    dockerContainer c;
    c.ID = row->ID;
    c.Name = row->Name;
    c.Image = row->Image;
    c.State = row->State;
    c.Running = sys::EqualFold(c.State, "running");
    c.Ports = row->Ports;
    c.Managed = row->Managed;
    c.LabelPort = row->LabelPort;
    c.LabelProfilePath = row->LabelProfilePath;
    c.LabelProfileName = row->LabelProfileName;
    list.push_back(std::move(c));
  }
  return out;
}

const dockerContainer* findContainer(const std::vector<dockerContainer>& list,
                                     std::string_view name) {
  const std::string_view want = sys::TrimSpace(name);
  if (want.empty()) return nullptr;
  for (const auto& c : list) {
    if (c.Name == want) return &c;
  }
  return nullptr;
}

ContainerProbe gatherContainerState(const sys::Context& ctx, const installer::Runner& read,
                                    const std::string& name, DockerRoute route) {
  ContainerProbe out;
  auto via_group = [&](const std::string& line) {
    return read.Run(ctx, "sg", {"docker", "-c", line});
  };
  if (route == DockerRoute::kAuto) {
    const installer::DockerAccess docker = installer::ProbeDockerAccess(ctx, read);
    if (!docker.Reachable) {
      out.DockerErr = docker.Err;
      return out;
    }
    route = docker.ViaGroup ? DockerRoute::kGroup : DockerRoute::kDirect;
    out.DockerReachable = true;
  } else if (auto found = read.Look("docker"); !found.ok()) {
    out.DockerErr = found.error().message();
    return out;
  }
  out.ViaGroup = route == DockerRoute::kGroup;
  if (sys::TrimSpace(name).empty()) return out;
  const sys::CmdResult listed =
      out.ViaGroup
          ? via_group(std::string(installer::kSgContainerList))
          : read.Run(ctx, "docker",
                     {"ps", "-a", "--format", std::string(installer::kContainerListFormat)});
  const auto ps = installer::DockerListing::Of(listed, "ps");
  if (!ps.Seen()) {
    // Nothing is known of the container. After a "docker info" that
    // answered, the listing's failure says what failed; on a known route the
    // listing was the only question, and Docker's words are its answer.
    out.DockerErr = out.DockerReachable ? ps.Err() : installer::dockerFailureText(listed);
    out.DockerReachable = false;
    return out;
  }
  out.DockerReachable = true;
  for (const auto& line : ps.Rows()) {
    const auto fields = sys::Split(line, "|");
    if (fields.size() < 4 || fields[1] != name) continue;
    out.Found = true;
    out.State = std::string(sys::TrimSpace(fields[3]));
    out.Running = sys::EqualFold(out.State, "running");
    return out;
  }
  return out;
}

bool windowLineNames(std::string_view line, std::string_view name) {
  return AfterColon(line) == name;
}

bool sessionListed(std::string_view ls_output, std::string_view session) {
  for (const auto& line : TrimmedLines(ls_output)) {
    std::string_view l = line;
    if (l.substr(0, l.find(':')) == session) return true;
  }
  return false;
}

ServerWindow gatherServerWindow(const sys::Context& ctx, const installer::Runner& read) {
  ServerWindow out;
  if (!read.Look("tmux").ok()) return out;
  const installer::TmuxListing sessions = installer::ListTmuxSessions(ctx, read);
  if (sessions.Unseen()) {
    out.TmuxErr = sessions.Said();
    return out;
  }
  if (!sessions.Answered()) return out;
  out.TmuxAvailable = true;
  const installer::TmuxListing windows = installer::ListVllmWindows(ctx, read);
  if (windows.Unseen()) {
    out.TmuxErr = windows.Said();
    return out;
  }
  if (!windows.Answered()) return out;  // no session "vllm": no window
  for (const auto& line : *windows.Lines()) {
    if (windowLineNames(line, kServerWindow)) {
      out.Found = true;
      break;
    }
  }
  return out;
}

}  // namespace varnex::runtimeops
