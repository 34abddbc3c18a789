/*
 * Keeps the end, the deadline and the wake-up channels of a context in one State that its copies
 * share; a null state stands for Background. Parents hold weak references to their children, and
 * Finish passes an end down through them. Children copy the parent's deadline when they are made.
 * No timer runs: a passed deadline is recorded when Check or Finish next looks at the clock.
 */
#include "internal/sys/context.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace varnex::sys {

struct Context::State {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::optional<Clock::time_point> deadline;
  Clock::time_point deadline_set;  // when the deadline was set; meaningful with one
  ContextEnd end = ContextEnd::kNone;
  std::vector<std::weak_ptr<State>> children;
  int fd = -1;

  ~State() {
    if (fd >= 0) ::close(fd);
  }

  // Marks the state ended (first cause wins) and wakes everything waiting.
  void Finish(ContextEnd why) {
    // Filled under the lock but finished after its release, so a parent's mutex is not held while
    // a child's is taken.
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (end != ContextEnd::kNone) return;
      // A deadline that has passed unobserved still came first.
      if (deadline && Clock::now() >= *deadline) why = ContextEnd::kDeadline;
      end = why;
      kids.swap(children);
      if (fd >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
      }
    }
    cv.notify_all();
    for (auto& k : kids) {
      if (auto child = k.lock()) child->Finish(why);
    }
  }

  // Looks at the clock: a passed deadline ends the state.
  ContextEnd Check() {
    // Copied out because Finish locks mu itself and the mutex is not recursive. The end is read
    // again afterwards, since another thread may have set it first.
    std::optional<Clock::time_point> dl;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (end != ContextEnd::kNone) return end;
      dl = deadline;
    }
    if (dl && Clock::now() >= *dl) Finish(ContextEnd::kDeadline);
    std::lock_guard<std::mutex> lock(mu);
    return end;
  }
};

Context Context::Background() { return Context(nullptr); }

Context Context::WithCancel() const {
  auto child = std::make_shared<State>();
  if (!s_) return Context(child);
  ContextEnd parent_end = s_->Check();
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    child->deadline = s_->deadline;
    child->deadline_set = s_->deadline_set;
    // The parent may have ended since Check. Under this lock, either the child is listed before
    // Finish swaps the list out, or the end is seen here and passed on below.
    parent_end = s_->end;
    if (parent_end == ContextEnd::kNone) {
      // Drop children that are gone so a long-lived parent does not grow.
      std::erase_if(s_->children, [](const std::weak_ptr<State>& w) { return w.expired(); });
      s_->children.push_back(child);
    }
  }
  if (parent_end != ContextEnd::kNone) child->Finish(parent_end);
  return Context(child);
}

Context Context::WithDeadlineSetAt(Clock::time_point deadline, Clock::time_point set_at) const {
  Context c = WithCancel();
  std::lock_guard<std::mutex> lock(c.s_->mu);
  // WithCancel has already copied the parent's deadline, so only an earlier one replaces it: under
  // a parent due in 20 ms, a 10 s timeout changes nothing.
  if (!c.s_->deadline || deadline < *c.s_->deadline) {
    c.s_->deadline = deadline;
    c.s_->deadline_set = set_at;
  }
  return c;
}

Context Context::WithDeadline(Clock::time_point deadline) const {
  return WithDeadlineSetAt(deadline, Clock::now());
}

Context Context::WithTimeout(Clock::duration timeout) const {
  // One reading of the clock, so the span is the timeout exactly.
  const Clock::time_point now = Clock::now();
  return WithDeadlineSetAt(now + timeout, now);
}

void Context::Cancel() const {
  if (s_) s_->Finish(ContextEnd::kCanceled);
}

ContextEnd Context::Err() const { return s_ ? s_->Check() : ContextEnd::kNone; }

std::optional<Clock::time_point> Context::Deadline() const {
  if (!s_) return std::nullopt;
  std::lock_guard<std::mutex> lock(s_->mu);
  return s_->deadline;
}

std::optional<Clock::duration> Context::Remaining() const {
  auto dl = Deadline();
  if (!dl) return std::nullopt;
  auto left = *dl - Clock::now();
  return left < Clock::duration::zero() ? Clock::duration::zero() : left;
}

std::optional<Clock::duration> Context::DeadlineSpan() const {
  if (!s_) return std::nullopt;
  std::lock_guard<std::mutex> lock(s_->mu);
  if (!s_->deadline) return std::nullopt;
  return *s_->deadline - s_->deadline_set;
}

bool Context::WaitFor(Clock::duration d) const {
  auto until = Clock::now() + d;
  if (!s_) {
    std::this_thread::sleep_until(until);
    return false;
  }
  std::unique_lock<std::mutex> lock(s_->mu);
  while (s_->end == ContextEnd::kNone) {
    auto wake = until;
    // Nothing notifies cv when a deadline passes, so the sleep is cut short: with 5 s asked and 30
    // ms left, it stops after 30 ms.
    if (s_->deadline && *s_->deadline < wake) wake = *s_->deadline;
    if (Clock::now() >= wake) break;
    s_->cv.wait_until(lock, wake);
  }
  // Done locks the same mutex through Check, which records a deadline that passed meanwhile.
  lock.unlock();
  return Done();
}

void Context::Wait() const {
  if (!s_) {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [] { return false; });
  }
  while (!WaitFor(std::chrono::hours(24))) {
  }
}

int Context::CancelFd() const {
  if (!s_) return -1;
  std::lock_guard<std::mutex> lock(s_->mu);
  if (s_->fd < 0) {
    s_->fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Finish writes only to a descriptor that exists, so one made after the end is signalled here.
    if (s_->fd >= 0 && s_->end != ContextEnd::kNone) {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(s_->fd, &one, sizeof one);
    }
  }
  return s_->fd;
}

}  // namespace varnex::sys
