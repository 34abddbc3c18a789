/*
 * Gathers the diagnostics in one command and shows them as a single card. Opening the screen
 * clears the old result, resolves the endpoint and returns the command; its message is stored only
 * while the screen is open. Until a result is there, renderDiag draws a waiting card; afterwards
 * diagBody puts the sections together from the line helpers. Each helper builds all its rows and
 * leaves the cutting to cutRows, steered by the model's allRows flag.
 */
#include "internal/frontend/checks/diag.hpp"

#include <fmt/format.h>

#include "internal/frontend/checks/check_common.hpp"
#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/sys/context.hpp"

namespace varnex::frontend {

namespace {

// Rows shown per list before the cut. The line that says how many more there are comes on top:
// seven listeners give six rows and that line. The tmux limit holds for sessions and windows
// separately.
constexpr size_t kMaxListeners = 6;
constexpr size_t kMaxProcs = 8;
constexpr size_t kMaxGPUs = 4;
constexpr size_t kMaxTmux = 6;

// Has to cover the same verdicts as diagState, so that the words and the tone of the card agree.
std::string verdictText(probe::DiagVerdict v) {
  switch (v) {
    case probe::kDiagNoWedge:
      return "OK — no wedge signature";
    case probe::kDiagAttention:
      return "WARN — issues found, no wedge";
    case probe::kDiagLikelyWedge:
      return "BAD — likely device wedge / read failure";
    default:
      return "—";
  }
}

std::string orUnknown(const std::string& s) { return s.empty() ? "unknown" : safeText(s); }

}  // namespace

uikit::term::Cmd runDiagCmd(const std::string& baseURL, int port,
                            std::shared_ptr<const probe::Runner> runner) {
  // The command runs after this call has returned, so it captures copies, and the shared pointer
  // keeps the runner alive. The runner must not be null, as it is dereferenced here.
  return uikit::term::Cmd([baseURL, port, runner]() -> uikit::term::Msg {
    // The time starts when the command runs, not when it is built, and the one context covers the
    // whole gathering.
    auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(48));
    return diagResultMsg{probe::GatherDiagnostics(ctx, baseURL, port, *runner)};
  });
}

Lines diagListenerLines(const probe::PortResult& ports, bool all) {
  // `Found` decides here, not the length of the list.
  if (!ports.Found) return {"  (port free)"};
  Lines out;
  for (size_t i = 0; i < ports.Listeners.size(); i++) {
    const auto& l = ports.Listeners[i];
    const std::string addr = safeText(l.Address);
    // An address with a colon is put in brackets, or the port would run into it: "::1" and 8000
    // become "[::1]:8000".
    const std::string hostPort = (addr.find(':') != std::string::npos ? "[" + addr + "]" : addr) +
                                 ":" + std::to_string(l.Port);
    std::string owner = "owner unknown";
    // Without a PID above 0 the owner stays unknown, and a process name is not shown on its own.
    if (l.PID > 0) {
      owner = "pid " + std::to_string(l.PID);
      if (!l.Process.empty()) owner += " " + safeText(l.Process);
    }
    out.push_back(fmt::format("  {:<4} {}  {}", safeText(l.Protocol), hostPort, owner));
  }
  return cutRows(std::move(out), kMaxListeners, all);
}

Lines diagProcLines(const probe::ProcScan& procs, bool all) {
  if (procs.Matches.empty()) return {"  (none)"};
  Lines out;
  for (size_t i = 0; i < procs.Matches.size(); i++) {
    const auto& p = procs.Matches[i];
    // A row carries one tag, the gravest first: a process flagged both D-state and zombie is shown
    // as a D-state wedge.
    const char* tag = p.DState ? " [D-state WEDGE]" : p.Zombie ? " [zombie]" : p.MPFork ? " [mp-fork]" : "";
    std::string line = fmt::format("  pid {:<7} {:<2} {}{}", p.PID, safeText(p.State),
                                   p.Comm.empty() ? std::string("?") : safeText(p.Comm), tag);
    // Why it is listed, so a match is never a riddle.
    if (!p.Reason.empty()) line += " — " + safeText(p.Reason);
    out.push_back(std::move(line));
  }
  return cutRows(std::move(out), kMaxProcs, all);
}

