/*
 * Deletes a model's folder, or an empty model root, with host calls first and through a docker
 * utility container only when the host lacked permission. Both recover functions follow one path:
 * check the root, its placement and the target, try the host removal, and on EACCES or EPERM check
 * again and run the container, whose success counts only once the path is gone. Host removal works
 * by names relative to open directory descriptors and stays on one mount. The argument builders
 * and the forms that gate the exec runner must change together.
 */
#include "internal/installer/modelstore/model_delete.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>

#include "internal/installer/images/oplog.hpp"
#include "internal/installer/models/model_marks.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/installer/modelstore/model_repair.hpp"
#include "internal/installer/modelstore/model_scripts.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/mounts.hpp"
#include "internal/sys/user.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

// Fills the script's slot: the forms fix the command around the script but not the script's text.
bool AnyText(std::string_view) { return true; }
bool ModelsMount(std::string_view s) { return validMount(s, "/models"); }
bool ParentMount(std::string_view s) { return validMount(s, "/parent"); }
bool ImageArg(std::string_view s) { return imageRefSafe(s); }
bool DelSlugArg(std::string_view s) {
  // The prefix is 9 characters long, so "DEL_SLUG=org__model" leaves "org__model" to be judged.
  // "DEL_ROOT=" has the same length.
  return s.starts_with("DEL_SLUG=") && safeModelSlug(s.substr(9));
}
bool DelRootArg(std::string_view s) {
  return s.starts_with("DEL_ROOT=") && safeModelSlug(s.substr(9));
}

// Matches, slot by slot, the eleven arguments modelDeleteRunArgs builds. An argument added,
// dropped or moved in only one of the two makes the exec runner refuse its own deletion.
const std::vector<sys::ArgSlot>& ModelDeleteForm() {
  using sys::FreeSlot;
  static const std::vector<sys::ArgSlot> form = {{"run"},
                                                 {"--rm"},
                                                 {"-v"},
                                                 FreeSlot(ModelsMount),
                                                 {"-e"},
                                                 FreeSlot(DelSlugArg),
                                                 {"--entrypoint"},
                                                 {"bash"},
                                                 FreeSlot(ImageArg),
                                                 {"-lc"},
                                                 FreeSlot(AnyText)};
  return form;
}

// The counterpart of emptyRootDeleteRunArgs. It differs from the model form in the mount target
// and the variable, so neither command passes for the other.
const std::vector<sys::ArgSlot>& EmptyRootDeleteForm() {
  using sys::FreeSlot;
  static const std::vector<sys::ArgSlot> form = {{"run"},
                                                 {"--rm"},
                                                 {"-v"},
                                                 FreeSlot(ParentMount),
                                                 {"-e"},
                                                 FreeSlot(DelRootArg),
                                                 {"--entrypoint"},
                                                 {"bash"},
                                                 FreeSlot(ImageArg),
                                                 {"-lc"},
                                                 FreeSlot(AnyText)};
  return form;
}


// Keeps the first error only, while the removal goes on with the remaining entries. That first
// error later decides whether the container is tried.
void Record(std::optional<sys::Error>& first, int err, const std::string& op) {
  if (!first) first = sys::Error::FromErrno(err, op);
}

// Which entries of a directory one pass of the removal takes.
enum class Pass {
  // Subdirectories always get this pass, since marks are told apart only at the top of the folder.
  kAll,
  kAllButMarks,  ///< everything but the names that mark a model folder
  kMarksOnly,    ///< only those
};

// The download cache folder counts as a mark too, so it goes in the last pass with the other
// marks.
bool MarkName(const std::string& name) {
  return IsModelMarkName(name) || name == kDownloadCacheDir;
}

// Built from text without an errno, so it does not count as a permission error and a mount in the
// way never leads to the container.
sys::Error NotEntered(const std::string& path) {
  return sys::Error("remove " + path + ": another file system is mounted there; not entered");
}

