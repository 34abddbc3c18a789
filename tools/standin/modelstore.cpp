// The model store's container scripts, played by the stand-in image: the
// image has neither bash nor Python, so the program recognises each script
// by its exact text (rebuilt from the same builders the system uses) and
// does what it does: the same refusals, exit statuses and messages, and the
// removal, ownership change or download for real on the mounted folders.

#include "tools/standin/modelstore.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/modelstore/model_scripts.hpp"

namespace standin {
namespace {

namespace ms = varnex::installer;

int Refuse(const char* text, int code) {
  std::fprintf(stderr, "%s\n", text);
  return code;
}

void Say(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Python's text of an OS error (its strerror): the C library's, as the
// script's image has it.
std::string Reason(int err) { return std::strerror(err); }

bool UnsafeName(const std::string& s) {
  return s.empty() || s.find('/') != std::string::npos || s.find('\\') != std::string::npos ||
         s.find("..") != std::string::npos;
}

std::string RealPath(const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return "";
  std::string out(r);
  std::free(r);
  return out;
}

std::string DirName(const std::string& p) {
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

// A direct child of `root`, by resolved parent.
bool DirectChild(const std::string& root, const std::string& target) {
  std::string parent = RealPath(DirName(target));
  return !parent.empty() && parent == RealPath(root);
}

std::vector<std::string> Names(int dirfd) {
  std::vector<std::string> out;
  int fd = ::dup(dirfd);
  DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!d) {
    if (fd >= 0) ::close(fd);
    return out;
  }
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") out.emplace_back(n);
  }
  ::closedir(d);
  return out;
}

// The device and mount id of an open descriptor, as the script reads them
// from "/proc/self/fdinfo"; false when they cannot be told.
bool MountOf(int fd, dev_t& dev, uint64_t& mount_id) {
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MNT_ID, &st) != 0 ||
      (st.stx_mask & STATX_MNT_ID) == 0) {
    return false;
  }
  dev = makedev(st.stx_dev_major, st.stx_dev_minor);
  mount_id = st.stx_mnt_id;
  return true;
}

// The script's walk: the first removal that fails, its path (from the model
// root) and errno; or another mount met on the way (before the open, or on
// what was opened), which is not entered.
struct Walk {
  dev_t dev = 0;
  uint64_t mount_id = 0;
  bool other_mount = false;
  std::string failed;
  int err = 0;
  bool stopped() const { return other_mount || !failed.empty(); }
  void fail(const std::string& at) {
    if (failed.empty()) {
      failed = at;
      err = errno;
    }
  }
};

// The directory `name` of `dirfd`, opened only on the walk's own mount; -1
// when it is not (other_mount set) or cannot be opened (the failure kept).
int Enter(int dirfd, const std::string& name, const std::string& at, Walk& w) {
  const int sub = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub < 0) {
    w.fail(at);
    return -1;
  }
  dev_t dev = 0;
  uint64_t id = 0;
  if (!MountOf(sub, dev, id) || dev != w.dev || id != w.mount_id) {
    ::close(sub);
    w.other_mount = true;
    return -1;
  }
  return sub;
}

// Everything inside the directory at `dirfd` (shown as `path`), links
// removed, never followed, up to the first failure; a directory on another
// device or mount is not entered. At the top the entries that mark a model
// folder go last.
void RemoveInside(int dirfd, const std::string& path, bool top, Walk& w) {
  std::vector<std::string> names = Names(dirfd);
  if (top) {
    std::stable_partition(names.begin(), names.end(), [](const std::string& n) {
      return !ms::IsModelMarkName(n) && n != ms::kDownloadCacheDir;
    });
  }
  for (const auto& name : names) {
    const std::string at = path + "/" + name;
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      w.fail(at);
      return;
    }
    if (!S_ISDIR(st.st_mode)) {
      if (::unlinkat(dirfd, name.c_str(), 0) != 0) {
        w.fail(at);
        return;
      }
      continue;
    }
    if (st.st_dev != w.dev) {
      w.other_mount = true;
      return;
    }
    const int sub = Enter(dirfd, name, at, w);
    if (sub < 0) return;
    RemoveInside(sub, at, false, w);
    ::close(sub);
    if (w.stopped()) return;
    if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0) {
      w.fail(at);
      return;
    }
  }
}