Lines diagGPULines(const probe::GPUDiscovery& gpu, bool all) {
  // The reported count decides whether there are cards, while the rows come from the device list.
  if (gpu.Count == 0) return {"  (no XPUs reported)"};
  Lines out;
  for (size_t i = 0; i < gpu.Devices.size(); i++) {
    const auto& d = gpu.Devices[i];
    out.push_back("  GPU " + safeText(d.ID) + ": " + orUnknown(d.Name) + " [" + orUnknown(d.BDF) + "]");
  }
  return cutRows(std::move(out), kMaxGPUs, all);
}

Lines diagTmuxLines(const probe::TmuxState& tmux, bool all) {
  if (!tmux.Available) {
    // Without tmux the first warning serves as the reason, and the rest are not drawn.
    return {"tmux: " + (tmux.Warnings.empty() ? std::string("unavailable") : safeText(tmux.Warnings[0]))};
  }
  // The heading counts every session, also when the rows below are cut.
  Lines out = {"tmux: " + std::to_string(tmux.Sessions.size()) + " session(s)"};
  // Past six, sessions and windows say how many more there are, and "a"
  // shows them.
  Lines sessions;
  for (const auto& s : tmux.Sessions) sessions.push_back("  " + safeText(s));
  for (auto& l : cutRows(std::move(sessions), kMaxTmux, all)) out.push_back(std::move(l));
  if (!tmux.Windows.empty()) {
    out.push_back("  windows:");
    Lines windows;
    for (const auto& w : tmux.Windows) windows.push_back("  " + safeText(w));
    for (auto& l : cutRows(std::move(windows), kMaxTmux, all)) out.push_back(std::move(l));
  }
  // Warnings are never cut, so they stay visible below shortened lists.
  for (const auto& w : tmux.Warnings) out.push_back("  ! " + safeText(w));
  return out;
}

// Builds the sections in a fixed order with a blank row between them. Each section looks at its
// "not checked" reason first, because the empty result of a probe that did not answer would
// otherwise read as a finding, such as a free port.
Lines diagBody(const probe::Diagnostics& d, bool all) {
  Lines out = {"Verdict: " + verdictText(d.Verdict), ""};
  out.push_back(d.LoadAvg.empty() ? "Load average: unavailable (" + safeText(d.LoadErr) + ")"
                                  : "Load average: " + safeText(d.LoadAvg));
  out.push_back("");
  // A probe that did not answer in its time, with why: never a failure.
  auto not_checked = [](const std::string& why) { return "not checked (" + safeText(why) + ")"; };
  if (!d.HealthNotChecked.empty()) {
    out.push_back("HTTP health: " + not_checked(d.HealthNotChecked));
  } else {
    // An error outranks the status: it gives BAD, while an answer without success, such as a 503,
    // gives WARN with its code. A status of 0 means there is no code to show.
    std::string health = !d.Health.Err.empty() ? "BAD" : d.Health.Success ? "OK" : "WARN";
    if (d.Health.Status > 0) health += " (HTTP " + std::to_string(d.Health.Status) + ")";
    out.push_back("HTTP health: " + health);
    if (!d.Health.Err.empty()) out.push_back("  " + safeText(d.Health.Err));
  }
  if (!d.ModelsNotChecked.empty()) {
    out.push_back("Live model:  " + not_checked(d.ModelsNotChecked));
  } else {
    out.push_back("Live model:  " +
                  (d.LiveModel.empty() ? std::string("(none)") : safeText(d.LiveModel)));
  }
  out.push_back("");
  if (!d.PortsNotChecked.empty()) {
    out.push_back("Port " + std::to_string(d.Ports.Port) + ": " + not_checked(d.PortsNotChecked));
  } else {
    out.push_back("Port " + std::to_string(d.Ports.Port) + ": " +
                  (d.Ports.Found ? std::to_string(d.Ports.Listeners.size()) + " listener(s) found"
                                 : std::string("no listeners found")));
    for (auto& l : diagListenerLines(d.Ports, all)) out.push_back(std::move(l));
  }
  out.push_back("");
  if (!d.ProcsNotChecked.empty()) {
    out.push_back("Suspicious processes: " + not_checked(d.ProcsNotChecked));
  } else {
    // The total and the three kinds come from separate lists, and a process may be in several, so
    // the kinds need not add up to the total.
    out.push_back(
        fmt::format("Suspicious processes: {} match(es) — D-state {}, zombie {}, mp-fork {}",
                    d.Procs.Matches.size(), d.Procs.DState.size(), d.Procs.Zombies.size(),
                    d.Procs.MPForks.size()));
    for (auto& l : diagProcLines(d.Procs, all)) out.push_back(std::move(l));
    for (const auto& w : d.Procs.Warnings) out.push_back("  ! " + safeText(w));
  }
  out.push_back("");
  if (!d.GPUNotChecked.empty()) {
    out.push_back("GPU discovery: " + not_checked(d.GPUNotChecked));
  } else if (!d.GPU.Err.empty()) {
    out.push_back("GPU discovery: unavailable — " + safeText(d.GPU.Err));
  } else {
    out.push_back("GPU discovery: " + std::to_string(d.GPU.Count) + " device(s) (" +
                  safeText(d.GPU.Command) + ")");
    for (auto& l : diagGPULines(d.GPU, all)) out.push_back(std::move(l));
  }
  out.push_back("");
  if (!d.TmuxNotChecked.empty()) {
    out.push_back("tmux: " + not_checked(d.TmuxNotChecked));
  } else {
    for (auto& l : diagTmuxLines(d.Tmux, all)) out.push_back(std::move(l));
  }
  if (!d.Notes.empty()) {
    out.insert(out.end(), {"", "Notes:"});
    for (const auto& n : d.Notes) out.push_back("  " + safeText(n));
  }
  return out;
}

