#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "internal/probe/discovery.hpp"
#include "internal/probe/health.hpp"
#include "internal/probe/port.hpp"
#include "internal/probe/procs.hpp"
#include "internal/probe/runner.hpp"
#include "internal/probe/tmux.hpp"
#include "internal/sys/context.hpp"

namespace varnex::probe {

/// The classification of a diagnostics run.
using DiagVerdict = int;
inline constexpr DiagVerdict kDiagNoWedge = 0;      ///< no wedge signature
inline constexpr DiagVerdict kDiagAttention = 1;    ///< something is wrong, but no wedge
inline constexpr DiagVerdict kDiagLikelyWedge = 2;  ///< D-state workers, or /proc unreadable

/// The summary of xpu-smi's device discovery.
struct GPUDiscovery {
  std::string Command;  ///< the discovery command that decided
  int Count = 0;        ///< number of devices found
  std::vector<Device> Devices;
  std::string Err;  ///< why discovery failed; "" on success

  bool operator==(const GPUDiscovery&) const = default;
};

/// Everything one diagnostics pass gathered, with its classification.
struct Diagnostics {
  int Port = 0;         ///< the port examined
  std::string LoadAvg;  ///< "/proc/loadavg", trimmed
  std::string LoadErr;  ///< why LoadAvg is missing; "" when it was read
  Result Health;
  Result Models;
  std::string LiveModel;  ///< Models.Model
  PortResult Ports;       ///< listeners on Port and their owners
  ProcScan Procs;         ///< suspicious processes
  GPUDiscovery GPU;
  TmuxState Tmux;  ///< tmux server, sessions and the windows of "vllm"
  /// Why a probe was not checked: it did not answer in the time it was given,
  /// or none was left (ProbeTime::notChecked), so what it would have told is
  /// unknown, never a failure. "" when it answered, a failure included.
  std::string HealthNotChecked;
  std::string ModelsNotChecked;
  std::string PortsNotChecked;
  std::string ProcsNotChecked;
  std::string GPUNotChecked;
  std::string TmuxNotChecked;
  DiagVerdict Verdict = kDiagNoWedge;
  std::vector<std::string> Notes;  ///< the classification's notes, in order
};

/// The probes of a diagnostics pass given a share of its limit: the port
/// scan, the process scan, xpu-smi's discovery and tmux. The two server
/// checks come first, each bounded by its own client limit.
inline constexpr int kDiagProbes = 6;

/// Gathers, read-only and one step after the other, the load average, the
/// server's health and model list at `baseURL`, the listeners on `port`, the
/// process scan, xpu-smi's discovery and the tmux state of "vllm", then
/// classifies them. Never fails; `ctx` bounds every command and request, and
/// each probe after the server checks runs within its share of it
/// (probeShare over kDiagProbes; the scans of /proc, which take no context,
/// on a thread of their own), so one that hangs leaves the others their
/// time and is not checked.
Diagnostics GatherDiagnostics(const sys::Context& ctx, const std::string& baseURL, int port,
                              const Runner& probe);

/// GatherDiagnostics over another /proc tree (load average, listeners and
/// processes are read under `procRoot`), each probe given `share` (zero: an
/// equal part of `ctx`'s deadline).
Diagnostics gatherDiagnostics(const sys::Context& ctx, const std::string& baseURL, int port,
                              const Runner& probe, const std::string& procRoot,
                              std::chrono::milliseconds share = std::chrono::milliseconds(0));

/// The device discovery as a summary; Count is the number of devices.
GPUDiscovery discoverGPUSummary(const sys::Context& ctx, const Runner& probe);

/// The trimmed content of the load-average file at `path` and "", or "" and
/// why not: the read error's text, or "empty <path>".
std::pair<std::string, std::string> readLoadAvgFrom(const std::string& path);

/// The verdict and notes of a gathered record; the first rule that applies
/// decides: /proc unreadable, D-state workers, then the attention checks. A
/// probe not checked is neither a failure nor an answer: it marks attention
/// with a note of its own and why.
std::pair<DiagVerdict, std::vector<std::string>> classifyDiagnostics(const Diagnostics& d);

}  // namespace varnex::probe
