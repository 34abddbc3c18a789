/*
 * Builds command values and reads them back. A Cmd points to a Body whose kind tells which of the
 * other fields matter; the factories fill a fresh Body, then give it up as const, so copies can
 * share it. A default Cmd has no Body, and the accessors answer with empty values then.
 */
#include "uikit/term/cmd.hpp"

namespace uikit::term {

struct Cmd::Body {
  Kind kind = Kind::kNone;
  std::function<Msg()> run;
  std::vector<Cmd> batch;
  Clock::duration after{0};
  std::function<Msg(Clock::time_point)> tick;
  std::vector<std::string> argv;
  std::function<Msg(std::string)> done;
};

namespace {

// Accessors return references, so a command without a body needs an object that outlives the call.
const std::vector<Cmd>& EmptyBatch() {
  static const std::vector<Cmd> empty;
  return empty;
}

const std::vector<std::string>& EmptyArgv() {
  static const std::vector<std::string> empty;
  return empty;
}

const std::function<Msg()>& EmptyRun() {
  static const std::function<Msg()> empty;
  return empty;
}

}  // namespace

Cmd::Cmd(std::function<Msg()> fn) {
  // Leaves body_ null, so kind() is kNone and Batch drops the command.
  if (!fn) return;
  auto b = std::make_shared<Body>();
  b->kind = Kind::kRun;
  b->run = std::move(fn);
  body_ = std::move(b);
}

Cmd::Kind Cmd::kind() const { return body_ ? body_->kind : Kind::kNone; }

const std::function<Msg()>& Cmd::run() const { return body_ ? body_->run : EmptyRun(); }

const std::vector<Cmd>& Cmd::batch() const { return body_ ? body_->batch : EmptyBatch(); }

Clock::duration Cmd::tick_after() const { return body_ ? body_->after : Clock::duration(0); }

Msg Cmd::TickMessage(Clock::time_point fired) const {
  // Tick accepts an empty function, and calling one would throw.
  if (!body_ || !body_->tick) return {};
  return body_->tick(fired);
}

const std::vector<std::string>& Cmd::exec_argv() const { return body_ ? body_->argv : EmptyArgv(); }

Msg Cmd::ExecMessage(const std::string& err) const {
  if (!body_ || !body_->done) return {};
  return body_->done(err);
}

Cmd Batch(std::vector<Cmd> cmds) {
  std::vector<Cmd> kept;
  for (auto& c : cmds) {
    if (c) kept.push_back(std::move(c));
  }
  if (kept.empty()) return {};
  // With {none, A} the result is A itself, not a batch of one. Nested batches are not flattened.
  if (kept.size() == 1) return kept[0];
  auto b = std::make_shared<Cmd::Body>();
  b->kind = Cmd::Kind::kBatch;
  b->batch = std::move(kept);
  return Cmd(std::move(b));
}

Cmd Tick(Clock::duration after, std::function<Msg(Clock::time_point)> fn) {
  auto b = std::make_shared<Cmd::Body>();
  b->kind = Cmd::Kind::kTick;
  b->after = after;
  b->tick = std::move(fn);
  return Cmd(std::move(b));
}

Cmd Quit() {
  auto b = std::make_shared<Cmd::Body>();
  b->kind = Cmd::Kind::kQuit;
  return Cmd(std::move(b));
}

Cmd Exec(std::vector<std::string> argv, std::function<Msg(std::string err)> done) {
  auto b = std::make_shared<Cmd::Body>();
  b->kind = Cmd::Kind::kExec;
  b->argv = std::move(argv);
  b->done = std::move(done);
  return Cmd(std::move(b));
}

}  // namespace uikit::term
