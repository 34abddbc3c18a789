#include "internal/runtimeops/start.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>

#include "internal/installer/launch/container.hpp"
#include "internal/installer/launch/snapshots.hpp"
#include "internal/installer/launch/token_mask.hpp"
#include "internal/installer/state/oplock.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/probe/launch_snapshot.hpp"
#include "internal/runtimeops/containers.hpp"
#include "internal/runtimeops/port_holder.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {

std::string OrDefault(const std::string& text, const char* fallback) {
  return text.empty() ? std::string(fallback) : text;
}

std::string_view EnvKey(std::string_view word) { return word.substr(0, word.find('=')); }

// The line that runs in the window. A launch that carries a token gets it
// through a 0600 file docker reads itself, so the value is in no argv (docker's,
// sg's, the shell's or tmux's); without a token an old file is removed.
sys::Result<std::string> PrepareRunLine(const std::string& state_root,
                                        const installer::LaunchPreview& preview,
                                        const EnvLookup& getenv) {
  const std::string env_file = sys::JoinPath(state_root, kTokenEnvFile);
  TokenSplit split = splitTokenEnv(preview.DockerArgs, env_file, getenv);
  if (split.EnvFileText.empty() && sys::PathExists(env_file)) {
    if (auto gone = sys::RemovePath(env_file); !gone.ok()) {
      return sys::Error("could not remove the old token file: " + gone.error().message(),
                        gone.error());
    }
  }
  if (split.DockerArgs == preview.DockerArgs) return preview.RunCommand;
  if (!split.EnvFileText.empty()) {
    if (auto w = sys::WriteFileAtomic(env_file, split.EnvFileText, 0600); !w.ok()) {
      return sys::Error("could not write the token file: " + w.error().message(), w.error());
    }
  }
  return installer::renderLaunchCommand(split.DockerArgs, preview.VLLMArgs, preview.DockerDirect);
}

// The server's output is appended to its log by the window's shell; made
// here first, when missing, so the log is the user's alone: the server may
// print its token. A log an older launch left open to others is closed to
// them (a link there is left as it is).
void CreatePrivateLog(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) ::close(fd);
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
    (void)::fchmod(fd, 0600);
  }
  ::close(fd);
}

}  // namespace

void RememberKnownTokens(const std::string& home, const EnvLookup& getenv) {
  installer::RememberEnvTokens(getenv);
  const installer::Paths paths = installer::Resolve(home);
  // Reading the profile is what teaches its tokens.
  (void)ReadActiveProfile(paths);
  const std::string env_file = sys::JoinPath(paths.StateRoot, kTokenEnvFile);
  if (!sys::IsRegularFile(env_file)) return;
  // Every line of the file is a variable that carried a token, whatever its
  // name.
  if (auto text = sys::ReadFile(env_file, 64 * 1024); text.ok()) {
    installer::RememberAssignedTokens(*text);
    for (const auto& line : sys::Split(*text, "\n")) {
      if (const size_t eq = line.find('='); eq != std::string::npos) {
        installer::RememberToken(std::string_view(line).substr(eq + 1));
      }
    }
  }
}

TokenSplit splitTokenEnv(const std::vector<std::string>& docker_args, const std::string& env_file,
                         const EnvLookup& getenv) {
  // Environment words come in "-e" pairs; the first pass learns which
  // variables carry a token, the second moves every word of those variables.
  // A word that names a variable without a value hands docker the variable
  // of its own environment: the server window's, which tmux gave it and
  // which may hold a token long since unset. Such a word of a token's
  // variable takes its value from this start's environment instead.
  auto named = [&getenv](std::string_view name) {
    return std::string(name) + "=" + EnvValue(getenv, name);
  };
  std::set<std::string, std::less<>> keys;
  for (size_t i = 0; i + 1 < docker_args.size(); ++i) {
    if (docker_args[i] != "-e") continue;
    const std::string& w = docker_args[++i];
    const bool bare = w.find('=') == std::string::npos;
    if (bare ? installer::EnvEntryHoldsToken(named(w)) : installer::LaunchWordHoldsToken(w)) {
      keys.emplace(EnvKey(w));
    }
  }
  TokenSplit out;
  if (keys.empty()) {
    out.DockerArgs = docker_args;
    return out;
  }
  std::optional<size_t> first;
  for (size_t i = 0; i < docker_args.size(); ++i) {
    if (docker_args[i] != "-e" || i + 1 >= docker_args.size()) {
      out.DockerArgs.push_back(docker_args[i]);
      continue;
    }
    const std::string& w = docker_args[++i];
    if (keys.count(EnvKey(w)) == 0) {
      out.DockerArgs.insert(out.DockerArgs.end(), {"-e", w});
      continue;
    }
    if (!first) first = out.DockerArgs.size();
    if (w.find('=') != std::string::npos) {
      out.EnvFileText += w + "\n";
      continue;
    }
    // Unset here, it is left out: docker would read it from the window. A
    // value on more than one line cannot stand in the file.
    const std::string line = named(w);
    if (line.size() > w.size() + 1 && line.find_first_of("\n\r") == std::string::npos) {
      out.EnvFileText += line + "\n";
    }
  }
  if (first && !out.EnvFileText.empty()) {
    out.DockerArgs.insert(out.DockerArgs.begin() + static_cast<std::ptrdiff_t>(*first),
                          {"--env-file", env_file});
  }
  return out;
}

