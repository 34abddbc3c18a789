// Docker's answer graded the same way by the host verification, the install
// preview built on it and the wizard's host facts: a daemon that answers
// directly, or only through sg docker, serves the image, model and launch
// steps, and only one that answers neither blocks them.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/installer/fake_runner_test.hpp"
#include "internal/installer/hostfacts/hwfacts.hpp"
#include "internal/installer/plan/preview.hpp"
#include "internal/installer/plan/wizard.hpp"
#include "internal/installer/state/verify.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace docker_grading_test {
namespace {

using testing::FailResult;
using testing::DFOutput;
using testing::FakeRunner;
using testing::OkResult;

/// An installed host (valid manifest, both roots, render nodes of its own
/// device folder, xpu-smi, every tool, room on both disks) whose user is not
/// in the docker group; the test decides how Docker answers.
struct Host {
  // Each Host owns its folder and its runner, so results and recorded calls start fresh for each
  // case.
  testkit::TempDir home;
  std::string dev_dri;
  FakeRunner runner;

  // The two folders are named like the default roots below a home directory. Options() passes only
  // the home, so other names here would make the host look not installed.
  Host() {
    home.Mkdir("varnex");
    home.Mkdir("varnex-models");
    dev_dri = home.Mkdir("dri");
    // Plain empty files take the place of device nodes, so the test needs no graphics card and no
    // special rights.
    home.Write("dri/renderD128", "");
    home.Write("dri/card0", "");
    // The tools come from the installer's own list, so a tool added there is found on this host
    // too and does not change the expected grades.
    for (const auto& t : verifiedTools) {
      runner.tools[std::string(t.Name)] = "/usr/bin/" + std::string(t.Name);
    }
    // The docker group exists but lists no member, and the session's groups below do not name it
    // either, so both sources agree that the user is outside the group.
    runner.results["getent group docker"] = OkResult("docker:x:999:\n");
    runner.results["id -nG"] = OkResult("ana adm\n");
    runner.results["xpu-smi discovery"] = OkResult("| 0 | card |\n");
    for (const char* root : {"varnex", "varnex-models"}) {
      // The -k option makes df count in blocks of 1024 bytes, so 500000000 blocks are about 477
      // GiB.
      runner.results["df -Pk " + home.Path(root)] = OkResult(DFOutput("500000000"));
    }
    // The manifest names the same two roots the host was built with. It has to be valid: an
    // invalid one would turn the preview's verdict to bad and hide what the Docker cases are
    // about.
    Manifest m =
        NewManifest("", "2025-01-02T03:04:05Z", home.Path("varnex"), home.Path("varnex-models"));
    m.Artifacts = {
        Artifact{.Kind = "dir", .Path = home.Path("varnex"), .Tier = 2, .CreatedByUs = true}};
    home.Write("varnex/install-manifest.json", m.Marshal().value());
  }