// The script's mount table: the fifth field of each line, its octal escapes
// decoded.
std::vector<std::string> MountPoints() {
  std::vector<std::string> out;
  FILE* f = std::fopen("/proc/self/mountinfo", "r");
  if (!f) return out;
  char* line = nullptr;
  size_t cap = 0;
  while (::getline(&line, &cap, f) > 0) {
    std::string text(line);
    size_t at = 0;
    for (int field = 0; field < 4 && at != std::string::npos; ++field) {
      at = text.find(' ', at);
      if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) continue;
    const std::string raw = text.substr(at, text.find(' ', at) - at);
    std::string point;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 3 < raw.size()) {
        point += char((raw[i + 1] - '0') * 64 + (raw[i + 2] - '0') * 8 + (raw[i + 3] - '0'));
        i += 3;
      } else {
        point += raw[i];
      }
    }
    out.push_back(point);
  }
  std::free(line);
  std::fclose(f);
  return out;
}

bool RealDir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The script's test of a model folder: a marking name at its top, or the
// download cache as real folders, or nothing at all.
bool ModelFolder(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::vector<std::string> names = Names(fd);
  ::close(fd);
  if (names.empty()) return true;
  for (const auto& name : names) {
    if (name == ms::kDownloadCacheDir) {
      const std::string cache = dir + "/" + name;
      if (RealDir(cache) && RealDir(cache + "/huggingface") &&
          RealDir(cache + "/" + std::string(ms::kDownloadCacheInside))) {
        return true;
      }
    } else if (ms::IsModelMarkName(name)) {
      return true;
    }
  }
  return false;
}

int DeleteModel() {
  const std::string slug = Env("DEL_SLUG");
  if (UnsafeName(slug)) return Refuse("refusing unsafe model slug", 2);
  const std::string target = "/models/" + slug;
  if (!DirectChild("/models", target)) return Refuse("refusing non-direct child", 3);
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) return 0;
  if (S_ISLNK(st.st_mode)) return Refuse("refusing symlink target", 4);
  if (!S_ISDIR(st.st_mode)) return 0;
  const std::string real = RealPath(target);
  for (const auto& m : MountPoints()) {
    if (m == real || m.rfind(real + "/", 0) == 0) {
      return Refuse("refusing a folder that holds a mount point", 6);
    }
  }
  if (!ModelFolder(target)) return Refuse("refusing a folder that holds no model files", 7);
  const char* kMountRefusal = "refusing a folder that holds a mount point";
  Walk w;
  const int base = ::open("/models", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base < 0 || !MountOf(base, w.dev, w.mount_id)) {
    if (base >= 0) ::close(base);
    return Refuse(kMountRefusal, 6);
  }
  const int fd = Enter(base, slug, slug, w);
  if (fd >= 0) {
    RemoveInside(fd, slug, true, w);
    ::close(fd);
    if (!w.stopped() && ::unlinkat(base, slug.c_str(), AT_REMOVEDIR) != 0) w.fail(slug);
  }
  ::close(base);
  if (w.other_mount) return Refuse(kMountRefusal, 6);
  if (!w.failed.empty()) {
    std::fprintf(stderr, "could not remove %s: %s\n", w.failed.c_str(), Reason(w.err).c_str());
    return 1;
  }
  return 0;
}

int DeleteEmptyRoot() {
  const std::string name = Env("DEL_ROOT");
  if (UnsafeName(name)) return Refuse("refusing unsafe model-root name", 2);
  const std::string target = "/parent/" + name;
  if (!DirectChild("/parent", target)) return Refuse("refusing non-direct child", 3);
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) return 0;
  if (S_ISLNK(st.st_mode)) return Refuse("refusing symlink target", 4);
  if (!S_ISDIR(st.st_mode)) return 0;
  int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool empty = fd >= 0 && Names(fd).empty();
  if (fd >= 0) ::close(fd);
  if (!empty) return Refuse("refusing non-empty model root", 5);
  return ::rmdir(target.c_str()) == 0 ? 0 : 1;
}

long Id(const char* name) {
  const std::string v = Env(name);
  if (v.empty()) return -1;
  char* end = nullptr;
  long n = std::strtol(v.c_str(), &end, 10);
  return (end && *end == '\0') ? n : -1;
}

void Fix(const std::string& path, long uid, long gid) {
  if (::lchown(path.c_str(), uid_t(uid), gid_t(gid)) != 0 && errno == ENOENT) return;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
  mode_t add = S_IRUSR | S_IWUSR | (S_ISDIR(st.st_mode) ? S_IXUSR : 0);
  ::chmod(path.c_str(), (st.st_mode & 07777) | add);
}

