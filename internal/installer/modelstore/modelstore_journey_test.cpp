// A container job that fails says why: after docker's exit status comes the
// last line the container printed, and a line showing that the host could
// not reach the network is followed by a hint saying so.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/installer/images/eager.hpp"
#include "internal/installer/images/oplog.hpp"
#include "internal/installer/images/pull.hpp"
#include "internal/installer/modelstore/hf_auth.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/modelstore/model_runner.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/installer/runners/image_runner.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

using testing::TestCtx;

// Only passed along as an argument: every docker these tests run is a script on a fake PATH, so no
// image of this name has to exist.
constexpr const char* kImage = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
// The same text goes into the job's configuration and into what one fake container prints.
// Redaction can only be checked while the two match.
constexpr const char* kToken = "hf_journeySecretToken42";
// Has no leading space, so expectations add the joining " " themselves, and code that strips the
// hint must remove one byte more than its size.
const std::string kHint = "(no network access to the model host?)";

// What huggingface_hub prints when the host cannot resolve the Hub's name.
const std::string kNoDNS =
    "requests.exceptions.ConnectionError: (MaxRetryError(\"HTTPSConnectionPool(host='huggingface.co',"
    " port=443): Max retries exceeded with url: /api/models/org/model/revision/main (Caused by "
    "NameResolutionError(\"<urllib3.connection.HTTPSConnection object at 0x7f>: Failed to resolve "
    "'huggingface.co' ([Errno -3] Temporary failure in name resolution)\"))\"), '(Request ID: "
    "1f2e)')";

// A docker on PATH whose "run" prints `out` on standard output, then `err` on
// standard error, byte for byte, and exits with `status`.
void FakeDocker(testkit::FakePath& path, const testkit::TempDir& dir, const std::string& out,
                const std::string& err, int status) {
  // The streams travel through files and cat rather than sitting inside the script, so escape
  // bytes, quotes and blank lines need no shell quoting.
  const std::string out_file = dir.Write("run.out", out);
  const std::string err_file = dir.Write("run.err", err);
  // "info" succeeds silently, so a check that the engine answers cannot take the case's failure
  // for its own. Any other subcommand plays the failing container, whatever its arguments.
  // Standard output is finished before standard error starts, which makes the last line of `err`
  // the last one printed whenever `err` is not empty.
  path.AddScript("docker", "[ \"$1\" = info ] && exit 0\n"
                           "cat " + sys::ShellQuote(out_file) + "\n"
                           "cat " + sys::ShellQuote(err_file) + " >&2\n"
                           "exit " + std::to_string(status) + "\n");
}

// One row drives three jobs: the estimate, the token check and the download. A row therefore may
// not depend on which command the container was asked to run.
struct Case {
  const char* what;
  std::string out, err;  ///< what the container prints on each stream
  int status;
  // Compared for equality, so it holds the exit status prefix, the chosen line and, where due, the
  // hint.
  std::string want;  ///< the job's error
};

// The same container outcomes for every downloader job.
std::vector<Case> Cases() {
  // In the first row the last line printed is three spaces. The job must skip it, take the line
  // before, strip the colour codes and append the hint. The third row likewise steps back over the
  // --help pointer, and the last row has nothing to add, so not even a colon follows the status.
  return {
      {"no name resolution, behind a progress bar and colours",
       "Fetching 2 files:   0%|          | 0/2 [00:00<?, ?it/s]\n",
       "\x1b[31m" + kNoDNS + "\x1b[0m\n   \n", 1,
       "docker exited with status 1: " + kNoDNS + " " + kHint},
      {"a refused token is named, the token redacted, no network hint",
       "Traceback (most recent call last):\n",
       "huggingface_hub.errors.GatedRepoError: 401 Client Error for token " + std::string(kToken) +
           "\n",
       1,
       "docker exited with status 1: huggingface_hub.errors.GatedRepoError: 401 Client Error for "
       "token " + std::string(kRedacted)},
      {"the docker client's own error, not its --help pointer", "",
       "docker: Error response from daemon: pull access denied for x.\n"
       "Run 'docker run --help' for more information\n",
       125, "docker exited with status 125: docker: Error response from daemon: pull access denied for x."},
      {"an engine that cannot be reached is no network failure", "",
       "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon "
       "running?\n",
       1,
       "docker exited with status 1: Cannot connect to the Docker daemon at "
       "unix:///var/run/docker.sock. Is the docker daemon running?"},
      {"nothing printed", "", "", 1, "docker exited with status 1"},
  };
}

