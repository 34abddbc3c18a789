/*
 * Hands a model folder back to the invoking user when that user cannot write in it. Both ensure
 * functions, one for the root and one for a single model, end in EnsureWritable, which creates the
 * directory, probes it and turns to dockerRepairModelWorkspace when the probe fails. That function
 * checks root and target itself before it asks the runner for a container, so it can also be
 * called directly. The container's arguments are written down twice, as values and as a form of
 * slots, and the two have to agree position by position.
 */
#include "internal/installer/modelstore/model_repair.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/installer/models/models.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/modelstore/model_runner.hpp"
#include "internal/installer/modelstore/model_scripts.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/sys/user.hpp"

namespace varnex::installer {
namespace {

bool AnyText(std::string_view) { return true; }
bool ModelsMount(std::string_view s) { return validMount(s, "/models"); }
bool ImageArg(std::string_view s) { return imageRefSafe(s); }
// "REPAIR_TARGET=org__m" is cut to "org__m" and judged as a slug. The dot has its own test because
// it stands for the root rather than for a model.
bool TargetArg(std::string_view s) {
  constexpr std::string_view kPrefix = "REPAIR_TARGET=";
  if (!s.starts_with(kPrefix)) return false;
  s.remove_prefix(kPrefix.size());
  return s == "." || safeModelSlug(s);
}
// The 11 is the length of "REPAIR_UID=", so the digit test sees just the value: "REPAIR_UID=1000"
// leaves "1000".
bool UidArg(std::string_view s) { return s.starts_with("REPAIR_UID=") && allDigits(s.substr(11)); }
bool GidArg(std::string_view s) { return s.starts_with("REPAIR_GID=") && allDigits(s.substr(11)); }

}  // namespace

const std::vector<sys::ArgSlot>& modelWorkspaceRepairForm() {
  using sys::FreeSlot;
  // Mirrors modelWorkspaceRepairRunArgs: an argument added, dropped or moved there needs the same
  // change here, or the guard refuses the command. The list is static, so it is built on the first
  // call and the returned reference stays valid.
  static const std::vector<sys::ArgSlot> form = {{"run"},
                                                 {"--rm"},
                                                 {"-v"},
                                                 FreeSlot(ModelsMount),
                                                 {"-e"},
                                                 FreeSlot(TargetArg),
                                                 {"-e"},
                                                 FreeSlot(UidArg),
                                                 {"-e"},
                                                 FreeSlot(GidArg),
                                                 {"--entrypoint"},
                                                 {"bash"},
                                                 FreeSlot(ImageArg),
                                                 {"-lc"},
                                                 FreeSlot(AnyText)};
  return form;
}

namespace {

sys::Result<std::string> RealPath(const std::string& path) {
  // With a null buffer realpath allocates the result itself, so it has to be released with free
  // once the string holds a copy.
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return sys::Error::FromErrno(errno, "realpath " + path);
  std::string out(real);
  ::free(real);
  return out;
}

// `dir` equals `home` or lies above it.
bool AtOrAbove(const std::string& dir, const std::string& home) {
  // "/" needs its own test because adding a slash would give "//", which a cleaned path does not
  // start with. The added slash keeps the match to whole names: "/home" lies above "/home/user",
  // but "/home/us" does not.
  if (dir == home || dir == "/") return true;
  return home.starts_with(dir + "/");
}

// The root "." is handed to the user as a whole directory: never the home
// directory or one of its ancestors, by name or by what the name resolves to.
sys::Result<void> RefuseHomeOrAncestor(const std::string& root) {
  auto home = sys::UserHomeDir();
  // Without a known home directory there is nothing to compare with, and the root passes this
  // check.
  if (!home.ok() || sys::TrimSpace(*home).empty()) return sys::Ok();
  std::vector<std::string> homes = {sys::CleanPath(*home)};
  if (auto real = RealPath(*home); real.ok()) homes.push_back(*real);
  std::vector<std::string> roots = {root};
  // A root that does not resolve is still compared by its name. With both forms of both paths in
  // the lists, a root that is a link to the home directory is caught although the names differ.
  if (auto real = RealPath(root); real.ok()) roots.push_back(*real);
  for (const auto& r : roots) {
    for (const auto& h : homes) {
      if (AtOrAbove(r, h)) {
        return sys::Error("refusing to change the ownership of " + root +
                          ": it is the home directory or one of its ancestors");
      }
    }
  }
  return sys::Ok();
}

// The cause is passed along as well as its text, so the new error keeps the original one behind
// the longer message.
sys::Error Wrap(std::string_view prefix, const sys::Error& cause) {
  return sys::Error(std::string(prefix) + cause.message(), cause);
}

// The steps shared by the root and a model's directory: create, test,
// repair `target` on a failed test, test again.
sys::Result<void> EnsureWritable(const sys::Context& ctx, const std::string& root,
                                 const std::string& dir, const std::string& target,
                                 const sys::Result<std::string>& utility,
                                 const ModelDeleteRunner* runner, const ModelStoreFS& fs) {
  if (auto made = sys::MkdirAll(dir, 0755); !made.ok()) {
    return Wrap("could not create model folder: ", made.error());
  }
  // A folder that is already writable ends here, so a missing image or a null runner matters only
  // when a repair is needed.
  if (fs.WriteProbe(dir).ok()) return sys::Ok();
  // Docker not saying which images it has is why there is none to run: the
  // repair says so rather than that none is installed.
  if (!utility.ok() &&
      !std::string_view(utility.error().message()).starts_with(kNoDownloaderImage)) {
    return Wrap("could not prepare model folder: ", utility.error());
  }
  // An error that gets this far means that no image is installed. It becomes an empty string and
  // so shares the message below with a blank image name.
  const std::string image = utility.ok() ? *utility : std::string();
  if (sys::TrimSpace(image).empty()) {
    return sys::Error("could not prepare model folder: no utility image available");
  }
  if (runner == nullptr) {
    return sys::Error("could not prepare model folder: no docker runner available");
  }
  // The container mounts `root` even when `dir` is a model's directory; `target` tells the script
  // which part of the mount to change.
  if (auto repaired = dockerRepairModelWorkspace(ctx, root, target, image, runner);
      !repaired.ok()) {
    return Wrap("could not prepare model folder: ", repaired.error());
  }
  // A container that exits cleanly is not taken as proof: the folder may still be unwritable, so
  // the probe has the last word.
  if (auto again = fs.WriteProbe(dir); !again.ok()) {
    return Wrap("could not prepare model folder: write check failed after repair: ", again.error());
  }
  return sys::Ok();
}

}  // namespace

sys::Result<void> AllowModelWorkspaceRepairCommand(const std::string& name,
                                                   const std::vector<std::string>& args) {
  if (name == "docker" && sys::MatchesForm(modelWorkspaceRepairForm(), args)) return sys::Ok();
  return ModelCleanupRefusal(name, args, {modelWorkspaceRepairForm()});
}

// The ids travel as environment values for the script, not as a docker user option. The root
// stands before ":/models" in the mount argument, where docker splits at colons, so a root with a
// colon in it would be misread.
std::vector<std::string> modelWorkspaceRepairRunArgs(const std::string& model_root,
                                                     const std::string& target,
                                                     const std::string& uid, const std::string& gid,
                                                     const std::string& image) {
  return {"run",
          "--rm",
          "-v",
          model_root + ":/models",
          "-e",
          "REPAIR_TARGET=" + target,
          "-e",
          "REPAIR_UID=" + uid,
          "-e",
          "REPAIR_GID=" + gid,
          "--entrypoint",
          "bash",
          image,
          "-lc",
          ModelRepairScript()};
}

sys::Result<std::string> validateManagedModelDir(const std::string& model_root,
                                                 const std::string& slug) {
  const std::string root = sys::CleanPath(model_root);
  if (sys::TrimSpace(slug).empty()) return sys::Error("no model selected");
  // The slug has to be a single path component. A lone "." passes this test, but joined to the
  // root it gives the root itself and is refused just below.
  if (slug.find('/') != std::string::npos || slug.find('\\') != std::string::npos ||
      slug.find("..") != std::string::npos) {
    return sys::Error("refusing unsafe model name: " + sys::Quote(slug));
  }
  const std::string dir = sys::JoinPath(root, slug);
  if (dir == root || sys::DirName(dir) != root) {
    return sys::Error("refusing path outside the model root: " + dir);
  }
  struct stat st {};
  // lstat looks at the entry itself, so a link is seen as a link and a dangling one does not pass
  // for a missing directory. A missing entry is fine, since EnsureWritable creates it later.
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return dir;
    sys::Error cause = sys::Error::FromErrno(errno, "lstat " + dir);
    return Wrap("could not stat model directory: ", cause);
  }
  if (S_ISLNK(st.st_mode)) {
    auto real_dir = RealPath(dir);
    if (!real_dir.ok()) return Wrap("could not resolve model directory: ", real_dir.error());
    auto real_root = RealPath(root);
    if (!real_root.ok()) return Wrap("could not resolve model root: ", real_root.error());
    // The closing slash keeps siblings out: for the root "/srv/models" a link to "/srv/models2/x"
    // is refused. A root of "/" already ends in one, and a second would match nothing.
    const std::string prefix = *real_root == "/" ? "/" : *real_root + "/";
    if (*real_dir == *real_root || !real_dir->starts_with(prefix)) {
      return sys::Error("refusing symlink target outside the model root: " + *real_dir);
    }
  }
  // The path is returned by its own name even for a link; the resolved form serves the check
  // alone.
  return dir;
}

