/*
 * Runs a model on a terminal from one loop thread. Messages gather in pending_, go through Update
 * one at a time, and Start carries out the command that comes back; once the queue is empty,
 * Render draws and Wait sleeps in poll. Worker threads reach the loop through the Mailbox alone,
 * whose pipe wakes the poll. Timers, input and size changes are queued by the loop thread itself,
 * so pending_ needs no lock.
 */
#include "uikit/term/program.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>

#include "uikit/term/decoder.hpp"
#include "uikit/term/terminal.hpp"

namespace uikit::term {
namespace {

using varnex::sys::Error;
using varnex::sys::Result;

// Where worker threads leave their results. Shared with the workers, so a
// command that finishes after the loop ended posts into a box nobody reads.
class Mailbox {
 public:
  // Holds either a message or the exception that replaced it; `error` is null for a message.
  struct Item {
    Msg msg;
    std::exception_ptr error;
  };

  // Non-blocking matters at both ends: Post must not hang on a full pipe, and the read loop in
  // Take ends when the pipe is empty. Close-on-exec keeps the pipe out of programs started by
  // exec. If pipe2 fails, both descriptors stay -1 and ok() is false.
  Mailbox() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      wake_r_ = fds[0];
      wake_w_ = fds[1];
    }
  }
  ~Mailbox() {
    if (wake_r_ >= 0) ::close(wake_r_);
    if (wake_w_ >= 0) ::close(wake_w_);
  }
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  bool ok() const { return wake_r_ >= 0; }
  int wake_fd() const { return wake_r_; }

  void Post(Item item) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      items_.push_back(std::move(item));
    }
    // A full pipe already holds a wake-up; the loop drains all items at once.
    const char c = 'm';
    [[maybe_unused]] ssize_t n = ::write(wake_w_, &c, 1);
  }

  // The pipe is emptied before the items are taken. An item posted in between leaves at worst a
  // spare wake-up; in the reverse order its wake-up could be swallowed while the item stayed in
  // the box.
  std::deque<Item> Take() {
    char buf[256];
    while (::read(wake_r_, buf, sizeof buf) > 0) {
    }
    std::lock_guard<std::mutex> lock(mu_);
    std::deque<Item> out;
    out.swap(items_);
    return out;
  }

 private:
  std::mutex mu_;
  std::deque<Item> items_;
  int wake_r_ = -1;
  int wake_w_ = -1;
};

// `seq` settles equal times, which a priority queue would otherwise return in no set order.
struct Timer {
  Clock::time_point at;
  uint64_t seq;
  Cmd cmd;
  // Earliest first, then in the order they were started.
  bool operator>(const Timer& o) const { return at != o.at ? at > o.at : seq > o.seq; }
};

class Loop {
 public:
  Loop(Model& model, Terminal& term, const Options& options)
      : model_(model),
        term_(term),
        options_(options),
        decoder_(options.esc_timeout),
        box_(std::make_shared<Mailbox>()) {}

  Result<void> Run() {
    if (!box_->ok()) return Error::FromErrno(errno, "terminal: pipe");
    if (options_.ending_signal != nullptr) {
      *options_.ending_signal = 0;
      term_.TakeEndingSignals(true);
    }
    const TermSize size = term_.Size();
    size_ = size;
    writer_.Resize(size.width, size.height);
    // Queued before Init's command starts, so the size is the first message Update sees.
    pending_.push_back(WindowSizeMsg{size.width, size.height});
    if (auto r = Start(model_.Init()); !r.ok()) return r;
    while (!quit_) {
      // Handles the whole queue before drawing, so a burst of ten messages costs one frame.
      while (!pending_.empty() && !quit_ && !Ended()) {
        Msg msg = std::move(pending_.front());
        pending_.pop_front();
        if (auto r = Start(model_.Update(msg)); !r.ok()) return r;
      }
      // Leaves without drawing, so changes made by the Update that quit are not shown, and
      // messages still queued are dropped.
      if (quit_ || Ended()) break;
      if (auto r = Render(); !r.ok()) return r;
      if (auto r = Wait(); !r.ok()) return r;
    }
    return varnex::sys::Ok();
  }

 private:
  Result<void> Start(const Cmd& cmd) {
    switch (cmd.kind()) {
      case Cmd::Kind::kNone:
        return varnex::sys::Ok();
      case Cmd::Kind::kRun: {
        // The thread owns a share of the mailbox and its own function, and refers to nothing in
        // Loop, so it can outlast the loop.
        std::thread([box = box_, fn = cmd.run()] {
          try {
            Msg msg = fn();
            if (msg.has_value()) box->Post({std::move(msg), nullptr});
          } catch (...) {
            // An exception leaving a thread function would end the process; it is carried over and
            // rethrown by Wait on the loop thread.
            box->Post({{}, std::current_exception()});
          }
        }).detach();
        return varnex::sys::Ok();
      }
      case Cmd::Kind::kBatch:
        // Commands start in order and batches may nest. A quit inside sets a flag, so the commands
        // after it still start; an error stops the rest.
        for (const auto& c : cmd.batch()) {
          if (auto r = Start(c); !r.ok()) return r;
        }
        return varnex::sys::Ok();
      case Cmd::Kind::kTick:
        timers_.push(Timer{Clock::now() + cmd.tick_after(), next_timer_++, cmd});
        return varnex::sys::Ok();
      case Cmd::Kind::kQuit:
        quit_ = true;
        return varnex::sys::Ok();
      case Cmd::Kind::kExec:
        return HandOff(cmd);
    }
    return varnex::sys::Ok();
  }

