/*
 * Checks the lock against real rivals: child processes, a second thread, and links or odd files
 * planted where the lock belongs. HoldInChild returns only once its child has reported through a
 * pipe, so a test can try the same lock right away without racing the child. Where a test kills
 * the child, it reaps it before trying again, so the kernel has dropped the lock by then.
 */
#include "internal/installer/state/oplock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

using namespace std::chrono_literals;

// A child process that takes `name` for `what`, says so through the pipe,
// and keeps it for `hold`.
pid_t HoldInChild(const std::string& state, std::string_view name, std::string_view what,
                  std::chrono::milliseconds hold, LockRoot root = LockRoot::kExisting) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The child gets the lock on its first try or reports 'n'. It leaves by _exit, which runs no
    // destructors, so the kernel drops the lock rather than release().
    auto lock = LockOperation(state, name, what, 0ms, root);
    const char c = lock.ok() ? 'y' : 'n';
    if (::write(fds[1], &c, 1) != 1) ::_exit(2);
    std::this_thread::sleep_for(hold);
    ::_exit(0);
  }
  ::close(fds[1]);
  char c = 0;
  // Blocks until the child has tried. A failed fork ends here too: no writer is left, so read
  // returns 0 and the result is -1.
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
  // 3s outlasts the 300ms wait below, so the second attempt runs into its deadline.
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
  // Once waitpid returns, the child's descriptors are closed, so the attempt below can do with
  // 0ms.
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
  // The child tries with no wait, so a pid above 0 proves that the parent's descriptor was already
  // closed.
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
    // Raises this thread's count to 2 and returns without touching the lock file; leaving the
    // block lowers it to 1.
    auto inner = LockOperation(state, kStateLock, "stop", 0ms);
    ASSERT_TRUE(inner.ok());
    EXPECT_TRUE(inner->held());
  }
  // The inner release left the outer hold in place: another thread waits.
  sys::Result<OperationLock> other = sys::Error("not run");
  // The new thread starts with empty hold counts, so it opens the file itself and meets the outer
  // flock, though both are in one process.
  std::thread t([&] { other = LockOperation(state, kStateLock, "start", 100ms); });
  t.join();
  ASSERT_FALSE(other.ok());
  // Still "restart", as the nested take never writes its "stop" into the file.
  EXPECT_EQ(other.error().message(), "another varnex operation is in progress (restart)");
}

TEST(OperationLock, NoStateRootMeansNoLockAndNoFolderMade) {
  testkit::TempDir home;
  auto lock = LockOperation(home.Path("varnex"), kStateLock, "start", 0ms);
  ASSERT_TRUE(lock.ok());
  // Success alone does not mean a hold: held() tells the two apart.
  EXPECT_FALSE(lock->held());
  EXPECT_FALSE(sys::PathExists(home.Path("varnex")));
}

