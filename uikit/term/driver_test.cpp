/*
 * Drives a small logging model through the headless driver and compares its log with the expected
 * messages, which checks both what is delivered and in which order. The model answers certain keys
 * with a command of each kind, so a single typed letter is enough to start a batch, a timer, an
 * exec or a quit. Two table-like tests at the end leave the driver aside and check the cell parser
 * and the command values directly.
 */
#include "uikit/term/driver.hpp"

#include <gtest/gtest.h>

#include "uikit/style/style.hpp"

namespace uikit::term {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Message types of the test's own. The number in `Ping` tells which command sent it: 0 comes from
// Init, 1 and 2 from the batch, and 9 is sent after the quit.
struct Ping {
  int n = 0;
};
struct Tock {};
struct Finished {
  std::string err;
};

// Logs every message it gets and answers a few keys with commands.
class Recorder : public Model {
 public:
  Cmd Init() override {
    log.push_back("init");
    return Cmd([] { return Msg(Ping{0}); });
  }

  // Each pointer `any_cast` gives null unless the message holds exactly that type, so one branch
  // at most applies. A message of a type not listed here returns no command and leaves no trace in
  // the log.
  Cmd Update(const Msg& msg) override {
    if (auto* s = std::any_cast<WindowSizeMsg>(&msg)) {
      log.push_back("size " + std::to_string(s->width) + "x" + std::to_string(s->height));
      return {};
    }
    if (auto* p = std::any_cast<Ping>(&msg)) {
      log.push_back("ping " + std::to_string(p->n));
      return {};
    }
    if (std::any_cast<Tock>(&msg)) {
      log.push_back("tock");
      // Each tock starts the next timer, so exactly one stays pending however far the clock moves.
      return Tick(seconds(1), [](Clock::time_point) { return Msg(Tock{}); });
    }
    if (auto* f = std::any_cast<Finished>(&msg)) {
      log.push_back("finished [" + f->err + "]");
      return {};
    }
    if (auto* m = std::any_cast<MouseClickMsg>(&msg)) {
      log.push_back("click " + std::to_string(m->x) + "," + std::to_string(m->y));
      return {};
    }
    auto* k = std::any_cast<KeyMsg>(&msg);
    if (!k) return {};
    const std::string key = k->String();
    log.push_back("key " + key);
    if (key == "b") {
      // The empty command in the middle must neither add a message nor upset the order of the two
      // pings.
      return Batch({Cmd([] { return Msg(Ping{1}); }), Cmd(), Cmd([] { return Msg(Ping{2}); })});
    }
    if (key == "t") return Tick(seconds(1), [](Clock::time_point) { return Msg(Tock{}); });
    if (key == "x") {
      return Exec({"tmux", "attach-session", "-t", "vllm:vllm-server"},
                  [](std::string err) { return Msg(Finished{err}); });
    }
    if (key == "q") return Quit();
    return {};
  }

  // The first row shows the log's size, so the frame depends on what was delivered. The styled
  // "log" followed by plain text tests the reset, and the wide character in the second row tests
  // the two-cell case.
  Frame View() const override {
    Frame f;
    f.alt_screen = true;
    f.mouse = MouseMode::kAllMotion;
    f.background = style::Hex("#050505");
    f.content = style::Style().Bold().Foreground(style::Hex("#ffbf00")).Render("log") + " " +
                std::to_string(log.size()) + "\n" +
                style::Style().Background(style::Hex("#0a0904")).Render("漢x");
    return f;
  }

