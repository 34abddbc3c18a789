// One probe of the diagnostics hangs: a read of /proc that never returns (a
// named pipe with no writer stands for a process stuck in the kernel), or an
// xpu-smi or tmux that never answers. The others still answer within their
// own time, the hung one is not checked with why, and the verdict needs
// attention without calling it down, absent or unanswered.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "internal/probe/diagnostics.hpp"
#include "internal/probe/diagnostics_fakes_test.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::probe {
namespace {
namespace diagnostics_unseen_test {

using namespace std::chrono_literals;
using namespace diagnostics_fakes;

// Each probe's share: the reads held by a pipe are waited out.
constexpr std::chrono::milliseconds kShare = 1s;

// A file of the /proc tree made a pipe nobody writes: a read of it blocks
// until the pipe is opened for writing, which the end of the row does.
class HeldRead {
 public:
  explicit HeldRead(std::string path) : path_(std::move(path)) {
    if (path_.empty()) return;
    ::unlink(path_.c_str());
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  }
  ~HeldRead() {
    if (path_.empty()) return;
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }

 private:
  std::string path_;
};

TEST(DiagnosticsUnseen, AHungProbeIsNotCheckedAndTheOthersAnswer) {
  struct Case {
    const char* what;
    std::string held;  ///< a file of the /proc tree whose read never returns
    std::string hang;  ///< a command that never answers
    std::string field;
    std::string why;
    std::string note;
  };
  const Case cases[] = {
      {"the port scan", "net/tcp", "", "ports", "the port scan did not finish in 1s",
       "The configured port was not checked (the port scan did not finish in 1s)."},
      {"the process scan", "100/stat", "", "procs", "the process scan did not finish in 1s",
       "The process scan was not checked (the process scan did not finish in 1s); whether a "
       "runtime worker is stuck in the kernel is unknown."},
      {"xpu-smi discovery", "", kDiscoveryJSON, "gpu", "xpu-smi did not answer in 1s",
       "xpu-smi GPU discovery was not checked (xpu-smi did not answer in 1s)."},
      {"tmux ls", "", kTmuxLs, "tmux", "tmux did not answer in 1s",
       "tmux was not checked (tmux did not answer in 1s), so whether the live server terminal "
       "runs is unknown."},
      {"tmux list-windows", "", kVllmWindows, "tmux", "tmux did not answer in 1s",
       "tmux was not checked (tmux did not answer in 1s), so whether the live server terminal "
       "runs is unknown."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServingHost host("S");
    const HeldRead held(c.held.empty() ? "" : host.proc.Path(c.held));
    if (!c.hang.empty()) host.run.hang.insert(c.hang);

    const Diagnostics d =
        gatherDiagnostics(sys::Context::Background().WithTimeout(2min), host.srv.url(),
                          host.srv.port(), host.run, host.proc.path(), kShare);
    std::map<std::string, std::string> reasons;
    for (const auto& [field, why] :
         std::map<std::string, std::string>{{"health", d.HealthNotChecked},
                                            {"models", d.ModelsNotChecked},
                                            {"ports", d.PortsNotChecked},
                                            {"procs", d.ProcsNotChecked},
                                            {"gpu", d.GPUNotChecked},
                                            {"tmux", d.TmuxNotChecked}}) {
      if (!why.empty()) reasons[field] = why;
    }
    EXPECT_EQ(reasons, (std::map<std::string, std::string>{{c.field, c.why}}));
    // The others were asked, and answered.
    EXPECT_TRUE(d.Health.Success);
    EXPECT_EQ(d.LiveModel, "qwen3-8b");
    if (c.field != "ports") {
      EXPECT_TRUE(d.Ports.Found);
    }
    if (c.field != "procs") {
      EXPECT_EQ(d.Procs.Matches.size(), 1u);
    }
    if (c.field != "gpu") {
      EXPECT_EQ(d.GPU.Count, 1);
    }
    if (c.field != "tmux") {
      EXPECT_TRUE(d.Tmux.Available && !d.Tmux.Unseen);
    }
    // Not checked needs attention, and says so in its own words only.
    EXPECT_EQ(d.Verdict, kDiagAttention);
    EXPECT_EQ(d.Notes, std::vector<std::string>{c.note});
  }
}

}  // namespace diagnostics_unseen_test
}  // namespace
}  // namespace varnex::probe
