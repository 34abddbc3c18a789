/*
 * Walks the wizard's last screens (launch preview, set active, optional launch) by pressing keys
 * and checking phases, card text, files on disk and the calls that fake runners recorded. The
 * Written fixture carries the wizard to a generated profile, and its helpers go on to the
 * set-active prompt and the launch question. A key press returns a command and Deliver runs it and
 * feeds the answer back, so a test can change a file or a Docker answer between the two to show
 * what happens when the world moved after the key. Branches that must not disturb each other, such
 * as skip against launch, run on a copy of the Model.
 */
#include "internal/frontend/wizard/launch_step.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "internal/frontend/wizard/install_launch_step.hpp"
#include "internal/frontend/wizard/model_check_step.hpp"
#include "internal/frontend/wizard/profile_step.hpp"
#include "internal/frontend/wizard/steps.hpp"
#include "internal/frontend/wizard/wizard_b_test_support.hpp"

namespace varnex::frontend {
namespace {

using testing::CardBody;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::SmallRecipe;
using testing::WizardB;
namespace fakes = runtimeops::testfakes;

// A listening loopback socket, held until destroyed; its port.
class HeldPort {
 public:
  // The address is zeroed, so the port asked for is 0 and the kernel picks a free one; getsockname
  // then tells which it was.
  HeldPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Listening as well as bound, so a probe that connects and a probe that tries to bind both
    // find the port taken.
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    // The port comes in network byte order. Port 8080 is the bytes 1F 90, which a little-endian
    // host would read as 36895 without ntohs.
    port_ = ntohs(a.sin_port);
  }
  // Closing the socket gives the port back, so the object has to live as long as the test needs
  // the port held.
  ~HeldPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The wizard with a profile generated for a downloaded model on `port`.
struct Written : WizardB {
  // The recipe is "r" with model org/model and image img:1; the names the tests expect (from_r,
  // vllm-from_r, org__model) all come from these values.
  explicit Written(int port) : WizardB(SmallRecipe("r", "org/model", "img:1", "", port)) {
    // The model's folder is the repository name with "/" written as "__". With files in it the
    // model check ends in found, and the walk needs no download.
    testing::WriteModelFiles(ModelRoot() + "/org__model");
    // A successful inspect makes Docker confirm the recipe's image; profile generation refuses a
    // recipe whose image is not there.
    images->results["docker image inspect img:1"] = fakes::Ok("[]");
    fakes::HealthyHost(*read);
    // The check has to be delivered before the next key, because no key acts while the model is
    // being located.
    Deliver(enterModelCheck(m));
    Deliver(Press("enter"));  // verify
    Press("enter");           // to the profile step
    Deliver(Press("enter"));  // generate
    // EXPECT and not ASSERT: an ASSERT returns from the enclosing function, which GoogleTest does
    // not allow in a constructor. A refused generation prints its reason.
    EXPECT_EQ(m.wizardProfilePhase, wizardProfileWritten)
        << (m.wizardProfileResult ? m.wizardProfileResult->RefusalMsg : "");
  }
  std::string Profile() const { return StateRoot() + "/profiles/generated/from_r.env"; }
  /// The preview, then the set-active prompt.
  void ToSetActive() {
    // Enter on the written profile starts the dry-run preview, and delivering its command finishes
    // it.
    Deliver(Press("enter"));
    // A failing ASSERT leaves only this helper, not the test that called it, so the tests check
    // their own phase later as well.
    ASSERT_EQ(m.wizardLaunchPhase, wizardLaunchDone) << m.wizardLaunchErr;
    // Moving on to the prompt is a change of screen without a command, so there is nothing to
    // deliver.
    EXPECT_FALSE(Press("enter"));
    ASSERT_EQ(m.wizardScreen, wizardScreenSetActive);
  }
  /// Set active, then the launch question's plan.
  void ToLaunchQuestion() {
    // The end phase is left unchecked on purpose of use: the plan may end in the question or in a
    // refusal, depending on the port and on what Docker answers, and each test asserts the one it
    // set up.
    ToSetActive();
    Deliver(Press("enter"));
    ASSERT_EQ(m.wizardSetActivePhase, wizardSetActiveDone) << m.wizardSetActiveErr;
    Deliver(Press("enter"));
  }
};

// The command is held back first, to see the card and the dead keys while the preview runs, and
// delivered after that.
TEST(WizardLaunchPreview, WritesTheThreeSnapshotFilesAndStartsNothing) {
  Written w(testkit::FreePort());
  // A snapshot of an earlier launch, so that the preview has to replace a file and not just create
  // one.
  w.home.Write("varnex/logs/last_launch.env", "OLD=1\n");
  auto cmd = w.Press("c");
  ASSERT_EQ(w.m.wizardScreen, wizardScreenLaunch);
  EXPECT_EQ(CardBody(renderWizard(w.m, 100)),
            "Launch preview (DRY_RUN):\n\nProfile:\n  " + w.Profile() +
                "\n\nAssembling the launch command and writing the snapshot files…\n"
                "(no container is started)");
  // While the preview runs no key acts, not even esc, so its answer still finds the screen that
  // asked for it.
  for (const char* key : {"esc", "enter", "c"}) EXPECT_FALSE(w.Press(key)) << key;
  w.Deliver(cmd);
  ASSERT_EQ(w.m.wizardLaunchPhase, wizardLaunchDone) << w.m.wizardLaunchErr;
  const auto env = sys::ReadFile(w.StateRoot() + "/logs/last_launch.env");
  ASSERT_TRUE(env.ok());
  const auto lines = sys::Split(*env, "\n");
  // Guards the index below: with fewer than two lines, lines[1] would read past the end.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            "# written by the Varnex installer DRY_RUN launch preview (no container started)");
  EXPECT_EQ(sys::ReadFile(w.StateRoot() + "/logs/last_launch_profile_path.txt").value_or(""),
            w.Profile() + "\n");
  EXPECT_THAT(sys::ReadFile(w.StateRoot() + "/logs/last_launch_command.txt").value_or(""),
              HasSubstr("docker run"));
  // Neither runner was used: the launch command is put together from the profile without asking
  // Docker or tmux.
  EXPECT_TRUE(w.start->calls.empty());
  EXPECT_TRUE(w.read->calls.empty()) << "no docker, no tmux";
  const std::string body = CardBody(renderWizard(w.m, 110));
  EXPECT_THAT(body,
              ::testing::StartsWith("Launch preview generated:\n\nProfile:\n  " + w.Profile() +
                                    "\n\nContainer:\n  vllm-from_r\n\nImage:\n  img:1\n\nModel:\n"
                                    "  /models/org__model\n\nPreview:\n  "));
  EXPECT_THAT(body, HasSubstr("Snapshots:\n  " + w.StateRoot() + "/logs/last_launch.env\n  " +
                              w.StateRoot() + "/logs/last_launch_command.txt\n  " + w.StateRoot() +
                              "/logs/last_launch_profile_path.txt\n"));
  // The preview leaves the active profile alone; the marker is written at the next screen, on its
  // own Enter.
  EXPECT_FALSE(w.home.Exists("varnex/.current_profile"));
}

// The profile is cut down to its name after it was generated, so the preview finds too little to
// build a launch command from.
TEST(WizardLaunchPreview, AFailingProfileStillShowsItsPath) {
  Written w(testkit::FreePort());
  w.home.Write("varnex/profiles/generated/from_r.env", "PROFILE_NAME=\"from_r\"\n");
  w.Deliver(w.Press("enter"));
  ASSERT_EQ(w.m.wizardLaunchPhase, wizardLaunchFailed);
  EXPECT_EQ(launchProfilePath(w.m), w.Profile());
  const std::string body = CardBody(renderWizard(w.m, 100));
  EXPECT_THAT(body, ::testing::StartsWith("Launch preview failed:\n\nProfile:\n  " + w.Profile() +
                                          "\n\nReason:\n  "));
  EXPECT_THAT(body, HasSubstr("No container was started and no active profile was set."));
  // A failed preview is a dead end: the keys that would go on to set-active neither retry nor
  // change the screen, and esc closes the wizard.
  for (const char* key : {"enter", "c"}) {
    EXPECT_FALSE(w.Press(key));
    EXPECT_EQ(w.m.wizardScreen, wizardScreenLaunch) << key;
  }
  EXPECT_EQ(testing::HintText(wizardFooter(w.m)), "esc→back ?→help q→quit");
  w.Press("esc");
  EXPECT_FALSE(w.m.wizardActive);
}

// Covers the three ways to treat the prompt: a key that does nothing, the skip, and the Enter that
// writes.
TEST(WizardSetActive, OnlyEnterWritesTheMarker) {
  Written w(testkit::FreePort());
  // With an older marker in place, an untouched file can be told from one that was written.
  w.home.Write("varnex/.current_profile", "/previous/profile.env\n");
  w.ToSetActive();
  EXPECT_EQ(testing::HintText(wizardFooter(w.m)),
            "enter→set active s→skip esc→abort ?→help q→quit");
  // On other screens "c" does the same as Enter, but not here, where the key would change the
  // active profile.
  EXPECT_FALSE(w.Press("c")) << "c does nothing at the prompt";
  EXPECT_EQ(w.m.wizardSetActivePhase, wizardSetActivePrompt);

  // "s" skips: the marker stays, and only closing is left.
  Model skipped = w.m;
  // The skip is pressed on a copy, so the original stays at the prompt for the Enter half below.
  skipped.Update(testing::Key("s"));
  EXPECT_EQ(skipped.wizardSetActivePhase, wizardSetActiveSkipped);
  EXPECT_EQ(sys::ReadFile(w.StateRoot() + "/.current_profile").value_or(""),
            "/previous/profile.env\n");
  EXPECT_THAT(CardBody(renderWizard(skipped, 100)),
              ::testing::StartsWith("Active profile not changed."));
  for (const char* key : {"enter", "c", "s"}) {
    EXPECT_FALSE(skipped.Update(testing::Key(key)));
    EXPECT_EQ(skipped.wizardSetActivePhase, wizardSetActiveSkipped) << key;
  }

  auto cmd = w.Press("enter");
  ASSERT_EQ(w.m.wizardSetActivePhase, wizardSetActiveRunning);
  // The write is under way and cannot be called back, so esc is ignored until its answer is in.
  EXPECT_FALSE(w.Press("esc"));
  w.Deliver(cmd);
  ASSERT_EQ(w.m.wizardSetActivePhase, wizardSetActiveDone) << w.m.wizardSetActiveErr;
  // The marker file holds the profile's path and one newline, replacing the previous path
  // entirely.
  EXPECT_EQ(sys::ReadFile(w.StateRoot() + "/.current_profile").value_or(""), w.Profile() + "\n");
  EXPECT_EQ(
      CardBody(renderWizard(w.m, 110)),
      "Active profile set:\n\nActive profile:\n  " + w.Profile() + "\n\nMarker written:\n  " +
          w.StateRoot() +
          "/.current_profile\n\nPress Enter to continue to the optional launch, or esc to return "
          "to the installer menu.");
}

TEST(WizardSetActive, AMarkerThatCannotBeSetShowsTheReasonAndKeepsTheOldOne) {
  Written w(testkit::FreePort());
  w.home.Write("varnex/.current_profile", "/previous/profile.env\n");
  w.ToSetActive();
  auto cmd = w.Press("enter");
  // The profile vanishes after the key press but before the command runs, so the refusal has to
  // come from a check made at the time of writing.
  ASSERT_TRUE(sys::RemovePath(w.Profile()).ok());
  w.Deliver(cmd);
  ASSERT_EQ(w.m.wizardSetActivePhase, wizardSetActiveFailed);
  // A refused write leaves the old path in place instead of an empty or half-written marker.
  EXPECT_EQ(sys::ReadFile(w.StateRoot() + "/.current_profile").value_or(""),
            "/previous/profile.env\n");
  const std::string body = CardBody(renderWizard(w.m, 100));
  EXPECT_THAT(body, ::testing::StartsWith("Set active profile failed:\n\nGenerated profile:\n  " +
                                          w.Profile() + "\n\nReason:\n  "));
  EXPECT_THAT(body, HasSubstr("The active profile was not changed."));
}

// Enter is the default answer and must not start a server; the copy takes Enter, then the original
// takes "y" and launches.
TEST(WizardInstallLaunch, EnterAtTheQuestionSkipsAndOnlyYLaunches) {
  Written w(testkit::FreePort());
  w.ToLaunchQuestion();
  ASSERT_EQ(w.m.wizardInstallLaunchPhase, installLaunchConfirm)
      << (w.m.wizardInstallLaunchPlan ? w.m.wizardInstallLaunchPlan->State : "");
  const std::string body = CardBody(renderWizard(w.m, 100));
  // The port is taken from the plan, as each run uses another free one. The tmux target reads
  // session, colon, window.
  EXPECT_THAT(body, ::testing::StartsWith("Launch now?\n\nActive profile:\n  " + w.Profile() +
                                          "\n\nContainer:\n  vllm-from_r\n\nPort:\n  " +
                                          w.m.wizardInstallLaunchPlan->Port +
                                          "\n\ntmux:\n  vllm:vllm-server"));
  EXPECT_THAT(body,
              HasSubstr("Press y to launch now.\nPress Enter to skip (default — do not launch).\n"
                        "Press esc to abort."));
  EXPECT_EQ(testing::HintText(wizardFooter(w.m)),
            "y→launch now n/enter→skip (no launch) esc→abort ?→help q→quit");

  Model skipped = w.m;
  EXPECT_FALSE(skipped.Update(testing::Key("enter")));
  EXPECT_EQ(skipped.wizardInstallLaunchPhase, installLaunchSkipped);
  EXPECT_THAT(CardBody(renderWizard(skipped, 100)),
              ::testing::StartsWith("Setup complete.\n\nActive profile:\n  " + w.Profile()));
  // Checked before "y" is pressed, so the calls of the real launch further down cannot hide one
  // made by the skip.
  EXPECT_TRUE(w.start->calls.empty()) << "nothing started";

  // The window's docker brings the container up.
  w.start->on_run = [&w](const std::string&) {
    // The fields are id, name, image and state. Until the start runs, Docker reports no such
    // container, so the plan finds nothing running; afterwards the launch watch sees it up.
    w.read->results[fakes::kPs4] = fakes::Ok("4ebb|vllm-from_r|img:1|running\n");
  };
  auto cmd = w.Press("y");
  ASSERT_EQ(w.m.wizardInstallLaunchPhase, installLaunchStarting);
  EXPECT_FALSE(w.Press("esc"));
  w.Deliver(cmd);
  ASSERT_EQ(w.m.wizardInstallLaunchPhase, installLaunchStarted);
  ASSERT_FALSE(w.start->argv.empty());
  // The server is started in a new tmux window, and that is the last tmux command of the start.
  EXPECT_EQ(w.start->argv.back()[0], "new-window");
  EXPECT_THAT(CardBody(renderWizard(w.m, 100)),
              ::testing::StartsWith(
                  "Launched.\n\nContainer:\n  vllm-from_r\n\ntmux:\n  vllm:vllm-server\n\n"
                  "Log:\n  "));
}

// Feeds made-up start reports to the card, one for each outcome. "launched" and "sent" both end in
// the started phase and differ in the headline alone; "exited" and "unseen" both end in failed.
TEST(WizardInstallLaunch, LaunchedOnlyWhenItIs) {
  struct Case {
    const char* what;
    std::string launch;
    bool started;
    int phase;
    std::string first_line;
  };
  const Case cases[] = {
      {"the container was seen running", "launched", true, installLaunchStarted, "Launched."},
      {"still starting when the watch ended", "sent", true, installLaunchStarted,
       "Start command sent."},
      {"the server exited at once", "exited", false, installLaunchFailed, "Launch failed."},
      {"Docker answered none of the watch's looks", "unseen", false, installLaunchFailed,
       "Launch not confirmed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Written w(testkit::FreePort());
    w.ToLaunchQuestion();
    ASSERT_EQ(w.m.wizardInstallLaunchPhase, installLaunchConfirm);
    (void)w.Press("y");
    // The command from "y" is dropped and this report answers for it, so the wizard is in its
    // starting phase while nothing is run.
    runtimeops::StartReport r;
    r.Container = "vllm-from_r";
    r.TmuxTarget = "vllm:vllm-server";
    r.WindowCreated = true;
    r.Started = c.started;
    r.Launch = c.launch;
    r.Result = c.started ? "started" : "failed";
    std::string said;  // what the card must carry of the notes
    // The two started cases set no notes; "said" stays empty for them and the note check below is
    // passed over.
    if (c.launch == "exited") {
      r.Reason = "the server exited right after its start: ERROR: no device";
      r.Notes = {"Last lines of the server window vllm:vllm-server:", "  ERROR: no device"};
      said = "ERROR: no device";
    } else if (c.launch == "unseen") {
      r.Reason = "Docker did not answer while the launch was watched: docker timed out after 15s";
      r.Notes = {
          "Docker did not answer while the launch was watched (docker timed out after "
          "15s)",
          "its window was left open; check Status once Docker answers."};
      said = "check Status once Docker answers.";
    }
    // The report carries the current request number, which marks it as the answer to this start
    // and not to an earlier one.
    w.m.Update(wizardInstallStartMsg{r, w.m.wizardRequest});
    EXPECT_EQ(w.m.wizardInstallLaunchPhase, c.phase);
    const std::string body = CardBody(renderWizard(w.m, 100));
    // The newline is part of the match, so the headline has to be the whole first line and not
    // merely its beginning.
    EXPECT_THAT(body, ::testing::StartsWith(c.first_line + "\n")) << body;
    if (!said.empty()) {
      EXPECT_THAT(body, HasSubstr(said));
    }
  }
}

TEST(WizardInstallLaunch, AHeldPortIsRefusedWithItsTwoLines) {
  // Declared before the fixture and so destroyed after it: the port stays taken for the whole
  // test.
  HeldPort held;
  Written w(held.port());
  w.ToLaunchQuestion();
  ASSERT_EQ(w.m.wizardInstallLaunchPhase, installLaunchRefused);
  const std::string p = std::to_string(held.port());
  EXPECT_EQ(
      CardBody(renderWizard(w.m, 110)),
      "Launch refused — nothing was started.\n\nPort " + p +
          " is already in use (a server — possibly production — may be running).\n\n"
          "The installer will NOT stop it. Choose a different PORT in the profile, or stop that "
          "server yourself\nfirst.\n\nYou can start the server later via Start / load model.\n\n"
          // The home holds no install manifest: where it is recorded.
          "No install manifest is recorded yet. Record it with Installer / Setup → Install / "
          "repair preview →\nEnter → type BOOTSTRAP.\n\n"
          "Press esc to return to the installer menu.");
  EXPECT_TRUE(w.start->calls.empty());
}

// The port is free here; the refusal comes from a running container that bears the profile's
// container name.
TEST(WizardInstallLaunch, ARunningServerIsAlreadyRunning) {
  Written w(testkit::FreePort());
  // Set before the walk, because the plan asks Docker when the question is reached.
  w.read->results[fakes::kPs4] = fakes::Ok("4ebb|vllm-from_r|img:1|running\n");
  w.ToLaunchQuestion();
  ASSERT_EQ(w.m.wizardInstallLaunchPhase, installLaunchRefused);
  const std::string body = CardBody(renderWizard(w.m, 110));
  EXPECT_THAT(
      body,
      HasSubstr("Reason:\n  already running\n\nthe active profile already appears to be running"));
  EXPECT_THAT(body, Not(HasSubstr("is already in use")));
}

// A stopped container of the profile's name is left from an earlier run:
// the question names it and says "y" removes it; Enter removes nothing; "y"
// removes exactly it through the guarded cleanup and launches.
TEST(WizardInstallLaunch, AStaleContainerIsRemovedOnlyOnAYesThatNamesIt) {
  Written w(testkit::FreePort());
  auto cleanup = std::make_shared<fakes::FakeCleanupRunner>();
  w.m.cleanupRunner = cleanup;
  // State "exited" instead of "running" is what turns the same container from a reason to refuse
  // into a stale one.
  w.read->results[fakes::kPs4] = fakes::Ok("4ebb|vllm-from_r|img:1|exited\n");
  w.ToLaunchQuestion();
  ASSERT_EQ(w.m.wizardInstallLaunchPhase, installLaunchConfirm) << "a stale container is startable";
  const std::string body = CardBody(renderWizard(w.m, 110));
  EXPECT_THAT(body, HasSubstr("\n\nStale stopped container:\n  exact container vllm-from_r exists "
                              "with state exited\n"));
  EXPECT_THAT(body, HasSubstr("Press y to remove the stopped container vllm-from_r and launch "
                              "now.\nPress Enter to skip (default — do not launch).\n"));
  // The wording that names the container replaces the plain one, so nobody presses "y" without
  // reading about the removal.
  EXPECT_THAT(body, Not(HasSubstr("Press y to launch now.")));

  Model skipped = w.m;
  // The copied model shares the cleanup runner, so a removal made by the skip would show up in the
  // calls checked below.
  EXPECT_FALSE(skipped.Update(testing::Key("enter")));
  EXPECT_EQ(skipped.wizardInstallLaunchPhase, installLaunchSkipped);
  EXPECT_TRUE(cleanup->calls.empty()) << "Enter removes nothing";

  // The window's docker brings the new container up.
  w.start->on_run = [&w](const std::string&) {
    w.read->results[fakes::kPs4] = fakes::Ok("5fcc|vllm-from_r|img:1|running\n");
  };
  w.Deliver(w.Press("y"));
  ASSERT_EQ(w.m.wizardInstallLaunchPhase, installLaunchStarted)
      << (w.m.wizardInstallLaunchReport ? sys::Join(w.m.wizardInstallLaunchReport->Notes, "\n")
                                        : "");
  // The whole list is compared: one removal, of this container, and nothing else.
  EXPECT_EQ(cleanup->calls, (std::vector<std::string>{"docker rm -f vllm-from_r"}));
  ASSERT_FALSE(w.start->argv.empty());
  EXPECT_EQ(w.start->argv.back()[0], "new-window");
  EXPECT_THAT(CardBody(renderWizard(w.m, 110)),
              HasSubstr("Removed the stale stopped container vllm-from_r before the launch."));
  // The removal has to go through the cleanup runner; the runner for read-only questions must not
  // be given a remove command.
  for (const auto& call : w.read->calls) EXPECT_THAT(call, Not(HasSubstr(" rm"))) << call;
}

// The removal on "y" reaches only the container the question named: one
// that the question did not show (the start found it stopped only later)
// stays, and nothing starts.
TEST(WizardInstallLaunch, AStaleContainerTheQuestionDidNotNameIsNotRemoved) {
  Written w(testkit::FreePort());
  auto cleanup = std::make_shared<fakes::FakeCleanupRunner>();
  w.m.cleanupRunner = cleanup;
  w.ToLaunchQuestion();
  ASSERT_EQ(w.m.wizardInstallLaunchPhase, installLaunchConfirm);
  EXPECT_THAT(CardBody(renderWizard(w.m, 110)), HasSubstr("Press y to launch now."));
  auto cmd = w.Press("y");
  // The container turns up after "y" fixed what may be removed, but before the start takes its own
  // look at Docker.
  w.read->results[fakes::kPs4] = fakes::Ok("4ebb|vllm-from_r|img:1|exited\n");
  w.Deliver(cmd);
  ASSERT_EQ(w.m.wizardInstallLaunchPhase, installLaunchFailed);
  // The model does hold a cleanup runner. The note shows that the start was given none, because
  // the question had named no stale container.
  EXPECT_EQ(
      CardBody(renderWizard(w.m, 110)),
      "Launch failed.\n\nNotes:\n  no cleanup runner; the stale container was not removed and "
      "nothing was started\n\nYou can start the server later via Start / load model.\n\n"
      "No install manifest is recorded yet. Record it with Installer / Setup → Install / repair "
      "preview →\nEnter → type BOOTSTRAP.\n\n"
      "Press esc to return to the installer menu.");
  EXPECT_TRUE(cleanup->calls.empty()) << "no docker rm";
  EXPECT_TRUE(w.start->calls.empty());
}

// The narrowed removal refuses every other container or command, running
// nothing; the execution then reports the refusal and starts nothing.
TEST(WizardInstallLaunch, TheRemovalOnYIsBoundToTheNamedContainer) {
  Written w(testkit::FreePort());
  auto cleanup = std::make_shared<fakes::FakeCleanupRunner>();
  w.m.cleanupRunner = cleanup;
  w.read->results[fakes::kPs4] = fakes::Ok("4ebb|vllm-from_r|img:1|exited\n");
  w.ToLaunchQuestion();
  ASSERT_EQ(w.m.wizardInstallLaunchPhase, installLaunchConfirm);
  // The profile's container was renamed after the question was shown.
  w.m.wizardInstallLaunchPlan->Container = "vllm-other";
  // The removal is now bound to vllm-other, while the start still works from the profile and asks
  // for vllm-from_r; the two names disagree and nothing is removed.
  w.Deliver(w.Press("y"));
  ASSERT_EQ(w.m.wizardInstallLaunchPhase, installLaunchFailed);
  ASSERT_TRUE(w.m.wizardInstallLaunchReport);
  EXPECT_THAT(w.m.wizardInstallLaunchReport->Notes,
              ::testing::Contains("could not remove the stale container vllm-from_r: only the "
                                  "stopped container vllm-other named at the launch question is "
                                  "removed"));
  EXPECT_TRUE(cleanup->calls.empty()) << "nothing reached the cleanup";
  EXPECT_TRUE(w.start->calls.empty());
}

TEST(WizardInstallLaunch, AFreshPlanThatIsNoLongerStartableIsRefusedWithTheReportsReason) {
  Written w(testkit::FreePort());
  w.ToLaunchQuestion();
  ASSERT_EQ(w.m.wizardInstallLaunchPhase, installLaunchConfirm);
  auto cmd = w.Press("y");
  // The start plans again when it runs. The server came up in the meantime, so the plan behind the
  // question no longer counts.
  w.read->results[fakes::kPs4] = fakes::Ok("4ebb|vllm-from_r|img:1|running\n");
  w.Deliver(cmd);
  ASSERT_EQ(w.m.wizardInstallLaunchPhase, installLaunchRefused);
  const std::string body = CardBody(renderWizard(w.m, 110));
  EXPECT_THAT(body, HasSubstr("Reason:\n  already running\n"));
  EXPECT_THAT(body, HasSubstr("no start was performed; nothing was changed."));
}

TEST(WizardInstallLaunch, LateResultsAreDropped) {
  Written w(testkit::FreePort());
  w.ToSetActive();
  w.Deliver(w.Press("enter"));
  auto plan = w.Press("enter");
  ASSERT_EQ(w.m.wizardInstallLaunchPhase, installLaunchPlanning);
  EXPECT_THAT(CardBody(renderWizard(w.m, 100)),
              ::testing::StartsWith("Optional launch:\n\nActive profile:\n  " + w.Profile()));
  // The plan's command runs to its end before the wizard is closed, so its answer is a complete
  // one that merely comes too late.
  auto msg = plan.run()();
  closeWizard(w.m);
  EXPECT_FALSE(w.m.Update(msg));
  EXPECT_FALSE(w.m.wizardInstallLaunchPlan);
  // The other result messages are dropped as well: none of them returns a command or opens the
  // wizard again.
  EXPECT_FALSE(w.m.Update(wizardInstallStartMsg{}));
  EXPECT_FALSE(w.m.Update(wizardLaunchMsg{}));
  EXPECT_FALSE(w.m.Update(wizardSetActiveMsg{}));
  EXPECT_FALSE(w.m.wizardActive);
}

}  // namespace
}  // namespace varnex::frontend
