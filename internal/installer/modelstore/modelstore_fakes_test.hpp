#pragma once

// Fakes and helpers shared by the model store's tests: scripted model
// runners that record what they were asked, and a way to run one of the
// containers' scripts on this host under bash.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/modelstore/model_delete.hpp"
#include "internal/installer/modelstore/model_runner.hpp"
#include "internal/installer/modelstore/model_scripts.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/process.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer::testing {

inline sys::Context TestCtx() {
  return sys::Context::Background().WithTimeout(std::chrono::seconds(30));
}

inline CmdResult RanOK(std::string out = "") {
  CmdResult r;
  r.Success = true;
  r.ExitCode = 0;
  r.Stdout = std::move(out);
  return r;
}

inline CmdResult RanFailed(int code, std::string out = "", std::string program = "docker") {
  CmdResult r;
  r.ExitCode = code;
  r.Stdout = std::move(out);
  r.Err = program + " exited with status " + std::to_string(code);
  return r;
}

/// A utility runner: every call recorded; `act` (when set) plays the
/// container, else `result` is returned.
class FakeDeleteRunner : public ModelDeleteRunner {
 public:
  CmdResult result = RanOK();
  std::function<CmdResult(const std::vector<std::string>& args)> act;
  mutable std::vector<std::vector<std::string>> calls;

  sys::Result<std::string> Look(std::string_view name) const override {
    return "/fake/" + std::string(name);
  }
  CmdResult Run(const sys::Context&, const std::string& name,
                const std::vector<std::string>& args) const override {
    calls.push_back(args);
    CmdResult r = act ? act(args) : result;
    r.Command = sys::CommandText(name, args);
    return r;
  }
};

/// What an engine with no downloader container answers to the two forms a
/// download uses to look after its container (the list and "rm -f <name>");
/// nullopt for any other command.
inline std::optional<CmdResult> NoDownloaderContainer(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "ps") return RanOK("");
  if (!args.empty() && args[0] == "rm") {
    return RanFailed(1, "Error response from daemon: No such container: " + args.back() + "\n");
  }
  return std::nullopt;
}

/// One scripted downloader run: lines handed to the callback, then the result.
struct FakeRun {
  std::vector<std::string> lines;
  CmdResult result;
  std::function<void()> before_return;  ///< plays what the container leaves on disk
};

/// A downloader runner playing its runs in order (the last one repeats).
class FakeModelRunner : public ModelRunner {
 public:
  std::vector<FakeRun> runs;
  struct Call {
    std::vector<std::string> env;
    std::vector<std::string> args;
  };
  mutable std::vector<Call> calls;
  /// The container list and removals a download asked for, apart from the
  /// runs (answered as NoDownloaderContainer does).
  mutable std::vector<std::vector<std::string>> care;

  sys::Result<std::string> Look(std::string_view name) const override {
    return "/fake/" + std::string(name);
  }
  CmdResult RunStream(const sys::Context&, const sys::LineFunc& onLine,
                      const std::vector<std::string>& extraEnv, const std::string& name,
                      const std::vector<std::string>& args) const override {
    if (auto answer = NoDownloaderContainer(args)) {
      care.push_back(args);
      return *answer;
    }
    const size_t i = std::min(calls.size(), runs.size() - 1);
    calls.push_back({extraEnv, args});
    const FakeRun& run = runs[i];
    for (const auto& line : run.lines) {
      if (onLine) onLine(line);
    }
    if (run.before_return) run.before_return();
    CmdResult r = run.result;
    r.Command = sys::CommandText(name, args);
    return r;
  }
};

/// A "model.json" (or owner record) that exists but cannot be read as
/// naming a repository: what it holds, and why not as a refusal says it.
struct UnreadRecord {
  const char* what;
  std::string text;
  std::string why;
};
inline std::vector<UnreadRecord> UnreadableOwnerRecords() {
  return {
      {"cut short", R"({"repo_id": "other/thing", "revision": "main", )", "is not valid JSON"},
      {"a repository id of the wrong type", R"({"repo_id": 5})",
       "holds a \"repo_id\" that is not a text"},
      {"the repository id twice", R"({"repo_id": "other/x", "repo_id": "dup/x"})",
       "names the key \"repo_id\" twice"},
      {"empty", "", "is empty"},
  };
}

/// Everything below a folder, by path: each entry's mode, size, change time
/// and, for a file, its content; two snapshots differ when anything changed.
inline std::map<std::string, std::string> FolderSnapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                       std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) what += " " + sys::ReadFile(e.path()).value_or("?");
    out[e.path().string()] = what;
  }
  return out;
}

/// Collects lines from any task.
struct Lines {
  std::mutex mu;
  std::vector<std::string> got;
  sys::LineFunc fn() {
    return [this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu);
      got.emplace_back(line);
    };
  }
};

/// The host's python3, as the containers' "python".
inline std::string HostPython() {
  for (const char* p : {"/usr/bin/python3", "/usr/local/bin/python3"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  auto found = sys::LookPath("python3");
  return found.ok() ? *found : "python3";
}

/// Puts "python" (the host's python3) on a fake PATH, plus mkdir for the
/// download script.
inline void AddPython(testkit::FakePath& path) {
  path.AddScript("python", "exec " + sys::ShellQuote(HostPython()) + " \"$@\"\n");
  path.LinkSystem("mkdir");
}

/// Runs a container script on this host: bash -c (not a login shell, so the
/// fake PATH stays), `env` added.
inline sys::ProcessOutcome RunScript(const std::string& script,
                                     const std::vector<std::string>& env) {
  sys::ProcessSpec job;
  job.program = "/bin/bash";
  job.args = {"-c", script};
  job.extra_env = env;
  return sys::RunProcess(TestCtx(), job);
}

/// A utility container's part played on this host: the per-model removal
/// script run with `model_root` standing in for its mount and the DEL_SLUG
/// of the arguments, answered as the runner answers (output merged, "docker
/// exited with status N" on failure). Needs AddPython's "python" on PATH.
inline std::function<CmdResult(const std::vector<std::string>&)> ScriptAsContainer(
    const std::string& model_root) {
  return [model_root](const std::vector<std::string>& args) {
    std::vector<std::string> env = {"PYTHONDONTWRITEBYTECODE=1"};
    for (const auto& a : args) {
      if (a.starts_with("DEL_SLUG=")) env.push_back(a);
    }
    const sys::ProcessOutcome o = RunScript(ModelDeleteScript(model_root), env);
    if (o.exited && o.exit_status == 0) return RanOK(o.out + o.err);
    return RanFailed(o.exited ? o.exit_status : -1, o.out + o.err);
  };
}

/// The file mode bits of a path, links not followed; -1 when missing.
inline int ModeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

inline bool IsRoot() { return ::geteuid() == 0; }

}  // namespace varnex::installer::testing