sys::Result<void> dockerRepairModelWorkspace(const sys::Context& ctx, const std::string& model_root,
                                             const std::string& target, const std::string& image,
                                             const ModelDeleteRunner* runner) {
  if (auto root_ok = CheckRootPath(model_root); !root_ok.ok()) return root_ok.error();
  const std::string root = sys::CleanPath(model_root);
  if (target == ".") {
    if (auto refused = RefuseHomeOrAncestor(root); !refused.ok()) return refused.error();
  } else {
    auto dir = validateManagedModelDir(root, target);
    if (!dir.ok()) return dir.error();
    // validateManagedModelDir accepts a directory that does not exist yet, but a repair needs one
    // that is there.
    if (!sys::IsDir(*dir)) return sys::Error("model directory not found: " + *dir);
  }
  const std::string img(sys::TrimSpace(image));
  if (img.empty()) return sys::Error("no utility image available");
  if (runner == nullptr) return sys::Error("no docker runner available");
  // The ids are those of the calling process, in decimal as the form's UidArg and GidArg slots
  // expect.
  CmdResult r = runner->Run(ctx, "docker",
                            modelWorkspaceRepairRunArgs(root, target, std::to_string(::getuid()),
                                                        std::to_string(::getgid()), img));
  if (!r.Success) return sys::Error("ownership repair container failed: " + modelDeleteErr(r));
  return sys::Ok();
}

