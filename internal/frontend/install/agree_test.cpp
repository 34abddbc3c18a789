// The installer screens tell an installed host from one that is not, read
// the model root config.env names, and say the same of one thing: the
// verification's summary by its manifest, config.env on the manifest screen
// and the uninstall preview, the profile row and the Profile cleanup, the
// runtime and Docker rows and their cleanups while Docker is silent, and
// the fix the wizard and Verify offer for one answer of Docker.

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <memory>
#include <string>
#include <vector>

#include "internal/frontend/install/cleanup.hpp"
#include "internal/frontend/install/inst_common.hpp"
#include "internal/frontend/install/inst_manifest.hpp"
#include "internal/frontend/install/inst_preview.hpp"
#include "internal/frontend/install/inst_verify.hpp"
#include "internal/frontend/install/install_test_support_test.hpp"
#include "internal/frontend/install/uninst.hpp"
#include "internal/frontend/wizard/plan_step.hpp"
#include "internal/installer/fake_runner_test.hpp"
#include "internal/installer/plan/wizard.hpp"
#include "internal/installer/runners/docker_route.hpp"
#include "internal/installer/state/bootstrap.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace install_agree_test {
namespace {

using insttest::RunCmd;
using Strings = std::vector<std::string>;

// Runs the command on the spot and unpacks the message it returns. T must be exactly the message
// type that command sends: any_cast throws on any other type, which fails the calling test instead
// of handing it an empty result.
template <class T>
T Result(const uikit::term::Cmd& cmd) {
  return std::any_cast<T>(RunCmd(cmd));
}

// Looks for the text inside each line separately, so a caller may give only the start or middle of
// a line, but text split over two lines is not found. An empty list gives false, so a negative
// check also passes on an empty screen.
bool Has(const Strings& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Each row sets a manifest state and an overall status by hand and expects the whole first line of
// the body. The same status must read differently by manifest: OK says "not installed yet" when it
// is absent and "ready to use Varnex" when it is valid.
TEST(VerifySummary, TellsInstalledFromNotInstalled) {
  const struct {
    const char* manifest;  ///< "absent", "valid" or "invalid"
    installer::Status overall;
    std::string line;
  } cases[] = {
      {"absent", installer::kStatusOK, "Overall: OK — host is ready; Varnex is not installed yet"},
      {"absent", installer::kStatusWarn, "Overall: WARN — needs setup / not installed yet"},
      {"absent", installer::kStatusBad, "Overall: BAD — core host prerequisites are missing"},
      {"valid", installer::kStatusOK, "Overall: OK — host is ready to use Varnex"},
      {"valid", installer::kStatusWarn,
       "Overall: WARN — Varnex is installed; read the warnings below"},
      {"valid", installer::kStatusBad, "Overall: BAD — core host prerequisites are missing"},
      {"invalid", installer::kStatusBad,
       "Overall: BAD — the install manifest is present but invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.manifest) + " " + instStatusWord(c.overall));
    installer::Report r;
    r.Overall = c.overall;
    r.Manifest.Present = std::string(c.manifest) != "absent";
    r.Manifest.Valid = std::string(c.manifest) == "valid";
    // Installed follows Present and not Valid, so the "invalid" row is a host that counts as
    // installed with a manifest that cannot be used.
    r.Installed = r.Manifest.Present;
    const Strings body = instVerifyBody(r);
    // body[0] is read next, so an empty body has to stop the test here.
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body[0], c.line);
    // A second check on the wording, apart from the exact lines: "not installed" may appear only
    // with an absent manifest, and even then not under BAD, where the missing prerequisites are
    // the message. Absent with WARN gives true on both sides; valid with WARN says "is installed"
    // and gives false on both.
    EXPECT_EQ(body[0].find("not installed") != std::string::npos,
              std::string(c.manifest) == "absent" && c.overall != installer::kStatusBad);
  }
}

// A home whose config.env names a model root of its own: the default one
// is never made, shown or recorded by the installer screens.
struct ConfiguredHome {
  // Declared first so that the folder exists before the constructor body makes the other paths
  // inside it, and goes away after them.
  testkit::TempDir dir;
  std::string models;
  std::string devdri;

  ConfiguredHome() {
    models = dir.Mkdir("disk/models");
    devdri = dir.Mkdir("dri");
    // Only config.env is written, with no bootstrap before it, so the model root can be learned
    // from this line alone.
    dir.Write("varnex/config.env", "MODEL_ROOT_HOST=" + models + "\n");
  }
};

// Takes one home through verify, the preview, its confirm card and then the bootstrap, and expects
// the configured path from each. The bootstrap comes last because it writes to the home; the
// others must find the path before anything is installed.
TEST(ConfiguredModelRoot, VerifyPreviewAndBootstrapReadConfigEnv) {
  ConfiguredHome h;
  const std::string home = h.dir.path();
  const InstHostRoots roots{.DevDri = h.devdri};
  // A null runner: no command can be run through it, so the checks below rest on files only.
  const std::shared_ptr<const installer::Runner> none;

  const auto verify = Result<instVerifyResultMsg>(runInstVerifyCmd(home, none, roots)).result;
  EXPECT_EQ(verify.ModelRoot, h.models);
  EXPECT_TRUE(verify.ModelRootExists);
  // The field and the printed line are checked separately, since the body could still print
  // another path than the one the result holds.
  EXPECT_TRUE(Has(instVerifyBody(verify), "  Model root : " + h.models + " — present"));

  const auto preview = Result<instPreviewResultMsg>(runInstPreviewCmd(home, none, roots)).result;
  EXPECT_EQ(preview.ModelRoot, h.models);
  EXPECT_TRUE(Has(instPreviewBody(preview), "  Model root : " + h.models + " — present"));

  Model m = insttest::InstModel();
  m.homeDir = home;
  // The screen is opened first, then the finished result from above is put in by hand in place of
  // a running command. Enter must then lead to the confirm card, which is what the bootstrap is
  // agreed to on.
  openInstPreview(m);
  m.instPreviewRunning = false;
  m.instPreviewResult = preview;
  handleInstPreviewKey(m, "enter");
  ASSERT_TRUE(m.instBootstrapConfirm);
  const Strings confirm = insttest::CardBody(renderInstPreview(m, 110));
  EXPECT_TRUE(Has(confirm, "model root           " + h.models))
      << ::testing::PrintToString(confirm);

  const auto boot =
      Result<instBootstrapResultMsg>(runInstBootstrapCmd(home, "2025-01-02T03:04:05Z")).result;
  EXPECT_EQ(boot.ModelRoot, h.models);
  // Checked after all three commands have run on this home, so it covers a folder made by any of
  // them.
  EXPECT_FALSE(h.dir.Exists("varnex-models")) << "the default root is not made";
}

// Follows one path, config.env, through two screens: the manifest screen must not tag it
// removable, and the uninstall preview must list it as protected.
TEST(ScreensAgree, ConfigEnvIsKeptOnTheManifestScreenAsInTheUninstallPreview) {
  testkit::TempDir home;
  // The bootstrap makes the manifest whose rows are searched below; without it there would be
  // nothing to compare.
  ASSERT_TRUE(installer::Bootstrap(home.path(), "", "", "", "t").ManifestWritten);
  const std::string config = home.Path("varnex/config.env");

  const auto in = Result<instManifestResultMsg>(runInstManifestCmd(home.path())).result;
  const auto row = std::find_if(in.Rows.begin(), in.Rows.end(),
                                [&](const installer::ArtifactRow& r) { return r.Ref == config; });
  // Must stop the test when the row is missing, because the next line dereferences the iterator.
  ASSERT_NE(row, in.Rows.end());
  EXPECT_NE(instManifestRowTag(*row), "removable");
  EXPECT_FALSE(Has(instManifestBody(in), "removable " + config));

  const auto p = Result<uninstResultMsg>(
                     runUninstPreviewCmd(home.path(), std::shared_ptr<const installer::Runner>{}))
                     .result;
  EXPECT_TRUE(Has(uninstProtectedBlockedLines(p),
                  "protected t2 " + config + " — config.env is preserved / backup-only"));
}

// Compares the count in the preview's tier-3 row with the verdict of the cleanup for that tier,
// both read from the same home. Zero profiles must give "0 item(s)" and "nothing to clean"; one
// must give "1 item(s)" and "ready".
TEST(ScreensAgree, TheProfileRowSaysWhatTheProfileCleanupFinds) {
  const struct {
    const char* why;
    int profiles;
    std::string row;      ///< how the preview's tier-3 row begins
    std::string verdict;  ///< the Profile cleanup's verdict
  } cases[] = {
      {"after the bootstrap, before any profile", 0, "  t3 Profile cleanup    — 0 item(s)",
       "Verdict: nothing to clean."},
      {"one generated profile", 1, "  t3 Profile cleanup    — 1 item(s)",
       "Verdict: ready — review the plan, then confirm."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // A new home for each case, so a profile written for one cannot be counted in another.
    testkit::TempDir home;
    ASSERT_TRUE(installer::Bootstrap(home.path(), "", "", "", "t").ManifestWritten);
    // Runs after the bootstrap and not at all in the first case; the second writes a single
    // p0.env.
    for (int i = 0; i < c.profiles; i++) {
      home.Write("varnex/profiles/generated/p" + std::to_string(i) + ".env", "MODEL=m\n");
    }
    const std::shared_ptr<const installer::Runner> none;
    const auto p = Result<uninstResultMsg>(runUninstPreviewCmd(home.path(), none)).result;
    const Strings preview = uninstBody(p);
    EXPECT_TRUE(Has(preview, c.row)) << ::testing::PrintToString(preview);

    const auto plan =
        Result<cleanupPlanMsg>(runCleanupPlanCmd(home.path(), none, "uninst_tier_profiles")).result;
    const Strings tier = cleanupPreviewBody(plan);
    ASSERT_FALSE(tier.empty());
    EXPECT_EQ(tier[0], c.verdict);
  }
}

// Puts a host in each of four Docker states and asks twice: the uninstall preview for its t1 and
// t5 rows, and each tier's own cleanup for its plan. A row may say blocked only when the plan is
// blocked too.
TEST(ScreensAgree, TheRuntimeAndDockerRowsSayWhatTheirCleanupsPlan) {
  using installer::testing::FailResult;
  using installer::testing::OkResult;
  const std::string down =
      "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon "
      "running?";
  // kSilent has a docker program that fails on both routes; kAbsent has no docker program at all.
  // The two must not be mixed up: only the silent one blocks the cleanups.
  enum class Docker { kDirect, kGroupOnly, kSilent, kAbsent };
  const struct {
    const char* why;
    Docker docker;
    std::string runtimeRow, dockerRow;  ///< how the rows end
  } cases[] = {
      {"Docker answers directly", Docker::kDirect, "[default] · default cleanup scope",
       "[opt-in] · destructive: opt-in, never default"},
      {"Docker answers only through the group", Docker::kGroupOnly,
       "[default] · default cleanup scope", "[opt-in] · destructive: opt-in, never default"},
      {"Docker is silent", Docker::kSilent, "", ""},
      {"no Docker on the host", Docker::kAbsent, "[default] · default cleanup scope",
       "[opt-in] · destructive: opt-in, never default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::TempDir home;
    home.Write("varnex/logs/current.log", "x\n");
    auto runner = std::make_shared<installer::testing::FakeRunner>();
    runner->tools = {{"sg", "/usr/bin/sg"}, {"tmux", "/usr/bin/tmux"}};
    // The tmux answers are the same in every case, so a difference between the cases comes from
    // Docker alone.
    runner->results["tmux ls"] = OkResult("vllm: 2 windows\n");
    runner->results["tmux list-windows -t =vllm -F " + std::string(installer::kWindowListFormat)] =
        OkResult("0:shell\n1:vllm-server\n");
    // Both routes are refused to begin with. The block below then overwrites one of them for the
    // answering cases, so kGroupOnly keeps its direct refusal, kDirect keeps its group refusal,
    // and kSilent keeps both.
    if (c.docker != Docker::kAbsent) {
      runner->tools["docker"] = "/usr/bin/docker";
      installer::CmdResult refused = FailResult(1);
      refused.Stderr = down + "\n";
      runner->results["docker info"] = refused;
      runner->results["sg docker -c docker info"] = refused;
    }
    if (c.docker == Docker::kDirect || c.docker == Docker::kGroupOnly) {
      const bool group = c.docker == Docker::kGroupOnly;
      // Builds the key under which the fake runner stores an answer from the installer's own
      // routing, so the ps and images entries follow the route and are not spelled out twice by
      // hand.
      auto text = [group](const std::vector<std::string>& args) {
        const installer::DockerRoute r = installer::dockerVia(group, args);
        return sys::CommandText(r.program, r.args);
      };
      runner->results[group ? "sg docker -c docker info" : "docker info"] =
          OkResult("Server Version: 28\n");
      runner
          ->results[text({"ps", "-a", "--format", std::string(installer::kContainerListFormat)})] =
          OkResult("c0|vllm-a|img|running\n");
      // A successful answer with no lines: Docker was reached and has no images, which is not the
      // same as a refusal.
      runner->results[text({"images", "--format", std::string(installer::kImageListFormat)})] =
          OkResult("");
    }
    // One runner serves the preview and both cleanup plans, so they judge the same host.
    const std::shared_ptr<const installer::Runner> read = runner;
    const Strings preview =
        uninstBody(Result<uninstResultMsg>(runUninstPreviewCmd(home.path(), read)).result);
    const struct {
      const char* action;
      // The space after the tier number belongs to the match: it keeps "t1" from also matching a
      // longer number.
      const char* row;  ///< how its preview row begins
      std::string ends;
    } tiers[] = {
        {"uninst_tier_runtime", "  t1 ", c.runtimeRow},
        {"uninst_tier_docker", "  t5 ", c.dockerRow},
    };
    for (const auto& t : tiers) {
      SCOPED_TRACE(t.action);
      const auto plan =
          Result<cleanupPlanMsg>(runCleanupPlanCmd(home.path(), read, t.action)).result;
      const Strings screen = cleanupPreviewBody(plan);
      ASSERT_FALSE(screen.empty());
      const auto row = std::find_if(preview.begin(), preview.end(),
                                    [&](const std::string& l) { return l.starts_with(t.row); });
      ASSERT_NE(row, preview.end()) << ::testing::PrintToString(preview);
      if (c.docker == Docker::kSilent) {
        // The preview's row and the tier's own verdict give one reason: the
        // row names it, and Docker's words stand once, in the preview's
        // verdict.
        ASSERT_TRUE(plan.BlockReason.starts_with("Docker did not answer (" + down + ")"))
            << plan.BlockReason;
        // The verdict is built from the plan's own reason, so the line has to carry it in full,
        // with Docker's words in brackets.
        EXPECT_EQ(screen[0], "Verdict: blocked — " + plan.BlockReason + ".");
        EXPECT_TRUE(row->ends_with("[blocked] · blocked: Docker did not answer")) << *row;
        EXPECT_NE(preview[0].find("Docker did not answer (" + down + ")"), std::string::npos)
            << preview[0];
      } else {
        // Also holds with no Docker on the host: its absence is no reason to block.
        EXPECT_EQ(plan.BlockReason, "");
        // Rules out only the blocked verdict, leaving open which other verdict the tier gives.
        EXPECT_FALSE(screen[0].starts_with("Verdict: blocked")) << screen[0];
        EXPECT_TRUE(row->ends_with(t.ends)) << *row;
      }
    }
  }
}

// Gives the wizard's plan and Verify the same fake host and expects the same advice from both.
// Only the answer to "docker info" and the uid change between cases: a refused socket calls for
// the group unless the user is root, and a daemon that is down calls for a start whoever asks.
TEST(ScreensAgree, TheWizardAndVerifyOfferTheFixDockersAnswerCalls) {
  using installer::testing::FailResult;
  using installer::testing::OkResult;
  // As the clients print them (testdata/captured/docker-info-denied.txt and
  // docker-info-down.txt).
  const std::string denied =
      "permission denied while trying to connect to the Docker daemon socket at "
      "unix:///var/run/docker.sock: Get \"http://%2Fvar%2Frun%2Fdocker.sock/v1.50/info\": dial "
      "unix /var/run/docker.sock: connect: permission denied";
  const std::string down =
      "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon "
      "running?";
  const struct {
    const char* why;
    std::string answer;  ///< what "docker info" says; "" when it answers
    const char* uid;     ///< what "id -u" prints
    bool group_fix, start_fix;
    bool root_row;  ///< Verify says root needs no group (asked only where it matters)
  } cases[] = {
      {"a user its socket refused", denied, "1000", true, false, false},
      {"root its socket refused", denied, "0", false, false, true},
      {"a daemon that does not answer a user", down, "1000", false, true, false},
      {"a daemon that does not answer root", down, "0", false, true, true},
      {"a daemon that answers root outside the group", "", "0", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::TempDir home;
    // The expected usermod command ends in this name, so it cannot be left to the account that
    // runs the tests.
    testkit::ScopedEnv user("USER", "alice");
    auto runner = std::make_shared<installer::testing::FakeRunner>();
    runner->tools = {{"docker", "/usr/bin/docker"}, {"sg", "/usr/bin/sg"}};
    if (c.answer.empty()) {
      runner->results["docker info"] = OkResult("Server Version: 28\n");
    } else {
      installer::CmdResult info = FailResult(1);
      info.Stderr = c.answer + "\n";
      runner->results["docker info"] = info;
    }
    // The group route fails in every case, and the next two answers keep alice out of the docker
    // group, so no case is settled by membership.
    runner->results["sg docker -c docker info"] = FailResult(1);
    runner->results["getent group docker"] = OkResult("docker:x:999:\n");
    runner->results["id -nG"] = OkResult("alice adm\n");
    runner->results["id -u"] = OkResult(std::string(c.uid) + "\n");

    // Docker's facts from this host alone: no environment, no socket.
    const auto no_env = [](std::string_view) { return std::string(); };
    const std::string no_socket = home.Path("no-docker.sock");
    Model wizard = insttest::InstModel();
    wizard.wizardActive = true;
    // The plan takes a plain pointer to the runner; the shared pointer above outlives it within
    // this pass of the loop.
    wizard.wizardPlan = installer::BuildWizardPlan(
        sys::Context::Background(), installer::WizardOptions{.Home = home.path(),
                                                             .Runner = runner.get(),
                                                             .SysRoot = home.Mkdir("sys"),
                                                             .DevDri = home.Mkdir("dri"),
                                                             .Getenv = no_env,
                                                             .DockerSocket = no_socket});
    const Strings plan = insttest::CardBody(renderWizardPlan(wizard, 110));
    EXPECT_EQ(Has(plan, "sudo usermod -aG docker alice"), c.group_fix)
        << ::testing::PrintToString(plan);
    EXPECT_EQ(Has(plan, "sudo systemctl start docker"), c.start_fix);
    // Docker's words are shown wherever the group is not the fix.
    if (!c.answer.empty()) {
      // Has reads one line at a time, so a long answer broken across the card would be missed; the
      // first 40 characters are enough to tell the two apart. For the daemon that is down they end
      // at "daemon at u".
      EXPECT_EQ(Has(plan, c.answer.substr(0, 40)), !c.group_fix);
    }

    // Path only names the folder; the wizard options above made it with Mkdir, so this must stay
    // after them for both screens to read the same one.
    InstHostRoots roots{.DevDri = home.Path("dri")};
    roots.DockerSocket = no_socket;
    roots.Getenv = no_env;
    const auto report = Result<instVerifyResultMsg>(runInstVerifyCmd(home.path(), runner, roots));
    const Strings verify = instVerifyBody(report.result);
    EXPECT_EQ(Has(verify, "User is not in the docker group."), c.group_fix)
        << ::testing::PrintToString(verify);
    EXPECT_EQ(Has(verify, "Start the Docker daemon: sudo systemctl start docker"), c.start_fix);
    // When Docker answers, the text searched for is the bare label, so this also proves that the
    // row is left out altogether.
    EXPECT_EQ(Has(verify, "  docker said      : " + c.answer), !c.answer.empty());
    // True in the three cases with uid 0, whatever Docker said, and false in the two with uid
    // 1000.
    EXPECT_EQ(Has(verify, "  user in group    : not needed (root)"), c.root_row)
        << ::testing::PrintToString(verify);
  }
}

}  // namespace
}  // namespace install_agree_test
}  // namespace varnex::frontend
