// The runtime screens in the built program against a real Docker engine and
// the stand-in model-server image: start from the interface, the health
// check turning to OK, the stop freeing the port. The engine is the private
// one of scripts/test-realdocker; without it the test is skipped.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "internal/probe/port.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/process.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/journey.hpp"
#include "internal/testkit/realdocker.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {

using namespace std::chrono_literals;
using testkit::Docker;

class RuntimeScreensRealEngine : public testkit::RealDockerTest {
 protected:
  void SetUp() override {
    RealDockerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    name_ = "vllm-rd-ui-" + std::to_string(::getpid());
    port_ = testkit::FreePort();
    pane_.emplace(testkit::VarnexPane::Options{
        .width = 80,
        .height = 60,
        .args = {"--port", std::to_string(port_)},
        .env = {"DOCKER_HOST=" + docker_.Host, tmux_.Env()}});
    // The program's PATH: docker and tmux, and what the server window's
    // shell line uses.
    for (const char* tool : {"docker", "tmux", "tee"}) pane_->path().LinkSystem(tool);
    testkit::ActivateStandinProfile(pane_->home(),
                                    {.image = docker_.Image, .container = name_, .port = port_});
  }

  void TearDown() override {
    if (!name_.empty()) Docker({"rm", "-f", name_});
    pane_.reset();
  }

  std::string Screen() const { return pane_->Screen(); }
  /// The window names of the session "vllm" on the program's tmux server.
  std::string Windows() const {
    std::string out;
    for (const auto& w : tmux_.Windows()) out += w + "\n";
    return out;
  }
  std::string Log() const {
    auto text = sys::ReadFile(pane_->home().Path("varnex/logs/current.log"));
    return text.ok() ? *text : std::string();
  }
  void Back() {
    pane_->Keys({"Escape"});
    ASSERT_TRUE(pane_->WaitFor("23  Exit")) << Screen();
  }
  /// Moves the menu cursor down to `item` ("10  Health check"): the menu
  /// keeps the cursor on the item opened last, so it starts anywhere.
  void SelectItem(const std::string& item) {
    for (int moves = 0; moves < 30; moves++) {
      const std::string screen = Screen();
      if (screen.find("▸ " + item) != std::string::npos) return;
      const size_t at = screen.find("▸ ");
      ASSERT_NE(at, std::string::npos) << screen;
      const std::string current = screen.substr(at, screen.find('\n', at) - at);
      pane_->Keys({"Down"});
      ASSERT_TRUE(pane_->WaitGone(current)) << screen;
    }
    FAIL() << "the cursor never reached " << item << "\n" << Screen();
  }

  testkit::ProgramTmux tmux_;
  std::optional<testkit::VarnexPane> pane_;
  std::string name_;
  int port_ = 0;
};

TEST_F(RuntimeScreensRealEngine, StartHealthAndStop) {
  auto& pane = *pane_;
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("23  Exit")) << Screen();

  pane.Keys({"5"});
  ASSERT_TRUE(pane.WaitFor("Press Enter to start vLLM.", 60s)) << Screen();
  EXPECT_NE(Screen().find("  ready"), std::string::npos) << Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Press Enter to start.", 60s)) << Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Start command sent.", 60s)) << Screen();
  EXPECT_NE(Windows().find("vllm-server\n"), std::string::npos) << Windows();
  ASSERT_NO_FATAL_FAILURE(Back());

  // Health check (item 10): "r" runs it again until the server answers.
  ASSERT_NO_FATAL_FAILURE(SelectItem("10  Health check"));
  pane.Keys({"Enter"});
  const auto until = std::chrono::steady_clock::now() + 90s;
  bool healthy = false;
  while (!healthy && std::chrono::steady_clock::now() < until) {
    healthy = pane.WaitFor("OK (HTTP 200)", 3s);
    if (!healthy) pane.Keys({"r"});
  }
  ASSERT_TRUE(healthy) << Screen() << "\nlog:\n"
                       << Log() << "\ncontainers:\n"
                       << Docker({"ps", "-a"}).out;
  // What answers is the profile's container, from the stand-in image.
  EXPECT_EQ(Docker({"ps", "--filter", "name=^" + name_ + "$", "--format", "{{.Image}}"}).out,
            docker_.Image + "\n");
  ASSERT_NO_FATAL_FAILURE(Back());

  pane.Keys({"6"});
  ASSERT_TRUE(pane.WaitFor("Stopping active profile runtime: " + name_ + ".", 60s)) << Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("Stop complete.", 60s)) << Screen();
  EXPECT_EQ(Docker({"ps", "-aq", "--filter", "name=^" + name_ + "$"}).out, "");
  EXPECT_FALSE(probe::Port(port_).Found) << "the port is free";
  EXPECT_EQ(Windows().find("vllm-server\n"), std::string::npos) << Windows();
}

}  // namespace
}  // namespace varnex
