#include "internal/probe/probe_share.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace varnex::probe {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace probe_share_test {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

TEST(ProbeShare, EachProbeGetsItsPartOfTheWhole) {
  struct Case {
    const char* what;
    std::optional<sys::Clock::duration> whole;  ///< the caller's limit; nullopt: none
    int probes;
    milliseconds fixed;
    milliseconds want;
  };
  const Case cases[] = {
      {"the live status's 80 s over its eight probes", 80s, 8, 0ms, 10s},
      {"the readiness check's 48 s over its five, in whole seconds", 48s, 5, 0ms, 9s},
      {"a limit under a second per probe keeps its milliseconds", 900ms, 4, 0ms, 225ms},
      {"a share set by the caller wins", 80s, 8, 40ms, 40ms},
      {"a share set without a limit of the whole", std::nullopt, 8, 40ms, 40ms},
      {"no limit and no share: every probe under the caller's context", std::nullopt, 8, 0ms, 0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const sys::Context whole =
        c.whole ? sys::Context::Background().WithTimeout(*c.whole) : sys::Context::Background();
    EXPECT_EQ(probeShare(whole, c.probes, c.fixed), c.want);
  }
}

TEST(ProbeShare, AProbeThatRanOutSaysWhatDidNotAnswerAndForHowLong) {
  const sys::Context whole = sys::Context::Background().WithTimeout(1h);
  const ProbeTime first(whole, 40ms);
  EXPECT_TRUE(first.shared());
  EXPECT_EQ(first.notChecked("docker did not answer"), "") << "its time still runs";
  first.ctx().Wait();  // a probe that hangs until its time ends
  EXPECT_EQ(first.notChecked("docker did not answer"), "docker did not answer in 40ms");
  // Its end is its own: the whole and the next probe go on.
  EXPECT_FALSE(whole.Done());
  const ProbeTime next(whole, 40ms);
  EXPECT_FALSE(next.ctx().Done());
  EXPECT_EQ(next.notChecked("tmux did not answer"), "");
}

TEST(ProbeShare, AProbeLeftNoTimeWasNotAsked) {
  const sys::Context whole = sys::Context::Background().WithTimeout(80s);
  whole.Cancel();
  for (const milliseconds share : {10000ms, 0ms}) {
    SCOPED_TRACE(share.count());
    const ProbeTime time(whole, share);
    EXPECT_TRUE(time.ctx().Done());
    EXPECT_EQ(time.notChecked("tmux did not answer"), "no time was left of the 1m20s limit");
  }
}

TEST(ProbeShare, WithoutAShareAProbeIsGivenWhatIsLeftOfTheWhole) {
  // The probe runs under the caller's context itself: ending it ends the
  // whole, as a start acting on its plan needs; the time it was given is
  // the rest of the whole's limit.
  const sys::Context whole = sys::Context::Background().WithTimeout(1h);
  const ProbeTime time(whole, 0ms);
  EXPECT_FALSE(time.shared());
  time.ctx().Cancel();
  EXPECT_TRUE(whole.Done());
  EXPECT_EQ(time.notChecked("docker did not answer"), "docker did not answer in 1h0m0s");

  // Without a limit of the whole, the time is not named.
  const sys::Context open = sys::Context::Background().WithCancel();
  const ProbeTime unlimited(open, 0ms);
  open.Cancel();
  EXPECT_EQ(unlimited.notChecked("docker did not answer"), "docker did not answer");
}

TEST(ProbeShare, APortScanThatHangsIsLeftBehindAtTheEndOfItsShare) {
  // The scan blocks until the test lets it go, as a read of /proc held by a
  // process stuck in the kernel would.
  const sys::Context release = sys::Context::Background().WithCancel();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  const PortFunc hung = [release, finished](int port) {
    release.Wait();
    finished->store(true);
    PortResult r;
    r.Port = port;
    return r;
  };
  const sys::Context whole = sys::Context::Background().WithTimeout(1h);
  const ProbeTime time(whole, 40ms);
  EXPECT_EQ(portWithin(time, hung, 8000), std::nullopt);
  EXPECT_EQ(time.notChecked("the port scan did not finish"),
            "the port scan did not finish in 40ms");
  EXPECT_FALSE(whole.Done());
  EXPECT_FALSE(finished->load()) << "the scan is still held";
  release.Cancel();  // the scan ends on its own, its answer unread
}

TEST(ProbeShare, APortScanThatAnswersIsRead) {
  const auto asked_on = std::make_shared<std::thread::id>();
  const PortFunc scan = [asked_on](int port) {
    *asked_on = std::this_thread::get_id();
    PortResult r;
    r.Port = port;
    r.Found = true;
    r.Listeners.push_back(Listener{.Protocol = "tcp", .Address = "0.0.0.0", .Port = port});
    return r;
  };
  // With a share the scan runs on a thread of its own; without one, in the
  // caller's thread.
  const sys::Context whole = sys::Context::Background().WithTimeout(1h);
  const auto shared = portWithin(ProbeTime(whole, 1h), scan, 8010);
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ(shared->Port, 8010);
  EXPECT_EQ(shared->Listeners.size(), 1u);
  EXPECT_NE(*asked_on, std::this_thread::get_id());

  const auto inline_scan = portWithin(ProbeTime(whole, 0ms), scan, 8010);
  ASSERT_TRUE(inline_scan.has_value());
  EXPECT_TRUE(inline_scan->Found);
  EXPECT_EQ(*asked_on, std::this_thread::get_id());
}

}  // namespace probe_share_test
}  // namespace
}  // namespace varnex::probe
