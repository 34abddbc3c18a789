#include "internal/installer/images/docker_root.hpp"

#include <sys/stat.h>

#include "internal/installer/state/paths.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

constexpr std::string_view kRootDirLabel = "Docker Root Dir:";
// More than any daemon configuration holds; a larger file is read only this far.
constexpr size_t kMaxDaemonConfig = 1 << 20;

// One listing of Docker's contents through the read-only runner.
struct Inventory {
  bool ok = false;
  std::string out;
};

Inventory dockerInventory(const sys::Context& ctx, const Runner& runner,
                          const std::vector<std::string>& args) {
  CmdResult r = runner.Run(ctx, "docker", args);
  if (!r.Success) return {};
  return {true, std::move(r.Stdout)};
}

// Docker's storage graded by where the image bytes live.
DockerStorageStatus gradeRoot(std::string_view effective_root, const OSDiskTest& on_os_disk) {
  const bool os_disk = on_os_disk ? on_os_disk(effective_root) : onOSDefaultDisk(effective_root);
  return os_disk ? kDockerStorageDefaultDisk : kDockerStorageDedicated;
}

// The device of `path` (links followed), else of its nearest parent that can
// be examined; nullopt when not even "/" can.
std::optional<dev_t> deviceOf(const std::string& path) {
  std::string at = sys::CleanPath(path);
  while (true) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) return st.st_dev;
    if (at == "/") return std::nullopt;
    at = sys::DirName(at);
  }
}

// The text rule, for when the devices cannot be compared.
bool underDefaultRoot(const std::string& cleaned) {
  for (std::string_view base : {kDefaultDockerRoot, kDefaultContainerdRoot}) {
    if (cleaned == base) return true;
    if (cleaned.size() > base.size() && cleaned.starts_with(base) && cleaned[base.size()] == '/') {
      return true;
    }
  }
  return false;
}

// A path that reads the same as one shell word: nothing the shell treats
// specially, so the printed command stays as the user typed it.
bool plainShellWord(std::string_view s) { return !s.empty() && sys::AllOf(s, "/._-"); }

// A path as one word of a command meant to be pasted into a shell: a path
// with anything the shell would act on (a blank, a quote, "$(") is quoted.
std::string shellWord(const std::string& path) {
  return plainShellWord(path) ? path : sys::ShellQuote(path);
}

// Whether `root` is or lies inside `current` (as written or as its links
// resolve): a folder that could not hold a copy of Docker's data.
bool insideRoot(const std::string& root, const std::string& current) {
  for (const auto& r : PathForms(root)) {
    for (const auto& c : PathForms(current)) {
      if (PathAtOrBelow(r, c)) return true;
    }
  }
  return false;
}

}  // namespace

bool DockerStorage::EffectiveOnDefaultDisk() const {
  return onOSDefaultDisk(EffectiveImageStoreRoot);
}

bool DockerPayload::Empty() const {
  return Available && Containers == 0 && Images == 0 && Volumes == 0;
}