std::string startRefusalAdvice(const sys::Context& ctx, const StartOptions& opts,
                               const StartPlan& plan) {
  if (plan.State != kStartPortBusy || opts.Read == nullptr) return "";
  // The way that frees the port is the one Stop takes for what holds it.
  return StopAdvice(
      PlanStop(ctx, StopOptions{.Home = opts.Home, .Read = opts.Read, .Port = opts.Port}));
}

std::string BuildLaunchShellCommand(const std::string& state_root, const std::string& command,
                                    const std::string& log_path) {
  return "cd " + sys::ShellQuote(state_root) + " && " + command + " 2>&1 | tee -a " +
         sys::ShellQuote(log_path) + "; printf '\\n" + std::string(kServerExitedLine) + "'; read _";
}

namespace {

// What opening the server window left to do: the report so far, and the
// plan it acted on when a window was opened.
struct Opened {
  StartReport report;
  std::optional<StartPlan> plan;
};

Opened OpenServerWindow(const sys::Context& ctx, const StartOptions& opts);
StartReport WatchOpenedLaunch(const sys::Context& ctx, const StartOptions& opts,
                              const StartPlan& plan, StartReport r);

}  // namespace

StartReport ExecuteStart(const sys::Context& ctx, const StartOptions& opts) {
  // The window's last lines may carry the environment's token too.
  installer::RememberEnvTokens(opts.Getenv);
  Opened opened;
  {
    // One writer at a time: a second start waits for the first, then plans
    // again and finds the server it opened. The lock goes once the window is
    // open, so that a start waiting on it meets that window instead of the
    // lock's time-out while this one watches its launch.
    auto lock = installer::LockOperation(installer::Resolve(opts.Home).StateRoot,
                                         installer::kStateLock, "start");
    if (!lock.ok()) {
      StartReport busy;
      busy.StartedAt = busy.CompletedAt = opts.Now;
      busy.Result = kStartResultFailed;
      busy.Reason = lock.error().message();
      busy.Notes.push_back("nothing was started or changed.");
      return busy;
    }
    opened = OpenServerWindow(ctx, opts);
  }
  if (!opened.plan) return opened.report;
  return WatchOpenedLaunch(ctx, opts, *opened.plan, std::move(opened.report));
}

