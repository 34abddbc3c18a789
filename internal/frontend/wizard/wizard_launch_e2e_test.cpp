// The install wizard from outside, from the installer menu to the first
// launch: the built program in a private tmux pane on a fresh home, with a
// Docker engine that keeps its images and containers in files, two B70
// cards from a fake xpu-smi, and the real tmux on a socket folder of its own
// for the server window. The Hugging Face token is in the program's
// environment all along and must show up nowhere.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/frontend/wizard/wizard_road_e2e_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/journey.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {

using testkit::VarnexPane;
using namespace wizardroad;

constexpr const char* kToken = "hf_e2eSecretTokenValue7788";

// A listening loopback socket, held until destroyed.
class HeldPort {
 public:
  HeldPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~HeldPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class WizardLaunch : public ::testing::Test {
 protected:
  // The program sees no device nodes, /mnt or Docker configuration of the
  // host it runs on.
  WizardLaunch()
      : pane_(testkit::WithPrivateHost(VarnexPane::Options{
            .width = 80, .height = 110, .env = {tmux_.Env(), std::string("HF_TOKEN=") + kToken}})),
        docker_(pane_.path(), pane_.home().Path("docker-state")),
        road_(pane_) {
    for (const char* tool : {"tmux", "tee", "rm"}) pane_.path().LinkSystem(tool);
    testkit::AddFakeXpuSmi(pane_.path());
    docker_.AddImage(kRecipeImage);
  }

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the private host needs root";
  }

  std::string State(const std::string& rel) const { return pane_.home().Path("varnex/" + rel); }
  std::string ModelDir() const { return pane_.home().Path(std::string("varnex-models/") + kSlug); }
  std::string Profile() const {
    return State(std::string("profiles/generated/from_") + kRecipe + ".env");
  }

  // The estimate, the streamed download and its verification.
  void Download() {
    road_.Keys({"Enter"});
    ASSERT_TRUE(road_.Shows("Press Enter to download."));
    ASSERT_TRUE(road_.Shows("estimated_bytes: 8192"));
    road_.Keys({"Enter"});
    ASSERT_TRUE(road_.Shows("Model downloaded:"));
    ASSERT_TRUE(road_.Shows("Verification:"));
    ASSERT_TRUE(road_.Shows("│   PASS"));
    road_.Keys({"Enter"});
  }

  // The road to the launch question with the profile on `port`.
  void ToLaunchQuestion(int port) {
    ASSERT_NO_FATAL_FAILURE(road_.ToModelCheck("Model not found locally."));
    ASSERT_NO_FATAL_FAILURE(Download());
    ASSERT_NO_FATAL_FAILURE(road_.GenerateProfile(Profile(), port));
    ASSERT_NO_FATAL_FAILURE(road_.PreviewAndSetActive());
  }

  // No screen, no argument list of a fake and no file under HOME holds the
  // token.
  void ExpectTokenNowhere() {
    for (const auto& s : road_.screens()) EXPECT_EQ(s.find(kToken), std::string::npos) << s;
    for (const auto& call : docker_.Calls()) {
      const std::string argv = sys::Join(call.argv, " ");
      EXPECT_EQ(argv.find(kToken), std::string::npos) << argv;
    }
    for (const auto& line : pane_.path().Journal())
      EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    for (const auto& e : std::filesystem::recursive_directory_iterator(pane_.home().path())) {
      if (!e.is_regular_file()) continue;
      auto text = sys::ReadFile(e.path().string());
      EXPECT_TRUE(!text.ok() || text->find(kToken) == std::string::npos) << e.path();
    }
  }

  testkit::ProgramTmux tmux_;
  VarnexPane pane_;
  testkit::FakeDocker docker_;
  Road road_;
};

