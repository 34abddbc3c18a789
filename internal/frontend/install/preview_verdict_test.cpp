// The uninstall preview's verdict says what it found: the manifest's own
// verdict (OK, WARN without one, BAD for a broken one), and never OK while a
// removing tier is blocked by what went unseen. Docker's words are said
// once, with every tier they block and the way out, and the next action
// names each blocked tier's way out.

#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>
#include <vector>

#include "internal/frontend/install/inst_common.hpp"
#include "internal/frontend/install/install_test_support_test.hpp"
#include "internal/frontend/install/uninst.hpp"
#include "internal/installer/fake_runner_test.hpp"
#include "internal/installer/state/bootstrap.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace install_preview_verdict_test {
namespace {

using installer::testing::FailSaying;
using installer::testing::OkResult;
using Strings = std::vector<std::string>;

const std::string kNoDaemon =
    "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon "
    "running?";

enum class Manifest { kValid, kAbsent, kInvalid };

// How many times `text` stands in `body`.
int Times(const Strings& body, const std::string& text) {
  int n = 0;
  for (const auto& l : body) {
    for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
  }
  return n;
}

TEST(UninstallVerdict, NeverOKWhileATierIsBlockedByWhatWentUnseen) {
  const struct {
    Manifest manifest;
    bool docker_down;
    std::string word;  ///< the verdict's word
    int tone;
  } cases[] = {
      {Manifest::kValid, false, "OK", 1},     {Manifest::kValid, true, "WARN", 2},
      {Manifest::kAbsent, false, "WARN", 2},  {Manifest::kAbsent, true, "WARN", 2},
      {Manifest::kInvalid, false, "BAD", 3},  {Manifest::kInvalid, true, "BAD", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.manifest == Manifest::kValid    ? "valid manifest"
                             : c.manifest == Manifest::kAbsent ? "no manifest"
                                                               : "invalid manifest") +
                 (c.docker_down ? ", Docker down" : ", Docker up"));
    testkit::TempDir home;
    // What the install preview's typed BOOTSTRAP lays out and records.
    if (c.manifest != Manifest::kAbsent) {
      const auto boot = installer::Bootstrap(home.path(), "", "", "test", "2026-01-05T10:00:00Z");
      ASSERT_EQ(boot.FailedCount(), 0);
    }
    if (c.manifest == Manifest::kInvalid) {
      home.Write("varnex/install-manifest.json", "{\"schemaVersion\": 2, \"artifacts\": []}\n");
    }
    auto read = std::make_shared<installer::testing::FakeRunner>();
    read->tools = {{"docker", "/usr/bin/docker"}, {"tmux", "/usr/bin/tmux"}};
    read->results["tmux ls"] =
        FailSaying(1, "tmux exited with status 1", "no server running on /tmp/tmux-0/default\n");
    if (c.docker_down) {
      read->results["docker info"] =
          FailSaying(1, "docker exited with status 1", kNoDaemon + "\n");
    } else {
      read->results["docker info"] = OkResult("Server Version: 28\n");
      for (const auto format :
           {installer::kContainerListFormat, installer::kOwnedContainerListFormat}) {
        read->results["docker ps -a --format " + std::string(format)] = OkResult("");
      }
      read->results["docker images --format " + std::string(installer::kImageListFormat)] =
          OkResult("");
    }
    const std::shared_ptr<const installer::Runner> runner = read;
    const auto p = std::any_cast<uninstResultMsg>(
                       insttest::RunCmd(runUninstPreviewCmd(home.path(), runner,
                                                            home.Path("no/config.toml"),
                                                            home.Path("no/daemon.json"))))
                       .result;
    const Strings body = uninstBody(p, true);
    ASSERT_FALSE(body.empty());
    EXPECT_TRUE(body[0].starts_with("Verdict: " + c.word + " — ")) << body[0];
    EXPECT_EQ(instVerifyState(p.Status), c.tone);
    const std::string next = sys::Join(insttest::section(body, "Notes / next action:"), "\n");
    if (!c.docker_down) {
      EXPECT_EQ(Times(body, "did not answer"), 0) << sys::Join(body, "\n");
      continue;
    }
    // Docker's words once, in the verdict, with the tiers they block and
    // the way out.
    EXPECT_EQ(Times(body, kNoDaemon), 1) << sys::Join(body, "\n");
    EXPECT_NE(body[0].find("Docker did not answer (" + kNoDaemon + "): Runtime cleanup"),
              std::string::npos)
        << body[0];
    EXPECT_NE(body[0].find("Docker cleanup are blocked; press r once Docker answers."),
              std::string::npos)
        << body[0];
    // The rows name the block short.
    for (const auto& row : insttest::section(body, "Tier summary:")) {
      if (row.find("[blocked]") == std::string::npos || row.starts_with("  t6")) continue;
      if (row.starts_with("  t4") && c.manifest != Manifest::kValid) continue;
      EXPECT_TRUE(row.ends_with("· blocked: Docker did not answer")) << row;
    }
    // Each blocked tier's way out, the manifest's first where it asks one.
    if (c.manifest == Manifest::kValid) {
      EXPECT_NE(next.find("  → Runtime cleanup, App-state cleanup, Profile cleanup, Model/data "
                          "cleanup, Docker cleanup: preview again once Docker answers."),
                std::string::npos)
          << next;
    } else if (c.manifest == Manifest::kAbsent) {
      EXPECT_NE(next.find("  → Record a manifest first: "), std::string::npos) << next;
      EXPECT_NE(next.find("Runtime cleanup, App-state cleanup, Profile cleanup, Docker cleanup: "
                          "preview again once Docker answers."),
                std::string::npos)
          << next;
    } else {
      EXPECT_NE(next.find("  → Back up and review the manifest manually; do not proceed."),
                std::string::npos)
          << next;
    }
  }
}

}  // namespace
}  // namespace install_preview_verdict_test
}  // namespace varnex::frontend
