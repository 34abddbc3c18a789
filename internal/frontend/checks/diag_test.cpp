/*
 * Checks the row helpers, the whole body and the waiting card against hand-built probe results, so
 * no real process, card or tmux is asked. Each list is tried just past its limit, both cut and in
 * full. Cutting one row and adding the "more" line gives the same number of rows as the full list,
 * so the tests look at the last row as well as the size.
 */
#include "internal/frontend/checks/diag.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/frontend/checks/checks_test_support_test.hpp"

namespace varnex::frontend {
namespace {

// The protocol follows from the address: one with a colon becomes tcp6. A PID of 0 leaves the
// process name empty, as for a listener whose owner could not be read.
probe::Listener listener(int pid, const std::string& addr = "0.0.0.0") {
  return {.Protocol = addr.find(':') == std::string::npos ? "tcp" : "tcp6", .Address = addr,
          .Port = 8000, .PID = pid, .Process = pid > 0 ? "python3" : ""};
}

TEST(DiagScreen, Listeners) {
  probe::PortResult seven{.Port = 8000, .Found = true};
  for (int i = 0; i < 7; i++) seven.Listeners.push_back(listener(100 + i));
  Lines got = diagListenerLines(seven);
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0], "  tcp  0.0.0.0:8000  pid 100 python3");
  EXPECT_EQ(got[6], "  …(1 more; a shows all)");
  EXPECT_EQ(diagListenerLines(seven, true).size(), 7u);
  EXPECT_EQ(diagListenerLines(seven, true)[6], "  tcp  0.0.0.0:8000  pid 106 python3");
  // Exactly six listeners fit the limit, so no "more" line may appear.
  seven.Listeners.pop_back();
  EXPECT_EQ(diagListenerLines(seven).size(), 6u);

  probe::PortResult mixed{.Port = 8000, .Found = true,
                          .Listeners = {listener(0, "::"), listener(7, "::1")}};
  EXPECT_EQ(diagListenerLines(mixed),
            (Lines{"  tcp6 [::]:8000  owner unknown", "  tcp6 [::1]:8000  pid 7 python3"}));
  // `Found` is left false here, which is what makes the port count as free.
  EXPECT_EQ(diagListenerLines({.Port = 8000}), (Lines{"  (port free)"}));
}

TEST(DiagScreen, Processes) {
  probe::ProcScan scan;
  for (int i = 0; i < 9; i++) scan.Matches.push_back({.PID = 10 + i, .Comm = "python3", .State = "S"});
  // Both flags are set to show that the D-state tag wins over the zombie one.
  scan.Matches[0] = {.PID = 4242, .Comm = "vllm", .State = "D", .DState = true, .Zombie = true};
  scan.Matches[1] = {.PID = 5, .Comm = "", .State = "Z", .Zombie = true};
  scan.Matches[2] = {.PID = 6, .Comm = "python3", .State = "S", .MPFork = true};
  Lines got = diagProcLines(scan);
  ASSERT_EQ(got.size(), 9u);
  // The PID is padded to seven columns and the state to two, so the names line up whatever the
  // length of the PID.
  EXPECT_EQ(got[0], "  pid 4242    D  vllm [D-state WEDGE]");
  EXPECT_EQ(got[1], "  pid 5       Z  ? [zombie]");
  EXPECT_EQ(got[2], "  pid 6       S  python3 [mp-fork]");
  // The first three entries were replaced, so the fourth is the first to keep its PID from the
  // loop: 10 + 3.
  EXPECT_EQ(got[3], "  pid 13      S  python3");
  EXPECT_EQ(got[8], "  …(1 more; a shows all)");
  EXPECT_EQ(diagProcLines(scan, true).size(), 9u);
  EXPECT_EQ(diagProcLines({}), (Lines{"  (none)"}));
}

