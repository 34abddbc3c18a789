/*
 * Examines a host and fills one shared Report, which Verify passes from check to check. The roots
 * are set first because the state, manifest and disk checks read them; finish comes last because
 * it turns the gathered facts into notes and an overall status. Commands go through a Runner that
 * may be null, and small parsers turn their output into numbers. A check that cannot get its
 * answer records a status and a detail and lets the next one run.
 */
#include "internal/installer/state/verify.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "internal/installer/runners/docker_route.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/probe/probe_share.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

// Refuses the empty string, signs and suffixes: "40" passes, "40%" does not. parseDFAvail relies
// on that to leave out the capacity column.
bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Counts matches that do not overlap, as each search resumes behind the last match. The needle
// must not be empty: the position would then never advance and the loop would not end.
size_t countOccurrences(std::string_view text, std::string_view needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string_view::npos;
       pos = text.find(needle, pos + needle.size())) {
    ++n;
  }
  return n;
}

}  // namespace

bool isDir(const std::string& path) { return !path.empty() && sys::IsDir(path); }

std::string firstExisting(const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    if (!p.empty() && sys::PathExists(p)) return p;
  }
  return "";
}

int countDevices(std::string_view text) {
  // JSON output is tried first and ends the count, so the table rule below never adds to it.
  if (size_t n = countOccurrences(text, "\"device_id\""); n > 0) return static_cast<int>(n);
  int rows = 0;
  for (const auto& line : sys::Split(text, "\n")) {
    auto parts = sys::Split(line, "|");
    // A row such as "| 0 | name |" splits into "", " 0 ", " name " and so on, and its second field
    // trims to "0", so it counts. Rows that leave that field blank or hold a heading there do not,
    // nor does a line with fewer than two bars.
    if (parts.size() > 2 && allDigits(sys::TrimSpace(parts[1]))) ++rows;
  }
  return rows;
}

// Picks the column by counting numbers rather than fields. In "/dev/sda1 1000 400 600 40% /" the
// all-digit fields are 1000, 400 and 600, so the result is 600. Lines too short or with fewer than
// three numbers are passed over, and the first line that converts wins.
std::optional<int64_t> parseDFAvail(std::string_view text) {
  auto lines = sys::Split(sys::TrimRight(text, "\n"), "\n");
  size_t start = 0;
  if (!lines.empty() && sys::Contains(lines[0], "Available")) start = 1;
  for (size_t i = start; i < lines.size(); ++i) {
    auto fields = sys::Fields(lines[i]);
    if (fields.size() < 4) continue;
    std::vector<std::string_view> numeric;
    for (const auto& f : fields) {
      if (allDigits(f)) numeric.push_back(f);
    }
    if (numeric.size() < 3) continue;
    int64_t value = 0;
    auto [end, ec] =
        std::from_chars(numeric[2].data(), numeric[2].data() + numeric[2].size(), value);
    // An overflowing count says nothing; the next line may.
    if (ec != std::errc() || end != numeric[2].data() + numeric[2].size()) continue;
    return value;
  }
  return std::nullopt;
}

