#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/images/pull.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/error.hpp"
#include "internal/sys/process.hpp"
#include "internal/sys/runner.hpp"

namespace varnex::installer {

using CmdResult = sys::CmdResult;

/// Runs the model store's downloader containers (token check, size estimate,
/// download). Implementations keep no state.
class ModelRunner {
 public:
  virtual ~ModelRunner() = default;
  /// The path of docker or sg on PATH, or why there is none.
  virtual sys::Result<std::string> Look(std::string_view name) const = 0;
  /// Runs one admitted downloader command, standard output and error merged,
  /// each non-empty line handed to `onLine` (may be empty) while it runs.
  /// `extraEnv` ("NAME=value") is added to the environment the docker
  /// client inherits: the way the Hugging Face token travels, never in the
  /// arguments. A refusal runs nothing (ExitCode -1).
  virtual CmdResult RunStream(const sys::Context& ctx, const sys::LineFunc& onLine,
                              const std::vector<std::string>& extraEnv, const std::string& name,
                              const std::vector<std::string>& args) const = 0;
};

/// The programs the model runners' Look resolves.
inline constexpr std::array<std::string_view, 2> modelLookupAllowlist = {"docker", "sg"};

/// The downloader runner: admits only docker in the downloader form (see
/// AllowModelCommand). Before each command it asks whether docker answers
/// directly; when not, and sg is on PATH, the command runs through
/// "sg docker -c" while `Command` still shows the plain docker command.
/// 512 KiB of merged lines are kept in `Stdout`. Stateless.
class ExecModelRunner final : public ModelRunner {
 public:
  /// Names other than docker and sg fail with "command %q is not on the
  /// model look-up allowlist" without searching PATH.
  sys::Result<std::string> Look(std::string_view name) const override;
  CmdResult RunStream(const sys::Context& ctx, const sys::LineFunc& onLine,
                      const std::vector<std::string>& extraEnv, const std::string& name,
                      const std::vector<std::string>& args) const override;
};

/// How a download's container is named: this, then the folder's name.
inline constexpr std::string_view kDownloaderNamePrefix = "varnex-dl-";
/// The container list a download reads to find its folder's container.
inline constexpr std::string_view kDownloaderListFormat = "{{.ID}}|{{.Names}}|{{.Image}}|{{.State}}";

/// The one name of the downloader container that writes into the model
/// folder `host_dir`: "varnex-dl-", the folder's name (characters docker
/// does not take as "_", at most 64) and 16 hex digits of the cleaned path,
/// so that a second download of that folder finds the first one's
/// container, and docker refuses to run two of them.
std::string DownloaderContainerName(std::string_view host_dir);
/// "varnex-dl-" and at least one more character, all ASCII letters, digits
/// and "-._".
bool validDownloaderName(std::string_view name);

/// Nothing when the command is the downloader form
///   run --rm [--name varnex-dl-<folder>] --user <uid>:<gid> -e HOME=<home>
///   -v <root>:/models [-v <hf>:/hf-cache -e HF_HOME=/hf-cache]
///   [-e HF_TOKEN] --entrypoint bash <img> -lc <script>
/// or one of the two that look after a named downloader, the container list
///   ps -a --format {{.ID}}|{{.Names}}|{{.Image}}|{{.State}}
/// and its removal by name
///   rm -f varnex-dl-<folder>
/// else "command %q is not on the model allowlist" (another program) or, on
/// one line, the verb and the first argument no form takes
/// (sys::RefusedFormText: "docker run: argument 14 \"\" is not allowed there
/// (model: ...)"); a script is never repeated in it.
sys::Result<void> AllowModelCommand(const std::string& name, const std::vector<std::string>& args);

/// "<uid>:<gid>": split at the first ":", both parts non-empty ASCII digits.
bool validUserIDs(std::string_view ids);
/// Non-empty, only ASCII letters, digits and "-./_".
bool isSafePath(std::string_view path);
/// Non-empty, ASCII digits only.
bool allDigits(std::string_view s);
/// A mount "<host>:<target>": the host part is an absolute path ("/" first)
/// of ASCII letters, digits and "-./_" only (so no ":" and no blank).
bool validMount(std::string_view arg, std::string_view target);

/// What replaces a secret in any text the model store shows or keeps.
inline constexpr std::string_view kRedacted = "[redacted]";
/// `text` through MaskOutsideText with `secret` besides the tokens the
/// process knows: every word shaped like a token and every form of each
/// known one as "[redacted]", again until none is left (a replacement never
/// joins with the text around it into the secret). A secret under
/// kMinKnownToken characters is not looked for: it would blank out ordinary
/// words.
std::string redactSecret(std::string_view text, std::string_view secret);
/// `redactSecret` with the value of each "NAME=value" entry as the secret,
/// in one mask.
std::string redactEnvValues(std::string_view text, const std::vector<std::string>& env);

/// The display text of a model-store docker command: CommandText, with the
/// value of any "HF_TOKEN=" argument shown as "[redacted]".
std::string modelCommandText(const std::string& name, const std::vector<std::string>& args);

/// The streamed run shared by the model-store runners once a command is
/// admitted: the route of `dockerRoute`, `extraEnv` added, no working
/// directory, no input; `display` as `Command`.
CmdResult runModelDocker(const sys::Context& ctx, const sys::LineFunc& onLine,
                         const std::vector<std::string>& extraEnv,
                         const std::vector<std::string>& args, const std::string& display);

}  // namespace varnex::installer