// Removes everything inside the directory open at `dirfd` (shown as `path`),
// each entry by name relative to that descriptor and without following links,
// so a link swapped in while we work is removed rather than followed. A
// directory where another mount begins is neither entered nor removed.
void RemoveChildren(int dirfd, const std::string& path, std::optional<sys::Error>& first,
                    Pass pass = Pass::kAll) {
  // closedir also closes the descriptor its stream was made from. The copy lets the caller's dirfd
  // stay open for the fstatat and unlinkat calls below.
  int fd = ::dup(dirfd);
  if (fd < 0) {
    Record(first, errno, "open " + path);
    return;
  }
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    Record(first, errno, "open " + path);
    ::close(fd);
    return;
  }
  // The copy shares its read position with `dirfd`: a second pass over the
  // same directory starts from its beginning again.
  ::rewinddir(d);
  // All names are read before anything is removed, because removing entries during a readdir loop
  // can make it miss others. It also lets the stream close before the recursion goes deeper.
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) Record(first, errno, "read " + path);
      break;
    }
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  for (const auto& name : names) {
    // With kAllButMarks the right side is false, so names that are marks are skipped. With
    // kMarksOnly it is true, so all other names are skipped.
    if (pass != Pass::kAll && MarkName(name) != (pass == Pass::kMarksOnly)) continue;
    const std::string child = sys::JoinPath(path, name);
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that vanished since the listing is already what the removal wants, so ENOENT is
      // no error here or below.
      if (errno != ENOENT) Record(first, errno, "stat " + child);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // Opening and mount check go through dirfd and the bare name, so a change to the path above
      // this directory cannot redirect the work.
      const sys::SameMountDir sub = sys::OpenDirOnSameMount(dirfd, name);
      if (sub.other_mount) {
        if (!first) first = NotEntered(child);
        continue;
      }
      if (sub.fd >= 0) {
        RemoveChildren(sub.fd, child, first);
        ::close(sub.fd);
      } else if (sub.error != ENOENT) {
        Record(first, sub.error, "open " + child);
      }
      // Tried even when the directory could not be opened, because an empty one can be removed
      // without read permission on it. If entries remain, this fails as well, but the earlier
      // error is the one kept.
      if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        Record(first, errno, "remove " + child);
      }
    } else if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) {
      Record(first, errno, "remove " + child);
    }
  }
}

// The last line of a text that holds more than blanks, trimmed; "" when none.
std::string LastLine(std::string_view text) {
  // Read from the end, so trailing blank lines are passed over: "a\nb\n\n" gives "b".
  const std::vector<std::string> lines = sys::Split(text, "\n");
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string_view line = sys::TrimSpace(*it);
    if (!line.empty()) return std::string(line);
  }
  return "";
}

// What is left below a folder: its entries, counted without following a link
// or entering another mount, and the first of them (its path from the folder)
// in the order a removal empties it, a directory's entries before the
// directory.
struct Leftover {
  // A directory counts as one entry in addition to those inside it.
  size_t count = 0;
  std::string first;
};

// Works without reporting errors: what cannot be listed or examined is left out, so the count may
// be lower than the real number. It only serves the wording of a failure.
void CountInside(int dirfd, const std::string& rel, Leftover& out) {
  int fd = ::dup(dirfd);
  DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (d == nullptr) {
    if (fd >= 0) ::close(fd);
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  // readdir gives no fixed order; sorting makes the entry named as first the same each time.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string path = rel.empty() ? name : rel + "/" + name;
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // A mounted directory is counted as a single entry and its contents are left alone, as in the
    // removal.
    if (S_ISDIR(st.st_mode) && !sys::MountBoundaryAt(dirfd, name)) {
      const int sub =
          ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        CountInside(sub, path, out);
        ::close(sub);
      }
    }
    // Runs after the recursion, so a directory follows its contents: for a folder holding only "a"
    // with "b" inside, count ends at 2 and first is "a/b".
    if (out.count++ == 0) out.first = path;
  }
}

Leftover CountBelow(const std::string& dir) {
  Leftover out;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A folder that is missing, is a link or cannot be opened counts as 0. With 0 as the count
  // before, PartlyDeleted always returns the plain error.
  if (fd < 0) return out;
  CountInside(fd, "", out);
  ::close(fd);
  return out;
}

