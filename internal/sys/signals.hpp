#pragma once

// Ending signals turned into a cancelled context, so that work under way can
// clean up after itself (stop what it started) before the process ends.

#include <atomic>
#include <thread>

#include <signal.h>

#include "internal/sys/context.hpp"

namespace varnex::sys {

/// While alive, SIGTERM, SIGINT and SIGHUP no longer end the process: the
/// first of them cancels `ctx` and is kept (Signal()); later ones are taken
/// and dropped. The calling thread, and every thread it starts from then on,
/// block those signals, so make it before any thread that should not take
/// them is started. When it goes, the signals sent meanwhile are all taken
/// and the calling thread's signal mask comes back; a signal sent after that
/// takes its usual course.
class SignalCanceller {
 public:
  explicit SignalCanceller(Context ctx);
  ~SignalCanceller();
  SignalCanceller(const SignalCanceller&) = delete;
  SignalCanceller& operator=(const SignalCanceller&) = delete;

  /// The first ending signal taken, 0 while none came.
  int Signal() const { return signal_.load(); }

 private:
  Context ctx_;
  sigset_t old_mask_{};
  int signal_fd_ = -1;
  int stop_fd_ = -1;
  std::atomic<int> signal_{0};
  std::thread watcher_;
};

/// "SIGTERM", "SIGINT" or "SIGHUP"; "a signal" for any other.
const char* SignalName(int sig);

}  // namespace varnex::sys
