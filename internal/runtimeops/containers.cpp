/*
 * Lists containers and tmux windows through a command runner, works out whose launch a container
 * is, and words the notes shown when a name or port is taken. The gather functions run the
 * commands and fill plain structs; the lookups after them, such as portHolderIn and nameHeldIn,
 * work only on a list already gathered. Ownership rests on launchedFrom and launchedFromOther,
 * which compare a container's profile label with the active profile's. A listing that failed is
 * kept apart from one that came back empty, so callers can tell "unknown" from "none".
 */
#include "internal/runtimeops/containers.hpp"

#include "internal/installer/images/pull.hpp"
#include "internal/installer/launch/container.hpp"
#include "internal/installer/launch/launch.hpp"
#include "internal/installer/runners/docker_route.hpp"
#include "internal/installer/runners/server_owner.hpp"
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
    // The view points into line, so the text is copied out before the loop moves on.
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

// The part of a listing line after its first ":", trimmed; the whole line
// (trimmed) when it has none.
std::string_view AfterColon(std::string_view line) {
  line = sys::TrimSpace(line);
  // Only the first colon splits, so "0: a:b" gives "a:b" and a name holding a colon survives.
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

// Not the opposite of launchedFrom: both are false for an unmanaged container or one labelled ""
// or ".", so "not ours" must not be read as "another profile's". With a blank profile_label, every
// managed container with a safe name and a real file label counts as another's.
bool dockerContainer::launchedFromOther(std::string_view profile_label) const {
  const std::string_view file = sys::TrimSpace(LabelProfilePath);
  if (file.empty() || file == "." || !Managed || !installer::SafeContainerName(Name)) return false;
  return file != sys::TrimSpace(profile_label);
}

namespace {

// The rows of a labelled listing Docker answered, into `out`.
void readOwnedRows(const installer::DockerListing& ps, ContainerListing& out) {
  if (!ps.Seen()) {
    out.DockerErr = ps.Err();
    return;
  }
  // The list is engaged before any row is read, so an answer with no containers leaves an empty
  // list, while the failure path above leaves Containers unset with the reason in DockerErr.
  auto& list = out.Containers.emplace();
  for (const auto& line : ps.Rows()) {
    const auto row = installer::ParseOwnedContainerRow(line);
    if (!row) continue;
    dockerContainer c;
    c.ID = row->ID;
    c.Name = row->Name;
    c.Image = row->Image;
    c.State = row->State;
    // Only "running", in any letter case, counts; a "paused" container has Running false.
    c.Running = sys::EqualFold(c.State, "running");
    c.Ports = row->Ports;
    c.Managed = row->Managed;
    c.LabelPort = row->LabelPort;
    c.LabelProfilePath = row->LabelProfilePath;
    c.LabelProfileName = row->LabelProfileName;
    list.push_back(std::move(c));
  }
}

std::vector<std::string> ownedListArgs() {
  return {"ps", "-a", "--format", std::string(installer::kOwnedContainerListFormat)};
}

}  // namespace

ContainerListing gatherContainers(const sys::Context& ctx, const installer::Runner* read) {
  ContainerListing out;
  // Without a runner no command is run, and the result carries neither a list nor an error.
  if (read == nullptr) return out;
  const installer::DockerAccess docker = installer::ProbeDockerAccess(ctx, *read);
  out.ViaGroup = docker.ViaGroup;
  out.DockerMissing = !docker.Present;
  readOwnedRows(installer::ListDocker(ctx, *read, docker, ownedListArgs()), out);
  return out;
}

ContainerListing gatherContainersVia(const sys::Context& ctx, const installer::Runner& read,
                                     DockerRoute route) {
  // Only kAuto pays for the access probe. A route the caller already knows needs just a look-up of
  // the docker program, and the listing itself then shows whether that route works.
  if (route == DockerRoute::kAuto) return gatherContainers(ctx, &read);
  ContainerListing out;
  out.ViaGroup = route == DockerRoute::kGroup;
  if (auto found = read.Look("docker"); !found.ok()) {
    out.DockerMissing = true;
    out.DockerErr = found.error().message();
    return out;
  }
  readOwnedRows(installer::ListDockerVia(ctx, read, out.ViaGroup, ownedListArgs()), out);
  return out;
}

OtherServer otherServerOf(const dockerContainer& c, const installer::Paths& paths,
                          std::string_view active_path) {
  OtherServer out;
  out.Container = c.Name;
  out.Profile = c.LabelProfileName;
  out.ProfileFile = c.LabelProfilePath;
  out.State = c.State;
  out.Running = c.Running;
  // Way is spliced in after "To stop it, " by the notes below, so it has to read as a clause in
  // mid-sentence.
  out.Way = installer::StopClause(
      installer::OwnerOfServer(paths, active_path, c.Name, c.LabelProfilePath));
  return out;
}

std::optional<OtherServer> nameHeldIn(const std::vector<dockerContainer>& list,
                                      std::string_view name, const installer::Paths& paths,
                                      std::string_view active_path) {
  const dockerContainer* named = findContainer(list, name);
  // A container that has the name but no other profile's label is not reported, so nullopt means
  // "no other profile holds it", not "the name is free".
  if (named == nullptr || !named->launchedFromOther(installer::ProfilePathLabel(active_path))) {
    return std::nullopt;
  }
  return otherServerOf(*named, paths, active_path);
}

PortHolding portHoldingIn(const std::vector<dockerContainer>& list, int port, std::string_view name,
                          const installer::Paths& paths, std::string_view active_path) {
  PortHolding out;
  // Passing true for served means that a port no listed container accounts for comes back as
  // kOther, not kNone.
  out.Owner = portHolderIn(list, port, name, installer::ProfilePathLabel(active_path), true);
  if (out.Owner.OtherProfile()) {
    if (const dockerContainer* c = findContainer(list, out.Owner.Container)) {
      out.HeldBy = otherServerOf(*c, paths, active_path);
    }
  }
  return out;
}

std::string otherServerWords(const OtherServer& s) {
  // The profile's file stands in when the launch recorded no profile name.
  const std::string& who = s.Profile.empty() ? s.ProfileFile : s.Profile;
  return "profile " + who + "'s server (container " + s.Container + ")";
}

// The verb is a past participle: "started" gives "nothing will be started".
std::string nameHeldNote(const OtherServer& s, std::string_view name, std::string_view verb) {
  return "the container " + std::string(name) + " that this profile's CONTAINER_NAME names is " +
         otherServerWords(s) + ", launched from " + s.ProfileFile +
         ", not the active profile's; nothing will be " + std::string(verb) + ". To stop it, " +
         s.Way +
         "; or give this profile a container name of its own: Edit profiles → CONTAINER_NAME.";
}

std::string portHeldNote(const OtherServer& s, std::string_view port, std::string_view verb) {
  return "port " + std::string(port) + " is held by " + otherServerWords(s) +
         ", not the active profile's; nothing will be " + std::string(verb) + ". To stop it, " +
         s.Way + ".";
}

// portHolderIn skips a paused container because its Running is false, so the port it holds does
// not show up there.
std::string pausedNote(std::string_view name, std::string_view verb) {
  return "the active profile's container " + std::string(name) +
         " is paused: it holds its name and port and serves nothing until it is resumed (docker "
         "unpause " +
         std::string(name) + "); nothing will be " + std::string(verb) +
         ". Stop / unload model removes it.";
}

// Returns the first running container in list order that publishes the port and is the active
// profile's or varnex's. Say the active container is "web" from /p/a and a managed "web" labelled
// /p/b publishes the port: the name matches, but launchedFromOther is true, so it is not active.
// If varnexManagedOrLikely accepts it, the answer is kVarnex with ProfileFile /p/b.
PortHolder portHolderIn(const std::vector<dockerContainer>& list, int port,
                        std::string_view active_container, std::string_view active_file,
                        bool served) {
  PortHolder out;
  const std::string p = std::to_string(port);
  const std::string_view own = sys::TrimSpace(active_container);
  for (const auto& c : list) {
    if (!c.Running || !c.publishesPort(p)) continue;
    // The launch's own label says whose it is; the name counts only when no
    // other profile's launch made it.
    const bool active = c.launchedFrom(active_file) ||
                        (!own.empty() && c.Name == own && !c.launchedFromOther(active_file));
    // A stranger's container is passed over rather than named; if nothing else matches, the result
    // after the loop depends on served alone.
    if (!active && !c.varnexManagedOrLikely()) continue;
    out.Holder = active ? PortHolder::Kind::kActive : PortHolder::Kind::kVarnex;
    out.Container = c.Name;
    out.Profile = c.LabelProfileName;
    if (!active && c.launchedFromOther(active_file)) out.ProfileFile = c.LabelProfilePath;
    return out;
  }
  out.Holder = served ? PortHolder::Kind::kOther : PortHolder::Kind::kNone;
  return out;
}

// The pointer leads into the caller's list and is good only while that list is alive and
// unchanged. A blank name finds nothing, even if a row has an empty name.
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
  // sg takes the whole command as one string after -c, so the group route passes a ready-made line
  // where the direct route passes separate arguments.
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
    // Set early on this path only; if the listing then fails, the flag shows that the probe had
    // answered, which picks the error text before being cleared.
    out.DockerReachable = true;
  } else if (auto found = read.Look("docker"); !found.ok()) {
    out.DockerErr = found.error().message();
    return out;
  }
  out.ViaGroup = route == DockerRoute::kGroup;
  // A blank name can match no container, so the listing is not run.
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
    // Field 1 is the name and field 3 the state, so shorter rows are skipped. The name must match
    // exactly: for "web", the row "1f|web|img|running" is taken and "2a|web2|img|running" is not.
    if (fields.size() < 4 || fields[1] != name) continue;
    out.Found = true;
    out.State = std::string(sys::TrimSpace(fields[3]));
    out.Running = sys::EqualFold(out.State, "running");
    return out;
  }
  // Docker answered but listed no such container: DockerReachable is true and Found was never set.
  return out;
}

bool windowLineNames(std::string_view line, std::string_view name) {
  return AfterColon(line) == name;
}

bool sessionListed(std::string_view ls_output, std::string_view session) {
  for (const auto& line : TrimmedLines(ls_output)) {
    std::string_view l = line;
    // Comparing all the text before the first colon keeps "vllm-old: 1 windows" from passing for
    // session "vllm". A line without a colon is compared whole.
    if (l.substr(0, l.find(':')) == session) return true;
  }
  return false;
}

ServerWindow gatherServerWindow(const sys::Context& ctx, const installer::Runner& read) {
  ServerWindow out;
  // No tmux program is not reported as an error: TmuxErr stays as it was.
  if (!read.Look("tmux").ok()) return out;
  const installer::TmuxListing sessions = installer::ListTmuxSessions(ctx, read);
  if (sessions.Unseen()) {
    out.TmuxErr = sessions.Said();
    return out;
  }
  if (!sessions.Answered()) return out;
  // Set once the session listing has answered, before windows are asked for, so a failed window
  // listing leaves TmuxAvailable true with the reason in TmuxErr.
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
