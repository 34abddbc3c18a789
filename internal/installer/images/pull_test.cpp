/*
 * Checks how an image reference is resolved, how the log path and the stamps are derived from it,
 * and how the pull retries, reports and records its work, all against a scripted docker rather
 * than a real engine. AddPullDocker writes that script and PullFixture gives a pull its own
 * folders and runner. Collected gathers the lines handed to the callback, which the tests compare
 * with the result's output, the log file and the docker commands run. The script keeps its state
 * in files of the fake's log folder: a successful pull leaves a marker there, and the later image
 * inspect looks for it. A fixture therefore serves one pull scenario and is built anew for each
 * table case.
 */
#include "internal/installer/images/pull.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

using namespace std::chrono_literals;

// The part before the colon is also the default repository the cases below expect, so changing it
// here breaks the bare-tag cases too.
const std::string kRef = "intel/llm-scaler-vllm:0.14.0-b8.3.1";

// An empty err marks a case that must resolve; any other text must match the error message
// exactly.
TEST(ResolveImageRef, TypedInputBecomesAPinnedReference) {
  struct Case {
    const char* what;
    std::string repository, input, want, err;
  };
  const std::string kLatest(kLatestRefusal);
  // A blank repository falls back to the default, but a named one is not trimmed: " example/vllm "
  // keeps its blanks and fails the character check, while blanks around the typed input are
  // dropped. The refusal of latest looks at the whole tag, so "latest-b8" passes.
  const Case cases[] = {
      {"bare tag under the default repository", "", "0.14.0-b8.3.1", kRef, ""},
      {"bare tag under a blank default repository", "  ", "0.14.0-b8.3.1", kRef, ""},
      {"bare tag under a named repository", "example/vllm", "1.2", "example/vllm:1.2", ""},
      {"full reference trimmed", "", "  " + kRef + "\t", kRef, ""},
      // A repository without a tag would be ":latest" to Docker.
      {"a slash without a colon names a repository, no tag", "", "a/b", "",
       std::string(kUntaggedRefusal)},
      {"digest passes unchanged", "",
       "intel/"
       "llm-scaler-vllm@sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
       "intel/llm-scaler-vllm@sha256:"
       "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
       ""},
      {"a tag that only begins with latest", "", "latest-b8", "intel/llm-scaler-vllm:latest-b8",
       ""},
      {"blank input", "", " \t ", "", "image reference is empty"},
      {"full reference ending in :latest", "", "intel/llm-scaler-vllm:latest", "", kLatest},
      {"bare tag latest", "", "latest", "", kLatest},
      {"bare tag latest under a named repository", "example/vllm", "latest", "", kLatest},
      {"a repository with blanks is used with them", " example/vllm ", "1.2", "",
       "image reference contains disallowed characters"},
      {"an inner blank", "", "intel/llm scaler:1", "",
       "image reference contains disallowed characters"},
      {"shell punctuation", "", "x:1;rm", "", "image reference contains disallowed characters"},
      {"non-ASCII letter", "", "intel/vllm:1.é", "",
       "image reference contains disallowed characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = ResolveImageRef(c.repository, c.input);
    // The ASSERT before each access ends the test on a mismatch, so value() is not read from an
    // error, nor error() from a value.
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(got.value(), c.want);
    } else {
      ASSERT_FALSE(got.ok()) << got.value();
      EXPECT_EQ(got.error().message(), c.err);
    }
  }
}

// Just the two separators change; dots, dashes and the "@" of a digest stay. The port colon is
// treated like the tag colon, so "reg.example:5000/a" begins "reg.example_5000_a".
TEST(SafeImageName, SlashesAndColonsBecomeUnderscores) {
  EXPECT_EQ(SafeImageName(kRef), "intel_llm-scaler-vllm_0.14.0-b8.3.1");
  EXPECT_EQ(SafeImageName("reg.example:5000/a/b@sha256:ab"), "reg.example_5000_a_b@sha256_ab");
  EXPECT_EQ(SafeImageName(""), "");
}

