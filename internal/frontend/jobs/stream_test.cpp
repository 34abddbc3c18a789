/*
 * Tests the streaming pieces with a small result type and message set, playing the part of a
 * screen. Some tests feed a channel or the accept functions by hand; others start real jobs
 * through `startStream`, whose task runs on a detached thread. Those use promises as gates, so
 * that a job is known to be unfinished while the test checks the channel or the claim. Commands
 * are run directly on the test's thread, where a read blocks until an event arrives or the channel
 * is abandoned.
 */
#include "internal/frontend/jobs/stream.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace varnex::frontend {
namespace {

using ::testing::ElementsAre;

// A stream of its own for the kit's tests, as a screen would declare one.
struct jobResult {
  bool ok = false;
  std::string err;
};
using jobEvent = streamEvent<jobResult>;
// `readStreamCmd` builds its messages as `Line{id, line}` and `Final{id, result}`, so the stream
// number has to be the first field here and in `jobMsg`.
struct jobLineMsg {
  uint64_t stream;
  std::string line;
};
struct jobMsg {
  uint64_t stream;
  jobResult result;
};
struct jobTickMsg {
  uint64_t stream;
};

// Owns what a screen would keep. `f()` hands out references to these members, so the object must
// outlive each use of the returned value.
struct Fields {
  std::vector<std::string> lines;
  int spin = 0;
  int elapsed = 0;
  StreamPtr<jobEvent> ch;
  StreamFields<jobEvent> f() { return {lines, spin, elapsed, ch}; }
};

jobResult refusedResult(const std::string& msg) { return {false, msg}; }

// The message of a command: runs it here (a batch: its first command).
uikit::term::Msg runFirst(const uikit::term::Cmd& cmd) {
  // `startStream` puts the start command first in its batch and the tick second. Running the start
  // command blocks until the job's first event is there.
  if (cmd.kind() == uikit::term::Cmd::Kind::kBatch) return cmd.batch().front().run()();
  return cmd.run()();
}

// Waits up to two seconds for `pred`.
template <class P>
bool eventually(P pred) {
  for (int i = 0; i < 400; i++) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look after 400 sleeps of 5 ms, in case the condition came true during the final one.
  return pred();
}

TEST(StreamKit, TwentyLinesLeaveTheLastEightInOrder) {
  Fields s;
  s.ch = std::make_shared<StreamChannel<jobEvent>>();
  for (int i = 1; i <= 20; i++) {
    // The returned read is not run: nothing was sent to this channel, so it would wait forever.
    auto next =
        acceptStreamLine<jobLineMsg, jobMsg>(s.f(), s.ch->id(), "line " + std::to_string(i));
    EXPECT_TRUE(next) << "each line re-arms the read";
  }
  EXPECT_THAT(s.lines, ElementsAre("line 13", "line 14", "line 15", "line 16", "line 17", "line 18",
                                   "line 19", "line 20"));
}

TEST(StreamKit, AReaderOnNoChannelYieldsNothing) {
  EXPECT_FALSE((readStreamCmd<jobLineMsg, jobMsg>(StreamPtr<jobEvent>())));
}

TEST(StreamKit, ReadsTurnEventsIntoLineAndFinalMessages) {
  auto ch = std::make_shared<StreamChannel<jobEvent>>();
  // Both events are queued before the first read, so neither read has to wait. The fields are
  // line, done, result.
  ch->Send(jobEvent{"hello", false, {}});
  ch->Send(jobEvent{"", true, {true, ""}});
  auto first = readStreamCmd<jobLineMsg, jobMsg>(ch).run()();
  ASSERT_TRUE(std::any_cast<jobLineMsg>(&first));
  EXPECT_EQ(std::any_cast<jobLineMsg>(first).line, "hello");
  EXPECT_EQ(std::any_cast<jobLineMsg>(first).stream, ch->id());
  auto last = readStreamCmd<jobLineMsg, jobMsg>(ch).run()();
  ASSERT_TRUE(std::any_cast<jobMsg>(&last));
  EXPECT_TRUE(std::any_cast<jobMsg>(last).result.ok);
}

TEST(StreamKit, AReadOfAnAbandonedChannelYieldsNoMessage) {
  auto ch = std::make_shared<StreamChannel<jobEvent>>();
  auto read = readStreamCmd<jobLineMsg, jobMsg>(ch);
  auto pending = std::async(std::launch::async, [read] { return read.run()(); });
  // The reader may or may not be waiting yet. Both orders give the same outcome, since `Receive`
  // checks the abandoned flag before and after it waits.
  ch->Abandon();
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_FALSE(pending.get().has_value());
}

TEST(StreamKit, ATickAfterTheFinalIsDroppedAndNoFurtherTickFollows) {
  Fields s;
  s.ch = std::make_shared<StreamChannel<jobEvent>>();
  // Copied now, because `acceptStreamFinal` clears the channel field and the late tick below still
  // needs the number.
  const uint64_t id = s.ch->id();
  auto next = acceptStreamTick<jobTickMsg>(s.f(), id);
  ASSERT_TRUE(next);
  EXPECT_EQ(next.kind(), uikit::term::Cmd::Kind::kTick);
  EXPECT_EQ(next.tick_after(), std::chrono::seconds(1));
  // Builds the tick's message directly, without waiting for the second to pass.
  EXPECT_EQ(std::any_cast<jobTickMsg>(next.TickMessage({})).stream, id);
  EXPECT_EQ(s.spin, 1);
  EXPECT_EQ(s.elapsed, 1);

  EXPECT_TRUE(acceptStreamFinal(s.f(), id));
  EXPECT_EQ(s.ch, nullptr);
  EXPECT_FALSE(acceptStreamTick<jobTickMsg>(s.f(), id));
  EXPECT_EQ(s.spin, 1);
  EXPECT_EQ(s.elapsed, 1);
}

TEST(StreamKit, AFullChannelHoldsTheWorkerWhileOpenNeverAfterClose) {
  Fields s;
  std::atomic<int> sent{0};
  std::promise<void> finished;
  auto done = finished.get_future();
  // The empty target is never claimed, so this job cannot be refused.
  auto cmd = startStream<jobLineMsg, jobMsg, jobTickMsg>(
      s.f(), "", JobNote{"the job", "here"},
      [&sent, &finished](const StreamEmit& emit) {
        for (int i = 0; i < 200; i++) {
          emit("line " + std::to_string(i));
          sent++;
        }
        finished.set_value();
        return jobResult{true, ""};
      },
      refusedResult);
  ASSERT_EQ(cmd.kind(), uikit::term::Cmd::Kind::kBatch);
  ASSERT_EQ(cmd.batch().size(), 2u);
  EXPECT_EQ(cmd.batch()[1].kind(), uikit::term::Cmd::Kind::kTick);
  // A second owner of the channel, since `abandonStream` resets the screen's field and the count
  // is read after that.
  auto ch = s.ch;
  auto first = runFirst(cmd);
  ASSERT_TRUE(std::any_cast<jobLineMsg>(&first));
  EXPECT_EQ(std::any_cast<jobLineMsg>(first).line, "line 0");

  // Open: the worker waits once 64 events are unread.
  ASSERT_TRUE(eventually([&] { return ch->pending() == kStreamRoom; }));
  // Gives the task time to go past the limit if the channel did not hold it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ch->pending(), kStreamRoom);
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  // Closed: sends stop waiting and the job runs to its end.
  abandonStream(s.ch);
  // The promise is set after the loop, so this also shows that the sends still to come returned at
  // once. The wait also keeps `sent` and `finished` in scope while the loop uses them.
  EXPECT_EQ(done.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(sent.load(), 200);
  EXPECT_EQ(ch->pending(), 0u);
}

TEST(StreamKit, EventsOfAnOldStreamNeverReachANewOne) {
  Fields s;
  std::promise<void> release;
  // A shared future can be copied, which the job needs because `startStream` stores it in a
  // `std::function`.
  auto gate = release.get_future().share();
  auto a = startStream<jobLineMsg, jobMsg, jobTickMsg>(
      s.f(), "", JobNote{"the job", "here"},
      [gate](const StreamEmit& emit) {
        emit("old 1");
        gate.wait();
        emit("old 2");
        return jobResult{true, "old"};
      },
      refusedResult);
  auto chA = s.ch;
  auto firstA = runFirst(a);
  const uint64_t idA = std::any_cast<jobLineMsg>(firstA).stream;
  // Puts a line in the screen's fields, so the check for empty lines after the restart has
  // something to prove.
  EXPECT_TRUE((acceptStreamLine<jobLineMsg, jobMsg>(s.f(), idA, "old 1")));

  // The screen reopens and starts another stream.
  auto b = startStream<jobLineMsg, jobMsg, jobTickMsg>(
      s.f(), "", JobNote{"the job", "here"},
      [](const StreamEmit& emit) {
        emit("new 1");
        return jobResult{true, "new"};
      },
      refusedResult);
  EXPECT_TRUE(s.lines.empty());
  EXPECT_TRUE(chA->abandoned());
  // Released after the old channel was abandoned, so "old 2" and the old result are dropped when
  // the old task sends them.
  release.set_value();
  auto firstB = runFirst(b);
  ASSERT_TRUE(std::any_cast<jobLineMsg>(&firstB));
  EXPECT_EQ(std::any_cast<jobLineMsg>(firstB).line, "new 1");
  auto lastB = readStreamCmd<jobLineMsg, jobMsg>(s.ch).run()();
  ASSERT_TRUE(std::any_cast<jobMsg>(&lastB));
  EXPECT_EQ(std::any_cast<jobMsg>(lastB).result.err, "new");

  // A late message of the old stream changes nothing.
  EXPECT_FALSE((acceptStreamLine<jobLineMsg, jobMsg>(s.f(), idA, "old 2")));
  EXPECT_FALSE(acceptStreamTick<jobTickMsg>(s.f(), idA));
  EXPECT_FALSE(acceptStreamFinal(s.f(), idA));
  // The new stream's messages were read but not passed to `acceptStreamLine`, so a line here could
  // only be the old one.
  EXPECT_TRUE(s.lines.empty());
  EXPECT_NE(s.ch, nullptr);
}

TEST(StreamKit, OneJobPerTarget) {
  Fields first, second;
  std::promise<void> release;
  auto gate = release.get_future().share();
  auto a = startStream<jobLineMsg, jobMsg, jobTickMsg>(
      first.f(), "intel/llm-scaler-vllm:1.0", JobNote{"the job", "here"},
      [gate](const StreamEmit& emit) {
        emit("working");
        gate.wait();
        return jobResult{true, ""};
      },
      refusedResult);
  // Returns once "working" has arrived, so the first job is running and then waits at the gate,
  // holding its claim.
  runFirst(a);

  // Another screen asks for the same target while the first job runs.
  auto b = startStream<jobLineMsg, jobMsg, jobTickMsg>(
      second.f(), "intel/llm-scaler-vllm:1.0", JobNote{"the job", "here"},
      [](const StreamEmit&) -> jobResult {
        ADD_FAILURE() << "a second job on the target ran";
        return {};
      },
      refusedResult);
  // A refused job sends no lines: its first event is already the final one, carrying the busy
  // message as its result.
  auto refused = runFirst(b);
  ASSERT_TRUE(std::any_cast<jobMsg>(&refused));
  EXPECT_FALSE(std::any_cast<jobMsg>(refused).result.ok);
  EXPECT_EQ(std::any_cast<jobMsg>(refused).result.err,
            busyTargetMessage("intel/llm-scaler-vllm:1.0"));
  EXPECT_THAT(busyTargetMessage("x"), ::testing::HasSubstr("another job is still working on x"));

  // Once the first job ends the target is free again.
  release.set_value();
  // The task gives up its claim before it sends the final event, so once this read returns the
  // target can be claimed without waiting.
  auto last = readStreamCmd<jobLineMsg, jobMsg>(first.ch).run()();
  ASSERT_TRUE(std::any_cast<jobMsg>(&last));
  EXPECT_NE(claimJobTarget("intel/llm-scaler-vllm:1.0"), nullptr);
}

TEST(StreamKit, SpinnerFrames) {
  EXPECT_EQ(spinnerFrame(0), "|");
  EXPECT_EQ(spinnerFrame(1), "/");
  EXPECT_EQ(spinnerFrame(2), "-");
  EXPECT_EQ(spinnerFrame(3), "\\");
  // The frame is chosen modulo 4, so step 4 starts over at the first one.
  EXPECT_EQ(spinnerFrame(4), "|");
}

}  // namespace
}  // namespace varnex::frontend
