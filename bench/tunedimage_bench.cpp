// The tuned-image archive's two passes over its bytes against the machine's
// own tools on the same files, in one run: the SHA-256 of a 512 MiB file
// (VerifyFileSHA256 vs sha256sum vs openssl dgst), and the gzip stream that
// feeds docker load, read into a buffer that discards it (by the fastest
// inflate there is, and by zlib's), vs "zcat >/dev/null". Files are made once
// per run in a temporary folder and read from the page cache by every
// contender.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "internal/installer/images/tuned_install.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using varnex::installer::GzipFileReader;
using varnex::installer::InflateEngine;
using varnex::installer::VerifyFileSHA256;

constexpr size_t kHashBytes = size_t(512) << 20;
constexpr size_t kTarBytes = size_t(256) << 20;

// Removes the folder when the program ends.
struct Scratch {
  std::string dir;
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "varnex-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~Scratch() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

Scratch& Dir() {
  static Scratch s;
  return s;
}

// Pseudo-random words: incompressible, quick to make.
void FillNoise(std::string& buf, uint64_t& seed) {
  auto* w = reinterpret_cast<uint64_t*>(buf.data());
  for (size_t i = 0; i < buf.size() / 8; ++i) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    w[i] = seed;
  }
}

const std::string& HashFile() {
  static const std::string path = [] {
    std::string p = Dir().dir + "/hash.bin";
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string buf(size_t(8) << 20, '\0');
    uint64_t seed = 0x9e3779b97f4a7c15ull;
    for (size_t done = 0; done < kHashBytes; done += buf.size()) {
      FillNoise(buf, seed);
      if (::write(fd, buf.data(), buf.size()) != ssize_t(buf.size())) std::abort();
    }
    ::close(fd);
    return p;
  }();
  return path;
}

// A stand-in for an image layer: runs of text and of random bytes, so it
// compresses about as much as binaries and libraries do.
const std::string& GzipFile() {
  static const std::string path = [] {
    std::string p = Dir().dir + "/layer.tar.gz";
    gzFile out = gzopen(p.c_str(), "wb6");
    std::string noise(64 << 10, '\0');
    std::string text;
    while (text.size() < (64 << 10)) text += "usr/lib/python3/dist-packages/vllm/model_executor/layers/ 0644 root root\n";
    text.resize(64 << 10);
    uint64_t seed = 42;
    for (size_t done = 0; done < kTarBytes; done += 2 * noise.size()) {
      FillNoise(noise, seed);
      // Half the noise repeated from the text: compressible but not trivial.
      std::copy(text.begin(), text.begin() + text.size() / 2, noise.begin());
      gzwrite(out, noise.data(), unsigned(noise.size()));
      gzwrite(out, text.data(), unsigned(text.size()));
    }
    gzclose(out);
    return p;
  }();
  return path;
}

// Runs argv with standard output to /dev/null; false when it fails.
bool Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void SetBytes(benchmark::State& state, size_t n) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_VerifyFileSHA256_512MiB(benchmark::State& state) {
  const std::string& p = HashFile();
  for (auto _ : state) {
    auto r = VerifyFileSHA256(p, "");
    if (!r.ok()) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  SetBytes(state, kHashBytes);
}
BENCHMARK(BM_VerifyFileSHA256_512MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sum_512MiB(benchmark::State& state) {
  const std::string& p = HashFile();
  for (auto _ : state) {
    if (!Run({"sha256sum", p})) state.SkipWithError("sha256sum failed");
  }
  SetBytes(state, kHashBytes);
}
BENCHMARK(BM_Sha256sum_512MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpensslDgst_512MiB(benchmark::State& state) {
  const std::string& p = HashFile();
  for (auto _ : state) {
    if (!Run({"openssl", "dgst", "-sha256", p})) state.SkipWithError("openssl failed");
  }
  SetBytes(state, kHashBytes);
}
BENCHMARK(BM_OpensslDgst_512MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the load's standard-input feeder does, minus the pipe: 64 KiB reads,
// by the inflate an install uses (the fastest there is) and by zlib's.
void GzipStreamDiscard(benchmark::State& state, InflateEngine engine) {
  const std::string& p = GzipFile();
  std::unique_ptr<char[]> buf(new char[64 << 10]);
  size_t total = 0;
  for (auto _ : state) {
    auto r = GzipFileReader::Open(p, engine);
    if (!r.ok()) {
      state.SkipWithError(r.error().message().c_str());
      break;
    }
    total = 0;
    while (size_t n = (*r)->Read(buf.get(), 64 << 10)) total += n;
    if (!(*r)->error().empty()) state.SkipWithError((*r)->error().c_str());
  }
  if (total != kTarBytes) state.SkipWithError("short stream");
  SetBytes(state, kTarBytes);
}
void BM_GzipStreamDiscard(benchmark::State& state) {
  GzipStreamDiscard(state, InflateEngine::kFastest);
}
BENCHMARK(BM_GzipStreamDiscard)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_GzipStreamDiscardZlib(benchmark::State& state) {
  GzipStreamDiscard(state, InflateEngine::kZlib);
}
BENCHMARK(BM_GzipStreamDiscardZlib)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Zcat(benchmark::State& state) {
  const std::string& p = GzipFile();
  for (auto _ : state) {
    if (!Run({"zcat", p})) state.SkipWithError("zcat failed");
  }
  SetBytes(state, kTarBytes);
}
BENCHMARK(BM_Zcat)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
