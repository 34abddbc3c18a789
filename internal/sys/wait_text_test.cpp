// A command that timed out names the time it was waited for: its own run, or
// the whole span of the deadline that ended it when that is longer, as for a
// command kept from starting by a deadline already spent.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "internal/sys/context.hpp"
#include "internal/sys/process.hpp"
#include "internal/sys/runner.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::sys {
namespace {
namespace wait_text_test {

using namespace std::chrono_literals;

// A child's deadline counts only when it is earlier than its parent's: 12 s under 64 s gives 12 s,
// and 1 h below that changes nothing. The spans compare exactly because they are the timeouts as
// given, not the time left.
TEST(DeadlineSpan, TheSpanOfTheDeadlineThatGoverns) {
  const Context op = Context::Background().WithTimeout(64s);
  struct Case {
    const char* what;
    Context ctx;
    std::optional<Clock::duration> want;
  };
  const Case cases[] = {
      {"no deadline", Context::Background().WithCancel(), std::nullopt},
      {"a timeout's span is the timeout exactly", op, 64s},
      {"a child without a deadline of its own keeps its parent's", op.WithCancel(), 64s},
      {"a later deadline of a child does not govern", op.WithTimeout(1h), 64s},
      {"an earlier one does", op.WithTimeout(12s), 12s},
      {"and so on down", op.WithTimeout(12s).WithCancel().WithTimeout(1h), 12s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.ctx.DeadlineSpan(), c.want);
  }
  EXPECT_EQ(Context::Background().DeadlineSpan(), std::nullopt);
}

// The outcomes are made up by hand, so no program runs and the times are exact. The text names the
// larger of run and deadline, rounded to milliseconds: 12001.3 ms against 12 s gives 12.001s,
// while 10 ms against 64 s gives 1m4s.
TEST(TimedOutText, NamesTheLongerOfTheRunAndTheDeadline) {
  struct Case {
    const char* what;
    bool started;
    std::chrono::nanoseconds ran;       ///< the program's own run
    std::chrono::nanoseconds deadline;  ///< the deadline's span; 0 for a cancel
    std::string want;
  };
  const Case cases[] = {
      {"kept from starting by a spent 64 s deadline", false, 0ns, 64s,
       "docker timed out after 1m4s"},
      {"kept from starting by a spent 120 s deadline", false, 0ns, 120s,
       "docker timed out after 2m0s"},
      {"started late under the deadline, killed when it passed", true, 10ms, 64s,
       "docker timed out after 1m4s"},
      {"killed a moment after its own deadline: the run", true, 12001ms + 300us, 12s,
       "docker timed out after 12.001s"},
      {"cancelled while it ran: the run", true, 250ms, 0ns, "docker timed out after 250ms"},
      {"cancelled before it started: nothing was waited for", false, 0ns, 0ns,
       "docker timed out after 0s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessOutcome o;
    o.started = c.started;
    // A program that ran was ended by a signal; one that never started cannot have been.
    o.signaled = c.started;
    o.context_ended = true;
    o.duration = c.ran;
    o.deadline_span = c.deadline;
    const CmdResult r = ClassifyCaptured("docker info", "docker", std::move(o));
    EXPECT_EQ(r.Err, c.want);
    EXPECT_EQ(r.ExitCode, -1);
    EXPECT_EQ(r.Duration, c.ran) << "the duration stays the run's own";
  }
}

TEST(TimedOutText, ADeadlineSpentBeforeTheStartIsNamedWhole) {
  testkit::FakePath path;
  // marker is on the path so that an empty call list at the end means it was kept from starting,
  // not that it was missing.
  path.Add("marker", {});
  const Context spent = Context::Background().WithTimeout(100ms);
  // Both rows below rely on the 100 ms having passed before any command is tried.
  spent.Wait();
  struct Case {
    const char* what;
    Context ctx;
    std::string want;
  };
  const Case cases[] = {
      {"the spent context", spent, "marker timed out after 100ms"},
      {"a child with a longer deadline of its own", spent.WithTimeout(1h),
       "marker timed out after 100ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int lines = 0;
    const CmdResult streamed =
        RunStreamed(c.ctx, "marker run", "marker", {"run"}, [&](std::string_view) { ++lines; });
    const CmdResult captured = RunCaptured(c.ctx, "marker run", "marker", {"run"});
    // The streamed and the captured way must report the same result.
    for (const CmdResult& r : {streamed, captured}) {
      EXPECT_EQ(r.Err, c.want);
      EXPECT_EQ(r.ExitCode, -1);
      // Exactly zero, since no program ran; the 100 ms appear only in the text.
      EXPECT_EQ(r.Duration, 0ns);
    }
    EXPECT_EQ(lines, 0);
  }
  EXPECT_TRUE(path.Calls("marker").empty()) << "nothing started";
}

TEST(TimedOutText, AProgramKilledAtItsDeadlineNamesAtLeastTheDeadline) {
  testkit::FakePath path;
  // The sleep far outlasts the deadline, so only the deadline can end it. exec puts sleep in the
  // shell's place, leaving no child behind when that process is killed.
  path.Add("hang", testkit::FakeProgram{.then = "exec sleep 600"});
  const CmdResult r = RunCaptured(Context::Background().WithTimeout(150ms), "hang", "hang", {});
  EXPECT_EQ(r.ExitCode, -1);
  // The real run length varies, so the expected text is worked out from the reported one: a run of
  // 153.4 ms reads 153ms, and one reported below 150 ms would read 150ms.
  EXPECT_EQ(r.Err,
            "hang timed out after " +
                FormatSpan(RoundToMillis(std::max<std::chrono::nanoseconds>(r.Duration, 150ms))));
}

}  // namespace wait_text_test
}  // namespace
}  // namespace varnex::sys
