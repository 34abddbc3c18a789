/*
 * Checks how contexts end, and with which cause, through the public methods alone and against the
 * real clock. Long limits such as 5 s only bound a failing run; the short sleeps and timeouts
 * decide when a passing one ends.
 */
#include "internal/sys/context.hpp"

#include <poll.h>

#include <gtest/gtest.h>

#include <thread>

namespace varnex::sys {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  auto bg = Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_FALSE(bg.Deadline().has_value());
  bg.Cancel();
  EXPECT_FALSE(bg.Done());
  EXPECT_EQ(bg.CancelFd(), -1);
}

TEST(Context, DeadlineEndsWithDeadlineCause) {
  auto ctx = Context::Background().WithTimeout(30ms);
  EXPECT_FALSE(ctx.Done());
  EXPECT_TRUE(ctx.WaitFor(5s));
  EXPECT_EQ(ctx.Err(), ContextEnd::kDeadline);
}

TEST(Context, CancelReachesChildrenNotParents) {
  auto parent = Context::Background().WithCancel();
  auto child = parent.WithTimeout(10s);
  auto grandchild = child.WithCancel();
  child.Cancel();
  EXPECT_EQ(child.Err(), ContextEnd::kCanceled);
  EXPECT_EQ(grandchild.Err(), ContextEnd::kCanceled);
  EXPECT_FALSE(parent.Done());
  parent.Cancel();
  EXPECT_TRUE(parent.Done());
}

TEST(Context, ChildOfEndedParentIsEnded) {
  auto parent = Context::Background().WithCancel();
  parent.Cancel();
  EXPECT_EQ(parent.WithTimeout(10s).Err(), ContextEnd::kCanceled);
}

TEST(Context, ChildTakesEarlierParentDeadline) {
  auto parent = Context::Background().WithTimeout(20ms);
  auto child = parent.WithTimeout(10s);
  ASSERT_TRUE(child.Deadline().has_value());
  // Equal to the tick, because the child copies the parent's time point rather than computing its
  // own.
  EXPECT_EQ(*child.Deadline(), *parent.Deadline());
  EXPECT_TRUE(child.WaitFor(5s));
  EXPECT_EQ(child.Err(), ContextEnd::kDeadline);
}

TEST(Context, FirstCauseWins) {
  auto ctx = Context::Background().WithTimeout(1ms);
  // Nothing looks at the context while its 1 ms runs out, so Cancel itself has to notice the
  // passed deadline and report it instead of kCanceled.
  std::this_thread::sleep_for(5ms);
  ctx.Cancel();
  EXPECT_EQ(ctx.Err(), ContextEnd::kDeadline);
}

TEST(Context, CancelFdWakesPoll) {
  auto ctx = Context::Background().WithCancel();
  // Made before the cancel, so the wake-up comes from Finish writing to it, not from CancelFd
  // finding an ended context.
  int fd = ctx.CancelFd();
  ASSERT_GE(fd, 0);
  std::thread t([ctx] {
    std::this_thread::sleep_for(20ms);
    ctx.Cancel();
  });
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 5000), 1);
  t.join();
}

TEST(Context, WaitReturnsOnCancelFromAnotherThread) {
  auto ctx = Context::Background().WithCancel();
  std::thread t([ctx] {
    std::this_thread::sleep_for(20ms);
    ctx.Cancel();
  });
  ctx.Wait();
  EXPECT_EQ(ctx.Err(), ContextEnd::kCanceled);
  t.join();
}

}  // namespace
}  // namespace varnex::sys