// A failed deletion that removed something says so: what is left of the
// folder, then the first error and what the container's script said. One
// that removed nothing keeps its error as it is.
sys::Error PartlyDeleted(const std::string& dir, const std::string& slug, const Leftover& before,
                         const sys::Error& first, const std::optional<sys::Error>& container,
                         const std::string& said) {
  const sys::Error whole = container ? *container : first;
  if (!sys::PathExists(dir)) return whole;
  const Leftover after = CountBelow(dir);
  // Only a smaller count proves that something went. With 5 entries before and 5 after, the error
  // stays as it is; with 2 after, the text says that 2 entries remain.
  if (after.count >= before.count) return whole;
  std::string text = std::string(kPartlyDeleted);
  if (after.count == 0) {
    // Everything inside is gone but the folder itself could not be removed.
    text += "the empty folder " + sys::Quote(slug) + " remains";
  } else if (after.count == 1) {
    text += "1 entry of " + sys::Quote(slug) + " remains, " + after.first;
  } else {
    text += fmt::format("{} entries of {} remain, the first {}", after.count, sys::Quote(slug),
                        after.first);
  }
  text += "; " + first.message();
  if (container) {
    // Needs a container error that was built with a cause, as deleteLocalModelRecover does. The
    // cause's text is used because the whole message would repeat that permission was denied.
    text += "; utility-container recovery failed: " + container->cause()->message();
    if (!said.empty()) text += "; the container said: " + said;
  }
  // The full error stays reachable as the cause behind the summary.
  return sys::Error(text, whole);
}

sys::Result<void> RemoveEmptyDir(const std::string& path) {
  // rmdir fails on a folder that has entries, so a file that appears after the emptiness check is
  // not lost.
  if (::rmdir(path.c_str()) != 0) return sys::Error::FromErrno(errno, "remove " + path);
  return sys::Ok();
}

// The utility container's removal of one model.
// When the container fails, `said` gets the last line it wrote (its script's
// own reason) where the error does not already show it.
sys::Result<void> DeleteThroughContainer(const sys::Context& ctx, const std::string& model_root,
                                         const std::string& slug, const std::string& image,
                                         const ModelDeleteRunner* runner,
                                         const EngineRoots& engines, std::string& said) {
  // Root and folder are checked again although the caller did so, because the host's removal
  // attempt has run in between.
  if (auto root_ok = CheckRootPath(model_root); !root_ok.ok()) return root_ok.error();
  auto dir = validateModelDir(model_root, slug, engines);
  if (!dir.ok()) return dir.error();
  const std::string img(sys::TrimSpace(image));
  if (img.empty()) return sys::Error("no utility image available for model cleanup");
  if (runner == nullptr) return sys::Error("no docker runner available for model cleanup");
  CmdResult r = runner->Run(ctx, "docker",
                            modelDeleteRunArgs(sys::CleanPath(model_root), slug, img, engines));
  if (!r.Success) {
    // modelDeleteErr shows Err alone when it is set, so only then is the output still unreported.
    // With Err empty the output is already in the message, and said stays empty.
    if (!r.Err.empty()) said = LastLine(combinedOutput(r));
    return sys::Error("model cleanup container failed: " + modelDeleteErr(r));
  }
  // A container that says it succeeded is believed only once the directory is gone.
  if (sys::PathExists(*dir)) {
    // Reported as a failure, so the caller never announces a folder as deleted while it is still
    // on disk.
    return sys::Error(fmt::format("model cleanup container exited cleanly but {} is still present",
                                  sys::Quote(slug)));
  }
  return sys::Ok();
}

