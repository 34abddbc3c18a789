// The Start screen tells a launch as Docker answered its watch: one Docker
// never answered about is neither "sent" nor "failed" but not confirmed,
// with Docker's error and the window left for Status to judge.

#include <gtest/gtest.h>

#include <string>

#include "internal/frontend/runtime/ready.hpp"
#include "internal/frontend/runtime/screens_fakes_test.hpp"
#include "internal/runtimeops/launch_fakes_test.hpp"
#include "internal/runtimeops/start.hpp"
#include "internal/sys/text.hpp"

namespace varnex::frontend {
namespace {
namespace silent_launch_test {

using namespace runtimeops::testfakes;
using testing::HintText;
using testing::Mentions;
using testing::RuntimeModel;

// A body's text as one line: wrapped lines joined, indents left out.
std::string Flat(const Lines& lines) {
  std::string out;
  for (const auto& l : lines) {
    for (const auto& word : sys::Fields(l)) {
      if (!out.empty()) out += ' ';
      out += word;
    }
  }
  return out;
}

TEST(SilentLaunchScreen, TheStartScreenSaysWhatTheWatchSaw) {
  for (const auto& c : LaunchWatchCases()) {
    SCOPED_TRACE(c.what);
    RuntimeModel t;
    t.fx.ActivateProfile();
    HealthyHost(t.read->script);
    LookByLook looks(t.read->script);
    AnswerWatchAfterWindow(t.start->script, looks, c.ps, StillLoadingPane());
    // The execution the screen's Enter runs, with this case's watch.
    const runtimeops::StartReport report = runtimeops::ExecuteStart(
        sys::Context::Background(),
        runtimeops::StartOptions{.Home = t.fx.Home(),
                                 .Read = t.read.get(),
                                 .Port = t.ports.Func(),
                                 .Mut = t.start.get(),
                                 .Clean = t.cleanup.get(),
                                 .Now = "2026-01-05T10:00:00Z",
                                 .Getenv = [](std::string_view) { return std::string(); },
                                 .LaunchWatch = c.Watch()});

    t.m.readyActive = t.m.startConfirm = t.m.startExecuting = true;
    t.m.Update(startReportMsg{report});
    ASSERT_TRUE(t.m.startReport);
    EXPECT_FALSE(t.m.startExecuting);
    const Lines body = startResultBody(*t.m.startReport, 96);
    const int tone = c.started ? 1 : 2;
    EXPECT_EQ(startReportState(*t.m.startReport), tone);
    EXPECT_EQ(renderReady(t.m, 100),
              t.m.splitCard("Start / load model", sys::Join(body, "\n"), 100, tone));
    const std::string headline = c.started ? "Start command sent." : "Start not confirmed.";
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body.front(), headline);
    EXPECT_FALSE(Mentions(body, "Start failed.")) << sys::Join(body, "\n");
    const std::string text = Flat(body);
    for (const auto& note : c.NotesFor(t.fx.Path("logs/current.log"))) {
      EXPECT_NE(text.find(note), std::string::npos) << note << "\n" << sys::Join(body, "\n");
    }
    EXPECT_EQ(Mentions(body, "Use Tail current log or View live server terminal."), c.started);
    EXPECT_EQ(HintText(readyFooter(t.m)), "esc→back ?→help q→quit");
  }
}

}  // namespace silent_launch_test
}  // namespace
}  // namespace varnex::frontend