void FixTree(const std::string& dir, long uid, long gid) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  for (const auto& n : names) {
    const std::string p = dir + "/" + n;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    Fix(p, uid, gid);
    if (S_ISDIR(st.st_mode)) FixTree(p, uid, gid);
  }
}

int Repair() {
  const long uid = Id("REPAIR_UID"), gid = Id("REPAIR_GID");
  if (uid < 0 || gid < 0) return Refuse("invalid uid/gid", 2);
  const std::string name = Env("REPAIR_TARGET");
  std::string target = "/models";
  if (name != ".") {
    if (UnsafeName(name)) return Refuse("refusing unsafe repair target", 3);
    target = "/models/" + name;
    if (!DirectChild("/models", target)) return Refuse("refusing non-direct child", 4);
  }
  struct stat st {};
  const bool there = ::lstat(target.c_str(), &st) == 0;
  if (there && S_ISLNK(st.st_mode)) return Refuse("refusing symlink target", 5);
  if (!there || !S_ISDIR(st.st_mode)) return Refuse("repair target is not a directory", 6);
  Fix(target, uid, gid);
  if (name != ".") FixTree(target, uid, gid);
  return 0;
}

int WhoAmI() {
  // Says whether a token came in, never what it is.
  Say(Env("HF_TOKEN").empty() ? "HF_TOKEN is not set" : "HF_TOKEN is set");
  Say("user: standin");
  return 0;
}

// The text between `open` and the next quote after it, from `from` on.
std::string Quoted(const std::string& s, std::string_view open, size_t from = 0) {
  size_t at = s.find(open, from);
  if (at == std::string::npos) return "";
  at += open.size();
  size_t end = s.find('\'', at);
  return end == std::string::npos ? "" : s.substr(at, end - at);
}

int Estimate(const std::string& repo, const std::string& revision) {
  (void)repo;
  (void)revision;
  Say("files: 3  files_without_size: 0");
  Say("estimated_bytes: 3221225472");
  Say("estimated_size: 3.00 GiB");
  return 0;
}

bool WriteFile(const std::string& path, const std::string& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

bool MkdirAll(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at == path.size() || path[at] == '/') {
      const std::string part = path.substr(0, at);
      if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

int Download(const std::string& repo, const std::string& revision, const std::string& dest) {
  if (!MkdirAll(dest)) {
    std::fprintf(stderr, "mkdir: cannot create directory '%s': %s\n", dest.c_str(),
                 std::strerror(errno));
    return 1;
  }
  Say("Fetching 3 files from " + repo + "@" + revision +
      (Env("HF_TOKEN").empty() ? "" : " (with token)"));
  // A safetensors file: the header's length (8 bytes, little-endian), the
  // header, then the data it describes.
  const std::string header = R"({"w":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})";
  std::string weights;
  for (int i = 0; i < 8; ++i) weights += char((header.size() >> (8 * i)) & 0xff);
  weights += header;
  weights += std::string(8, '\0');
  bool ok = WriteFile(dest + "/config.json", R"({"architectures":["StandinForCausalLM"]})");
  // A test that stops a download half-way leaves ".standin-hold" in the
  // model root: the download has begun writing and waits while it is there.
  const std::string hold = DirName(dest) + "/.standin-hold";
  while (ok && ::access(hold.c_str(), F_OK) == 0) ::usleep(100 * 1000);
  ok = ok && WriteFile(dest + "/tokenizer.json", R"({"version":"1.0"})") &&
       WriteFile(dest + "/model.safetensors", weights);
  if (!ok) {
    std::fprintf(stderr, "OSError: %s\n", std::strerror(errno));
    return 1;
  }
  Say(dest);
  return 0;
}

}  // namespace

int ModelStoreScript(const std::string& script) {
  if (script == ms::ModelDeleteScript()) return DeleteModel();
  if (script == ms::EmptyRootDeleteScript()) return DeleteEmptyRoot();
  if (script == ms::ModelRepairScript()) return Repair();
  if (script == ms::WhoAmIScript()) return WhoAmI();
  {
    const std::string repo = Quoted(script, "model_info('");
    const std::string rev = Quoted(script, "revision='");
    if (!repo.empty() && script == ms::buildEstimateScript(repo, rev)) return Estimate(repo, rev);
  }
  {
    const std::string dest = Quoted(script, "mkdir -p '");
    const std::string repo = Quoted(script, "hf download '");
    const std::string rev = Quoted(script, "--revision '");
    if (!dest.empty() && script == ms::buildDownloadScript(repo, rev, dest)) {
      return Download(repo, rev, dest);
    }
  }
  return -1;
}

}  // namespace standin