sys::Result<void> ensureModelWorkspaceWritable(const sys::Context& ctx, const Paths& paths,
                                               const sys::Result<std::string>& utility_image,
                                               const ModelDeleteRunner* runner,
                                               const ModelStoreFS& fs) {
  const std::string root = sys::CleanPath(paths.ModelRoot);
  // Directory and root are the same path here, and the target "." limits the repair to that one
  // directory.
  return EnsureWritable(ctx, root, root, ".", utility_image, runner, fs);
}

sys::Result<void> ensureManagedModelDirWritable(const sys::Context& ctx, const Paths& paths,
                                                const std::string& slug,
                                                const sys::Result<std::string>& utility_image,
                                                const ModelDeleteRunner* runner,
                                                const ModelStoreFS& fs) {
  const std::string root = sys::CleanPath(paths.ModelRoot);
  // Validation comes before EnsureWritable creates anything, so a refused slug leaves no directory
  // behind.
  auto dir = validateManagedModelDir(root, slug);
  if (!dir.ok()) return dir.error();
  return EnsureWritable(ctx, root, *dir, slug, utility_image, runner, fs);
}

sys::Result<void> EnsureModelWorkspaceWritable(const sys::Context& ctx, const Paths& paths,
                                               const sys::Result<std::string>& utility_image,
                                               const ModelDeleteRunner* runner) {
  return ensureModelWorkspaceWritable(ctx, paths, utility_image, runner, RealModelStoreFS());
}

sys::Result<void> EnsureManagedModelDirWritable(const sys::Context& ctx, const Paths& paths,
                                                const std::string& slug,
                                                const sys::Result<std::string>& utility_image,
                                                const ModelDeleteRunner* runner) {
  return ensureManagedModelDirWritable(ctx, paths, slug, utility_image, runner, RealModelStoreFS());
}

}  // namespace varnex::installer
