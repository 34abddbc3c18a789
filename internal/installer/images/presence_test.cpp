// Whether Docker has an image, told apart from a Docker that could not be
// asked: only Docker's own "No such image" makes an image absent.

#include <gtest/gtest.h>

#include "internal/installer/images/fake_http_test.hpp"
#include "internal/installer/images/fake_image_runner_test.hpp"
#include "internal/installer/images/pull.hpp"
#include "internal/installer/images/tuned_fixture_test.hpp"
#include "internal/installer/images/tuned_update.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
namespace presence_test {

using testing::FakeHTTP;
using testing::FakeImageRunner;
using testing::FakeReply;
using testing::kTunedTag;
using testing::ManifestJSON;

const sys::Context kBg = sys::Context::Background();
// Declared before the texts built from it, since these objects are initialised in the order in
// which they are defined.
const std::string kRef = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
// What the real engine prints (shared/fixtures: docker-image-inspect.txt,
// docker-info-down.txt).
const std::string kNoSuchImage = "Error response from daemon: no such image: " + kRef +
                                 ": No such image: " + kRef + "\n";
const std::string kDaemonDown =
    "Cannot connect to the Docker daemon at unix:///run/no-daemon.sock. Is the docker daemon "
    "running?\n";

// Builds the result of a command that failed, with -1 as the exit code where docker gave no status
// of its own. `Command` is not set here, yet the row with no text at all expects the command line
// in its error, so the result has to carry it by the time dockerFailureText reads it.
CmdResult Failed(int code, std::string out, std::string err, std::string errText) {
  CmdResult r;
  r.ExitCode = code;
  r.Stdout = std::move(out);
  r.Stderr = std::move(err);
  r.Err = std::move(errText);
  return r;
}

TEST(CheckImagePresence, OnlyDockersNoSuchImageMakesAnImageAbsent) {
  CmdResult ok;
  ok.Success = true;
  ok.ExitCode = 0;
  ok.Stdout = "[{}]\n";
  // The failing rows follow the order of the decision: "no such image" on either stream first,
  // then the failure text from standard error, from `Err`, and last from the command line. `want`
  // holds {Present, Err}, so {false, ""} means absent and {false, text} means unknown.
  struct Case {
    const char* shows;
    CmdResult answer;
    ImagePresence want;
  } cases[] = {
      {"installed", ok, {true, ""}},
      {"the engine has no such image", Failed(1, "[]\n", kNoSuchImage, "docker exited with status 1"),
       {false, ""}},
      {"an older client says it on standard output", Failed(1, "Error: No such image: " + kRef, "",
                                                             "docker exited with status 1"),
       {false, ""}},
      {"the daemon is down",
       Failed(1, "", kDaemonDown, "docker exited with status 1"),
       {false, std::string(sys::TrimSpace(kDaemonDown))}},
      {"the socket is not ours",
       Failed(1, "",
              "permission denied while trying to connect to the Docker daemon socket at "
              "unix:///var/run/docker.sock\n",
              "docker exited with status 1"),
       {false,
        "permission denied while trying to connect to the Docker daemon socket at "
        "unix:///var/run/docker.sock"}},
      {"docker hung past the deadline", Failed(-1, "", "", "docker timed out after 12s"),
       {false, "docker timed out after 12s"}},
      {"docker is not installed", Failed(-1, "", "", "docker not found on PATH"),
       {false, "docker not found on PATH"}},
      {"a failure with no text at all", Failed(2, "", "", ""),
       {false, "docker image inspect " + kRef + " failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    FakeImageRunner images;
    // The answer is scripted under the whole command line, so this key must match what
    // CheckImagePresence runs word for word.
    images.results["docker image inspect " + kRef] = c.answer;
    const ImagePresence got = CheckImagePresence(kBg, &images, kRef);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(got.Absent(), !c.want.Present && c.want.Err.empty());
    // One question, asked once.
    EXPECT_EQ(images.calls, std::vector<std::string>{"docker image inspect " + kRef});
    // The plain presence test keeps its yes/no.
    EXPECT_EQ(ImageExists(kBg, &images, kRef), c.want.Present);
  }
  // Without a runner the error is filled in, so Absent() is false and a missing runner is not
  // taken for a missing image.
  EXPECT_EQ(CheckImagePresence(kBg, nullptr, kRef),
            (ImagePresence{false, "no docker runner available"}));
}

// The tuned-image check with Docker that does not answer: the latest tag is
// not "missing", no update is due, and Docker's error is kept.
TEST(GatherTunedUpdatePlan, DockerThatDoesNotAnswerLeavesTheTagUnknown) {
  // The image can be inspected in two ways, with a metadata format and plainly. A daemon that is
  // down must be scripted for both, or the fake's default answer to the other could be read as an
  // absent tag.
  const std::string meta =
      "docker image inspect " + kTunedTag + " --format " + std::string(kImageMetadataFormat);
  const std::string plain = "docker image inspect " + kTunedTag;
  // The two failures are independent: in the last row the host's failure sets the state to
  // "unavailable", while Docker's own error is still kept in `dockerErr`.
  struct Case {
    const char* shows;
    bool manifest;          // the download host answers
    bool daemonDown;        // docker fails both inspects for another reason
    std::string state, dockerErr;
  } cases[] = {
      {"host answers, docker down", true, true, "unknown", std::string(sys::TrimSpace(kDaemonDown))},
      {"host answers, tag absent", true, false, "missing", ""},
      {"host down, docker down: the host decides the state", false, true, "unavailable",
       std::string(sys::TrimSpace(kDaemonDown))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    testkit::TempHome home;
    FakeImageRunner images;  // unscripted commands answer "No such image"
    if (c.daemonDown) {
      images.results[meta] = Failed(1, "", kDaemonDown, "docker exited with status 1");
      images.results[plain] = Failed(1, "", kDaemonDown, "docker exited with status 1");
    }
    FakeHTTP http{[&](const sys::HttpRequest&) {
      // A transport error stands for a host that never answered, as opposed to one that answered
      // with an HTTP error status.
      return c.manifest ? FakeReply{200, ManifestJSON({.tag = kTunedTag})}
                        : FakeReply{.transport_error = "connection refused"};
    }};
    const TunedUpdatePlan p =
        GatherTunedUpdatePlan(kBg, home.path(), nullptr, &images, &http,
                              std::string("https://r2.example.test"));
    EXPECT_EQ(p.State, c.state);
    EXPECT_EQ(p.DockerErr, c.dockerErr);
    // False in all three rows, so it can't tell an absent tag from an unknown one; `State` and
    // `DockerErr` do that.
    EXPECT_FALSE(p.LatestPresent);
    if (c.state == "unknown") {
      EXPECT_EQ(p.Status, "Docker could not be asked whether the latest tuned image is installed.");
    }
  }
}

}  // namespace presence_test
}  // namespace
}  // namespace varnex::installer
