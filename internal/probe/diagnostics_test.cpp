/*
 * Checks the diagnostics pass at two levels. The table test feeds hand-built records to the
 * classification with no I/O: each row starts from a healthy record, applies its changes in order,
 * and compares the verdict and the whole list of notes. The gathering tests run the pass against a
 * fake host, with an HTTP server, a /proc tree in a temporary directory and a runner that records
 * the commands it was asked. Both levels compare notes word for word and in order, so rewording or
 * moving a note in the classification means changing the texts here too.
 */
#include "internal/probe/diagnostics.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "internal/probe/diagnostics_fakes_test.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::probe {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace diagnostics_test {

using namespace std::chrono_literals;
using namespace diagnostics_fakes;

// Expected for a server that gave no answer and for one that answered 503 alike.
const std::string kHealthDown =
    "Server is not healthy on the configured port (down or not yet ready).";
const std::string kNoListener =
    "No listener found on the configured port — the server is not bound.";
const std::string kZombies =
    "Defunct/zombie runtime process(es) present; these typically clear on reboot and are not a "
    "wedge.";
// This note can stand beside a clean verdict: fork workers alone leave it at kDiagNoWedge.
const std::string kForks =
    "multiprocessing-fork worker(s) present; expected while the server runs, suspicious if it is "
    "stopped.";
const std::string kNoTmux =
    "No tmux server/session found; the live server terminal may not be running.";
const std::string kNoDiscovery =
    "xpu-smi GPU discovery unavailable; GPU state could not be summarised.";
// Expected only with kDiagNoWedge; rows that need attention end without it.
const std::string kNoWedge =
    "No wedge signature found. If a launch failed, check the log (item 9) and Status (item 17) / "
    "Verify (item 18).";
// The whole list of notes for D-state workers. Rows that also break the server or tmux still
// expect just these five, because that rule ends the classification before the attention checks.
const std::vector<std::string> kWedgeNotes = {
    "LIKELY DEVICE WEDGE: uninterruptible D-state GPU/runtime worker(s) detected.",
    "These processes cannot be killed (uninterruptible sleep); stop retrying launches.",
    "A COLD POWER CYCLE is required to clear them.",
    "CCL/ATL/OFI warnings alone are not proof of failure — the D-state workers are the real "
    "signal.",
    "After a cold boot, check PCIe (item 14); if a card trains below Gen5, use the PCIe fix "
    "(item 15).",
};
// Goes with the same verdict as kWedgeNotes, so only the notes tell an unreadable process table
// from workers really seen in D state.
const std::vector<std::string> kProcUnreadableNotes = {
    "Diagnostics could not read /proc; the process scan is unavailable.",
    "Re-run with sufficient privileges to inspect the process table.",
};

// Derives the two flags from the state letter: "D" sets DState, "Z" sets Zombie, and "S" leaves
// both false. The caller still has to put the process into the scan lists its row is about.
SuspProc Worker(int pid, const std::string& state) {
  SuspProc p;
  p.PID = pid;
  p.Comm = "python3";
  p.State = state;
  p.DState = state == "D";
  p.Zombie = state == "Z";
  return p;
}

// A host where everything answers: healthy server, a listener, tmux, a card.
Diagnostics Healthy() {
  // The baseline must classify as kDiagNoWedge with no note but kNoWedge, which the first table
  // row checks. If it drifted, its extra notes would show up in the attention rows as well.
  Diagnostics d;
  d.Port = 8000;
  d.Health.Success = true;
  d.Health.Status = 200;
  d.Ports.Port = 8000;
  d.Ports.Found = true;
  d.Ports.Listeners.push_back(Listener{"tcp", "0.0.0.0", 8000, 61943, 100, "python3", ""});
  d.Tmux.Available = true;
  d.GPU.Count = 1;
  d.GPU.Devices.push_back(Device{"0", "Intel(R) Graphics [0xe223]", "0000:03:00.0", "e223"});
  return d;
}

