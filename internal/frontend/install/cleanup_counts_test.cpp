// The tier screens say what the tiers found: a recorded container that is
// gone is listed as skipped and absent, never under "Will touch", and a
// tier that may not act says it is blocked and why.

#include <gtest/gtest.h>

#include "internal/frontend/install/cleanup.hpp"
#include "internal/sys/text.hpp"
#include "internal/uninstaller/fakes_test.hpp"
#include "internal/uninstaller/tiers_more.hpp"
#include "internal/uninstaller/tiers_runtime.hpp"

namespace varnex::frontend {
namespace {
namespace cleanup_counts_test {

using uninstaller::testing::HostRunner;
using uninstaller::testing::StateRoot;

std::string Text(const Lines& lines) { return sys::Join(lines, "\n"); }

// The lines under `heading`, up to the next blank line.
std::string Section(const Lines& lines, const std::string& heading) {
  std::string out;
  bool in = false;
  for (const auto& l : lines) {
    if (l == heading) {
      in = true;
      continue;
    }
    if (in && l.empty()) break;
    if (in) out += l + "\n";
  }
  return out;
}

TEST(CleanupScreenCounts, GoneContainersAreSkippedAsAbsentAndNothingIsToClean) {
  StateRoot fx;
  fx.Write("install-manifest.json",
           R"({"schemaVersion": 1, "artifacts": [)"
           R"({"kind":"docker-container","name":"vllm-a","tier":1},)"
           R"({"kind":"docker-container","name":"vllm-b","tier":1}]})");
  auto read = HostRunner("", {});  // Docker answers and lists neither
  uninstaller::CleanupOptions opts = fx.Options();
  opts.Read = &read;
  const Lines body =
      cleanupPreviewBody(uninstaller::PlanRuntime(sys::Context::Background(), opts));
  EXPECT_EQ(body.front(), "Verdict: nothing to clean.");
  EXPECT_EQ(Section(body, "Will touch:"), "  (nothing)\n");
  const std::string skipped = Section(body, "Skipped (absent / foreign):");
  EXPECT_NE(skipped.find("stop     container vllm-a — absent"), std::string::npos) << skipped;
  EXPECT_NE(skipped.find("stop     container vllm-b — absent"), std::string::npos) << skipped;
  EXPECT_NE(Text(body).find("  Nothing to confirm."), std::string::npos);
}

TEST(CleanupScreenCounts, ModelDataWithoutAManifestSaysItIsBlockedAndWhy) {
  StateRoot fx;
  for (const std::string slug : {"org__one", "org__two"}) {
    fx.dir().Write("varnex-models/" + slug + "/config.json", "{}");
    fx.dir().Write("varnex-models/" + slug + "/model.safetensors", "w");
  }
  const Lines body =
      cleanupPreviewBody(uninstaller::PlanModelData(sys::Context::Background(), fx.Options()));
  const std::string why =
      "no manifest proof; destructive tier disabled until ownership is recorded";
  EXPECT_EQ(body.front(), "Verdict: blocked — " + why + ".");
  const std::string text = Text(body);
  EXPECT_EQ(sys::ToLower(text).find("nothing to clean"), std::string::npos) << text;
  EXPECT_NE(text.find("  • Blocked: " + why + "; model data is not touched."), std::string::npos)
      << text;
  EXPECT_NE(Section(body, "Kept (not acted on now):").find("model org__one — " + why),
            std::string::npos)
      << text;
}

}  // namespace cleanup_counts_test
}  // namespace
}  // namespace varnex::frontend
