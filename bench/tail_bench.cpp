// The log tail reads a fixed share of the end of the log, so its cost must
// not grow with the log: a sparse 1 GiB log against a 1 MiB one, both full
// of short lines where they are read.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "internal/frontend/checks/tail.hpp"

namespace {

namespace frontend = varnex::frontend;

// A log of `size` bytes whose last MiB holds lines; a larger file is a hole
// before them.
std::string makeLog(const std::string& dir, const std::string& name, off_t size) {
  const std::string path = dir + "/" + name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string tail;
  for (int i = 0; tail.size() < (1 << 20); i++) tail += "INFO request " + std::to_string(i) + " served\n";
  tail.resize(1 << 20);
  tail.back() = '\n';
  if (::pwrite(fd, tail.data(), tail.size(), size - static_cast<off_t>(tail.size())) < 0) abort();
  ::close(fd);
  return path;
}

class Logs {
 public:
  Logs() {
    char tmpl[] = "/tmp/varnex-tail-bench-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    small = makeLog(dir_, "small.log", off_t(1) << 20);
    large = makeLog(dir_, "large.log", off_t(1) << 30);
  }
  ~Logs() { std::filesystem::remove_all(dir_); }
  std::string small, large;

 private:
  std::string dir_;
};

Logs& logs() {
  static Logs l;
  return l;
}

void BM_ReadTail1MiB(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(frontend::readTail(logs().small, 200, 262144));
}
BENCHMARK(BM_ReadTail1MiB);

void BM_ReadTail1GiBSparse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(frontend::readTail(logs().large, 200, 262144));
}
BENCHMARK(BM_ReadTail1GiBSparse);

}  // namespace

BENCHMARK_MAIN();
