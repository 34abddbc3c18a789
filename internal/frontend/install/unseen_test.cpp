// The uninstall preview and the cleanup tier screens say the same: under
// each tier's row the preview lists what that tier's own screen would touch,
// row for row, with the same count; the Docker tier names every kind it
// removes; and the preview's tmux row tells a session it cannot see from
// one that is not there.

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <memory>
#include <string>
#include <vector>

#include "internal/frontend/install/cleanup.hpp"
#include "internal/frontend/install/install_test_support_test.hpp"
#include "internal/frontend/install/uninst.hpp"
#include "internal/installer/fake_runner_test.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace install_unseen_test {
namespace {

using installer::testing::FailResult;
using installer::testing::OkResult;
using insttest::RunCmd;
using Strings = std::vector<std::string>;

const std::string kListWindows =
    "tmux list-windows -t =vllm -F " + std::string(installer::kWindowListFormat);
const std::string kTuned = "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-gdnfix";

template <class T>
T Result(const uikit::term::Cmd& cmd) {
  return std::any_cast<T>(RunCmd(cmd));
}

/// A host with something for every removing tier: a container and a
/// session holding a window of the user's own, app-state files, a generated
/// profile, a model, a tuned and an eager image; its Docker and containerd
/// configurations are files of the home that do not exist.
struct Host {
  testkit::TempDir home;
  std::shared_ptr<installer::testing::FakeRunner> read =
      std::make_shared<installer::testing::FakeRunner>();
  std::string containerd = home.Path("no-etc/containerd/config.toml");
  std::string docker = home.Path("no-etc/docker/daemon.json");

  Host() {
    home.Write("varnex/install-manifest.json", "{\"schemaVersion\": 1, \"artifacts\": []}\n");
    home.Write("varnex/logs/current.log", "x\n");
    home.Write("varnex/hardware.env", "X=1\n");
    home.Write("varnex/profiles/generated/a.env", "MODEL=a\n");
    home.Write("varnex-models/org__model/config.json", "{}");
    read->tools = {{"docker", "/usr/bin/docker"}, {"tmux", "/usr/bin/tmux"}};
    read->results["tmux ls"] = OkResult("vllm: 3 windows\n");
    read->results[kListWindows] = OkResult("0:shell\n1:vllm-server\n2:mywork\n");
    read->results["docker info"] = OkResult("Server Version: 28\n");
    read->results["docker ps -a --format " + std::string(installer::kContainerListFormat)] =
        OkResult("c0|vllm-a|img|running\nc1|postgres|postgres:16|running\n");
    // Neither is a Varnex server: no label, another image.
    read->results["docker ps -a --format " + std::string(installer::kOwnedContainerListFormat)] =
        OkResult("c0|vllm-a|img|running|||\nc1|postgres|postgres:16|running|||\n");
    read->results["docker images --format " + std::string(installer::kImageListFormat)] =
        OkResult(kTuned +
                 "|i1|9GB\nlocal/llm-scaler-vllm:b8.3.1-eager-v3|i2|3GB\n"
                 "intel/llm-scaler-vllm:0.14.0-b8.3.1|i3|20GB\n");
  }

