/*
 * Takes a snapshot of the host (OS, kernel, GPU nodes, PCIe links, Docker, tmux) and stores it as
 * KEY=value text under the state root. CaptureHardware drives the flow: it resolves the roots,
 * stops unless the state root and a usable manifest exist, gathers the facts, backs up an existing
 * file, replaces it and then records it in the manifest. Gathering goes on past a missing fact,
 * leaving a default and in some cases a warning note. The backup must precede the replacement, and
 * the manifest is touched last, so it does not record a snapshot that was not written.
 */
#include "internal/installer/state/hardware.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <set>

#include "internal/installer/hostfacts/hwfacts.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/installer/state/verify.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

// The most backups one stamp may get before the capture gives up.
constexpr int kMaxBackupSuffix = 1000;

bool blank(std::string_view s) { return sys::TrimSpace(s).empty(); }

// Blankness is judged on the trimmed text, but a value that passes is returned untrimmed.
std::string orDefault(const std::string& value, std::string_view fallback) {
  return blank(value) ? std::string(fallback) : value;
}

std::string boolText(bool b) { return b ? "true" : "false"; }

// Names the architecture this program was built for, not the machine's: a 32-bit x86 build reports
// "386" even on a 64-bit kernel.
std::string buildArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

std::string systemHostname() {
  // The buffer starts zeroed and its last byte is withheld from gethostname, so the text stays
  // terminated even if a long name is cut off.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

bool lookFinds(const Runner* runner, std::string_view name) {
  if (runner == nullptr) return false;
  // A lookup that succeeds with an empty path counts as not found.
  auto found = runner->Look(name);
  return found.ok() && !found.value().empty();
}

// The first name has no number and counting starts at 2: stamp S gives "hardware-S.env", then
// "hardware-S-2.env".
std::string backupName(const std::string& stamp, int n) {
  return "hardware-" + stamp + (n > 1 ? "-" + std::to_string(n) : "") + ".env";
}

}  // namespace

