#include "internal/api/stop.hpp"

#include <chrono>

#include "internal/api/api.hpp"
#include "internal/api/output.hpp"
#include "internal/api/start.hpp"

namespace varnex::api {

sys::Json ToJson(const apiStopData& d) {
  sys::Json j;
  j["stopped"] = d.stopped;
  j["state"] = d.state;
  j["target"] = d.target;
  j["freed_runtime"] = d.freed_runtime;
  j["still_serving"] = d.still_serving;
  j["reason"] = d.reason;
  j["notes"] = jsonList(d.notes);
  return j;
}

std::string stopPlanReason(const runtimeops::StopPlan& plan) {
  if (!plan.State.empty()) return normalizeLabel(plan.State);
  if (!plan.TargetSource.empty()) return normalizeLabel(plan.TargetSource);
  return "no-unambiguous-runtime";
}

bool stopPlanUnambiguous(const runtimeops::StopPlan& plan) {
  return plan.Stoppable && plan.State != runtimeops::kStopUnknown &&
         plan.State != runtimeops::kStopAmbiguousRuntime &&
         plan.TargetSource != runtimeops::kSourceAmbiguous;
}

apiStopData stopDataFromPlan(const runtimeops::StopPlan& plan) {
  apiStopData d;
  d.state = normalizeLabel(plan.State);
  d.target = plan.TargetContainer;
  d.reason = redactSecrets(stopPlanReason(plan));
  d.notes = cleanNotes(plan.Notes);
  return d;
}

namespace {

bool stepFailed(const runtimeops::StopReport& r) {
  return r.ContainerResult == runtimeops::kStopResultFailed ||
         r.TmuxResult == runtimeops::kStopResultFailed;
}

}  // namespace

apiStopData stopDataFromReport(const runtimeops::StopReport& report) {
  apiStopData d;
  d.stopped = report.Mutated;
  // A stop refused because Docker or tmux did not answer chose no target:
  // its state is the plan's, as when the plan alone is reported.
  d.state = normalizeLabel(report.Blocked && (report.DockerUnknown || report.TmuxUnknown)
                               ? report.Reason
                               : report.TargetSource);
  d.target = report.Container;
  d.still_serving = report.PortStillBusy || report.HealthStillServing;
  d.freed_runtime = report.Mutated && !d.still_serving;
  std::string reason = report.Reason;
  if (reason.empty() && stepFailed(report)) reason = "stop failed";
  d.reason = redactSecrets(reason);
  d.notes = cleanNotes(report.Notes);
  return d;
}

int apiStop(const sys::Context& ctx, const std::string& home, const std::string& now, int /*port*/,
            const apiDeps& deps, const std::vector<std::string>& args) {
  if (!args.empty()) return apiUsage(deps, "stop does not accept flag " + args[0]);
  const sys::Context run = ctx.WithTimeout(std::chrono::seconds(56));
  runtimeops::StopOptions opts;
  opts.Home = home;
  opts.Read = deps.readRunner.get();
  opts.Port = deps.portProbe;
  opts.Mut = deps.cleanupRunner.get();
  opts.Health = deps.healthProbe;
  opts.Now = now;
  const runtimeops::StopPlan plan = deps.planStop(run, opts);
  if (!stopPlanUnambiguous(plan)) {
    return writeEnvelope(deps, "stop", true, "", ToJson(stopDataFromPlan(plan)));
  }
  const runtimeops::StopReport report = deps.executeStop(run, opts);
  apiStopData d = stopDataFromReport(report);
  if (stepFailed(report)) {
    const std::string err = firstNonEmpty({report.Reason, "stop failed"});
    d.reason = redactSecrets(err);
    return writeEnvelope(deps, "stop", false, err, ToJson(d));
  }
  return writeEnvelope(deps, "stop", true, "", ToJson(d));
}

}  // namespace varnex::api
