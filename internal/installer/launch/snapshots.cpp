#include "internal/installer/launch/snapshots.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "internal/installer/state/oplock.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/probe/launch_snapshot.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/sha256.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

// The profile keys the snapshot records, in file order.
constexpr std::array<const char*, 23> kSnapshotKeys = {"PROFILE_NAME",
                                                       "MODEL",
                                                       "IMAGE",
                                                       "CONTAINER_NAME",
                                                       "HOST",
                                                       "PORT",
                                                       "TP_SIZE",
                                                       "QUANTIZATION",
                                                       "DTYPE",
                                                       "MAX_MODEL_LEN",
                                                       "MAX_BATCHED_TOKENS",
                                                       "GPU_MEMORY_UTILIZATION",
                                                       "TRUST_REMOTE_CODE",
                                                       "DISABLE_MM",
                                                       "MM_LIMIT_PER_PROMPT",
                                                       "REASONING_PARSER",
                                                       "TOOL_CALL_PARSER",
                                                       "CHAT_TEMPLATE",
                                                       "SERVED_MODEL_NAME",
                                                       "ZE_AFFINITY_MASK",
                                                       "MODEL_SOURCE",
                                                       "MODEL_REVISION",
                                                       "MODEL_LOCAL_SLUG"};

std::string ValueLine(std::string_view key, std::string_view value) {
  return std::string(key) + "=\"" + RedactHFToken(value) + "\"\n";
}

// A profile's value, written as the launch line shows it: a token under any
// name masked.
std::string ProfileValueLine(std::string_view key, std::string_view value) {
  return std::string(key) + "=\"" + ShownLaunchWord(value) + "\"\n";
}

// The launch files may quote a profile's values: only their owner reads them.
constexpr mode_t kSnapshotMode = 0600;

sys::Error Wrap(const std::string& what, const sys::Error& cause) {
  return sys::Error(what + ": " + cause.message(), cause);
}

}  // namespace

std::string renderLaunchSnapshotEnv(const ProfileEnv& env, const std::string& profile_path,
                                    const std::string& state_root, const LaunchPreview& preview) {
  std::string out;
  out += "# logs/last_launch.env — effective values for the most recent launch preview\n";
  out += "# written by the Varnex installer DRY_RUN launch preview (no container started)\n";
  out += ValueLine("LAST_LAUNCH_PROFILE_PATH", profile_path);
  out += ValueLine("REPO_ROOT", state_root);
  for (const char* key : kSnapshotKeys) {
    if (std::string_view(key) == "HOST") {
      out += ProfileValueLine(key, preview.Host);
      continue;
    }
    auto it = env.find(key);
    out +=
        ProfileValueLine(key, it == env.end() ? std::string_view() : std::string_view(it->second));
  }
  out += ValueLine("MODEL_ROOT_HOST", preview.ModelRootHost);
  out += ValueLine("MODEL_ROOT_CONTAINER", preview.ModelRootContainer);
  out += ValueLine("MODEL_KIND", preview.ModelKind);
  out += "ENFORCE_EAGER=\"1\"   # always forced by the launch preview\n";
  return out;
}

