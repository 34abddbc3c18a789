#pragma once

// The time each probe of a read-only pass is given. The live status and the
// readiness check ask Docker, tmux, the port table and the server in turn
// under one limit; each probe gets a share of its own, so one that hangs
// leaves the others their time, while the caller's deadline stays the limit
// of the whole. A probe whose time ran out, or that had none left, was not
// checked: its answer is unknown, never a failure.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "internal/probe/port.hpp"
#include "internal/sys/context.hpp"

namespace varnex::probe {

/// Each probe's time in a pass of `probes` probes under `whole`: `fixed`
/// when it is above zero; otherwise an equal part of `whole`'s deadline span,
/// cut to whole seconds from a second up; zero (no share: every probe runs
/// under `whole` alone) when `whole` has no deadline.
std::chrono::milliseconds probeShare(const sys::Context& whole, int probes,
                                     std::chrono::milliseconds fixed);

/// The time of one probe: a context of its own that ends after `share` (or
/// with `whole`, when that ends first), and how long that was. With a zero
/// share the probe runs under `whole` itself, given what is left of it.
class ProbeTime {
 public:
  ProbeTime(const sys::Context& whole, std::chrono::milliseconds share);

  /// The context the probe runs under.
  const sys::Context& ctx() const { return ctx_; }
  /// The probe has a deadline of its own (a share above zero).
  bool shared() const { return shared_; }

  /// Why the probe was not checked, once its context has ended: `what` (the
  /// program that did not answer, in words such as "docker did not answer")
  /// and " in " the time it was given; "no time was left of the <limit>
  /// limit" when the whole had ended before it began. "" while its context
  /// runs: whatever it answered was seen.
  std::string notChecked(std::string_view what) const;

 private:
  sys::Context ctx_;
  sys::Context whole_;
  bool shared_ = false;
  /// How long the probe was given; nullopt when the whole has no deadline.
  std::optional<sys::Clock::duration> given_;
};

/// The answer of `work`, a probe that takes no context (a read of /proc,
/// where a process stuck in the kernel can hold a read for good), waited for
/// as long as `time` allows. With a share it runs on a thread of its own,
/// and one that does not finish in time is left to end on its own: nullopt.
/// Without a share it runs in the caller's thread, as the operations that
/// act on its answer need. `work` must own what it reads.
template <typename T>
std::optional<T> answerWithin(const ProbeTime& time, std::function<T()> work);

/// The listeners on `port` through `probe` (empty: Port), by answerWithin.
std::optional<PortResult> portWithin(const ProbeTime& time, const PortFunc& probe, int port);

// How often a wait without a deadline of its own looks whether it was
// cancelled.
inline constexpr std::chrono::milliseconds kCancelLook{100};

template <typename T>
std::optional<T> answerWithin(const ProbeTime& time, std::function<T()> work) {
  if (!time.shared()) return work();
  if (time.ctx().Done()) return std::nullopt;
  // What a probe left running hands back; shared with its thread.
  struct Answer {
    std::mutex mu;
    std::condition_variable done;
    std::optional<T> value;
  };
  auto answer = std::make_shared<Answer>();
  try {
    std::thread([answer, work] {
      T value = work();
      std::lock_guard<std::mutex> lock(answer->mu);
      answer->value = std::move(value);
      answer->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the probe runs here, unbounded, as without a share.
    return work();
  }
  std::unique_lock<std::mutex> lock(answer->mu);
  while (!answer->value) {
    if (time.ctx().Done()) return std::nullopt;
    auto until = sys::Clock::now() + kCancelLook;
    if (const auto deadline = time.ctx().Deadline(); deadline && *deadline < until) {
      until = *deadline;
    }
    answer->done.wait_until(lock, until);
  }
  return std::move(answer->value);
}

}  // namespace varnex::probe
