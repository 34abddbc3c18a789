// A model download killed from outside, through the built program and the
// journey's docker: a SIGTERM stops its container and says so; a download
// killed without a word leaves a container that the next download of the
// folder waits for.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "internal/sys/files.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/jobs.hpp"
#include "internal/testkit/journey.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace killed_download_e2e_test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kImage = "intel/llm-scaler-vllm:0.14.0-b8.3.1";

// A host with the journey's docker holding the downloader image.
struct Host {
  testkit::FakePath path;
  testkit::TempDir home;
  testkit::TempDir out;
  testkit::FakeDocker docker{path, home.Path("docker-state")};
  Host() { docker.AddImage(kImage); }

  // `varnex api download-model --repo Org/M`, its standard output into
  // out/<tag>; the process id.
  pid_t Download(const std::string& tag) {
    const std::string file = out.Path(tag);
    const std::vector<std::string> argv = {testkit::VarnexBinary(), "api", "download-model",
                                           "--repo", "Org/M"};
    const std::vector<std::string> env = {"HOME=" + home.path(), "PATH=" + path.bin()};
    return testkit::SpawnJob(argv, env, file);
  }
  std::string Printed(const std::string& tag) const {
    return sys::ReadFile(out.Path(tag)).value_or("");
  }
  // The downloader container the journey's docker lists, "" for none.
  std::string Downloader() const {
    for (const auto& name : docker.Containers()) {
      if (name.starts_with("varnex-dl-Org__M-")) return name;
    }
    return "";
  }
  // The container is listed and has begun writing into the folder.
  bool Writing() const {
    return !Downloader().empty() && sys::PathExists(home.Path("varnex-models/Org__M/config.json"));
  }
};

int Reap(pid_t pid) { return testkit::ReapJob(pid, 120s); }

sys::Json LastLine(const std::string& printed) { return testkit::LastJsonLine(printed); }

TEST(KilledDownload, ATermStopsTheContainerAndTheResultSaysSo) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Host host;
    host.docker.Hold("run");
    const pid_t pid = host.Download("first");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(testkit::Eventually([&] { return host.Writing(); }, 60s)) << host.Printed("first");
    const std::string name = host.Downloader();
    ::kill(pid, sig);
    EXPECT_EQ(Reap(pid), 1);

    const sys::Json result = LastLine(host.Printed("first"));
    const std::string want = std::string("download interrupted by ") +
                             (sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "SIGHUP") +
                             "; its container " + name + " was stopped";
    EXPECT_EQ(result.value("event", ""), "result") << host.Printed("first");
    EXPECT_EQ(result.value("ok", true), false);
    EXPECT_EQ(result.value("error", ""), want);
    EXPECT_EQ(host.Downloader(), "") << "the container runs on";
    bool removed = false;
    for (const auto& call : host.docker.Calls("rm")) {
      removed = removed || call.argv == std::vector<std::string>{"rm", "-f", name};
    }
    EXPECT_TRUE(removed);
    host.docker.Hold("run", false);
  }
}

TEST(KilledDownload, TheNextDownloadWaitsForAContainerLeftWriting) {
  Host host;
  host.docker.Hold("run");
  const pid_t first = host.Download("first");
  ASSERT_GT(first, 0);
  ASSERT_TRUE(testkit::Eventually([&] { return host.Writing(); }, 60s)) << host.Printed("first");
  const std::string name = host.Downloader();
  // Killed without a word: its lock goes, its container does not.
  ::kill(first, SIGKILL);
  Reap(first);
  ASSERT_EQ(host.Downloader(), name);

  const pid_t second = host.Download("second");
  ASSERT_GT(second, 0);
  ASSERT_TRUE(testkit::Eventually(
      [&] { return host.Printed("second").find("Waiting for " + name) != std::string::npos; },
      60s))
      << host.Printed("second");
  EXPECT_EQ(host.docker.Calls("run").size(), 1u) << "a second container writes into the folder";
  // The first container finishes; only then does the second download run.
  host.docker.Hold("run", false);
  EXPECT_EQ(Reap(second), 0) << host.Printed("second");
  EXPECT_EQ(LastLine(host.Printed("second")).value("ok", false), true) << host.Printed("second");
  EXPECT_EQ(host.docker.Calls("run").size(), 2u);
  EXPECT_EQ(host.Downloader(), "");
}

TEST(KilledDownload, TheInterfaceStopsItsDownloadsContainerWhenKilled) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    testkit::VarnexPane pane(testkit::VarnexPane::Options{.width = 80, .height = 60});
    testkit::FakeDocker docker(pane.path(), pane.home().Path("docker-state"));
    // The recipe's tuned image is the downloader image.
    docker.AddImage(testkit::kTunedImageTag);
    testkit::AddFakeXpuSmi(pane.path());
    pane.Start();
    ASSERT_TRUE(pane.WaitFor("23  Exit")) << pane.Screen() << pane.Stderr();
    pane.Keys({"2"});
    ASSERT_TRUE(pane.WaitFor("Download pretuned/tested models")) << pane.Screen();
    pane.Keys({"3"});
    ASSERT_TRUE(pane.WaitFor("Choose a supported model to get ready:")) << pane.Screen();
    pane.Keys({"Enter"});
    ASSERT_TRUE(pane.WaitFor("Download and prepare this model?")) << pane.Screen();
    docker.Hold("run");
    pane.Keys({"y"});
    ASSERT_TRUE(pane.WaitFor("Fetching 3 files")) << pane.Screen();
    std::string name;
    ASSERT_TRUE(testkit::Eventually(
        [&] {
          for (const auto& c : docker.Containers()) {
            if (c.starts_with("varnex-dl-")) name = c;
          }
          return !name.empty();
        },
        60s));

    const pid_t pid = pane.Pid();
    ASSERT_GT(pid, 0);
    ::kill(pid, sig);
    EXPECT_EQ(pane.WaitExit(60s), 128 + sig) << pane.Stderr();
    EXPECT_NE(pane.Stderr().find("the download into Qwen__Qwen3.6-27B-FP8 was interrupted; "
                                 "its container " + name + " was stopped"),
              std::string::npos)
        << pane.Stderr();
    for (const auto& c : docker.Containers()) EXPECT_NE(c, name) << "the container runs on";
    EXPECT_NE(pane.SttyAfterExit().find(" icanon"), std::string::npos) << pane.SttyAfterExit();
    docker.Hold("run", false);
  }
}

}  // namespace
}  // namespace killed_download_e2e_test
}  // namespace varnex
