/*
 * Checks how a model gets onto the host: choosing a downloader image, building the container's
 * arguments, estimating the size, downloading with retries, and the shell scripts the container
 * runs. Most tests put a fake runner in Docker's place; it plays back prepared runs of output
 * lines, a result and an optional hook that stands for what the container does to the disk. The
 * result, the streamed lines, the log and the recorded calls are then compared with exact text.
 * The download tests share a fixture whose stamp and time are constant, so paths and log contents
 * are known beforehand. The last tests run the generated scripts for real, with stub tools on PATH
 * and a small Python package in place of the hub library.
 */
#include "internal/installer/modelstore/model_download.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "internal/installer/models/repo_id.hpp"
#include "internal/installer/modelstore/model_repair.hpp"
#include "internal/installer/modelstore/model_scripts.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace model_download_test {

using testing::TestCtx;

// Also the fixed candidate that the picker tries last, so its text appears again in the expected
// error below and the two must change together.
const std::string kImg = "intel/llm-scaler-vllm:0.14.0-b8.3.1";

// An image runner that knows a set of installed images and records each
// inspected reference. An image it does not have gets Docker's own answer;
// with `unreachable` set, every inspect fails as a Docker that cannot be
// reached does.
class FakeImages : public ImageRunner {
 public:
  // Matched by exact text, so a reference that reaches Docker with its outer blanks still on would
  // count as not installed.
  std::set<std::string> installed;
  // Docker's message without its newline, which Run adds. Empty means that the daemon answers.
  std::string unreachable;
  // Mutable because Run is const in the interface. The order of the entries is the order in which
  // the candidates were tried.
  mutable std::vector<std::string> inspected;

  sys::Result<std::string> Look(std::string_view name) const override {
    return "/fake/" + std::string(name);
  }
  // Both failures below exit with status 1, so a caller can tell a missing image from a Docker
  // that is down only by what stands in Stderr.
  CmdResult Run(const sys::Context&, const std::string& name,
                const std::vector<std::string>& args) const override {
    CmdResult r;
    r.Command = sys::CommandText(name, args);
    if (args.size() == 3 && args[0] == "image" && args[1] == "inspect") {
      // Recorded before the answer is chosen, so refused and unanswered inspections are listed as
      // well.
      inspected.push_back(args[2]);
      // Comes before the look into `installed`: with the daemon down, even an image that is there
      // cannot be confirmed.
      if (!unreachable.empty()) {
        CmdResult down = testing::RanFailed(1);
        down.Stderr = unreachable + "\n";
        return down;
      }
      if (installed.count(args[2])) return testing::RanOK("[{}]\n");
    }
    CmdResult absent = testing::RanFailed(1, "[]\n");
    // The check for empty arguments is needed because back() on an empty vector is undefined.
    absent.Stderr = "Error: No such image: " + (args.empty() ? std::string() : args.back()) + "\n";
    return absent;
  }
  // The line callback is dropped, so a caller that streams gets the result and no lines.
  CmdResult Stream(const sys::Context& ctx, const sys::LineFunc&, const std::string& name,
                   const std::vector<std::string>& args) const override {
    return Run(ctx, name, args);
  }
};

