#pragma once

#include <array>
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "internal/sys/context.hpp"
#include "internal/sys/error.hpp"
#include "internal/sys/process.hpp"
#include "internal/sys/runner.hpp"

namespace varnex::installer {

using CmdResult = sys::CmdResult;

/// Container image commands: presence and metadata, registry pulls and the
/// in-image probes, captured or streamed line by line.
class ImageRunner {
 public:
  virtual ~ImageRunner() = default;
  /// The path of docker or sg on PATH, or why there is none.
  virtual sys::Result<std::string> Look(std::string_view name) const = 0;
  /// Runs one allowed image command with its output captured; a refusal runs
  /// nothing (ExitCode -1).
  virtual CmdResult Run(const sys::Context& ctx, const std::string& name,
                        const std::vector<std::string>& args) const = 0;
  /// Runs one allowed image command, standard output and error merged, each
  /// non-empty line handed to `onLine` (may be empty) while it runs.
  virtual CmdResult Stream(const sys::Context& ctx, const sys::LineFunc& onLine,
                           const std::string& name, const std::vector<std::string>& args) const = 0;
  /// Whether this runner has seen "docker info" succeed when run directly
  /// (not through the docker group), so that a caller about to ask the same
  /// need not. False when it never asked.
  virtual bool DockerAnsweredDirectly() const { return false; }
};

/// Loading an image archive fed on standard input.
class ImageLoadRunner {
 public:
  virtual ~ImageLoadRunner() = default;
  /// Stream with `stdin` as the command's standard input (empty reader:
  /// empty input).
  virtual CmdResult LoadStream(const sys::Context& ctx, const sys::StdinReader& stdin,
                               const sys::LineFunc& onLine, const std::string& name,
                               const std::vector<std::string>& args) const = 0;
};

/// Building the eager image.
class EagerRunner {
 public:
  virtual ~EagerRunner() = default;
  /// docker with `args`, streamed, in the working directory `dir`.
  virtual CmdResult BuildStream(const sys::Context& ctx, const std::string& dir,
                                const sys::LineFunc& onLine,
                                const std::vector<std::string>& args) const = 0;
  /// The path of docker or sg on PATH, or why there is none.
  virtual sys::Result<std::string> Look(std::string_view name) const = 0;
};

/// The programs the image runner's Look resolves.
inline constexpr std::array<std::string_view, 2> imageLookupAllowlist = {"docker", "sg"};

/// docker image inspect --format: image id, creation time and size, tab-separated.
inline constexpr std::string_view kImageMetadataFormat = "{{.Id}}\t{{.Created}}\t{{.Size}}";
/// docker image inspect --format: the entrypoint as JSON.
inline constexpr std::string_view kImageEntrypointFormat = "{{json .Config.Entrypoint}}";
/// The formats admitted after "image inspect R --format", matched whole.
inline constexpr std::array<std::string_view, 2> imageInspectFormats = {kImageMetadataFormat,
                                                                        kImageEntrypointFormat};

/// In-image probe: the vLLM version (or no_version) and its package file, one per line.
inline constexpr std::string_view kVLLMVersionScript =
    R"sh(python -c "import vllm;print(getattr(vllm,'__version__','no_version'));print(vllm.__file__)" 2>/dev/null)sh";
/// In-image probe: vLLM's quantisation methods on one line, separated by blanks.
inline constexpr std::string_view kQuantMethodsScript =
    R"sh(python -c "from vllm.model_executor.layers.quantization import QUANTIZATION_METHODS as q; print(' '.join(q))" 2>/dev/null)sh";
/// The scripts admitted after "run --rm --entrypoint bash R -lc", matched whole.
inline constexpr std::array<std::string_view, 2> imageProbeScripts = {kVLLMVersionScript,
                                                                      kQuantMethodsScript};

/// The image runner: admits only docker in the image forms (info, image
/// inspect, pull of a pinned tag, load, the in-image probes, the eager
/// build). Pinned means a digest or a tag other than "latest" (a reference
/// without either is docker's ":latest"), for the pull, the build's BASE and
/// its -t; no image slot takes a value beginning with "-". Its first command asks whether
/// docker answers directly ("docker info"); when not, and sg is on PATH, commands run as "sg docker
/// -c '<docker ...>'" while `Command` still shows the plain docker command. The answer serves every
/// later command of the runner; only a command that fails through the docker group has the next
/// one ask again (docker's daemon may merely have been down when it was asked). Captured runs
/// keep 512 KiB per stream, streamed runs 512 KiB of merged lines. Safe to share between threads.
class ExecImageRunner final : public ImageRunner, public ImageLoadRunner, public EagerRunner {
 public:
  ExecImageRunner() = default;
  ExecImageRunner(const ExecImageRunner&) = delete;
  ExecImageRunner& operator=(const ExecImageRunner&) = delete;