// The utility container's removal of an empty model root.
sys::Result<void> RemoveRootThroughContainer(const sys::Context& ctx, const std::string& model_root,
                                             const std::string& image,
                                             const ModelDeleteRunner* runner) {
  if (auto root_ok = CheckRootPath(model_root); !root_ok.ok()) return root_ok.error();
  auto root = validateEmptyModelRoot(model_root);
  if (!root.ok()) return root.error();
  const std::string img(sys::TrimSpace(image));
  if (img.empty()) return sys::Error("no utility image available for model-root cleanup");
  if (runner == nullptr) return sys::Error("no docker runner available for model-root cleanup");
  // The container has to work from the folder above, since it cannot remove its own mount point.
  // For /srv/models it gets /srv as /parent and DEL_ROOT=models.
  const std::string parent = sys::DirName(*root);
  const std::string name = sys::BaseName(*root);
  // The same test as in DelRootArg, made here so that an unfit name is refused with its own
  // message before any command is built.
  if (!safeModelSlug(name)) {
    return sys::Error("refusing unsafe model-root name: " + sys::Quote(name));
  }
  CmdResult r = runner->Run(ctx, "docker", emptyRootDeleteRunArgs(parent, name, img));
  if (!r.Success) return sys::Error("model-root cleanup container failed: " + modelDeleteErr(r));
  if (sys::PathExists(*root)) {
    return sys::Error(fmt::format(
        "model-root cleanup container exited cleanly but {} is still present", sys::Quote(*root)));
  }
  return sys::Ok();
}

// The model root judged against the user's home directory and the state root
// under it: neither may be deleted under the name of a model.
sys::Result<void> CheckPlacement(const std::string& model_root) {
  auto home = sys::UserHomeDir();
  // Without a known home there is nothing to compare with, so this check passes and the callers'
  // other checks decide.
  if (!home.ok() || sys::TrimSpace(*home).empty()) return sys::Ok();
  if (auto why = ModelRootPlacementRefusal(model_root, Resolve(*home).StateRoot, *home);
      !why.empty()) {
    return sys::Error(why);
  }
  return sys::Ok();
}

// removeTree, its top directory's entries taken in `passes` one after the
// other; a pass runs only when the ones before it removed everything.
sys::Result<void> RemoveTreeIn(const std::string& path, std::initializer_list<Pass> passes) {
  struct stat st {};
  // lstat looks at the path itself, so a link given as the path is unlinked below and its target
  // stays. A path that is already gone counts as removed.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return sys::Ok();
    return sys::Error::FromErrno(errno, "stat " + path);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return sys::Error::FromErrno(errno, "remove " + path);
    }
    return sys::Ok();
  }
  const std::string clean = sys::CleanPath(path);
  // The root directory has no folder above it from which it could be opened and removed.
  if (clean == "/") return NotEntered(path);
  // The folder is opened from the one that holds it, and only on that
  // folder's mount.
  const int parent = ::open(sys::DirName(clean).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return NotEntered(path);
  const std::string name = sys::BaseName(clean);
  std::optional<sys::Error> first;
  const sys::SameMountDir top = sys::OpenDirOnSameMount(parent, name);
  if (top.other_mount) {
    first = NotEntered(path);
  } else if (top.fd >= 0) {
    for (Pass pass : passes) {
      // An error in one pass ends the work before the next. In removeModelTree this keeps the
      // marks in place when other content could not be removed.
      if (first) break;
      RemoveChildren(top.fd, path, first, pass);
    }
    ::close(top.fd);
  } else if (top.error != ENOENT) {
    Record(first, top.error, "open " + path);
  }
  // The folder goes last, by its name in the open parent, and only after a clean run; otherwise
  // the first error already tells why it has to stay.
  if (!first && ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    Record(first, errno, "remove " + path);
  }
  ::close(parent);
  if (first) return *first;
  return sys::Ok();
}

}  // namespace

// Accepts a name that can stand as one path component, such as "org__model". Blank text, "." and
// "a/b" are refused.
bool safeModelSlug(std::string_view text) {
  // "." names the folder itself, never one model in it.
  if (sys::TrimSpace(text).empty() || text == ".") return false;
  // Two dots are refused anywhere in the name, so "a..b" fails as well as "..".
  if (text.find('/') != std::string_view::npos || text.find("..") != std::string_view::npos) {
    return false;
  }
  return sys::AllOf(text, "-._");
}