  // The options point at this Host's runner, so the Host must outlive every use of them.
  VerifyOptions Options() const {
    // Docker's facts from this host alone: no environment, no socket.
    return VerifyOptions{.Home = home.path(),
                         .DevDri = dev_dri,
                         .Runner = &runner,
                         .Getenv = [](std::string_view) { return std::string(); },
                         .DockerSocket = home.Path("no-docker.sock")};
  }
};

TEST(DockerGrading, OnlyADaemonThatAnswersNeitherWayBlocksTheSteps) {
  // Each row sets how the two ways of asking Docker end and what each reader must make of it. In
  // the first row the group way would fail, which must not matter because the direct answer is
  // enough.
  const struct {
    const char* how;
    bool direct;  ///< "docker info" succeeds
    bool group;   ///< "sg docker -c 'docker info'" succeeds
    bool daemon_ok, via_group;
    std::string detail;
    std::string note;
    Status overall;
    bool blocked;
  } cases[] = {
      {"answers directly (the wizard's \"docker reachable (direct)\")", true, false, true, false,
       "current user is not in the docker group", "User is not in the docker group.", kStatusWarn,
       false},
      // sg docker answers only a member of the group: this login lacks it.
      {"answers only through sg docker", false, true, false, true,
       "docker daemon reachable only through sg docker (docker group not in this session)",
       "User is in the docker group, but this login does not have it yet: log out and back in, "
       "or run newgrp docker.",
       kStatusWarn, false},
      {"answers neither way", false, false, false, false,
       "docker daemon not reachable (docker info failed)", "Docker daemon is not reachable.",
       kStatusBad, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    Host host;
    // Results are looked up by the command line joined with blanks, so the quoted argument of sg
    // appears in the key without its quotes. Both keys are set in every case, and only their
    // outcome differs.
    host.runner.results["docker info"] =
        c.direct ? OkResult("Server Version: 28\n") : FailResult(1);
    host.runner.results["sg docker -c docker info"] =
        c.group ? OkResult("Server Version: 28\n") : FailResult(1);

    const Report r = Verify(sys::Context::Background(), host.Options());
    EXPECT_TRUE(r.Docker.Available);
    EXPECT_EQ(r.Docker.DaemonOK, c.daemon_ok);
    EXPECT_EQ(r.Docker.DaemonViaGroup, c.via_group);
    // Docker's own row is a warning in all three cases, even when nothing answers. What sets the
    // unreachable daemon apart is the overall grade and the blocked steps, so Status alone cannot
    // tell a caller whether Docker can be used.
    EXPECT_EQ(r.Docker.Status, kStatusWarn);
    EXPECT_EQ(r.Docker.Detail, c.detail);
    EXPECT_NE(std::find(r.Notes.begin(), r.Notes.end(), c.note), r.Notes.end())
        << ::testing::PrintToString(r.Notes);
    EXPECT_EQ(r.Overall, c.overall);

    const PreviewReport p = Preview(sys::Context::Background(), host.Options());
    EXPECT_EQ(p.Verify.Docker.Status, kStatusWarn) << "a warning in the preview as in Verify";
    // The verdict stays a warning even with three steps blocked, because the preview keeps its bad
    // verdict for an invalid manifest and this host has a valid one.
    EXPECT_EQ(p.Verdict, kStatusWarn);
    for (const char* id : {"pull_or_build_image", "download_model", "optional_launch"}) {
      SCOPED_TRACE(id);
      // Steps are found by their id, so the test does not depend on their place in the plan.
      const auto step = std::find_if(p.Steps.begin(), p.Steps.end(),
                                     [&](const PreviewStep& s) { return s.ID == id; });
      ASSERT_NE(step, p.Steps.end());
      EXPECT_EQ(step->Blocked, c.blocked);
      // The flag and the class must agree, since a client may read either one.
      EXPECT_EQ(step->Class == kStepBlocked, c.blocked) << step->Class;
      if (c.blocked) {
        EXPECT_EQ(step->BlockReason, "Docker access unavailable");
      }
    }
    // The graphics card and the manifest of this host are in order, so the three Docker steps are
    // the only blockers there can be.
    EXPECT_EQ(p.Blockers.size(), c.blocked ? 3u : 0u) << ::testing::PrintToString(p.Blockers);
    const bool blocks_note =
        std::find(p.Notes.begin(), p.Notes.end(), "Docker access blocks image/model/run steps.") !=
        p.Notes.end();
    EXPECT_EQ(blocks_note, c.blocked);

    // The wizard's preflight reads the same answer through the host facts.
    const HWFacts hw =
        GatherHWFacts(sys::Context::Background(), HWOptions{.Runner = &host.runner,
                                                            .SysRoot = host.home.Mkdir("sys"),
                                                            .DevDri = host.dev_dri});
    // An answer through sg counts as reachable here as well; the second flag tells which way it
    // came.
    EXPECT_EQ(hw.DockerReachable, !c.blocked);
    EXPECT_EQ(hw.DockerReachableViaSG, c.via_group);
  }
}

TEST(DockerGrading, TheGroupRouteIsAskedOnlyWhenTheDirectOneFails) {
  // The expected calls are compared whole and in order. A "look" entry is a search for a tool, the
  // others are commands that were run, so a needless sg would show up as an extra entry.
  const struct {
    const char* why;
    bool direct;
    bool sg_found;
    std::vector<std::string> calls;
    DockerAccess want;
  } cases[] = {
      {"direct answer: sg is never looked up",
       true,
       true,
       {"look docker", "docker info"},
       {true, true, false}},
      {"no answer and no sg",
       false,
       false,
       {"look docker", "docker info", "look sg"},
       {true, false, false, "exited with status 1", false}},
      {"no answer: sg asked",
       false,
       true,
       {"look docker", "docker info", "look sg", "sg docker -c docker info"},
       {true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FakeRunner runner;
    runner.tools["docker"] = "/usr/bin/docker";
    if (c.sg_found) runner.tools["sg"] = "/usr/bin/sg";
    runner.results["docker info"] = c.direct ? OkResult("ok\n") : FailResult(1);
    // The sg command would succeed in every case, even where sg is not found. A probe that ran it
    // without looking it up first would report a reachable daemon and fail the second case.
    runner.results["sg docker -c docker info"] = OkResult("ok\n");
    EXPECT_EQ(ProbeDockerAccess(sys::Context::Background(), runner), c.want);
    EXPECT_EQ(runner.calls, c.calls);
  }
  // A runner that knows no tools stands for a host without docker: the probe stops at the first
  // lookup and reports that instead of a failed command.
  FakeRunner none;
  EXPECT_EQ(ProbeDockerAccess(sys::Context::Background(), none),
            (DockerAccess{false, false, false, "docker not found on PATH"}));
  EXPECT_EQ(none.calls, std::vector<std::string>{"look docker"}) << "no docker, nothing run";
}

// What Docker said when it answered neither way, as the clients print it
// (testdata/captured/docker-info-denied.txt, docker-info-down.txt and
// docker-info-down-client20.txt).
constexpr const char* kDenied =
    "permission denied while trying to connect to the Docker daemon socket at "
    "unix:///var/run/docker.sock: Get \"http://%2Fvar%2Frun%2Fdocker.sock/v1.50/info\": dial unix "
    "/var/run/docker.sock: connect: permission denied";
// Unlike the text above, this one says nothing of permissions: joining the group would not help,
// only starting the daemon would.
constexpr const char* kDown =
    "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon "
    "running?";

// This client prints the reason on stderr and leaves the Server part of stdout empty, so the
// answer is stderr without its line end.
CmdResult NewClientSays(const std::string& err) {
  CmdResult r = FailResult(1);
  r.Stdout = "Client:\n Version:    28.2.2\n\nServer:\n";
  r.Stderr = err + "\n";
  return r;
}

// This client hides the reason in stdout, behind "ERROR: " under Server, and stderr holds only a
// general line. Code that read stderr alone would pass on "errors pretty printing info" and could
// not tell a denied user from a stopped daemon.
CmdResult OldClientSays(const std::string& err) {
  CmdResult r = FailResult(1);
  r.Stdout = "Client:\n Context:    default\n Debug Mode: false\n\nServer:\nERROR: " + err + "\n";
  r.Stderr = "errors pretty printing info\n";
  return r;
}

// Compares whole notes, so a note with the same words inside a longer text does not count.
bool Has(const std::vector<std::string>& notes, const std::string& note) {
  return std::find(notes.begin(), notes.end(), note) != notes.end();
}

// Access denied to an ordinary user calls for the docker group, a daemon that is down or silent
// calls for a start, and root who is denied gets neither, since the group would give root nothing
// new.
TEST(DockerFix, TheFixShownFollowsDockersAnswer) {
  constexpr const char* kGroupNote = "User is not in the docker group.";
  constexpr const char* kStartNote = "Start the Docker daemon: sudo systemctl start docker";
  // Where the group is offered, the wizard's row has a fixed text; otherwise an installed Docker's
  // answer follows "docker daemon not reachable: ". Both client styles must give the same answer,
  // so their rows differ only in the command result.
  const struct {
    const char* why;
    bool installed;
    CmdResult info;      ///< the direct "docker info"
    const char* uid;     ///< what "id -u" prints; nullptr: it fails
    std::string answer;  ///< what the wizard and Verify pass on
    std::string row;     ///< the wizard's "docker daemon" detail
    bool group_fix;      ///< the docker group is offered
    bool start_fix;      ///< starting the daemon is offered
    bool asks_root;      ///< "id -u" is run (also for a daemon that did not answer: the
                         ///< group line must not call root missing from the group)
  } cases[] = {
      {"permission denied, a user", true, NewClientSays(kDenied), "1000", kDenied,
       "docker daemon not reachable (group/socket?)", true, false, true},
      {"permission denied, a user, older client", true, OldClientSays(kDenied), "1000", kDenied,
       "docker daemon not reachable (group/socket?)", true, false, true},
      {"permission denied, id cannot say: not taken for root", true, NewClientSays(kDenied),
       nullptr, kDenied, "docker daemon not reachable (group/socket?)", true, false, true},
      {"permission denied, root", true, NewClientSays(kDenied), "0", kDenied,
       std::string("docker daemon not reachable: ") + kDenied, false, false, true},
      {"daemon down", true, NewClientSays(kDown), "1000", kDown,
       std::string("docker daemon not reachable: ") + kDown, false, true, true},
      {"daemon down, older client", true, OldClientSays(kDown), "1000", kDown,
       std::string("docker daemon not reachable: ") + kDown, false, true, true},
      {"daemon down, root", true, NewClientSays(kDown), "0", kDown,
       std::string("docker daemon not reachable: ") + kDown, false, true, true},
      {"no answer before the deadline", true, FailResult(-1, "docker timed out after 12s"), "1000",
       "docker timed out after 12s", "docker daemon not reachable: docker timed out after 12s",
       false, true, true},
      {"not installed", false, FailResult(127), "1000", "",
       "docker daemon not reachable (docker not installed)", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Host host;
    // The host starts with every tool, so taking docker away is what makes it not installed.
    if (!c.installed) host.runner.tools.erase("docker");
    host.runner.results["docker info"] = c.info;
    // The sg way fails in every case, so the answer under test is the one from the direct command.
    host.runner.results["sg docker -c docker info"] = FailResult(1);
    // With no uid the command gets no result and fails. The user then counts as not being root,
    // and the group is still offered.
    if (c.uid) host.runner.results["id -u"] = OkResult(std::string(c.uid) + "\n");

    const WizardPlan plan = BuildWizardPlan(
        sys::Context::Background(), WizardOptions{.Home = host.home.path(),
                                                  .Runner = &host.runner,
                                                  .SysRoot = host.home.Mkdir("sys"),
                                                  .DevDri = host.dev_dri,
                                                  .Getenv = host.Options().Getenv,
                                                  .DockerSocket = host.Options().DockerSocket});
    // The next check reads the second entry, so a shorter list has to end the test here.
    ASSERT_GE(plan.Preflight.Checks.size(), 2u);
    EXPECT_EQ(plan.Preflight.Checks[1],
              (PreflightCheck{"docker daemon", PreflightStatus(kPreflightFail), c.row}));
    EXPECT_EQ(plan.Preflight.DockerAccessFail, c.group_fix);
    // The field carries Docker's answer only when a start is the fix, so an empty string means
    // that no start should be offered.
    EXPECT_EQ(plan.Preflight.DockerDaemonDown, c.start_fix ? c.answer : "");
    EXPECT_EQ(plan.HW.DockerAnswer, c.answer);
    // Counted before Verify runs on the same runner, so the calls seen here are the wizard's
    // alone.
    const bool asked = std::count(host.runner.calls.begin(), host.runner.calls.end(), "id -u") > 0;
    EXPECT_EQ(asked, c.asks_root) << ::testing::PrintToString(host.runner.calls);

    const Report r = Verify(sys::Context::Background(), host.Options());
    EXPECT_EQ(r.Docker.Answer, c.answer);
    // Verify has to reach the same fix as the wizard from the same answer, or the two screens
    // would send the user different ways.
    EXPECT_EQ(r.Docker.NeedsGroup, c.group_fix);
    EXPECT_EQ(Has(r.Notes, kGroupNote), c.group_fix) << ::testing::PrintToString(r.Notes);
    EXPECT_EQ(Has(r.Notes, kStartNote), c.start_fix) << ::testing::PrintToString(r.Notes);
    EXPECT_EQ(Has(r.Notes, "Docker is not installed."), !c.installed);
    // An installed Docker that is silent and a missing one are told apart: exactly one of these
    // two notes appears in each case.
    EXPECT_EQ(Has(r.Notes, "Docker daemon is not reachable."), c.installed);
  }
}

TEST(DockerFix, RootReachesARunningDaemonWithoutTheGroup) {
  // The daemon answers directly in all three cases and the user is outside the group, so only the
  // uid decides between a clean grade and a warning. A failing id command is graded like an
  // ordinary user.
  const struct {
    const char* why;
    const char* uid;
    Status status;
    std::string detail;
    bool group_note;
  } cases[] = {
      {"root", "0", kStatusOK, "docker available, daemon reachable, running as root", false},
      {"another user", "1000", kStatusWarn, "current user is not in the docker group", true},
      {"id cannot say", nullptr, kStatusWarn, "current user is not in the docker group", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Host host;
    host.runner.results["docker info"] = OkResult("Server Version: 28\n");
    if (c.uid) host.runner.results["id -u"] = OkResult(std::string(c.uid) + "\n");
    const Report r = Verify(sys::Context::Background(), host.Options());
    EXPECT_EQ(r.Docker.Status, c.status);
    EXPECT_EQ(r.Docker.Detail, c.detail);
    EXPECT_EQ(Has(r.Notes, "User is not in the docker group."), c.group_note)
        << ::testing::PrintToString(r.Notes);
  }
  // A user in the group is never asked whether it is root.
  Host member;
  member.runner.results["docker info"] = OkResult("Server Version: 28\n");
  // The session's groups name docker here although the group entry still lists no member; the
  // session alone is enough for a good grade.
  member.runner.results["id -nG"] = OkResult("ana docker\n");
  const Report r = Verify(sys::Context::Background(), member.Options());
  EXPECT_EQ(r.Docker.Status, kStatusOK);
  // Membership already settles the grade, so asking for the uid would be a wasted command.
  EXPECT_EQ(std::count(member.runner.calls.begin(), member.runner.calls.end(), "id -u"), 0);
}

}  // namespace
}  // namespace docker_grading_test
}  // namespace varnex::installer
