#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnex::probe {

/// One process that looks like part of the model server's runtime.
struct SuspProc {
  int PID = 0;
  std::string Comm;
  std::string State;    ///< the scheduler state letter as the kernel prints it
  std::string Cmdline;  ///< arguments joined by single blanks
  bool DState = false;  ///< State begins with "D" (uninterruptible sleep)
  bool Zombie = false;  ///< State begins with "Z"
  bool MPFork = false;  ///< Comm or Cmdline holds a word of `mpForkKeywords`
  /// Why it matched, e.g. `name holds "vllm"`, `command line holds "ray"`
  /// (relevantReason).
  std::string Reason;

  bool operator==(const SuspProc&) const = default;
};

/// The runtime processes of the host.
struct ProcScan {
  std::vector<SuspProc> Matches;  ///< every relevant process, in scan order
  std::vector<SuspProc> DState;
  std::vector<SuspProc> Zombies;
  std::vector<SuspProc> MPForks;
  std::vector<std::string> Warnings;
  bool ReadFailed = false;  ///< the process table itself could not be listed
};

/// Words (lower case) that make a process relevant.
inline constexpr std::array<std::string_view, 5> relevantProcKeywords = {"vllm", "python", "ray",
                                                                         "torch", "ccl"};
/// Words (lower case) that mark a multiprocessing-fork worker.
inline constexpr std::array<std::string_view, 2> mpForkKeywords = {"multiprocessing-fork",
                                                                   "mp-fork"};

/// The runtime processes under "/proc". Never fails: problems are warnings.
ProcScan ScanProcesses();

/// The runtime processes under `procRoot`.
ProcScan scanProcesses(const std::string& procRoot);

/// One process of procRoot/PID. `found` is false when neither its name nor
/// its state could be read; `denied` tells whether a read met a permission
/// denial.
struct ReadProcessResult {
  SuspProc proc;
  bool found = false;
  bool denied = false;
};
ReadProcessResult readProcess(const std::string& procRoot, int pid);

/// Comm and state from a stat line: the text between the first "(" and the
/// last ")", and the first field after it. Both empty when it does not parse.
std::pair<std::string, std::string> parseStatState(std::string_view stat);

/// Name and state from a status file's "Name:" and "State:" lines.
std::pair<std::string, std::string> parseStatusState(std::string_view status);

/// Comm or command line holds a relevant or multiprocessing-fork word, and
/// the program is no tool (relevantReason is not empty).
bool isRelevantProcess(std::string_view comm, std::string_view cmdline);

/// Why a process belongs in the scan, "" when it does not: the first
/// multiprocessing-fork or relevant word in its name (`name holds "vllm"`),
/// else in its command line (`command line holds "vllm"`). A tmux process or
/// a compiler or build tool (`isToolProcess`) never matches: its command
/// line names sessions, folders and sources, not runtime work.
std::string relevantReason(std::string_view comm, std::string_view cmdline);

/// The program (its name, or the first word of its command line without
/// its folder) is tmux, a compiler or a build tool.
bool isToolProcess(std::string_view comm, std::string_view cmdline);

/// `text`, in lower case, contains one of the lower-case `words`; "" matches nothing.
bool containsAnyFold(std::string_view text, std::span<const std::string_view> words);

}  // namespace varnex::probe
