/*
 * Wraps the runtime operations as commands that run later and hand back a message. The plan
 * commands set only the home directory and the read runner, while the execution commands add the
 * runners that change things and the time. The raw pointers put into the options stay valid
 * because each closure owns a shared pointer to its runner.
 */
#include "internal/frontend/runtime/commands.hpp"

#include <ctime>

#include "internal/sys/context.hpp"

namespace varnex::frontend {

namespace {

// Each command gets a context of its own on the background context, so
// closing a screen (or another command ending) never cuts it short.
sys::Context fresh(std::chrono::seconds limit) {
  // The limit counts from this call. The commands call it inside their closures, so time spent
  // between making a command and running it costs nothing.
  return sys::Context::Background().WithTimeout(limit);
}

}  // namespace

std::string nowRFC3339() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&t, &utc);
  // The result takes 20 characters and a terminator, which fits in 32 bytes. The literal Z is true
  // only because the fields were filled by `gmtime_r` and not by a local-time call.
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buf;
}

uikit::term::Cmd runReadyCmd(std::string home, ReadRunner read, std::string baseURL) {
  return uikit::term::Cmd([home = std::move(home), read = std::move(read),
                           baseURL = std::move(baseURL)]() -> uikit::term::Msg {
    // One context covers the whole gathering, so its probes share the 48 seconds and do not get
    // that long each.
    const sys::Context ctx = fresh(kReadyTimeout);
    // No port probe of our own: the operation then uses probe::Port.
    return readyResultMsg{runtimeops::GatherReadiness(ctx, home, read.get(), {}, probe::Health,
                                                      probe::Models, baseURL)};
  });
}

uikit::term::Cmd runStartPlanCmd(std::string home, ReadRunner read) {
  return uikit::term::Cmd([home = std::move(home), read = std::move(read)]() -> uikit::term::Msg {
    runtimeops::StartOptions opts;
    opts.Home = home;
    opts.Read = read.get();
    return startPlanMsg{runtimeops::PlanStart(fresh(kStartTimeout), opts)};
  });
}

// Differs from the plan command by the two mutating runners and `now`. That time was fixed when
// the command was made, so a late run still carries the earlier time.
uikit::term::Cmd runStartExecCmd(std::string home, ReadRunner read, StartRunnerRef start,
                                 CleanupRunnerRef clean, std::string now) {
  return uikit::term::Cmd([home = std::move(home), read = std::move(read), start = std::move(start),
                           clean = std::move(clean), now = std::move(now)]() -> uikit::term::Msg {
    runtimeops::StartOptions opts;
    opts.Home = home;
    opts.Read = read.get();
    opts.Mut = start.get();
    opts.Clean = clean.get();
    // The closure is not mutable, so its captures are const and are copied into the options, not
    // moved.
    opts.Now = now;
    return startReportMsg{runtimeops::ExecuteStart(fresh(kStartTimeout), opts)};
  });
}

namespace {

// Shared by the stop and restart previews, which differ only in the message type they wrap the
// plan in. That type is what tells the two results apart.
runtimeops::StopPlan planStop(const std::string& home, const ReadRunner& read) {
  runtimeops::StopOptions opts;
  opts.Home = home;
  opts.Read = read.get();
  return runtimeops::PlanStop(fresh(kStopTimeout), opts);
}

}  // namespace

uikit::term::Cmd runStopPlanCmd(std::string home, ReadRunner read) {
  return uikit::term::Cmd([home = std::move(home), read = std::move(read)]() -> uikit::term::Msg {
    return stopPlanMsg{planStop(home, read)};
  });
}

uikit::term::Cmd runStopExecCmd(std::string home, ReadRunner read, CleanupRunnerRef clean,
                                probe::PortFunc port, probe::CheckFunc health, std::string now) {
  return uikit::term::Cmd([home = std::move(home), read = std::move(read), clean = std::move(clean),
                           port = std::move(port), health = std::move(health),
                           now = std::move(now)]() -> uikit::term::Msg {
    runtimeops::StopOptions opts;
    opts.Home = home;
    opts.Read = read.get();
    opts.Port = port;
    // Stopping mutates through the cleanup runner; no start runner is passed in, so this command
    // has none to hand on.
    opts.Mut = clean.get();
    opts.Health = health;
    opts.Now = now;
    return stopReportMsg{runtimeops::ExecuteStop(fresh(kStopTimeout), opts)};
  });
}

uikit::term::Cmd runRestartPlanCmd(std::string home, ReadRunner read) {
  return uikit::term::Cmd([home = std::move(home), read = std::move(read)]() -> uikit::term::Msg {
    return restartPlanMsg{planStop(home, read)};
  });
}

uikit::term::Cmd runRestartExecCmd(std::string home, ReadRunner read, CleanupRunnerRef clean,
                                   StartRunnerRef start, std::string now) {
  return uikit::term::Cmd([home = std::move(home), read = std::move(read), clean = std::move(clean),
                           start = std::move(start), now = std::move(now)]() -> uikit::term::Msg {
    runtimeops::RestartOptions opts;
    opts.Home = home;
    opts.Read = read.get();
    opts.StopMut = clean.get();
    opts.StartMut = start.get();
    opts.Now = now;
    // A single deadline spans both halves: 120 seconds equals the stop's 56 plus the start's 64,
    // but a slow stop eats into the start's share.
    return restartReportMsg{runtimeops::ExecuteRestart(fresh(kRestartTimeout), opts)};
  });
}

}  // namespace varnex::frontend
