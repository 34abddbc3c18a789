#pragma once

// Streamed jobs: one long back-end call on a task of its own whose output
// lines reach a screen while it runs. Generic over the call's result, so
// every screen that streams (the wizard's image, eager and download jobs,
// the image manager, the model downloads) uses the same pieces:
//
// - `streamEvent<R>`: a line, or the final event with the call's result.
// - `StreamChannel<E>`: the task's events, room for 64 unless the screen
//   asks for another size; every channel has an identity that its screen
//   keeps, and every message carries it, so a message of an older stream is
//   told apart from the current one.
// - `startStream`: empties the screen's stream fields, makes a channel and
//   returns the start command (starts the task, then reads the first
//   event) together with the first one-second tick (a screen without a
//   ticking card leaves the tick out).
// - `readStreamCmd` / `streamTickCmd`: one read, one tick.
// - `acceptStreamLine` / `acceptStreamFinal` / `acceptStreamTick`: what
//   `Update` does with a message that passed the screen's own guard.
//
// A stream never stalls a task: while the screen is open a full channel
// holds the task (that is the only flow control); once the screen closes
// or starts another stream, the old channel is abandoned, sends no longer
// wait and their events are dropped, and the job runs to its end.
//
// One job per target: a streamed job names what it works on (an image tag,
// a model directory); while a job on a target runs, another on the same
// target is refused and says so.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "internal/frontend/jobs/running.hpp"
#include "uikit/term/cmd.hpp"

namespace varnex::frontend {

/// Room of a stream's channel.
inline constexpr size_t kStreamRoom = 64;
/// Lines a screen keeps of a stream.
inline constexpr size_t kStreamKeepLines = 8;

/// The four frames of a running job's spinner, chosen by the spin count
/// modulo 4.
const std::string& spinnerFrame(int spin);

/// One event of a streamed job: a line, or (`done`) the call's result.
template <class R>
struct streamEvent {
  using Result = R;
  std::string line;
  bool done = false;
  R result{};
};

/// A new identity for a stream; never 0 (0 stands for "no stream").
uint64_t nextStreamID();

/// The events of one streamed job. Shared by the task (which sends) and the
/// screen's reads (which receive); never closed.
template <class E>
class StreamChannel {
 public:
  explicit StreamChannel(size_t room = kStreamRoom) : id_(nextStreamID()), room_(room) {}

  uint64_t id() const { return id_; }
  /// How many events it holds before a send waits.
  size_t room() const { return room_; }

  /// Queues `ev`; waits while the channel is full and still read. Returns
  /// false, dropping the event, once the channel is abandoned.
  bool Send(E ev) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return abandoned_ || queue_.size() < room_; });
    if (abandoned_) return false;
    queue_.push_back(std::move(ev));
    cv_.notify_all();
    return true;
  }

  /// The next event; waits for one. Nothing once the channel is abandoned.
  std::optional<E> Receive() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return abandoned_ || !queue_.empty(); });
    if (abandoned_) return std::nullopt;
    E ev = std::move(queue_.front());
    queue_.pop_front();
    cv_.notify_all();
    return ev;
  }

  /// Nobody reads this channel any more: queued events are dropped, waiting
  /// sends and reads return, later ones return at once.
  void Abandon() {
    std::lock_guard lock(mu_);
    abandoned_ = true;
    queue_.clear();
    cv_.notify_all();
  }

  bool abandoned() const {
    std::lock_guard lock(mu_);
    return abandoned_;
  }

  /// Events sent and not yet read.
  size_t pending() const {
    std::lock_guard lock(mu_);
    return queue_.size();
  }

 private:
  const uint64_t id_;
  const size_t room_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<E> queue_;
  bool abandoned_ = false;
};

template <class E>
using StreamPtr = std::shared_ptr<StreamChannel<E>>;

/// The identity of the stream in a screen's channel field; 0 when none.
template <class E>
uint64_t streamID(const StreamPtr<E>& ch) {
  return ch ? ch->id() : 0;
}

/// Abandons the channel in a screen's field (if any) and clears the field.
template <class E>
void abandonStream(StreamPtr<E>& ch) {
  if (ch) ch->Abandon();
  ch.reset();
}

/// Holds a job's claim on its target until the job ends.
class JobClaim {
 public:
  explicit JobClaim(std::string target) : target_(std::move(target)) {}
  ~JobClaim();
  JobClaim(const JobClaim&) = delete;
  JobClaim& operator=(const JobClaim&) = delete;
  const std::string& target() const { return target_; }

 private:
  std::string target_;
};

/// Claims `target` for one job: none when another job holds it. A blank
/// target is never claimed and always granted.
std::shared_ptr<JobClaim> claimJobTarget(const std::string& target);

/// The refusal of a job whose target another job still works on.
std::string busyTargetMessage(const std::string& target);

/// Sends a line to the stream from inside the job.
using StreamEmit = std::function<void(std::string_view line)>;

