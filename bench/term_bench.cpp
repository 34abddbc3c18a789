// The terminal runtime's hot paths: turning a new frame into terminal bytes,
// and the whole way from a key's bytes to the frame's bytes through a real
// pty with a trivial model.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "uikit/style/style.hpp"
#include "uikit/term/decoder.hpp"
#include "uikit/term/frame.hpp"
#include "uikit/term/program.hpp"

namespace {

namespace style = uikit::style;
namespace term = uikit::term;

// A 200x50 frame styled the way the interface draws: a header on a surface
// colour, card borders, bold titles and coloured values on every line.
std::string StyledFrame(int variant) {
  const style::Style border =
      style::Style().Foreground(style::Hex("#9a6b00")).Background(style::Hex("#0a0904"));
  const style::Style title =
      style::Style().Bold().Foreground(style::Hex("#ffbf00")).Background(style::Hex("#0a0904"));
  const style::Style text =
      style::Style().Foreground(style::Hex("#e8e0cf")).Background(style::Hex("#0a0904"));
  const style::Style value = style::Style().Foreground(style::Hex("#f6a400"));
  std::string frame;
  for (int row = 0; row < 50; ++row) {
    if (row > 0) frame += '\n';
    std::string label = "Row " + std::to_string(row) + " variant " + std::to_string(variant);
    label.resize(40, ' ');
    std::string filler(114, static_cast<char>('a' + (row + variant) % 26));
    frame += border.Render("│ ") + title.Render(label) + border.Render("─") + text.Render(filler) +
             value.Render(" ● 12.5 GiB ") + text.Render("› ok  ") + border.Render("│") +
             value.Render("··················");
  }
  return frame;
}

int DevNull() {
  static int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

void Write(const std::string& bytes) {
  [[maybe_unused]] ssize_t n = ::write(DevNull(), bytes.data(), bytes.size());
}

// Every row differs from the frame before, so every row is rewritten.
void BM_FrameDiffWriteFull200x50(benchmark::State& state) {
  const std::string frames[2] = {StyledFrame(0), StyledFrame(1)};
  term::FrameWriter w(200, 50);
  w.Next(frames[1]);
  size_t bytes = 0;
  int i = 0;
  for (auto _ : state) {
    const std::string out = w.Next(frames[i]);
    Write(out);
    bytes = out.size();
    i ^= 1;
  }
  state.counters["bytes_per_frame"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FrameDiffWriteFull200x50);

void BM_FrameUnchanged200x50(benchmark::State& state) {
  const std::string frame = StyledFrame(0);
  term::FrameWriter w(200, 50);
  w.Next(frame);
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string out = w.Next(frame);
    Write(out);
    bytes += out.size();
  }
  if (bytes != 0) state.SkipWithError("an unchanged frame wrote bytes");
  state.counters["bytes_per_frame"] = 0;
}
BENCHMARK(BM_FrameUnchanged200x50);

void BM_FrameOneLineChange200x50(benchmark::State& state) {
  const std::string base = StyledFrame(0);
  std::string other = base;
  const size_t at = other.find("Row 17 ");
  other.replace(at, 7, "Row XY ");
  const std::string frames[2] = {base, other};
  term::FrameWriter w(200, 50);
  w.Next(frames[1]);
  size_t bytes = 0;
  int i = 0;
  for (auto _ : state) {
    const std::string out = w.Next(frames[i]);
    Write(out);
    // Exactly one row is addressed.
    if (out.find(";1H") != out.rfind(";1H") || out.find("\x1b[18;1H") != 0) {
      state.SkipWithError("more than the changed row was written");
      break;
    }
    bytes = out.size();
    i ^= 1;
  }
  state.counters["bytes_per_frame"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FrameOneLineChange200x50);

// Counts keys; quits on "q".
class Counter : public term::Model {
 public:
  term::Cmd Init() override { return {}; }
  term::Cmd Update(const term::Msg& msg) override {
    if (auto* k = std::any_cast<term::KeyMsg>(&msg)) {
      if (k->String() == "q") return term::Quit();
      ++count_;
    }
    return {};
  }
  term::Frame View() const override {
    term::Frame f;
    f.alt_screen = true;
    f.content = "count " + std::to_string(count_) + "\nstatic line";
    return f;
  }

 private:
  int count_ = 0;
};

// Reads the pty until `marker` shows up.
bool ReadUntil(int fd, std::string& seen, const std::string& marker) {
  char buf[4096];
  while (seen.find(marker) == std::string::npos) {
    struct pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<size_t>(n));
  }
  return true;
}

void BM_KeyToFrame(benchmark::State& state) {
  int master = -1, slave = -1;
  struct winsize ws {};
  ws.ws_col = 80;
  ws.ws_row = 24;
  if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
    state.SkipWithError("openpty failed");
    return;
  }
  Counter model;
  term::Options opts;
  opts.input_fd = slave;
  opts.output_fd = slave;
  std::thread loop([&] { (void)term::Run(model, opts); });
  std::string seen;
  if (!ReadUntil(master, seen, "count 0")) state.SkipWithError("no first frame");
  int n = 0;
  for (auto _ : state) {
    ++n;
    seen.clear();
    if (::write(master, "a", 1) != 1 ||
        !ReadUntil(master, seen, "count " + std::to_string(n) + "\x1b[K")) {
      state.SkipWithError("no frame for the key");
      break;
    }
  }
  [[maybe_unused]] ssize_t w = ::write(master, "q", 1);
  loop.join();
  ::close(master);
  ::close(slave);
}
BENCHMARK(BM_KeyToFrame)->UseRealTime()->Unit(benchmark::kMicrosecond);

// An unfinished "\x1b[" followed by MiBs of parameter bytes in 4 KiB reads:
// the decoder's work per read must not grow with what came before.
void BM_DecodeLongUnfinishedCsi(benchmark::State& state) {
  const std::string chunk(4096, '1');
  const int reads = static_cast<int>(state.range(0)) * 256;
  for (auto _ : state) {
    term::InputDecoder d;
    term::Clock::time_point t{};
    d.Feed("\x1b[", t);
    for (int i = 0; i < reads; ++i) benchmark::DoNotOptimize(d.Feed(chunk, t));
    benchmark::DoNotOptimize(d.Feed("A", t));
  }
  state.SetBytesProcessed(state.iterations() * int64_t(reads) * 4096);
}
BENCHMARK(BM_DecodeLongUnfinishedCsi)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
