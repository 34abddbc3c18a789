#include "internal/installer/images/eager.hpp"

#include <cerrno>

#include "internal/installer/images/oplog.hpp"
#include "internal/installer/images/pull.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

// The embedded tree's name inside the program and its copy's name under the
// state root.
constexpr std::string_view kEmbeddedContextRoot = "eagerctx";
constexpr std::string_view kContextDir = "eager";
constexpr std::string_view kContextDockerfile = "eager/Dockerfile";

// Copies the folder `from` of the embedded tree into `to`: the folder
// itself first, then its entries in lexical order, folders depth first.
sys::Result<void> copyFolder(const EmbeddedFS& from, const std::string& to) {
  if (auto made = sys::MkdirAll(to, 0755); !made.ok()) return made.error();
  auto names = from.ReadDir();
  if (!names.ok()) return names.error();
  for (const auto& name : *names) {
    const std::string dest = sys::JoinPath(to, name);
    if (auto sub = from.Sub(name); sub.ok()) {
      if (auto copied = copyFolder(*sub, dest); !copied.ok()) return copied;
      continue;
    }
    // Whatever is already there (an older copy, the user's edit, a link)
    // is theirs to keep.
    if (sys::PathExists(dest)) continue;
    auto data = from.ReadFile(name);
    if (!data.ok()) return data.error();
    if (auto made = sys::MkdirAll(sys::DirName(dest), 0755); !made.ok()) return made.error();
    if (auto w = sys::CreateExclusive(dest, *data, 0644); !w.ok()) {
      if (w.error().HasErrno(EEXIST)) continue;  // made in the meantime: kept too
      return w.error();
    }
  }
  return sys::Ok();
}

}  // namespace

std::string_view Reason(EagerStatus status) {
  switch (status) {
    case kEagerBuildable:
      return "the eager image can be built";
    case kEagerNoContext:
      return "the eager build context is not available";
    case kEagerNoBase:
      return "the base image is not installed locally (it is never auto-pulled)";
    case kEagerNoLaunch:
      return "launch is disabled (no-launch mode)";
    case kEagerDeclined:
      return "you declined the eager image build";
  }
  return "unknown";
}

sys::Result<std::string> EagerImageTag(std::string_view base) {
  const std::string_view trimmed = sys::TrimSpace(base);
  if (trimmed.empty()) return sys::Error("base image reference is empty");
  std::string_view part = trimmed;
  if (auto colon = part.rfind(':'); colon != std::string_view::npos) part = part.substr(colon + 1);
  if (auto hyphen = part.rfind('-'); hyphen != std::string_view::npos) {
    part = part.substr(hyphen + 1);
  }
  part = sys::TrimSpace(part);
  if (part.empty()) {
    return sys::Error("cannot derive an eager tag from base " + sys::Quote(trimmed));
  }
  std::string tag =
      std::string(kEagerRepository) + std::string(part) + "-" + std::string(kEagerSuffix);
  if (auto ok = CheckImageRef(tag); !ok.ok()) return ok.error();
  return tag;
}

sys::Result<void> copyEmbeddedTree(std::span<const EmbeddedFile> files, std::string_view root,
                                   const std::string& target) {
  auto tree = EmbeddedFS(files).Sub(root);
  if (!tree.ok()) return tree.error();
  return copyFolder(*tree, target);
}

sys::Result<void> EnsureEagerContext(const Paths& paths) {
  return copyEmbeddedTree(EmbeddedEagerContextFiles(), kEmbeddedContextRoot,
                          paths.EagerContextDir());
}

bool EagerBuildContextReady(const Paths& paths) {
  return sys::IsRegularFile(paths.EagerDockerfile());
}

EagerStatus EagerBuildEligibility(const sys::Context& ctx, const ImageRunner* runner,
                                  const Paths& paths, bool no_launch, const std::string& base,
                                  std::string* dockerErr) {
  if (dockerErr != nullptr) dockerErr->clear();
  // The context is written by the build from the copy compiled in: it
  // counts as there when that copy is.
  if (!EagerBuildContextReady(paths) && EmbeddedEagerContextFiles().empty()) {
    return kEagerNoContext;
  }
  if (runner == nullptr) return kEagerNoBase;
  // Only a look at what is installed: the base is never pulled.
  const ImagePresence base_presence = CheckImagePresence(ctx, runner, base);
  if (!base_presence.Present) {
    if (dockerErr != nullptr) *dockerErr = base_presence.Err;
    return kEagerNoBase;
  }
  return no_launch ? kEagerNoLaunch : kEagerBuildable;
}

std::string EagerBuildLogPath(const Paths& paths, std::string_view stamp) {
  std::string_view name_stamp = sys::TrimSpace(stamp).empty() ? "ts" : stamp;
  return sys::JoinPath(paths.LogsArchiveDir(), "eager-build-" + std::string(name_stamp) + ".log");
}

std::vector<std::string> EagerBuildArgs(const std::string& base, const std::string& tag) {
  // --force-rm: a step that fails leaves no intermediate container behind
  // (docker keeps one by default, under a random name no cleanup knows).
  return {"build", "--force-rm", "-f", std::string(kContextDockerfile), "--build-arg",
          "BASE=" + base, "-t", tag, std::string(kContextDir) + "/"};
}

std::string eagerLogHeader(std::string_view base, std::string_view tag) {
  return "=== Eager image build ===\n  base image : " + std::string(base) +
         "\n  eager tag  : " + std::string(tag) + "\n\n";
}

EagerBuildResult BuildEagerImageStream(const sys::Context& ctx, const EagerRunner* runner,
                                       const Paths& paths, const sys::LineFunc& on_line,
                                       const std::string& base, std::string_view stamp) {
  EagerBuildResult res;
  res.Base = base;
  res.LogPath = EagerBuildLogPath(paths, stamp);
  auto tag = EagerImageTag(base);
  if (!tag.ok()) {
    res.Err = tag.error().message();
    return res;
  }
  res.EagerTag = *tag;
  if (runner == nullptr) {
    res.Err = "no docker runner available";
    return res;
  }

  OperationLog log = OperationLog::Open(res.LogPath, eagerLogHeader(base, res.EagerTag));
  LineEmitter emitter(&log, on_line);
  lastPrintedLine printed;
  CmdResult built = runner->BuildStream(
      ctx, paths.StateRoot,
      [&](std::string_view line) {
        printed.see(line);
        emitter.Emit(line);
      },
      EagerBuildArgs(base, res.EagerTag));
  // BuildStream returns only after its line reader has ended: no more lines come.
  if (built.EndedByProgram) emitter.Emit("The build was ended: the program is quitting.");
  const recentLines recent = emitter.Recent();
  res.Output = recent.joined();
  log.ErrorTrailer("build error", built.Err);
  log.Close();

  if (built.Success) {
    res.Success = true;
  } else {
    res.Err = streamErr(recent, kEagerBuildFallback, built, printed.text());
  }
  return res;
}

}  // namespace varnex::installer