namespace {

Opened OpenServerWindow(const sys::Context& ctx, const StartOptions& opts) {
  Opened out;
  const StartPlan plan = PlanStart(ctx, opts);
  StartReport& r = out.report;
  r.StartedAt = opts.Now;
  r.CompletedAt = opts.Now;
  r.ActiveProfilePath = plan.ActiveProfilePath;
  r.Container = plan.Container;
  r.Image = plan.Image;
  r.Model = plan.Model;
  r.Port = plan.Port;
  r.TmuxTarget = plan.TmuxTarget;
  r.LogPath = plan.LogPath;
  r.Command = plan.Command;

  auto fail = [&out](std::string note) {
    out.report.Result = kStartResultFailed;
    out.report.Notes.push_back(std::move(note));
    return std::move(out);
  };

  if (!plan.Startable) {
    r.Blocked = true;
    r.Reason = plan.State;
    r.Result = kStartResultSkipped;
    r.Notes = plan.Notes;
    if (std::string way = startRefusalAdvice(ctx, opts, plan); !way.empty()) {
      r.Notes.push_back(std::move(way));
    }
    r.Notes.push_back(std::string(kStartNothingChanged));
    return out;
  }
  if (opts.Mut == nullptr) return fail("no start runner; nothing was started");

  if (plan.ContainerFound) {
    // The host may have changed since the plan was shown: the name is checked
    // again right before the removal.
    if (!installer::SafeContainerName(plan.Container)) {
      return fail(
          "container name failed the safety check at execution; the stale container was not "
          "removed and nothing was started");
    }
    if (opts.Clean == nullptr) {
      return fail("no cleanup runner; the stale container was not removed and nothing was started");
    }
    // The way the plan reached Docker, which the launch line takes too.
    const CmdResult rm = uninstaller::RunDockerVia(ctx, *opts.Clean, !plan.Preview.DockerDirect,
                                                   {"rm", "-f", plan.Container});
    switch (uninstaller::containerRemovalOf(rm)) {
      case uninstaller::ContainerRemoval::kFailed:
        return fail("could not remove the stale container " + plan.Container + ": " +
                    OrDefault(uninstaller::containerRemovalError(rm), "docker rm -f failed"));
      case uninstaller::ContainerRemoval::kAbsent:
        // Gone since the plan looked: the name is free all the same.
        r.Notes.push_back("the stale stopped container " + plan.Container +
                          " was already gone before starting");
        break;
      case uninstaller::ContainerRemoval::kRemoved:
        r.StaleContainerRemoved = true;
        r.Mutated = true;
        r.Notes.push_back("removed the stale stopped container " + plan.Container +
                          " before starting");
        break;
    }
  }

  bool session = plan.SessionFound;
  if (plan.WindowLeftover) {
    // The window of a server that exited is closed by its exact target, the
    // way the stop closes it; a window closed in the meantime (Enter in it)
    // is as good.
    if (opts.Clean == nullptr) {
      return fail(
          "no cleanup runner; the leftover server window was not closed and nothing was started");
    }
    const CmdResult kill =
        opts.Clean->Run(ctx, "tmux", {"kill-window", "-t", std::string(kExactTmuxTarget)});
    const StartTmux now = gatherStartTmux(ctx, *opts.Read);
    if (!now.Err.empty()) {
      // A window listing that failed is not a closed window.
      r.LeftoverWindowClosed = kill.Success;
      r.Mutated = r.Mutated || kill.Success;
      return fail("tmux did not answer whether the leftover server window " +
                  std::string(kTmuxTarget) + " was closed (" + now.Err + "); nothing was started");
    }
    if (now.Window) {
      return fail("could not close the leftover server window " + std::string(kTmuxTarget) + ": " +
                  OrDefault(kill.Err, "tmux kill-window failed"));
    }
    r.LeftoverWindowClosed = kill.Success;
    r.Mutated = r.Mutated || kill.Success;
    r.Notes.push_back("closed the leftover server window " + std::string(kTmuxTarget) +
                      " of a server that had exited");
    // The window may have been the session's last one.
    session = now.Session;
  }

  const installer::Paths paths = installer::Resolve(opts.Home);
  if (auto made = sys::MkdirAll(paths.LogsDir(), 0755); !made.ok()) {
    return fail("could not create the logs directory: " + made.error().message());
  }
  CreatePrivateLog(paths.CurrentLog());
  if (auto w = installer::WriteLaunchSnapshots(paths.StateRoot, paths.ModelRoot, plan.Preview);
      !w.ok()) {
    r.Notes.push_back("could not write the launch snapshots: " + w.error().message());
  } else {
    r.SnapshotsWritten = true;
  }
  // A server is never started while the snapshot reads as a dry-run
  // preview's: every reader would take it for a launch that never happened,
  // and this one for none.
  if (const probe::LaunchSnapshot snap = probe::ReadLaunchSnapshot(paths.LastLaunchEnv());
      snap.Preview) {
    return fail("the launch snapshot still reads as a preview (" + snap.PreviewNote() +
                "), so this launch would not be recorded; nothing was started");
  }

  auto run_line = PrepareRunLine(paths.StateRoot, plan.Preview, opts.Getenv);
  if (!run_line.ok()) return fail(run_line.error().message() + "; nothing was started");

  if (!session) {
    const CmdResult created =
        opts.Mut->Run(ctx, "tmux", {"new-session", "-d", "-s", "vllm", "-n", "shell"});
    if (!created.Success) {
      return fail("could not create the tmux session: " +
                  OrDefault(created.Err, "tmux new-session failed"));
    }
    r.SessionCreated = true;
    r.Mutated = true;
  }

  const std::string shell_line =
      BuildLaunchShellCommand(paths.StateRoot, *run_line, paths.CurrentLog());
  // The window runs docker with the engine this start checked, not the one
  // the tmux server's own environment names.
  std::vector<std::string> window_args = {"new-window", "-t", std::string(kNewWindowTarget), "-n",
                                          "vllm-server"};
  for (auto& a : tmuxEnvArgs(DockerClientEnv(opts.Getenv))) window_args.push_back(std::move(a));
  window_args.push_back(shell_line);
  const CmdResult window = opts.Mut->Run(ctx, "tmux", window_args);
  if (!window.Success) {
    return fail("could not create the server window: " +
                OrDefault(window.Err, "tmux new-window failed"));
  }
  r.WindowCreated = true;
  r.Mutated = true;
  out.plan = plan;
  return out;
}

StartReport WatchOpenedLaunch(const sys::Context& ctx, const StartOptions& opts,
                              const StartPlan& plan, StartReport r) {
  // The window runs docker in the foreground: watch whether its container
  // comes up or the command ends, so an at-once failure is not told as a
  // start.
  LaunchWatch watch{.Outcome = std::string(kLaunchSent)};
  if (opts.Read != nullptr && opts.LaunchWatch.count() > 0) {
    // The container is read the way the launch line reaches Docker: on a
    // host where only the docker group answers, a direct look never sees it.
    watch = WatchLaunch(ctx, *opts.Read, plan.Container, opts.LaunchWatch, kLaunchWatchEvery,
                        plan.Preview.DockerDirect ? DockerRoute::kDirect : DockerRoute::kGroup);
  }
  r.Launch = watch.Outcome;
  if (watch.Outcome == kLaunchExited) {
    r.WindowTail = watch.WindowTail;
    const std::string headline = launchHeadline(r.WindowTail);
    r.Reason = "the server exited right after its start: " +
               (headline.empty() ? std::string("its window showed no output") : headline);
    r.Notes.push_back("The server's command ended before its container " + plan.Container +
                      " was running; nothing is serving.");
    if (!r.WindowTail.empty()) {
      r.Notes.push_back("Last lines of the server window " + std::string(kTmuxTarget) + ":");
      for (const auto& line : r.WindowTail) r.Notes.push_back("  " + line);
    }
    r.Notes.push_back("The log keeps the whole output: " + r.LogPath);
    r.Result = kStartResultFailed;
    return r;
  }
  if (watch.Outcome == kLaunchUnseen) {
    // The command was sent, but with no answer from Docker nothing shows
    // that it reached its container: a launch nobody saw is not a start.
    const std::string err = OrDefault(watch.DockerErr, "no answer");
    r.Reason = "Docker did not answer while the launch was watched: " + err;
    r.Notes.push_back("Docker did not answer while the launch was watched (" + err +
                      "), so whether the container " + plan.Container +
                      " exists or runs is unknown; the start is not confirmed.");
    r.Notes.push_back("The start command was sent to tmux " + std::string(kTmuxTarget) +
                      " and its window was left open; check Status once Docker answers. Its "
                      "output goes to " +
                      r.LogPath + ".");
    r.Result = kStartResultFailed;
    return r;
  }
  r.Started = true;
  r.Result = kStartResultStarted;
  r.Notes.push_back("Start command sent to tmux " + std::string(kTmuxTarget) +
                    "; only the active profile's runtime was started.");
  if (watch.Outcome == kLaunchLaunched) {
    r.Notes.push_back("The container " + plan.Container + " is running.");
  } else if (opts.Read != nullptr && opts.LaunchWatch.count() > 0) {
    r.Notes.push_back("The container " + plan.Container + " was not running yet after " +
                      sys::FormatSpan(opts.LaunchWatch) +
                      "; it may still be starting (an image pull or a model load takes a while). "
                      "Its output goes to " +
                      r.LogPath + ".");
  }
  return r;
}

}  // namespace

}  // namespace varnex::runtimeops
