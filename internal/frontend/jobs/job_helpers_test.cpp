/*
 * Tests three helpers of the jobs screens: the image prober, the download progress line and the
 * lookup of the hf-cache folder. The prober tests put a scripted docker in place and read its call
 * log, so they check which questions reached docker as well as the answers. The cache and folder
 * tests work on real files below a temporary directory, with the state and models paths derived
 * from it.
 */
#include "internal/frontend/jobs/job_helpers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "internal/installer/images/image_cache.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// docker that knows one image: "image inspect present:1" succeeds, every
// other inspect fails; every run is logged.
std::unique_ptr<testkit::FakePath> fakeDocker() {
  auto path = std::make_unique<testkit::FakePath>();
  // Subcommands other than "image inspect" exit 0 without output, so an extra docker call does not
  // fail but still shows up in the log.
  path->Add("docker", {.then = "if [ \"$1 $2\" = 'image inspect' ]; then\n"
                               "  [ \"$3\" = 'present:1' ] && exit 0\n"
                               "  echo 'No such image' >&2; exit 1\n"
                               "fi\n"
                               "exit 0\n"});
  return path;
}

TEST(RunnerImageProber, ImageInstalledAsksDockerWithTheReferenceUnchanged) {
  auto path = fakeDocker();
  auto runner = std::make_shared<installer::ExecImageRunner>();
  const auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(10));
  // Neither directory exists, so the answers below cannot come from files on disk.
  installer::RunnerImageProber prober(ctx, runner.get(), {"/nonexistent/state", "/nonexistent/models"});

  EXPECT_TRUE(prober.ImageInstalled("present:1").Present);
  EXPECT_FALSE(prober.ImageInstalled("absent:1").Present);
  std::vector<std::vector<std::string>> inspected;
  for (const auto& c : path->Calls("docker")) {
    // The log holds the arguments without the program name, so argv[0] is the subcommand. Docker
    // calls that are not about images are left out of the comparison.
    if (c.argv.size() >= 2 && c.argv[0] == "image") inspected.push_back(c.argv);
  }
  // ElementsAre fixes count and order: one inspect for each question, with no retry and no tag
  // added to the reference.
  EXPECT_THAT(inspected, ElementsAre(ElementsAre("image", "inspect", "present:1"),
                                     ElementsAre("image", "inspect", "absent:1")));
}

TEST(RunnerImageProber, AnswersFalseWithoutRunningDocker) {
  struct Case {
    const char* name;
    bool runner;
    bool ended;
    // Two cases ask for present:1, which the fake docker would confirm, so a false there shows
    // that docker's answer was not used.
    std::string ref;
  } cases[] = {
      {"no image runner", false, false, "present:1"},
      {"a reference the allow-list refuses", true, false, "present:1;id"},
      {"a command deadline already passed", true, true, "present:1"},
  };
  for (const auto& c : cases) {
    // A fresh fake for each case keeps the call log from carrying over to the next one.
    auto path = fakeDocker();
    std::shared_ptr<const installer::ImageRunner> runner;
    if (c.runner) runner = std::make_shared<installer::ExecImageRunner>();
    auto ctx = c.ended ? sys::Context::Background().WithTimeout(std::chrono::nanoseconds(0))
                       : sys::Context::Background();
    // Waits until the zero timeout has taken effect, so the prober starts with a context that has
    // already ended.
    if (c.ended) ctx.Wait();
    installer::RunnerImageProber prober(ctx, runner.get(), {});
    const installer::ImagePresence answer = prober.ImageInstalled(c.ref);
    EXPECT_FALSE(answer.Present) << c.name;
    // A refusal or an ended deadline is no answer from Docker: unknown, never
    // absent. Without a runner there is no Docker to ask.
    EXPECT_EQ(answer.Err.empty(), !c.runner) << c.name;
    // Checked apart from the answer, because a failed inspect would give false as well.
    for (const auto& call : path->Calls("docker")) {
      EXPECT_FALSE(call.argv.size() >= 2 && call.argv[0] == "image") << c.name;
    }
  }
}

TEST(RunnerImageProber, CachedQuantListReadsTheImageCacheOnly) {
  testkit::TempDir dir;
  const installer::Paths paths{dir.Path("state"), dir.Path("models")};
  // With a null runner there is no docker to fall back on, so what is returned below has to come
  // from the cache under `paths`.
  installer::RunnerImageProber prober(sys::Context::Background(), nullptr, paths);
  EXPECT_EQ(prober.CachedQuantList("never/inspected:1"), "");

  installer::ImageMeta meta;
  meta.ImageRef = "intel/llm-scaler-vllm:1.0";
  meta.QuantizationList = "fp8 sym_int4";
  // ASSERT, since the lookup after it means nothing if the entry was not written.
  ASSERT_TRUE(installer::WriteImageCache(paths, meta).ok());
  EXPECT_EQ(prober.CachedQuantList("intel/llm-scaler-vllm:1.0"), "fp8 sym_int4");
}

TEST(JobHelpers, R2ProgressLine) {
  // A total of 0 means the size is unknown: the line then has neither a total nor a percentage.
  EXPECT_EQ(r2ProgressLine(500, 0), "Tuned image archive — Downloaded 500 B");
  // Units are decimal: 500000000 / 10^9 gives 0.50 GB, and 500000000 / 2000000000 gives 25.0%.
  EXPECT_EQ(r2ProgressLine(500000000, 2000000000),
            "Tuned image archive — Downloaded 0.50 GB / 2.00 GB \u00b7 25.0%");
}

TEST(JobHelpers, HFCacheHostIfPresent) {
  struct Case {
    const char* name;
    std::function<void(const testkit::TempDir&)> setup;
    bool found;
  } cases[] = {
      {"missing", [](const testkit::TempDir&) {}, false},
      {"a regular file", [](const testkit::TempDir& d) { d.Write("state/hf-cache", "x"); }, false},
      {"a directory", [](const testkit::TempDir& d) { d.Mkdir("state/hf-cache"); }, true},
      {"a link to a directory",
       [](const testkit::TempDir& d) {
         d.Mkdir("elsewhere");
         d.Mkdir("state");
         // A failed ASSERT leaves just this lambda, not the test, so the checks in the loop still
         // run for the case.
         ASSERT_EQ(::symlink(d.Path("elsewhere").c_str(), d.Path("state/hf-cache").c_str()), 0);
       },
       true},
      {"a dangling link",
       [](const testkit::TempDir& d) {
         d.Mkdir("state");
         ASSERT_EQ(::symlink(d.Path("gone").c_str(), d.Path("state/hf-cache").c_str()), 0);
       },
       false},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    c.setup(dir);
    const installer::Paths paths{dir.Path("state"), dir.Path("models")};
    // For a link the expected path is that of the link itself, not of the directory it points to.
    EXPECT_EQ(hfCacheHostIfPresent(paths), c.found ? dir.Path("state/hf-cache") : "") << c.name;
    EXPECT_FALSE(dir.Exists("models")) << c.name << ": nothing is created";
  }
}

}  // namespace
}  // namespace varnex::frontend
