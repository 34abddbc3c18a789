#pragma once

// The eager image: a local variant of a stock vLLM image with XPU graph
// capture, built on the host with "docker build" from a build context that
// is compiled into the program, on top of a base image that must already be
// installed. The base is never pulled.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/hostfacts/embedfs.hpp"
#include "internal/installer/runners/image_runner.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/error.hpp"
#include "internal/sys/process.hpp"

namespace varnex::installer {

/// The repository of every eager tag.
inline constexpr std::string_view kEagerRepository = "local/llm-scaler-vllm:";
/// The suffix of every eager tag.
inline constexpr std::string_view kEagerSuffix = "eager-v3";
/// The fixed failure text of a build that left no other reason.
inline constexpr std::string_view kEagerBuildFallback = "docker build failed";

/// The outcome of one eager build.
struct EagerBuildResult {
  std::string Base;      ///< the base reference unchanged
  std::string EagerTag;  ///< the derived eager tag
  bool Success = false;
  std::string Output;   ///< the last 12 build output lines, joined by "\n"
  std::string Err;      ///< empty on success, else the failure text
  std::string LogPath;  ///< the build log's path; set even when no build ran

  bool operator==(const EagerBuildResult&) const = default;
};

/// Whether an eager build may run.
enum EagerStatus : int {
  kEagerBuildable = 0,  ///< a build may run
  kEagerNoContext = 1,  ///< the build context is missing
  kEagerNoBase = 2,     ///< no runner, the base image is not installed, or Docker did not say
  kEagerNoLaunch = 3,   ///< the base is present but launching is disabled
  kEagerDeclined = 4,   ///< the user declined the build (set by the wizard)
};

/// The text that goes with a status; "unknown" for any other value.
std::string_view Reason(EagerStatus status);

/// The eager tag of a base: "local/llm-scaler-vllm:" + the last "-"-part of
/// the base's tag (the whole text without ":") + "-eager-v3". Errors: "base
/// image reference is empty"; "cannot derive an eager tag from base %q";
/// "image reference contains disallowed characters".
sys::Result<std::string> EagerImageTag(std::string_view base);

/// The build context compiled into the program: files named "eagerctx/...".
/// Generated at build time.
std::span<const EmbeddedFile> EmbeddedEagerContextFiles();

/// Copies the embedded context into "eager" under the state root: folders
/// made with 0755, each file written exclusively with 0644 only when nothing
/// is at its path (an existing or edited file, or a link, is kept). The
/// first file-system error ends the copy and is returned.
sys::Result<void> EnsureEagerContext(const Paths& paths);

/// EnsureEagerContext from any embedded tree: the entries under `root`
/// ("eagerctx") copied into `target`, in lexical order.
sys::Result<void> copyEmbeddedTree(std::span<const EmbeddedFile> files, std::string_view root,
                                   const std::string& target);

/// True when "eager/Dockerfile" under the state root is a regular file (a
/// link to one counts).
bool EagerBuildContextReady(const Paths& paths);

/// 1 without the context (neither written under the state root nor compiled
/// in: EnsureEagerContext writes it, which only the build does), 2 without a runner or with the
/// base not installed
/// ("docker image inspect" under `ctx`; never a pull), 3 with the base
/// installed and launching disabled, else 0. A Docker that could not say
/// whether the base is installed (not "No such image") gives 2 too, with
/// why in `dockerErr` when given; it is cleared otherwise.
EagerStatus EagerBuildEligibility(const sys::Context& ctx, const ImageRunner* runner,
                                  const Paths& paths, bool no_launch, const std::string& base,
                                  std::string* dockerErr = nullptr);

/// "logs/archive/eager-build-<stamp>.log" under the state root; the stamp
/// used untrimmed, or "ts" when blank after trimming.
std::string EagerBuildLogPath(const Paths& paths, std::string_view stamp);

/// The docker arguments of the build: build --force-rm -f eager/Dockerfile
/// --build-arg BASE=<base> -t <tag> eager/ (a failed build leaves no
/// container behind).
std::vector<std::string> EagerBuildArgs(const std::string& base, const std::string& tag);

/// The build log's four header lines.
std::string eagerLogHeader(std::string_view base, std::string_view tag);

/// Builds the eager image from `base` through `runner` in the state root,
/// each output line going to the build log and to `on_line` (may be empty).
/// Nothing runs when the tag cannot be derived or there is no runner. No
/// deadline of its own: the caller's context bounds the build.
EagerBuildResult BuildEagerImageStream(const sys::Context& ctx, const EagerRunner* runner,
                                       const Paths& paths, const sys::LineFunc& on_line,
                                       const std::string& base, std::string_view stamp);

}  // namespace varnex::installer
