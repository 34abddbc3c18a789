/*
 * Takes SIGTERM, SIGINT and SIGHUP out of a signalfd on a thread of its own, so cancelling runs as
 * ordinary code and not inside a signal handler. The constructor blocks the signals, opens both
 * descriptors and starts the watcher. The destructor wakes it through the eventfd, joins it, reads
 * what is still pending and only then restores the mask.
 */
#include "internal/sys/signals.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace varnex::sys {
namespace {

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

SignalCanceller::SignalCanceller(Context ctx) : ctx_(std::move(ctx)) {
  const sigset_t set = EndingSignals();
  // Blocked before the signalfd is made, since a signal that is not blocked takes its default
  // action; the watcher inherits this mask.
  pthread_sigmask(SIG_BLOCK, &set, &old_mask_);
  signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (signal_fd_ < 0 || stop_fd_ < 0) return;  // the signals stay blocked: none ends the work
  watcher_ = std::thread([this] {
    for (;;) {
      struct pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // A stop wins over a waiting signal, which the destructor then reads.
      if (fds[1].revents != 0) return;
      if (fds[0].revents == 0) continue;
      struct signalfd_siginfo info {};
      if (::read(signal_fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
      int none = 0;
      // Only the exchange from 0 succeeds, so the first signal is kept and Cancel is called once.
      if (signal_.compare_exchange_strong(none, static_cast<int>(info.ssi_signo))) ctx_.Cancel();
    }
  });
}

SignalCanceller::~SignalCanceller() {
  if (watcher_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
    watcher_.join();
  }
  // Whatever came while it stood is taken here, so none of it ends the
  // process once the mask is back.
  if (signal_fd_ >= 0) {
    struct signalfd_siginfo info {};
    while (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      int none = 0;
      if (signal_.compare_exchange_strong(none, static_cast<int>(info.ssi_signo))) ctx_.Cancel();
    }
    ::close(signal_fd_);
  }
  if (stop_fd_ >= 0) ::close(stop_fd_);
  pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

}  // namespace varnex::sys
