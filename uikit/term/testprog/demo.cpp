// A tiny program on the terminal runtime, driven by the runtime's tests
// through a real pty. It logs every message it gets, one line each, to the
// file named by its first argument:
//
//   size WxH | key <text> | click|release|motion|wheel <button> X,Y |
//   exec err=[<text>] | tick | done | quit | exception <what> | error <text>
//
// Keys with a job: "q" quits, "x" hands the terminal to the program given by
// the remaining arguments, "t" throws from Update, "w" throws from a command,
// "k" starts a 100 ms timer, "c" runs a command that answers at once, "s"
// runs a command that sleeps for a minute.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "uikit/style/style.hpp"
#include "uikit/term/program.hpp"

namespace term = uikit::term;

namespace {

std::string g_log;

void Log(const std::string& line) {
  int fd = ::open(g_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string l = line + "\n";
  [[maybe_unused]] ssize_t n = ::write(fd, l.data(), l.size());
  ::close(fd);
}

struct ExecDone {
  std::string err;
};
struct TickDone {};
struct WorkDone {};

class Demo : public term::Model {
 public:
  explicit Demo(std::vector<std::string> exec_argv) : exec_argv_(std::move(exec_argv)) {}

  term::Cmd Init() override { return {}; }

  term::Cmd Update(const term::Msg& msg) override {
    if (auto* s = std::any_cast<term::WindowSizeMsg>(&msg)) {
      width_ = s->width;
      Log("size " + std::to_string(s->width) + "x" + std::to_string(s->height));
      return {};
    }
    if (auto* m = std::any_cast<term::MouseClickMsg>(&msg)) return Mouse("click", *m);
    if (auto* m = std::any_cast<term::MouseReleaseMsg>(&msg)) return Mouse("release", *m);
    if (auto* m = std::any_cast<term::MouseMotionMsg>(&msg)) return Mouse("motion", *m);
    if (auto* m = std::any_cast<term::MouseWheelMsg>(&msg)) return Mouse("wheel", *m);
    if (auto* e = std::any_cast<ExecDone>(&msg)) {
      Log("exec err=[" + e->err + "]");
      return {};
    }
    if (std::any_cast<TickDone>(&msg)) {
      Log("tick");
      return {};
    }
    if (std::any_cast<WorkDone>(&msg)) {
      Log("done");
      return {};
    }
    auto* k = std::any_cast<term::KeyMsg>(&msg);
    if (!k) return {};
    const std::string key = k->String();
    last_ = key;
    ++keys_;
    Log("key " + key);
    if (key == "q") return term::Quit();
    if (key == "x") {
      return term::Exec(exec_argv_, [](std::string err) { return term::Msg(ExecDone{err}); });
    }
    if (key == "t") throw std::runtime_error("update boom");
    if (key == "w") {
      return term::Cmd([]() -> term::Msg { throw std::runtime_error("worker boom"); });
    }
    if (key == "k") {
      return term::Tick(std::chrono::milliseconds(100),
                        [](term::Clock::time_point) { return term::Msg(TickDone{}); });
    }
    if (key == "c") return term::Cmd([] { return term::Msg(WorkDone{}); });
    if (key == "s") {
      return term::Cmd([] {
        std::this_thread::sleep_for(std::chrono::minutes(1));
        return term::Msg(WorkDone{});
      });
    }
    return {};
  }

  term::Frame View() const override {
    term::Frame f;
    f.alt_screen = true;
    f.mouse = term::MouseMode::kAllMotion;
    f.background = uikit::style::Hex("#050505");
    if (width_ == 0) return f;
    f.content = "keys: " + std::to_string(keys_) + "\n" +
                uikit::style::Style()
                    .Bold()
                    .Foreground(uikit::style::Hex("#ffbf00"))
                    .Render("last: " + last_);
    return f;
  }

 private:
  term::Cmd Mouse(const std::string& what, const term::Mouse& m) {
    std::string button = m.String();
    if (button.empty()) button = "none";
    Log(what + " " + button + " " + std::to_string(m.x) + "," + std::to_string(m.y));
    return {};
  }

  std::vector<std::string> exec_argv_;
  int width_ = 0;
  int keys_ = 0;
  std::string last_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  g_log = argv[1];
  Demo demo(std::vector<std::string>(argv + 2, argv + argc));
  try {
    auto r = term::Run(demo);
    if (!r.ok()) {
      Log("error " + r.error().message());
      return 1;
    }
  } catch (const std::exception& e) {
    Log(std::string("exception ") + e.what());
    return 3;
  }
  Log("quit");
  return 0;
}