sys::Error ModelCleanupRefusal(const std::string& name, const std::vector<std::string>& args,
                               const std::vector<std::vector<sys::ArgSlot>>& forms) {
  // Another program has no form at all: each of its arguments is judged
  // against nothing.
  static const std::vector<std::vector<sys::ArgSlot>> kNone;
  return sys::Error(sys::RefusedFormText(name, args, name == "docker" ? forms : kNone,
                                         "model cleanup: per-model delete, empty model-root "
                                         "removal, or ownership repair only"));
}

// The program must be docker and every argument must fit its slot; otherwise the refusal is worded
// against this one form.
sys::Result<void> AllowModelDeleteCommand(const std::string& name,
                                          const std::vector<std::string>& args) {
  if (name == "docker" && sys::MatchesForm(ModelDeleteForm(), args)) return sys::Ok();
  return ModelCleanupRefusal(name, args, {ModelDeleteForm()});
}

sys::Result<void> AllowEmptyRootDeleteCommand(const std::string& name,
                                              const std::vector<std::string>& args) {
  if (name == "docker" && sys::MatchesForm(EmptyRootDeleteForm(), args)) return sys::Ok();
  return ModelCleanupRefusal(name, args, {EmptyRootDeleteForm()});
}

// The gate ExecModelDeleteRunner::Run applies before it starts anything. A command passes if it
// fits one of the three forms, and a refusal is worded against all three.
sys::Result<void> allowModelDeleteOrEmptyRoot(const std::string& name,
                                              const std::vector<std::string>& args) {
  if (AllowModelDeleteCommand(name, args).ok() || AllowEmptyRootDeleteCommand(name, args).ok() ||
      AllowModelWorkspaceRepairCommand(name, args).ok()) {
    return sys::Ok();
  }
  return ModelCleanupRefusal(name, args,
                             {ModelDeleteForm(), EmptyRootDeleteForm(), modelWorkspaceRepairForm()});
}

// Lists what a deletion must spare, as paths relative to the resolved root. With the root
// /srv/models, an engine folder /srv/models/docker gives "docker", while /srv/docker lies outside
// and gives nothing. An unresolvable root gives an empty list.
std::vector<std::string> protectedBelowRoot(const std::string& model_root,
                                            const EngineRoots& engines) {
  char buf[PATH_MAX];
  if (::realpath(sys::CleanPath(model_root).c_str(), buf) == nullptr) return {};
  const std::string root(buf);
  std::vector<std::string> guards(systemPaths.begin(), systemPaths.end());
  guards.emplace_back(kContainerdRoot);
  for (const std::string& used : {engines.Docker, engines.Containerd}) {
    // Engine roots that are blank or relative are ignored, as they name no fixed place on the
    // host.
    const std::string_view trimmed = sys::TrimSpace(used);
    if (sys::IsAbsPath(trimmed)) guards.push_back(sys::CleanPath(trimmed));
  }
  if (auto home = sys::UserHomeDir(); home.ok() && sys::IsAbsPath(*home)) {
    guards.push_back(sys::CleanPath(*home));
    guards.push_back(sys::CleanPath(Resolve(*home).StateRoot));
  }
  std::vector<std::string> out;
  for (const auto& guard : guards) {
    // The root was resolved by realpath, so a guard reached through a link matches only in its
    // resolved form. Both forms are tried and duplicates dropped.
    for (const auto& form : {guard, sys::ResolveLinks(guard)}) {
      // The closing slash keeps /srv/models2 from counting as below /srv/models. A root of "/"
      // already ends in one, and a second would match nothing.
      const std::string prefix = root == "/" ? "/" : root + "/";
      if (!form.starts_with(prefix) || form.size() == prefix.size()) continue;
      std::string rel = form.substr(prefix.size());
      if (std::find(out.begin(), out.end(), rel) == out.end()) out.push_back(std::move(rel));
    }
  }
  return out;
}

