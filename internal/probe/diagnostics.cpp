/*
 * Gathers the state of the host and the model server into one Diagnostics record and derives a
 * verdict with notes from it. After the load average, each probe runs in turn under its own
 * ProbeTime; one that runs out of time leaves a reason in its NotChecked field, and the next still
 * gets its turn. classifyDiagnostics has to come last because it reads the filled record. It tests
 * those reasons before the matching results, so an unfinished probe is not mistaken for a bad
 * finding.
 */
#include "internal/probe/diagnostics.hpp"

#include "internal/probe/probe_share.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::probe {
namespace {

// The load average is one short line; anything past this is not read.
constexpr size_t kLoadAvgMax = 4096;

}  // namespace

// Returns the trimmed text first or the reason second, with the other left empty. A file holding
// only white space counts as a failure, "empty /proc/loadavg" for the usual path.
std::pair<std::string, std::string> readLoadAvgFrom(const std::string& path) {
  auto content = sys::ReadFile(path, kLoadAvgMax);
  if (!content.ok()) return {"", content.error().message()};
  std::string load(sys::TrimSpace(*content));
  if (load.empty()) return {"", "empty " + path};
  return {load, ""};
}

GPUDiscovery discoverGPUSummary(const sys::Context& ctx, const Runner& probe) {
  DeviceDiscovery disc = discoverDevices(ctx, probe);
  GPUDiscovery g;
  g.Command = std::move(disc.Command);
  // Counted before the next line moves the list away; afterwards disc.Devices could no longer be
  // relied on for its size.
  g.Count = static_cast<int>(disc.Devices.size());
  g.Devices = std::move(disc.Devices);
  g.Err = std::move(disc.Err);
  return g;
}

// Two findings end the judgement at once with their own notes: an unreadable process table and
// D-state workers. Everything after that adds up, so the remaining notes can describe several
// problems together.
std::pair<DiagVerdict, std::vector<std::string>> classifyDiagnostics(const Diagnostics& d) {
  // Has to precede the D-state test: when the read failed, an empty DState list says nothing about
  // stuck workers.
  if (d.Procs.ReadFailed) {
    return {kDiagLikelyWedge,
            {"Diagnostics could not read /proc; the process scan is unavailable.",
             "Re-run with sufficient privileges to inspect the process table."}};
  }
  if (!d.Procs.DState.empty()) {
    return {kDiagLikelyWedge,
            {"LIKELY DEVICE WEDGE: uninterruptible D-state GPU/runtime worker(s) detected.",
             "These processes cannot be killed (uninterruptible sleep); stop retrying launches.",
             "A COLD POWER CYCLE is required to clear them.",
             "CCL/ATL/OFI warnings alone are not proof of failure — the D-state workers are the "
             "real signal.",
             "After a cold boot, check PCIe (item 14); if a card trains below Gen5, use the PCIe "
             "fix (item 15)."}};
  }

  std::vector<std::string> notes;
  // Kept apart from notes because a note does not always lower the verdict; fork workers add one
  // without setting this.
  bool attention = false;
  if (!d.ProcsNotChecked.empty()) {
    // Without the scan no worker is known to be stuck, nor known not to be.
    notes.push_back("The process scan was not checked (" + d.ProcsNotChecked +
                    "); whether a runtime worker is stuck in the kernel is unknown.");
    attention = true;
  }
  // Tested before the result itself: a check that ran out of time also has Success false and would
  // otherwise be reported as an unhealthy server.
  if (!d.HealthNotChecked.empty()) {
    notes.push_back("The server's health was not checked (" + d.HealthNotChecked + ").");
    attention = true;
  } else if (!d.Health.Err.empty() || !d.Health.Success) {
    notes.push_back("Server is not healthy on the configured port (down or not yet ready).");
    attention = true;
  }
  // The same order as for health: an unfinished scan found no listener either, which must not read
  // as a server that is not bound.
  if (!d.PortsNotChecked.empty()) {
    notes.push_back("The configured port was not checked (" + d.PortsNotChecked + ").");
    attention = true;
  } else if (!d.Ports.Found) {
    notes.push_back("No listener found on the configured port — the server is not bound.");
    attention = true;
  }
  if (!d.Procs.Zombies.empty()) {
    notes.push_back(
        "Defunct/zombie runtime process(es) present; these typically clear on reboot and are "
        "not a wedge.");
    attention = true;
  }
  // Fork workers are normal while the server runs: worth a word, not a mark.
  if (!d.Procs.MPForks.empty()) {
    notes.push_back(
        "multiprocessing-fork worker(s) present; expected while the server runs, suspicious if "
        "it is stopped.");
  }
  if (!d.TmuxNotChecked.empty()) {
    notes.push_back("tmux was not checked (" + d.TmuxNotChecked +
                    "), so whether the live server terminal runs is unknown.");
    attention = true;
  } else if (d.Tmux.Unseen) {
    // A failed listing is not an empty one.
    notes.push_back("tmux did not answer, so whether the live server terminal runs is unknown.");
    attention = true;
  } else if (!d.Tmux.Available) {
    notes.push_back("No tmux server/session found; the live server terminal may not be running.");
    attention = true;
  }

  // Both GPU branches can return directly, since they decide on attention themselves and no later
  // check would add a note.
  if (!d.GPUNotChecked.empty()) {
    notes.push_back("xpu-smi GPU discovery was not checked (" + d.GPUNotChecked + ").");
    return {kDiagAttention, std::move(notes)};
  }
  if (!d.GPU.Err.empty()) {
    notes.push_back("xpu-smi GPU discovery unavailable; GPU state could not be summarised.");
    return {kDiagAttention, std::move(notes)};
  }
  // Reached without attention, the list may still hold the fork worker note. The verdict is then
  // kDiagNoWedge with two notes, that one first.
  if (attention) return {kDiagAttention, std::move(notes)};
  notes.push_back(
      "No wedge signature found. If a launch failed, check the log (item 9) and Status (item "
      "17) / Verify (item 18).");
  return {kDiagNoWedge, std::move(notes)};
}

