/*
 * Runs one restart through the injected executeRestart and writes its outcome as one JSON
 * envelope. apiRestart refuses leftover arguments, fills the options from deps, and hands the
 * report to restartDataFromReport, which converts the stop half and, when present, the start half;
 * ToJson then lays the result out.
 */
#include "internal/api/restart.hpp"

#include <chrono>

#include "internal/api/api.hpp"
#include "internal/api/output.hpp"

namespace varnex::api {

sys::Json ToJson(const apiRestartData& d) {
  sys::Json j;
  j["stopped"] = d.stopped;
  j["started"] = d.started;
  j["start_reached"] = d.start_reached;
  j["state"] = d.state;
  j["reason"] = d.reason;
  j["notes"] = jsonList(d.notes);
  j["stop"] = ToJson(d.stop);
  // A start that was not attempted keeps its key with a null value, so a reader can tell it from a
  // start that failed.
  j["start"] = d.start ? ToJson(*d.start) : sys::Json(nullptr);
  return j;
}

apiRestartData restartDataFromReport(int port, const runtimeops::RestartReport& report) {
  apiRestartData d;
  d.stopped = report.Stop.Mutated;
  d.started = report.Start && report.Start->Started;
  d.start_reached = report.StartReached;
  d.state = normalizeLabel(report.Result);
  std::string reason = report.Reason;
  // A failure with no reason falls back to its label, so "stop failed" reads "stop-failed"; with
  // no label either it is "restart failed".
  if (!report.Restarted && reason.empty()) {
    reason = firstNonEmpty({normalizeLabel(report.Result), "restart failed"});
  }
  d.reason = redactSecrets(reason);
  d.notes = cleanNotes(report.Notes);
  d.stop = stopDataFromReport(report.Stop);
  if (report.Start) {
    d.start = startDataFromReport(normalizeLabel(report.Start->Result), port, *report.Start);
  }
  return d;
}

int apiRestart(const sys::Context& ctx, const std::string& home, const std::string& now, int port,
               const apiDeps& deps, const std::vector<std::string>& args) {
  if (!args.empty()) return apiUsage(deps, "restart does not accept flag " + args[0]);
  const sys::Context run = ctx.WithTimeout(std::chrono::seconds(120));
  runtimeops::RestartOptions opts;
  opts.Home = home;
  // The runners pass as raw pointers; deps keeps ownership through this call.
  opts.Read = deps.readRunner.get();
  opts.Port = deps.portProbe;
  opts.StopMut = deps.cleanupRunner.get();
  opts.StartMut = deps.startRunner.get();
  opts.Now = now;
  opts.Getenv = deps.getenv;
  const runtimeops::RestartReport report = deps.executeRestart(run, opts);
  apiRestartData d = restartDataFromReport(port, report);
  if (report.Restarted) return writeEnvelope(deps, "restart", true, "", ToJson(d));
  const std::string err =
      firstNonEmpty({report.Reason, normalizeLabel(report.Result), "restart failed"});
  d.reason = redactSecrets(err);
  return writeEnvelope(deps, "restart", false, err, ToJson(d));
}

}  // namespace varnex::api