// Pins both the precedence of the rules and the order of the notes. Rows list their changes out of
// note order on purpose, as in no_tmux before server_down, so the expected order can only come
// from the classification.
TEST(ClassifyDiagnostics, Table) {
  using Change = std::function<void(Diagnostics&)>;
  // Status 0 with an error text stands for a request that got no response, unlike the 503 row,
  // where the server did answer.
  const Change server_down = [](Diagnostics& d) {
    d.Health.Success = false;
    d.Health.Status = 0;
    d.Health.Err = "connection refused";
  };
  // Flag and list change together, so the record stays one a real port scan could give.
  const Change no_listener = [](Diagnostics& d) {
    d.Ports.Found = false;
    d.Ports.Listeners.clear();
  };
  const Change no_tmux = [](Diagnostics& d) { d.Tmux.Available = false; };
  // Replaces the whole summary, so the baseline's card goes too and Count falls back to 0.
  const Change no_discovery = [](Diagnostics& d) {
    d.GPU = GPUDiscovery{"xpu-smi discovery", 0, {}, "xpu-smi not found on PATH"};
  };
  // A stuck worker is both a match and a D-state entry. The last row adds a match alone and
  // expects no effect on the verdict.
  const Change dstate = [](Diagnostics& d) {
    d.Procs.Matches.push_back(Worker(4242, "D"));
    d.Procs.DState.push_back(Worker(4242, "D"));
  };
  const Change zombie = [](Diagnostics& d) { d.Procs.Zombies.push_back(Worker(77, "Z")); };
  const Change fork = [](Diagnostics& d) {
    SuspProc p = Worker(88, "S");
    p.MPFork = true;
    d.Procs.MPForks.push_back(p);
  };
  const Change proc_unreadable = [](Diagnostics& d) {
    d.Procs.ReadFailed = true;
    d.Procs.Warnings.push_back("cannot read /proc: permission denied");
  };
  struct Case {
    std::string name;
    std::vector<Change> changes;
    DiagVerdict verdict;
    std::vector<std::string> notes;
  };
  const std::vector<Case> cases = {
      {"healthy host", {}, kDiagNoWedge, {kNoWedge}},
      {"fork workers alone mark nothing", {fork}, kDiagNoWedge, {kForks, kNoWedge}},
      {"D-state beats a dead server and no tmux",
       {dstate, server_down, no_listener, no_tmux, no_discovery},
       kDiagLikelyWedge,
       kWedgeNotes},
      {"unreadable /proc beats everything",
       {proc_unreadable, dstate, server_down, no_discovery},
       kDiagLikelyWedge,
       kProcUnreadableNotes},
      {"server down, nothing bound, no discovery",
       {server_down, no_listener, no_discovery},
       kDiagAttention,
       {kHealthDown, kNoListener, kNoDiscovery}},
      {"only the discovery failing", {no_discovery}, kDiagAttention, {kNoDiscovery}},
      {"zombies", {zombie}, kDiagAttention, {kZombies}},
      {"no tmux", {no_tmux}, kDiagAttention, {kNoTmux}},
      // A listing tmux did not answer is not the absence of its terminal.
      {"tmux did not answer",
       {[](Diagnostics& d) {
         // Available is false here as in no_tmux; Unseen alone selects the other note.
         d.Tmux.Available = false;
         d.Tmux.Unseen = true;
       }},
       kDiagAttention,
       {"tmux did not answer, so whether the live server terminal runs is unknown."}},
      {"health answering with another status",
       {[](Diagnostics& d) {
         d.Health.Success = false;
         d.Health.Status = 503;
       }},
       kDiagAttention,
       {kHealthDown}},
      {"every attention row in its order",
       {no_tmux, fork, zombie, no_listener, server_down},
       kDiagAttention,
       {kHealthDown, kNoListener, kZombies, kForks, kNoTmux}},
      {"attention rows and the discovery note last",
       {fork, no_tmux, no_discovery},
       kDiagAttention,
       {kForks, kNoTmux, kNoDiscovery}},
      {"model list, load and plain matches never count",
       {[](Diagnostics& d) {
         d.Models.Err = "connection refused";
         d.LoadErr = "open /proc/loadavg: No such file or directory";
         d.Procs.Matches.push_back(Worker(9, "S"));
         d.Tmux.Windows.clear();
       }},
       kDiagNoWedge,
       {kNoWedge}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record for each row, so no change leaks into the next one.
    Diagnostics d = Healthy();
    for (const auto& change : c.changes) change(d);
    auto [verdict, notes] = classifyDiagnostics(d);
    EXPECT_EQ(verdict, c.verdict);
    EXPECT_EQ(notes, c.notes);
  }
}

// The error must tell a file that was read but held nothing from one that could not be read. Blank
// lines count as empty because the content is trimmed first.
TEST(ReadLoadAvgFrom, Cases) {
  testkit::TempDir dir;
  const std::string full = dir.Write("full", "0.52 0.58 0.59 1/1234 5678\n");
  const std::string blank = dir.Write("blank", " \n\n");
  const std::string empty = dir.Write("empty", "");
  const std::string missing = dir.Path("missing");

  EXPECT_EQ(readLoadAvgFrom(full),
            (std::pair<std::string, std::string>{"0.52 0.58 0.59 1/1234 5678", ""}));
  EXPECT_EQ(readLoadAvgFrom(blank), (std::pair<std::string, std::string>{"", "empty " + blank}));
  EXPECT_EQ(readLoadAvgFrom(empty), (std::pair<std::string, std::string>{"", "empty " + empty}));
  auto [load, err] = readLoadAvgFrom(missing);
  EXPECT_EQ(load, "");
  // Only the path is looked for, as the rest of the text comes from the failed read.
  EXPECT_NE(err.find(missing), std::string::npos) << err;
}

TEST(GatherDiagnostics, OnePassOverTheHost) {
  struct Case {
    std::string name;
    std::string state;
    DiagVerdict verdict;
    std::vector<std::string> notes;
  };
  // The state letter goes into the stat file of process 100 and is the only difference between the
  // rows, so it alone moves the verdict.
  const std::vector<Case> cases = {
      {"serving", "S", kDiagNoWedge, {kNoWedge}},
      {"worker stuck in the kernel", "D", kDiagLikelyWedge, kWedgeNotes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own server and runner, so the requests and commands recorded below belong
    // to one pass.
    ServingHost host(c.state);
    const auto& srv = host.srv;
    const auto& proc = host.proc;
    const auto& run = host.run;

    // No share is passed, so each probe gets an equal part of the 20 seconds.
    Diagnostics d = gatherDiagnostics(sys::Context::Background().WithTimeout(20s), srv.url(),
                                      srv.port(), run, proc.path());
    EXPECT_EQ(d.Port, srv.port());
    EXPECT_EQ(d.LoadAvg, "3.10 2.95 2.40 2/812 4242");
    EXPECT_EQ(d.LoadErr, "");
    EXPECT_TRUE(d.Health.Success);
    EXPECT_EQ(d.LiveModel, "qwen3-8b");
    EXPECT_TRUE(d.Ports.Found);
    // Must be an ASSERT, since the next line indexes the list.
    ASSERT_EQ(d.Ports.Listeners.size(), 1u);
    // The owner is found by joining two files: net/tcp gives the listener inode 61943, and the
    // link 100/fd/7 names socket:[61943], hence process 100.
    EXPECT_EQ(d.Ports.Listeners[0].PID, 100);
    EXPECT_EQ(d.Procs.Matches.size(), 1u);
    EXPECT_EQ(d.GPU.Count, 1);
    EXPECT_EQ(d.GPU.Command, "xpu-smi discovery -j");
    EXPECT_EQ(d.GPU.Err, "");
    EXPECT_TRUE(d.Tmux.Available);
    EXPECT_EQ(d.Tmux.Windows, (std::vector<std::string>{"  win 0: shell", "  win 1: vllm-server"}));
    // The exact list also proves that no table discovery follows a readable JSON answer, and that
    // the windows are listed only after the sessions.
    EXPECT_EQ(run.asked, (std::vector<std::string>{"xpu-smi discovery -j", "tmux ls",
                                                   "tmux list-windows -t =vllm -F   win #I: #W"}));
    EXPECT_EQ(d.Verdict, c.verdict);
    EXPECT_EQ(d.Notes, c.notes);
    const auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].path, "/health");
    EXPECT_EQ(reqs[1].path, "/v1/models");
  }
}