std::vector<std::string> modelDeleteRunArgs(const std::string& model_root, const std::string& slug,
                                            const std::string& image, const EngineRoots& engines) {
  // The protected paths are worked out on the host and written into the script, because inside the
  // container the root is visible only as /models.
  std::string script = ModelDeleteScript("/models", protectedBelowRoot(model_root, engines));
  return {"run",  "--rm", "-v",  model_root + ":/models", "-e", "DEL_SLUG=" + slug, "--entrypoint",
          "bash", image,  "-lc", std::move(script)};
}

// Takes the parent folder and the root's bare name separately; the order of the arguments must
// stay that of EmptyRootDeleteForm.
std::vector<std::string> emptyRootDeleteRunArgs(const std::string& parent, const std::string& name,
                                                const std::string& image) {
  return {"run",  "--rm", "-v",  parent + ":/parent",    "-e", "DEL_ROOT=" + name, "--entrypoint",
          "bash", image,  "-lc", EmptyRootDeleteScript()};
}

// Falls back from the runner's error to the trimmed output and then to a fixed text, so a failure
// message never ends in nothing.
std::string modelDeleteErr(const CmdResult& result) {
  if (!result.Err.empty()) return result.Err;
  std::string out(sys::TrimSpace(combinedOutput(result)));
  if (!out.empty()) return out;
  return "container reported no output";
}

sys::Result<void> removeTree(const std::string& path) { return RemoveTreeIn(path, {Pass::kAll}); }

// Marks go last, so a deletion that stops halfway leaves a folder that can still be recognised as
// a model's.
sys::Result<void> removeModelTree(const std::string& dir) {
  return RemoveTreeIn(dir, {Pass::kAllButMarks, Pass::kMarksOnly});
}

// Works on the message alone, so the prefix has to stay at the very start of what PartlyDeleted
// writes.
bool IsPartlyDeleted(std::string_view message) { return message.starts_with(kPartlyDeleted); }

// Decides whether the container is worth trying: only these two errors lead to it.
bool isPermissionError(const sys::Error& err) {
  return err.HasErrno(EACCES) || err.HasErrno(EPERM);
}

// The functions are given by position, so they must keep the order of the struct's members.
ModelStoreFS RealModelStoreFS() { return {removeModelTree, RemoveEmptyDir, verifyWritableDir}; }

sys::Result<bool> dirIsEmpty(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return sys::Error::FromErrno(errno, "open " + dir);
  bool empty = true;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      // Saved before closedir, which may overwrite errno.
      const int err = errno;
      ::closedir(d);
      if (err != 0) return sys::Error::FromErrno(err, "read " + dir);
      return empty;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // One entry besides "." and ".." settles the answer, hidden files included.
    empty = false;
    break;
  }
  ::closedir(d);
  return empty;
}

// Returns the cleaned path, which the callers go on to remove. lstat is used so that a link to an
// empty folder is seen as a link and refused.
sys::Result<std::string> validateEmptyModelRoot(const std::string& model_root) {
  const std::string root = sys::CleanPath(model_root);
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) {
    sys::Error cause = sys::Error::FromErrno(errno, "lstat " + root);
    return sys::Error("could not stat model root: " + cause.message(), cause);
  }
  if (S_ISLNK(st.st_mode)) return sys::Error("refusing to remove a symlinked model root: " + root);
  if (!S_ISDIR(st.st_mode)) return sys::Error("model root is not a directory: " + root);
  auto empty = dirIsEmpty(root);
  if (!empty.ok()) return empty.error();
  if (!*empty) return sys::Error("refusing to remove a non-empty model root: " + root);
  return root;
}