/// One read of `ch`: the final message (`Final{id, result}`) for a done
/// event, the line message (`Line{id, line}`) otherwise; no command when
/// there is no channel, no message when the channel is abandoned.
template <class Line, class Final, class E>
uikit::term::Cmd readStreamCmd(StreamPtr<E> ch) {
  if (!ch) return {};
  return uikit::term::Cmd([ch]() -> uikit::term::Msg {
    auto ev = ch->Receive();
    if (!ev) return {};
    if (ev->done) return Final{ch->id(), std::move(ev->result)};
    return Line{ch->id(), std::move(ev->line)};
  });
}

/// The stream's tick: `Tick{id}` one second after it starts.
template <class Tick>
uikit::term::Cmd streamTickCmd(uint64_t id) {
  return uikit::term::Tick(
      std::chrono::seconds(1),
      [id](uikit::term::Clock::time_point) -> uikit::term::Msg { return Tick{id}; });
}

/// The fields of one stream on a screen: its last lines, spinner step,
/// seconds counted and channel.
template <class E>
struct StreamFields {
  std::vector<std::string>& lines;
  int& spin;
  int& elapsed;
  StreamPtr<E>& ch;
};

/// Starts a streamed job. Empties the stream's fields, abandons an older
/// channel, makes a new one and returns the start command with the first
/// tick (`withTick`). The start command runs `job` on a task of its own and
/// then reads the first event. The task sends each line `job` emits, then
/// the final event with its result. When `target` is held by another job,
/// the job does not run and its result is `refused(busyTargetMessage)`.
/// The job is in the list of running jobs as `note` from now until its task
/// ends. The channel has room for `room` events.
template <class Line, class Final, class Tick, class E>
uikit::term::Cmd startStream(StreamFields<E> f, const std::string& target, JobNote note,
                             std::function<typename E::Result(const StreamEmit&)> job,
                             std::function<typename E::Result(const std::string&)> refused,
                             bool withTick = true, size_t room = kStreamRoom) {
  f.lines.clear();
  f.spin = 0;
  f.elapsed = 0;
  abandonStream(f.ch);
  auto ch = std::make_shared<StreamChannel<E>>(room);
  f.ch = ch;
  // The claim lives in one slot that the task empties when the job ends,
  // whatever still holds the start command.
  auto claim = std::make_shared<std::shared_ptr<JobClaim>>(claimJobTarget(target));
  std::string refusal = *claim ? std::string() : busyTargetMessage(target);
  auto running = std::make_shared<std::shared_ptr<RunningJob>>(*claim ? registerJob(std::move(note))
                                                                      : nullptr);
  uikit::term::Cmd start([ch, claim, running, refusal, job = std::move(job),
                          refused = std::move(refused)]() -> uikit::term::Msg {
    std::thread([ch, claim, running, refusal, job, refused]() mutable {
      E last;
      last.done = true;
      if (!*claim) {
        last.result = refused(refusal);
      } else {
        last.result = job([&ch](std::string_view line) {
          E ev;
          ev.line = std::string(line);
          ch->Send(std::move(ev));
        });
      }
      // The target is free again, and the job off the list of running
      // jobs, before the screen hears of the end.
      claim->reset();
      running->reset();
      ch->Send(std::move(last));
    }).detach();
    return readStreamCmd<Line, Final>(ch).run()();
  });
  if (!withTick) return start;
  return uikit::term::Batch({start, streamTickCmd<Tick>(ch->id())});
}

/// A line message that passed its screen's guard: dropped unless it is of
/// the current stream; else kept (the last 8) and the next read returned.
template <class Line, class Final, class E>
uikit::term::Cmd acceptStreamLine(StreamFields<E> f, uint64_t id, const std::string& line) {
  if (!f.ch || id != f.ch->id()) return {};
  f.lines.push_back(line);
  if (f.lines.size() > kStreamKeepLines) {
    f.lines.erase(f.lines.begin(), f.lines.end() - static_cast<long>(kStreamKeepLines));
  }
  return readStreamCmd<Line, Final>(f.ch);
}

/// A final message that passed its screen's guard: true when it is of the
/// current stream, which then ends (the channel field cleared); the caller
/// stores the result and moves to its result phase.
template <class E>
bool acceptStreamFinal(StreamFields<E> f, uint64_t id) {
  if (!f.ch || id != f.ch->id()) return false;
  f.ch.reset();
  return true;
}

/// A tick that passed its screen's guard: counts while its stream is
/// current and returns the next tick; dropped otherwise.
template <class Tick, class E>
uikit::term::Cmd acceptStreamTick(StreamFields<E> f, uint64_t id) {
  if (!f.ch || id != f.ch->id()) return {};
  f.spin++;
  f.elapsed++;
  return streamTickCmd<Tick>(id);
}

}  // namespace varnex::frontend
