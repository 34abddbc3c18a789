#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/runtimeops/start_plan.hpp"
#include "internal/sys/context.hpp"

namespace varnex::runtimeops {

/// The outcome of a start; one of the words below.
using StartResult = std::string;
inline constexpr std::string_view kStartResultSkipped = "skipped";
inline constexpr std::string_view kStartResultFailed = "failed";
inline constexpr std::string_view kStartResultStarted = "started";

/// The last note of a refused start: nothing of the host was touched.
inline constexpr std::string_view kStartNothingChanged =
    "no start was performed; nothing was changed.";

/// What a start did.
struct StartReport {
  std::string StartedAt;    ///< the options' Now
  std::string CompletedAt;  ///< the options' Now as well (no clock is read)
  std::string ActiveProfilePath;
  std::string Container;
  std::string Image;
  std::string Model;
  std::string Port;
  std::string TmuxTarget;  ///< "vllm:vllm-server"
  std::string LogPath;     ///< the current server log
  std::string Command;     ///< the plan's launch line as shown, not the shell line around it
  bool StaleContainerRemoved = false;
  /// The window of a server that had exited was closed before the start.
  bool LeftoverWindowClosed = false;
  bool SessionCreated = false;
  bool WindowCreated = false;
  bool SnapshotsWritten = false;
  StartResult Result;
  /// What the launch watch saw after the window opened: "launched",
  /// "exited", "sent" or "unseen"; "" when no window was opened.
  LaunchOutcome Launch;
  /// "exited": the last non-blank lines of the server window, oldest first.
  std::vector<std::string> WindowTail;
  /// The server window was opened and its command had not ended when the
  /// watch ended (launched or still starting, as Docker answered).
  bool Started = false;
  bool Mutated = false;  ///< a container was removed or a session or window created
  bool Blocked = false;  ///< the fresh plan was not startable
  /// The fresh plan's state word, when blocked; when the server exited right
  /// after its start, that and the last line of its window; when Docker
  /// answered none of the watch's looks, that and Docker's error.
  std::string Reason;
  std::vector<std::string> Notes;
};

/// Starts the active profile's server in the tmux window "vllm-server":
/// plans again and refuses ("skipped", Blocked) unless the fresh plan is
/// startable; removes a stale stopped container of the profile's name and
/// closes a leftover server window (its command ended, its container not
/// running) through the cleanup runner; writes the three last-launch files;
/// creates the session "vllm" when missing and opens the server window with
/// the launch shell line through the start runner, handing the window the
/// Docker client settings of `opts.Getenv`; then, with the state lock let
/// go, watches the launch for `opts.LaunchWatch`, reading the container the
/// way the launch line reaches Docker. The server log is created for the
/// user alone (0600) when missing. A
/// command that ended before its container ran is a failed start ("failed",
/// Started false) whose Reason and notes carry the window's last lines. A
/// watch whose looks Docker never answered ("unseen") is not a start either
/// ("failed", Started false): Reason and notes carry Docker's error, and the
/// window is left as it is. Never fails; no deadline of its own.
///
/// Hugging Face token values never reach an argument vector: every "-e" word
/// of the launch that holds a token, under any variable name
/// (installer::LaunchWordHoldsToken), moves into the token env file (mode
/// 0600, written here) and docker reads it through "--env-file"; the plan
/// refuses a token in any other argument. The server log is made 0600 when
/// an older one was open to others.
StartReport ExecuteStart(const sys::Context& ctx, const StartOptions& opts);

/// The way that frees the port of a start refused because it is busy, from
/// a fresh stop plan (StopAdvice), so that what the refusal advises is what
/// Stop / unload model does; "" for any other refusal (its notes name their
/// way) or without a read runner.
std::string startRefusalAdvice(const sys::Context& ctx, const StartOptions& opts,
                               const StartPlan& plan);

/// The shell line run in the server window: change to the state root, run
/// `command` with its output shown and appended to `log_path`, then print a
/// closing line and wait for Enter. Both paths are single-quoted.
std::string BuildLaunchShellCommand(const std::string& state_root, const std::string& command,
                                    const std::string& log_path);

/// The file, directly in the state root, through which docker receives the
/// profile's Hugging Face token.
inline constexpr std::string_view kTokenEnvFile = ".hf_token.env";

/// Teaches installer::MaskTokens the tokens a program run for `home` may come
/// to print: HF_TOKEN and HUGGING_FACE_HUB_TOKEN of `getenv`, those of the
/// active profile, and every value of the token env file the last launch
/// handed its server, whatever its variable. Reads only; a file that is
/// missing or unreadable teaches nothing.
void RememberKnownTokens(const std::string& home, const EnvLookup& getenv);

/// A launch's docker arguments with its token words taken out.
struct TokenSplit {
  std::vector<std::string> DockerArgs;  ///< unchanged when nothing was moved
  std::string EnvFileText;              ///< the moved words, one a line; "" when none
};

/// Moves every "-e" word that holds a token (installer::LaunchWordHoldsToken:
/// the words the shown line masks), and every other "-e" word of the same
/// variable, out of `docker_args` into env-file text, keeping their order so
/// the last one still wins. A word that names a variable without a value
/// ("-e HF_TOKEN") is one of them when the variable, as `getenv` (empty: the
/// process environment) holds it, carries a token
/// (installer::EnvEntryHoldsToken: one of the token's names, or a value
/// holding one): it moves as "NAME=value" of `getenv`, and goes when unset
/// there, so docker never takes it from the server window's environment.
/// "--env-file" and `env_file` take the place of the first one moved when
/// the text is not empty; every other word stays as it was.
TokenSplit splitTokenEnv(const std::vector<std::string>& docker_args, const std::string& env_file,
                         const EnvLookup& getenv = nullptr);

}  // namespace varnex::runtimeops