// Shows that an unreadable /proc decides even when the server, the discovery and tmux fail as
// well.
TEST(GatherDiagnostics, NothingReadable) {
  // No /proc tree, no server, no tools: every part records its own failure
  // and the unreadable process table decides.
  testkit::TempDir dir;
  // The path is never created, so every read below it fails.
  const std::string proc = dir.Path("no-proc");
  const std::string base = "http://127.0.0.1:" + std::to_string(testkit::FreePort());
  DiagRunner run;
  Diagnostics d =
      gatherDiagnostics(sys::Context::Background().WithTimeout(20s), base, 8000, run, proc);
  EXPECT_EQ(d.LoadAvg, "");
  EXPECT_NE(d.LoadErr, "");
  EXPECT_NE(d.Health.Err, "");
  EXPECT_NE(d.Models.Err, "");
  EXPECT_FALSE(d.Ports.Found);
  EXPECT_TRUE(d.Procs.ReadFailed);
  // The runner knows no commands, so the JSON attempt and the table fallback both fail; the text
  // kept is the fallback's.
  EXPECT_EQ(d.GPU.Err, "xpu-smi not found on PATH");
  EXPECT_EQ(d.GPU.Count, 0);
  EXPECT_FALSE(d.Tmux.Available);
  EXPECT_EQ(d.Verdict, kDiagLikelyWedge);
  EXPECT_EQ(d.Notes, kProcUnreadableNotes);
}

