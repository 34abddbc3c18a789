// The cleanup's backup of a tree of logs against "cp -r" of the same tree.
//
// Under CTest the tree is small (VARNEX_BENCH_BACKUP_MIB, default 8 MiB) so
// the run stays brief; by hand, VARNEX_BENCH_BACKUP_MIB=1024 gives the 1 GiB
// comparison. "backup_bench --backup-once STATE_ROOT" copies STATE_ROOT/logs
// into STATE_ROOT/backups/uninstall-bench once (after removing an earlier
// copy) and exits, for timing the whole process from outside against
// "sh -c 'rm -rf D && cp -r STATE_ROOT/logs D'".

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/uninstaller/backup.hpp"

namespace {

using varnex::uninstaller::backupSink;
using varnex::uninstaller::removeBelow;

size_t TreeMiB() {
  const char* v = std::getenv("VARNEX_BENCH_BACKUP_MIB");
  long n = v != nullptr ? std::strtol(v, nullptr, 10) : 0;
  return n > 0 ? static_cast<size_t>(n) : 8;
}

// A state root holding "logs": the server log, an archive of operation logs
// in a few folders, 1 MiB files of log lines, `mib` MiB in all.
struct LogTree {
  std::string root;

  explicit LogTree(size_t mib) {
    char tmpl[] = "/tmp/varnex-backup-bench.XXXXXX";
    root = ::mkdtemp(tmpl);
    std::string line = "2026-01-05T10:00:00Z INFO engine step: 128 tokens in 41 ms, batch 4\n";
    std::string mebi;
    while (mebi.size() < (1u << 20)) mebi += line;
    mebi.resize(1u << 20);
    for (size_t i = 0; i < mib; ++i) {
      std::string rel = i == 0 ? "logs/current.log"
                               : "logs/archive/" + std::to_string(i % 8) + "/model-download-" +
                                     std::to_string(i) + ".log";
      std::string path = varnex::sys::JoinPath(root, rel);
      (void)varnex::sys::MkdirAll(varnex::sys::DirName(path));
      (void)varnex::sys::WriteFileAtomic(path, mebi, 0644);
    }
  }
  ~LogTree() { std::system(("rm -rf '" + root + "'").c_str()); }
  std::string Logs() const { return root + "/logs"; }
  std::string Backup() const { return root + "/backups/uninstall-bench"; }
};

bool BackupOnce(const std::string& root) {
  (void)removeBelow(root, root + "/backups/uninstall-bench");
  backupSink sink(root + "/backups/uninstall-bench");
  auto r = sink.copy(root, root + "/logs");
  if (!r.ok()) std::fprintf(stderr, "backup: %s\n", r.error().message().c_str());
  return r.ok();
}

void BM_BackupLogs(benchmark::State& state) {
  LogTree tree(TreeMiB());
  for (auto _ : state) {
    state.PauseTiming();
    (void)removeBelow(tree.root, tree.Backup());
    state.ResumeTiming();
    backupSink sink(tree.Backup());
    if (!sink.copy(tree.root, tree.Logs()).ok()) state.SkipWithError("backup failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TreeMiB()) << 20);
}
BENCHMARK(BM_BackupLogs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CpR(benchmark::State& state) {
  LogTree tree(TreeMiB());
  const std::string dst = tree.root + "/cp-copy";
  const std::string cmd = "cp -r '" + tree.Logs() + "' '" + dst + "'";
  for (auto _ : state) {
    state.PauseTiming();
    (void)removeBelow(tree.root, dst);
    state.ResumeTiming();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp -r failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TreeMiB()) << 20);
}
BENCHMARK(BM_CpR)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--backup-once") == 0) {
    return BackupOnce(argv[2]) ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "--make-tree") == 0) {
    // Leaves a tree of VARNEX_BENCH_BACKUP_MIB MiB at the given (new) root.
    LogTree tree(TreeMiB());
    return std::rename(tree.root.c_str(), argv[2]) == 0 ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