TEST(OperationLock, ALockThatCannotBeTakenIsAnErrorAndNothingIsChanged) {
  // Each case spoils the lock file's place under a state root that exists.
  const struct {
    std::string why;
    std::function<void(const testkit::TempDir&, const std::string& state)> spoil;
    std::string says;  // the end of the error
  } cases[] = {
      {"a link planted at the lock file, to a file of the user's",
       [](const testkit::TempDir& home, const std::string& state) {
         home.Mkdir("varnex/.locks");
         ASSERT_EQ(::symlink(home.Write("precious", "keep").c_str(),
                             (state + "/.locks/state.lock").c_str()),
                   0);
       },
       "/.locks/state.lock is a symbolic link"},
      {"a link planted at the lock file, leading nowhere",
       [](const testkit::TempDir& home, const std::string& state) {
         home.Mkdir("varnex/.locks");
         // The target does not exist: an open with O_CREAT that followed the link would create it,
         // and the check on "made-by-link" below would fail.
         ASSERT_EQ(::symlink(home.Path("made-by-link").c_str(),
                             (state + "/.locks/state.lock").c_str()),
                   0);
       },
       "/.locks/state.lock is a symbolic link"},
      {"a link planted at the lock folder, to a folder of the user's",
       [](const testkit::TempDir& home, const std::string& state) {
         ASSERT_EQ(::symlink(home.Mkdir("elsewhere").c_str(), (state + "/.locks").c_str()), 0);
       },
       "/.locks is a symbolic link"},
      {"the lock folder is a file",
       [](const testkit::TempDir& home, const std::string&) { home.Write("varnex/.locks", "x"); },
       "/.locks: file exists"},
      {"a folder in the lock file's place",
       [](const testkit::TempDir& home, const std::string&) {
         // A folder cannot be opened for writing, so openat itself fails and the file type check
         // is not reached.
         home.Mkdir("varnex/.locks/state.lock");
       },
       "/.locks/state.lock: is a directory"},
      {"a pipe in the lock file's place",
       [](const testkit::TempDir& home, const std::string& state) {
         home.Mkdir("varnex/.locks");
         // A pipe does open, so this case gets as far as fstat, which turns it down.
         ASSERT_EQ(::mkfifo((state + "/.locks/state.lock").c_str(), 0600), 0);
       },
       "/.locks/state.lock is not a regular file"},
  };
  for (const auto& c : cases) {
    // The state root exists in each case, so both modes must fail alike; they part only when the
    // root is missing or blank.
    for (LockRoot root : {LockRoot::kExisting, LockRoot::kMake}) {
      SCOPED_TRACE(c.why + (root == LockRoot::kMake ? " (made root)" : " (existing root)"));
      testkit::TempDir home;
      const std::string state = home.Mkdir("varnex");
      c.spoil(home, state);
      auto lock = LockOperation(state, kStateLock, "start", 0ms, root);
      ASSERT_FALSE(lock.ok());
      EXPECT_TRUE(lock.error().message().starts_with("cannot take the varnex lock: "))
          << lock.error().message();
      EXPECT_TRUE(lock.error().message().ends_with(c.says)) << lock.error().message();
      // Only the first case writes this file. Taking a lock empties and rewrites the lock file, so
      // a followed link would have cost the user its content.
      if (home.Exists("precious")) {
        EXPECT_EQ(home.Read("precious"), "keep");
      }
      EXPECT_FALSE(sys::PathExists(home.Path("made-by-link")));
      EXPECT_FALSE(sys::PathExists(home.Path("elsewhere/state.lock")))
          << "the lock was taken where the link leads";
    }
  }
}

TEST(OperationLock, WithNoStateRootAnInstallMakesTheLockAndIsTheOnlyWriter) {
  testkit::TempDir home;
  const std::string state = home.Path("varnex");
  // The state root is still missing here, so the child makes it and the lock folder before it
  // reports.
  const pid_t first =
      HoldInChild(state, kTunedImageLock, "tuned image install of t:1", 5s, LockRoot::kMake);
  ASSERT_GT(first, 0) << "the first install took no lock";
  EXPECT_EQ(sys::FileMode(state).value_or(0), 0755u);
  EXPECT_EQ(sys::FileMode(state + "/.locks").value_or(0), 0700u);
  auto second = LockOperation(state, kTunedImageLock, "tuned image install of t:1", 0ms,
                              LockRoot::kMake);
  ASSERT_FALSE(second.ok()) << "two installs ran at once";
  EXPECT_EQ(second.error().message(),
            "another varnex operation is in progress (tuned image install of t:1)");
  ::kill(first, SIGKILL);
  Reap(first);
  auto after = LockOperation(state, kTunedImageLock, "tuned image install of t:2", 0ms,
                             LockRoot::kMake);
  // The killed child never emptied the file, so its t:1 text was still there; this take replaces
  // it with t:2.
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_TRUE(after->held());
}

}  // namespace
}  // namespace varnex::installer
