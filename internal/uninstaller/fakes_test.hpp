#pragma once

// Test fakes of the uninstaller: a cleanup runner that records every command
// and answers from a script, and a state root in a temporary home.

#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "internal/installer/fake_runner_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"
#include "internal/uninstaller/cleanup.hpp"

namespace varnex::uninstaller::testing {

using installer::testing::FailResult;
using installer::testing::FakeRunner;
using installer::testing::OkResult;

/// Records each Run as its command text; answers from `results` by that
/// text, else succeeds.
class RecordingCleanupRunner final : public CleanupRunner {
 public:
  std::map<std::string, CmdResult> results;
  mutable std::vector<std::string> calls;

  sys::Result<std::string> Look(std::string_view name) const override {
    return "/usr/bin/" + std::string(name);
  }
  CmdResult Run(const sys::Context&, const std::string& name,
                const std::vector<std::string>& args) const override {
    std::string text = sys::CommandText(name, args);
    calls.push_back(text);
    CmdResult r = OkResult("");
    if (auto it = results.find(text); it != results.end()) r = it->second;
    r.Command = text;
    return r;
  }
};

/// The model store's utility runner: records each argument list; `act`
/// (when set) plays the container, else it succeeds.
class FakeModelDeleteRunner final : public installer::ModelDeleteRunner {
 public:
  std::function<CmdResult(const std::vector<std::string>& args)> act;
  mutable std::vector<std::vector<std::string>> calls;

  sys::Result<std::string> Look(std::string_view name) const override {
    return "/usr/bin/" + std::string(name);
  }
  CmdResult Run(const sys::Context&, const std::string& name,
                const std::vector<std::string>& args) const override {
    calls.push_back(args);
    CmdResult r = act ? act(args) : OkResult("");
    r.Command = sys::CommandText(name, args);
    return r;
  }
};

/// What tmux 3.3a prints when no server runs (no socket at all).
inline const std::string kNoTmuxServer =
    "error connecting to /tmp/tmux-1000/default (No such file or directory)\n";

/// A failed tmux command that printed `said` on standard error.
inline CmdResult TmuxSaid(const std::string& said) {
  CmdResult r = FailResult(1);
  r.Stderr = said;
  return r;
}

/// The command text of the window listing of "vllm".
inline const std::string kListWindows =
    "tmux list-windows -t =vllm -F " + std::string(installer::kWindowListFormat);

/// A read runner that finds docker and tmux and answers the listings of a
/// host with the given tmux sessions ("" for no server), containers
/// ("name|image|state", without labels: a running one is a Varnex server
/// only when its image is the vLLM server's) and images ("repo:tag|size").
/// A listed session "vllm" has the windows a start opens, "shell" and
/// "vllm-server".
inline FakeRunner HostRunner(const std::string& tmux_ls, const std::vector<std::string>& containers,
                             const std::vector<std::string>& images = {}) {
  FakeRunner r;
  r.tools = {{"docker", "/usr/bin/docker"}, {"tmux", "/usr/bin/tmux"}};
  r.results["tmux ls"] = tmux_ls.empty() ? TmuxSaid(kNoTmuxServer) : OkResult(tmux_ls);
  r.results[kListWindows] = OkResult("0:shell\n1:vllm-server\n");
  r.results["docker info"] = OkResult("Server Version: 28.2\n");
  std::string ps, owned;
  int id = 0;
  for (const auto& c : containers) {
    const std::string row = "c0ffee" + std::to_string(id++) + "|" + c;
    ps += row + "\n";
    // No ports and no labels: a container nothing says Varnex started.
    owned += row + "|||\n";
  }
  r.results["docker ps -a --format " + std::string(installer::kContainerListFormat)] = OkResult(ps);
  r.results["docker ps -a --format " + std::string(installer::kOwnedContainerListFormat)] =
      OkResult(owned);
  std::string img;
  for (const auto& i : images) {
    auto f = sys::Split(i, "|");
    img += f[0] + "|947675971607|" + (f.size() > 1 ? f[1] : "2.75MB") + "\n";
  }
  r.results["docker images --format " + std::string(installer::kImageListFormat)] = OkResult(img);
  return r;
}

/// A temporary home with the state root "varnex" and the model root
/// "varnex-models" under it.
class StateRoot {
 public:
  const std::string& Home() const { return dir_.path(); }
  std::string State() const { return dir_.Path("varnex"); }
  std::string Models() const { return dir_.Path("varnex-models"); }
  /// A path under the state root.
  std::string Path(const std::string& rel) const { return dir_.Path("varnex/" + rel); }
  std::string Write(const std::string& rel, const std::string& content = "x\n",
                    mode_t mode = 0644) const {
    return dir_.Write("varnex/" + rel, content, mode);
  }
  std::string Mkdir(const std::string& rel) const { return dir_.Mkdir("varnex/" + rel); }
  std::string Read(const std::string& rel) const { return dir_.Read("varnex/" + rel); }
  bool Exists(const std::string& rel) const {
    struct stat st {};
    return ::lstat(Path(rel).c_str(), &st) == 0;
  }
  const testkit::TempDir& dir() const { return dir_; }

  /// Options over this home with the stamp `now` and nothing confirmed.
  /// Docker's and containerd's configurations are files of the fixture that
  /// do not exist (MissingDockerConfig, MissingContainerdConfig), never the
  /// host's.
  CleanupOptions Options(const std::string& now = "20260105-100000") const {
    CleanupOptions o;
    o.Home = Home();
    o.Now = now;
    o.ContainerdConfig = MissingContainerdConfig();
    o.DockerConfig = MissingDockerConfig();
    return o;
  }
  /// A daemon.json path of the fixture where nothing is.
  std::string MissingDockerConfig() const { return dir_.Path("no-etc/docker/daemon.json"); }
  /// A containerd config path of the fixture where nothing is.
  std::string MissingContainerdConfig() const { return dir_.Path("no-etc/containerd/config.toml"); }

 private:
  testkit::TempDir dir_;
};

/// Records a valid install manifest with no artifacts in the fixture's state
/// root: the proof of ownership the destructive tiers ask for.
inline void WriteEmptyManifest(const StateRoot& fx) {
  fx.Write("install-manifest.json", "{\"schemaVersion\": 1, \"artifacts\": []}\n");
}

/// The outcomes of a report as "label: result (reason)" lines.
inline std::vector<std::string> Rows(const CleanupReport& r) {
  std::vector<std::string> out;
  for (const auto& i : r.Items) out.push_back(i.Label + ": " + i.Result + " (" + i.Reason + ")");
  return out;
}

/// The rows of a plan as "label: operation selected|kept|protected|-
/// (reason)".
inline std::vector<std::string> Rows(const CleanupPlan& p) {
  std::vector<std::string> out;
  for (const auto& i : p.Items) {
    out.push_back(i.Label + ": " + i.Operation + " " +
                  (i.Selected    ? "selected"
                   : i.Kept      ? "kept"
                   : i.Protected ? "protected"
                                 : "-") +
                  " (" + i.Reason + ")");
  }
  return out;
}

}  // namespace varnex::uninstaller::testing