// The stamp is the last part of the file name. A blank one becomes "ts" here, unlike the "unknown"
// that stampOrUnknown gives for the same input.
TEST(ImagePullLogPath, NamedAfterTheImageAndTheStamp) {
  Paths paths{.StateRoot = "/home/u/varnex", .ModelRoot = "/home/u/varnex-models"};
  EXPECT_EQ(ImagePullLogPath(paths, kRef, "20260102-030405"),
            "/home/u/varnex/logs/archive/image-pull-intel_llm-scaler-vllm_0.14.0-b8.3.1-"
            "20260102-030405.log");
  EXPECT_EQ(ImagePullLogPath(paths, kRef, "  "),
            "/home/u/varnex/logs/archive/image-pull-intel_llm-scaler-vllm_0.14.0-b8.3.1-ts.log");
  // A stamp that is not blank is used as given, blanks included.
  EXPECT_EQ(ImagePullLogPath(paths, "a:1", " s "),
            "/home/u/varnex/logs/archive/image-pull-a_1- s .log");
}

// The pull's INSPECTED_AT value shows the same fallback when no stamp is given, as the last test
// of the file checks.
TEST(StampOrUnknown, BlankBecomesUnknown) {
  EXPECT_EQ(stampOrUnknown("20260102-030405"), "20260102-030405");
  EXPECT_EQ(stampOrUnknown(""), "unknown");
  EXPECT_EQ(stampOrUnknown(" \t"), "unknown");
}