// Fields not set here keep the defaults of DownloadConfig. The token must be set, since one case
// expects it to be redacted.
DownloadConfig Config(const std::string& root) {
  DownloadConfig cfg;
  cfg.Image = kImage;
  cfg.ModelRoot = root;
  cfg.Repo = "org/model";
  cfg.HFToken = kToken;
  return cfg;
}

// Both jobs run against the same fake docker and must give the same text, so a change to how one
// of them words its failure shows up here.
TEST(ContainerJobFailure, TheEstimateAndTheTokenCheckNameTheContainersLastLine) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.what);
    testkit::TempDir t;
    testkit::FakePath path;
    FakeDocker(path, t, c.out, c.err, c.status);
    ExecModelRunner runner;
    const DownloadConfig cfg = Config(t.Mkdir("models"));

    EstimateResult est = EstimateModel(TestCtx(), &runner, cfg, "", nullptr);
    EXPECT_FALSE(est.Success);
    EXPECT_EQ(est.Err, c.want);
    // Not implied by the equality above once someone edits the table: it still fails if a token
    // slips into an expected text.
    EXPECT_EQ(est.Err.find(kToken), std::string::npos);

    HFAuthResult who = HFAuthWhoAmI(TestCtx(), &runner, cfg);
    EXPECT_FALSE(who.Success);
    EXPECT_EQ(who.Err, c.want);
  }
}

// Rebuilds the expected attempt note from the expected error, so the table needs no second column
// for the shortened form.
TEST(ContainerJobFailure, EveryDownloadAttemptAndTheJobNameTheContainersLastLine) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.what);
    testkit::TempDir t;
    testkit::FakePath path;
    FakeDocker(path, t, c.out, c.err, c.status);
    ExecModelRunner runner;
    const DownloadConfig cfg = Config(t.Mkdir("models"));
    std::vector<std::string> lines;
    DownloadResult r = DownloadModelStream(
        TestCtx(), &runner, Paths{t.Path("state"), cfg.ModelRoot}, cfg, "s", "",
        [&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_FALSE(r.Success);
    // The fake fails identically each time, so all attempts are used up, for a refused token and
    // for status 125 as well.
    EXPECT_EQ(r.Attempts, 5);
    EXPECT_EQ(r.Err, c.want);
    // Each attempt's note: the reason's first 120 bytes, the hint kept whole.
    std::string note = c.want;
    // The hint is taken off before the cut and put back after it. Cutting the joined text would
    // lose it, as the name resolution error alone is far longer than 120 bytes.
    const bool hinted = note.ends_with(" " + kHint);
    if (hinted) note.resize(note.size() - kHint.size() - 1);
    // The unreachable engine's error has 126 bytes, so its note ends in "daemon ru…". The 92 bytes
    // of the --help case stay whole. Trimming keeps a blank from standing before the ellipsis.
    if (note.size() > 120) note = std::string(sys::TrimSpace(sys::CutUTF8(note, 120))) + "…";
    if (hinted) note += " " + kHint;
    for (int attempt = 1; attempt <= 5; ++attempt) {
      const std::string want = "Attempt " + std::to_string(attempt) + " failed: " + note;
      EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
    }
    // Covers everything handed to the callback, not just the attempt notes.
    for (const auto& l : lines) EXPECT_EQ(l.find(kToken), std::string::npos) << l;
  }
}

