#include "internal/installer/state/oplock.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

using namespace std::chrono_literals;

// A child process that takes `name` for `what`, says so through the pipe,
// and keeps it for `hold`.
pid_t HoldInChild(const std::string& state, std::string_view name, std::string_view what,
                  std::chrono::milliseconds hold) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    auto lock = LockOperation(state, name, what, 0ms);
    const char c = lock.ok() ? 'y' : 'n';
    if (::write(fds[1], &c, 1) != 1) ::_exit(2);
    std::this_thread::sleep_for(hold);
    ::_exit(0);
  }
  ::close(fds[1]);
  char c = 0;
  if (::read(fds[0], &c, 1) != 1 || c != 'y') {
    ::close(fds[0]);
    return -1;
  }
  ::close(fds[0]);
  return pid;
}

int Reap(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(OperationLock, ASecondWriterWaitsThenGivesUpNamingTheFirst) {
  testkit::TempDir home;
  const std::string state = home.Mkdir("varnex");
  const pid_t holder = HoldInChild(state, kStateLock, "start", 3s);
  ASSERT_GT(holder, 0);
  const auto begin = std::chrono::steady_clock::now();
  auto second = LockOperation(state, kStateLock, "select-profile", 300ms);
  const auto waited = std::chrono::steady_clock::now() - begin;
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "another varnex operation is in progress (start)");
  EXPECT_GE(waited, 300ms);
  // Another name is free all the while.
  EXPECT_TRUE(LockOperation(state, ModelLockName("org__m"), "download", 0ms).ok());
  ::kill(holder, SIGKILL);
  Reap(holder);
  // A holder that died, however it died, holds nothing.
  auto after = LockOperation(state, kStateLock, "stop", 0ms);
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_TRUE(after->held());
  EXPECT_TRUE(sys::IsRegularFile(state + "/.locks/state.lock"));
}

TEST(OperationLock, AWaiterGetsTheLockOnceTheFirstEnds) {
  testkit::TempDir home;
  const std::string state = home.Mkdir("varnex");
  const pid_t holder = HoldInChild(state, kStateLock, "restart", 400ms);
  ASSERT_GT(holder, 0);
  auto second = LockOperation(state, kStateLock, "start", 10s);
  ASSERT_TRUE(second.ok()) << second.error().message();
  Reap(holder);
  // Released on destruction: the next process takes it at once.
  second = sys::Error("dropped");
  const pid_t next = HoldInChild(state, kStateLock, "stop", 0ms);
  EXPECT_GT(next, 0);
  if (next > 0) Reap(next);
}

TEST(OperationLock, TheSameThreadTakesItAgainWhileOthersWait) {
  testkit::TempDir home;
  const std::string state = home.Mkdir("varnex");
  auto outer = LockOperation(state, kStateLock, "restart", 0ms);
  ASSERT_TRUE(outer.ok());
  {
    auto inner = LockOperation(state, kStateLock, "stop", 0ms);
    ASSERT_TRUE(inner.ok());
    EXPECT_TRUE(inner->held());
  }
  // The inner release left the outer hold in place: another thread waits.
  sys::Result<OperationLock> other = sys::Error("not run");
  std::thread t([&] { other = LockOperation(state, kStateLock, "start", 100ms); });
  t.join();
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message(), "another varnex operation is in progress (restart)");
}

TEST(OperationLock, NoStateRootMeansNoLockAndNoFolderMade) {
  testkit::TempDir home;
  auto lock = LockOperation(home.Path("varnex"), kStateLock, "start", 0ms);
  ASSERT_TRUE(lock.ok());
  EXPECT_FALSE(lock->held());
  EXPECT_FALSE(sys::PathExists(home.Path("varnex")));
}

}  // namespace
}  // namespace varnex::installer