// The tone for checkCard; any other verdict gets 0, the tone of the waiting card.
int diagState(probe::DiagVerdict v) {
  if (v == probe::kDiagNoWedge) return 1;
  if (v == probe::kDiagAttention) return 2;
  if (v == probe::kDiagLikelyWedge) return 3;
  return 0;
}

Lines renderDiag(const Model& m, int width) {
  const std::string title = actionLabel(m, "diagnostics_wedge_stale_process");
  // Past this test the result is known to be set, which the dereferences below rely on.
  if (m.diagRunning || !m.diagResult) {
    return checkCard(m, width, 110, title,
                     {"Port: " + std::to_string(shownEndpoint(m).Port) +
                          endpointOrigin(shownEndpoint(m)),
                      "",
                      "Gathering load, health, port owners, processes, GPU, and tmux… please wait."},
                     0);
  }
  // The address the health and model checks asked, as the other checks
  // name theirs.
  Lines body = {"Endpoint: " + shownEndpoint(m).BaseURL() + endpointOrigin(shownEndpoint(m)), ""};
  for (auto& l : diagBody(*m.diagResult, m.allRows)) body.push_back(std::move(l));
  return checkCard(m, width, 110, title, body, diagState(m.diagResult->Verdict));
}

Screen diagScreen() {
  // The fields are given by position, so they must follow the order of OneShot: name, action, open
  // flag, running flag, clear, command.
  Screen s = oneShotScreen({"diag", "diagnostics_wedge_stale_process", &Model::diagActive,
                            &Model::diagRunning, [](Model& m) { m.diagResult.reset(); },
                            [](Model& m) {
                              // The endpoint is resolved anew for each run and kept in the model,
                              // so the card names the server this run asked even if the profile
                              // changes later.
                              m.checkEndpoint = serverEndpoint(m.resolveHome(), m.cfg);
                              return runDiagCmd(m.checkEndpoint.BaseURL(), m.checkEndpoint.Port,
                                                m.runner);
                            }});
  s.render = renderDiag;
  s.messages = {storeWhileOpen<diagResultMsg>(
      &Model::diagActive, &Model::diagRunning, [](Model& m, const diagResultMsg& msg) {
        // A null pointer stands for "no result yet", the state that the clear step above restores.
        m.diagResult = std::make_shared<const probe::Diagnostics>(msg.result);
      })};
  return s;
}

}  // namespace varnex::frontend