// The pass must still return a classified record when its context ended before it began.
TEST(GatherDiagnostics, EndedContextStillClassifies) {
  sys::Context ctx = sys::Context::Background().WithCancel();
  ctx.Cancel();
  testkit::TempDir proc;
  WriteProc(proc, 8000, "S");
  // This runner has no answers either, yet the notes expected below say "not checked" rather than
  // "not found": the ended context takes precedence.
  DiagRunner run;
  Diagnostics d = gatherDiagnostics(ctx, "http://127.0.0.1:9", 8000, run, proc.path());
  EXPECT_NE(d.Health.Err, "");
  // Attention and no more: process 100 is in state "S", so the scan of /proc finds no stuck
  // worker.
  EXPECT_EQ(d.Verdict, kDiagAttention);
  // What did not run is not checked, never down or absent; the scans of
  // /proc need no context and still answer.
  const std::string ended = "the check was ended before it began";
  EXPECT_EQ(d.HealthNotChecked, ended);
  EXPECT_EQ(d.TmuxNotChecked, ended);
  EXPECT_EQ(d.GPUNotChecked, ended);
  EXPECT_TRUE(d.Ports.Found);
  // Notes follow the order of the classification, with tmux before the discovery, although the
  // pass asks xpu-smi first.
  EXPECT_EQ(d.Notes,
            (std::vector<std::string>{"The server's health was not checked (" + ended + ").",
                                      "tmux was not checked (" + ended +
                                          "), so whether the live server terminal runs is unknown.",
                                      "xpu-smi GPU discovery was not checked (" + ended + ")."}));
}

}  // namespace diagnostics_test
}  // namespace
}  // namespace varnex::probe
