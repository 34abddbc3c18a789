/*
 * Finds or creates the "debug" window in the tmux session "vllm" and gives the command that takes
 * the user there. PlanDebugShell only looks and reports through flags and notes. PrepareDebugShell
 * looks again and creates what is lacking, the session before the window, and
 * DebugShellHandoffArgv names the last step. ExecDebugShellRunner checks each command against a
 * fixed list of forms before running it. A tmux that gave no clear answer is kept apart from one
 * that said "not there", and only the second leads to a creation.
 */
#include "internal/runtimeops/debug_shell.hpp"

#include "internal/installer/state/paths.hpp"
#include "internal/probe/tmux.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {

// Prints the bare window name on each line, so a line can be compared whole with "debug". The
// allowlist and the listing command share it; if they differed, the listing would be refused.
constexpr std::string_view kWindowNameFormat = "#{window_name}";

// Where the "-e NAME=VALUE" pairs of the debug window's form begin.
constexpr size_t kDebugWindowEnvAt = 6;

// Applies the rule PrepareDebugShell checks beforehand, so a directory accepted there is not
// refused here.
bool WorkdirSlot(std::string_view dir) { return validDebugWorkdir(dir); }

// Each form is one complete tmux command with a slot per argument, and only the working directory
// is open. A new or changed command in the functions below needs its form here too, or
// ExecDebugShellRunner refuses it. The "-e" pairs do not appear because they are taken out before
// matching.
const std::vector<std::vector<sys::ArgSlot>>& DebugShellForms() {
  static const std::vector<std::vector<sys::ArgSlot>> forms = {
      {{"-V"}},
      {{"has-session"}, {"-t"}, {kDebugSessionTarget}},
      {{"list-windows"}, {"-t"}, {kDebugSessionTarget}, {"-F"}, {kWindowNameFormat}},
      {{"new-session"},
       {"-d"},
       {"-s"},
       {"vllm"},
       {"-n"},
       {"shell"},
       {"-c"},
       sys::FreeSlot(WorkdirSlot)},
      {{"new-window"},
       {"-d"},
       {"-t"},
       {kDebugWindowParent},
       {"-n"},
       {"debug"},
       {"-c"},
       sys::FreeSlot(WorkdirSlot)},
      {{"switch-client"}, {"-t"}, {kDebugTarget}},
      {{"attach-session"}, {"-t"}, {kDebugTarget}},
  };
  return forms;
}

// The detail of a failed creation: the runner's text, else what tmux said.
std::string CreationDetail(const sys::CmdResult& r, std::string_view fallback) {
  if (!r.Err.empty()) return r.Err;
  if (!r.Stderr.empty()) return r.Stderr;
  // Used when both texts are empty, so the message still says which step failed.
  return std::string(fallback);
}

}  // namespace

sys::Result<void> allowDebugShellCommand(const std::string& name,
                                         const std::vector<std::string>& args) {
  if (name != "tmux") {
    return sys::Error("command " + sys::Quote(name) +
                      " is not on the debug-shell allowlist (only tmux is permitted)");
  }
  // The debug window may carry the Docker client settings before its "-c".
  const auto plain = withoutClientEnv(args, kDebugWindowEnvAt);
  // "new-window -d -t <parent> -n debug" fills indexes 0 to 5, so the pairs can start only at 6.
  // When the arguments do not reduce to a plain form, nothing matches and the refusal shows them
  // as given.
  for (const auto& form : DebugShellForms()) {
    if (plain && sys::MatchesForm(form, *plain)) return sys::Ok();
  }
  return sys::Error(sys::RefusedFormText(
      "tmux", plain ? *plain : args, DebugShellForms(),
      "debug shell: only the fixed =vllm:=debug checks/creates/handoff"));
}

sys::CmdResult ExecDebugShellRunner::Run(const sys::Context& ctx, const std::string& name,
                                         const std::vector<std::string>& args) const {
  // Built before the check because a refused result carries the command text as well.
  std::string display = sys::CommandText(name, args);
  if (auto allowed = allowDebugShellCommand(name, args); !allowed.ok()) {
    return sys::Refused(std::move(display), allowed.error().message());
  }
  sys::RunOptions opts;
  opts.cap = sys::kMutationCap;
  return sys::RunCaptured(ctx, std::move(display), name, args, opts);
}

bool isExistingDir(const std::string& path) { return !path.empty() && sys::IsDir(path); }

// The empty test must come first, since front() on an empty view is undefined. The explicit length
// 2 keeps the NUL in the search set; without it the literal would end there and "#" would be lost
// too. "/srv/a#b" is refused, and so is the relative "srv/a".
bool validDebugWorkdir(std::string_view dir) {
  // tmux expands formats in a -c directory, so "#(...)" in it would run a
  // shell command: "#" is refused outright.
  return !dir.empty() && dir.front() == '/' &&
         dir.find_first_of(std::string_view("\0#", 2)) == std::string_view::npos;
}

// Falls back to the home directory as given, without checking it; PrepareDebugShell validates the
// result before use.
std::string ResolveDebugShellWorkdir(const std::string& home) {
  const std::string state_root = installer::Resolve(home).StateRoot;
  return isExistingDir(state_root) ? state_root : home;
}

installer::TmuxListing debugWindowListing(const sys::Context& ctx, const DebugShellRunner& runner) {
  return installer::TmuxListing::Of(
      runner.Run(ctx, "tmux",
                 {"list-windows", "-t", std::string(kDebugSessionTarget), "-F",
                  std::string(kWindowNameFormat)}));
}