// The bool is true only when the container did the removal. A plain host success is {false, Ok},
// and every failure also carries false.
std::pair<bool, sys::Result<void>> deleteLocalModelRecover(
    const sys::Context& ctx, const std::string& model_root, const std::string& slug,
    const std::string& utility_image, const ModelDeleteRunner* runner, const ModelStoreFS& fs,
    const EngineRoots& engines) {
  if (auto root_ok = CheckRootPath(model_root); !root_ok.ok()) return {false, root_ok.error()};
  if (auto placed = CheckPlacement(model_root); !placed.ok()) return {false, placed.error()};
  auto dir = validateModelDir(model_root, slug, engines);
  if (!dir.ok()) return {false, dir.error()};
  // Has to be taken before the removal starts, as it is the only record of what the folder held.
  const Leftover before = CountBelow(*dir);
  auto removed = fs.RemoveTree(*dir);
  if (removed.ok()) return {false, sys::Ok()};
  // Other failures, such as a mount inside the folder, end here without a container.
  if (!isPermissionError(removed.error())) {
    return {false, PartlyDeleted(*dir, slug, before, removed.error(), std::nullopt, "")};
  }
  std::string said;
  auto recovered =
      DeleteThroughContainer(ctx, model_root, slug, utility_image, runner, engines, said);
  if (recovered.ok()) return {true, sys::Ok()};
  // The recovery error is attached as the cause because PartlyDeleted reads it from there.
  const sys::Error failed(fmt::format("permission denied removing {} and utility-container "
                                      "recovery failed: {}",
                                      sys::Quote(slug), recovered.error().message()),
                          recovered.error());
  return {false, PartlyDeleted(*dir, slug, before, removed.error(), failed, said)};
}

std::pair<bool, sys::Result<void>> removeEmptyModelRootRecover(const sys::Context& ctx,
                                                               const std::string& model_root,
                                                               const std::string& utility_image,
                                                               const ModelDeleteRunner* runner,
                                                               const ModelStoreFS& fs) {
  if (auto root_ok = CheckRootPath(model_root); !root_ok.ok()) return {false, root_ok.error()};
  if (auto placed = CheckPlacement(model_root); !placed.ok()) return {false, placed.error()};
  // Emptiness is checked before the host removal and again before the container runs, so files
  // that turn up in between stop it.
  auto root = validateEmptyModelRoot(model_root);
  if (!root.ok()) return {false, root.error()};
  auto removed = fs.RemoveDir(*root);
  if (removed.ok()) return {false, sys::Ok()};
  if (!isPermissionError(removed.error())) return {false, removed.error()};
  auto recovered = RemoveRootThroughContainer(ctx, model_root, utility_image, runner);
  if (recovered.ok()) return {true, sys::Ok()};
  return {false, sys::Error(fmt::format("permission denied removing empty model root {} and "
                                        "utility-container recovery failed: {}",
                                        sys::Quote(*root), recovered.error().message()),
                            recovered.error())};
}

std::pair<bool, sys::Result<void>> DeleteLocalModelRecover(
    const sys::Context& ctx, const std::string& model_root, const std::string& slug,
    const std::string& utility_image, const ModelDeleteRunner* runner, const EngineRoots& engines) {
  // Supplies the real file system calls; the lower-case function takes them as a parameter so that
  // others can be put in their place.
  return deleteLocalModelRecover(ctx, model_root, slug, utility_image, runner, RealModelStoreFS(),
                                 engines);
}

std::pair<bool, sys::Result<void>> RemoveEmptyModelRootRecover(const sys::Context& ctx,
                                                               const std::string& model_root,
                                                               const std::string& utility_image,
                                                               const ModelDeleteRunner* runner) {
  return removeEmptyModelRootRecover(ctx, model_root, utility_image, runner, RealModelStoreFS());
}

sys::Result<std::string> ExecModelDeleteRunner::Look(std::string_view name) const {
  return ExecModelRunner().Look(name);
}

CmdResult ExecModelDeleteRunner::Run(const sys::Context& ctx, const std::string& name,
                                     const std::vector<std::string>& args) const {
  std::string display = modelCommandText(name, args);
  // Checked before docker is started, so a command outside the forms ends as a refused result that
  // still shows its text.
  if (auto allowed = allowModelDeleteOrEmptyRoot(name, args); !allowed.ok()) {
    return sys::Refused(std::move(display), allowed.error().message());
  }
  return runModelDocker(ctx, nullptr, {}, args, display);
}

}  // namespace varnex::installer