// Each case checks the order of the inspections as well as the choice, which shows that the search
// ends at the first hit and that unusable candidates are not put to Docker.
TEST(PickDownloaderImage, FirstInstalledCandidate) {
  const std::string none =
      "no downloader image is installed (recipe image, DEFAULT_DOWNLOADER_IMAGE, or "
      "intel/llm-scaler-vllm:0.14.0-b8.3.1)";
  struct Case {
    std::string why;
    std::set<std::string> installed;
    std::string preferred, fallback;
    std::string want;  // "" for the error
    std::vector<std::string> inspected;
  };
  // The order is preferred, then fallback, then the fixed image. " local/tuned:1 " is trimmed
  // before it is inspected and returned. "a b:1" has a blank inside and "  " is empty once
  // trimmed, so that case inspects kImg alone.
  const Case cases[] = {
      {"the preferred image",
       {"local/tuned:1", kImg},
       " local/tuned:1 ",
       "",
       "local/tuned:1",
       {"local/tuned:1"}},
      {"a preferred image not installed falls back to the fixed one",
       {kImg},
       "local/tuned:1",
       "",
       kImg,
       {"local/tuned:1", kImg}},
      {"the default between them",
       {"x/default:2", kImg},
       "local/tuned:1",
       "x/default:2",
       "x/default:2",
       {"local/tuned:1", "x/default:2"}},
      {"unsafe and empty candidates are skipped", {kImg}, "a b:1", "  ", kImg, {kImg}},
      {"nothing installed", {}, "local/tuned:1", "", "", {"local/tuned:1", kImg}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FakeImages images;
    images.installed = c.installed;
    auto picked = PickDownloaderImage(TestCtx(), &images, c.preferred, c.fallback);
    if (c.want.empty()) {
      ASSERT_FALSE(picked.ok());
      EXPECT_EQ(picked.error().message(), none);
    } else {
      ASSERT_TRUE(picked.ok()) << picked.error().message();
      EXPECT_EQ(*picked, c.want);
    }
    EXPECT_EQ(images.inspected, c.inspected);
  }
  // Without a runner nothing can be confirmed as installed, so even a valid preferred image ends
  // in the same error as an empty Docker.
  auto without = PickDownloaderImage(TestCtx(), nullptr, kImg, "");
  ASSERT_FALSE(without.ok());
  EXPECT_EQ(without.error().message(), none);
}

// A Docker that cannot be asked has not said that no image is installed:
// the look ends at the first candidate with Docker's words, and asks no
// further one.
TEST(PickDownloaderImage, ADockerThatDoesNotAnswerIsNotAnEmptyOne) {
  const std::string down =
      "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon "
      "running?";
  FakeImages images;
  // The fixed image is installed on purpose: if the search went on after the failed first inspect,
  // the list of inspected images would show it.
  images.installed = {kImg};
  images.unreachable = down;
  auto picked = PickDownloaderImage(TestCtx(), &images, "local/tuned:1", "x/default:2");
  ASSERT_FALSE(picked.ok());
  EXPECT_EQ(
      picked.error().message(),
      "docker could not be asked whether the downloader image local/tuned:1 is installed: " + down);
  // The two outcomes have to stay distinguishable by how their messages begin.
  EXPECT_FALSE(picked.error().message().starts_with(kNoDownloaderImage));
  EXPECT_EQ(images.inspected, std::vector<std::string>{"local/tuned:1"});
}

using testing::FakeModelRunner;
using testing::FakeRun;
using testing::Lines;
using testing::RanFailed;
using testing::RanOK;
using testing::RunScript;

// One distinctive value for all token tests, so a plain substring search in arguments, output,
// errors and log shows whether it leaked.
const std::string kToken = "hf_SecretTokenValue123";

// A downloaded model as the tools leave it.
void WriteModelFiles(const std::string& dir) {
  // ASSERT macros need a void function and leave only this helper, so a calling test carries on
  // after a failed write.
  ASSERT_TRUE(sys::MkdirAll(dir, 0755).ok());
  // These three files are enough for the verification to report PASS. A download that leaves none
  // of them is reported as FAIL further down.
  ASSERT_TRUE(sys::WriteFileAtomic(dir + "/config.json", "{}", 0644).ok());
  ASSERT_TRUE(sys::WriteFileAtomic(dir + "/tokenizer.json", "{}", 0644).ok());
  ASSERT_TRUE(sys::WriteFileAtomic(dir + "/model.safetensors", "weights", 0644).ok());
}

// The optional cache and token groups go between a fixed head and a fixed tail. Docker takes
// whatever follows the image name as the container's own arguments, so options have to stand
// before it.
TEST(DownloaderRunArgs, GroupsFollowTheCacheAndTheToken) {
  testkit::TempDir t;
  const std::string cache = t.Mkdir("hf-cache");
  const std::string user = dockerUserArg();
  const std::vector<std::string> head = {"run", "--rm",      "--user", user,
                                         "-e",  "HOME=/tmp", "-v",     "/srv/models:/models"};
  const std::vector<std::string> tail = {"--entrypoint", "bash", kImg, "-lc", "S"};
  // Puts the optional groups in their place; with an empty middle the result is the command with
  // neither cache nor token.
  auto join = [&](std::vector<std::string> middle) {
    std::vector<std::string> out = head;
    out.insert(out.end(), middle.begin(), middle.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  struct Case {
    std::string why, cache, token;
    std::vector<std::string> args, env;
  };
  // The token travels as a bare "-e HF_TOKEN", which makes Docker copy the value from its client's
  // environment, so the value itself is in Env and not on the command line. A token of blanks
  // counts as none, but one with other characters keeps its outer blanks, since trimming would
  // change the credential.
  const Case cases[] = {
      {"neither", "", "", join({}), {}},
      {"a blank token and a missing cache", t.Path("nope"), "  ", join({}), {}},
      {"a relative cache is never mounted", "hf-cache", "", join({}), {}},
      {"both",
       cache,
       kToken,
       join({"-v", cache + ":/hf-cache", "-e", "HF_HOME=/hf-cache", "-e", "HF_TOKEN"}),
       {"HF_TOKEN=" + kToken}},
      {"the token kept as given",
       "",
       " tok en1234 ",
       join({"-e", "HF_TOKEN"}),
       {"HF_TOKEN= tok en1234 "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    DownloaderArgs got = downloaderRunArgs(kImg, "/srv/models", c.cache, c.token, "S");
    EXPECT_EQ(got.Args, c.args);
    EXPECT_EQ(got.Env, c.env);
    // Each form built here must also pass the guard on model commands, so a new option has to be
    // allowed there too.
    EXPECT_TRUE(AllowModelCommand("docker", got.Args).ok());
  }
  EXPECT_EQ(user, std::to_string(::getuid()) + ":" + std::to_string(::getgid()));
  // Outer blanks are trimmed from the path before the folder is tested.
  EXPECT_TRUE(hfCacheUsable(" " + cache + " "));
  EXPECT_FALSE(hfCacheStaleUnwritable(cache));
  // An existing path is not enough: a regular file cannot serve as the cache.
  EXPECT_FALSE(hfCacheUsable(t.Write("file", "x")));
  // Root may write whatever the permission bits say, so mode 0555 would prove nothing for it.
  if (!testing::IsRoot()) {
    ::chmod(cache.c_str(), 0555);
    EXPECT_FALSE(hfCacheUsable(cache));
    // Stale means present but not writable. The writable folder above gives false, and the
    // download uses the difference to decide whether a note is due.
    EXPECT_TRUE(hfCacheStaleUnwritable(cache));
  }
}

TEST(ShortReason, FirstLineCutAt120Bytes) {
  const std::string long_line(300, 'x');
  // The two-byte é takes bytes 120 and 121, so a plain cut at 120 bytes would keep half of it. The
  // cut has to step back to 119.
  const std::string accented = std::string(119, 'a') + "\xc3\xa9" + "tail";
  struct Case {
    std::string why;
    CmdResult result;
    std::vector<std::string> lines;
    std::string want;
  };
  CmdResult quiet;
  CmdResult with_output;
  with_output.Stdout = "\n  first line  \nsecond\n";
  CmdResult with_err;
  with_err.Err = long_line;
  CmdResult utf8;
  utf8.Err = accented;
  // The cases show the order of the sources: the error text, the first line of output that is not
  // blank, the last line seen, then a fixed phrase. The 120-byte limit leaves out the ellipsis, so
  // 300 bytes become 120 plus the mark.
  const Case cases[] = {
      {"a 300-byte reason", with_err, {}, std::string(120, 'x') + "…"},
      {"the first line of the output", with_output, {}, "first line"},
      {"the last line seen", quiet, {"a", "b"}, "b"},
      {"nothing at all", quiet, {}, "transient error"},
      {"never inside a character", utf8, {}, std::string(119, 'a') + "…"},
  };
  for (const auto& c : cases) {
    recentLines recent;
    for (const auto& l : c.lines) recent.add(l);
    EXPECT_EQ(shortReason(c.result, recent), c.want) << c.why;
  }
  recentLines none;
  CmdResult blank_err;
  // With no error, output or recent line, the caller's own phrase is used in place of "transient
  // error".
  EXPECT_EQ(modelCmdErr(blank_err, none, "model download failed"), "model download failed");
}

TEST(ModelJSON, GoldenWithEveryEscape) {
  // Mixes HTML characters, the line separators U+2028 and U+2029 and an accented letter. The
  // golden file settles which of them are escaped and how, so a change of encoder shows up here.
  const std::string text = modelJSONText(
      "org/model", "main", "/srv/models/org__model", "/models/org__model",
      "2026-12-14T18:00:00Z <b>&amp;\u2028\u2029 é", "local/llm-scaler-vllm:x<y>&z", "downloaded");
  const std::string golden = testkit::TestdataPath("golden/model.json");
  // A missing golden file gives a readable mismatch here, where reading an absent value would not.
  EXPECT_EQ(text, sys::ReadFile(golden).value_or("<missing golden>"));

  testkit::TempDir t;
  // The folder does not exist yet, so the writer has to create it along with its parent.
  const std::string dir = t.Path("models/org__model");
  auto path =
      WriteModelJSON(dir, "/models/org__model", "org/model", "main", kImg, "downloaded", "unknown");
  ASSERT_TRUE(path.ok()) << path.error().message();
  EXPECT_EQ(*path, dir + "/model.json");
  EXPECT_EQ(testing::ModeOf(*path), 0644);
  // The two functions take their arguments in different orders: the writer has image, status,
  // time, and the text builder has time, image, status. All are strings, so a mix-up compiles, and
  // this comparison is what catches it.
  EXPECT_EQ(
      t.Read("models/org__model/model.json"),
      modelJSONText("org/model", "main", dir, "/models/org__model", "unknown", kImg, "downloaded"));
  auto back = readModelJSON(dir);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->RepoID, "org/model");
  EXPECT_EQ(back->Revision, "main");
  EXPECT_EQ(back->Status, "downloaded");
}

// A blank stamp becomes the literal "ts", which keeps the file name well formed.
TEST(DownloadLogPath, StampOrTs) {
  Paths paths{"/home/u/varnex", "/home/u/varnex-models"};
  EXPECT_EQ(ModelDownloadLogPath(paths, "org__m", "20261214-180000"),
            "/home/u/varnex/logs/archive/model-download-org__m-20261214-180000.log");
  EXPECT_EQ(ModelDownloadLogPath(paths, "org__m", " "),
            "/home/u/varnex/logs/archive/model-download-org__m-ts.log");
}

// ---- the estimate ----------------------------------------------------------

DownloadConfig Config(const std::string& root, std::string repo = "org/model") {
  // Revision, token, cache and repair settings keep their defaults; tests that depend on them set
  // them afterwards.
  DownloadConfig cfg;
  cfg.Image = kImg;
  cfg.ModelRoot = root;
  cfg.Repo = std::move(repo);
  return cfg;
}

// Covers the trimmed inputs, the derived paths, the redaction and the size of the kept output in a
// single successful run.
TEST(Estimate, RunsTheEstimateScriptAndKeepsTheLastLines) {
  testkit::TempDir t;
  const std::string root = t.Mkdir("models");
  FakeModelRunner runner;
  FakeRun run;
  for (int i = 1; i <= 14; ++i) run.lines.push_back("line " + std::to_string(i));
  run.lines.push_back("echo " + kToken);
  run.result = RanOK();
  runner.runs = {run};
  DownloadConfig cfg = Config(root, " org/model ");
  // A blank revision is read as "main", in the result and in the script.
  cfg.Revision = "  ";
  cfg.HFToken = kToken;
  Lines seen;
  EstimateResult r = EstimateModel(TestCtx(), &runner, cfg, "120 GiB free", seen.fn());
  EXPECT_TRUE(r.Success) << r.Err;
  EXPECT_EQ(r.Revision, "main");
  EXPECT_EQ(r.Repo, "org/model") << "the id as it is used";
  EXPECT_EQ(r.Slug, "org__model");
  EXPECT_EQ(r.HostPath, root + "/org__model");
  EXPECT_EQ(r.ContainerPath, "/models/org__model");
  EXPECT_EQ(r.FreeSpace, "120 GiB free");
  std::vector<std::string> last;
  for (int i = 4; i <= 14; ++i) last.push_back("line " + std::to_string(i));
  last.push_back("echo [redacted]");
  EXPECT_EQ(r.SizeOutput, sys::Join(last, "\n"));
  // The callback gets all 15 lines, not just the kept 12, and gets them already redacted.
  EXPECT_EQ(seen.got.size(), 15u);
  EXPECT_EQ(seen.got.back(), "echo [redacted]");
  ASSERT_EQ(runner.calls.size(), 1u);
  DownloaderArgs want =
      downloaderRunArgs(kImg, root, "", kToken, buildEstimateScript("org/model", "main"));
  EXPECT_EQ(runner.calls[0].args, want.Args);
  EXPECT_EQ(runner.calls[0].env, std::vector<std::string>{"HF_TOKEN=" + kToken});
  // Command lines can be read from the process list, so the token may appear in the environment
  // but in no argument.
  for (const auto& a : runner.calls[0].args) EXPECT_FALSE(sys::Contains(a, kToken));
}

// Bad input has to be turned away before the runner is touched, so each case checks the call list
// as well as the message.
TEST(Estimate, StopsBeforeAnyContainer) {
  testkit::TempDir t;
  const std::string root = t.Mkdir("models");
  struct Case {
    std::string why;
    DownloadConfig cfg;
    bool with_runner;
    std::string err;
  };
  DownloadConfig bad_rev = Config(root);
  bad_rev.Revision = "v1;rm";
  // Expected messages for bad ids come from the validator itself, which ties the test to passing
  // its words on unchanged and not to their wording.
  const Case cases[] = {
      {"a blank repository", Config(root, "  "), true, ValidateRepoID("  ").error().message()},
      {"dot-dot", Config(root, "org/../x"), true, ValidateRepoID("org/../x").error().message()},
      {"a blank in the id", Config(root, "org/my model"), true,
       ValidateRepoID("org/my model").error().message()},
      {"a revision with a shell word", bad_rev, true,
       "model repo id / revision contains disallowed characters"},
      {"no runner", Config(root), false, "no docker runner available"},
      {"a relative model root", Config("models"), true, "root \"models\" is not an absolute path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FakeModelRunner runner;
    // A run that would succeed is ready, so a check that let the input through would show up as
    // success.
    runner.runs = {FakeRun{{}, RanOK(), nullptr}};
    EstimateResult r =
        EstimateModel(TestCtx(), c.with_runner ? &runner : nullptr, c.cfg, "", nullptr);
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.Err, c.err);
    EXPECT_TRUE(runner.calls.empty());
  }
}

// A failed estimate arrives in two ways: as a non-zero exit status, or as a line printed by a
// script that exits 0.
TEST(Estimate, FailureReasonAndTheCaughtException) {
  testkit::TempDir t;
  FakeModelRunner runner;
  // The reported reason joins the exit status with a line of output, since 125 alone says little.
  runner.runs = {
      FakeRun{{"Unable to find image"}, RanFailed(125, "Unable to find image\n"), nullptr}};
  EstimateResult failed = EstimateModel(TestCtx(), &runner, Config(t.path()), "", nullptr);
  EXPECT_FALSE(failed.Success);
  EXPECT_EQ(failed.Err, "docker exited with status 125: Unable to find image");
  EXPECT_EQ(failed.SizeOutput, "Unable to find image");

  runner.runs = {FakeRun{{"estimate failed: RepositoryNotFoundError('404')",
                          "GUIDANCE: gated/private repo? accept the license on the model page "
                          "and/or set HF_TOKEN."},
                         RanOK(),
                         nullptr}};
  EstimateResult caught = EstimateModel(TestCtx(), &runner, Config(t.path()), "", nullptr);
  // The script caught the exception and exited 0: its own line is the verdict.
  EXPECT_FALSE(caught.Success);
  EXPECT_EQ(caught.Err, "estimate failed: RepositoryNotFoundError('404')");
  EXPECT_TRUE(caught.SizeOutput.starts_with("estimate failed: ")) << caught.SizeOutput;
}

// ---- the download ----------------------------------------------------------

struct DownloadFixture {
  // Members are initialized in the order of declaration and those below build their paths from
  // `t`, so it has to stay first.
  testkit::TempDir t;
  Paths paths{t.Path("state"), t.Path("models")};
  DownloadConfig cfg = Config(t.Path("models"));
  std::string dir = t.Path("models/org__model");
  // The stamp in this name is the one Run passes; change both together.
  std::string log = t.Path("state/logs/archive/model-download-org__model-20261214-180000.log");

  // Fixes the stamp and the time so that tests can compare the log path and model.json exactly. It
  // passes the fixture's current cfg, so changes made before the call take effect.
  DownloadResult Run(const ModelRunner& runner, const sys::Context& ctx = TestCtx(),
                     const sys::LineFunc& onLine = nullptr) {
    return DownloadModelStream(ctx, &runner, paths, cfg, "20261214-180000", "2026-12-14T18:00:00Z",
                               onLine);
  }
  // The opening that the log is expected to have. It is spelled out for org/model at main, so it
  // does not fit a test that changes either of them.
  std::string Header() const {
    return "=== Model download ===\n  repo        : org/model\n  revision    : main\n"
           "  destination : " +
           dir + "\n\n";
  }
};

TEST(Download, SucceedsAtOnceWithModelJSONVerificationAndLog) {
  DownloadFixture f;
  f.cfg.Revision = "";
  FakeModelRunner runner;
  // The hook writes the files that a real container would leave through its mount; without them
  // the verification could not pass.
  runner.runs = {FakeRun{{"Fetching 3 files", "done"}, RanOK(), [&] { WriteModelFiles(f.dir); }}};
  Lines seen;
  DownloadResult r = f.Run(runner, TestCtx(), seen.fn());
  ASSERT_TRUE(r.Success) << r.Err;
  EXPECT_EQ(r.Attempts, 1);
  EXPECT_EQ(r.Revision, "main");
  EXPECT_EQ(r.DownloadedAt, "2026-12-14T18:00:00Z");
  EXPECT_EQ(r.LogPath, f.log);
  EXPECT_EQ(r.Output, "Fetching 3 files\ndone");
  EXPECT_EQ(seen.got, (std::vector<std::string>{"Fetching 3 files", "done"}));
  EXPECT_TRUE(r.ModelJSONWritten);
  EXPECT_EQ(r.ModelJSONPath, f.dir + "/model.json");
  EXPECT_EQ(sys::ReadFile(r.ModelJSONPath).value_or(""),
            modelJSONText("org/model", "main", f.dir, "/models/org__model", "2026-12-14T18:00:00Z",
                          kImg, "downloaded"));
  EXPECT_TRUE(r.Verified);
  EXPECT_EQ(r.Verify.Status, "PASS");
  EXPECT_FALSE(r.AllowHFFallback);
  // Compares the whole log, so extra, missing or reordered entries fail the test, and not just
  // wrong ones.
  EXPECT_EQ(
      sys::ReadFile(f.log).value_or(""),
      f.Header() + "Fetching 3 files\ndone\n\nmodel.json: " + r.ModelJSONPath + "\nverify: PASS\n");
  ASSERT_EQ(runner.calls.size(), 1u);
  // The container's name is derived from the model folder, so an interrupted download can find and
  // remove its container without having stored an id.
  EXPECT_EQ(runner.calls[0].args,
            downloaderRunArgs(kImg, f.cfg.ModelRoot, "", "",
                              buildDownloadScript("org/model", "main", "/models/org__model"),
                              DownloaderContainerName(f.dir))
                .Args);
  EXPECT_TRUE(runner.calls[0].env.empty());
}

TEST(Download, RetriesWithNotesAndKeepsWhatWasFetched) {
  DownloadFixture f;
  FakeModelRunner runner;
  // The first attempt leaves a partial file and the later ones do not touch it, so its presence at
  // the end proves that a retry does not clear the folder.
  runner.runs = {
      FakeRun{{"part 1"}, RanFailed(1), [&] { f.t.Write("models/org__model/part1", "p"); }},
      FakeRun{{"part 2"}, RanFailed(1), nullptr},
      FakeRun{{"complete"}, RanOK(), [&] { WriteModelFiles(f.dir); }},
  };
  DownloadResult r = f.Run(runner);
  ASSERT_TRUE(r.Success) << r.Err;
  EXPECT_EQ(r.Attempts, 3);
  EXPECT_TRUE(f.t.Exists("models/org__model/part1"));
  // Each failed attempt adds six lines: its output, the failure, "Retrying..." and three notes on
  // resuming. Two failures and the final "complete" make 13.
  const std::vector<std::string> lines = {"part 1",
                                          "Attempt 1 failed: docker exited with status 1: part 1",
                                          "Retrying...",
                                          "Resume attempt 2/5",
                                          "Existing local files are preserved",
                                          "Hugging Face will reuse local data when possible",
                                          "part 2",
                                          "Attempt 2 failed: docker exited with status 1: part 2",
                                          "Retrying...",
                                          "Resume attempt 3/5",
                                          "Existing local files are preserved",
                                          "Hugging Face will reuse local data when possible",
                                          "complete"};
  // The result holds 12 of the 13 lines, so "part 1" falls off here, while the log below still
  // begins with it.
  std::vector<std::string> last12(lines.end() - 12, lines.end());
  EXPECT_EQ(r.Output, sys::Join(last12, "\n"));
  EXPECT_TRUE(sys::ReadFile(f.log).value_or("").starts_with(f.Header() + sys::Join(lines, "\n") +
                                                            "\n\nmodel.json: "));
}

TEST(Download, FiveFailuresEndTheJob) {
  DownloadFixture f;
  FakeModelRunner runner;
  // The single prepared run answers all five attempts.
  runner.runs = {FakeRun{{"HTTP 500"}, RanFailed(1, "HTTP 500\n"), nullptr}};
  DownloadResult r = f.Run(runner);
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.Attempts, 5);
  EXPECT_EQ(runner.calls.size(), 5u);
  EXPECT_EQ(r.Err, "docker exited with status 1: HTTP 500");
  EXPECT_FALSE(r.ModelJSONWritten);
  EXPECT_FALSE(r.Verified);
  // The fifth failure is followed by the closing line and not by "Retrying...", because no attempt
  // comes after it.
  EXPECT_TRUE(
      r.Output.ends_with("HTTP 500\nAttempt 5 failed: docker exited with status 1: HTTP 500\n"
                         "Failed after 5 attempts"))
      << r.Output;
  // The log's closing entry carries the bare exit status, while the returned error adds the line
  // of output.
  const std::string log = sys::ReadFile(f.log).value_or("");
  EXPECT_TRUE(
      log.ends_with("Failed after 5 attempts\n\n[download error] docker exited with "
                    "status 1\n"))
      << log;
  EXPECT_FALSE(f.t.Exists("models/org__model/model.json"));
}

TEST(Download, AnEndedContextStopsTheRetries) {
  DownloadFixture f;
  auto ctx = sys::Context::Background().WithCancel();
  FakeModelRunner runner;
  // The hook cancels during the first attempt, so the loop sees the ended context when that run
  // returns.
  runner.runs = {FakeRun{{"started"}, RanFailed(-1, "", "docker"), [&] { ctx.Cancel(); }}};
  // The runner reports a timeout, yet the result must speak of an interruption: the ended context
  // outranks the runner's own text.
  runner.runs[0].result.Err = "docker timed out after 6h0m0s";
  DownloadResult r = f.Run(runner, ctx);
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.Attempts, 1);
  EXPECT_EQ(runner.calls.size(), 1u);
  // The client is gone with the context, its container is stopped by name.
  const std::string name = DownloaderContainerName(f.dir);
  EXPECT_TRUE(r.Interrupted);
  EXPECT_EQ(r.Err, "download interrupted; its container " + name + " was stopped");
  EXPECT_EQ(r.Output,
            "started\nAttempt 1 interrupted\n"
            "Download canceled; stopping retries.\n"
            "download interrupted; its container " +
                name + " was stopped");
  ASSERT_FALSE(runner.care.empty());
  // The fake lists this cleanup apart from `calls`, which is why the count of attempts above stays
  // at one.
  EXPECT_EQ(runner.care.back(), (std::vector<std::string>{"rm", "-f", name}));
}

TEST(Download, SuccessWithAFailedVerificationOrNoModelJSON) {
  {
    DownloadFixture f;
    FakeModelRunner runner;
    // The container exits 0 but leaves no files, so the download counts as done and the
    // verification then finds nothing usable.
    runner.runs = {FakeRun{{"ok"}, RanOK(), nullptr}};
    DownloadResult r = f.Run(runner);
    EXPECT_TRUE(r.Success);
    // Verified says that the check was run, not that it passed; the outcome is in Verify.Status.
    // Here that is FAIL, which goes together with AllowHFFallback.
    EXPECT_TRUE(r.Verified);
    EXPECT_EQ(r.Verify.Status, "FAIL");
    EXPECT_TRUE(r.AllowHFFallback);
    EXPECT_TRUE(r.ModelJSONWritten);
  }
  {
    DownloadFixture f;
    FakeModelRunner runner;
    // A folder where "model.json" belongs: the file cannot take its place.
    runner.runs = {FakeRun{{"ok"}, RanOK(), [&] {
                             WriteModelFiles(f.dir);
                             f.t.Write("models/org__model/model.json/inside", "x");
                           }}};
    DownloadResult r = f.Run(runner);
    EXPECT_TRUE(r.Success);
    EXPECT_FALSE(r.ModelJSONWritten);
    EXPECT_EQ(r.ModelJSONPath, "");
    // A model.json that cannot be written goes to the log alone. The weights are in place, so the
    // download still counts as a success with no error.
    EXPECT_EQ(r.Err, "");
    const std::string log = sys::ReadFile(f.log).value_or("");
    EXPECT_TRUE(sys::Contains(log, "ok\n\n[model.json error] ")) << log;
    // The path is printed empty after the failed write, and the verification still runs and passes
    // without model.json.
    EXPECT_TRUE(log.ends_with("\nmodel.json: \nverify: PASS\n")) << log;
  }
}

TEST(Download, StopsBeforeAnyContainer) {
  struct Case {
    std::string why;
    // A function and not a ready config, because some cases have to alter the disk of their own
    // fresh fixture.
    std::function<void(DownloadFixture&)> setup;
    std::string err_prefix;
    bool log_named;
  };
  // The log's name contains the slug made from the repository id, so a bad id ends with no log
  // path, while the later checks already have one to report. A colon in the root is refused
  // because Docker uses it to separate the parts of a mount.
  const Case cases[] = {
      {"dot-dot", [](DownloadFixture& f) { f.cfg.Repo = "org/.."; },
       ValidateRepoID("org/..").error().message(), false},
      {"only blanks", [](DownloadFixture& f) { f.cfg.Repo = "   "; },
       ValidateRepoID("   ").error().message(), false},
      {"a disallowed revision", [](DownloadFixture& f) { f.cfg.Revision = "a b"; },
       "model repo id / revision contains disallowed characters", true},
      {"a model root that is a file", [](DownloadFixture& f) { f.t.Write("models", "x"); },
       "could not create model folder: ", true},
      {"a model root holding a colon",
       [](DownloadFixture& f) { f.cfg.ModelRoot = f.t.Mkdir("a:b"); }, "root \"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    DownloadFixture f;
    c.setup(f);
    FakeModelRunner runner;
    runner.runs = {FakeRun{{}, RanOK(), nullptr}};
    DownloadResult r = f.Run(runner);
    EXPECT_FALSE(r.Success);
    EXPECT_TRUE(r.Err.starts_with(c.err_prefix)) << r.Err;
    EXPECT_EQ(r.Attempts, 0);
    EXPECT_TRUE(runner.calls.empty());
    EXPECT_EQ(!r.LogPath.empty(), c.log_named);
    // Holds even where a log path was reported: a name is given, but nothing has been created.
    EXPECT_FALSE(f.t.Exists("state/logs"));
  }
}

TEST(Download, TheTokenNeverShows) {
  DownloadFixture f;
  f.cfg.HFToken = kToken;
  FakeModelRunner runner;
  // The token comes in by two routes, a streamed line and the captured output, and has to be
  // removed from both.
  runner.runs = {
      FakeRun{{"using token " + kToken}, RanFailed(1, "bad token " + kToken + "\n"), nullptr}};
  runner.runs[0].result.Err = "";  // the reason then comes from the output
  Lines seen;
  DownloadResult r = f.Run(runner, TestCtx(), seen.fn());
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.Err, "bad token [redacted]");
  const std::string log = sys::ReadFile(f.log).value_or("");
  for (const std::string* text : std::vector<const std::string*>{&r.Output, &r.Err, &log}) {
    EXPECT_FALSE(sys::Contains(*text, kToken)) << *text;
  }
  for (const auto& line : seen.got) EXPECT_FALSE(sys::Contains(line, kToken)) << line;
  EXPECT_TRUE(sys::Contains(r.Output, "Attempt 5 failed: bad token [redacted]")) << r.Output;
  EXPECT_TRUE(sys::Contains(log, "Attempt 1 failed: bad token [redacted]")) << log;
  // Redaction must not reach the container itself: each attempt still gets the real token through
  // its environment.
  for (const auto& call : runner.calls) {
    EXPECT_EQ(call.env, std::vector<std::string>{"HF_TOKEN=" + kToken});
    for (const auto& a : call.args) EXPECT_FALSE(sys::Contains(a, kToken));
  }
}

TEST(Download, AStaleCacheIsNotedAndNotMounted) {
  if (testing::IsRoot()) GTEST_SKIP() << "root can write any folder";
  DownloadFixture f;
  f.cfg.HFCacheHost = f.t.Mkdir("state/hf-cache");
  ::chmod(f.cfg.HFCacheHost.c_str(), 0555);
  FakeModelRunner runner;
  runner.runs = {FakeRun{{}, RanOK(), [&] { WriteModelFiles(f.dir); }}};
  DownloadResult r = f.Run(runner);
  EXPECT_TRUE(r.Success);
  // The run prints nothing, so the note is the whole output.
  EXPECT_EQ(r.Output, "HF cache exists but is not writable; continuing without cache mount.");
  // The text searched for is in both the host and the container side of the mount, so neither the
  // mount nor HF_HOME can be present.
  for (const auto& a : runner.calls[0].args) EXPECT_FALSE(sys::Contains(a, "/hf-cache")) << a;
}

// The real runner refuses a model root holding a blank: each of the five
// attempts fails at once, its reason the start of the refusal.
// A container the guard would refuse is our fault, not Docker's: it is
// said once, on one line naming the verb and the argument refused, before
// the lock, the folder, the owner record or the log is made, and no attempt
// is made.
TEST(Download, AFormTheGuardWouldRefuseIsRefusedBeforeAnythingIsMade) {
  // The stub keeps a journal of its calls, so an empty journal proves that no docker process was
  // started, not even for cleanup.
  testkit::FakePath path;
  path.Add("docker", {});
  DownloadFixture f;
  // The refusal expected below names the mount by its position, so an option added before the
  // mount would shift the number 10.
  f.cfg.ModelRoot = f.t.Mkdir("my models");
  // Taken after the model root is made, so a difference can come only from the download.
  const auto before = testing::FolderSnapshot(f.t.path());
  ExecModelRunner runner;
  DownloadResult r = f.Run(runner);
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.Attempts, 0);
  EXPECT_EQ(path.Journal(), std::vector<std::string>{});
  // The mount of a root holding a blank.
  EXPECT_TRUE(r.Err.starts_with("the downloader container was refused: docker run: argument 10 " +
                                sys::ShownArg(f.cfg.ModelRoot + ":/models") +
                                " is not allowed there (model: "))
      << r.Err;
  EXPECT_EQ(r.Err.find('\n'), std::string::npos) << r.Err;
  EXPECT_FALSE(r.OwnerRecorded);
  EXPECT_EQ(testing::FolderSnapshot(f.t.path()), before) << "nothing was made";
}

// A model folder the user cannot write is handed back by the repair
// container, run with the repair image through the repair runner, before
// the first download container; without a repair runner nothing downloads.
TEST(Download, RepairsAnUnwritableModelFolderFirst) {
  for (bool with_repair_runner : {true, false}) {
    SCOPED_TRACE(with_repair_runner ? "repaired" : "no repair runner");
    DownloadFixture f;
    f.t.Mkdir("models/org__model");
    ::chmod(f.dir.c_str(), 0555);
    bool repaired = false;
    ModelStoreFS fs = RealModelStoreFS();
    // Root is not stopped by mode 0555, so the probe is made to fail for this folder until the
    // repair has run. Other paths keep the real probe.
    if (testing::IsRoot()) {
      fs.WriteProbe = [&](const std::string& p) -> sys::Result<void> {
        if (repaired || p != f.dir) return verifyWritableDir(p);
        return sys::Error::FromErrno(EACCES, "create probe file in " + p);
      };
    }
    testing::FakeDeleteRunner utility;
    utility.act = [&](const std::vector<std::string>&) {
      // Both lines are needed: the flag ends the simulated failure under root, and the chmod ends
      // the real one for an ordinary user.
      repaired = true;
      ::chmod(f.dir.c_str(), 0755);
      return RanOK();
    };
    // The blanks around the name must be gone in the repair command compared below.
    f.cfg.RepairImage = " local/repair:1 ";
    f.cfg.RepairRunner = with_repair_runner ? &utility : nullptr;
    FakeModelRunner runner;
    runner.runs = {FakeRun{{"ok"}, RanOK(), [&] { WriteModelFiles(f.dir); }}};
    // This form takes the file system hooks as a parameter, which lets the replaced write probe
    // in.
    DownloadResult r =
        downloadModelStream(TestCtx(), &runner, f.paths, f.cfg, "s", "", nullptr, fs);
    if (with_repair_runner) {
      EXPECT_TRUE(r.Success) << r.Err;
      ASSERT_EQ(utility.calls.size(), 1u);
      EXPECT_EQ(utility.calls[0], modelWorkspaceRepairRunArgs(
                                      f.cfg.ModelRoot, "org__model", std::to_string(::getuid()),
                                      std::to_string(::getgid()), "local/repair:1"));
      EXPECT_EQ(runner.calls.size(), 1u);
    } else {
      EXPECT_FALSE(r.Success);
      // The missing repair runner is reported as a failure to prepare the folder, although a
      // runner for the download itself is there.
      EXPECT_EQ(r.Err, "could not prepare model folder: no docker runner available");
      EXPECT_TRUE(runner.calls.empty());
    }
  }
}

TEST(Download, RunsWithoutALogAndRecordsAnUnknownTime) {
  DownloadFixture f;
  // The log cannot be made; the folder's lock still can.
  f.t.Write("state/logs", "a file where the logs belong");
  f.cfg.HFCacheHost = f.t.Path("no-such-cache");
  FakeModelRunner runner;
  runner.runs = {FakeRun{{"ok"}, RanOK(), [&] { WriteModelFiles(f.dir); }}};
  // The empty stamp turns into "ts" in the log's name, and the blank time into "unknown" in both
  // the result and model.json.
  DownloadResult r = DownloadModelStream(TestCtx(), &runner, f.paths, f.cfg, "", " ", nullptr);
  EXPECT_TRUE(r.Success) << r.Err;
  // The path is still reported although no file could be made there, so it does not prove that a
  // log exists.
  EXPECT_EQ(r.LogPath, f.t.Path("state/logs/archive/model-download-org__model-ts.log"));
  EXPECT_EQ(r.DownloadedAt, "unknown");
  EXPECT_EQ(r.Output, "ok") << "a missing cache gives no note";
  EXPECT_EQ(readModelJSON(f.dir).value_or(ModelJSON{}).Status, "downloaded");
  EXPECT_TRUE(sys::Contains(sys::ReadFile(f.dir + "/model.json").value_or(""),
                            "\"downloaded_at\": \"unknown\""));
}

// ---- the two scripts, run for real with stub tools -------------------------

// A fake huggingface_hub package for the host's python3.
std::string FakeHubPackage(const testkit::TempDir& t, const std::string& body) {
  // Entries in PYTHONPATH come before installed packages, so this one is imported even on a host
  // that has the real library. The folder belongs to `t`, which has to outlive the script.
  t.Write("pylib/huggingface_hub/__init__.py", body);
  return "PYTHONPATH=" + t.Path("pylib");
}

// Each case runs the generated shell text and checks which tool was called and that the others
// were left alone.
TEST(DownloadScript, ChoosesTheFirstToolFound) {
  struct Case {
    std::string why;
    std::vector<std::string> tools;  // stubs put on PATH
    std::string ran;                 // the stub that must have run
  };
  const Case cases[] = {
      {"hf first", {"hf", "huggingface-cli"}, "hf"},
      {"then huggingface-cli", {"huggingface-cli"}, "huggingface-cli"},
      {"then the Python library", {}, "python"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::FakePath path;
    testing::AddPython(path);
    for (const auto& tool : c.tools) path.Add(tool, {.out = tool + " done\n"});
    testkit::TempDir t;
    const std::string dest = t.Path("models/org__model");
    // The library is present in every case, so a command line tool wins by order and not because
    // Python would have failed. The file it writes records the id and revision it received.
    const std::string env = FakeHubPackage(
        t,
        "import os\n"
        "def snapshot_download(repo_id, revision, local_dir):\n"
        "    open(os.path.join(local_dir, 'from-python'), 'w').write(repo_id + '@' + revision)\n");
    sys::ProcessOutcome o = RunScript(buildDownloadScript("org/model", "v1.0", dest), {env});
    EXPECT_EQ(o.exit_status, 0) << o.err;
    // The stub tools do not create the folder, so the script must have made it beforehand.
    EXPECT_TRUE(sys::IsDir(dest));
    if (c.ran == "python") {
      EXPECT_EQ(t.Read("models/org__model/from-python"), "org/model@v1.0");
    } else {
      // The output is the tool's line and nothing more, so the script adds no text of its own.
      EXPECT_EQ(o.out, c.ran + " done\n");
      ASSERT_EQ(path.Calls(c.ran).size(), 1u);
      EXPECT_EQ(path.Calls(c.ran)[0].argv,
                (std::vector<std::string>{"download", "org/model", "--revision", "v1.0",
                                          "--local-dir", dest}));
    }
    for (const auto& tool : c.tools) {
      if (tool != c.ran) {
        EXPECT_TRUE(path.Calls(tool).empty()) << tool;
      }
    }
  }
}

TEST(DownloadScript, TheToolsStatusIsTheScripts) {
  testkit::FakePath path;
  testing::AddPython(path);
  // An unusual status, so that a script replacing the tool's failure with a plain 1 would be
  // noticed.
  path.Add("hf", {.err = "401 Unauthorized\n", .exit_code = 3});
  testkit::TempDir t;
  sys::ProcessOutcome o =
      RunScript(buildDownloadScript("org/model", "main", t.Path("models/m")), {});
  EXPECT_EQ(o.exit_status, 3);
  EXPECT_EQ(o.err, "401 Unauthorized\n");
  // A destination that cannot be made stops the script before any tool.
  t.Write("file", "x");
  // The parent of this destination is a regular file, so the folder cannot be made.
  sys::ProcessOutcome blocked =
      RunScript(buildDownloadScript("org/model", "main", t.Path("file/m")), {});
  EXPECT_NE(blocked.exit_status, 0);
  // Still one call, the one from the first script: the blocked run did not get as far as the tool.
  EXPECT_EQ(path.Calls("hf").size(), 1u);
}

TEST(EstimateScript, PrintsTheSumsOrTheGuidance) {
  testkit::FakePath path;
  testing::AddPython(path);
  struct Case {
    std::string why, hub, out;
  };
  // Shared start of the stub library; each case adds the last line of model_info, indented to fit
  // its body. The assertion checks the arguments, so a script that forgets to ask for file
  // metadata gives other output.
  const std::string api_head =
      "class File:\n"
      "    def __init__(self, size): self.size = size\n"
      "class Info:\n"
      "    def __init__(self, files): self.siblings = files\n"
      "class HfApi:\n"
      "    def model_info(self, repo, revision=None, files_metadata=False):\n"
      "        assert repo == 'org/model' and revision == 'main' and files_metadata\n";
  // 1073741824 + 536870912 = 1610612736 bytes, which is 1.5 times 2^30 and prints as 1.50 GiB. A
  // size of None and a size of 0 both count as unknown, hence 2 of the 4 files. With no known size
  // the byte line is left out.
  const Case cases[] = {
      {"sizes known and unknown",
       api_head + "        return Info([File(1073741824), File(536870912), File(None), File(0)])\n",
       "files: 4  files_without_size: 2\nestimated_bytes: 1610612736\n"
       "estimated_size: 1.50 GiB\n"},
      {"no sizes at all", api_head + "        return Info([File(None)])\n",
       "files: 1  files_without_size: 1\nestimated_size: unknown (no metadata)\n"},
      {"a gated repository", api_head + "        raise PermissionError('gated')\n",
       "estimate failed: PermissionError('gated')\n"
       "GUIDANCE: gated/private repo? accept the license on the model page and/or set "
       "HF_TOKEN.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::TempDir t;
    sys::ProcessOutcome o =
        RunScript(buildEstimateScript("org/model", "main"), {FakeHubPackage(t, c.hub)});
    // The gated case exits 0 as well, which is why EstimateModel has to recognize a failure by the
    // printed line.
    EXPECT_EQ(o.exit_status, 0) << o.err;
    EXPECT_EQ(o.out, c.out);
  }
}

}  // namespace model_download_test
}  // namespace
}  // namespace varnex::installer