bool debugWindowListed(const installer::TmuxListing& windows) {
  // False here covers both "no such window" and "no answer", so a caller about to create the
  // window must test Unseen() first.
  if (!windows.Answered()) return false;
  for (const auto& line : *windows.Lines()) {
    if (sys::TrimSpace(line) == "debug") return true;
  }
  return false;
}

bool debugWindowExists(const sys::Context& ctx, const DebugShellRunner& runner) {
  return debugWindowListed(debugWindowListing(ctx, runner));
}

// Stops at the first answer that settles the matter, so later flags keep their defaults. It
// creates nothing.
DebugShellPlan PlanDebugShell(const sys::Context& ctx, const std::string& home,
                              const DebugShellRunner* runner) {
  DebugShellPlan plan;
  plan.Target = std::string(kDebugShownTarget);
  plan.Session = "vllm";
  plan.Window = "debug";
  plan.Workdir = ResolveDebugShellWorkdir(home);
  if (runner == nullptr) {
    plan.Notes.push_back("tmux state could not be determined");
    return plan;
  }
  // Set before tmux has answered: together with an unset TmuxAvailable it means that tmux was
  // asked and failed, not that nobody asked.
  plan.TmuxChecked = true;
  if (!runner->Run(ctx, "tmux", {"-V"}).Success) {
    plan.Notes.push_back("tmux is not available; no debug shell can be opened");
    return plan;
  }
  plan.TmuxAvailable = true;
  // No session yet is no error: the preparation will create it.
  const sys::CmdResult has =
      runner->Run(ctx, "tmux", {"has-session", "-t", std::string(kDebugSessionTarget)});
  if (!has.Success) {
    if (const installer::TmuxListing seen = installer::TmuxListing::Of(has); seen.Unseen()) {
      plan.Notes.push_back("tmux did not answer whether the session vllm exists: " + seen.Said());
    }
    return plan;
  }
  plan.SessionFound = true;
  const installer::TmuxListing windows = debugWindowListing(ctx, *runner);
  if (windows.Unseen()) {
    plan.Notes.push_back("tmux did not answer whether the window vllm:debug exists: " +
                         windows.Said());
  }
  plan.WindowFound = debugWindowListed(windows);
  return plan;
}

// Safe to repeat: an existing session or window is reused, and SessionCreated and WindowCreated
// tell what this call added. Every early failure returns with Err set and without setting OK.
DebugShellPrep PrepareDebugShell(const sys::Context& ctx, const std::string& home,
                                 const DebugShellRunner* runner, const EnvLookup& getenv) {
  DebugShellPrep prep;
  prep.Workdir = ResolveDebugShellWorkdir(home);
  if (runner == nullptr) {
    prep.Err = "no debug-shell runner available";
    return prep;
  }
  // Checked before the first tmux command, so a bad directory cannot leave a new session behind
  // without its debug window.
  if (!validDebugWorkdir(prep.Workdir)) {
    prep.Err = "working directory is not a usable absolute path: " + prep.Workdir;
    return prep;
  }
  if (!runner->Run(ctx, "tmux", {"-V"}).Success) {
    prep.Err = "tmux is not available";
    return prep;
  }
  const sys::CmdResult has =
      runner->Run(ctx, "tmux", {"has-session", "-t", std::string(kDebugSessionTarget)});
  if (!has.Success) {
    // Only tmux's word that the session is not there lets one be made.
    if (const installer::TmuxListing seen = installer::TmuxListing::Of(has); seen.Unseen()) {
      prep.Err = "tmux did not answer whether the session vllm exists: " + seen.Said();
      return prep;
    }
    // The first window is called "shell", not "debug", so new and existing sessions go through the
    // same window step below.
    const sys::CmdResult created = runner->Run(
        ctx, "tmux", {"new-session", "-d", "-s", "vllm", "-n", "shell", "-c", prep.Workdir});
    if (!created.Success) {
      prep.Err = "could not create the tmux session: " +
                 CreationDetail(created, "tmux new-session failed");
      return prep;
    }
    // Recorded at once, so a later failure still reports the session that now exists.
    prep.SessionCreated = true;
  }
  const installer::TmuxListing windows = debugWindowListing(ctx, *runner);
  if (windows.Unseen()) {
    // A listing that failed is no missing window: a second one is not made.
    prep.Err = "tmux did not answer whether the window vllm:debug exists: " + windows.Said();
    return prep;
  }
  if (debugWindowListed(windows)) {
    prep.OK = true;
    return prep;
  }
  // With "-d" the new window does not become the current one; moving there is left to the handoff.
  std::vector<std::string> args = {"new-window", "-d",   "-t", std::string(kDebugWindowParent),
                                   "-n",         "debug"};
  // The pairs must directly follow "debug" and precede "-c", the place where the allowlist looks
  // for them.
  for (auto& a : tmuxEnvArgs(DockerClientEnv(getenv))) args.push_back(std::move(a));
  args.insert(args.end(), {"-c", prep.Workdir});
  const sys::CmdResult window = runner->Run(ctx, "tmux", args);
  if (!window.Success) {
    prep.Err =
        "could not create the debug window: " + CreationDetail(window, "tmux new-window failed");
    return prep;
  }
  prep.WindowCreated = true;
  prep.OK = true;
  return prep;
}

// Inside tmux the running client is switched, because attaching from there would nest one session
// in another.
std::vector<std::string> DebugShellHandoffArgv(bool insideTmux) {
  if (insideTmux) return {"tmux", "switch-client", "-t", std::string(kDebugTarget)};
  return {"tmux", "attach-session", "-t", std::string(kDebugTarget)};
}

}  // namespace varnex::runtimeops