namespace {

sys::Result<void> MakeLogsDir(const std::string& state_root) {
  if (auto made = sys::MkdirAll(sys::JoinPath(state_root, "logs"), 0755); !made.ok()) {
    return Wrap("could not create the logs directory", made.error());
  }
  return sys::Ok();
}

// The three files, each replaced whole so that a reader never meets half a
// snapshot; `after_env` runs once "last_launch.env" is in place.
sys::Result<void> WriteSnapshotFiles(const LaunchPreview& preview,
                                     sys::Result<void> (*after_env)(const LaunchPreview&)) {
  if (auto w = sys::WriteFileAtomic(preview.SnapshotEnvPath, preview.SnapshotEnv, kSnapshotMode);
      !w.ok()) {
    return Wrap("could not write the launch snapshot env", w.error());
  }
  if (after_env != nullptr) {
    if (auto done = after_env(preview); !done.ok()) return done.error();
  }
  if (auto w =
          sys::WriteFileAtomic(preview.SnapshotCommandPath, preview.Command + "\n", kSnapshotMode);
      !w.ok()) {
    return Wrap("could not write the launch command snapshot", w.error());
  }
  if (auto w = sys::WriteFileAtomic(preview.SnapshotProfilePathPath, preview.ProfilePath + "\n",
                                    kSnapshotMode);
      !w.ok()) {
    return Wrap("could not write the launch profile-path snapshot", w.error());
  }
  return sys::Ok();
}

// A start's snapshot is no preview: the record of one written before goes.
sys::Result<void> RemovePreviewRecord(const LaunchPreview& preview) {
  const std::string record = probe::PreviewRecordPath(preview.SnapshotEnvPath);
  if (auto gone = sys::RemovePath(record); !gone.ok() && !gone.error().HasErrno(ENOENT)) {
    return Wrap("could not remove the launch preview record", gone.error());
  }
  return sys::Ok();
}

// Marks the snapshot about to be written as a preview's.
sys::Result<void> WritePreviewRecord(const LaunchPreview& preview) {
  sys::Sha256 digest;
  digest.Add(preview.SnapshotEnv);
  const std::optional<std::string> hex = digest.Hex();
  if (!hex) return sys::Error("could not record the launch preview: " + digest.error());
  if (auto w = sys::WriteFileAtomic(probe::PreviewRecordPath(preview.SnapshotEnvPath),
                                    probe::RenderPreviewRecord(*hex, preview.ProfilePath),
                                    kSnapshotMode);
      !w.ok()) {
    return Wrap("could not record the launch preview", w.error());
  }
  return sys::Ok();
}

}  // namespace

sys::Result<void> WriteLaunchSnapshots(const std::string& state_root, const std::string& model_root,
                                       const LaunchPreview& preview) {
  (void)model_root;
  if (auto made = MakeLogsDir(state_root); !made.ok()) return made.error();
  // The record goes only once the start's own bytes are in place: before,
  // it vouches for a preview's snapshot still there (or for the very bytes
  // the start writes, of the same profile previewed, and no window is open
  // yet); after, nothing of the start is read as a preview.
  return WriteSnapshotFiles(preview, RemovePreviewRecord);
}

GeneratedPreview GenerateLaunchPreview(const std::string& profile_path,
                                       const std::string& state_root,
                                       const std::string& host_model_root,
                                       const std::string& render_gid, const std::string& video_gid,
                                       bool docker_direct) {
  GeneratedPreview out;
  out.Preview.ProfilePath = profile_path;
  auto env = LoadProfileEnv(profile_path);
  if (!env.ok()) {
    out.Err = env.error();
    return out;
  }
  out.Preview.Env = *env;
  if (auto valid = ValidateLaunchProfile(*env); !valid.ok()) {
    out.Err = valid.error();
    return out;
  }
  LaunchPreview built = BuildLaunchPreview(*env, profile_path, state_root, host_model_root,
                                           render_gid, video_gid, docker_direct);
  // A launch the start would refuse is not previewed either.
  if (auto clean = CheckLaunchWords(built); !clean.ok()) {
    out.Err = clean.error();
    return out;
  }
  // The state root is mounted at /work; one that would change what the mount
  // means is refused before anything is written under it.
  if (auto usable = CheckRootPath(state_root); !usable.ok()) {
    out.Err = Wrap("the state root cannot be mounted", usable.error());
    return out;
  }
  out.Preview = std::move(built);
  // The snapshot is the runtime's state file: a start writing it at the same
  // time would leave the one's record beside the other's bytes.
  auto lock = LockOperation(state_root, kStateLock, "launch preview");
  if (!lock.ok()) {
    out.Err = lock.error();
    return out;
  }
  // The record comes first: a writer that dies between its files leaves
  // either the old snapshot, whose bytes the record does not name, or the
  // preview's, marked as such; never a preview that reads as a launch.
  if (auto w = MakeLogsDir(state_root); !w.ok()) {
    out.Err = w.error();
  } else if (auto rec = WritePreviewRecord(out.Preview); !rec.ok()) {
    out.Err = rec.error();
  } else if (auto files = WriteSnapshotFiles(out.Preview, nullptr); !files.ok()) {
    out.Err = files.error();
  }
  return out;
}