TEST(DiagScreen, GPUsAndTmux) {
  probe::GPUDiscovery five{.Command = "xpu-smi discovery", .Count = 5};
  // Only card 0 lacks a name, but no card has a BDF, so the address reads unknown on all of them.
  for (int i = 0; i < 5; i++) five.Devices.push_back({.ID = std::to_string(i), .Name = i ? "B70" : ""});
  Lines gpus = diagGPULines(five);
  ASSERT_EQ(gpus.size(), 5u);
  EXPECT_EQ(gpus[0], "  GPU 0: unknown [unknown]");
  EXPECT_EQ(gpus[4], "  …(1 more; a shows all)");
  EXPECT_EQ(diagGPULines(five, true)[4], "  GPU 4: B70 [unknown]");
  EXPECT_EQ(diagGPULines({.Count = 0}), (Lines{"  (no XPUs reported)"}));

  EXPECT_EQ(diagTmuxLines({.Warnings = {"tmux unavailable: tmux not found on PATH"}}),
            (Lines{"tmux: tmux unavailable: tmux not found on PATH"}));
  // With no warning to quote, the line falls back to a plain "unavailable".
  EXPECT_EQ(diagTmuxLines({}), (Lines{"tmux: unavailable"}));
  EXPECT_EQ(diagTmuxLines({.Available = true, .Warnings = {"no server running"}}),
            (Lines{"tmux: 0 session(s)", "  ! no server running"}));
  probe::TmuxState many{.Available = true};
  for (int i = 0; i < 8; i++) many.Sessions.push_back("s" + std::to_string(i));
  for (int i = 0; i < 8; i++) many.Windows.push_back("  win " + std::to_string(i) + ": w");
  Lines tmux = diagTmuxLines(many);
  // Six of each and how many more, which "a" shows.
  EXPECT_EQ(tmux.size(), 1u + 6 + 1 + 1 + 6 + 1);
  EXPECT_EQ(tmux[7], "  …(2 more; a shows all)");
  EXPECT_EQ(tmux[8], "  windows:");
  EXPECT_EQ(tmux.back(), "  …(2 more; a shows all)");
  // In full there are no "more" lines: two headings and twice eight rows, 18 in all.
  EXPECT_EQ(diagTmuxLines(many, true).size(), 1u + 8 + 1 + 8);
}

TEST(DiagScreen, Body) {
  probe::Diagnostics d;
  d.Port = 8000;
  d.LoadErr = "open /proc/loadavg: no such file or directory";
  // Neither an error nor success is set, so the health line must read WARN with the code.
  d.Health = {.Status = 503};
  d.Ports = {.Port = 8000};
  d.GPU = {.Err = "xpu-smi not found on PATH"};
  d.Tmux = {.Available = true};
  d.Procs.Warnings = {"could not read /proc/7/stat"};
  d.Verdict = probe::kDiagLikelyWedge;
  d.Notes = {"Re-run with more privileges."};
  // The whole body is compared, which also pins the order of the sections and the blank rows
  // between them.
  EXPECT_EQ(diagBody(d),
            (Lines{"Verdict: BAD — likely device wedge / read failure", "",
                   "Load average: unavailable (open /proc/loadavg: no such file or directory)", "",
                   "HTTP health: WARN (HTTP 503)", "Live model:  (none)", "",
                   "Port 8000: no listeners found", "  (port free)", "",
                   "Suspicious processes: 0 match(es) — D-state 0, zombie 0, mp-fork 0", "  (none)",
                   "  ! could not read /proc/7/stat", "",
                   "GPU discovery: unavailable — xpu-smi not found on PATH", "", "tmux: 0 session(s)",
                   "", "Notes:", "  Re-run with more privileges."}));
  EXPECT_EQ(diagState(probe::kDiagLikelyWedge), 3);

  // This replaces the whole health result, so the 503 from above is gone and BAD stands without a
  // code.
  d.Health = {.Err = "connection refused"};
  d.LoadAvg = "0.10 0.20 0.30 1/200 300";
  d.Verdict = probe::kDiagNoWedge;
  d.Notes.clear();
  Lines body = diagBody(d);
  EXPECT_EQ(body[0], "Verdict: OK — no wedge signature");
  EXPECT_EQ(body[2], "Load average: 0.10 0.20 0.30 1/200 300");
  EXPECT_EQ(body[4], "HTTP health: BAD");
  EXPECT_EQ(body[5], "  connection refused");
  EXPECT_EQ(diagState(probe::kDiagNoWedge), 1);
  EXPECT_EQ(diagState(probe::kDiagAttention), 2);
}

TEST(DiagScreen, WaitingCard) {
  Model m = testing::CheckModel(200);
  // The home of CheckModel holds no profile, so the endpoint falls back to this port and the card
  // shows the number with no origin after it.
  m.cfg.Port = 8123;
  // Opening the screen sets the running flag, and the returned command is only tested, not run, so
  // the card stays in its waiting state.
  EXPECT_TRUE(m.activateItem({.key = "19", .label = "Diagnostics", .action = "diagnostics_wedge_stale_process"}));
  auto lines = renderDiag(m, 200);
  // The terminal is 200 columns wide, but the card stops at its own limit of 110.
  EXPECT_EQ(testing::FirstWidth(lines), 110);
  EXPECT_EQ(testing::CardBody(lines)[0], "Port: 8123");
}

}  // namespace
}  // namespace varnex::frontend