TEST_F(WizardLaunch, FromTheInstallerMenuToALaunchedServer) {
  ASSERT_NO_FATAL_FAILURE(ToLaunchQuestion(testkit::FreePort()));
  ASSERT_TRUE(road_.Shows("Launch now?"));
  ASSERT_TRUE(road_.Shows("Press Enter to skip (default — do not launch)."));
  road_.Keys({"y"});
  ASSERT_TRUE(road_.Shows("Launched."));

  EXPECT_EQ(tmux_.Windows(), (std::vector<std::string>{"shell", "vllm-server"}));
  auto line = tmux_.Run({"list-panes", "-t", "=vllm:vllm-server", "-F", "#{pane_start_command}"});
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("docker run"), std::string::npos) << *line;
  EXPECT_EQ(line->find(kToken), std::string::npos) << *line;
  EXPECT_TRUE(testkit::Eventually([&] {
    auto names = docker_.Containers();
    return std::find(names.begin(), names.end(), std::string(kContainer)) != names.end();
  })) << "the server container runs";

  for (const char* f : {"config.json", "tokenizer.json", "model.safetensors", "model.json"}) {
    EXPECT_TRUE(sys::IsRegularFile(ModelDir() + "/" + f)) << f;
  }
  bool log = false;
  for (const auto& name :
       sys::ListDir(State("logs/archive")).value_or(std::vector<std::string>{})) {
    log = log || (name.starts_with(std::string("model-download-") + kSlug + "-") &&
                  name.ends_with(".log"));
  }
  EXPECT_TRUE(log) << "the download log under logs/archive";
  EXPECT_TRUE(sys::IsRegularFile(Profile()));
  EXPECT_EQ(sys::ReadFile(State(".current_profile")).value_or(""), Profile() + "\n");
  // The first launch of the profile the dry run previewed is a launch.
  EXPECT_TRUE(sys::IsRegularFile(State("logs/last_launch.env")));
  EXPECT_FALSE(sys::PathExists(State("logs/last_launch_preview.json")));
  bool tokenToDownloader = false;
  for (const auto& call : docker_.Calls("run"))
    tokenToDownloader = tokenToDownloader || call.hf_token;
  EXPECT_TRUE(tokenToDownloader) << "the downloader got the token through its environment";
  ExpectTokenNowhere();
}

TEST_F(WizardLaunch, EnterAtTheQuestionCompletesWithoutALaunch) {
  ASSERT_NO_FATAL_FAILURE(ToLaunchQuestion(testkit::FreePort()));
  ASSERT_TRUE(road_.Shows("Launch now?"));
  road_.Keys({"Enter"});
  ASSERT_TRUE(road_.Shows("Setup complete."));
  EXPECT_TRUE(tmux_.Windows().empty()) << "no window opened";
  EXPECT_TRUE(docker_.Containers().empty());
  ExpectTokenNowhere();
}

TEST_F(WizardLaunch, AHeldPortIsRefused) {
  HeldPort held;
  ASSERT_NO_FATAL_FAILURE(ToLaunchQuestion(held.port()));
  ASSERT_TRUE(road_.Shows("Launch refused — nothing was started."));
  EXPECT_TRUE(road_.Shows("Port " + std::to_string(held.port()) + " is already in use"));
  EXPECT_TRUE(tmux_.Windows().empty());
  EXPECT_TRUE(docker_.Containers().empty());
}