namespace {

bool atOrBelow(std::string_view path, std::string_view root) {
  const std::string p = sys::CleanPath(path);
  const std::string r = sys::CleanPath(root);
  return p == r || p.starts_with(r + "/");
}

}  // namespace

sys::Error outsideProfileRoot(std::string_view path) {
  return sys::Error("refusing to set an active profile outside the profile root: " +
                    std::string(path));
}

sys::Result<void> profileWithinRoot(std::string_view path, std::string_view root) {
  if (atOrBelow(path, root)) return sys::Ok();
  return outsideProfileRoot(path);
}

sys::Result<void> atomicWriteFile(const std::string& path, std::string_view data, mode_t mode) {
  return sys::WriteFileAtomic(path, data, mode);
}

sys::Result<void> CheckActiveProfilePath(const std::string& state_root,
                                         const std::string& profile_path) {
  const std::string trimmed(sys::TrimSpace(profile_path));
  if (trimmed.empty()) return sys::Error("no generated profile path to set active");
  if (!trimmed.starts_with('/')) {
    return sys::Error("profile path is not absolute: " + profile_path);
  }
  const std::string root = sys::JoinPath(state_root, "profiles");
  if (auto within = profileWithinRoot(trimmed, root); !within.ok()) return within.error();
  // The path is judged as the marker records it, cleaned: ".." is taken
  // lexically, as every reader of the marker takes it, never through a link.
  const std::string cleaned = sys::CleanPath(trimmed);
  // A link in the folder that leads out of it names a file outside: judged
  // again with every link followed (the state root's own included).
  if (!atOrBelow(sys::ResolveLinks(cleaned), sys::ResolveLinks(root))) {
    return outsideProfileRoot(trimmed);
  }
  struct stat st {};
  if (::stat(cleaned.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    return sys::Error("generated profile is not a readable file: " + profile_path);
  }
  // The marker is open to every user of the host, and the launch puts the
  // file's name into its label: a path that holds a token is not recorded.
  if (LaunchWordHoldsToken(cleaned)) {
    return sys::Error("refusing to set an active profile whose path holds a Hugging Face token: " +
                      ShownLaunchWord(cleaned) +
                      "; the marker and the launch would show it to every user of the host, so "
                      "duplicate the profile under a name without it");
  }
  return sys::Ok();
}

ActiveProfileResult SetActiveProfile(const std::string& state_root, const std::string& model_root,
                                     const std::string& profile_path) {
  (void)model_root;
  ActiveProfileResult out;
  out.ProfilePath = profile_path;
  out.MarkerPath = sys::JoinPath(state_root, ".current_profile");
  if (auto usable = CheckActiveProfilePath(state_root, profile_path); !usable.ok()) {
    out.Err = usable.error();
    return out;
  }
  if (auto made = sys::MkdirAll(sys::DirName(out.MarkerPath), 0755); !made.ok()) {
    out.Err = Wrap("could not create the state root", made.error());
    return out;
  }
  // The marker names the file as it was checked: trimmed and cleaned, with
  // no "." or ".." left in it.
  const std::string recorded = sys::CleanPath(sys::TrimSpace(profile_path));
  if (auto w = atomicWriteFile(out.MarkerPath, recorded + "\n", 0644); !w.ok()) {
    out.Err = Wrap("could not write the active-profile marker", w.error());
    return out;
  }
  return out;
}

}  // namespace varnex::installer