sys::Result<std::string> ValidateDockerRoot(const std::string& input, const std::string& home) {
  const std::string trimmed(sys::TrimSpace(input));
  if (trimmed.empty()) return sys::Error("Docker storage root must not be empty");
  // Judged after "~" is expanded: a home directory holding a line break must
  // not bring one into the printed steps.
  const std::string expanded = expandTilde(trimmed, home);
  if (expanded.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos) {
    return sys::Error("Docker storage root must not contain control characters");
  }
  if (!sys::IsAbsPath(expanded)) {
    return sys::Error("Docker storage root must be an absolute path (or start with ~)");
  }
  const std::string cleaned = sys::CleanPath(expanded);
  const std::string resolved = sys::ResolveLinks(cleaned);
  if (cleaned == "/" || resolved == "/") {
    return sys::Error("Docker storage root must not be the filesystem root /");
  }
  for (const std::string& form : {cleaned, resolved}) {
    if (auto sys_path = systemPathOf(form); !sys_path.empty()) {
      return sys::Error("Docker storage root must not be a system path (" +
                        std::string(sys_path) + ")");
    }
  }
  struct stat st {};
  if (::stat(cleaned.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    return sys::Error("Docker storage root exists and is not a directory");
  }
  return cleaned;
}

std::optional<std::string> dockerInfoOutput(const sys::Context& ctx, const Runner& runner) {
  CmdResult direct = runner.Run(ctx, "docker", {"info"});
  if (direct.Success) return std::move(direct.Stdout);
  auto sg = runner.Look("sg");
  if (!sg.ok() || sg->empty()) return std::nullopt;
  CmdResult via_group = runner.Run(ctx, "sg", {"docker", "-c", std::string(kSgDockerInfo)});
  if (via_group.Success) return std::move(via_group.Stdout);
  return std::nullopt;
}

std::string parseDockerRootDir(std::string_view info) {
  for (const auto& line : sys::Split(info, "\n")) {
    std::string_view t = sys::TrimSpace(line);
    if (t.starts_with(kRootDirLabel))
      return std::string(sys::TrimSpace(t.substr(kRootDirLabel.size())));
  }
  return "";
}

std::string parseContainerdRoot(std::string_view config) {
  for (const auto& raw : sys::Split(config, "\n")) {
    std::string_view line = sys::TrimSpace(raw);
    if (line.empty() || line.front() == '#') continue;
    // The first table header ends the top level; a "root" inside a table
    // belongs to a plugin, not to containerd.
    if (line.front() == '[') break;
    if (!line.starts_with("root")) continue;
    std::string_view rest = sys::TrimSpace(line.substr(4));
    if (!rest.starts_with("=")) continue;
    std::string_view value = sys::TrimSpace(rest.substr(1));
    value = sys::TrimLeft(sys::TrimRight(value, "\"'"), "\"'");
    if (!value.empty()) return std::string(value);
  }
  return "";
}

std::pair<std::string, bool> readContainerdRoot(const std::string& config_path) {
  auto text = sys::ReadFile(config_path);
  if (text.ok()) {
    std::string root = parseContainerdRoot(*text);
    if (!root.empty()) return {root, true};
  }
  return {std::string(kDefaultContainerdRoot), false};
}

std::string parseDockerDataRoot(std::string_view daemon_json) {
  auto doc = sys::ParseJson(daemon_json);
  if (!doc.ok() || !doc->is_object()) return "";
  const auto it = doc->find("data-root");
  if (it == doc->end() || !it->is_string()) return "";
  return std::string(sys::TrimSpace(it->get<std::string>()));
}

EngineRoots EngineDataRoots(const sys::Context& ctx, const Runner* runner,
                            const std::string& containerd_config,
                            const std::string& docker_config) {
  EngineRoots out;
  if (runner != nullptr) {
    const sys::Context asked = ctx.WithTimeout(kEngineRootsWait);
    if (auto info = dockerInfoOutput(asked, *runner)) out.Docker = parseDockerRootDir(*info);
    asked.Cancel();
  }
  // A Docker that does not answer (stopped, or not reachable by this user)
  // still keeps its data where its configuration says.
  if (out.Docker.empty()) {
    const std::string path =
        docker_config.empty() ? std::string(kDockerDaemonConfigPath) : docker_config;
    if (auto text = sys::ReadFile(path, kMaxDaemonConfig); text.ok()) {
      out.Docker = parseDockerDataRoot(*text);
    }
  }
  const std::string config =
      containerd_config.empty() ? std::string(kContainerdConfigPath) : containerd_config;
  if (auto [root, confirmed] = readContainerdRoot(config); confirmed) {
    out.Containerd = root;
  }
  return out;
}

bool onOSDefaultDisk(std::string_view path, const std::string& os_root) {
  if (path.empty() || !sys::IsAbsPath(path)) return false;
  const std::string cleaned = sys::CleanPath(path);
  struct stat root_st {};
  if (::stat(os_root.c_str(), &root_st) != 0) return underDefaultRoot(cleaned);
  const std::optional<dev_t> dev = deviceOf(cleaned);
  if (!dev) return underDefaultRoot(cleaned);
  return *dev == root_st.st_dev;
}

DockerStorage detectDockerStorage(const sys::Context& ctx, const Runner& runner,
                                  const std::string& config_path, const OSDiskTest& on_os_disk) {
  DockerStorage s;
  auto info = dockerInfoOutput(ctx, runner);
  if (!info) {
    s.Detail = "Docker is not reachable; the storage root could not be read.";
    return s;
  }
  const std::string root = parseDockerRootDir(*info);
  if (root.empty()) {
    s.Detail = "Docker is reachable but reported no storage root.";
    return s;
  }
  s.Available = true;
  s.Root = root;
  s.Default = sys::CleanPath(root) == kDefaultDockerRoot;
  if (!sys::Contains(*info, kContainerdSnapshotter)) {
    s.EffectiveImageStoreRoot = s.Root;
    s.Status = gradeRoot(s.EffectiveImageStoreRoot, on_os_disk);
    return s;
  }
  s.UsesContainerdImageStore = true;
  s.ContainerdConfigPath = config_path;
  auto [containerd_root, confirmed] = readContainerdRoot(config_path);
  s.ContainerdRoot = containerd_root;
  s.ContainerdRootConfirmed = confirmed;
  s.EffectiveImageStoreRoot = s.ContainerdRoot;
  if (confirmed) {
    s.Status = gradeRoot(s.EffectiveImageStoreRoot, on_os_disk);
    return s;
  }
  s.Status = kDockerStorageUnconfirmed;
  s.Detail =
      "Docker uses the containerd image store, but containerd's root could not be confirmed "
      "from " +
      config_path + "; assuming the default " + std::string(kDefaultContainerdRoot) + ".";
  return s;
}

DockerStorage DetectDockerStorage(const sys::Context& ctx, const Runner& runner) {
  return detectDockerStorage(ctx, runner, std::string(kContainerdConfigPath));
}

int countLines(std::string_view out) {
  int n = 0;
  for (const auto& line : sys::Split(out, "\n")) {
    if (!sys::TrimSpace(line).empty()) ++n;
  }
  return n;
}

int countImageLines(std::string_view out) {
  int n = 0;
  for (const auto& raw : sys::Split(out, "\n")) {
    std::string_view line = sys::TrimSpace(raw);
    if (line.empty()) continue;
    if (line.substr(0, line.find('|')) == "<none>:<none>") continue;
    ++n;
  }
  return n;
}

DockerPayload DetectDockerPayload(const sys::Context& ctx, const Runner& runner) {
  struct Listing {
    std::vector<std::string> args;
    int (*count)(std::string_view);
    int DockerPayload::*field;
    const char* failure;
  };
  const Listing listings[] = {
      {{"ps", "-a", "--format", std::string(kContainerListFormat)},
       countLines,
       &DockerPayload::Containers,
       "Docker containers could not be listed; Docker may be unreachable."},
      {{"images", "--format", std::string(kImageListFormat)},
       countImageLines,
       &DockerPayload::Images,
       "Docker images could not be listed; Docker may be unreachable."},
      {{"volume", "ls", "--format", std::string(kVolumeListFormat)},
       countLines,
       &DockerPayload::Volumes,
       "Docker volumes could not be listed; Docker may be unreachable."},
  };
  DockerPayload p;
  for (const auto& l : listings) {
    Inventory inv = dockerInventory(ctx, runner, l.args);
    if (!inv.ok) return DockerPayload{.Detail = l.failure};
    p.*l.field = l.count(inv.out);
  }
  p.Available = true;
  return p;
}

std::vector<std::string> dockerSetupSteps(const std::string& root) {
  const std::string word = shellWord(root);
  return {
      "sudo mkdir -p " + word,
      "sudo cp /etc/docker/daemon.json /etc/docker/daemon.json.varnex.bak   # if it already exists",
      // Not a command but an edit to make by hand: a comment, so the steps
      // pasted into a shell all run or do nothing.
      "# set \"data-root\": " + sys::DumpJson(sys::Json(root)) +
          " in /etc/docker/daemon.json (preserving any other keys)",
      "sudo systemctl restart docker",
      "docker info | grep \"Docker Root Dir\"   # verify it now reports " + root,
  };
}

// One line of sh: no single quote in it, so it stays readable as the one
// quoted word it is handed over in. A daemon.json that names a data-root has
// that string replaced; an empty object (or nothing) becomes one holding
// only the data-root; any other object gets the data-root as its first key.
// sed works on the whole file (-z), so a key on any line is found.
const std::string_view kDataRootEditScript =
    R"(f=$2; mkdir -p "${f%/*}" && if [ -e "$f" ]; then cp -p "$f" "$f.varnex.bak"; fi && )"
    R"({ [ -s "$f" ] || echo "{}" > "$f"; } && sed -i -z -E --follow-symlinks )"
    R"(-e "s|\"data-root\"[[:space:]]*:[[:space:]]*\"[^\"\\\\]*(\\\\.[^\"\\\\]*)*\"|\"data-root\": $1|" )"
    R"(-e t -e "s|^[[:space:]]*(\{[[:space:]]*\})?[[:space:]]*$|{\"data-root\": $1}\n|" )"
    R"(-e t -e "s|\{|{\"data-root\": $1, |" "$f")";

std::string dataRootEditValue(const std::string& root) {
  std::string out;
  for (char c : sys::DumpJson(sys::Json(root))) {
    if (c == '\\' || c == '&' || c == '|') out += '\\';
    out += c;
  }
  return out;
}

std::vector<std::string> dockerMigrationSteps(const std::string& current, const std::string& root) {
  const std::string from = sys::CleanPath(current);
  // "<from>/." copies what the old root holds into the new one, never the
  // old root as a folder of its own inside it.
  const std::string from_contents = shellWord(from == "/" ? "/." : from + "/.");
  const std::string to = shellWord(root);
  // The steps are one "&&" list: pasted as a block, a copy that failed never
  // lets Docker start on an empty root, and sudo's password prompt reads no
  // pasted line, since the shell reads the whole list before it runs.
  return {
      "sudo systemctl stop docker.socket docker &&   # stop Docker, and its socket so that no "
      "client starts it again during the copy",
      "sudo mkdir -p " + to + " && sudo cp -a --preserve=xattr " + from_contents + " " + to +
          " &&   # copy " + from + " into " + root +
          ", keeping owners, modes, links, hard links and extended attributes",
      "sudo sh -c " + sys::ShellQuote(kDataRootEditScript) + " sh " +
          sys::ShellQuote(dataRootEditValue(root)) + " " + std::string(kDockerDaemonJSON) +
          " &&   # set \"data-root\": " + sys::DumpJson(sys::Json(root)) + " in " +
          std::string(kDockerDaemonJSON) +
          ", keeping its other keys (a file already there is kept as daemon.json.varnex.bak)",
      "sudo systemctl start docker &&   # start Docker on the new root",
      "docker info | grep \"Docker Root Dir\"   # verify it now reports " + root,
  };
}

sys::Result<DockerSetupPlan> planDockerSetup(const sys::Context& ctx, const Runner& runner,
                                             const std::string& input, const std::string& home,
                                             const std::string& config_path,
                                             const OSDiskTest& on_os_disk) {
  auto desired = ValidateDockerRoot(input, home);
  if (!desired.ok()) return desired.error();
  DockerSetupPlan plan;
  plan.DesiredRoot = *desired;
  plan.Storage = detectDockerStorage(ctx, runner, config_path, on_os_disk);
  if (!plan.Storage.Available) {
    plan.Decision = kDockerSetupSkipped;
    plan.Detail =
        "Docker's current storage root could not be read; Docker storage setup is skipped.";
    return plan;
  }
  plan.CurrentRoot = plan.Storage.Root;
  if (plan.Storage.UsesContainerdImageStore && plan.Storage.Status == kDockerStorageDedicated) {
    plan.Decision = kDockerSetupNoChange;
    plan.Detail =
        "Docker uses the containerd image store; image/layer bytes already live on a dedicated "
        "drive (" +
        plan.Storage.EffectiveImageStoreRoot + "). Docker Root Dir (" + plan.Storage.Root +
        ") holds only daemon metadata, so no storage relocation is needed.";
    return plan;
  }
  if (sys::CleanPath(plan.Storage.Root) == plan.DesiredRoot) {
    plan.Decision = kDockerSetupNoChange;
    plan.Detail = "Docker is already using this storage root; no change is needed.";
    return plan;
  }
  plan.Payload = DetectDockerPayload(ctx, runner);
  if (!plan.Payload.Available) {
    plan.Decision = kDockerSetupSkipped;
    plan.Detail =
        "Docker's container/image/volume state could not be read; Docker storage setup is "
        "skipped.";
    return plan;
  }
  if (plan.Payload.Empty()) {
    plan.Decision = kDockerSetupRelocatable;
    plan.Detail =
        "Docker is fresh (no containers, images, or volumes); its data-root can be relocated.";
  } else {
    plan.Decision = kDockerSetupBlocked;
    plan.Detail = "Docker already has data here (" + std::to_string(plan.Payload.Containers) +
                  " container(s), " + std::to_string(plan.Payload.Images) + " image(s), " +
                  std::to_string(plan.Payload.Volumes) +
                  " volume(s)). Automatic setup is blocked — migrating an existing Docker root "
                  "must be done manually so nothing is lost.";
    if (insideRoot(plan.DesiredRoot, plan.Storage.Root)) {
      // Copying a folder into itself fails half-way: no steps are offered.
      plan.Detail += " " + plan.DesiredRoot + " lies inside Docker's current root (" +
                     plan.Storage.Root +
                     "), so it cannot hold a copy of it; choose a path outside it.";
      return plan;
    }
    plan.Steps = dockerMigrationSteps(plan.Storage.Root, plan.DesiredRoot);
    return plan;
  }
  plan.Steps = dockerSetupSteps(plan.DesiredRoot);
  return plan;
}

sys::Result<DockerSetupPlan> PlanDockerSetup(const sys::Context& ctx, const Runner& runner,
                                             const std::string& input, const std::string& home) {
  return planDockerSetup(ctx, runner, input, home, std::string(kContainerdConfigPath));
}

}  // namespace varnex::installer