std::string envQuote(std::string_view value) {
  if (value.empty()) return "\"\"";
  if (sys::AllOf(value, "-_./:,+")) return std::string(value);
  std::string out = "\"";
  // Invalid bytes are repaired before escaping. Going byte by byte cannot split a character,
  // because no byte of a multi-byte UTF-8 sequence equals a quote or a backslash. For example, a
  // "b" becomes "a \"b\"".
  for (char c : sys::ToValidUTF8(value)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string HardwareSnapshot::Render() const {
  auto unknownIfBlank = [](const std::string& v) { return orDefault(v, "unknown"); };
  // The order here is the order of lines in the file. Blank facts turn into "unknown", while the
  // two roots and the address list keep their emptiness and are written as "". A list such as
  // 0000:03:00.0,0000:04:00.0 stays bare because envQuote accepts colons, dots and commas.
  const std::pair<std::string_view, std::string> lines[] = {
      {"VARNEX_VERSION", unknownIfBlank(VarnexVersion)},
      {"SNAPSHOT_AT", unknownIfBlank(SnapshotAt)},
      {"HOSTNAME", unknownIfBlank(Hostname)},
      {"OS_ID", unknownIfBlank(OSID)},
      {"OS_VERSION_ID", unknownIfBlank(OSVersionID)},
      {"KERNEL", unknownIfBlank(Kernel)},
      {"ARCH", unknownIfBlank(Arch)},
      {"STATE_ROOT", StateRoot},
      {"MODEL_ROOT", ModelRoot},
      {"DEV_DRI_PRESENT", boolText(DevDriPresent)},
      {"RENDER_NODE_COUNT", std::to_string(RenderNodeCount)},
      {"CARD_NODE_COUNT", std::to_string(CardNodeCount)},
      {"XPU_SMI_PRESENT", boolText(XPUSmiPresent)},
      {"XPU_DEVICE_COUNT", std::to_string(XPUDeviceCount)},
      {"XPU_BDFS", sys::Join(XPUBDFs, ",")},
      {"PCIE_SUMMARY", unknownIfBlank(PCIeSummary)},
      {"DOCKER_PRESENT", boolText(DockerPresent)},
      {"DOCKER_DAEMON_REACHABLE", boolText(DockerDaemonReachable)},
      {"DOCKER_GROUP_PRESENT", boolText(DockerGroupPresent)},
      {"USER_IN_DOCKER_GROUP", boolText(UserInDockerGroup)},
      {"TMUX_PRESENT", boolText(TmuxPresent)},
  };
  std::string out;
  out += "# Varnex hardware.env \u2014 read-only hardware/runtime snapshot.\n";
  out += "# Written by the guarded hardware snapshot capture; no secrets.\n";
  for (const auto& [key, value] : lines) {
    out += key;
    out += '=';
    out += envQuote(value);
    out += '\n';
  }
  return out;
}

std::string HardwareSnapshot::GPUSummary() const {
  std::string out =
      std::to_string(RenderNodeCount) + " render, " + std::to_string(CardNodeCount) + " card, ";
  // The device count is shown whenever the tool is present, so a failed discovery reads as "0
  // xpu-smi device(s)" rather than as an absent tool.
  if (!XPUSmiPresent) return out + "xpu-smi absent";
  return out + std::to_string(XPUDeviceCount) + " xpu-smi device(s)";
}

// Tests run from the broadest condition to the narrowest, so group membership is mentioned only
// once the daemon has answered.
std::string HardwareSnapshot::DockerSummary() const {
  if (!DockerPresent) return "not installed";
  if (!DockerDaemonReachable) return "present, daemon unreachable";
  return UserInDockerGroup ? "reachable, user in docker group"
                           : "reachable, user not in docker group";
}

std::string unquoteEnv(std::string_view s) {
  s = sys::TrimSpace(s);
  // At least two characters are required: a lone quote would match itself as both ends, and size()
  // - 2 would wrap around. Only the outer pair goes, and escapes inside are left as they are.
  if (s.size() >= 2 &&
      ((s.front() == '"' && s.back() == '"') || (s.front() == '\'' && s.back() == '\''))) {
    s = s.substr(1, s.size() - 2);
  }
  return std::string(s);
}

OSRelease readOSRelease(const std::string& path) {
  OSRelease out;
  auto data = sys::ReadFile(path);
  if (!data.ok()) return out;
  // Set as soon as the read succeeds, so a caller can tell an unreadable file from one that lacks
  // the two keys.
  out.Readable = true;
  for (const auto& raw : sys::Split(data.value(), "\n")) {
    std::string_view line = sys::TrimSpace(raw);
    // The prefix must start the line, so "VERSION_ID=" cannot be mistaken for "ID=". The offsets 3
    // and 11 are the lengths of the two prefixes.
    if (line.starts_with("ID=")) {
      out.ID = unquoteEnv(line.substr(3));
    } else if (line.starts_with("VERSION_ID=")) {
      out.VersionID = unquoteEnv(line.substr(11));
    }
  }
  return out;
}

// A plain text search rather than a JSON parser. The value has to be a string, since the first
// quote after the colon is taken as its start and the next one as its end, with no regard to
// escapes. From "pci_bdf_address": "0000:03:00.0" it returns 0000:03:00.0.
std::string extractJSONField(std::string_view text, std::string_view key) {
  const std::string quoted = "\"" + std::string(key) + "\"";
  size_t pos = text.find(quoted);
  if (pos == std::string_view::npos) return "";
  size_t colon = text.find(':', pos + quoted.size());
  if (colon == std::string_view::npos) return "";
  size_t open = text.find('"', colon + 1);
  if (open == std::string_view::npos) return "";
  size_t close = text.find('"', open + 1);
  if (close == std::string_view::npos) return "";
  return std::string(sys::TrimSpace(text.substr(open + 1, close - open - 1)));
}

// Works line by line, so a line yields at most one address. Repeats are kept here; gatherHardware
// passes the list through sortedBDFs to drop them, which works on the normalised spelling.
std::vector<std::string> parseXPUBDFs(std::string_view output) {
  const auto lines = sys::Split(output, "\n");
  std::vector<std::string> out;
  for (const auto& line : lines) {
    if (auto v = extractJSONField(line, "pci_bdf_address"); !v.empty()) {
      out.push_back(normalizeHWBDF(v));
    }
  }
  // One JSON match is enough to skip the table form, so the two forms are not mixed in one result.
  if (!out.empty()) return out;
  for (const auto& line : lines) {
    if (auto v = extractLabeled(line, "PCI BDF Address"); !v.empty()) {
      out.push_back(normalizeHWBDF(v));
    }
  }
  return out;
}

std::vector<std::string> sortedBDFs(const std::vector<std::string>& bdfs) {
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (const auto& b : bdfs) {
    std::string t(sys::TrimSpace(b));
    // Trimming comes first so that padded copies count as repeats. The insert copies the text into
    // the set, which leaves it free to be moved into the result below.
    if (t.empty() || !seen.insert(t).second) continue;
    out.push_back(std::move(t));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string pcieSummary(const std::vector<std::string>& bdfs, int render_nodes, int card_nodes,
                        const std::string& sys_root) {
  if (bdfs.empty()) {
    return "no xpu BDFs; dri " + std::to_string(render_nodes) + " render / " +
           std::to_string(card_nodes) + " card";
  }
  std::vector<std::string> entries;
  for (size_t i = 0; i < bdfs.size() && i < 4; ++i) {
    // The address serves as a directory name, so it has to be spelled as sysfs spells it;
    // parseXPUBDFs normalises it beforehand.
    const std::string dir = sys::JoinPath({sys_root, "bus", "pci", "devices", bdfs[i]});
    std::string speed = readFirstLine(dir + "/current_link_speed");
    std::string width = readFirstLine(dir + "/current_link_width");
    std::string link = "link unknown";
    // One readable half is enough to report the link: speed "16.0 GT/s PCIe" with width "16" gives
    // "16.0 GT/s PCIe x16", and a missing speed gives "unknown x16".
    if (!speed.empty() || !width.empty()) {
      link = std::string(sys::TrimSpace((speed.empty() ? "unknown" : speed) + " x" +
                                        (width.empty() ? "unknown" : width)));
    }
    entries.push_back(bdfs[i] + " " + link);
  }
  // Six addresses give four entries followed by "+2 more".
  if (bdfs.size() > 4) entries.push_back("+" + std::to_string(bdfs.size() - 4) + " more");
  return sys::Join(entries, "; ");
}

DockerFacts gatherDocker(const sys::Context& ctx, const Runner* runner) {
  DockerFacts f;
  if (runner == nullptr) return f;
  if (lookFinds(runner, "docker")) {
    f.Present = true;
    f.Reachable = runner->Run(ctx, "docker", {"info"}).Success;
  }
  // Asked whether or not the docker command was found, so the group can be reported as present on
  // a host without Docker.
  CmdResult group = runner->Run(ctx, "getent", {"group", "docker"});
  f.GroupPresent = group.Success && !blank(group.Stdout);
  if (f.GroupPresent) {
    // The groups of this process: membership granted since the login does
    // not count yet.
    CmdResult ids = runner->Run(ctx, "id", {"-nG"});
    if (ids.Success) {
      auto words = sys::Fields(ids.Stdout);
      // Whole words are compared, so a group such as "docker-users" does not count as membership.
      f.UserInGroup = std::find(words.begin(), words.end(), "docker") != words.end();
    }
  }
  return f;
}

// No step here ends the gathering early. The two roots are copied in as given, and warnings
// collect in Notes in the order the checks run.
HardwareSnapshot gatherHardware(const sys::Context& ctx, const CaptureOptions& opts,
                                const std::string& state_root, const std::string& model_root) {
  HardwareSnapshot s;
  s.Arch = buildArch();
  s.VarnexVersion = orDefault(opts.Version, "dev");
  s.SnapshotAt = opts.SnapshotAt;
  s.StateRoot = state_root;
  s.ModelRoot = model_root;

  // A name given in the options wins over the system's, and the warning is added only when both
  // are blank.
  if (!blank(opts.Hostname)) {
    s.Hostname = opts.Hostname;
  } else if (std::string h = systemHostname(); !blank(h)) {
    s.Hostname = h;
  } else {
    s.Hostname = "unknown";
    s.Notes.push_back("Hostname could not be read (WARN).");
  }

  OSRelease os = readOSRelease(orDefault(opts.OSReleasePath, "/etc/os-release"));
  s.OSID = orDefault(os.ID, "unknown");
  s.OSVersionID = orDefault(os.VersionID, "unknown");
  // The warning concerns reading the file only; a readable file without an ID yields "unknown"
  // with no note.
  if (!os.Readable) s.Notes.push_back("OS release could not be read (WARN).");

  s.Kernel = readFirstLine(orDefault(opts.KernelReleasePath, "/proc/sys/kernel/osrelease"));
  if (s.Kernel.empty()) {
    s.Kernel = "unknown";
    s.Notes.push_back("Kernel release could not be read (WARN).");
  }

  DevDriScan dri = scanDevDri(orDefault(opts.DevDri, "/dev/dri"));
  s.DevDriPresent = dri.Present;
  s.RenderNodeCount = dri.RenderNodes;
  s.CardNodeCount = dri.CardNodes;

  const Runner* runner = opts.Runner;
  if (runner != nullptr) {
    if (!lookFinds(runner, "xpu-smi")) {
      s.Notes.push_back("xpu-smi is not installed (WARN).");
    } else {
      s.XPUSmiPresent = true;
      CmdResult disc = runner->Run(ctx, "xpu-smi", {"discovery"});
      if (disc.Success) {
        // The count and the address list are derived separately from the same output, and the list
        // loses its repeats, so the two need not agree. If discovery fails, the count stays 0 and
        // the list empty although the tool is marked present.
        s.XPUDeviceCount = countDevices(disc.Stdout);
        s.XPUBDFs = sortedBDFs(parseXPUBDFs(disc.Stdout));
      } else {
        s.Notes.push_back("xpu-smi discovery failed (WARN).");
      }
    }
  }

  // Has to follow both the device scan and the discovery: it reads the addresses, and without them
  // falls back to the node counts.
  s.PCIeSummary =
      pcieSummary(s.XPUBDFs, s.RenderNodeCount, s.CardNodeCount, orDefault(opts.SysRoot, "/sys"));

  DockerFacts d = gatherDocker(ctx, runner);
  s.DockerPresent = d.Present;
  s.DockerDaemonReachable = d.Reachable;
  s.DockerGroupPresent = d.GroupPresent;
  s.UserInDockerGroup = d.UserInGroup;
  if (d.Present && !d.Reachable) s.Notes.push_back("Docker daemon is not reachable (WARN).");

  if (runner != nullptr) s.TmuxPresent = lookFinds(runner, "tmux");
  return s;
}

bool withinHardwareStateRoot(const std::string& root, const std::string& target) {
  if (blank(root) || blank(target)) return false;
  const std::string r = sys::CleanPath(root);
  const std::string t = sys::CleanPath(target);
  if (r == t) return false;
  // The added slash forces a match on a whole path component: with root /a/state, the target
  // /a/state2/x is rejected. Cleaning both paths first means ".." steps are resolved before the
  // comparison.
  return t.starts_with(r + "/");
}

sys::Result<void> copyRegularFile(const std::string& src, const std::string& dst) {
  // The source is read before the folder is made, so an unreadable source leaves no new directory
  // behind.
  auto data = sys::ReadFile(src);
  if (!data.ok()) return data.error();
  if (auto m = sys::MkdirAll(sys::DirName(dst), 0755); !m.ok()) return m;
  return sys::CreateExclusive(dst, data.value(), 0644);
}

sys::Result<std::string> backupHardwareEnv(const std::string& state_root, const std::string& file,
                                           const std::string& stamp) {
  const std::string s = orDefault(std::string(sys::TrimSpace(stamp)), "unknown");
  const std::string dir = sys::JoinPath(state_root, "backups");
  // Two captures within one stamp (one second) each keep their own copy:
  // the first free name wins and no backup is ever overwritten.
  for (int n = 1; n <= kMaxBackupSuffix; ++n) {
    const std::string target = sys::JoinPath(dir, backupName(s, n));
    // Checked before anything is created, because the stamp becomes part of the path. With root
    // /s, the stamp "a/../../../x" cleans to /x.env and is refused.
    if (!withinHardwareStateRoot(state_root, target)) {
      return sys::Error("target resolves outside the state root");
    }
    if (n == 1) {
      if (auto m = sys::MkdirAll(dir, 0755); !m.ok()) return m.error();
    }
    auto copied = copyRegularFile(file, target);
    if (copied.ok()) return target;
    // Only a taken name moves on to the next number. Other errors, such as a full disk, end the
    // loop at once instead of being retried under up to a thousand names.
    if (!copied.error().HasErrno(EEXIST)) return copied.error();
  }
  return sys::Error("no free backup name for stamp " + sys::Quote(s));
}

Manifest mergeHardwareManifest(const std::string& state_root, const std::string& model_root,
                               const Manifest& loaded, const Artifact& artifact) {
  Manifest m = loaded;
  m.SchemaVersion = 1;
  // Roots already recorded in the manifest win over the ones resolved for this run.
  if (blank(m.StateRoot)) m.StateRoot = state_root;
  if (blank(m.ModelRoot)) m.ModelRoot = model_root;
  const std::string key = artifactKey(artifact);
  // Every record with the same key is dropped before the new one is appended, so repeated captures
  // do not pile up. Records A, H, B merged with a new H become A, B, H.
  std::vector<Artifact> kept;
  for (const auto& a : m.Artifacts) {
    if (artifactKey(a) != key) kept.push_back(a);
  }
  kept.push_back(artifact);
  m.Artifacts = std::move(kept);
  return m;
}

// Blocked means a precondition was missing and nothing was attempted; Failed means the target was
// refused or a step went wrong. The early exits assign Notes as a whole, while later steps append
// to them.
HardwareResult CaptureHardware(const sys::Context& ctx, const CaptureOptions& opts) {
  Paths roots = ResolveWith(opts.Home, opts.StateRoot, opts.ModelRoot);
  HardwareResult r;
  r.StateRoot = roots.StateRoot;
  r.ModelRoot = roots.ModelRoot;
  r.HardwarePath = roots.HardwareEnv();
  r.ManifestPath = roots.InstallManifest();

  const char* kNotBootstrapped = "Local state is not bootstrapped; nothing was written.";
  const std::string kBootstrapFirst =
      "Record the install manifest first: " + std::string(kRecordManifestRoad) + ".";
  // The preconditions are tested before gathering, so a blocked capture runs no commands on the
  // host and writes nothing.
  if (!isDir(roots.StateRoot)) {
    r.Blocked = true;
    r.BlockReason =
        "state root is missing; bootstrap it first: " + std::string(kRecordManifestRoad);
    r.Notes = {kNotBootstrapped, kBootstrapFirst};
    return r;
  }
  LoadedManifest loaded = loadExistingManifest(r.ManifestPath);
  if (loaded.State == kManifestAbsent) {
    r.Blocked = true;
    r.BlockReason = "no install manifest; record it first: " + std::string(kRecordManifestRoad);
    r.Notes = {kNotBootstrapped, kBootstrapFirst};
    return r;
  }
  if (loaded.State == kManifestUnusable) {
    r.Blocked = true;
    r.BlockReason = loaded.Reason;
    r.Notes = {"Install manifest is invalid; capture blocked.",
               "The manifest was left untouched. Fix or remove it first."};
    return r;
  }
  if (!withinHardwareStateRoot(roots.StateRoot, r.HardwarePath)) {
    r.Failed = true;
    r.Notes = {"Refused: hardware.env target resolves outside the state root."};
    return r;
  }

  r.Snapshot = gatherHardware(ctx, opts, roots.StateRoot, roots.ModelRoot);
  // Must be read before the write below, after which the file would exist in either case. It
  // decides on the backup, the artifact's flags and the closing notes.
  r.Preexisted = sys::PathExists(r.HardwarePath);
  if (r.Preexisted) {
    auto backup = backupHardwareEnv(roots.StateRoot, r.HardwarePath, opts.BackupStamp);
    if (!backup.ok()) {
      r.Failed = true;
      r.Notes = {"Backup of the previous hardware.env failed: " + backup.error().message(),
                 "The previous snapshot was left untouched; nothing was replaced."};
      return r;
    }
    r.BackupPath = backup.value();
  }

  // Reached only with no earlier file or with its backup made. A failure here returns with
  // BackupPath still set and the manifest unchanged.
  if (auto w = sys::ReplaceFileKeepingMode(r.HardwarePath, r.Snapshot.Render(), 0644); !w.ok()) {
    r.Failed = true;
    r.Notes = {"Failed to write hardware.env: " + w.error().message()};
    return r;
  }
  // Stays true even if the manifest update below fails, so a result can be both Written and
  // Failed.
  r.Written = true;

  Artifact art;
  art.Kind = kKindFile;
  art.Path = r.HardwarePath;
  art.Tier = kTierAppState;
  art.CreatedByUs = !r.Preexisted;
  art.Preexisted = r.Preexisted;
  art.Notes = r.Preexisted ? "hardware snapshot; previous copy backed up before replacement"
                           : "hardware snapshot written by the guarded capture";
  Manifest merged = mergeHardwareManifest(roots.StateRoot, roots.ModelRoot, loaded.Manifest, art);
  // The serialised data stays in scope through the else branches, so the second one can write it.
  // Neither failure returns early or undoes the snapshot: the closing notes are still added.
  if (auto data = merged.Marshal(); !data.ok()) {
    r.Failed = true;
    r.Notes.push_back("Could not serialise the install manifest.");
  } else if (auto w = sys::ReplaceFileKeepingMode(r.ManifestPath, data.value(), 0644); !w.ok()) {
    r.Failed = true;
    r.Notes.push_back("Failed to write the install manifest: " + w.error().message());
  } else {
    r.ManifestUpdated = true;
  }

  if (r.Preexisted) r.Notes.push_back("Previous hardware.env backed up before replacement.");
  r.Notes.push_back("Hardware snapshot captured.");
  if (r.ManifestUpdated) r.Notes.push_back("Install manifest updated.");
  r.Notes.push_back("Re-running is safe; only the timestamp and a backup change.");
  // Warnings from gathering come last, after the notes on the capture itself. The early exits
  // above leave them out.
  r.Notes.insert(r.Notes.end(), r.Snapshot.Notes.begin(), r.Snapshot.Notes.end());
  return r;
}

}  // namespace varnex::installer