// Fractions are cut, not rounded: 125.9 s gives "2m5s". A negative duration counts as zero, and
// minutes run on past the hour, so 5400 s is "90m0s".
TEST(FmtElapsed, WholeMinutesAndSeconds) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  };
  const Case cases[] = {
      {-5s, "0m0s"},  {0s, "0m0s"},  {999ms, "0m0s"},  {61s, "1m1s"},
      {125s, "2m5s"}, {60s, "1m0s"}, {5400s, "90m0s"}, {125s + 900ms, "2m5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmtElapsed(c.d), c.want) << c.d.count();
}

TEST(ImageExists, AsksDockerImageInspectThroughTheRunner) {
  testkit::FakePath path;
  // This docker appends its arguments to a file before it answers, so refused and failed commands
  // leave a line as well. It matches the whole argument string, and an inspect of another
  // reference ends with status 1.
  path.AddScript("docker",
                 "echo \"$*\" >> \"$VARNEX_FAKE_LOG/docker.args\"\n"
                 "case \"$*\" in\n"
                 "  info) exit 0 ;;\n"
                 "  'image inspect " +
                     kRef +
                     "') echo '[{}]'; exit 0 ;;\n"
                     "  *) echo 'Error: No such image' >&2; exit 1 ;;\n"
                     "esac\n");
  ExecImageRunner runner;
  // The deadline keeps a docker that hangs from hanging the test.
  auto ctx = sys::Context::Background().WithTimeout(20s);
  EXPECT_TRUE(ImageExists(ctx, &runner, kRef));
  EXPECT_FALSE(ImageExists(ctx, &runner, "intel/llm-scaler-vllm:9.9"));
  // Without a runner the answer is false rather than a crash.
  EXPECT_FALSE(ImageExists(ctx, nullptr, kRef));
  // A reference the allow-list refuses never reaches docker.
  EXPECT_FALSE(ImageExists(ctx, &runner, "x;rm -rf"));
  // The file is read after all four calls, so a command started by the call without a runner or by
  // the refused reference would show up as an extra line.
  auto args = sys::ReadFile(path.log_dir() + "/docker.args");
  ASSERT_TRUE(args.ok());
  // The runner asks whether docker answers once, with its first command.
  EXPECT_EQ(args.value(),
            "info\nimage inspect " + kRef + "\nimage inspect intel/llm-scaler-vllm:9.9\n");
}

// ---- the pull ---------------------------------------------------------------

const std::string kImageID =
    "sha256:4f0c3e1d9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d";

// A docker for the pull: "info" answers, "pull" fails its first `failures`
// runs (progress on standard output, the daemon's complaint on standard
// error, status 1) and then succeeds, and "image inspect" finds the image
// once a pull has succeeded. `pull_body` replaces the whole pull behaviour
// when given. The metadata answers are fixed; one value holds a quote.
void AddPullDocker(testkit::FakePath& path, int failures, const std::string& pull_body = "") {
  // This marker is what makes the image present: the pull branch creates it and the image branch
  // tests for it. A pull_body must create it itself, under the name "pulled", if the image is to
  // be found afterwards.
  const std::string pulled = path.log_dir() + "/pulled";
  const std::string count = path.log_dir() + "/pulls";
  std::string pull = pull_body;
  if (pull.empty()) {
    // The run number is kept in a file because each docker call is a new process. With failures =
    // 2, runs 1 and 2 exit with status 1 before the marker is written, and run 3 passes the test
    // and writes it.
    pull = "n=$(($(cat " + count + " 2>/dev/null || echo 0) + 1)); echo $n > " + count + "\n" +
           "echo '0.14.0-b8.3.1: Pulling from intel/llm-scaler-vllm'\n"
           "if [ $n -le " +
           std::to_string(failures) +
           " ]; then\n"
           "  echo 'Error response from daemon: net/http: TLS handshake timeout' >&2; exit 1\n"
           "fi\n"
           "echo 'Digest: sha256:feedbeef'\n"
           "echo 'Status: Downloaded newer image for " +
           kRef +
           "'\n"
           ": > " +
           pulled + "\n";
  }
  // The branches pick answers by argument position. In "docker image inspect REF --format F" the
  // reference is $3 and the format $5, empty for a plain presence check; in "docker run --rm
  // --entrypoint bash REF -lc SCRIPT" the script is $7. Changing the order of those arguments in
  // the pull or the probe means changing these numbers. A pull body that does not exit falls
  // through to "exit 0", and an unknown command ends with status 2.
  const std::string then =
      "case \"$1\" in\n"
      "info) exit 0 ;;\n"
      "pull)\n" +
      pull +
      "exit 0 ;;\n"
      "image)\n"
      "  [ -e " +
      pulled +
      " ] || { echo '[]'; echo 'Error: No such image: '\"$3\" >&2; exit 1; }\n"
      "  case \"$5\" in\n"
      "  '{{.Id}}'*) printf '%s\\t%s\\t%s\\n' '" +
      kImageID +
      "' '2026-03-01T10:20:30.123456789Z' 21474836480 ;;\n"
      "  '{{json'*) echo '[\"bash\",\"-c\",\"echo '\\''ready'\\''\"]' ;;\n"
      "  *) echo '[{}]' ;;\n"
      "  esac\n"
      "  exit 0 ;;\n"
      "run)\n"
      "  case \"$7\" in\n"
      "  *__version__*) printf '0.14.0\\n/usr/lib/python3/dist-packages/vllm/__init__.py\\n' ;;\n"
      "  *QUANTIZATION_METHODS*) echo 'awq gptq fp8 compressed-tensors auto-round' ;;\n"
      "  esac\n"
      "  exit 0 ;;\n"
      "esac\n"
      "exit 2\n";
  path.Add("docker", {.then = then});
}

// The docker runs of a fake journal other than the reachability tests.
std::vector<std::string> DockerWork(const testkit::FakePath& path) {
  std::vector<std::string> out;
  for (auto& line : path.Journal()) {
    // Dropping the reachability test leaves the expected lists with just the commands the pull and
    // its probe ask for.
    if (line != "docker info") out.push_back(line);
  }
  return out;
}

// Collects the lines handed to the callback.
struct Collected {
  std::mutex mu;
  std::vector<std::string> lines;
  // The function holds a pointer to this object, so the object must outlive the pull. Each line is
  // copied under the lock, since the view is only borrowed for the call; the tests read the lines
  // without the lock once the pull has returned.
  sys::LineFunc fn() {
    return [this](std::string_view l) {
      std::lock_guard<std::mutex> lock(mu);
      lines.emplace_back(l);
    };
  }
};

// The order of the members matters: paths is built from home, and members are initialised in the
// order they are declared. The state folder itself is not created here, which lets a test check
// that a refused pull leaves none behind.
struct PullFixture {
  testkit::TempDir home;
  testkit::FakePath path;
  Paths paths{.StateRoot = home.Path("varnex"), .ModelRoot = home.Path("varnex-models")};
  ExecImageRunner runner;
};

// The two lines that open an attempt, in the order the callback receives them.
std::vector<std::string> AttemptBlock(int attempt) {
  return {fmt::format("Pull attempt {}/5.", attempt), "Existing Docker layer cache is preserved."};
}

// The two vectors must be different objects, because insert may not be given a range of the vector
// it grows.
void Append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Follows one pull from end to end: two failures, a success, then the log, the cache file, the
// metadata and the exact docker commands.
TEST(PullImageStream, SucceedsOnTheThirdAttempt) {
  PullFixture f;
  AddPullDocker(f.path, 2);
  Collected got;
  PullResult r = PullImageStream(sys::Context::Background(), &f.runner, f.paths, got.fn(), kRef,
                                 "20260301-102030");

  // Docker's standard output and standard error both reach the callback, so the daemon's complaint
  // appears among the progress lines.
  const std::vector<std::string> failed = {
      "0.14.0-b8.3.1: Pulling from intel/llm-scaler-vllm",
      "Error response from daemon: net/http: TLS handshake timeout"};
  std::vector<std::string> want;
  // A retry line follows each failed attempt, giving 5 lines per failure. With the 5 lines of the
  // good attempt the whole list has 15.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    Append(want, AttemptBlock(attempt));
    Append(want, failed);
    want.push_back("Retrying pinned image pull.");
  }
  Append(want, AttemptBlock(3));
  Append(want, {"0.14.0-b8.3.1: Pulling from intel/llm-scaler-vllm", "Digest: sha256:feedbeef",
                "Status: Downloaded newer image for " + kRef});
  EXPECT_EQ(got.lines, want);

  EXPECT_TRUE(r.Success);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Ref, kRef);
  // The result keeps the last 12 lines. Of the 15 here the first three are gone, while the
  // callback and the log have them all.
  EXPECT_EQ(r.Output, sys::Join({want.end() - 12, want.end()}, "\n"));
  EXPECT_EQ(r.LogPath, f.home.Path("varnex/logs/archive/"
                                   "image-pull-intel_llm-scaler-vllm_0.14.0-b8.3.1-"
                                   "20260301-102030.log"));
  // Header, every line, and no trailer.
  EXPECT_EQ(sys::ReadFile(r.LogPath).value_or("<missing>"),
            "Pulling exact pinned tag: " + kRef + "\n" + sys::Join(want, "\n") + "\n");

  // The cache file is named by SafeImageName's rule and compared byte for byte with the golden
  // file, so a change to the format, or to the fake's fixed answers it records, needs a new golden
  // file.
  EXPECT_EQ(r.CachePath,
            f.home.Path("varnex/cache/images/intel_llm-scaler-vllm_0.14.0-b8.3.1.env"));
  auto golden = sys::ReadFile(testkit::TestdataPath("golden/image-cache-pulled.env"));
  ASSERT_TRUE(golden.ok());
  EXPECT_EQ(sys::ReadFile(r.CachePath).value_or("<missing>"), golden.value());
  EXPECT_EQ(sys::FileMode(r.CachePath).value_or(0), 0644);
  EXPECT_EQ(r.Meta.ImageID, kImageID);
  // The fake's list of quantization methods names fp8 but no sym_int4, hence "1" and "0".
  EXPECT_EQ(r.Meta.SupportsFP8, "1");
  EXPECT_EQ(r.Meta.SupportsSymInt4, "0");

  // Three pulls, one presence check after the good one, then the probe;
  // the probe's commands are neither emitted nor logged.
  const std::string pull = "docker pull " + kRef;
  EXPECT_EQ(
      DockerWork(f.path),
      (std::vector<std::string>{
          pull, pull, pull, "docker image inspect " + kRef,
          "docker image inspect " + kRef + " --format " + std::string(kImageMetadataFormat),
          "docker image inspect " + kRef + " --format " + std::string(kImageEntrypointFormat),
          "docker run --rm --entrypoint bash " + kRef + " -lc " + std::string(kVLLMVersionScript),
          "docker run --rm --entrypoint bash " + kRef + " -lc " +
              std::string(kQuantMethodsScript)}));
}

