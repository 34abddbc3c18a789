// A probe that did not answer in the time it was given is drawn as "not
// checked", with the program that did not answer and that time, on every
// screen that reads it: Status, the Start screen's readiness, the Stop and
// Restart screens' runtime lines, the diagnostics. The lines of what did answer stand as they
// were, and a probe not checked is never drawn as a failed one.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "internal/frontend/checks/diag.hpp"
#include "internal/frontend/checks/status.hpp"
#include "internal/frontend/runtime/ready.hpp"
#include "internal/frontend/runtime/stop.hpp"
#include "internal/sys/text.hpp"

namespace varnex::frontend {
namespace {
namespace not_checked_lines_test {

// The profile's server serving, every probe answered.
runtimeops::LiveStatus Serving() {
  // The baseline the Status tests start from. Each caller gets its own copy, so a case may spoil
  // some fields without touching the next case. The values must agree with `kServingLines`, which
  // spells out how they are drawn.
  runtimeops::LiveStatus s;
  s.BaseURL = "http://127.0.0.1:8001";
  s.Port = 8001;
  s.PortFromProfile = true;
  s.ActiveProfilePath = "/h/varnex/profiles/generated/p.env";
  s.ProfileFound = true;
  s.Container = "vllm-p";
  s.TmuxTarget = "vllm:vllm-server";
  s.DockerChecked = s.DockerReachable = s.ContainerFound = s.ContainerRunning = true;
  s.ContainerState = "running";
  s.TmuxChecked = s.TmuxBinary = s.WindowFound = true;
  s.PortChecked = true;
  s.PortListeners = 2;
  s.Health = {.Success = true, .Status = 200};
  s.Models = {.Success = true, .Status = 200, .Model = "org/m"};
  s.LiveModel = "org/m";
  s.ImageRef = "intel/llm-scaler-vllm:1.0";
  s.ImageChecked = s.ImagePresent = true;
  // The GPU query succeeds but lists no devices, hence the zero counts in the last serving line.
  s.PCIeChecked = true;
  s.PCIe.Success = true;
  s.State = "running";
  return s;
}

// One line for each thing drawn from a probe, seven in all, matched whole and including the
// indent. The kept-line count further down relies on this list being complete.
const std::vector<std::string> kServingLines = {
    "  Container: vllm-p — running",
    "  tmux vllm:vllm-server: present",
    "  Port 8001: 2 listener(s)",
    "  Health:     OK (HTTP 200)",
    "  Live model: org/m",
    "  intel/llm-scaler-vllm:1.0 — present",
    "  GPUs: 0   B70: 0",
};

// Each case takes the serving baseline, makes one probe go unanswered, reclassifies the state and
// draws the body. It then checks three things: the replaced lines appear, the remaining serving
// lines are unchanged, and no wording for a failed probe shows up anywhere.
TEST(NotCheckedLines, StatusDrawsAProbeNotCheckedWithWhy) {
  const struct {
    const char* what;
    std::function<void(runtimeops::LiveStatus&)> unseen;
    std::vector<std::string> lines;  ///< the lines that change, in place of the serving ones
  } cases[] = {
      {"docker ps did not answer: the container, and the image Docker was not asked for",
       [](auto& s) {
         // Docker is the one case that changes two lines, because the image question also depends
         // on it. `ImageChecked` is cleared as well, and the image line must then borrow Docker's
         // reason, since no `ImageNotChecked` is set here.
         s.DockerReachable = s.ContainerFound = s.ContainerRunning = false;
         s.ContainerState = "";
         s.DockerErr = "the container listing failed: docker timed out after 10s";
         s.DockerNotChecked = "docker did not answer in 10s";
         s.ImageChecked = s.ImagePresent = false;
       },
       {"  Container: vllm-p — not checked (docker did not answer in 10s)",
        "  intel/llm-scaler-vllm:1.0 — not checked (docker did not answer in 10s)"}},
      {"tmux did not answer",
       [](auto& s) {
         // `TmuxBinary` stays true: the program exists and merely gave no answer, so the line must
         // not read as a missing window.
         s.WindowFound = false;
         s.TmuxErr = "tmux timed out after 10s";
         s.TmuxNotChecked = "tmux did not answer in 10s";
       },
       {"  tmux vllm:vllm-server: not checked (tmux did not answer in 10s)"}},
      {"the port scan did not finish",
       [](auto& s) {
         // The listener count is zeroed along with the flag, so a drawing that ignored the reason
         // would show zero listeners as if that had been found.
         s.PortChecked = false;
         s.PortListeners = 0;
         s.PortNotChecked = "the port scan did not finish in 10s";
       },
       {"  Port 8001: not checked (the port scan did not finish in 10s)"}},
      {"the health request got no answer in its time",
       [](auto& s) {
         // Assigning a whole new value resets the success flag and the HTTP status too, leaving
         // nothing of the earlier 200 to be drawn.
         s.Health = {.Err = "context deadline exceeded"};
         s.HealthNotChecked = "http://127.0.0.1:8001/health did not answer in 10s";
       },
       {"  Health:     not checked (http://127.0.0.1:8001/health did not answer in 10s)"}},
      {"the model list got no answer in its time",
       [](auto& s) {
         s.Models = {.Err = "context deadline exceeded"};
         // The model name is held apart from the `Models` result, so it needs clearing as well or
         // the old name could still be drawn.
         s.LiveModel = "";
         s.ModelsNotChecked = "http://127.0.0.1:8001/v1/models did not answer in 10s";
       },
       {"  Live model: not checked (http://127.0.0.1:8001/v1/models did not answer in 10s)"}},
      {"the image look got no answer",
       [](auto& s) {
         // Unlike the Docker case, `ImageChecked` stays true here: the image was asked about, and
         // the reason comes from its own field.
         s.ImagePresent = false;
         s.ImageErr = "docker timed out after 10s";
         s.ImageNotChecked = "docker did not answer in 10s";
       },
       {"  intel/llm-scaler-vllm:1.0 — not checked (docker did not answer in 10s)"}},
      {"xpu-smi did not answer",
       [](auto& s) {
         // This line has no label of its own, so the expected text is only the indent and the
         // reason, in place of the GPU counts.
         s.PCIe = {.Err = "xpu-smi timed out after 10s"};
         s.PCIeNotChecked = "xpu-smi did not answer in 10s";
       },
       {"  not checked (xpu-smi did not answer in 10s)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    runtimeops::LiveStatus s = Serving();
    c.unseen(s);
    // The baseline sets its state by hand. Without this call the check for "bad" below would pass
    // on the old "running" whatever the case had changed.
    s.State = runtimeops::classifyLive(s);
    const std::vector<std::string> body = statusBody(s);
    // The word comes from what answered: a server that answered is never bad.
    EXPECT_NE(s.State, "bad");
    for (const auto& line : c.lines) {
      EXPECT_NE(std::find(body.begin(), body.end(), line), body.end()) << line << "\n"
                                                                       << sys::Join(body, "\n");
    }
    // Every other probe's line stands as it was; none says it failed.
    size_t kept = 0;
    for (const auto& line : kServingLines) {
      // Counts the serving lines that survived, as whole-line matches.
      kept += std::find(body.begin(), body.end(), line) != body.end() ? 1 : 0;
    }
    // Ties the two lists together: the Docker case keeps 5 lines and replaces 2, the others keep 6
    // and replace 1, each making 7. A case that disturbed an unrelated line would fall short.
    EXPECT_EQ(kept + c.lines.size(), kServingLines.size()) << sys::Join(body, "\n");
    const std::string all = sys::Join(body, "\n");
    // Phrases for a probe that did answer, but badly. They are searched for in the joined body, so
    // one appearing inside any line fails the case.
    for (const char* failed : {"unknown — tmux did not answer", "not responding", "query failed",
                               "docker unavailable", "probe error", " — missing"}) {
      EXPECT_FALSE(sys::Contains(all, failed)) << failed << "\n" << all;
    }
  }
}

// Pins the state for an unanswered health request while everything else, including the model list,
// answered well. The table above only rules out "bad"; here the word, its headline and its
// severity are all fixed.
TEST(NotCheckedLines, StatusSaysUnknownWhereWhatWasCheckedDoesNotDecide) {
  runtimeops::LiveStatus s = Serving();
  s.Health = {.Err = "context deadline exceeded"};
  s.HealthNotChecked = "http://127.0.0.1:8001/health did not answer in 10s";
  s.State = runtimeops::classifyLive(s);
  EXPECT_EQ(s.State, "unknown");
  EXPECT_EQ(statusBody(s).front(), "Status:   UNKNOWN");
  EXPECT_EQ(liveStatusState(s.State), 2) << "a warning, neither ok nor bad";
}

// The readiness baseline: a found profile, Docker and tmux reachable, a free port and no server
// answering. Health and models count as checked without success, so a case must supply a reason to
// have them drawn as not checked.
runtimeops::Readiness Quiet() {
  runtimeops::Readiness r;
  r.ProfileFound = true;
  r.ProfileStatus = "found";
  r.Container = "vllm-test";
  r.Port = "8000";
  r.PortChecked = true;
  r.DockerChecked = r.DockerReachable = true;
  r.TmuxChecked = r.TmuxAvailable = r.TmuxSession = true;
  r.BaseURL = "http://127.0.0.1:8000";
  r.HealthChecked = r.ModelsChecked = true;
  r.State = "ready";
  return r;
}

// The cases change one probe each on a fresh `Quiet()` value. The expected line must match whole,
// while the unwanted text is looked for as a substring of all the lines together.
TEST(NotCheckedLines, TheStartScreenDrawsAProbeNotCheckedWithWhy) {
  const struct {
    const char* what;
    std::function<void(runtimeops::Readiness&)> unseen;
    std::string line;     ///< the probe's line
    std::string instead;  ///< what it must not say
  } cases[] = {
      {"the port scan",
       [](auto& r) {
         // Both the cleared flag and the reason are set; the reason has to win over the "free"
         // that an untouched `PortBusy` would otherwise suggest.
         r.PortChecked = false;
         r.PortNotChecked = "the port scan did not finish in 9s";
       },
       "  port: not checked (the port scan did not finish in 9s)", "  port: free"},
      {"docker",
       [](auto& r) {
         // `DockerChecked` stays true, so a drawing that looked only at reachability would blame
         // Docker itself.
         r.DockerReachable = false;
         r.DockerError = "the container listing failed: docker timed out after 9s";
         r.DockerNotChecked = "docker did not answer in 9s";
       },
       "  container: not checked (docker did not answer in 9s)", "docker not reachable"},
      {"tmux",
       [](auto& r) {
         r.TmuxAvailable = r.TmuxSession = false;
         r.TmuxError = "tmux timed out after 9s";
         r.TmuxNotChecked = "tmux did not answer in 9s";
       },
       "  tmux: not checked (tmux did not answer in 9s)", "tmux: did not answer"},
      {"the health request",
       [](auto& r) { r.HealthNotChecked = "http://127.0.0.1:8000/health did not answer in 9s"; },
       "  health: not checked (http://127.0.0.1:8000/health did not answer in 9s)",
       "no healthy response"},
      {"the model list",
       [](auto& r) { r.ModelsNotChecked = "http://127.0.0.1:8000/v1/models did not answer in 9s"; },
       "  serving: not checked (http://127.0.0.1:8000/v1/models did not answer in 9s)", "—"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    runtimeops::Readiness r = Quiet();
    c.unseen(r);
    const std::vector<std::string> lines = readyRuntimeDetailLines(r);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << sys::Join(lines, "\n");
    EXPECT_FALSE(sys::Contains(sys::Join(lines, "\n"), c.instead)) << sys::Join(lines, "\n");
  }
}

TEST(NotCheckedLines, TheStopScreenSaysATmuxNeverAskedWasNotChecked) {
  // Docker's listing spent the whole limit: tmux was not asked at all.
  runtimeops::StopPlan p;
  // The checked flags stay true even with a reason set, so the reasons decide what is drawn, not
  // the flags.
  p.DockerChecked = true;
  p.DockerError = "the container listing failed: docker timed out after 56s";
  p.DockerNotChecked = "docker did not answer in 56s";
  p.TmuxChecked = true;
  p.TmuxError = "tmux timed out after 56s";
  p.TmuxNotChecked = "no time was left of the 56s limit";
  p.PortChecked = true;
  p.PortBusy = true;
  // Compares the complete list, which fixes the order container, tmux, port and rules out extra
  // lines.
  EXPECT_EQ(stopPlanDetailLines(p),
            (Lines{"  container: not checked (docker did not answer in 56s)",
                   "  tmux: not checked (no time was left of the 56s limit)",
                   "  port: busy (a listener is present)"}));
  // A tmux that answered with a failure of its own is still said to have.
  p.TmuxNotChecked.clear();
  // With the reason cleared, an error alone selects the other wording. The error's own text is not
  // part of the expected line, and index 1 is the tmux line by the order checked above.
  p.TmuxError = "server exited unexpectedly";
  EXPECT_EQ(stopPlanDetailLines(p)[1], "  tmux: did not answer (read-only)");
}

// Spoils every drawn probe at once, unlike the one-at-a-time tables, so each line must pick up its
// own reason and not a neighbour's.
TEST(NotCheckedLines, DiagnosticsDrawAProbeNotCheckedWithWhy) {
  probe::Diagnostics d;
  d.Port = 8000;
  d.Ports.Port = 8000;
  d.LoadAvg = "0.10 0.20 0.30 1/100 42";
  // The health error is set beside its reason, as the GPU and tmux errors are below, to show that
  // the reason takes precedence over the error.
  d.Health.Err = "context canceled";
  d.HealthNotChecked = "no time was left of the 48s limit";
  d.ModelsNotChecked = "no time was left of the 48s limit";
  d.PortsNotChecked = "the port scan did not finish in 8s";
  d.ProcsNotChecked = "the process scan did not finish in 8s";
  d.GPU.Err = "xpu-smi timed out after 8s";
  d.GPUNotChecked = "xpu-smi did not answer in 8s";
  d.Tmux.Err = "tmux timed out after 8s";
  d.Tmux.Unseen = true;
  d.TmuxNotChecked = "tmux did not answer in 8s";
  // Set by hand: this test covers the drawing only, not how the verdict is reached.
  d.Verdict = probe::kDiagAttention;
  const std::vector<std::string> body = diagBody(d);
  for (const char* line :
       {"HTTP health: not checked (no time was left of the 48s limit)",
        "Live model:  not checked (no time was left of the 48s limit)",
        "Port 8000: not checked (the port scan did not finish in 8s)",
        "Suspicious processes: not checked (the process scan did not finish in 8s)",
        "GPU discovery: not checked (xpu-smi did not answer in 8s)",
        "tmux: not checked (tmux did not answer in 8s)"}) {
    EXPECT_NE(std::find(body.begin(), body.end(), line), body.end()) << line << "\n"
                                                                     << sys::Join(body, "\n");
  }
  const std::string all = sys::Join(body, "\n");
  // Empty results would read as "no listeners found" or "0 match(es)", which claims a scan that
  // never finished. The colon in the last phrase matters: it separates the error wording from the
  // expected "tmux did not answer in 8s".
  for (const char* failed :
       {"BAD", "no listeners found", "0 match(es)", "unavailable", "tmux did not answer:"}) {
    EXPECT_FALSE(sys::Contains(all, failed)) << failed << "\n" << all;
  }
}

}  // namespace not_checked_lines_test
}  // namespace
}  // namespace varnex::frontend