  Strings Preview() const {
    return uninstBody(
        Result<uninstResultMsg>(runUninstPreviewCmd(home.path(), read, containerd, docker)).result);
  }
  uninstaller::CleanupPlan Plan(const std::string& action) const {
    return Result<cleanupPlanMsg>(
               runCleanupPlanCmd(home.path(), read, action, "", containerd, docker))
        .result;
  }
};

/// The preview's rows under the tier row that begins with `start`, up to
/// the next tier row or the end of the summary.
Strings RowsUnder(const Strings& body, const std::string& start, std::string* row) {
  Strings out;
  auto it = std::find_if(body.begin(), body.end(),
                         [&](const std::string& l) { return l.starts_with(start); });
  if (it == body.end()) return out;
  *row = *it;
  for (++it; it != body.end() && it->starts_with("      "); ++it) out.push_back(*it);
  return out;
}

TEST(UnseenScreens, ThePreviewListsWhatEachTierScreenWouldTouch) {
  const Host host;
  const Strings preview = host.Preview();
  const struct {
    int tier;
    const char* action;
  } tiers[] = {
      {1, "uninst_tier_runtime"},   {2, "uninst_tier_appstate"}, {3, "uninst_tier_profiles"},
      {4, "uninst_tier_modeldata"}, {5, "uninst_tier_docker"},   {6, "uninst_tier_system"},
  };
  for (const auto& t : tiers) {
    SCOPED_TRACE(t.action);
    const auto plan = host.Plan(t.action);
    std::string row;
    const Strings under = RowsUnder(preview, "  t" + std::to_string(t.tier) + " ", &row);
    ASSERT_FALSE(row.empty()) << ::testing::PrintToString(preview);
    const auto selected = plan.Selected();
    Strings want;
    if (!selected.empty()) {
      for (const auto& l : cleanupItemLines(selected, "")) want.push_back("    " + l);
    }
    EXPECT_EQ(under, want);
    EXPECT_NE(row.find("— " + std::to_string(selected.size()) + " item(s) ["), std::string::npos)
        << row;
  }
  // The case that was told: the Docker row counts the tuned image its tier
  // removes, and the user's window keeps the session.
  std::string row;
  const Strings docker = RowsUnder(preview, "  t5 ", &row);
  EXPECT_TRUE(row.find("— 3 item(s) [opt-in]") != std::string::npos) << row;
  EXPECT_TRUE(std::any_of(docker.begin(), docker.end(), [](const std::string& l) {
    return l.find("image-rm image " + kTuned) != std::string::npos;
  })) << ::testing::PrintToString(docker);
  const Strings runtime = RowsUnder(preview, "  t1 ", &row);
  EXPECT_TRUE(std::none_of(runtime.begin(), runtime.end(), [](const std::string& l) {
    return l.find("tmux session: vllm") != std::string::npos ||
           l.find("vllm:mywork") != std::string::npos;
  })) << ::testing::PrintToString(runtime);
}

TEST(UnseenScreens, TheDockerTierNamesEveryKindItRemoves) {
  const Host host;
  const auto plan = host.Plan("uninst_tier_docker");
  const Strings body = cleanupPreviewBody(plan);
  const Strings policy = insttest::section(body, "Backup policy:");
  ASSERT_EQ(policy.size(), 2u);
  EXPECT_EQ(policy[1],
            "  Only exact vllm- containers, local eager images and known tuned runtime images are "
            "removed.");
  // Each kind the plan selects is one the line names.
  for (const auto& item : plan.Selected()) {
    const bool named = item.Kind == installer::kKindDockerContainer ||
                       item.Reason == "local eager image (Varnex-built)" ||
                       item.Reason == "known tuned runtime image (Varnex-managed local tag)";
    EXPECT_TRUE(named) << item.Label << " — " << item.Reason;
  }
}

TEST(UnseenScreens, ThePreviewsTmuxRowTellsUnseenFromAbsent) {
  const std::string denied = "error connecting to /tmp/tmux-1000/default (Permission denied)";
  auto said = [](const std::string& text) {
    installer::CmdResult r = FailResult(1);
    r.Stderr = text + "\n";
    return r;
  };
  const struct {
    const char* why;
    installer::CmdResult ls, windows;
    std::string line;
  } cases[] = {
      {"answered", OkResult("vllm: 2 windows\n"), OkResult("0:shell\n1:vllm-server\n"),
       "  tmux: 'vllm' session present (2 window(s))"},
      {"no server",
       said("error connecting to /tmp/tmux-1000/default (No such file or directory)"),
       {},
       "  tmux: unavailable (skipped)"},
      {"no session", OkResult("other: 1 windows\n"), {}, "  tmux: no Varnex session present"},
      {"ls failed",
       said(denied),
       {},
       "  tmux: did not answer — " + denied + " (the 'vllm' session is unseen)"},
      {"windows failed", OkResult("vllm: 2 windows\n"), said("lost server"),
       "  tmux: 'vllm' session present (windows unseen: lost server)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Host host;
    host.read->results["tmux ls"] = c.ls;
    host.read->results[kListWindows] = c.windows;
    const Strings runtime = insttest::section(host.Preview(), "Runtime discovery:");
    ASSERT_FALSE(runtime.empty());
    EXPECT_EQ(runtime[0], c.line);
  }
}

}  // namespace
}  // namespace install_unseen_test
}  // namespace varnex::frontend
