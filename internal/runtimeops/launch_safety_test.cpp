// A start whose server ends at once says why in words a user can act on: the
// cause Docker or the server printed last, cut to a bounded length, with no
// escapes or invisible controls from the window.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/launch_watch.hpp"
#include "internal/runtimeops/start.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace launch_safety_test {

using namespace std::chrono_literals;
using namespace testfakes;

const std::string kCapture = "tmux capture-pane -p -J -t =vllm:=vllm-server";
const std::string kExitLine = "[server process exited — press Enter to close]";
const std::string kPrefix = "the server exited right after its start: ";
const std::string kHint = "(no network access to the model host?)";

// A start of the active profile whose window, once open, shows `pane` with
// no container of the profile's name: the launch ended at once.
struct EndedLaunch {
  StateFixture fx;
  FakeReadRunner read;
  FakeStartRunner start;
  FakePorts ports;

  explicit EndedLaunch(const StateFixture::Overrides& profile = {}) {
    HealthyHost(read);
    fx.ActivateProfile(profile);
  }
  StartReport Run(const std::string& pane,
                  const std::function<std::string(std::string_view)>& getenv = {}) {
    start.on_run = [this, pane](const std::string& cmd) {
      if (cmd.starts_with("tmux new-window")) read.results[kCapture] = Ok(pane + kExitLine + "\n");
    };
    return ExecuteStart(
        sys::Context::Background(),
        StartOptions{.Home = fx.Home(),
                     .Read = &read,
                     .Port = ports.Func(),
                     .Mut = &start,
                     .Now = "2026-01-05T10:00:00Z",
                     .Getenv = getenv ? getenv
                                      : [](std::string_view) { return std::string(); },
                     .LaunchWatch = 5s});
  }
};

