// The dashboard's hot paths: drawing a frame of it at 200x50 over a filled
// state root, one key as the loop handles it (Update, then View) at 200x50
// and at 80x24, and the whole way from a key's bytes to the frame's bytes
// through a real pty.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "bench/fixture_home.hpp"
#include "internal/frontend/core/model.hpp"
#include "internal/frontend/dashboard/dashboard.hpp"
#include "uikit/term/frame.hpp"
#include "uikit/term/program.hpp"

namespace {

namespace frontend = varnex::frontend;
namespace term = uikit::term;

using varnex::bench::FixtureHome;

frontend::Model DashboardModel(const FixtureHome& home, int width, int height) {
  frontend::Model m = frontend::NewWithConfig(varnex::config::Config{});
  m.homeDir = home.path();
  m.width = width;
  m.height = height;
  return m;
}

void BM_DashboardView200x50(benchmark::State& state, const std::string& tab) {
  FixtureHome home;
  frontend::Model m = DashboardModel(home, 200, 50);
  m.dashTab = tab;
  if (frontend::gatherDashStatus(m).homeState() != frontend::kHomeReady) {
    state.SkipWithError("the fixture is not read as ready");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    const term::Frame f = m.View();
    bytes = f.content.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["frame_bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_DashboardView200x50, Home, std::string("Home"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DashboardView200x50, Server, std::string("Server"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DashboardView200x50, Help, std::string("Help"))->Unit(benchmark::kMicrosecond);

void BM_DashStatusSnapshot(benchmark::State& state) {
  FixtureHome home;
  frontend::Model m = DashboardModel(home, 200, 50);
  for (auto _ : state) benchmark::DoNotOptimize(frontend::gatherDashStatus(m));
}
BENCHMARK(BM_DashStatusSnapshot)->Unit(benchmark::kMicrosecond);

// One key as the loop handles it: Update with the key, then the frame of
// View. Two keys in turn: right and left between the Home and Model tabs,
// down and up between the Home cards, or down and up in the numbered menu
// that stands in for the dashboard below 90 columns.
void BM_DashboardKey(benchmark::State& state, int width, int height, term::KeyType forth,
                     term::KeyType back) {
  FixtureHome home;
  frontend::Model m = DashboardModel(home, 0, 0);
  m.Update(term::WindowSizeMsg{width, height});
  benchmark::DoNotOptimize(m.View());
  bool there = false;
  size_t bytes = 0;
  for (auto _ : state) {
    m.Update(term::KeyMsg{.type = there ? back : forth});
    bytes = m.View().content.size();
    benchmark::DoNotOptimize(bytes);
    there = !there;
  }
  state.counters["frame_bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_DashboardKey, Tab200x50, 200, 50, term::KeyType::kRight, term::KeyType::kLeft)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DashboardKey, Focus200x50, 200, 50, term::KeyType::kDown, term::KeyType::kUp)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DashboardKey, Menu80x24, 80, 24, term::KeyType::kDown, term::KeyType::kUp)
    ->Unit(benchmark::kMicrosecond);

// The terminal bytes of a tab change: the rows that differ between the
// Home and Model frames, as the runtime's writer computes them.
void BM_DashboardFrameDiff200x50(benchmark::State& state) {
  FixtureHome home;
  frontend::Model m = DashboardModel(home, 200, 50);
  const std::string homeFrame = m.View().content;
  m.dashTab = "Model";
  const std::string modelFrame = m.View().content;
  term::FrameWriter writer(200, 50);
  writer.Next(homeFrame);
  bool onHome = true;
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = writer.Next(onHome ? modelFrame : homeFrame).size();
    benchmark::DoNotOptimize(bytes);
    onHome = !onHome;
  }
}
BENCHMARK(BM_DashboardFrameDiff200x50)->Unit(benchmark::kMicrosecond);

// Reads the pty until `want` bytes arrived and they end with `tail`.
bool ReadFrame(int fd, size_t want, const std::string& tail) {
  std::string seen;
  char buf[65536];
  while (seen.size() < want || !seen.ends_with(tail)) {
    struct pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<size_t>(n));
    if (seen.size() > want + (1 << 20)) return false;
  }
  return true;
}

// Right and left between the Home and Model tabs at 200x50: each press is
// one Update, one View (two status snapshots and layouts) and the changed
// rows written to the terminal.
void BM_DashboardKeyToFrame200x50(benchmark::State& state) {
  FixtureHome home;
  int master = -1, slave = -1;
  struct winsize ws {};
  ws.ws_col = 200;
  ws.ws_row = 50;
  if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
    state.SkipWithError("openpty failed");
    return;
  }
  // The exact bytes of each frame, from a writer that sees what the
  // program's writer sees.
  frontend::Model probe = DashboardModel(home, 200, 50);
  const std::string homeFrame = probe.View().content;
  probe.dashTab = "Model";
  const std::string modelFrame = probe.View().content;
  term::FrameWriter writer(200, 50);
  const std::string first = writer.Next(homeFrame);
  const std::string toModel = writer.Next(modelFrame);
  const std::string toHome = writer.Next(homeFrame);
  state.counters["bytes_to_model"] = static_cast<double>(toModel.size());
  state.counters["bytes_to_home"] = static_cast<double>(toHome.size());
  const auto tail = [](const std::string& s) {
    return s.substr(s.size() - std::min<size_t>(s.size(), 64));
  };

  frontend::Model model = DashboardModel(home, 0, 0);
  term::Options opts;
  opts.input_fd = slave;
  opts.output_fd = slave;
  std::thread loop([&] { (void)term::Run(model, opts); });
  if (!ReadFrame(master, first.size(), tail(first))) state.SkipWithError("no first frame");
  bool onHome = true;
  for (auto _ : state) {
    const char* key = onHome ? "\x1b[C" : "\x1b[D";
    const std::string& want = onHome ? toModel : toHome;
    if (::write(master, key, 3) != 3 || !ReadFrame(master, want.size(), tail(want))) {
      state.SkipWithError("no frame for the key");
      break;
    }
    onHome = !onHome;
  }
  [[maybe_unused]] ssize_t w = ::write(master, "q", 1);
  loop.join();
  ::close(master);
  ::close(slave);
}
BENCHMARK(BM_DashboardKeyToFrame200x50)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
