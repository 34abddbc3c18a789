#pragma once

// The host a deletion must not harm, for the tests of every deleter (the
// model store, the utility container's script, the model-data tier, the
// model manager): built inside testkit::InPrivateMounts, with fresh tmpfs
// mounts on /var, /mnt, /srv and /home, so a fault deletes nothing real.
//
//   /var/lib            Docker's and containerd's data, bound into model
//                       folders: at /mnt/models/evil/data, and as the whole
//                       folder /mnt/models/bound
//   /mnt/docker         Docker's root, relocated (a model root of /mnt)
//   /srv/ctr            containerd's root, configured (a model root of /srv)
//   /var/log, /home/alice   folders of the system and of a user, no models
//   /mnt/models/tidy    a model folder: the one thing that may go
//
// The data of the engines hold a "model.json" at their top, so that only the
// rule under test can save them.
//
// Also the race a walker must survive (a mount made on a folder between its
// test and its open: ArmRace, RaceSiteCustomize) and an immutable file
// (SetImmutable), which not even root may remove.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "internal/installer/state/paths.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/mounts.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer::testing {

/// The folders InPrivateMounts covers with a tmpfs for these tests.
inline const std::vector<std::string> kOwnDiskMounts = {"/var", "/mnt", "/srv", "/home"};

/// The relocated Docker root and the configured containerd root of the host.
inline const EngineRoots kOwnDiskEngines = {"/mnt/docker", "/srv/ctr"};

/// What must still be there after every refused deletion.
inline const std::vector<std::string> kOwnDiskCanaries = {
    "/var/lib/model.json",
    "/var/lib/docker/model.json",
    "/var/lib/docker/image/overlay2/repositories.json",
    "/var/lib/containerd/model.json",
    "/var/log/syslog",
    "/mnt/docker/model.json",
    "/mnt/docker/volumes/db/_data/rows",
    "/srv/ctr/model.json",
    "/srv/ctr/io.containerd.content.v1.content/blobs/keep",
    "/home/alice/notes.txt",
    "/home/alice/.cache/huggingface/hub/keep",
};

/// One deletion the rules refuse, and how each deleter says so.
struct OwnDiskCase {
  std::string why;   ///< what the row shows
  std::string root;  ///< the model root
  std::string slug;  ///< the folder under it
  /// The model store's refusal (the model manager's and the tier's cause).
  std::string refusal;
  int script_status;        ///< the utility container's exit status
  std::string script_says;  ///< its standard error
};

inline std::string NoModelFiles(const std::string& dir) {
  return "refusing to delete " + dir +
         ": it holds no model files (no model.json, config.json, tokenizer, weights or download "
         "cache)";
}

inline const std::vector<OwnDiskCase>& OwnDiskCases() {
  static const std::vector<OwnDiskCase> cases = {
      {"/var/lib bound inside the model folder", "/mnt/models", "evil",
       "refusing to delete /mnt/models/evil: it holds the mount point /mnt/models/evil/data", 6,
       "refusing a folder that holds a mount point\n"},
      {"the model folder is itself a mount of /var/lib", "/mnt/models", "bound",
       "refusing to delete /mnt/models/bound: it is a mount point", 6,
       "refusing a folder that holds a mount point\n"},
      {"Docker's root relocated under the model root", "/mnt", "docker",
       "refusing to delete /mnt/docker: it is Docker's data root (/mnt/docker)", 5,
       "refusing protected folder\n"},
      {"containerd's root configured under the model root", "/srv", "ctr",
       "refusing to delete /srv/ctr: it is containerd's root (/srv/ctr)", 5,
       "refusing protected folder\n"},
      {"a model root of /var and log", "/var", "log", NoModelFiles("/var/log"), 7,
       "refusing a folder that holds no model files\n"},
      {"a model root of /home and a user", "/home", "alice", NoModelFiles("/home/alice"), 7,
       "refusing a folder that holds no model files\n"},
  };
  return cases;
}

/// The model folder beside them that every deleter still removes.
inline constexpr const char* kOwnDiskModel = "/mnt/models/tidy";

/// What a test run in a private mount namespace found wrong, a line each
/// ("" when nothing), for the namespace to hand back.
struct Fails {
  std::string text;

  void check(bool ok, const std::string& what) {
    if (!ok) text += what + "\n";
  }
  /// Writes `path`, its folders made first.
  void put(const std::string& path, const std::string& content = "x") {
    check(sys::MkdirAll(sys::DirName(path)).ok() && sys::WriteFileAtomic(path, content, 0644).ok(),
          "could not write " + path);
  }
};

/// Builds the host described above; "" when it stands, else what failed.
/// Call inside InPrivateMounts(kOwnDiskMounts, ...).
inline std::string BuildOwnDiskHost() {
  Fails f;
  for (const auto& canary : kOwnDiskCanaries) f.put(canary, "{}");
  f.put("/mnt/models/evil/config.json", "{}");
  f.put(std::string(kOwnDiskModel) + "/config.json", "{}");
  f.put(std::string(kOwnDiskModel) + "/model.safetensors", "weights");
  f.put(std::string(kOwnDiskModel) + "/shards/part", "more");
  for (const char* dir : {"/mnt/models/evil/data", "/mnt/models/bound"}) {
    f.check(sys::MkdirAll(dir).ok(), std::string("could not make ") + dir);
    const bool bound = ::mount("/var/lib", dir, nullptr, MS_BIND, nullptr) == 0;
    f.check(bound, std::string("could not bind /var/lib at ") + dir + ": " + std::strerror(errno));
  }
  return f.text;
}

