// The process layer against a bare posix_spawn + waitpid of the same program,
// in the same binary, so their ratio is the layer's overhead.

#include <spawn.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include "internal/sys/process.hpp"
#include "internal/sys/runner.hpp"

// Times one run of `true` per iteration in three ways: posix_spawn with waitpid as the floor, then
// RunProcess, then RunCaptured. The three share no state, so each can be run alone with a filter.
extern char** environ;

namespace {

using varnex::sys::Context;

void BM_BareSpawnTrue(benchmark::State& state) {
  char* argv[] = {const_cast<char*>("true"), nullptr};
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("spawn failed");
      break;
    }
    int status;
    // Reaping here counts the child's whole life in the iteration and keeps zombies from piling up
    // over many iterations.
    waitpid(pid, &status, 0);
  }
}
// Wall time, because this process mostly sleeps while the child runs and its own CPU time would
// miss that.
BENCHMARK(BM_BareSpawnTrue)->UseRealTime();

void BM_RunProcessTrue(benchmark::State& state) {
  varnex::sys::ProcessSpec job;
  job.program = "true";
  // Built once before the loop, so its setup is not timed and all iterations share one context.
  auto ctx = Context::Background().WithTimeout(std::chrono::seconds(60));
  for (auto _ : state) {
    auto o = varnex::sys::RunProcess(ctx, job);
    if (!o.exited) {
      state.SkipWithError("run failed");
      break;
    }
  }
}
BENCHMARK(BM_RunProcessTrue)->UseRealTime();

void BM_RunCapturedTrue(benchmark::State& state) {
  auto ctx = Context::Background().WithTimeout(std::chrono::seconds(60));
  for (auto _ : state) {
    auto r = varnex::sys::RunCaptured(ctx, "true", "true", {});
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RunCapturedTrue)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
