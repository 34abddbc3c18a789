/*
 * Admits a fixed set of tmux and docker commands, matched word by word, and starts nothing else.
 * ExecCleanupRunner::Run asks allowCleanupCommand first and launches the process only on a match;
 * a refusal comes back as an ordinary CmdResult. A command sent through sg is unwrapped to its
 * docker words and judged by the same table, so both routes admit the same commands.
 * containerRemovalOf and containerRemovalError then interpret the result of a container removal.
 */
#include "internal/uninstaller/cleanup_runner.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "internal/installer/images/oplog.hpp"
#include "internal/installer/images/tuned.hpp"
#include "internal/installer/launch/container.hpp"
#include "internal/installer/runners/docker_route.hpp"
#include "internal/sys/process.hpp"
#include "internal/sys/runner.hpp"
#include "internal/sys/text.hpp"

namespace varnex::uninstaller {
namespace {

constexpr std::string_view kEagerPrefix = "local/llm-scaler-vllm:";

// The image argument of "docker rmi": a removable reference exactly as
// given. The tuned-tag test trims, so blanks around a tag are refused here
// before they can reach docker.
bool RemovableImageArg(std::string_view ref) {
  return sys::FreeArgOK(ref) && SafeRemovableImageRef(ref);
}

// The admitted mutations of one program and what its refusals say is
// admitted.
struct CleanupProgram {
  std::string_view program;
  // One entry per admitted argument list, one slot per word: fixed text, or a FreeSlot whose check
  // decides.
  std::vector<std::vector<sys::ArgSlot>> forms;
  std::string_view allowed;  ///< what the refusal says is admitted
};

const std::vector<CleanupProgram>& CleanupForms() {
  using sys::FreeSlot;
  // Built on first use and then shared. The refusal text is not derived from the forms, so a new
  // form also needs a change to `allowed`.
  static const std::vector<CleanupProgram> table = {
      {"tmux",
       {
           {{"kill-session"}, {"-t"}, {"=vllm"}},
           {{"kill-window"}, {"-t"}, FreeSlot(safeVllmWindowTarget)},
       },
       "mutation: kill-session -t =vllm, kill-window -t =vllm:=<window>"},
      {"docker",
       {
           {{"rm"}, {"-f"}, FreeSlot(installer::SafeContainerName)},
           {{"rmi"}, FreeSlot(RemovableImageArg)},
       },
       "mutation: rm -f <safe-container-name> or rmi <Varnex-owned-local-image> only"},
  };
  return table;
}

}  // namespace

ContainerRemoval containerRemovalOf(const CmdResult& rm) {
  // A refused or killed command said nothing of its own.
  if (rm.ExitCode >= 0) {
    // The newline keeps the phrase from forming across the end of one stream and the start of the
    // other; lowering the case makes Docker's capital "N" irrelevant.
    const std::string said = sys::ToLower(rm.Stderr + "\n" + rm.Stdout);
    if (sys::Contains(said, "no such container")) return ContainerRemoval::kAbsent;
  }
  return rm.Success ? ContainerRemoval::kRemoved : ContainerRemoval::kFailed;
}

std::string containerRemovalError(const CmdResult& rm) {
  std::string text(sys::TrimSpace(rm.Err));
  // Only the first non-blank line counts, whether or not it is appended. Err "docker exited with
  // status 1" with Stderr "\npermission denied\nmore" gives "docker exited with status 1:
  // permission denied".
  for (const auto& line : sys::Split(rm.Stderr, "\n")) {
    const std::string_view said = sys::TrimSpace(line);
    if (said.empty()) continue;
    if (!sys::Contains(text, said)) {
      text += (text.empty() ? "" : ": ") + installer::boundedLine(said);
    }
    break;
  }
  return text;
}

bool safeVllmWindowTarget(std::string_view target) {
  constexpr std::string_view kPrefix = "=vllm:=";
  if (!target.starts_with(kPrefix)) return false;
  std::string_view window = target.substr(kPrefix.size());
  // Neither ":" nor "." is admitted, since tmux separates session, window and pane with them and
  // the name could otherwise extend the target.
  if (window.empty() || !sys::AllOf(window, "-_")) return false;
  // tmux reads a leading "-" or "+" as an offset from the current window and
  // a number as an index, even after "=": neither names a window.
  if (window.front() == '-' || window.front() == '+') return false;
  // At least one character must not be a digit: "2a" passes at its "a", "12" finds none and is
  // refused.
  return window.find_first_not_of("0123456789") != std::string_view::npos;
}

bool SafeEagerImageRef(std::string_view ref) {
  if (!ref.starts_with(kEagerPrefix)) return false;
  std::string_view rest = ref.substr(kEagerPrefix.size());
  // The suffix alone is 8 characters, so something must precede it: "0eager-v3" has 9 and passes,
  // a bare "eager-v3" does not.
  return rest.size() > 8 && rest.ends_with("eager-v3") && sys::AllOf(ref, "-./:_");
}

bool SafeRemovableImageRef(std::string_view ref) {
  return SafeEagerImageRef(ref) || installer::IsKnownTunedImageTag(ref);
}

CmdResult RunDockerVia(const sys::Context& ctx, const CleanupRunner& runner, bool via_group,
                       const std::vector<std::string>& args) {
  const installer::DockerRoute route = installer::dockerVia(via_group, args);
  return runner.Run(ctx, route.program, route.args);
}

sys::Result<void> allowCleanupCommand(const std::string& name,
                                      const std::vector<std::string>& args) {
  if (name == "sg") {
    // Through the docker group: exactly the docker forms, quoted.
    if (auto docker = installer::sgDockerArgs(args);
        docker && allowCleanupCommand("docker", *docker).ok()) {
      // The recursion goes one level deep, because "docker" skips this branch and is looked up in
      // the table.
      return sys::Ok();
    }
    // Used for the refusal text alone and never matched to admit a command; its last slot accepts
    // no string.
    static const std::vector<std::vector<sys::ArgSlot>> kSgForm = {
        {{"docker"}, {"-c"}, sys::FreeSlot([](std::string_view) { return false; })}};
    return sys::Error(sys::RefusedFormText(
        "sg", args, kSgForm,
        "mutation: docker -c <rm -f <safe-container-name> or rmi <Varnex-owned-local-image>, each "
        "word single-quoted> only"));
  }
  for (const auto& entry : CleanupForms()) {
    // The comparison is exact, so a path such as "/usr/bin/docker" falls through to the last
    // refusal.
    if (entry.program != name) continue;
    for (const auto& form : entry.forms) {
      if (sys::MatchesForm(form, args)) return sys::Ok();
    }
    return sys::Error(sys::RefusedFormText(name, args, entry.forms, entry.allowed));
  }
  return sys::Error(
      fmt::format("command {} is not on the cleanup mutation allowlist", sys::Quote(name)));
}

sys::Result<std::string> ExecCleanupRunner::Look(std::string_view name) const {
  if (std::find(cleanupLookupAllowlist.begin(), cleanupLookupAllowlist.end(), name) ==
      cleanupLookupAllowlist.end()) {
    return sys::Error(
        fmt::format("command {} is not on the cleanup look-up allowlist", sys::Quote(name)));
  }
  return sys::LookPath(name);
}

CmdResult ExecCleanupRunner::Run(const sys::Context& ctx, const std::string& name,
                                 const std::vector<std::string>& args) const {
  // Built before the check because a refusal reports the command text too.
  std::string display = sys::CommandText(name, args);
  if (auto allowed = allowCleanupCommand(name, args); !allowed.ok()) {
    return sys::Refused(std::move(display), allowed.error().message());
  }
  sys::RunOptions opts;
  opts.cap = sys::kMutationCap;
  return sys::RunCaptured(ctx, std::move(display), name, args, opts);
}

}  // namespace varnex::uninstaller
