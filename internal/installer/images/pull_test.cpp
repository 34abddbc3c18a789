#include "internal/installer/images/pull.hpp"

#include <gtest/gtest.h>

#include <string>

#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

using namespace std::chrono_literals;

const std::string kRef = "intel/llm-scaler-vllm:0.14.0-b8.3.1";

TEST(ResolveImageRef, TypedInputBecomesAPinnedReference) {
  struct Case {
    const char* what;
    std::string repository, input, want, err;
  };
  const std::string kLatest(kLatestRefusal);
  const Case cases[] = {
      {"bare tag under the default repository", "", "0.14.0-b8.3.1", kRef, ""},
      {"bare tag under a blank default repository", "  ", "0.14.0-b8.3.1", kRef, ""},
      {"bare tag under a named repository", "example/vllm", "1.2", "example/vllm:1.2", ""},
      {"full reference trimmed", "", "  " + kRef + "\t", kRef, ""},
      {"a slash without a colon is still a bare tag", "", "a/b", "intel/llm-scaler-vllm:a/b", ""},
      {"digest passes unchanged", "",
       "intel/llm-scaler-vllm@sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
       "intel/llm-scaler-vllm@sha256:"
       "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
       ""},
      {"a tag that only begins with latest", "", "latest-b8", "intel/llm-scaler-vllm:latest-b8", ""},
      {"blank input", "", " \t ", "", "image reference is empty"},
      {"full reference ending in :latest", "", "intel/llm-scaler-vllm:latest", "", kLatest},
      {"bare tag latest", "", "latest", "", kLatest},
      {"bare tag latest under a named repository", "example/vllm", "latest", "", kLatest},
      {"a repository with blanks is used with them", " example/vllm ", "1.2", "",
       "image reference contains disallowed characters"},
      {"an inner blank", "", "intel/llm scaler:1", "", "image reference contains disallowed characters"},
      {"shell punctuation", "", "x:1;rm", "", "image reference contains disallowed characters"},
      {"non-ASCII letter", "", "intel/vllm:1.é", "", "image reference contains disallowed characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = ResolveImageRef(c.repository, c.input);
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(got.value(), c.want);
    } else {
      ASSERT_FALSE(got.ok()) << got.value();
      EXPECT_EQ(got.error().message(), c.err);
    }
  }
}

TEST(SafeImageName, SlashesAndColonsBecomeUnderscores) {
  EXPECT_EQ(SafeImageName(kRef), "intel_llm-scaler-vllm_0.14.0-b8.3.1");
  EXPECT_EQ(SafeImageName("reg.example:5000/a/b@sha256:ab"), "reg.example_5000_a_b@sha256_ab");
  EXPECT_EQ(SafeImageName(""), "");
}

TEST(ImagePullLogPath, NamedAfterTheImageAndTheStamp) {
  Paths paths{.StateRoot = "/home/u/varnex", .ModelRoot = "/home/u/varnex-models"};
  EXPECT_EQ(ImagePullLogPath(paths, kRef, "20260102-030405"),
            "/home/u/varnex/logs/archive/image-pull-intel_llm-scaler-vllm_0.14.0-b8.3.1-"
            "20260102-030405.log");
  EXPECT_EQ(ImagePullLogPath(paths, kRef, "  "),
            "/home/u/varnex/logs/archive/image-pull-intel_llm-scaler-vllm_0.14.0-b8.3.1-ts.log");
  // A stamp that is not blank is used as given, blanks included.
  EXPECT_EQ(ImagePullLogPath(paths, "a:1", " s "), "/home/u/varnex/logs/archive/image-pull-a_1- s .log");
}

TEST(StampOrUnknown, BlankBecomesUnknown) {
  EXPECT_EQ(stampOrUnknown("20260102-030405"), "20260102-030405");
  EXPECT_EQ(stampOrUnknown(""), "unknown");
  EXPECT_EQ(stampOrUnknown(" \t"), "unknown");
}

TEST(FmtElapsed, WholeMinutesAndSeconds) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  };
  const Case cases[] = {
      {-5s, "0m0s"},     {0s, "0m0s"},     {999ms, "0m0s"},     {61s, "1m1s"},
      {125s, "2m5s"},    {60s, "1m0s"},    {5400s, "90m0s"},    {125s + 900ms, "2m5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmtElapsed(c.d), c.want) << c.d.count();
}

TEST(ImageExists, AsksDockerImageInspectThroughTheRunner) {
  testkit::FakePath path;
  path.AddScript("docker",
                 "echo \"$*\" >> \"$VARNEX_FAKE_LOG/docker.args\"\n"
                 "case \"$*\" in\n"
                 "  info) exit 0 ;;\n"
                 "  'image inspect " + kRef + "') echo '[{}]'; exit 0 ;;\n"
                 "  *) echo 'Error: No such image' >&2; exit 1 ;;\n"
                 "esac\n");
  ExecImageRunner runner;
  auto ctx = sys::Context::Background().WithTimeout(20s);
  EXPECT_TRUE(ImageExists(ctx, &runner, kRef));
  EXPECT_FALSE(ImageExists(ctx, &runner, "intel/llm-scaler-vllm:9.9"));
  EXPECT_FALSE(ImageExists(ctx, nullptr, kRef));
  // A reference the allow-list refuses never reaches docker.
  EXPECT_FALSE(ImageExists(ctx, &runner, "x;rm -rf"));
  auto args = sys::ReadFile(path.log_dir() + "/docker.args");
  ASSERT_TRUE(args.ok());
  EXPECT_EQ(args.value(),
            "info\nimage inspect " + kRef + "\ninfo\nimage inspect intel/llm-scaler-vllm:9.9\n");
}

}  // namespace
}  // namespace varnex::installer
