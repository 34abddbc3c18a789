/*
 * Scans a process table for the model server's runtime and says why each process matched.
 * scanProcesses walks the numeric folders, readProcess gathers name, state and command line from
 * each, and relevantReason decides whether the process is kept. Compilers, build tools and tmux
 * are ruled out before a keyword is looked for. A process that cannot be read never stops the
 * scan: permission denials are counted into one warning.
 */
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
  return !relevantReason(comm, cmdline).empty();
}

namespace {

// The first of `words` in `text` (lower case compared), "" for none.
std::string firstWordFold(std::string_view text, std::span<const std::string_view> words) {
  if (text.empty()) return "";
  const std::string lower = sys::ToLower(text);
  // The order of the list decides, not the place in the text: with relevantProcKeywords, "ray
  // python" gives "python".
  for (auto w : words) {
    if (lower.find(w) != std::string::npos) return std::string(w);
  }
  return "";
}

// Programs whose command lines name sessions, folders and sources rather
// than what runs: a word there says nothing about the runtime.
constexpr std::string_view kToolNames[] = {"tmux",  "cc",      "c++",   "as",    "ld",
                                           "make",  "ninja",   "cmake", "ccache", "collect2",
                                           "ld.lld", "ld.gold"};
// Compilers, also under a target prefix or a version suffix (gcc-12,
// x86_64-linux-gnu-g++).
constexpr std::string_view kCompilerParts[] = {"gcc", "g++", "clang", "clang++", "cc1",
                                               "cc1plus"};

bool isToolName(std::string_view name) {
  // "tmux: server" and the like: the name before a colon.
  name = sys::TrimSpace(name.substr(0, name.find(':')));
  if (name.empty()) return false;
  const std::string lower = sys::ToLower(name);
  for (auto t : kToolNames) {
    if (lower == t) return true;
  }
  // Whole parts between hyphens are compared, so "gcc-12" matches through "gcc" while "mygcc" does
  // not.
  for (const auto& part : sys::Split(lower, "-")) {
    for (auto c : kCompilerParts) {
      if (part == c) return true;
    }
  }
  return false;
}

}  // namespace

// Both sources are needed because the kernel cuts a process name to 15 characters:
// x86_64-linux-gnu-g++ becomes "x86_64-linux-gn", which holds no compiler part, but the command
// line still has the full program name.
bool isToolProcess(std::string_view comm, std::string_view cmdline) {
  if (isToolName(comm)) return true;
  const auto words = sys::Fields(cmdline);
  if (words.empty()) return false;
  std::string_view first = words[0];
  if (auto slash = first.rfind('/'); slash != std::string_view::npos) first.remove_prefix(slash + 1);
  return isToolName(first);
}

std::string relevantReason(std::string_view comm, std::string_view cmdline) {
  if (isToolProcess(comm, cmdline)) return "";
  // The name is tried before the command line, so a worker named "python3" started with
  // --multiprocessing-fork gets the reason `name holds "python"`. Its MPFork flag is still set, as
  // readProcess tests both texts itself.
  if (auto w = firstWordFold(comm, mpForkKeywords); !w.empty()) return "name holds \"" + w + "\"";
  if (auto w = firstWordFold(comm, relevantProcKeywords); !w.empty()) {
    return "name holds \"" + w + "\"";
  }
  if (auto w = firstWordFold(cmdline, mpForkKeywords); !w.empty()) {
    return "command line holds \"" + w + "\"";
  }
  if (auto w = firstWordFold(cmdline, relevantProcKeywords); !w.empty()) {
    return "command line holds \"" + w + "\"";
  }
  return "";
}

std::pair<std::string, std::string> parseStatState(std::string_view stat) {
  const size_t open = stat.find('(');
  // A process name may itself hold parentheses, so the last ")" ends it: "12 (a) b) S 1" gives "a)
  // b" and "S".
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

// Takes name and state from stat and turns to status for whichever is still empty, keeping what
// stat gave. denied can be true together with found, when one file was refused and the other was
// readable.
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
  // A process that ended between the listing and this read comes back with found and denied both
  // false, so the scan passes over it without a warning.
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
    // The flag lets a caller tell an unreadable table from one without runtime processes, since
    // Matches is empty in both cases.
    scan.ReadFailed = true;
    scan.Warnings.push_back(fmt::format("cannot read {}: {}", procRoot, names.error().message()));
    return scan;
  }
  int denied = 0;
  for (const auto& name : *names) {
    // Nine digits reach at most 999999999, which fits a 32-bit int; a longer name could make
    // std::stoi throw.
    if (!IsDecimal(name) || name.size() > 9) continue;
    ReadProcessResult p = readProcess(procRoot, std::stoi(name));
    if (!p.found) {
      // A denial counts only when neither name nor state was found; a process read in part is
      // judged on what was read.
      if (p.denied) ++denied;
      continue;
    }
    p.proc.Reason = relevantReason(p.proc.Comm, p.proc.Cmdline);
    if (p.proc.Reason.empty()) continue;
    // The lists overlap: a multiprocessing-fork worker in state D is copied into Matches, DState
    // and MPForks, so their sizes must not be added up.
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