std::string humanKiB(int64_t kib) {
  // Negative counts take this branch too and are printed as they are.
  if (kib < 1024) return std::to_string(kib) + " KiB";
  static constexpr const char* kUnits[] = {"MiB", "GiB", "TiB", "PiB"};
  double value = static_cast<double>(kib) / 1024.0;
  int unit = 0;
  // The bound on unit keeps the index inside kUnits. For 20971520 KiB the value starts at 20480
  // MiB, is divided once and prints as "20.0 GiB".
  while (value >= 1024.0 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  // Even the largest int64_t fits: it comes out as "8388608.0 PiB".
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f %s", value, kUnits[unit]);
  return buf;
}

// Each early return is a WARN that leaves AvailKiB at 0 and AvailHuman empty, so Detail is what
// tells an unknown amount from a full disk.
DiskReport diskFor(const sys::Context& ctx, const Runner* runner, const std::string& label,
                   const std::string& root, const std::string& home) {
  DiskReport d;
  d.Label = label;
  d.Root = root;
  // Before an install the root may not exist and df would fail on it, so its parent or the home
  // folder stands in. That path can lie on another filesystem; QueriedPath records which one was
  // measured.
  std::string path = firstExisting({root, sys::DirName(root), home});
  if (path.empty()) {
    d.Status = kStatusWarn;
    d.Detail = "no existing path to measure free space";
    return d;
  }
  d.QueriedPath = path;
  if (runner == nullptr) {
    d.Status = kStatusWarn;
    d.Detail = "no runner available to read df";
    return d;
  }
  // The flags give parseDFAvail what it needs: -P keeps each filesystem on one line and -k makes
  // the unit KiB.
  CmdResult res = runner->Run(ctx, "df", {"-Pk", path});
  if (!res.Success) {
    d.Status = kStatusWarn;
    d.Detail =
        "df failed: " + (sys::TrimSpace(res.Err).empty() ? std::string("unknown error") : res.Err);
    return d;
  }
  auto avail = parseDFAvail(res.Stdout);
  if (!avail) {
    d.Status = kStatusWarn;
    d.Detail = "could not parse df output";
    return d;
  }
  d.AvailKiB = *avail;
  d.AvailHuman = humanKiB(*avail);
  // The limit itself is enough: 20971520 is OK and 20971519 is WARN. The raw count is compared,
  // since both would read "20.0 GiB" as text.
  if (*avail >= kMinFreeKiB) {
    d.Status = kStatusOK;
    d.Detail = "sufficient free space";
  } else {
    d.Status = kStatusWarn;
    d.Detail = "low free space";
  }
  return d;
}

namespace {

// The fields of the first line of "getent group" output: name, password,
// id and the comma-separated members.
std::vector<std::string> groupEntry(std::string_view out) {
  // For "docker:x:998:u1,u2" the result has "998" at index 2 and "u1,u2" at index 3. A malformed
  // line can give fewer fields, so callers check the size before indexing.
  const std::vector<std::string> lines = sys::Split(sys::TrimSpace(out), "\n");
  if (lines.empty()) return {};
  return sys::Split(sys::TrimSpace(lines[0]), ":");
}

// The unix socket the docker client dials: DOCKER_HOST's when it names
// one, none when it names another kind of address, else the system
// engine's.
std::string clientSocket(const std::string& docker_host, const std::string& system_socket) {
  constexpr std::string_view kUnix = "unix://";
  if (docker_host.starts_with(kUnix)) return docker_host.substr(kUnix.size());
  if (!docker_host.empty()) return "";
  return sys::TrimSpace(system_socket).empty() ? "/var/run/docker.sock" : system_socket;
}

// The socket that refused the user: its group by name (the docker group's
// own id, else "getent group <id>", else the number) and its mode.
void readSocket(const sys::Context& ctx, const Runner& runner, DockerReport& d,
                const std::string& path, const std::string& docker_gid) {
  struct stat st {};
  // stat follows links, so the owner and mode are those of the socket itself. When it fails,
  // Socket stays empty and SocketShut false, and dockerFixFor then decides from the group facts
  // alone.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return;
  d.Socket = path;
  char mode[8];
  // The mask drops the file type bits, leaving at most four octal digits: 0140660 becomes "0660".
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  d.SocketMode = mode;
  const std::string gid = std::to_string(st.st_gid);
  // docker_gid is "" when the docker group is unknown, which never equals a number. A match spares
  // the second getent call.
  if (gid == docker_gid) {
    d.SocketGroup = "docker";
  } else if (CmdResult named = runner.Run(ctx, "getent", {"group", gid}); named.Success) {
    const auto entry = groupEntry(named.Stdout);
    d.SocketGroup = entry.empty() || entry[0].empty() ? gid : entry[0];
  } else {
    d.SocketGroup = gid;
  }
  // 060 is group read plus group write, and both are required: mode 0660 leaves 060 and is open,
  // 0640 leaves 040 and is shut.
  d.SocketShut = d.SocketGroup != "docker" || (st.st_mode & 060) != 060;
}

// The order of the tests is the logic: a missing client first, then a daemon that answered, then
// one that is down, then a refusal. It reads only facts already in the report, so InspectDocker
// calls it once they are all set.
DockerFix dockerFixFor(const DockerReport& d) {
  if (!d.Available) return DockerFix::kNone;
  const bool answered = d.DaemonOK || d.DaemonViaGroup;
  if (answered) {
    if (d.UserInGroup || d.Root) return DockerFix::kNone;
    // An answer through sg has set UserListed, so it leads to kRelogin; joining again would change
    // nothing.
    return d.UserListed ? DockerFix::kRelogin : DockerFix::kJoinGroup;
  }
  // Neither the probe's flag nor Docker's own words speak of a refusal, so the engine is taken as
  // not running. DOCKER_HOST decides which engine has to be started.
  if (!d.NeedsGroup && !DockerSocketDenied(d.Answer)) {
    return d.DockerHost.empty() ? DockerFix::kStartDaemon : DockerFix::kStartHostEngine;
  }
  // A socket that refuses root is no matter of the group either.
  if (d.Root) return DockerFix::kNone;
  // This comes before the membership tests because a socket closed to the docker group stays
  // closed to a user who joins it or logs in again.
  if (d.SocketShut) return DockerFix::kSocket;
  if (d.UserListed && !d.UserInGroup) return DockerFix::kRelogin;
  // The user has the group and its socket lets the group in, yet it refused:
  // what can be named is the socket.
  if (d.UserListed) return d.Socket.empty() ? DockerFix::kNone : DockerFix::kSocket;
  return DockerFix::kJoinGroup;
}

}  // namespace

// Facts are gathered in order of dependence: UserInGroup and DaemonViaGroup feed UserListed,
// UserInGroup also decides whether root is asked about, and the socket is read last, with the
// group id from getent. Fix, Status and Detail are derived only after that.
DockerReport InspectDocker(const sys::Context& ctx, const Runner& runner,
                           const DockerAccess& access,
                           const std::function<std::string(std::string_view)>& getenv,
                           const std::string& socket) {
  auto env = [&getenv](std::string_view name) {
    if (getenv) return std::string(sys::TrimSpace(getenv(name)));
    // The name is copied because std::getenv needs a terminated string. An unset variable becomes
    // "", so callers see no difference between unset and blank.
    const char* v = std::getenv(std::string(name).c_str());
    return std::string(sys::TrimSpace(v == nullptr ? "" : v));
  };
  DockerReport d;
  d.Available = access.Present;
  // ViaGroup is excluded, so DaemonOK means a direct answer and is never true together with
  // DaemonViaGroup.
  d.DaemonOK = access.Reachable && !access.ViaGroup;
  d.DaemonViaGroup = access.ViaGroup;
  d.Answer = access.Present ? access.Err : "";
  d.NeedsGroup = access.NeedsGroup;
  // The probe asked whether the user is root only when the socket refused
  // them; a refusal that is not a group matter came from root.
  d.Root = DockerSocketDenied(d.Answer) && !access.NeedsGroup;
  CmdResult group = runner.Run(ctx, "getent", {"group", "docker"});
  d.GroupExists = group.Success && !sys::TrimSpace(group.Stdout).empty();
  const std::vector<std::string> entry =
      d.GroupExists ? groupEntry(group.Stdout) : std::vector<std::string>{};
  if (d.GroupExists) {
    // Without a user name, id lists the groups of the running process, not those in the group
    // database. A group granted after login is therefore missing here, which is what separates
    // UserInGroup from UserListed.
    CmdResult ids = runner.Run(ctx, "id", {"-nG"});
    if (ids.Success) {
      auto words = sys::Fields(ids.Stdout);
      // Whole words are compared, so a group called "docker-users" does not count.
      d.UserInGroup = std::find(words.begin(), words.end(), "docker") != words.end();
    }
  }
  // sg lets only the group's members in without a password it cannot ask.
  d.UserListed = d.UserInGroup || d.DaemonViaGroup;
  // Else the group's own list: what a login started after the grant carries.
  if (!d.UserListed && entry.size() > 3) {
    // An empty USER would equal a blank entry in the member list and pass for a listed user, so it
    // is ruled out first.
    if (const std::string user = env("USER"); !user.empty()) {
      for (const auto& member : sys::Split(entry[3], ",")) {
        d.UserListed = d.UserListed || sys::TrimSpace(member) == user;
      }
    }
  }
  // Root reaches a running daemon without the group: the group is asked
  // about only for another user.
  if (d.DaemonOK && !d.UserInGroup) d.Root = RunsAsRoot(ctx, runner);
  // A daemon that did not answer at all says nothing of who asked: root is
  // asked for here, so the group is never called missing for root.
  if (d.Available && !d.DaemonOK && !d.DaemonViaGroup && !access.NeedsGroup && !d.Root &&
      !d.UserInGroup) {
    d.Root = RunsAsRoot(ctx, runner);
  }
  if (d.Available && !d.DaemonOK && !d.DaemonViaGroup) {
    d.DockerHost = env("DOCKER_HOST");
    if (access.NeedsGroup) {
      readSocket(ctx, runner, d, clientSocket(d.DockerHost, socket),
                 entry.size() > 2 ? entry[2] : "");
    }
  }
  d.Fix = dockerFixFor(d);
  // The first matching branch wins. Root is tested ahead of the group branches, as root needs no
  // group. Nothing here is worse than WARN; finish decides whether Docker makes the host BAD.
  if (!d.Available) {
    d.Status = kStatusWarn;
    d.Detail = "docker not found on PATH";
  } else if (!d.DaemonOK && !d.DaemonViaGroup) {
    d.Status = kStatusWarn;
    d.Detail = "docker daemon not reachable (docker info failed)";
  } else if (!d.DaemonOK) {
    d.Status = kStatusWarn;
    d.Detail = "docker daemon reachable only through sg docker (docker group not in this session)";
  } else if (d.Root) {
    d.Status = kStatusOK;
    d.Detail = "docker available, daemon reachable, running as root";
  } else if (!d.GroupExists) {
    d.Status = kStatusWarn;
    d.Detail = "docker group not present";
  } else if (d.UserInGroup) {
    d.Status = kStatusOK;
    d.Detail = "docker available, daemon reachable, user in docker group";
  } else {
    d.Status = kStatusWarn;
    d.Detail = "current user is not in the docker group";
  }
  return d;
}

// Relies on dockerFixFor: kSocket is chosen only when Socket was read, so path, group and mode are
// filled in, and kStartHostEngine only when DockerHost is not empty.
std::string DockerFixNote(const DockerReport& d) {
  switch (d.Fix) {
    case DockerFix::kJoinGroup:
      return "User is not in the docker group.";
    case DockerFix::kRelogin:
      return "User is in the docker group, but this login does not have it yet: log out and "
             "back in, or run newgrp docker.";
    case DockerFix::kSocket:
      return "Docker's socket " + d.Socket + " (group " + d.SocketGroup + ", mode " + d.SocketMode +
             ") refuses this user" + (d.SocketShut ? ": the docker group cannot open it." : ".");
    case DockerFix::kStartDaemon:
      return "Start the Docker daemon: sudo systemctl start docker";
    case DockerFix::kStartHostEngine:
      return "Start the engine DOCKER_HOST names (" + d.DockerHost +
             "); sudo systemctl start docker would start another engine.";
    case DockerFix::kNone:
      break;
  }
  return "";
}

namespace {

// A null runner finds nothing, so a true result also proves that the runner can be used, which
// verifyGPU depends on. The path is written only on success.
bool lookFinds(const Runner* runner, std::string_view name, std::string* path = nullptr) {
  if (runner == nullptr) return false;
  auto found = runner->Look(name);
  if (!found.ok() || found.value().empty()) return false;
  if (path != nullptr) *path = found.value();
  return true;
}

void verifyState(Report& r) {
  r.StateRootExists = isDir(r.StateRoot);
  r.ModelRootExists = isDir(r.ModelRoot);
  for (const auto& e : expectedStatePaths) {
    PathCheck c;
    c.Label = e.Label;
    c.Path = sys::JoinPath(r.StateRoot, e.Rel);
    c.Exists = !c.Path.empty() && sys::PathExists(c.Path);
    c.IsDir = e.IsDir;
    r.StatePaths.push_back(std::move(c));
  }
  // Only the two roots decide the status. Missing entries below the state root are listed in
  // StatePaths without lowering it.
  r.StateStatus = r.StateRootExists && r.ModelRootExists ? kStatusOK : kStatusWarn;
}

void verifyManifest(Report& r, const std::string& path) {
  ManifestReport& m = r.Manifest;
  m.Path = path;
  auto data = sys::ReadFile(path);
  // Only a file that does not exist counts as not installed. Any other read error, and contents
  // that fail to decode or validate, set Present, so finish treats the host as installed with a
  // broken manifest.
  if (!data.ok() && manifestNotExist(data.error())) {
    m.Status = kStatusWarn;
    m.Detail = "no install manifest (Varnex is not installed yet)";
  } else if (!data.ok()) {
    m.Present = true;
    m.Status = kStatusBad;
    m.Detail = "manifest unreadable: " + data.error().message();
  } else if (auto decoded = Unmarshal(data.value()); !decoded.ok()) {
    m.Present = true;
    m.Status = kStatusBad;
    m.Detail = "invalid manifest JSON: " + decoded.error().message();
  } else if (auto valid = decoded->Validate(); !valid.ok()) {
    m.Present = true;
    m.Status = kStatusBad;
    m.Detail = "invalid manifest: " + valid.error().message();
  } else {
    m.Present = true;
    m.Valid = true;
    // decoded was declared in a condition of this if chain and remains in scope here, where it has
    // both decoded and validated.
    m.ArtifactCount = static_cast<int>(decoded->Artifacts.size());
    m.Provenance = decoded->Provenance(r.StateRoot);
    m.Reconciled = reconcile(decoded->Artifacts);
    // Artifacts that cannot be checked are left out, so they never count as missing.
    m.MissingCount = static_cast<int>(
        std::count_if(m.Reconciled.begin(), m.Reconciled.end(),
                      [](const ArtifactCheck& c) { return c.Checkable && !c.Exists; }));
    if (m.MissingCount == 0) {
      m.Status = kStatusOK;
      m.Detail = "valid manifest";
    } else {
      m.Status = kStatusWarn;
      m.Detail = "valid manifest; some referenced artifacts are missing";
    }
  }
  r.Installed = m.Present;
}

void verifyTools(Report& r, const Runner* runner) {
  r.ToolStatus = kStatusOK;
  for (const auto& t : verifiedTools) {
    ToolCheck c;
    c.Name = t.Name;
    c.Required = t.Required;
    c.Found = lookFinds(runner, t.Name, &c.Path);
    // A missing tool is WARN whether required or not; Required only steers the notes in finish.
    c.Status = c.Found ? kStatusOK : kStatusWarn;
    r.ToolStatus = worst(r.ToolStatus, c.Status);
    r.Tools.push_back(std::move(c));
  }
}

void verifyDocker(const sys::Context& ctx, Report& r, const VerifyOptions& opts) {
  if (opts.Runner == nullptr) {
    r.Docker.Status = kStatusWarn;
    r.Docker.Detail = "no runner available";
    return;
  }
  r.Docker = InspectDocker(ctx, *opts.Runner, ProbeDockerAccess(ctx, *opts.Runner), opts.Getenv,
                           opts.DockerSocket);
}

void verifyGPU(const sys::Context& ctx, Report& r, const std::string& dev_dri,
               const Runner* runner) {
  GPUReport& g = r.GPU;
  g.DevDriPath = sys::TrimSpace(dev_dri).empty() ? "/dev/dri" : dev_dri;
  g.DevDriExists = isDir(g.DevDriPath);
  if (g.DevDriExists) {
    // A folder that cannot be listed leaves both lists empty and is reported below as having no
    // render nodes.
    if (auto names = sys::ListDir(g.DevDriPath); names.ok()) {
      for (const auto& name : names.value()) {
        // Names look like "renderD128" and "card0"; other entries are ignored. Only the render
        // nodes weigh in the status, the card nodes are just listed.
        if (name.starts_with("renderD")) {
          g.RenderNodes.push_back(name);
        } else if (name.starts_with("card")) {
          g.CardNodes.push_back(name);
        }
      }
      // Sorting makes the report independent of the order in which the folder is listed.
      std::sort(g.RenderNodes.begin(), g.RenderNodes.end());
      std::sort(g.CardNodes.begin(), g.CardNodes.end());
    }
  }
  if (lookFinds(runner, "xpu-smi")) {
    g.XPUSmiAvailable = true;
    CmdResult disc = runner->Run(ctx, "xpu-smi", {"discovery"});
    g.XPUSmiOK = disc.Success;
    if (disc.Success) g.DeviceCount = countDevices(disc.Stdout);
  }
  // The texts name /dev/dri whatever folder was examined.
  if (!g.DevDriExists) {
    g.Status = kStatusWarn;
    g.Detail = "/dev/dri is absent (no GPU device path)";
  } else if (g.RenderNodes.empty()) {
    g.Status = kStatusWarn;
    g.Detail = "no render nodes under /dev/dri";
  } else if (!g.XPUSmiAvailable) {
    g.Status = kStatusWarn;
    g.Detail = "render nodes present; xpu-smi not available to enumerate devices";
  } else if (!g.XPUSmiOK) {
    g.Status = kStatusWarn;
    g.Detail = "xpu-smi discovery failed while render nodes are present";
  } else {
    g.Status = kStatusOK;
    g.Detail = "GPU device path and render nodes present; xpu-smi reports devices";
  }
}

void verifyDisks(const sys::Context& ctx, std::chrono::milliseconds share, Report& r,
                 const Runner* runner) {
  // Each reading has its own ProbeTime, made just before its df, so a slow state root does not eat
  // into the model root's share.
  const probe::ProbeTime state(ctx, share);
  r.Disks.push_back(diskFor(state.ctx(), runner, "state root", r.StateRoot, r.Home));
  const probe::ProbeTime models(ctx, share);
  r.Disks.push_back(diskFor(models.ctx(), runner, "model root", r.ModelRoot, r.Home));
}

// Writes the notes first, then the overall status. The two are worked out separately from the same
// facts, so a change to a condition in one part does not carry over to the other.
void finish(Report& r) {
  auto& n = r.Notes;
  const DockerReport& d = r.Docker;
  const GPUReport& g = r.GPU;
  const ManifestReport& m = r.Manifest;
  if (!r.Installed) {
    n.push_back("Varnex is not installed yet.");
    n.push_back("No install manifest was found.");
    n.push_back("Next: record it with " + std::string(kRecordManifestRoad) + ".");
  }
  if (!r.StateRootExists) n.push_back("State root does not exist yet.");
  if (!r.ModelRootExists) n.push_back("Model root does not exist yet.");
  if (!d.Available) {
    n.push_back("Docker is not installed.");
  } else if (!d.DaemonOK && !d.DaemonViaGroup) {
    n.push_back("Docker daemon is not reachable.");
  }
  // The fix follows Docker's answer and what the host says behind it.
  if (std::string fix = DockerFixNote(d); !fix.empty()) n.push_back(std::move(fix));
  // Only the first cause is named, since the later ones follow from it: without the folder there
  // can be no render nodes either.
  if (!g.DevDriExists) {
    n.push_back("/dev/dri is absent; GPU driver may not be loaded.");
  } else if (g.RenderNodes.empty()) {
    n.push_back("No render nodes under /dev/dri.");
  } else if (!g.XPUSmiAvailable) {
    n.push_back("xpu-smi is not installed.");
  } else if (!g.XPUSmiOK) {
    n.push_back("xpu-smi discovery failed; check the Intel XPU stack.");
  }
  if (m.Present && !m.Valid) {
    n.push_back("Install manifest is present but invalid.");
  } else if (m.Present && m.MissingCount > 0) {
    n.push_back("Some manifest artifacts are missing.");
  }
  for (const auto& t : r.Tools) {
    if (!t.Found && !t.Required) n.push_back("Optional tool " + t.Name + " is not installed.");
  }
  if (n.empty()) n.push_back("Host is ready to use Varnex.");

  // A daemon that answers through the docker group serves every docker
  // command of the program (they run through sg then).
  const bool bad = (m.Present && !(d.Available && (d.DaemonOK || d.DaemonViaGroup))) ||
                   (m.Present && (!g.DevDriExists || g.RenderNodes.empty())) ||
                   (!g.RenderNodes.empty() && g.XPUSmiAvailable && !g.XPUSmiOK) ||
                   (m.Present && !m.Valid);
  // Three of the four conditions need a present manifest, so a host without one that lacks Docker
  // or GPU nodes gets no worse than WARN for it. A failed xpu-smi discovery beside render nodes is
  // BAD either way.
  if (bad) {
    r.Overall = kStatusBad;
    return;
  }
  // Starting from OK, worst can only raise the result; an undetermined part ranks 0 and changes
  // nothing.
  Status overall = kStatusOK;
  for (Status s : {r.StateStatus, m.Status, r.ToolStatus, d.Status, g.Status}) {
    overall = worst(overall, s);
  }
  for (const auto& disk : r.Disks) overall = worst(overall, disk.Status);
  // Only the conditions above make a host BAD.
  r.Overall = overall == kStatusBad ? kStatusWarn : overall;
}

}  // namespace

Report Verify(const sys::Context& ctx, VerifyOptions opts) {
  // Resolved before any check, so the report, the manifest path and the disk readings all use the
  // same roots.
  Paths roots = ResolveWith(opts.Home, opts.StateRoot, opts.ModelRoot);
  Report r;
  r.Home = opts.Home;
  r.StateRoot = roots.StateRoot;
  r.ModelRoot = roots.ModelRoot;
  verifyState(r);
  verifyManifest(r, roots.InstallManifest());
  verifyTools(r, opts.Runner);
  // Docker, xpu-smi and the two free-space readings each get a share of the
  // time: a Docker that hangs must not fail xpu-smi's discovery and have the
  // report blame the Intel stack.
  const auto share = probe::probeShare(ctx, kVerifyProbes, std::chrono::milliseconds(0));
  const probe::ProbeTime docker(ctx, share);
  verifyDocker(docker.ctx(), r, opts);
  const probe::ProbeTime gpu(ctx, share);
  verifyGPU(gpu.ctx(), r, opts.DevDri, opts.Runner);
  verifyDisks(ctx, share, r, opts.Runner);
  // Must stay last: it reads every part filled in above, and a part still at its defaults would be
  // noted as absent.
  finish(r);
  return r;
}

}  // namespace varnex::installer