  // An ending signal came and the caller takes it (Options::ending_signal).
  bool Ended() {
    if (options_.ending_signal == nullptr) return false;
    *options_.ending_signal = term_.EndingSignal();
    return *options_.ending_signal != 0;
  }

  // Gives the terminal to another program and takes it back.
  Result<void> HandOff(const Cmd& cmd) {
    // Runs on the loop thread, so updates and drawing stand still until the program returns.
    // Workers can post meanwhile, and timers that fall due fire afterwards.
    term_.Release();
    const std::string err = RunForeground(cmd.exec_argv(), term_.in_fd(), term_.out_fd());
    if (auto r = term_.Resume(); !r.ok()) return r;
    // What the child left on screen and typed ahead is not ours.
    decoder_.Reset();
    writer_.Invalidate();
    term_.TakeResize();
    // Comes before the exec message is queued, so the model learns of a changed size first.
    CheckSize();
    Msg msg = cmd.ExecMessage(err);
    if (msg.has_value()) pending_.push_back(std::move(msg));
    return varnex::sys::Ok();
  }

  void CheckSize() {
    const TermSize now = term_.Size();
    if (now.width == size_.width && now.height == size_.height) return;
    size_ = now;
    writer_.Resize(now.width, now.height);
    pending_.push_back(WindowSizeMsg{now.width, now.height});
  }

  Result<void> Render() {
    const Frame frame = model_.View();
    auto switched = term_.ApplyModes(frame);
    if (!switched.ok()) return switched.error();
    // Must happen before Next: after a mode switch the remembered rows no longer tell what is on
    // screen.
    if (*switched) writer_.Invalidate();
    return term_.Write(writer_.Next(frame.content));
  }

  void Queue(std::vector<InputEvent> events) {
    for (auto& ev : events) pending_.push_back(ToMsg(ev));
  }

  // Sleeps until something happens and queues what came.
  Result<void> Wait() {
    std::optional<Clock::time_point> deadline = decoder_.Deadline();
    if (!timers_.empty() && (!deadline || timers_.top().at < *deadline)) {
      deadline = timers_.top().at;
    }
    // A negative timeout lets poll sleep with no limit when neither the decoder nor a timer has a
    // deadline.
    int timeout_ms = -1;
    if (deadline) {
      const auto left = *deadline - Clock::now();
      // Rounds up: 0.4 ms left becomes 1. Rounding down to 0 would make the loop spin until the
      // deadline passed.
      timeout_ms =
          left <= Clock::duration::zero()
              ? 0
              : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    struct pollfd fds[3] = {
        {term_.in_fd(), POLLIN, 0},
        {term_.resize_fd(), POLLIN, 0},
        {box_->wake_fd(), POLLIN, 0},
    };
    const int n = ::poll(fds, 3, timeout_ms);
    // An interrupted poll is no error; the steps below still look for a resize, results and due
    // timers.
    if (n < 0 && errno != EINTR) return Error::FromErrno(errno, "terminal: poll");

    // Tests for any event, not just POLLIN, so a hang-up also reaches the read, which tells what
    // happened.
    if (n > 0 && fds[0].revents != 0) {
      char buf[4096];
      const ssize_t got = ::read(term_.in_fd(), buf, sizeof buf);
      if (got > 0) {
        Queue(decoder_.Feed(std::string_view(buf, static_cast<size_t>(got)), Clock::now()));
      } else if (got == 0) {
        return Error("terminal: input closed");
      } else if (errno != EINTR && errno != EAGAIN) {
        return Error::FromErrno(errno, "terminal: read");
      }
    }
    if (term_.TakeResize()) CheckSize();
    for (auto& item : box_->Take()) {
      if (item.error) std::rethrow_exception(item.error);
      pending_.push_back(std::move(item.msg));
    }
    const auto now = Clock::now();
    while (!timers_.empty() && timers_.top().at <= now) {
      // Copied because pop destroys the entry that top refers to.
      Timer t = timers_.top();
      timers_.pop();
      Msg msg = t.cmd.TickMessage(now);
      if (msg.has_value()) pending_.push_back(std::move(msg));
    }
    // Runs after the read above, so input that has already arrived can complete a waiting ESC
    // before it is given up.
    Queue(decoder_.Flush(now));
    return varnex::sys::Ok();
  }

  Model& model_;
  Terminal& term_;
  Options options_;
  InputDecoder decoder_;
  FrameWriter writer_;
  std::shared_ptr<Mailbox> box_;
  // std::greater puts the earliest timer on top; the default order would put the latest there.
  std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers_;
  uint64_t next_timer_ = 0;
  std::deque<Msg> pending_;
  TermSize size_;
  bool quit_ = false;
};

}  // namespace

Result<void> Run(Model& model, const Options& options) {
  auto term = Terminal::Open(options.input_fd, options.output_fd);
  if (!term.ok()) return term.error();
  // Declared after `term`, so the loop and its reference are gone before the terminal is
  // destroyed, also when an exception passes through.
  Loop loop(model, **term, options);
  return loop.Run();
}

}  // namespace uikit::term