// Takes the root of the process file system as a parameter, so that the load average, port scan
// and process scan can read from another directory. Neither LoadErr nor the models result
// influences the verdict; they are only recorded.
Diagnostics gatherDiagnostics(const sys::Context& ctx, const std::string& baseURL, int port,
                              const Runner& probe, const std::string& procRoot,
                              std::chrono::milliseconds share) {
  Diagnostics d;
  d.Port = port;
  // Replaces the caller's value before any probe uses it; the port, process, GPU and tmux probes
  // below all get this same share.
  share = probeShare(ctx, kDiagProbes, share);
  std::tie(d.LoadAvg, d.LoadErr) = readLoadAvgFrom(sys::JoinPath(procRoot, "loadavg"));
  // The server checks carry their own client limit; they are not checked
  // only when no time was left for them.
  {
    const ProbeTime time(ctx, std::chrono::milliseconds(0));
    d.Health = Health(time.ctx(), baseURL);
    // Status 0 without success means that no HTTP answer came. A server replying with an error
    // such as 503 did answer, so it stays checked and is later noted as not healthy.
    if (d.Health.Status == 0 && !d.Health.Success) {
      d.HealthNotChecked = time.notChecked(baseURL + "/health did not answer");
    }
  }
  {
    const ProbeTime time(ctx, std::chrono::milliseconds(0));
    d.Models = Models(time.ctx(), baseURL);
    if (d.Models.Status == 0 && !d.Models.Success) {
      d.ModelsNotChecked = time.notChecked(baseURL + "/v1/models did not answer");
    }
  }
  d.LiveModel = d.Models.Model;
  {
    const ProbeTime time(ctx, share);
    // The lambda holds its own copies of the path and port, so the scan does not depend on this
    // function's variables. An empty result means that no answer came within the time.
    const auto ports =
        answerWithin<PortResult>(time, [procRoot, port] { return PortAt(procRoot, port); });
    if (ports) {
      d.Ports = *ports;
    } else {
      // The scan would have filled in the port; set here so that the record still names the one
      // asked about.
      d.Ports.Port = port;
      d.PortsNotChecked = time.notChecked("the port scan did not finish");
    }
  }
  {
    const ProbeTime time(ctx, share);
    const auto procs = answerWithin<ProcScan>(time, [procRoot] { return scanProcesses(procRoot); });
    if (procs) {
      d.Procs = *procs;
    } else {
      // d.Procs keeps its empty lists, which now mean unknown and not clean; this reason is what
      // tells the classifier the difference.
      d.ProcsNotChecked = time.notChecked("the process scan did not finish");
    }
  }
  {
    const ProbeTime time(ctx, share);
    d.GPU = discoverGPUSummary(time.ctx(), probe);
    // Err stays in place beside the reason. If notChecked gives none, the classifier falls through
    // to Err and reports discovery as unavailable.
    if (!d.GPU.Err.empty()) d.GPUNotChecked = time.notChecked("xpu-smi did not answer");
  }
  {
    const ProbeTime time(ctx, share);
    d.Tmux = GatherTmux(time.ctx(), probe, "vllm");
    // Either an error or an unseen listing leaves the session's state open, so both may be put
    // down to lack of time.
    if (!d.Tmux.Err.empty() || d.Tmux.Unseen) {
      d.TmuxNotChecked = time.notChecked("tmux did not answer");
    }
  }
  std::tie(d.Verdict, d.Notes) = classifyDiagnostics(d);
  return d;
}

Diagnostics GatherDiagnostics(const sys::Context& ctx, const std::string& baseURL, int port,
                              const Runner& probe) {
  return gatherDiagnostics(ctx, baseURL, port, probe, "/proc");
}

}  // namespace varnex::probe
