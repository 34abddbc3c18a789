// An ending signal while a SignalCanceller stands cancels the work instead
// of ending the process; once it goes, signals take their course again.

#include "internal/sys/signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace varnex::sys {
namespace signals_test {
namespace {

// Runs `body` in a forked child (signals sent there reach no test runner);
// the child's exit status, or 128 + the signal that ended it.
int InChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SignalCanceller, AnEndingSignalCancelsTheWorkAndTheProcessLivesOn) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(SignalName(sig));
    const int status = InChild([sig] {
      const Context work = Context::Background().WithCancel();
      SignalCanceller signals(work);
      if (signals.Signal() != 0 || work.Done()) return 10;
      ::kill(::getpid(), sig);
      // The work sees it; nothing here depends on how soon.
      work.Wait();
      if (work.Err() != ContextEnd::kCanceled) return 11;
      if (signals.Signal() != sig) return 12;
      // A second one is taken and dropped.
      ::kill(::getpid(), SIGTERM);
      return 0;
    });
    EXPECT_EQ(status, 0);
  }
  // With none standing, the signal ends the process as it always did.
  EXPECT_EQ(InChild([] {
              { SignalCanceller gone(Context::Background().WithCancel()); }
              ::kill(::getpid(), SIGTERM);
              ::pause();
              return 0;
            }),
            128 + SIGTERM);
}

}  // namespace
}  // namespace signals_test
}  // namespace varnex::sys