// The dry run is no launch: with the active profile left as it was after the
// preview, Status and Verify launched model say that nothing was launched
// from the snapshot the preview wrote, and neither names its container as
// launched nor a mismatch of it.
TEST_F(WizardLaunch, ADryRunPreviewIsNoLaunchForStatusOrVerify) {
  ASSERT_NO_FATAL_FAILURE(road_.ToModelCheck("Model not found locally."));
  ASSERT_NO_FATAL_FAILURE(Download());
  ASSERT_NO_FATAL_FAILURE(road_.GenerateProfile(Profile(), 0));
  road_.Keys({"Enter"});
  ASSERT_TRUE(road_.Shows("Launch preview generated:"));
  road_.Keys({"Enter"});
  ASSERT_TRUE(road_.Shows("Press Enter to set active profile."));
  road_.Keys({"s"});
  ASSERT_TRUE(road_.Shows("Active profile not changed."));
  road_.Keys({"Escape"});
  ASSERT_TRUE(road_.Shows("Install / repair stack"));
  road_.Keys({"Escape"});
  ASSERT_TRUE(road_.Shows("23  Exit"));
  EXPECT_TRUE(sys::IsRegularFile(State("logs/last_launch.env")));

  // Items 17 (Status / live model) and 18 (Verify launched model), each
  // opened with the cursor: "9" puts it on item 9 (and opens the log tail,
  // closed again), then down.
  const struct {
    int item;
    std::vector<std::string> want;
  } checks[] = {
      {17,
       {"Last launch:", "the last snapshot is a preview of profile",
        "nothing was launched from it"}},
      {18,
       {"WARN — no launch recorded", "the last snapshot is a preview of profile",
        "nothing was launched from it"}},
  };
  for (const auto& c : checks) {
    road_.Keys({"9"});
    ASSERT_TRUE(road_.Shows("Log path:"));
    road_.Keys({"Escape"});
    ASSERT_TRUE(road_.Shows("23  Exit"));
    std::vector<std::string> keys(c.item - 9, "Down");
    keys.push_back("Enter");
    road_.Keys(keys);
    for (const auto& w : c.want) EXPECT_TRUE(road_.Shows(w)) << "item " << c.item;
    const std::string screen = pane_.Screen();
    EXPECT_EQ(screen.find(kContainer), std::string::npos) << screen;
    EXPECT_EQ(screen.find("MISMATCH"), std::string::npos) << screen;
    road_.Keys({"Escape"});
    ASSERT_TRUE(road_.Shows("23  Exit"));
  }
  EXPECT_TRUE(tmux_.Windows().empty()) << "no window opened";
  EXPECT_TRUE(docker_.Containers().empty());
}

// The recommended recipe runs offline: after a failed download it offers no
// remote model reference, which its profile would only refuse. Enter does
// nothing there; the download can be retried.
TEST_F(WizardLaunch, AFailedDownloadOfAnOfflineRecipeOffersNoRemoteRoute) {
  ASSERT_NO_FATAL_FAILURE(road_.ToModelCheck("Model not found locally."));
  EXPECT_TRUE(road_.Shows("No skip: this recipe runs offline"));
  // What an interrupted download leaves, and an engine whose runs now fail.
  pane_.home().Write(std::string("varnex-models/") + kSlug + "/config.json", "{}\n");
  docker_.Fail("run");
  road_.Keys({"Enter"});
  ASSERT_TRUE(road_.Shows("Press Enter to download."));
  road_.Keys({"Enter"});
  ASSERT_TRUE(road_.Shows("Model download failed:"));
  ASSERT_TRUE(road_.Shows("Download failed after 5 attempts."));
  ASSERT_TRUE(road_.Shows("Choose a recovery action:"));
  ASSERT_TRUE(road_.Shows("This recipe runs offline"));
  EXPECT_EQ(pane_.Screen().find("continue using the remote model reference"), std::string::npos)
      << pane_.Screen();
  road_.Keys({"v"});
  ASSERT_TRUE(road_.Shows("Verify result: FAIL"));
  EXPECT_TRUE(sys::IsRegularFile(ModelDir() + "/config.json")) << "partial files are kept";
  // Enter stays on the card: the "r" after it still finds the retry there
  // (on the profile name input it would be typed).
  road_.Keys({"Enter", "r"});
  ASSERT_TRUE(road_.Shows("Downloading model:"));
  ASSERT_TRUE(road_.Shows("Model download failed:"));
  EXPECT_EQ(pane_.Screen().find(std::string("from_") + kRecipe), std::string::npos)
      << pane_.Screen();
  EXPECT_FALSE(sys::IsRegularFile(Profile()));
  ExpectTokenNowhere();
}

}  // namespace
}  // namespace varnex