  /// Names other than docker and sg fail with "command %q is not on the image
  /// look-up allowlist" without searching PATH.
  sys::Result<std::string> Look(std::string_view name) const override;
  /// Refusals: ExitCode -1, Duration 0, the refusal text in Err, nothing run.
  CmdResult Run(const sys::Context& ctx, const std::string& name,
                const std::vector<std::string>& args) const override;
  CmdResult Stream(const sys::Context& ctx, const sys::LineFunc& onLine, const std::string& name,
                   const std::vector<std::string>& args) const override;
  bool DockerAnsweredDirectly() const override { return answered_.load(); }
  CmdResult LoadStream(const sys::Context& ctx, const sys::StdinReader& stdin,
                       const sys::LineFunc& onLine, const std::string& name,
                       const std::vector<std::string>& args) const override;
  CmdResult BuildStream(const sys::Context& ctx, const std::string& dir,
                        const sys::LineFunc& onLine,
                        const std::vector<std::string>& args) const override;

 private:
  // The route of one admitted command: the remembered answer, or a fresh one.
  struct Routed {
    std::string program;
    std::vector<std::string> args;
    bool via_group = false;
  };
  Routed route(const sys::Context& ctx, const std::vector<std::string>& args) const;
  // After a command: a failure through the docker group forgets the answer.
  void settle(const Routed& r, const CmdResult& result) const;

  // 0: not asked yet; kDirect; kViaGroup.
  mutable std::atomic<int> route_{0};
  // "docker info" succeeded directly when the route was asked.
  mutable std::atomic<bool> answered_{false};
};

/// Nothing when the command is one of the image forms, else the refusal:
/// "command %q is not on the image allowlist" for a program other than
/// docker, and for any other docker list the one-line sys::RefusedFormText
/// ("docker run: argument 5 \"\" is not allowed there (image: ...)").
sys::Result<void> AllowImageCommand(const std::string& name, const std::vector<std::string>& args);

/// How an admitted docker command is carried out: the program started and
/// its arguments.
struct DockerRoute {
  std::string program;
  std::vector<std::string> args;
};

/// Docker as given when `directDockerOK`, or when sg is not on PATH (so that
/// docker's own complaint reaches the caller); else "sg docker -c" and the
/// command line quoted by `shellQuoteArgs`. Asked afresh at every call.
DockerRoute dockerRoute(const sys::Context& ctx, const std::vector<std::string>& args);

/// True exactly when "docker info", run directly for at most 12 seconds
/// (outside any allow-list, output discarded), exits with status 0; false
/// also when docker is not on PATH.
bool directDockerOK(const sys::Context& ctx);

/// One shell command text from a list of words: each word in single quotes
/// (sys::ShellQuote), joined by single blanks; a shell reading it gets back
/// exactly the words.
std::string shellQuoteArgs(const std::vector<std::string>& words);

/// The captured run of an admitted command: 512 KiB per stream, `display`
/// as `Command`, the runner contract's failure texts naming `program`.
CmdResult execImageDirect(const sys::Context& ctx, const std::string& program,
                          const std::vector<std::string>& args, const std::string& display);

/// The streamed run of an admitted command: output and error merged, lines
/// split at LF or CR (empty lines dropped, at most 1 MiB each) and handed to
/// `onLine` in order, 512 KiB of them kept in `Stdout`; returns only after
/// the last line has been delivered. `dir` empty: our working directory;
/// `stdin` empty: empty input. `extra_env` ("NAME=value") is added to the
/// environment the program inherits, and never shows in `Command`. A start
/// failure returns at once, Duration 0.
CmdResult execImageStream(const sys::Context& ctx, const std::string& dir,
                          const sys::StdinReader& stdin, const std::string& program,
                          const sys::LineFunc& onLine, const std::vector<std::string>& args,
                          const std::string& display,
                          const std::vector<std::string>& extra_env = {});

}  // namespace varnex::installer
