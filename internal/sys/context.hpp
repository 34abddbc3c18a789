#pragma once

#include <chrono>
#include <memory>
#include <optional>

namespace varnex::sys {

using Clock = std::chrono::steady_clock;

/// Why a context ended: kNone while it runs.
enum class ContextEnd { kNone, kDeadline, kCanceled };

/// A deadline-and-cancel token handed down every call that may block.
///
/// Copies share one state. A child ends when its parent ends, when its own
/// deadline passes or when it is cancelled; ending a context never ends its
/// parent. The first cause to happen is the one reported.
class Context {
 public:
  /// The root: never ends and cannot be cancelled.
  static Context Background();

  /// A cancellable child.
  Context WithCancel() const;
  /// A cancellable child that also ends at `deadline` (or the parent's earlier one).
  Context WithDeadline(Clock::time_point deadline) const;
  Context WithTimeout(Clock::duration timeout) const;

  /// Ends this context and every child with kCanceled. No-op on Background
  /// and on an ended context.
  void Cancel() const;

  bool Done() const { return Err() != ContextEnd::kNone; }
  ContextEnd Err() const;
  /// The effective deadline (the earliest of this context and its ancestors).
  std::optional<Clock::time_point> Deadline() const;
  /// Time left until the deadline, clamped at zero; nullopt without deadline.
  std::optional<Clock::duration> Remaining() const;
  /// How long the effective deadline allowed: from the moment the
  /// WithTimeout or WithDeadline that set it was called until it passes
  /// (a child that inherits its parent's deadline inherits that span too);
  /// nullopt without a deadline. A WithTimeout's span is its timeout exactly.
  std::optional<Clock::duration> DeadlineSpan() const;

  /// Blocks until the context ends or `d` passes; returns Done().
  bool WaitFor(Clock::duration d) const;
  /// Blocks until the context ends (forever for Background).
  void Wait() const;

  /// A descriptor that turns readable once the context is cancelled (also
  /// through a parent). It does not turn readable when only the deadline
  /// passes: pollers take their timeout from Deadline(). -1 for Background.
  /// The descriptor lives as long as any copy of this context.
  int CancelFd() const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  Context WithDeadlineSetAt(Clock::time_point deadline, Clock::time_point set_at) const;
  std::shared_ptr<State> s_;  // null for Background
};

}  // namespace varnex::sys