// An attempt can fail in two ways: docker returns an error, or it reports success and the image is
// still not there. The table covers each alone and both mixed.
TEST(PullImageStream, FiveFailedAttempts) {
  struct Case {
    const char* what;
    std::string pull_body;     ///< the fake's pull behaviour
    std::string docker_lines;  ///< what each attempt prints, "\n"-separated
    std::string trailer;       ///< the log's end after the failure line
    std::string err;
  };
  // A zero exit status is not enough for success; the image must also be found by the presence
  // check.
  const std::string absent = "docker pull reported success but the image is not present";
  // The error and the log trailer have different sources. In the last case the first run exits
  // with 0 but leaves no image, and runs 2 to 5 print "unauthorized" and exit with 1: the error
  // still gives the absent image as its reason, while the trailer reports the exit status. In the
  // second case docker returns no error at all, so there is no trailer.
  const Case cases[] = {
      {"docker exits with an error each time",
       "echo 'Error response from daemon: manifest for " + kRef + " not found' >&2; exit 1\n",
       "Error response from daemon: manifest for " + kRef + " not found",
       "\n[pull error] docker exited with status 1\n",
       "failed after 5/5 pull attempts: docker exited with status 1: Error response from daemon: "
       "manifest for " + kRef + " not found"},
      {"docker reports success but the image never appears", "echo 'Status: Image is up to date'\n",
       "Status: Image is up to date", "", "failed after 5/5 pull attempts: " + absent},
      {"absent after a success, then errors: the remembered reason, the last error's trailer",
       "if [ -e \"$VARNEX_FAKE_LOG/once\" ]; then echo 'unauthorized' >&2; exit 1; fi\n"
       ": > \"$VARNEX_FAKE_LOG/once\"; echo 'Status: Image is up to date'\n",
       "", "\n[pull error] docker exited with status 1\n",
       "failed after 5/5 pull attempts: " + absent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PullFixture f;
    // The failure count has no effect here, because a given body replaces the counting script.
    AddPullDocker(f.path, 0, c.pull_body);
    Collected got;
    PullResult r =
        PullImageStream(sys::Context::Background(), &f.runner, f.paths, got.fn(), kRef, "");

    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.Err, c.err);
    // A failed pull leaves the cache path empty and the metadata at its defaults.
    EXPECT_EQ(r.CachePath, "");
    EXPECT_EQ(r.Meta, ImageMeta{});
    std::vector<std::string> attempt_lines;
    int retries = 0;
    for (const auto& l : got.lines) {
      if (l.starts_with("Pull attempt ") || l == "Existing Docker layer cache is preserved.") {
        attempt_lines.push_back(l);
      }
      if (l == "Retrying pinned image pull.") ++retries;
    }
    std::vector<std::string> want_attempts;
    for (int a = 1; a <= 5; ++a) Append(want_attempts, AttemptBlock(a));
    EXPECT_EQ(attempt_lines, want_attempts);
    // Five attempts have four gaps between them, and a retry line belongs to a gap.
    EXPECT_EQ(retries, 4);
    ASSERT_FALSE(got.lines.empty());
    EXPECT_EQ(got.lines.back(), "Failed after 5/5 pull attempts.");
    EXPECT_NE(got.lines[got.lines.size() - 2], "Retrying pinned image pull.")
        << "no retry line after the fifth attempt";
    // The mixed case leaves docker_lines empty, as its attempts do not print the same text. For
    // the others the first four lines are the two opening lines, docker's line and the retry line.
    if (!c.docker_lines.empty()) {
      std::vector<std::string> want = AttemptBlock(1);
      want.push_back(c.docker_lines);
      want.push_back("Retrying pinned image pull.");
      EXPECT_EQ(std::vector<std::string>(got.lines.begin(), got.lines.begin() + 4), want);
    }
    // Each case gives 20 lines: five attempts of three lines, four retry lines and the closing
    // line. The subtraction needs at least 12, so a case with much less output would step before
    // the start of the vector.
    EXPECT_EQ(r.Output, sys::Join({got.lines.end() - 12, got.lines.end()}, "\n"));
    // A blank stamp names the log "ts".
    EXPECT_EQ(sys::BaseName(r.LogPath), "image-pull-intel_llm-scaler-vllm_0.14.0-b8.3.1-ts.log");
    // The header and the trailer are written to the log alone and do not reach the callback. The
    // trailer starts with a line break, which leaves a blank line after the closing message.
    EXPECT_EQ(
        sys::ReadFile(r.LogPath).value_or("<missing>"),
        "Pulling exact pinned tag: " + kRef + "\n" + sys::Join(got.lines, "\n") + "\n" + c.trailer);
  }
}

