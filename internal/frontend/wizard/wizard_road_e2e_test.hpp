#pragma once

// The install wizard's road through the built program, as its end-to-end
// tests drive it: from the top menu to the model check, then the keys of
// each later step. Every screen waited for is kept, so a test can look for
// what must never be shown.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "internal/sys/files.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::wizardroad {

/// The recipe a host of two B70 cards is recommended, and what follows
/// from it.
inline constexpr const char* kRecipe = "dual-b70-qwen36-35b-fp8";
inline constexpr const char* kRecipeImage =
    "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-gdnfix";
inline constexpr const char* kSlug = "Qwen__Qwen3.6-35B-A3B-FP8";
inline constexpr const char* kContainer = "vllm-from_dual-b70-qwen36-35b-fp8";

class Road {
 public:
  explicit Road(testkit::VarnexPane& pane, std::chrono::seconds wait = std::chrono::seconds(60))
      : pane_(pane), wait_(wait) {}

  const std::vector<std::string>& screens() const { return screens_; }

  /// Waits for `text`, keeping the screen.
  ::testing::AssertionResult Shows(const std::string& text) {
    const bool ok = pane_.WaitFor(text, wait_);
    screens_.push_back(pane_.Screen());
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "waiting for \"" << text << "\" on\n"
                                         << screens_.back() << "\nstderr:\n"
                                         << pane_.Stderr();
  }
  void Keys(const std::vector<std::string>& keys) { pane_.Keys(keys); }

  /// Starts the program and opens the wizard from the installer menu.
  void Open() {
    pane_.Start();
    ASSERT_TRUE(Shows("23  Exit"));
    // "9" puts the cursor on item 9 (and opens the log tail, closed again),
    // then down to the installer menu.
    Keys({"9"});
    ASSERT_TRUE(Shows("Log path:"));
    Keys({"Escape"});
    ASSERT_TRUE(Shows("23  Exit"));
    std::vector<std::string> keys(13, "Down");
    keys.push_back("Enter");
    Keys(keys);
    ASSERT_TRUE(Shows("Install / repair stack"));
    Keys({"1"});
    ASSERT_TRUE(Shows("plan & preflight"));
  }

  /// From the plan to the model check's first card (`expect`): the
  /// recommended recipe, its image present, no eager build, the default
  /// model root.
  void ToModelCheck(const std::string& expect) {
    ASSERT_NO_FATAL_FAILURE(Open());
    Keys({"c"});
    ASSERT_TRUE(Shows(kRecipe));
    Keys({"Enter"});
    ASSERT_TRUE(Shows("Press enter to continue to the eager image build"));
    Keys({"Enter"});
    const bool eager = testkit::Eventually(
        [&] {
          const std::string s = pane_.Screen();
          return s.find("Press y to build, n to skip") != std::string::npos ||
                 s.find("Skipping the eager image build") != std::string::npos;
        },
        wait_);
    screens_.push_back(pane_.Screen());
    ASSERT_TRUE(eager) << screens_.back();
    if (screens_.back().find("Press y to build, n to skip") != std::string::npos) {
      Keys({"n"});
      ASSERT_TRUE(Shows("Skipping the eager image build"));
    }
    Keys({"Enter"});
    ASSERT_TRUE(Shows("Model storage root"));
    Keys({"Enter"});
    ASSERT_TRUE(Shows("Model folder is ready."));
    Keys({"Enter"});
    ASSERT_TRUE(Shows(expect));
  }

  /// The name input with its default, then the generation; the profile's
  /// PORT then moved to `port` (0 keeps it).
  void GenerateProfile(const std::string& profile, int port) {
    ASSERT_TRUE(Shows(std::string("from_") + kRecipe));
    Keys({"Enter"});
    ASSERT_TRUE(Shows("Profile generated:"));
    if (port == 0) return;
    auto text = sys::ReadFile(profile);
    ASSERT_TRUE(text.ok()) << profile;
    const std::string moved = std::regex_replace(*text, std::regex("\nPORT=\"[0-9]+\"\n"),
                                                 "\nPORT=\"" + std::to_string(port) + "\"\n");
    ASSERT_NE(moved, *text);
    ASSERT_TRUE(sys::WriteFileAtomic(profile, moved, 0644).ok());
  }

  /// The dry-run preview, the active profile, then on to the launch step.
  void PreviewAndSetActive() {
    Keys({"Enter"});
    ASSERT_TRUE(Shows("Launch preview generated:"));
    Keys({"Enter"});
    ASSERT_TRUE(Shows("Press Enter to set active profile."));
    Keys({"Enter"});
    ASSERT_TRUE(Shows("Active profile set:"));
    Keys({"Enter"});
  }

 private:
  testkit::VarnexPane& pane_;
  std::chrono::seconds wait_;
  std::vector<std::string> screens_;
};

}  // namespace varnex::wizardroad
