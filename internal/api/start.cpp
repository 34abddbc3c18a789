#include "internal/api/start.hpp"

#include <chrono>

#include "internal/api/api.hpp"
#include "internal/api/output.hpp"
#include "internal/installer/launch/launch.hpp"
#include "internal/runtimeops/port_holder.hpp"

namespace varnex::api {

std::string firstNonEmpty(std::initializer_list<std::string_view> texts) {
  for (auto t : texts) {
    if (!t.empty()) return std::string(t);
  }
  return "";
}

sys::Json ToJson(const apiStartData& d) {
  sys::Json j;
  j["startable"] = d.startable;
  j["started"] = d.started;
  j["state"] = d.state;
  j["container"] = d.container;
  j["image"] = d.image;
  j["model"] = d.model;
  j["port"] = d.port;
  j["log_path"] = d.log_path;
  j["reason"] = d.reason;
  j["notes"] = jsonList(d.notes);
  return j;
}

apiStartData startDataFromPlan(int port, const runtimeops::StartPlan& plan) {
  apiStartData d;
  d.startable = plan.Startable;
  d.started = false;
  d.state = normalizeLabel(plan.State);
  // Written as they are (the API's own fields), so the profile's values are
  // shown as the launch line shows them: a token in one masked.
  d.container = installer::ShownLaunchWord(plan.Container);
  d.image = installer::ShownLaunchWord(plan.Image);
  d.model = installer::ShownLaunchWord(plan.Model);
  d.port = parsePortString(plan.Port, port);
  d.log_path = plan.LogPath;
  d.reason = redactSecrets(d.state);
  d.notes = cleanNotes(plan.Notes);
  return d;
}

apiStartData startDataFromReport(const std::string& state_label, int port,
                                 const runtimeops::StartReport& report) {
  apiStartData d;
  d.startable = !report.Blocked;
  d.started = report.Started;
  d.state = state_label;
  d.container = installer::ShownLaunchWord(report.Container);
  d.image = installer::ShownLaunchWord(report.Image);
  d.model = installer::ShownLaunchWord(report.Model);
  d.port = parsePortString(report.Port, port);
  d.log_path = report.LogPath;
  std::string reason = report.Reason;
  if (reason.empty() && !report.Started) reason = normalizeLabel(report.Result);
  d.reason = redactSecrets(reason);
  d.notes = cleanNotes(report.Notes);
  return d;
}

int apiStart(const sys::Context& ctx, const std::string& home, const std::string& now, int port,
             const apiDeps& deps, const std::vector<std::string>& args) {
  if (!args.empty()) return apiUsage(deps, "start does not accept flag " + args[0]);
  // The plan and the execution share one deadline.
  const sys::Context run = ctx.WithTimeout(std::chrono::seconds(64));
  runtimeops::StartOptions opts;
  opts.Home = home;
  opts.Read = deps.readRunner.get();
  opts.Port = deps.portProbe;
  opts.Mut = deps.startRunner.get();
  opts.Clean = deps.cleanupRunner.get();
  opts.Now = now;
  opts.Getenv = deps.getenv;
  const runtimeops::StartPlan plan = deps.planStart(run, opts);
  if (!plan.Startable) {
    apiStartData d = startDataFromPlan(port, plan);
    // A refusal names the way that frees what blocks it, as the Start screen
    // and an execution's refusal do.
    if (plan.State == runtimeops::kStartPortBusy && opts.Read != nullptr) {
      d.notes.push_back(redactSecrets(runtimeops::StopAdvice(deps.planStop(
          run, runtimeops::StopOptions{.Home = home, .Read = opts.Read, .Port = opts.Port}))));
    }
    return writeEnvelope(deps, "start", true, "", ToJson(d));
  }
  const runtimeops::StartReport report = deps.executeStart(run, opts);
  apiStartData d = startDataFromReport(normalizeLabel(plan.State), port, report);
  d.startable = plan.Startable;
  if (report.Started) return writeEnvelope(deps, "start", true, "", ToJson(d));
  const std::string err =
      firstNonEmpty({report.Reason, normalizeLabel(report.Result), "start failed"});
  d.reason = redactSecrets(err);
  if (report.Blocked) {
    // Another start got there first (or the host changed): the fresh plan's
    // answer is what a start after it would have been told, so the data
    // says the same; only "ok" and the error tell that this one lost.
    d.startable = false;
    d.state = normalizeLabel(report.Reason);
    d.reason = redactSecrets(d.state);
  }
  return writeEnvelope(deps, "start", false, err, ToJson(d));
}

}  // namespace varnex::api