// A refusal still fills in the reference and the log path, so the path in a result does not prove
// that a log exists.
TEST(PullImageStream, RefusedBeforeAnythingRunsOrIsWritten) {
  struct Case {
    const char* what;
    std::string ref;
    bool runner;
    std::string err;
  };
  const Case cases[] = {
      {"a reference ending in :latest", "intel/llm-scaler-vllm:latest", true,
       std::string(kLatestRefusal)},
      {"no runner", kRef, false, "no docker runner available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PullFixture f;
    // The docker here would succeed at once, so an empty journal shows that the pull was refused
    // and not that it failed.
    AddPullDocker(f.path, 0);
    Collected got;
    PullResult r = PullImageStream(sys::Context::Background(), c.runner ? &f.runner : nullptr,
                                   f.paths, got.fn(), c.ref, "20260301-102030");
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.Err, c.err);
    EXPECT_EQ(r.Ref, c.ref);
    EXPECT_EQ(r.LogPath, ImagePullLogPath(f.paths, c.ref, "20260301-102030"));
    // The full journal is compared, not DockerWork's filtered one: even the reachability test must
    // not have run.
    EXPECT_EQ(f.path.Journal(), std::vector<std::string>{});
    EXPECT_TRUE(got.lines.empty());
    EXPECT_FALSE(sys::PathExists(r.LogPath));
    // Not even the folder for the log may be created before the checks have passed.
    EXPECT_FALSE(sys::PathExists(f.paths.StateRoot));
  }
}