TEST(ContainerJobFailure, ThePullAndTheEagerBuildNameDockersLastLine) {
  // What docker prints for a pull without network (captured on a real host).
  const std::string offline =
      "Error response from daemon: Get \"https://registry-1.docker.io/v2/\": dial tcp: lookup "
      "registry-1.docker.io on 10.0.0.1:53: no such host";
  testkit::TempDir state;
  testkit::FakePath path;
  // `offline` stands inside single quotes in the script, so it must not contain one. The build
  // error is itself the printf format, which turns \033 into the escape byte and would misread a
  // percent sign.
  path.AddScript("docker", "case \"$1\" in\n"
                           "info) exit 0 ;;\n"
                           "pull) printf '%s\\n' '" + offline + "' >&2; exit 1 ;;\n"
                           "build) echo 'Step 1/9 : ARG BASE'; printf '\\033[1mERROR: failed to "
                           "solve: process \"/bin/sh -c pip install x\" did not complete "
                           "successfully: exit code: 1\\033[0m\\n' >&2; exit 1 ;;\n"
                           "esac\nexit 1\n");
  ExecImageRunner runner;
  const Paths paths{state.path(), ""};

  PullResult pulled = PullImageStream(sys::Context::Background(), &runner, paths, nullptr,
                                      "intel/llm-scaler-vllm:0.14.0-b8.3.2", "s",
                                      std::chrono::hours(1));
  EXPECT_FALSE(pulled.Success);
  // The attempt count comes first, then the reason once, not once per attempt. "no such host" is
  // what earns the hint.
  EXPECT_EQ(pulled.Err, "failed after 5/5 pull attempts: docker exited with status 1: " + offline +
                            " " + kHint);

  EagerBuildResult built = BuildEagerImageStream(sys::Context::Background(), &runner, paths,
                                                 nullptr, kImage, "s");
  EXPECT_FALSE(built.Success);
  // The bold codes are gone, the step line from standard output is not chosen, and a failed pip
  // command gets no hint.
  EXPECT_EQ(built.Err,
            "docker exited with status 1: ERROR: failed to solve: process \"/bin/sh -c pip install "
            "x\" did not complete successfully: exit code: 1");
}

TEST(ContainerJobFailure, ReadingTheLastLine) {
  struct LineCase {
    const char* what;
    std::string line;
    std::string meaningful;
    bool no_network;
  };
  // "Connection refused" appears in two rows with opposite answers: it counts as a network failure
  // unless the line is about the engine's unix socket.
  const LineCase cases[] = {
      {"escapes and blanks go", "\x1b[1;31m  Error: boom \x1b[0m", "Error: boom", false},
      {"an OSC title goes", "\x1b]0;title\x07OSError: x", "OSError: x", false},
      {"a blank line says nothing", " \t ", "", false},
      {"punctuation says nothing", "-----", "", false},
      {"a progress bar says nothing", "model.safetensors:  40%|████      | 2.0G/5.0G", "", false},
      {"docker's --help pointer says nothing",
       "Run 'docker run --help' for more information", "", false},
      {"a curl-style resolution failure", "curl: (6) Could not resolve host: huggingface.co",
       "curl: (6) Could not resolve host: huggingface.co", true},
      {"a refused connection", "ConnectionRefusedError: [Errno 111] Connection refused",
       "ConnectionRefusedError: [Errno 111] Connection refused", true},
      {"an unreachable network", "OSError: [Errno 101] Network is unreachable",
       "OSError: [Errno 101] Network is unreachable", true},
      {"the Hub's offline advice",
       "LocalEntryNotFoundError: cannot find the requested files in the local cache. Please check "
       "your internet connection and try again.",
       "LocalEntryNotFoundError: cannot find the requested files in the local cache. Please check "
       "your internet connection and try again.",
       true},
      {"the engine's socket is not the network",
       "dial unix /var/run/docker.sock: connect: connection refused",
       "dial unix /var/run/docker.sock: connect: connection refused", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both functions get the raw line, escapes included, so neither may rely on the other having
    // cleaned it.
    EXPECT_EQ(meaningfulLine(c.line), c.meaningful);
    EXPECT_EQ(showsNoNetwork(c.line), c.no_network);
  }

  // Only a command that ran and exited with a status gets the line.
  sys::CmdResult exited;
  exited.ExitCode = 2;
  exited.Err = "docker exited with status 2";
  EXPECT_EQ(withPrintedLine(exited.Err, exited, "OSError: x"),
            "docker exited with status 2: OSError: x");
  sys::CmdResult timed_out;
  timed_out.Err = "docker timed out after 5m0s";
  // A timeout keeps its own text, even though a printed line is at hand.
  EXPECT_EQ(withPrintedLine(timed_out.Err, timed_out, "OSError: x"), timed_out.Err);
  // A very long line is cut, never inside a character; the hint stays.
  const std::string long_line = std::string(399, 'a') + "é name resolution";
  // The "é" takes bytes 400 and 401, so a cut at 400 bytes would split it; the whole character
  // goes and 399 remain. The words that call for the hint lie beyond the cut, so the line must be
  // judged in full before it is shortened.
  const std::string got = withPrintedLine(exited.Err, exited, long_line);
  EXPECT_EQ(got, exited.Err + ": " + std::string(399, 'a') + "… " + kHint);
}

}  // namespace
}  // namespace varnex::installer