TEST(LaunchFailure, TheHeadlineIsTheCause) {
  struct Case {
    const char* what;
    std::string pane;
    std::string reason;  ///< after kPrefix
  };
  const std::string denied =
      "docker: Error response from daemon: pull access denied for local/x, repository does not "
      "exist or may require 'docker login'.";
  // Docker's refused pull says the image is not installed, not that the
  // network is down.
  const std::string not_installed = denied + " (the image is not installed on this host)";
  const Case cases[] = {
      {"docker's --help pointer names the line before it",
       "Unable to find image 'local/x:1' locally\n" + denied +
           "\nRun 'docker run --help' for more information\n\n",
       not_installed},
      {"its other pointer as well", denied + "\nSee 'docker run --help'.\n", not_installed},
      {"a line of punctuation after the cause says nothing", "ERROR: no device\n-----\n",
       "ERROR: no device"},
      {"a Cyrillic message is a message",
       "INFO starting\nОШИБКА: устройство не найдено\n", "ОШИБКА: устройство не найдено"},
      {"a CJK message is a message", "INFO starting\n错误：找不到模型\n", "错误：找不到模型"},
      {"busybox's resolver: bad address", "wget: bad address 'huggingface.co'\n",
       "wget: bad address 'huggingface.co' " + kHint},
      {"glibc's resolver: name or service not known",
       "socket.gaierror: [Errno -2] Name or service not known\n",
       "socket.gaierror: [Errno -2] Name or service not known " + kHint},
      {"a resolver that is down",
       "OSError: [Errno -3] Temporary failure in name resolution\n",
       "OSError: [Errno -3] Temporary failure in name resolution " + kHint},
      {"curl's wording", "curl: (6) Could not resolve host: huggingface.co\n",
       "curl: (6) Could not resolve host: huggingface.co " + kHint},
      {"no route out", "OSError: [Errno 101] Network is unreachable\n",
       "OSError: [Errno 101] Network is unreachable " + kHint},
      {"the engine's own socket is not the network",
       "docker: Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker "
       "daemon running?\nSee 'docker run --help'.\n",
       "docker: Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker "
       "daemon running?"},
      {"nothing printed at all", "", "its window showed no output"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EndedLaunch launch;
    const StartReport r = launch.Run(c.pane);
    EXPECT_EQ(r.Result, "failed");
    EXPECT_EQ(r.Launch, "exited");
    EXPECT_EQ(r.Reason, kPrefix + c.reason);
  }
}

TEST(LaunchFailure, TextsFromTheWindowAreBoundedAndClean) {
  struct Case {
    const char* what;
    std::string line;    ///< the window's last line
    std::string reason;  ///< after kPrefix
  };
  // 3,001 bytes whose 400th byte is the first of a two-byte character.
  std::string long_line = "E";
  for (int i = 0; i < 1500; ++i) long_line += "é";
  std::string cut = "E";
  for (int i = 0; i < 199; ++i) cut += "é";
  const Case cases[] = {
      {"a line of 3,001 bytes is cut before a whole character", long_line, cut + "…"},
      {"direction overrides and isolates go",
       "ERROR: model \u202Eedoc\u202C \u2066x\u2069 \u202A\u202B\u202D\u2067\u2068missing",
       "ERROR: model edoc x missing"},
      {"zero-width spaces, joiners and marks go",
       "ERR\u200BOR: \u200C\u200D\u200E\u200Fno device", "ERROR: no device"},
      {"escapes, control characters and a title string go",
       "\x1b[1;31mERROR\x1b[0m:\x07 no\x01 device\x1b]0;t\x07", "ERROR: no device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EndedLaunch launch;
    const StartReport r = launch.Run("INFO starting\n" + c.line + "\n");
    EXPECT_EQ(r.Reason, kPrefix + c.reason);
    ASSERT_EQ(r.WindowTail.size(), 2u);
    EXPECT_EQ(r.WindowTail.back(), c.reason);
    for (const auto& text : std::vector<std::string>{r.Reason, r.WindowTail.back()}) {
      EXPECT_TRUE(sys::ValidUTF8(text)) << text;
      EXPECT_EQ(text, sys::StripInvisibleControls(text));
    }
    for (const auto& note : r.Notes) EXPECT_LE(note.size(), 2 + 400 + 3u) << note;
  }
}

TEST(LaunchFailure, NoFormOfAKnownTokenLeavesThroughTheWindowsLines) {
  const std::string in_profile = "hf_FromTheProfile0123456789abcdefghij";
  const std::string in_env = "hf_FromTheEnvironment0123456789abcdef";
  std::string pane;
  for (const std::string& t : {in_profile, in_env}) {
    pane += "HF_TOKEN=" + t + "\n";                                   // KEY=value
    pane += "using token " + t + " for the Hub\n";                   // bare
    pane += "token: \"" + t + "\"\n";                                // quoted
    pane += "\x1b[33mtoken " + t.substr(0, 14) + "\n" + t.substr(14) + "\x1b[0m\n";  // split
  }
  pane += "ERROR: 401 Unauthorized for token " + in_profile + "\n";
  EndedLaunch launch({{"EXTRA_DOCKER_ENVS", "HF_TOKEN=" + in_profile}});
  const StartReport r = launch.Run(pane, [&](std::string_view name) {
    return name == "HUGGING_FACE_HUB_TOKEN" ? in_env : std::string();
  });
  ASSERT_EQ(r.Launch, "exited");
  EXPECT_EQ(r.Reason, kPrefix + "ERROR: 401 Unauthorized for token [redacted]");
  std::vector<std::string> texts = r.Notes;
  texts.insert(texts.end(), r.WindowTail.begin(), r.WindowTail.end());
  texts.push_back(r.Reason);
  for (const auto& text : texts) {
    for (const std::string& t : {in_profile, in_env}) {
      EXPECT_EQ(text.find(t.substr(0, 14)), std::string::npos) << text;
      EXPECT_EQ(text.find(t.substr(14)), std::string::npos) << text;
    }
  }
  EXPECT_NE(std::find(r.WindowTail.begin(), r.WindowTail.end(), "token [redacted]"),
            r.WindowTail.end());
  // The server's own log, appended to by the window, is the user's alone.
  struct stat st {};
  ASSERT_EQ(::stat(launch.fx.Path("logs/current.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ServerWindow, ItsLinesShowNoWordShapedLikeAToken) {
  const std::string unknown = "hf_Q7xWindowPrintsThisWsXeDcRfVtGbYhNuJ6";
  const std::string pane = "INFO non-default args: {'hf_token': '" + unknown +
                           "'}\nINFO hf_transfer on\nERROR 401 for token=" + unknown + "\n";
  const std::vector<std::string> tail = windowTail(pane);
  EXPECT_EQ(tail,
            (std::vector<std::string>{"INFO non-default args: {'hf_token': '[redacted]'}",
                                      "INFO hf_transfer on", "ERROR 401 for token=[redacted]"}));
  EXPECT_EQ(launchHeadline(tail), "ERROR 401 for token=[redacted]");
}

}  // namespace launch_safety_test
}  // namespace
}  // namespace varnex::runtimeops