TEST(PullImageStream, AnEndedCallerContextMakesNoFurtherAttempt) {
  PullFixture f;
  AddPullDocker(f.path, 0);
  sys::Context ctx = sys::Context::Background().WithCancel();
  // Cancelling before the call takes timing out of the test. The first attempt is still announced
  // and counted, which is why the messages say 1/5 and not 0/5.
  ctx.Cancel();
  Collected got;
  PullResult r = PullImageStream(ctx, &f.runner, f.paths, got.fn(), kRef, "s");
  EXPECT_FALSE(r.Success);
  EXPECT_TRUE(r.Err.starts_with("stopped after 1/5 pull attempts: ")) << r.Err;
  int attempts = 0;
  for (const auto& l : got.lines) attempts += l == "Pull attempt 1/5." ? 1 : 0;
  EXPECT_EQ(attempts, 1);
  // A stopped pull closes with its own line instead of the "Failed after" line of a pull that used
  // up its attempts.
  EXPECT_EQ(got.lines.back(), "Stopped after 1/5 pull attempts; no further attempt was made.");
}

// The log and the cache file are extras: losing either must leave the pull successful and its
// error empty.
TEST(PullImageStream, StateThatCannotBeWrittenNeverStopsThePull) {
  struct Case {
    const char* what;
    std::string blocker;  ///< a file where a folder should be
    bool log;
    bool cache;
  };
  const Case cases[] = {
      {"no log", "varnex/logs", false, true},
      {"no cache file", "varnex/cache", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PullFixture f;
    // One failure first, so that the retry path also runs without a log.
    AddPullDocker(f.path, 1);
    // A plain file in the folder's place makes creating anything below it fail, whatever rights
    // the test runs with.
    f.home.Write(c.blocker, "not a folder");
    Collected got;
    PullResult r = PullImageStream(sys::Context::Background(), &f.runner, f.paths, got.fn(), kRef,
                                   "20260301-102030");
    EXPECT_TRUE(r.Success) << r.Err;
    EXPECT_EQ(r.Err, "");
    // The failed attempt gives 2 opening lines, 2 from docker and 1 retry line; the good one gives
    // 2 opening lines and 3 from docker.
    EXPECT_EQ(got.lines.size(), 10u);  // two attempt blocks, one retry line
    EXPECT_EQ(sys::PathExists(r.LogPath), c.log);
    // The two paths differ on failure: the log path is filled in even when no log could be
    // written, whereas the cache path stays empty unless the file was written.
    EXPECT_EQ(r.LogPath.empty(), false);
    EXPECT_EQ(r.CachePath.empty(), !c.cache);
    EXPECT_EQ(r.Meta.ImageID, kImageID) << "the probe runs whether or not the file is written";
  }
}

TEST(PullImageStream, AHeartbeatWhileAnAttemptRuns) {
  PullFixture f;
  // 1.4 heartbeat intervals of a pull, then success.
  AddPullDocker(f.path, 0,
                "echo 'Pulling fs layer'; sleep 1.4; echo 'Pull complete'\n"
                ": > \"$VARNEX_FAKE_LOG/pulled\"\n");
  Collected got;
  // With a beat each second and a pull of about 1.4 s, one beat falls at 1 s and the next would be
  // due at 2 s, after the pull has ended.
  PullResult r = PullImageStream(sys::Context::Background(), &f.runner, f.paths, got.fn(), kRef,
                                 "s", std::chrono::seconds(1));
  EXPECT_TRUE(r.Success) << r.Err;
  // The first docker line may come before or after the tick on a slow host.
  const std::string beat = "Still pulling pinned image... elapsed 0m1s on attempt 1/5.";
  EXPECT_EQ(std::count(got.lines.begin(), got.lines.end(), beat), 1);
  int beats = 0;
  for (const auto& l : got.lines) beats += l.starts_with("Still pulling") ? 1 : 0;
  // Counting by the prefix catches a second beat with another elapsed time, which the exact
  // comparison above would miss.
  EXPECT_EQ(beats, 1);
  auto at = [&](const std::string& l) { return std::find(got.lines.begin(), got.lines.end(), l); };
  EXPECT_LT(at(beat), at("Pull complete"));
  // No beat may follow the end of the attempt, and a successful pull adds no closing line of its
  // own.
  EXPECT_EQ(got.lines.back(), "Pull complete");
}

// Docker's lines, heartbeats and the pull's own lines arrive from three
// tasks; the callback must never run twice at once and the log must hold
// whole lines in the order the callback saw them.
TEST(PullImageStream, LinesFromThreeTasksNeverOverlap) {
  PullFixture f;
  // Each run prints 400 lines on standard output and 400 on standard error, and the first two runs
  // fail, so retry lines join in. The pause of 50 ms leaves room for some 25 beats at the 2 ms
  // interval even if the printing is fast.
  AddPullDocker(f.path, 0,
                "n=$(($(cat \"$VARNEX_FAKE_LOG/pulls\" 2>/dev/null || echo 0) + 1))\n"
                "echo $n > \"$VARNEX_FAKE_LOG/pulls\"\n"
                "i=0; while [ $i -lt 400 ]; do echo \"layer $i: Pull complete\"; i=$((i+1)); done\n"
                "sleep 0.05\n"
                "i=0; while [ $i -lt 400 ]; do echo \"layer $i: Verifying\" >&2; i=$((i+1)); done\n"
                "[ $n -ge 3 ] || exit 1\n"
                ": > \"$VARNEX_FAKE_LOG/pulled\"\n");
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  // Left without a lock on purpose: a mutex here would hide the very overlap the test looks for.
  std::vector<std::string> seen;  // only touched inside the callback
  auto callback = [&](std::string_view line) {
    // fetch_add returns the count before the increment, so anything but 0 means another call is
    // still inside.
    if (inside.fetch_add(1) != 0) overlapped = true;
    seen.emplace_back(line);
    std::this_thread::sleep_for(20us);  // widens the window a second caller would hit
    inside.fetch_sub(1);
  };
  PullResult r = PullImageStream(sys::Context::Background(), &f.runner, f.paths, callback, kRef,
                                 "s", std::chrono::milliseconds(2));
  EXPECT_TRUE(r.Success) << r.Err;
  EXPECT_FALSE(overlapped);

  // The whole line must match, so two lines run together or one cut in half fail. The single digit
  // for the seconds also means that a beat at 10 s or later into an attempt would not match.
  const std::regex line_re(
      R"(Pull attempt [1-3]/5\.|Existing Docker layer cache is preserved\.|Retrying pinned image pull\.|layer [0-9]+: (Pull complete|Verifying)|Still pulling pinned image\.\.\. elapsed 0m[0-9]s on attempt [1-3]/5\.)");
  int heartbeats = 0;
  for (const auto& l : seen) {
    EXPECT_TRUE(std::regex_match(l, line_re)) << l;
    heartbeats += l.starts_with("Still pulling") ? 1 : 0;
  }
  EXPECT_GT(heartbeats, 0);
  // The last line on standard error must arrive once per run, including the two runs that exit
  // with status 1 right after printing it.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "layer 399: Verifying"), 3);
  // Compares content and order together: a line logged in another order than the callback saw it
  // fails here.
  EXPECT_EQ(sys::ReadFile(r.LogPath).value_or("<missing>"),
            "Pulling exact pinned tag: " + kRef + "\n" + sys::Join(seen, "\n") + "\n");
}

// With no callback to watch, the result's output is the way to see the lines; the five lines here
// are below the limit of 12, so none are cut.
TEST(PullImage, SameAsTheStreamWithoutACallback) {
  PullFixture f;
  AddPullDocker(f.path, 0);
  PullResult r = PullImage(sys::Context::Background(), &f.runner, f.paths, kRef, "");
  EXPECT_TRUE(r.Success) << r.Err;
  EXPECT_EQ(r.Output,
            sys::Join({"Pull attempt 1/5.", "Existing Docker layer cache is preserved.",
                       "0.14.0-b8.3.1: Pulling from intel/llm-scaler-vllm",
                       "Digest: sha256:feedbeef", "Status: Downloaded newer image for " + kRef},
                      "\n"));
  // The blank stamp is replaced before it is stored, so the result and the cache file agree on
  // "unknown".
  EXPECT_EQ(r.Meta.InspectedAt, "unknown");
  EXPECT_EQ(readImageCacheValue(f.paths, kRef, "INSPECTED_AT"), "unknown");
}

}  // namespace
}  // namespace varnex::installer
