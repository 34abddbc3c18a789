// The install preview over a whole host: fresh, bootstrapped, installed,
// with a broken manifest, without Docker or the cards; it changes nothing.

#include "internal/installer/plan/preview.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "internal/installer/plan/preview_texts_test.hpp"
#include "internal/installer/state/bootstrap.hpp"
#include "internal/installer/fake_runner_test.hpp"
#include "internal/installer/state/hardware.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"


namespace varnex::installer {
namespace {

using namespace testing;  // the preview's texts
using testing::FailResult;
using testing::DFOutput;
using testing::FakeRunner;
using testing::OkResult;
using testkit::TempDir;
using testkit::TestdataPath;

// Lays out the local state with the real bootstrap, as the installation
// screens do: default roots, no version, a fixed time.
void BootstrapHome(const TempDir& home) {
  BootstrapResult b = Bootstrap(home.path(), "", "", "", "2025-01-02T03:04:05Z");
  // A fatal gtest assertion returns only from this helper, so after a failed bootstrap the calling
  // test still goes on; the joined notes tell why the manifest was not written.
  ASSERT_TRUE(b.ManifestWritten) << sys::Join(b.Notes, " ");
  ASSERT_FALSE(b.Failed);
}

// A host with working Docker (user in the group), render nodes from the
// fixture tree, xpu-smi listing two cards, every tool and plenty of space,
// and no local state. Tests add state or take pieces away.
struct Host {
  TempDir home;
  std::string dev_dri = TestdataPath("hostfacts/dev-dri");
  // Answers are keyed by the full command line, so a test changes one fact by overwriting one key
  // and removes a tool by erasing its entry in `tools`.
  FakeRunner runner;
  // Left empty here, which makes the preview name its plan with "dev".
  std::string version;

  Host() {
    // Takes the tool names from the verification's own list, so a tool added there is present on
    // this host without a change here.
    for (const auto& t : verifiedTools) {
      runner.tools[std::string(t.Name)] = "/usr/bin/" + std::string(t.Name);
    }
    runner.results["docker info"] = OkResult("Server Version: 28.2\n");
    // The two group answers agree that the user belongs to the docker group; Docker's status has
    // to be OK, not WARN, for the verdict OK in the tests below.
    runner.results["getent group docker"] = OkResult("docker:x:999:ana\n");
    runner.results["id -nG"] = OkResult("ana adm docker\n");
    runner.results["xpu-smi discovery"] =
        OkResult(sys::ReadFile(TestdataPath("hostfacts/xpu-smi/discovery-dual.txt")).value());
    // Free space is scripted for the home as well as for both roots, because the roots do not
    // exist until a test bootstraps the host.
    for (const auto& p : {home.path(), StateRoot(), ModelRoot()}) {
      runner.results["df -Pk " + p] = OkResult(DFOutput("500000000"));
    }
  }

