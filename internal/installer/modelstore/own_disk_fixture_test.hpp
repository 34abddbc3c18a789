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

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "internal/installer/state/paths.hpp"
#include "internal/sys/files.hpp"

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

}  // namespace varnex::installer::testing
