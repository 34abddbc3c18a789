// The start's cards: the confirmation of a startable plan (what will run
// where, the tuned image's note) and the report of what the start did.

#include <gtest/gtest.h>

#include <functional>

#include "internal/frontend/runtime/card_text.hpp"
#include "internal/frontend/runtime/ready.hpp"
#include "internal/frontend/runtime/screens_fakes_test.hpp"
#include "internal/installer/images/tuned.hpp"
#include "internal/installer/images/tuned_manifest.hpp"
#include "internal/testkit/testkit.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {
namespace {
namespace start_card_test {

using runtimeops::StartPlan;
using runtimeops::StartReport;
using testing::ExpectRunWithout;
using testing::HasRun;
using testing::Mentions;
using testing::StartablePlan;
using testing::StartedReport;

constexpr int kBW = 106;  // the body of the widest card

// The whole body is compared, so the order of the blocks, the blank lines between them and the two
// closing prompts are all fixed here.
TEST(StartCard, StartablePlanBody) {
  EXPECT_EQ(startConfirmBody(StartablePlan(), kBW),
            (Lines{
                "Start vLLM:",
                "",
                "Active profile:",
                "  /home/u/varnex/profiles/generated/test.env",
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
                "tmux:",
                "  vllm:vllm-server",
                "",
                "Log:",
                "  /home/u/varnex/logs/current.log",
                "",
                "This will start the active profile in tmux.",
                "",
                "Press Enter to start.",
                "Press esc to cancel.",
            }));
}

// Cases start from the same startable plan and edit it. The lines of a case are an excerpt of the
// body, so what must vanish is listed apart: an excerpt alone cannot show it.
TEST(StartCard, PlanVariants) {
  const struct {
    std::string name;
    std::function<void(StartPlan&)> change;
    Lines run;
    std::vector<std::string> absent;
  } cases[] = {
      {"stale stopped container is startable and says what goes",
       [](StartPlan& p) {
         // The plan stays startable, so the card still says what will start, with the block on the
         // leftover container placed between the log and that sentence. The word in ContainerState
         // is printed there: "exists with state exited".
         p.State = "stale stopped container";
         p.ContainerState = "exited";
       },
       {"  /home/u/varnex/logs/current.log", "",
        "Stale stopped container:", "  exact container vllm-test exists with state exited",
        "  it will be removed before starting", "", "This will start the active profile in tmux."},
       {"Notes:"}},
      {"not startable: state and notes, nothing else",
       [](StartPlan& p) {
         // With Startable false the blocks from Container to Log give way to the state and the
         // notes, and the Enter prompt goes. The escapes around "stop" in the note must not reach
         // the card.
         p.Startable = false;
         p.State = "port busy";
         p.Notes = {"port 8000 is busy; \x1b[1mstop\x1b[0m the other server"};
       },
       {"Start vLLM:", "", "Active profile:", "  /home/u/varnex/profiles/generated/test.env", "",
        "Runtime state:", "  port busy", "", "Notes:", "  port 8000 is busy; stop the other server",
        "", "Nothing will be started.", "", "Press esc to return."},
       {"Container:", "Press Enter"}},
      {"not startable without an active profile shows a dash",
       [](StartPlan& p) {
         // A blank plan replaces the fixture, so no path survives from it. The empty path is drawn
         // as "—", and the empty notes leave no heading behind.
         p = StartPlan();
         p.State = "missing active profile";
       },
       {"Active profile:", "  —", "", "Runtime state:", "  missing active profile", "",
        "Nothing will be started."},
       {"Notes:"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartPlan p = StartablePlan();
    c.change(p);
    const Lines body = startConfirmBody(p, kBW);
    ExpectRunWithout(body, c.run, c.absent);
    // The launch line and the notes of a startable plan stay off the card.
    EXPECT_FALSE(Mentions(body, "docker run")) << sys::Join(body, "\n");
    // Limited to startable plans because a refused plan does print its notes, as the port busy
    // case expects.
    if (p.Startable) {
      EXPECT_FALSE(Mentions(body, "a note of the plan"));
    }
  }
}

TEST(StartCard, TunedImageNote) {
  // Sent to the update only while its download host is usable (without one
  // the card names the setting: fit_texts_test.cpp).
  testkit::ScopedEnv host(std::string(installer::kTunedImageURLEnv), "https://r2.example.test");
  StartPlan p = StartablePlan();
  // The tag is read from the delivery table, so the test follows the table when its first entry
  // changes.
  p.Image = std::string(installer::r2TunedImages[0].Tag);
  Lines want = {"Image:", "  " + p.Image};
  // The note is wrapped by the layout library at the card's body width with an indent of 2, so no
  // line breaks are written by hand.
  for (auto& l : uikit::layout::wrapTextLines(
           "Tuned local image — if it is not installed, Check for Varnex update under Installer "
           "/ Setup; the tuned image is installed from Cloudflare R2, never pulled. Start "
           "does not pull or download.",
           kBW, 2)) {
    want.push_back(l);
  }
  // The blank line and the next heading close the run: the note has to be the last thing in the
  // Image block.
  want.insert(want.end(), {"", "Model:"});
  EXPECT_TRUE(HasRun(startConfirmBody(p, kBW), want)) << sys::Join(startConfirmBody(p, kBW), "\n");
  // A tuned tag that is not delivered from R2, and a registry image: no note.
  for (std::string image :
       {std::string(installer::knownTunedImages[0].Tag), StartablePlan().Image}) {
    // The download host is still set in this loop, so a missing note is due to the image and not
    // to the setting.
    p.Image = image;
    EXPECT_FALSE(Mentions(startConfirmBody(p, kBW), "Tuned local image")) << image;
  }
}


TEST(StartCard, StartedReportBody) {
  EXPECT_EQ(startResultBody(StartedReport(), kBW),
            (Lines{
                "Start command sent.",
                "",
                "Container:",
                "  vllm-test",
                "",
                "tmux:",
                "  vllm:vllm-server",
                "",
                "Log:",
                "  /home/u/varnex/logs/current.log",
                "",
                "Notes:",
                "  Start command sent to tmux vllm:vllm-server.",
                "",
                "Use Tail current log or View live server terminal.",
                "",
                "Press esc to return.",
            }));
}

// Whole bodies are compared here, unlike in the plan variants, so a block that should be left out
// needs no list of absent words.
TEST(StartCard, ReportVariants) {
  const struct {
    std::string name;
    std::function<void(StartReport&)> change;
    Lines want;
  } cases[] = {
      {"refused by the fresh plan: no Container block",
       [](StartReport& r) {
         // The container, tmux target and log path are still filled in from the started report,
         // yet the refusal draws none of them. Its notes follow the reason without a heading.
         r.Started = false;
         r.Blocked = true;
         r.Result = "skipped";
         r.Reason = "port busy";
         r.Notes = {"port 8000 is busy", "no start was performed; nothing was changed."};
       },
       {"No start was performed.", "", "Reason: port busy", "", "port 8000 is busy",
        "no start was performed; nothing was changed.", "", "Press esc to return."}},
      {"refused without a reason or notes",
       [](StartReport& r) {
         // An empty reason becomes "—", and the cleared notes take their blank line with them, so
         // the body shrinks to five lines.
         r.Started = false;
         r.Blocked = true;
         r.Reason = "";
         r.Notes.clear();
       },
       {"No start was performed.", "", "Reason: —", "", "Press esc to return."}},
      {"failed after it began: no log-tail hint",
       [](StartReport& r) {
         // Blocked is left alone, so this is a start that got under way: the blocks stay, with the
         // emptied container name drawn as "—", and the erase escape in the note is dropped.
         r.Started = false;
         r.Result = "failed";
         r.Container = "";
         r.Notes = {"could not create the server window: \x1b[2Kno server running"};
       },
       {"Start failed.", "", "Container:", "  —", "", "tmux:", "  vllm:vllm-server", "",
        "Log:", "  /home/u/varnex/logs/current.log", "", "Notes:",
        "  could not create the server window: no server running", "", "Press esc to return."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartReport r = StartedReport();
    c.change(r);
    EXPECT_EQ(startResultBody(r, kBW), c.want);
  }
}

}  // namespace start_card_test
}  // namespace
}  // namespace varnex::frontend
