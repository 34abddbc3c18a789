#pragma once

// Shared by the diagnostics tests: a probe runner answering by command text
// (and one whose commands never answer) and a /proc tree with a server.

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "internal/probe/runner.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::probe::diagnostics_fakes {

// A probe runner answering by command text; unknown commands are "not found".
class DiagRunner final : public Runner {
 public:
  std::map<std::string, std::string> ok;  // command text -> standard output
  mutable std::vector<std::string> asked;

  /// Commands that never answer: each ends the context it was given, as its
  /// deadline would, and so does every later command under that context.
  std::set<std::string> hang;

  CommandResult Run(const sys::Context& ctx, const std::string& name,
                    const std::vector<std::string>& args) const override {
    CommandResult r;
    r.Command = sys::CommandText(name, args);
    asked.push_back(r.Command);
    if (hang.count(r.Command) || ctx.Done()) {
      ctx.Cancel();
      r.ExitCode = -1;
      const auto span = ctx.DeadlineSpan();
      r.Err = name + " timed out after " +
              (span ? sys::FormatSpan(sys::RoundToMillis(*span)) : std::string("0s"));
      return r;
    }
    if (auto it = ok.find(r.Command); it != ok.end()) {
      r.Success = true;
      r.ExitCode = 0;
      r.Stdout = it->second;
    } else {
      r.Err = name + " not found on PATH";
    }
    return r;
  }
};

inline const std::string kTcpHead =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";

// A /proc tree with the load average, a listener on `port` owned by process
// 100, and that process in `state`.
inline void WriteProc(const testkit::TempDir& proc, int port, const std::string& state) {
  proc.Write("loadavg", "3.10 2.95 2.40 2/812 4242\n");
  proc.Write("net/tcp", kTcpHead + fmt::format("   0: 00000000:{:04X} 00000000:0000 0A 00000000:"
                                               "00000000 00:00000000 00000000  1000        0 "
                                               "61943 1 0000000000000000 100 0 0 10 0\n",
                                               port));
  proc.Write("100/comm", "python3\n");
  proc.Write("100/stat", "100 (python3) " + state + " 1 1 1 0 -1 4194560 0 0 0 0\n");
  proc.Write("100/cmdline", std::string("python3\0-m\0vllm.entrypoints.openai.api_server\0", 46));
  proc.Mkdir("100/fd");
  std::filesystem::create_symlink("socket:[61943]", proc.Path("100/fd/7"));
}

inline const std::string kDiscoveryJSON = "xpu-smi discovery -j";
inline const std::string kTmuxLs = "tmux ls";
inline const std::string kVllmWindows = "tmux list-windows -t =vllm -F   win #I: #W";

// A host serving one model: a server answering its health and model list,
// a /proc tree with its listener and its process in `state`, and a runner
// whose xpu-smi lists one card and whose tmux has the session "vllm" with
// its server window.
struct ServingHost {
  explicit ServingHost(const std::string& state) {
    srv.Reply("GET", "/health", {.status = 200, .body = ""});
    srv.Reply("GET", "/v1/models", {.body = R"({"data":[{"id":"qwen3-8b"}]})"});
    srv.Start();
    WriteProc(proc, srv.port(), state);
    run.ok[kDiscoveryJSON] =
        R"({"device_list":[{"device_id":0,"device_name":"B70","pci_bdf_address":"0000:03:00.0"}]})";
    run.ok[kTmuxLs] = "vllm: 2 windows (created Mon Jan  5 10:00:00 2026)\n";
    run.ok[kVllmWindows] = "  win 0: shell\n  win 1: vllm-server\n";
  }

  testkit::HttpServer srv;
  testkit::TempDir proc;
  DiagRunner run;
};

}  // namespace varnex::probe::diagnostics_fakes
