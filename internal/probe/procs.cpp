#include "internal/probe/procs.hpp"

#include <fmt/format.h>

#include "internal/probe/port.hpp"
#include "internal/probe/procfs.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::probe {

bool containsAnyFold(std::string_view text, std::span<const std::string_view> words) {
  if (text.empty()) return false;
  const std::string lower = sys::ToLower(text);
  for (auto w : words) {
    if (lower.find(w) != std::string::npos) return true;
  }
  return false;
}

bool isRelevantProcess(std::string_view comm, std::string_view cmdline) {
  return containsAnyFold(comm, relevantProcKeywords) ||
         containsAnyFold(cmdline, relevantProcKeywords) || containsAnyFold(comm, mpForkKeywords) ||
         containsAnyFold(cmdline, mpForkKeywords);
}

std::pair<std::string, std::string> parseStatState(std::string_view stat) {
  const size_t open = stat.find('(');
  const size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return {"", ""};
  }
  std::string comm(stat.substr(open + 1, close - open - 1));
  auto rest = sys::Fields(stat.substr(close + 1));
  return {std::move(comm), rest.empty() ? "" : rest[0]};
}

std::pair<std::string, std::string> parseStatusState(std::string_view status) {
  std::string name, state;
  for (const auto& line : sys::Split(status, "\n")) {
    std::string_view l = line;
    if (l.starts_with("Name:")) {
      name = std::string(sys::TrimSpace(l.substr(5)));
    } else if (l.starts_with("State:")) {
      auto f = sys::Fields(sys::TrimSpace(l.substr(6)));
      state = f.empty() ? "" : f[0];
    }
  }
  return {name, state};
}

ReadProcessResult readProcess(const std::string& procRoot, int pid) {
  ReadProcessResult r;
  const std::string dir = sys::JoinPath(procRoot, std::to_string(pid));
  std::string comm, state;
  if (auto stat = sys::ReadFile(sys::JoinPath(dir, "stat")); stat.ok()) {
    std::tie(comm, state) = parseStatState(*stat);
  } else if (IsPermissionDenied(stat.error())) {
    r.denied = true;
  }
  if (comm.empty() || state.empty()) {
    if (auto status = sys::ReadFile(sys::JoinPath(dir, "status")); status.ok()) {
      auto [name, st] = parseStatusState(*status);
      if (comm.empty()) comm = name;
      if (state.empty()) state = st;
    } else if (IsPermissionDenied(status.error())) {
      r.denied = true;
    }
  }
  if (comm.empty() && state.empty()) return r;
  r.found = true;
  r.proc.PID = pid;
  r.proc.Comm = comm;
  r.proc.State = state;
  r.proc.Cmdline = readCmdlineAt(dir);
  r.proc.DState = state.starts_with("D");
  r.proc.Zombie = state.starts_with("Z");
  r.proc.MPFork =
      containsAnyFold(comm, mpForkKeywords) || containsAnyFold(r.proc.Cmdline, mpForkKeywords);
  return r;
}

ProcScan scanProcesses(const std::string& procRoot) {
  ProcScan scan;
  auto names = sys::ListDir(procRoot);
  if (!names.ok()) {
    scan.ReadFailed = true;
    scan.Warnings.push_back(fmt::format("cannot read {}: {}", procRoot, names.error().message()));
    return scan;
  }
  int denied = 0;
  for (const auto& name : *names) {
    if (!IsDecimal(name) || name.size() > 9) continue;
    ReadProcessResult p = readProcess(procRoot, std::stoi(name));
    if (!p.found) {
      if (p.denied) ++denied;
      continue;
    }
    if (!isRelevantProcess(p.proc.Comm, p.proc.Cmdline)) continue;
    scan.Matches.push_back(p.proc);
    if (p.proc.DState) scan.DState.push_back(p.proc);
    if (p.proc.Zombie) scan.Zombies.push_back(p.proc);
    if (p.proc.MPFork) scan.MPForks.push_back(p.proc);
  }
  if (denied > 0) {
    scan.Warnings.push_back(fmt::format(
        "could not inspect {} process(es) (permission denied); some may be unresolved — run "
        "with more privileges to see them",
        denied));
  }
  return scan;
}

ProcScan ScanProcesses() { return scanProcesses("/proc"); }

}  // namespace varnex::probe
