/*
 * Pins what the readiness and start screen draws and how it answers keys and messages. ReadyRecord
 * supplies a complete record of a quiet host; the body tables change a part of it and look for
 * lines that must or must not appear. The key tables put the Model straight into a stage, press
 * one key and compare the screen's fields through the one-line form of Fields. The last test
 * instead runs one long sequence of presses and messages, where each step depends on the state the
 * previous one left. Many expected texts and state words are written out, so rewording the screen
 * means changing them here.
 */
#include "internal/frontend/runtime/ready.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "internal/frontend/runtime/card_text.hpp"
#include "internal/frontend/runtime/screens_fakes_test.hpp"
#include "internal/installer/images/tuned.hpp"
#include "internal/installer/images/tuned_manifest.hpp"
#include "internal/testkit/testkit.hpp"
#include "uikit/layout/lines.hpp"
#include "uikit/style/text.hpp"

namespace varnex::frontend {
namespace {

using runtimeops::Readiness;
using runtimeops::StartPlan;
using runtimeops::StartReport;
using testing::CardStage;
using testing::ExpectCardOfEachStage;
using testing::ExpectKey;
using testing::ExpectRunWithout;
using testing::HasRun;
using testing::HintText;
using testing::Mentions;
using testing::RuntimeModel;
using testing::StartablePlan;
using testing::StartedReport;

// A card is at most 110 columns wide and its body four less. At this width the paths and names of
// ReadyRecord fit on one line, so the tables can compare them unbroken.
constexpr int kBW = 106;  // the body of the widest card

// A found profile on a quiet host: every check ran, nothing serves.
Readiness ReadyRecord() {
  // The findings not set here, such as PortBusy, HealthOK and ServedModel, are left at their
  // defaults, and the rows below switch them on one by one.
  Readiness r;
  r.ActiveProfilePath = "/home/u/varnex/profiles/generated/test.env";
  r.ProfileFound = true;
  r.ProfileStatus = "found";
  r.Container = "vllm-test";
  r.Image = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
  r.Model = "Qwen/Qwen3-8B";
  r.Port = "8000";
  r.TPSize = "1";
  r.ZEAffinityMask = "0";
  r.LogPath = "/home/u/varnex/logs/current.log";
  r.LaunchPreviewAvailable = true;
  r.SnapshotProfileChecked = true;
  r.SnapshotProfileMatches = true;
  r.PortChecked = true;
  r.DockerChecked = true;
  r.DockerReachable = true;
  r.TmuxChecked = true;
  r.TmuxAvailable = true;
  r.TmuxSession = true;
  r.HealthChecked = true;
  // Checked, but with no served model: the body then has no "serving" line, which the full-body
  // test relies on.
  r.ModelsChecked = true;
  // The literal word, not the runtimeops constant, so these tests also notice if the constant's
  // text changes.
  r.State = "ready";
  return r;
}

// Compares the whole body, so the order of sections, the blank lines between them and the absence
// of a notes block are fixed here. The table further down looks at parts only.
TEST(ReadyCard, ReadyProfileBody) {
  EXPECT_EQ(readyBody(ReadyRecord(), kBW), (Lines{
                                               "Active profile:",
                                               "  /home/u/varnex/profiles/generated/test.env",
                                               "",
                                               "Profile status:",
                                               "  found",
                                               "",
                                               "Container:",
                                               "  vllm-test",
                                               "",
                                               "Image:",
                                               "  intel/llm-scaler-vllm:0.14.0-b8.3.1",
                                               "",
                                               "Model:",
                                               "  Qwen/Qwen3-8B",
                                               "",
                                               "Port:",
                                               "  8000",
                                               "",
                                               "Tensor parallel / affinity:",
                                               "  TP_SIZE=1  ZE_AFFINITY_MASK=0",
                                               "",
                                               "Runtime state:",
                                               "  ready",
                                               "  port: free (no listener)",
                                               "  container: not found",
                                               "  tmux: vllm session present",
                                               "  health: no healthy response",
                                               "",
                                               "Logs:",
                                               "  /home/u/varnex/logs/current.log",
                                               "",
                                               "Launch preview:",
                                               "  available",
                                               "",
                                               "Press Enter to start vLLM.",
                                               "Press r to re-check.",
                                               "Press esc to return.",
                                           }));
}

TEST(ReadyCard, NoActiveProfileBody) {
  // ProfileFound and the check flags stay unset, so the container, image, model and port sections
  // are missing and nothing follows the state word.
  Readiness r;
  r.ProfileStatus = "no active profile set";
  r.LogPath = "/home/u/varnex/logs/current.log";
  r.State = "missing active profile";
  // Width 60 shows the wrapping with its indent of two. The first help line takes 58 columns; the
  // next word, "it", would make it 61 and so moves down.
  EXPECT_EQ(readyBody(r, 60), (Lines{
                                  "Active profile:",
                                  "  (none — no active profile set)",
                                  "",
                                  "Profile status:",
                                  "  no active profile set",
                                  "",
                                  "Runtime state:",
                                  "  missing active profile",
                                  "",
                                  "Logs:",
                                  "  /home/u/varnex/logs/current.log",
                                  "",
                                  "Launch preview:",
                                  "  missing",
                                  "",
                                  "Setup needed:",
                                  "  No active profile is set yet. Generate a profile and set",
                                  "  it active from Installer / Setup → Install / repair",
                                  "  stack, then return here.",
                                  "",
                                  "Press r to re-check.",
                                  "Press esc to return.",
                              }));
}

// Each row changes the ready record and names the lines that must follow
// one another in the body, and texts that must not appear.
TEST(ReadyCard, Variants) {
  const struct {
    std::string name;
    std::function<void(Readiness&)> change;
    // The texts in absent are matched against the body as a whole, not just near the run.
    Lines run;
    std::vector<std::string> absent;
  } cases[] = {
      {"marker names a missing file",
       [](Readiness& r) {
         // Unsetting this is what removes the profile's sections, as the absent list demands. The
         // help text breaks after "set a" because that line has 100 columns and " different" would
         // make it 110, over the 106 allowed.
         r.ProfileFound = false;
         r.ProfileStatus = "marker points to a missing file";
         r.State = "missing profile file";
       },
       {"Setup needed:",
        "  The active profile marker points to a file that no longer exists. "
        "Re-generate the profile or set a"},
       {"Container:", "Image:", "Tensor parallel"}},
      {"busy port",
       [](Readiness& r) {
         // PortAdvice is empty, so the action lines are the plain ones, without a sentence about
         // who holds the port.
         r.PortBusy = true;
         r.State = "port busy";
       },
       {"Runtime state:", "  port busy", "  port: busy (a listener is present)"},
       {"Press Enter"}},
      {"stopped container with its state",
       [](Readiness& r) {
         r.ContainerFound = true;
         r.ContainerState = "exited";
       },
       {"  container: present (exited)"},
       {}},
      {"stopped container without a state",
       [](Readiness& r) {
         // A single space, not an empty string: a state that is blank must be drawn as a dash too.
         r.ContainerFound = true;
         r.ContainerState = " ";
       },
       {"  container: present (—)"},
       {}},
      {"running container",
       [](Readiness& r) {
         // Both flags are set, and the line must say "running" and not "present".
         r.ContainerFound = r.ContainerRunning = true;
         r.State = "running";
       },
       {"  container: running", "  tmux: vllm session present"},
       {"Press Enter"}},
      {"docker not reachable, tmux not available",
       [](Readiness& r) {
         r.DockerReachable = false;
         // TmuxError is empty as well, so no tmux line may appear at all, not even one saying it
         // did not answer.
         r.TmuxAvailable = false;
         r.State = "unknown";
       },
       {"  port: free (no listener)", "  container: docker not reachable (read-only)",
        "  health: no healthy response"},
       {"tmux:"}},
      {"no checks ran",
       [](Readiness& r) {
         // The blank line must follow the state word directly. The absent texts are in lower case
         // because the headings "Port:" and "Container:" are still in the body; the detail lines
         // are what must be gone.
         r.PortChecked = r.DockerChecked = r.TmuxChecked = r.HealthChecked = r.ModelsChecked =
             false;
       },
       {"Runtime state:", "  ready", "", "Logs:"},
       {"port:", "container:", "health:"}},
      {"no vllm session",
       [](Readiness& r) { r.TmuxSession = false; },
       {"  tmux: no vllm session"},
       {}},
      {"healthy server of the profile",
       [](Readiness& r) {
         // No holder of the port is known here, so the matching model alone makes it the active
         // profile's server. BaseURL is empty, which is why the health line names no address.
         r.HealthOK = true;
         r.ServedModel = "Qwen/Qwen3-8B";
         r.ServedModelMatches = true;
         r.State = "running";
       },
       {"  health: server responded OK", "  serving: Qwen/Qwen3-8B (matches active profile)", "",
        "Logs:"},
       {}},
      {"served model checked but empty",
       [](Readiness& r) { r.HealthOK = true; },
       {"  health: server responded OK", "", "Logs:"},
       {"serving:"}},
      {"snapshot of another profile",
       [](Readiness& r) { r.SnapshotProfileMatches = false; },
       {"  available", "  (the active profile differs from the last launch preview)"},
       {}},
      {"snapshot profile not read",
       [](Readiness& r) {
         // Matches is unset in both this row and the one above; the difference in Checked alone
         // decides whether the warning is drawn.
         r.SnapshotProfileChecked = false;
         r.SnapshotProfileMatches = false;
       },
       {"Launch preview:", "  available", ""},
       {"differs"}},
      {"no launch preview",
       [](Readiness& r) { r.LaunchPreviewAvailable = false; },
       {"Launch preview:", "  missing"},
       {"available"}},
      {"tensor parallel size only",
       [](Readiness& r) { r.ZEAffinityMask = ""; },
       {"Tensor parallel / affinity:", "  TP_SIZE=1  ZE_AFFINITY_MASK=—"},
       {}},
      {"neither tensor parallel size nor mask",
       [](Readiness& r) { r.TPSize = r.ZEAffinityMask = ""; },
       {"  8000", "", "Runtime state:"},
       {"Tensor parallel"}},
      {"blank status and port",
       [](Readiness& r) {
         // Both fields are shown without a width, through safeOrDash, so an empty one leaves a
         // dash under its heading and not an empty line.
         r.ProfileStatus = "";
         r.Port = "";
       },
       {"Profile status:", "  —"},
       {}},
      {"empty values", [](Readiness& r) { r.Image = ""; }, {"Image:", "  —"}, {}},
      {"notes from docker and tmux are drawn plain",
       [](Readiness& r) {
         // Colour codes and the bell vanish, and the tab becomes one space, so text from outside
         // cannot restyle the terminal or shift the card.
         r.Notes = {"\x1b[31mdocker: permission denied\x1b[0m\a", "tmux:\tno server"};
         r.State = "unknown";
       },
       {"Notes:", "  docker: permission denied", "  tmux: no server", "", "Press r to re-check.",
        "Press esc to return."},
       {"\x1b", "\a"}},
      {"a state this screen does not know",
       [](Readiness& r) { r.State = "sideways"; },
       {"Runtime state:", "  sideways"},
       {"Press Enter", "Setup needed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record for each row, so one row's change cannot leak into the next.
    Readiness r = ReadyRecord();
    c.change(r);
    const Lines body = readyBody(r, kBW);
    Lines run;
    for (const auto& l : c.run) {
      // Blank lines at the start of a run are skipped, so that it begins at a line with text.
      // Blank lines after that are kept and must match, which is how the rows check the gap before
      // the next section.
      if (!l.empty() || !run.empty()) run.push_back(l);
    }
    ExpectRunWithout(body, run, c.absent);
  }
}

// Here the records carry nothing but a state, so the lines depend on the word alone. "port busy"
// is plain because there is no advice, and the empty state shows the fallback.
TEST(ReadyCard, ActionLinesByState) {
  const Lines plain = {"Press r to re-check.", "Press esc to return."};
  const struct {
    std::string state;
    Lines want;
  } cases[] = {
      {"ready", {"Press Enter to start vLLM.", "Press r to re-check.", "Press esc to return."}},
      {"running",
       {"The active profile already appears to be running.", "", "Press r to re-check.",
        "Press esc to return."}},
      {"port busy", plain},
      {"unknown", plain},
      {"profile invalid", plain},
      {"missing active profile", plain},
      {"missing profile file", plain},
      {"", plain},
  };
  for (const auto& c : cases) {
    Readiness r;
    r.State = c.state;
    EXPECT_EQ(readyActionLines(r), c.want) << c.state;
  }
}

// Both the sentence and the advice have 101 characters, so at a wrap of 102 each must stay on one
// line. One column less would already let them through, two less would break them.
TEST(ReadyCard, ForeignRuntimeSentenceWrapsAt102) {
  Readiness r = ReadyRecord();
  r.State = "foreign runtime";
  r.ServedModel = "Qwen/Qwen2.5-7B-Instruct";
  r.PortAdvice =
      "It is Varnex container vllm-b (profile b): Stop / unload model will stop it; then start "
      "this profile.";
  // The way is the stop plan's, in a paragraph of its own.
  const Lines want = {
      "A different runtime is serving on this port (model Qwen/Qwen2.5-7B-Instruct), not the "
      "active profile.",
      "It is Varnex container vllm-b (profile b): Stop / unload model will stop it; then start "
      "this profile.",
      "",
      "Press r to re-check.",
      "Press esc to return.",
  };
  EXPECT_EQ(readyActionLines(r), want);
  // Two widths below 102 and one above it: the body must contain the same unbroken lines at each,
  // since this wrap does not follow bw.
  for (int bw : {8, 40, kBW}) {
    const Lines body = readyBody(r, bw);
    EXPECT_TRUE(HasRun(body, want)) << bw;
  }

  // Without a stop plan to ask, no way is promised.
  r.ServedModel = "";
  // With no model and no advice, both the bracketed name and the second paragraph have to
  // disappear without leaving a blank line or a double space.
  r.PortAdvice = "";
  EXPECT_EQ(readyActionLines(r),
            (Lines{"A different runtime is serving on this port, not the active profile.", "",
                   "Press r to re-check.", "Press esc to return."}));
}

TEST(ReadyCard, WidthsAndTitles) {
  RuntimeModel t;
  t.m.readyActive = true;
  t.m.readyResult = std::make_shared<const Readiness>(ReadyRecord());
  // The card follows the terminal up to 110 columns. The body is four less than the card, but not
  // less than 8: at width 10 it is 8 where the subtraction would give 6.
  const struct {
    int width, card, body;
  } cases[] = {{200, 110, 106}, {110, 110, 106}, {60, 60, 56}, {10, 10, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(runtimeBodyWidth(c.width), c.body);
    const Lines card = renderReady(t.m, c.width);
    ASSERT_FALSE(card.empty());
    // Measured as visible columns, so styling does not count, and each line must fill the card
    // exactly.
    for (const auto& l : card) EXPECT_EQ(uikit::style::Width(l), c.card) << l;
    // The card holds exactly the body at its width; on a card narrower than
    // the body's layout a line is broken into lines that fit, not cut.
    size_t drawn = 0;
    for (const auto& l : readyBody(*t.m.readyResult, c.body)) {
      // At width 10 the body is laid out for 8 columns but the card has room for max(10, 8) - 4 =
      // 6, so one body line may be drawn as several. Counting the pieces gives the height to
      // expect.
      drawn += uikit::layout::fitLine(l, std::max(c.card, 8) - 4).size();
    }
    // Three lines of a card are not body lines, at each of the widths in the table.
    EXPECT_EQ(card.size(), drawn + 3);
  }
  // The registry's label names the card; the report keeps the action's name.
  t.m.registry["start_load_model"].label = "Start Server";
  EXPECT_NE(uikit::style::StripEscapes(renderReady(t.m, 80).front()).find("Start Server"),
            std::string::npos);
  t.m.startConfirm = true;
  // The custom label is still registered at this point, so finding the built-in title proves that
  // the report ignores it.
  t.m.startReport = std::make_shared<const StartReport>(StartedReport());
  EXPECT_NE(uikit::style::StripEscapes(renderReady(t.m, 80).front()).find("Start / load model"),
            std::string::npos);
  // Without the entry the built-in title has to come back. startConfirm is still set from above,
  // so the card looked at next is the confirmation.
  t.m.registry.erase("start_load_model");
  t.m.startReport.reset();
  t.m.startPlan = std::make_shared<const StartPlan>(StartablePlan());
  EXPECT_NE(uikit::style::StripEscapes(renderReady(t.m, 80).front()).find("Start / load model"),
            std::string::npos);
}

// Which card is drawn, and its tone, for each stage of the screen.
TEST(ReadyCard, ChoiceOfCardAndTone) {
  // The bodies below are built at 96 columns, the body width of a card 100 columns wide, and the
  // expected cards must be drawn to match.
  const Readiness ready = ReadyRecord();
  Readiness busy = ReadyRecord();
  busy.State = "port busy";
  Readiness running = ReadyRecord();
  running.State = "running";
  StartPlan refused = StartablePlan();
  refused.Startable = false;
  // Reused by the refused stage and by its expected body, so both show the same reason.
  refused.State = "port busy";
  StartReport failed = StartedReport();
  failed.Started = false;
  // The waiting texts are written out here because the screen has no separate function that builds
  // them.
  const Lines checking = {"Reading the active profile and inspecting read-only runtime state…", "",
                          "No vLLM is started — this screen is read-only."};
  const Lines planning = {"Reading the active profile and assembling the launch command…", "",
                          "No vLLM is started yet — this is a confirmation screen."};
  const Lines starting = {"Starting the active profile in tmux…", "",
                          "Only the runtime the active profile names is started."};
  auto result = [](const Readiness& r) { return std::make_shared<const Readiness>(r); };
  auto plan = [](const StartPlan& p) { return std::make_shared<const StartPlan>(p); };
  auto report = [](const StartReport& r) { return std::make_shared<const StartReport>(r); };
  // Each stage gives a name, a set-up, the body expected in the card and the tone: 0 while
  // waiting, 1 for a good outcome, 2 for a warning.
  const std::vector<CardStage> stages = {
      {"check in flight", [](Model& m) { m.readyRunning = true; }, checking, 0},
      {"ready", [&](Model& m) { m.readyResult = result(ready); }, readyBody(ready, 96), 1},
      {"running", [&](Model& m) { m.readyResult = result(running); }, readyBody(running, 96), 1},
      {"port busy", [&](Model& m) { m.readyResult = result(busy); }, readyBody(busy, 96), 2},
      {"re-check in flight over a result",
       [&](Model& m) {
         // A stored "ready" result must not show through while the new check runs, neither in the
         // text nor in the tone.
         m.readyResult = result(ready);
         m.readyRunning = true;
       },
       checking, 0},
      {"plan in flight",
       [&](Model& m) {
         m.readyResult = result(ready);
         m.startConfirm = m.startPlanRunning = true;
       },
       planning, 0},
      {"confirmation before any plan", [&](Model& m) { m.startConfirm = true; }, planning, 0},
      {"startable plan",
       [&](Model& m) {
         m.readyResult = result(ready);
         m.startConfirm = true;
         m.startPlan = plan(StartablePlan());
       },
       startConfirmBody(StartablePlan(), 96), 1},
      {"refused plan",
       [&](Model& m) {
         m.startConfirm = true;
         m.startPlan = plan(refused);
       },
       startConfirmBody(refused, 96), 2},
      {"start running",
       [&](Model& m) {
         // The startable plan is stored too, as it is in real use, so this stage proves that the
         // running start takes precedence over it.
         m.startConfirm = m.startExecuting = true;
         m.startPlan = plan(StartablePlan());
       },
       starting, 0},
      {"started",
       [&](Model& m) {
         // The report handler leaves startConfirm set, and the stage copies that. The check at the
         // end of this test counts on it.
         m.startConfirm = true;
         m.startReport = report(StartedReport());
       },
       startResultBody(StartedReport(), 96), 1},
      {"failed",
       [&](Model& m) {
         m.startConfirm = true;
         m.startReport = report(failed);
       },
       startResultBody(failed, 96), 2},
  };
  // The last callback ties renderStartFlow to the flag: it returns a card exactly in the stages
  // that set startConfirm, and nothing in the readiness stages.
  ExpectCardOfEachStage(
      stages, [](Model& m) { m.readyActive = true; }, renderReady, "Start / load model",
      [](const Model& m) { EXPECT_EQ(renderStartFlow(m, 100).has_value(), m.startConfirm); });
}

// The screen's fields in one line, to compare states in the tables.
std::string Fields(const Model& m) {
  // Pointers appear as the State or Result they hold, or "-" when empty. Two results with the same
  // state therefore look alike in this form.
  auto flag = [](bool b) { return b ? "1" : "0"; };
  std::string s =
      std::string("active=") + flag(m.readyActive) + " running=" + flag(m.readyRunning) +
      " result=" + (m.readyResult ? m.readyResult->State : "-") +
      " confirm=" + flag(m.startConfirm) + " planRunning=" + flag(m.startPlanRunning) +
      " plan=" + (m.startPlan ? m.startPlan->State : "-") + " exec=" + flag(m.startExecuting) +
      " report=" + (m.startReport ? m.startReport->Result : "-");
  return s;
}

// Has to follow the wording and spacing of Fields letter by letter, since the two are compared as
// strings.
const char* kClosed = "active=0 running=0 result=- confirm=0 planRunning=0 plan=- exec=0 report=-";

// The stages of the screen as set-ups of the model.
struct Stage {
  std::string name;
  std::function<void(Model&)> set;
};

// Returns a set-up to be stored in a table and run later, so the state is captured by value; a
// reference to the argument would dangle by then.
std::function<void(Model&)> WithResult(const std::string& state) {
  return [state](Model& m) {
    Readiness r = ReadyRecord();
    r.State = state;
    m.readyActive = true;
    m.readyResult = std::make_shared<const Readiness>(r);
  };
}

// Starts from a "ready" result, because that is the state from which Enter opens the confirmation.
// The refused variant changes the plan alone; the stored result stays "ready" and is what esc
// returns to.
void Confirming(Model& m, bool startable) {
  WithResult("ready")(m);
  m.startConfirm = true;
  StartPlan p = StartablePlan();
  p.Startable = startable;
  if (!startable) p.State = "port busy";
  m.startPlan = std::make_shared<const StartPlan>(p);
}

TEST(ReadyKeys, Table) {
  // The view that leaving the confirmation must restore: result kept, no plan, no confirmation.
  const std::string ready =
      "active=1 running=0 result=ready confirm=0 planRunning=0 plan=- exec=0 report=-";
  // Shared by the "r" rows: the old result is gone as soon as the check starts, not when its
  // answer arrives.
  const std::string checking =
      "active=1 running=1 result=- confirm=0 planRunning=0 plan=- exec=0 report=-";
  const auto firstCheck = [](Model& m) { m.readyActive = m.readyRunning = true; };
  const auto planning = [](Model& m) {
    WithResult("ready")(m);
    m.startConfirm = m.startPlanRunning = true;
  };
  const auto startable = [](Model& m) { Confirming(m, true); };
  const auto refused = [](Model& m) { Confirming(m, false); };
  // Built on the startable plan, so the rows for it prove that the running start, and not a
  // missing plan, is what blocks Enter.
  const auto executing = [](Model& m) {
    Confirming(m, true);
    m.startExecuting = true;
  };
  // The plan and the confirmation flag remain set beneath the report, so its rows also show that
  // closing clears those fields.
  const auto reported = [](Model& m) {
    Confirming(m, true);
    m.startReport = std::make_shared<const StartReport>(StartedReport());
  };
  struct Case {
    std::string name;
    std::function<void(Model&)> set;
    std::string key;
    std::string after;  ///< "" when nothing changes
    // Whether the key must hand back a command. Kept apart from the fields, because a key could
    // set the flags and still ask for no work.
    bool command;
  };
  std::vector<Case> cases = {
      {"first check in flight: r waits", firstCheck, "r", "", false},
      {"first check in flight: enter waits", firstCheck, "enter", "", false},
      {"first check in flight: esc closes", firstCheck, "esc", kClosed, false},
      {"ready: enter asks for the start plan", WithResult("ready"), "enter",
       "active=1 running=0 result=ready confirm=1 planRunning=1 plan=- exec=0 report=-", true},
      {"ready: r checks again", WithResult("ready"), "r", checking, true},
      {"ready: backspace closes", WithResult("ready"), "backspace", kClosed, false},
      {"ready: y does nothing", WithResult("ready"), "y", "", false},
      {"ready: R is not r", WithResult("ready"), "R", "", false},
      {"plan in flight: enter waits", planning, "enter", "", false},
      {"plan in flight: r does nothing", planning, "r", "", false},
      {"plan in flight: esc returns to the readiness result", planning, "esc", ready, false},
      {"startable plan: enter starts", startable, "enter",
       "active=1 running=0 result=ready confirm=1 planRunning=0 plan=ready exec=1 report=-", true},
      {"startable plan: backspace returns", startable, "backspace", ready, false},
      {"startable plan: y does nothing", startable, "y", "", false},
      {"startable plan: r does nothing", startable, "r", "", false},
      {"refused plan: enter does nothing", refused, "enter", "", false},
      {"refused plan: esc returns", refused, "esc", ready, false},
      {"start running: esc is ignored", executing, "esc", "", false},
      {"start running: enter is ignored", executing, "enter", "", false},
      {"report: esc closes", reported, "esc", kClosed, false},
      {"report: enter does nothing", reported, "enter", "", false},
      {"report: r does nothing", reported, "r", "", false},
  };
  // Every state but ready offers only a re-check.
  for (const char* state : {"port busy", "running", "foreign runtime", "unknown", "profile invalid",
                            "missing active profile", "missing profile file"}) {
    // Enter must neither open the confirmation nor return a command here, so a start can be
    // planned from "ready" alone.
    cases.push_back(
        {std::string(state) + ": enter does nothing", WithResult(state), "enter", "", false});
    cases.push_back(
        {std::string(state) + ": r checks again", WithResult(state), "r", checking, true});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a model of its own; fields left by the previous row would otherwise show up in
    // the comparison.
    RuntimeModel t;
    c.set(t.m);
    ExpectKey(t, Fields, c.key, c.after, c.command);
  }
}

TEST(ReadyKeys, FooterOfEachView) {
  // The general hints end each row's expectation, and in the waiting views they are the whole of
  // it.
  const std::string pair = "?→help q→quit";
  const struct {
    std::string name;
    std::function<void(Model&)> set;
    std::string hints;
  } cases[] = {
      {"first check", [](Model& m) { m.readyActive = m.readyRunning = true; }, pair},
      {"ready", WithResult("ready"), "enter→start r→re-check esc→back " + pair},
      {"re-check over ready",
       [](Model& m) {
         // The same result as in the row before it, with a check running on top: the three hints
         // must give way until the answer is there.
         WithResult("ready")(m);
         m.readyRunning = true;
       },
       pair},
      {"port busy", WithResult("port busy"), "r→re-check esc→back " + pair},
      {"foreign runtime", WithResult("foreign runtime"), "r→re-check esc→back " + pair},
      {"plan in flight",
       [](Model& m) {
         WithResult("ready")(m);
         m.startConfirm = m.startPlanRunning = true;
       },
       pair},
      {"startable plan", [](Model& m) { Confirming(m, true); }, "enter→start esc→cancel " + pair},
      {"refused plan", [](Model& m) { Confirming(m, false); }, "esc→back " + pair},
      {"start running",
       [](Model& m) {
         // Without this flag the same set-up would offer "start" and "cancel", as the startable
         // row shows.
         Confirming(m, true);
         m.startExecuting = true;
       },
       pair},
      {"report",
       [](Model& m) {
         Confirming(m, true);
         m.startReport = std::make_shared<const StartReport>(StartedReport());
       },
       "esc→back " + pair},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeModel t;
    c.set(t.m);
    // Asked of the model and not of readyFooter directly, so the way from the open screen to its
    // footer is covered as well.
    EXPECT_EQ(HintText(t.m.screenHints()), c.hints);
  }
}

// The activation from the menu, and results that come back late.
TEST(ReadyKeys, OpeningClearsAnEarlierStartAndLateResultsFollowTheScreen) {
  // One model is used to the end of the test. The order of the steps matters, because each expects
  // the fields the one before it left.
  RuntimeModel t;
  // Leaves a plan, a confirmation and, on the next line, a report in the model, all of which
  // opening the screen has to clear.
  Confirming(t.m, true);
  t.m.startReport = std::make_shared<const StartReport>(StartedReport());
  t.m.readyActive = false;  // left open by nothing: the start flow fields remain
  // The menu key that opens this screen. The command it returns is the first check.
  auto first = t.Press("5");
  ASSERT_TRUE(first);
  EXPECT_EQ(Fields(t.m),
            "active=1 running=1 result=- confirm=0 planRunning=0 plan=- exec=0 report=-");

  // esc while the first check runs closes; its late result is dropped.
  t.Press("esc");
  // Sent by hand in place of the command's answer, which lets the test choose the moment it
  // arrives.
  t.m.Update(readyResultMsg{ReadyRecord()});
  EXPECT_EQ(Fields(t.m), kClosed);

  // Opened again, the screen takes a result of the earlier command.
  ASSERT_TRUE(t.Press("5"));
  t.m.Update(readyResultMsg{ReadyRecord()});
  // The result is accepted though the check started by the second opening has not answered itself;
  // the handler asks whether the screen is open, not which check replied.
  EXPECT_EQ(Fields(t.m),
            "active=1 running=0 result=ready confirm=0 planRunning=0 plan=- exec=0 report=-");

  // esc in the confirmation while the plan runs returns to the earlier
  // result; the plan that arrives later is dropped.
  ASSERT_TRUE(t.Press("enter"));
  t.Press("esc");
  // startConfirm was cleared by the esc, so the plan must leave no trace: neither a stored plan
  // nor a reopened confirmation.
  t.m.Update(startPlanMsg{StartablePlan()});
  EXPECT_EQ(Fields(t.m),
            "active=1 running=0 result=ready confirm=0 planRunning=0 plan=- exec=0 report=-");
  // A report without the confirmation open is dropped too.
  t.m.Update(startReportMsg{StartedReport()});
  // The screen is open here, so it is the closed confirmation alone that makes the handler drop
  // the report.
  EXPECT_EQ(t.m.startReport, nullptr);

  // In the confirmation again, both are kept.
  ASSERT_TRUE(t.Press("enter"));
  // Needed before the next Enter: while the plan is outstanding, that key does nothing and the
  // assertion after it would fail.
  t.m.Update(startPlanMsg{StartablePlan()});
  ASSERT_TRUE(t.Press("enter"));
  t.m.Update(startReportMsg{StartedReport()});
  // The report does not replace the earlier fields: result, confirmation and plan are all still
  // there, and just the executing flag has been cleared.
  EXPECT_EQ(Fields(t.m),
            "active=1 running=0 result=ready confirm=1 planRunning=0 plan=ready exec=0 "
            "report=started");

  // Closed from the report: a second report is dropped.
  t.Press("esc");
  t.m.Update(startReportMsg{StartedReport()});
  EXPECT_EQ(Fields(t.m), kClosed);
  // Besides the fields, the model itself must agree that the screen has been left.
  EXPECT_TRUE(t.m.noScreenFlowActive());
}

}  // namespace
}  // namespace varnex::frontend