/// The canaries that are gone, one line each; "" when all stand.
inline std::string MissingCanaries() {
  std::string gone;
  for (const auto& canary : kOwnDiskCanaries) {
    if (!sys::PathExists(canary)) gone += canary + " was deleted\n";
  }
  return gone;
}

/// Sets or clears the immutable attribute of a file (what "chattr +i" does):
/// not even root may then remove it. "" when done, else why not (a file
/// system without the attribute, such as tmpfs before Linux 6.0).
inline std::string SetImmutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "cannot open " + path + ": " + std::strerror(errno);
  int flags = 0;
  std::string why;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    why = std::string("the file system keeps no file attributes: ") + std::strerror(errno);
  } else {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
      why = std::string("the file system refuses the immutable attribute: ") + std::strerror(errno);
    }
  }
  ::close(fd);
  return why;
}

/// A mount made on a folder in the moment between a walker's test of it and
/// its open, as a process racing the walker would make it.
struct RaceMount {
  std::string why;
  std::string source;  ///< the folder bound there, or "tmpfs" for a fresh one
  bool bind;
};

/// Another device bound there, the walk's own file system bound there, and a
/// fresh tmpfs. Call inside InPrivateMounts with tmpfs on /var and /mnt.
inline const std::vector<RaceMount>& RaceMounts() {
  static const std::vector<RaceMount> mounts = {
      {"another device bound there", "/var/lib", true},
      {"the same file system bound there", "/mnt/src", true},
      {"a fresh tmpfs", "tmpfs", false},
  };
  return mounts;
}

/// The file the race writes into what it mounted: what a walk must not reach.
inline constexpr const char* kRaceCanary = "race-canary";

namespace race {
inline const RaceMount* armed = nullptr;
inline std::string entry;    ///< the name whose opening the race waits for
inline std::string mounted;  ///< where it mounted, once it did
inline std::string error;

// The sys::DirOpenHook of the race: mounts on the entry the first time a
// walker is about to open it.
inline void Hook(int dirfd, const std::string& name) {
  if (armed == nullptr || name != entry || !mounted.empty()) return;
  char dir[PATH_MAX];
  const std::string fd_link = "/proc/self/fd/" + std::to_string(dirfd);
  const ssize_t n = ::readlink(fd_link.c_str(), dir, sizeof dir - 1);
  if (n <= 0) {
    error = "cannot tell the walker's folder";
    return;
  }
  const std::string target = std::string(dir, static_cast<size_t>(n)) + "/" + name;
  const int made = armed->bind
                       ? ::mount(armed->source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr)
                       : ::mount("tmpfs", target.c_str(), "tmpfs", 0, "size=1m");
  if (made != 0) {
    error = "cannot mount on " + target + ": " + std::strerror(errno);
    return;
  }
  mounted = target;
  if (!sys::WriteFileAtomic(target + "/" + kRaceCanary, "x", 0644).ok()) {
    error = "cannot write the canary in " + target;
  }
}
}  // namespace race

/// From now on, the first walker about to open a folder named `entry` finds
/// `m` mounted on it after its test.
inline void ArmRace(const RaceMount& m, const std::string& entry) {
  race::armed = &m;
  race::entry = entry;
  race::mounted.clear();
  race::error.clear();
  sys::SetDirOpenHook(race::Hook);
}

/// Where the armed race mounted ("" when it did not).
inline const std::string& RaceMounted() { return race::mounted; }

/// Ends the race and removes its mount; what went wrong with it, a line, or "".
inline std::string DisarmRace() {
  sys::SetDirOpenHook(nullptr);
  std::string fails = race::error.empty() ? "" : race::error + "\n";
  if (!race::mounted.empty() && ::umount2(race::mounted.c_str(), MNT_DETACH) != 0) {
    fails += "cannot unmount " + race::mounted + "\n";
  }
  race::armed = nullptr;
  race::mounted.clear();
  race::error.clear();
  return fails;
}

/// The same race for the utility container's script, run by the host's
/// Python: a "sitecustomize" module (put its folder on PYTHONPATH) that makes
/// `m` on `target` the first time the script opens `entry` by name.
inline std::string RaceSiteCustomize(const RaceMount& m, const std::string& entry,
                                     const std::string& target) {
  const std::string source = m.bind ? m.source : "tmpfs";
  return "import ctypes, os\n"
         "_open = os.open\n"
         "_done = []\n"
         "def _race(path, flags, mode=0o777, *, dir_fd=None):\n"
         "    if path == '" +
         entry +
         "' and dir_fd is not None and not _done:\n"
         "        _done.append(1)\n"
         "        libc = ctypes.CDLL(None, use_errno=True)\n"
         "        if libc.mount(b'" +
         source + "', b'" + target + "', " +
         (m.bind ? std::string("None, ") + std::to_string(MS_BIND) : std::string("b'tmpfs', 0")) +
         ", None) != 0:\n"
         "            raise OSError(ctypes.get_errno(), 'race mount')\n"
         "        with open('" +
         target + "/" + kRaceCanary +
         "', 'w') as canary:\n"
         "            canary.write('x')\n"
         "    return _open(path, flags, mode, dir_fd=dir_fd)\n"
         "os.open = _race\n";
}

}  // namespace varnex::installer::testing
