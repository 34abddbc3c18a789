// The model manager's jobs as a user meets them on a real host: bounds that
// hold for what a step may start, and failures that say why.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/frontend/models/downloads_test_support_test.hpp"
#include "internal/frontend/models/mm_builtin.hpp"
#include "internal/frontend/models/mm_known.hpp"

namespace varnex::frontend {
namespace {

using testing::DownloadsHome;
using testing::WriteModelFolder;
using uikit::term::Cmd;

constexpr const char* kRecipe = "dual-b70-qwen36-27b-fp8";
constexpr const char* kRecipeImage =
    "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-mmtools-gemma31fp8ct-gdnfix";

TEST(BuiltinProfileStep, HasTheBoundOfTheKnownModelsProfileStep) {
  // The step may start the utility container to make the model folder
  // writable: the short bound of a look-up cannot hold for that.
  DownloadsHome t;
  t.images->installed.insert(kRecipeImage);
  WriteModelFolder(t.root() + "/Qwen__Qwen3.6-27B-FP8");
  const Cmd job = runBuiltinProfileGenCmd(t.h.path(), kRecipe, t.images, t.deleter,
                                          std::string("from_") + kRecipe, testing::DualB70(),
                                          "2026-12-15T10:00:00Z", 7);
  const auto msg = std::any_cast<biProfileMsg>(job.run()());
  EXPECT_TRUE(msg.result.Wrote) << msg.result.Err;
  ASSERT_FALSE(t.images->remaining.empty()) << "the step looked for its image";
  for (const auto& left : t.images->remaining) {
    ASSERT_TRUE(left) << "the step has a bound";
    EXPECT_GT(*left, kKnownProfileDeadline - std::chrono::minutes(5));
    EXPECT_LE(*left, kKnownProfileDeadline);
  }
}

}  // namespace
}  // namespace varnex::frontend