  std::vector<std::string> log;
};

TEST(Driver, InitRunsItsCommand) {
  Recorder m;
  Driver d(m);
  d.Init();
  EXPECT_EQ(m.log, (std::vector<std::string>{"init", "ping 0"}));
}

TEST(Driver, InputGoesThroughTheDecoder) {
  Recorder m;
  Driver d(m);
  d.Resize(80, 24);
  // On the wire the click is at 10,5 counted from 1, so the log has 9,4. The ESC at the end is
  // reported within this same call, without moving the clock.
  d.Input("a\x1b[<0;10;5M\x1b");
  EXPECT_EQ(m.log, (std::vector<std::string>{"size 80x24", "key a", "click 9,4", "key esc"}));
}

TEST(Driver, BatchRunsInOrderAfterTheMessage) {
  Recorder m;
  Driver d(m);
  // Both keys are in the queue before the first Update runs, so the pings that "b" causes line up
  // behind "z".
  d.Input("bz");
  EXPECT_EQ(m.log, (std::vector<std::string>{"key b", "key z", "ping 1", "ping 2"}));
}

TEST(Driver, TimersFireOnlyWhenTheClockMoves) {
  Recorder m;
  Driver d(m);
  d.Input("t");
  EXPECT_EQ(d.pending_timers(), 1u);
  // Stops 1 ms short of the 1 s timer, so the next step of 1 ms lands exactly on its due time,
  // which must count as due.
  d.Advance(milliseconds(999));
  EXPECT_EQ(m.log, (std::vector<std::string>{"key t"}));
  d.Advance(milliseconds(1));
  EXPECT_EQ(m.log, (std::vector<std::string>{"key t", "tock"}));
  // The tick re-arms itself: three more seconds, three more tocks.
  d.Advance(seconds(3));
  // The key, the first tock at 1 s and three more at 2, 3 and 4 s make five entries. This fails if
  // a re-armed timer counts from the end of the `Advance` instead of from the time it fired.
  EXPECT_EQ(m.log.size(), 5u);
  EXPECT_EQ(d.pending_timers(), 1u);
}

TEST(Driver, ExecIsAnsweredByTheHandler) {
  struct Case {
    std::string answer;
    std::string want;
  };
  const Case cases[] = {{"", "finished []"}, {"exit status 1", "finished [exit status 1]"}};
  for (const auto& c : cases) {
    Recorder m;
    Driver d(m);
    // The handler's text comes back through the exec's callback during `Input`, so the last log
    // entry can be checked right after the call. An empty text stands for success.
    d.OnExec([&](const std::vector<std::string>&) { return c.answer; });
    d.Input("x");
    ASSERT_EQ(d.execs().size(), 1u);
    EXPECT_EQ(d.execs()[0],
              (std::vector<std::string>{"tmux", "attach-session", "-t", "vllm:vllm-server"}));
    EXPECT_EQ(m.log.back(), c.want);
  }
}

TEST(Driver, QuitStopsDelivery) {
  Recorder m;
  Driver d(m);
  // The "a" is already queued when "q" quits, so it must be thrown away with the queue. The ping
  // sent later is refused at the door.
  d.Input("qa");
  EXPECT_TRUE(d.quit());
  d.Send(Ping{9});
  EXPECT_EQ(m.log, (std::vector<std::string>{"key q"}));
}

TEST(Driver, FrameAsTextAndCells) {
  Recorder m;
  Driver d(m);
  d.Input("a");
  EXPECT_EQ(d.Text(), "log 1\n漢x");
  const auto cells = d.Cells();
  ASSERT_EQ(cells.size(), 2u);
  // "log 1" fills five cells: only the key was logged, as Init is not called here. The second row
  // has three, two for the wide character and one for "x".
  ASSERT_EQ(cells[0].size(), 5u);
  EXPECT_EQ(cells[0][0], (Cell{"l", style::Hex("#ffbf00"), {}, true}));
  EXPECT_EQ(cells[0][3], (Cell{" ", {}, {}, false}));  // after the reset
  ASSERT_EQ(cells[1].size(), 3u);
  EXPECT_EQ(cells[1][0], (Cell{"漢", {}, style::Hex("#0a0904"), false}));
  EXPECT_EQ(cells[1][1], (Cell{"", {}, style::Hex("#0a0904"), false}));
  const Frame f = d.frame();
  EXPECT_TRUE(f.alt_screen);
  EXPECT_EQ(f.mouse, MouseMode::kAllMotion);
  EXPECT_EQ(f.background, style::Hex("#050505"));
}

TEST(ParseCells, Table) {
  const style::Color gold = style::Hex("#ffbf00");
  const style::Color surface = style::Hex("#0a0904");
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::vector<Cell>> want;
  };
  // In the nested style case "y" must get the surface background back after the inner text ends.
  // In the combining case "\xcc\x81" is U+0301, which takes no column and so shares the cell of
  // "e". The last case puts an OSC and a CSI that is not SGR around "z", and neither may leave a
  // cell.
  const Case cases[] = {
      {"plain", "ab", {{{"a", {}, {}, false}, {"b", {}, {}, false}}}},
      {"empty content is one empty row", "", {{}}},
      {"rows", "a\n\nb", {{{"a", {}, {}, false}}, {}, {{"b", {}, {}, false}}}},
      {"outer style back after inner reset",
       style::Style().Background(surface).Render(
           "x" + style::Style().Bold().Foreground(gold).Render("k") + "y"),
       {{{"x", {}, surface, false}, {"k", gold, surface, true}, {"y", {}, surface, false}}}},
      {"bold off and default colours",
       "\x1b[1;38;2;255;191;0;48;2;10;9;4ma\x1b[22;39;49mb",
       {{{"a", gold, surface, true}, {"b", {}, {}, false}}}},
      {"combining mark joins its cell", "e\xcc\x81", {{{"e\xcc\x81", {}, {}, false}}}},
      {"other sequences skipped", "\x1b]11;rgb:00/00/00\x07z\x1b[2K", {{{"z", {}, {}, false}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseCells(c.content), c.want) << c.name;
}

// Empty commands test false, also when built from an empty function, and a batch made up of them
// is itself empty. A batch with one real command is that command, with kind `kRun` and not
// `kBatch`. The callbacks are called by hand here, so no timer runs and no process starts.
TEST(Cmd, Values) {
  EXPECT_FALSE(Cmd());
  EXPECT_FALSE(Cmd(std::function<Msg()>()));
  EXPECT_FALSE(Batch({Cmd(), Cmd()}));
  const Cmd one = Cmd([] { return Msg(Ping{}); });
  EXPECT_EQ(Batch({Cmd(), one}).kind(), Cmd::Kind::kRun);
  const Cmd tick = Tick(seconds(1), [](Clock::time_point) { return Msg(Tock{}); });
  EXPECT_EQ(tick.kind(), Cmd::Kind::kTick);
  EXPECT_EQ(tick.tick_after(), seconds(1));
  const Msg fired = tick.TickMessage(Clock::now());
  EXPECT_NE(std::any_cast<Tock>(&fired), nullptr);
  const Cmd both = Batch({one, tick, Quit()});
  // Has to stop the test on a wrong kind, since the lines below read the batch's elements.
  ASSERT_EQ(both.kind(), Cmd::Kind::kBatch);
  EXPECT_EQ(both.batch().size(), 3u);
  EXPECT_EQ(both.batch()[2].kind(), Cmd::Kind::kQuit);
  const Cmd ex = Exec({"sh", "-c", "exit 3"}, [](std::string e) { return Msg(Finished{e}); });
  EXPECT_EQ(ex.exec_argv(), (std::vector<std::string>{"sh", "-c", "exit 3"}));
  EXPECT_EQ(std::any_cast<Finished>(ex.ExecMessage("exit status 3")).err, "exit status 3");
}

}  // namespace
}  // namespace uikit::term