  std::string StateRoot() const { return home.Path("varnex"); }
  std::string ModelRoot() const { return home.Path("varnex-models"); }
  // Goes through BootstrapHome because inside Host the plain name Bootstrap finds this member and
  // hides the free function.
  void Bootstrap() const { BootstrapHome(home); }
  // Only the direct check is made to fail. The route through sg docker has no scripted answer on
  // this host, so Docker then counts as blocked.
  void BlockDocker() { runner.results["docker info"] = FailResult(1); }
  void BlockGPU() { runner.results["xpu-smi discovery"] = FailResult(1); }
  // Built anew on each call, so a change made to `dev_dri` or `version` after construction still
  // reaches the verification. The options hold a pointer to `runner`, so the Host must outlive
  // their use.
  VerifyOptions Options() const {
    // Docker's facts from this host alone: no environment, no socket.
    return VerifyOptions{.Home = home.path(),
                         .DevDri = dev_dri,
                         .Runner = &runner,
                         .Version = version,
                         .Getenv = [](std::string_view) { return std::string(); },
                         .DockerSocket = home.Path("no-docker.sock")};
  }
  // Each call verifies the host again, so a test may change the disk or the runner between two
  // runs.
  PreviewReport Run() const { return Preview(sys::Context::Background(), Options()); }
};

// The classes in plan order, so one comparison covers all the steps and also fails when a step is
// moved, added or dropped.
std::vector<std::string> Classes(const PreviewReport& r) {
  std::vector<std::string> out;
  for (const auto& s : r.Steps) out.push_back(s.Class);
  return out;
}

// Reads the Blocked flag and not the class, so that a test which compares both lists notices when
// the two disagree.
std::vector<std::string> BlockedIDs(const PreviewReport& r) {
  std::vector<std::string> out;
  for (const auto& s : r.Steps) {
    if (s.Blocked) out.push_back(s.ID);
  }
  return out;
}

// Every path under `root` with the content of each file, to prove that
// nothing was changed.
std::map<std::string, std::string> TreeOf(const std::string& root) {
  namespace fs = std::filesystem;
  // The sorted map makes two snapshots comparable whatever order the directory iteration gives.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Entries that are not regular files keep this marker; they still have a key, so a directory
    // that appears or vanishes makes the maps differ.
    std::string content = "<dir>";
    if (e.is_regular_file()) content = sys::ReadFile(e.path().string()).value_or("<unreadable>");
    out[e.path().string()] = content;
  }
  return out;
}

TEST(Preview, FreshHost) {
  Host host;
  PreviewReport r = host.Run();
  // The options name no roots, so these two are the defaults that the verification resolved from
  // the home directory.
  EXPECT_EQ(r.StateRoot, host.StateRoot());
  EXPECT_EQ(r.ModelRoot, host.ModelRoot());
  EXPECT_EQ(r.PlanName, "Installer dry-run (dev)");
  // Nothing is blocked, as Docker and the cards answer. The third, fourth, eighth, ninth and
  // eleventh steps find nothing on the disk and would create or write; the sixth, seventh and
  // tenth are the opt-in steps.
  EXPECT_EQ(Classes(r),
            (std::vector<std::string>{"OK", "OK", "WOULD CREATE", "WOULD WRITE", "OK",
                                      "WOULD PULL/BUILD", "WOULD DOWNLOAD", "WOULD WRITE",
                                      "WOULD WRITE", "OPTIONAL", "WOULD WRITE"}));
  EXPECT_TRUE(r.Blockers.empty());
  EXPECT_TRUE(BlockedIDs(r).empty());
  EXPECT_FALSE(r.Installed);
  EXPECT_FALSE(r.ManifestValid);
  EXPECT_FALSE(r.ManifestInvalid);
  // A host without a manifest gets WARN even when nothing is blocked, since OK also needs a valid
  // installation.
  EXPECT_EQ(r.Verdict, kStatusWarn);
  EXPECT_EQ(r.Notes, (std::vector<std::string>{kPreviewOnly, kConfirmSlice, kNotInstalled}));
  EXPECT_EQ(r.NextAction, kReview);
  // The fields not named here take their defaults, so the comparison also proves that Repair and
  // Blocked are false and that Reason is empty.
  EXPECT_EQ(r.LocalBootstrap, (BootstrapAvailability{.Offered = true}));
  EXPECT_EQ(r.LocalBootstrap.Verb(), "bootstrap");
  EXPECT_EQ(r.Hardware,
            (HardwareAvailability{.Blocked = true, .Reason = "bootstrap local state first"}));
  // The steps keep the plan's order and flags.
  const DryRunPlan plan = InstallerDryRunPlan(host.StateRoot(), host.ModelRoot(), "dev");
  // Stops the test before the loop indexes both lists with the same counter.
  ASSERT_EQ(r.Steps.size(), plan.Steps.size());
  for (size_t i = 0; i < plan.Steps.size(); ++i) {
    EXPECT_EQ(r.Steps[i].ID, plan.Steps[i].ID);
    EXPECT_EQ(r.Steps[i].Optional, !plan.Steps[i].DefaultSelected) << plan.Steps[i].ID;
  }
}

TEST(Preview, FreshHostWithoutDockerAccess) {
  struct Case {
    const char* name;
    std::function<void(Host&)> breakDocker;
    std::vector<std::string> fix;  ///< the verification's fix, word for word
  };
  // Shared by the two cases with a silent daemon. The case without the docker tool expects no fix
  // line at all.
  const std::vector<std::string> start = {"Start the Docker daemon: sudo systemctl start docker"};
  // A user outside the docker group whose daemon answers is no such host:
  // see DockerGrading in docker_grading_test.cpp.
  const Case cases[] = {
      {"daemon down", [](Host& h) { h.BlockDocker(); }, start},
      {"no docker at all", [](Host& h) { h.runner.tools.erase("docker"); }, {}},
      {"daemon down, sg docker fails too",
       [](Host& h) {
         h.BlockDocker();
         h.runner.results["sg docker -c docker info"] = FailResult(1);
       },
       start},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    c.breakDocker(host);
    PreviewReport r = host.Run();
    // Lost Docker access turns the preflight step into NEEDS SETUP and blocks exactly the image,
    // model and launch steps. Hardware detection stays OK because it depends on the GPU alone.
    EXPECT_EQ(Classes(r), (std::vector<std::string>{
                              "OK", "NEEDS SETUP", "WOULD CREATE", "WOULD WRITE", "OK", "BLOCKED",
                              "BLOCKED", "WOULD WRITE", "WOULD WRITE", "BLOCKED", "WOULD WRITE"}));
    EXPECT_EQ(BlockedIDs(r), (std::vector<std::string>{"pull_or_build_image", "download_model",
                                                       "optional_launch"}));
    // Blockers use the step's title, not its id. The preflight step is missing from the list
    // because NEEDS SETUP does not count as blocked.
    EXPECT_EQ(r.Blockers, (std::vector<std::string>{
                              "Pull / build image (if selected): Docker access unavailable",
                              "Download model (if selected): Docker access unavailable",
                              "Optional launch: Docker access unavailable"}));
    std::vector<std::string> notes = {kPreviewOnly, kConfirmSlice, kNotInstalled, kDockerNote};
    // The fix, where there is one, follows the note on blocked Docker and is the last line.
    notes.insert(notes.end(), c.fix.begin(), c.fix.end());
    EXPECT_EQ(r.Notes, notes);
    EXPECT_EQ(r.Verdict, kStatusWarn);
    EXPECT_EQ(r.NextAction, kReview);
    // Laying out the local state needs no Docker, so the offer is the same as on a healthy fresh
    // host.
    EXPECT_EQ(r.LocalBootstrap, (BootstrapAvailability{.Offered = true}));
  }
}

TEST(Preview, GPUBlocked) {
  struct Case {
    const char* name;
    std::function<void(Host&)> breakGPU;
  };
  // Serves two cases: the directory itself has no render nodes, and a path below it does not
  // exist. It outlives the lambdas that refer to it.
  TempDir empty;
  const Case cases[] = {
      {"discovery fails", [](Host& h) { h.BlockGPU(); }},
      {"no xpu-smi", [](Host& h) { h.runner.tools.erase("xpu-smi"); }},
      {"no render nodes", [&empty](Host& h) { h.dev_dri = empty.path(); }},
      {"no device folder", [&empty](Host& h) { h.dev_dri = empty.Path("missing"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    // Bootstrapped first, so that the manifest is valid and the WARN below can come only from the
    // GPU.
    host.Bootstrap();
    c.breakGPU(host);
    PreviewReport r = host.Run();
    // Compared with a healthy bootstrapped host only the second and fifth steps change; the image,
    // model and launch steps look at Docker and not at the GPU.
    EXPECT_EQ(Classes(r), (std::vector<std::string>{
                              "OK", "NEEDS SETUP", "OK", "OK", "BLOCKED", "WOULD PULL/BUILD",
                              "WOULD DOWNLOAD", "WOULD WRITE", "WOULD WRITE", "OPTIONAL", "OK"}));
    EXPECT_EQ(r.Blockers, (std::vector<std::string>{"Detect hardware: GPU/xpu-smi unavailable"}));
    EXPECT_EQ(r.Notes,
              (std::vector<std::string>{kPreviewOnly, kConfirmSlice, kInstalled, kGPUNote}));
    EXPECT_EQ(r.Verdict, kStatusWarn);
    // The snapshot stays on offer: it records whatever the host has.
    EXPECT_EQ(r.Hardware, (HardwareAvailability{.Offered = true}));
  }
}

TEST(Preview, BootstrappedHost) {
  Host host;
  host.Bootstrap();
  PreviewReport r = host.Run();
  // The bootstrap settles the directories, config and manifest steps. The two profile steps still
  // would write, because it leaves no ".current_profile" behind.
  EXPECT_EQ(Classes(r), (std::vector<std::string>{"OK", "OK", "OK", "OK", "OK", "WOULD PULL/BUILD",
                                                  "WOULD DOWNLOAD", "WOULD WRITE", "WOULD WRITE",
                                                  "OPTIONAL", "OK"}));
  // The indexes follow the plan's fixed order: 2 is the directories step, 3 the config step and 10
  // the manifest step.
  EXPECT_EQ(r.Steps[2].Detail, "state directories already present");
  EXPECT_EQ(r.Steps[3].Detail, "config.env present; preserved, not overwritten");
  EXPECT_EQ(r.Steps[10].Detail, "valid manifest present; repair/verify mode");
  EXPECT_TRUE(r.Installed);
  EXPECT_TRUE(r.ManifestValid);
  EXPECT_FALSE(r.ManifestInvalid);
  EXPECT_EQ(r.Verdict, kStatusOK);
  EXPECT_TRUE(r.Blockers.empty());
  EXPECT_EQ(r.Notes, (std::vector<std::string>{kPreviewOnly, kConfirmSlice, kInstalled}));
  EXPECT_EQ(r.NextAction, kUseVerify);
  // A repair needs both roots to exist, so this also shows that the bootstrap created the model
  // root.
  EXPECT_EQ(r.LocalBootstrap, (BootstrapAvailability{.Offered = true, .Repair = true}));
  EXPECT_EQ(r.LocalBootstrap.ActionLabel(), "repair local state");
  EXPECT_EQ(r.Hardware, (HardwareAvailability{.Offered = true}));
  EXPECT_EQ(r.Hardware.ActionLabel(), "capture hardware snapshot");
  // Pins the number of artifacts the bootstrap records; whoever changes what Bootstrap lists in
  // the manifest must change this number too.
  EXPECT_EQ(r.Verify.Manifest.ArtifactCount, 10);
}

TEST(Preview, CompleteInstallation) {
  Host host;
  host.Bootstrap();
  // Captures after the bootstrap, since the manifest must exist to be updated. The fixed time and
  // host name, the fixture tree and the two paths to absent release files keep facts of the test
  // machine out of the snapshot.
  HardwareResult hw =
      CaptureHardware(sys::Context::Background(),
                      CaptureOptions{.Home = host.home.path(),
                                     .DevDri = host.dev_dri,
                                     .SysRoot = TestdataPath("hostfacts/sys"),
                                     .Runner = &host.runner,
                                     .SnapshotAt = "2025-01-02T04:00:00Z",
                                     .Hostname = "b70-box",
                                     .OSReleasePath = host.home.Path("no-os-release"),
                                     .KernelReleasePath = host.home.Path("no-osrelease")});
  ASSERT_TRUE(hw.Written);
  ASSERT_TRUE(hw.ManifestUpdated);
  host.home.Write("varnex/profiles/generated/dual.env", "PORT=8000\n");
  // The presence of this marker alone turns both profile steps to OK.
  host.home.Write("varnex/.current_profile", host.home.Path("varnex/profiles/generated/dual.env"));
  PreviewReport r = host.Run();
  // The image, model and launch steps keep their opt-in classes even here, because no fact can
  // make them OK.
  EXPECT_EQ(Classes(r), (std::vector<std::string>{"OK", "OK", "OK", "OK", "OK", "WOULD PULL/BUILD",
                                                  "WOULD DOWNLOAD", "OK", "OK", "OPTIONAL", "OK"}));
  EXPECT_EQ(r.Verdict, kStatusOK);
  EXPECT_EQ(r.LocalBootstrap.ActionLabel(), "repair local state");
  EXPECT_EQ(r.Hardware, (HardwareAvailability{.Offered = true, .Refresh = true}));
  EXPECT_EQ(r.Hardware.ActionLabel(), "refresh hardware snapshot");
  EXPECT_EQ(r.NextAction, kUseVerify);
}

TEST(Preview, ValidManifestButMissingBackups) {
  Host host;
  host.Bootstrap();
  // This call deletes a directory only when it is empty and throws otherwise, so the test relies
  // on the bootstrap leaving "backups" empty.
  std::filesystem::remove(host.home.Path("varnex/backups"));
  PreviewReport r = host.Run();
  EXPECT_EQ(r.Steps[2].Class, "WOULD CREATE");
  // One missing directory out of six clears LayoutPresent, which turns the repair back into a
  // plain bootstrap, while the manifest stays valid and the host counts as installed.
  EXPECT_EQ(r.LocalBootstrap, (BootstrapAvailability{.Offered = true}));
  EXPECT_EQ(r.LocalBootstrap.Verb(), "bootstrap");
  EXPECT_TRUE(r.Installed);
}

TEST(Preview, InvalidManifest) {
  struct Case {
    const char* name;
    std::string manifest;
  };
  const Case cases[] = {
      {"not JSON", "{not json"},
      {"wrong schema", R"({"schemaVersion": 2, "artifacts": []})"},
      {"bad kind", R"({"schemaVersion": 1, "artifacts": [{"kind": "rocket", "tier": 2}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    host.Bootstrap();
    // Overwrites the manifest of a host that is otherwise complete, so each finding below comes
    // from the manifest alone.
    host.home.Write("varnex/install-manifest.json", c.manifest);
    PreviewReport r = host.Run();
    EXPECT_EQ(r.Verdict, kStatusBad);
    EXPECT_FALSE(r.Installed);
    EXPECT_FALSE(r.ManifestValid);
    EXPECT_TRUE(r.ManifestInvalid);
    EXPECT_EQ(r.Steps[10].Class, "BLOCKED");
    EXPECT_EQ(r.Steps[10].BlockReason, "install manifest is invalid");
    EXPECT_EQ(r.Blockers,
              (std::vector<std::string>{"Write install manifest: install manifest is invalid"}));
    EXPECT_EQ(r.Notes, (std::vector<std::string>{kPreviewOnly, kConfirmSlice, kInvalid}));
    EXPECT_EQ(r.NextAction, kFixManifest);
    EXPECT_EQ(r.LocalBootstrap,
              (BootstrapAvailability{.Blocked = true, .Reason = "install manifest is invalid"}));
    // An invalid manifest also means not installed, which alone would give "bootstrap local state
    // first"; this reason shows that the manifest is checked before that.
    EXPECT_EQ(r.Hardware,
              (HardwareAvailability{.Blocked = true, .Reason = "install manifest is invalid"}));
  }
}

TEST(Preview, HandsTheOptionsToTheVerification) {
  Host host;
  TempDir elsewhere;
  const std::string state = elsewhere.Mkdir("state");
  const std::string models = elsewhere.Path("models");
  // The state directory exists while the model directory does not, so space is scripted for the
  // first itself and for the parent of the second.
  host.runner.results["df -Pk " + state] = OkResult(DFOutput("500000000"));
  host.runner.results["df -Pk " + elsewhere.path()] = OkResult(DFOutput("500000000"));
  // Home still points at the host's own home, so the overrides have to win over the defaults
  // derived from it.
  VerifyOptions opts = host.Options();
  opts.StateRoot = state;
  opts.ModelRoot = models;
  opts.Version = "2.0.1";
  PreviewReport r = Preview(sys::Context::Background(), opts);
  EXPECT_EQ(r.PlanName, "Installer dry-run (2.0.1)");
  EXPECT_EQ(r.StateRoot, state);
  EXPECT_EQ(r.ModelRoot, models);
  EXPECT_EQ(r.Verify.StateRoot, state);
  EXPECT_EQ(r.Verify.GPU.DevDriPath, host.dev_dri);
  EXPECT_EQ(r.Verify.GPU.RenderNodes.size(), 2u);
  // The facts are read under the overridden root: its layout counts, the
  // default root's does not.
  EXPECT_EQ(r.Steps[2].Class, "WOULD CREATE");
  // Five calls give the six required directories, since "profiles/generated" brings its parent
  // "profiles" with it.
  for (const char* d : {"profiles/generated", "recipes", "cache/images", "logs", "backups"}) {
    elsewhere.Mkdir(std::string("state/") + d);
  }
  // An empty file is enough, because only the presence of "config.env" counts and not its content.
  elsewhere.Write("state/config.env", "");
  EXPECT_EQ(Preview(sys::Context::Background(), opts).Steps[2].Class, "OK");
  EXPECT_EQ(Preview(sys::Context::Background(), opts).Steps[3].Class, "OK");
  EXPECT_EQ(host.Run().Steps[2].Class, "WOULD CREATE");
}

TEST(Preview, WithoutARunner) {
  Host host;
  host.Bootstrap();
  VerifyOptions opts = host.Options();
  // Everything on the disk stays in place, so what changes below is due to the absent runner
  // alone.
  opts.Runner = nullptr;
  PreviewReport r = Preview(sys::Context::Background(), opts);
  // Docker cannot be checked and xpu-smi not found, so both count as blocked.
  EXPECT_EQ(BlockedIDs(r), (std::vector<std::string>{"detect_hardware", "pull_or_build_image",
                                                     "download_model", "optional_launch"}));
  EXPECT_EQ(r.Verdict, kStatusWarn);
  // The repair offer rests on the disk and the manifest, so it survives when no command can be
  // run.
  EXPECT_EQ(r.LocalBootstrap, (BootstrapAvailability{.Offered = true, .Repair = true}));
}

TEST(Preview, EndedContextStillGivesAFullReport) {
  Host host;
  host.Bootstrap();
  sys::Context ctx = sys::Context::Background().WithCancel();
  // Cancelled before the call, so the verification's commands have no chance to answer, while the
  // facts read from the disk still show a complete local state.
  ctx.Cancel();
  PreviewReport r = Preview(ctx, host.Options());
  EXPECT_EQ(r.Steps.size(), 11u);
  EXPECT_EQ(r.Steps[1].Class, "NEEDS SETUP");
  EXPECT_EQ(r.Verdict, kStatusWarn);
  EXPECT_EQ(r.LocalBootstrap.ActionLabel(), "repair local state");
}

TEST(Preview, ChangesNothing) {
  for (bool bootstrapped : {false, true}) {
    SCOPED_TRACE(bootstrapped ? "bootstrapped" : "fresh");
    Host host;
    if (bootstrapped) host.Bootstrap();
    // Taken after the bootstrap, so the comparison sees only what the preview itself does.
    const auto before = TreeOf(host.home.path());
    host.Run();
    EXPECT_EQ(TreeOf(host.home.path()), before);
    // Only look-ups and the verification's read-only commands ran.
    for (const auto& call : host.runner.calls) {
      // The direct Docker check succeeds on this host, so a call through sg docker is not expected
      // and would fail the test.
      const bool readOnly = call.starts_with("look ") || call == "docker info" ||
                            call == "getent group docker" || call == "id -nG" ||
                            call == "xpu-smi discovery" || call.starts_with("df -Pk ");
      EXPECT_TRUE(readOnly) << call;
    }
  }
}

}  // namespace
}  // namespace varnex::installer
