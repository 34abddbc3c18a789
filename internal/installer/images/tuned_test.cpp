/*
 * Pins the tables of tuned images and the string rules built on them. The tag constants feed both
 * the table checks and the membership cases, so a changed tag shows up in each. Manifest URLs are
 * built from table entries, and the container name rule is checked apart from the tables. The
 * tests share only constants and can run in any order.
 */
#include "internal/installer/images/tuned.hpp"

#include <gtest/gtest.h>

#include "internal/installer/launch/container.hpp"

namespace varnex::installer {
namespace {

// Spelled out instead of read from the tables, so that an edited table entry fails here.
const std::string kRollback = "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-gdnfix";
const std::string kMMTools = "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-mmtools-gdnfix";
const std::string kCurrent =
    "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-mmtools-gemma31fp8ct-gdnfix";

TEST(TunedImages, Tables) {
  // ASSERT, not EXPECT: the indexing below would run past the end of a shorter table.
  ASSERT_EQ(knownTunedImages.size(), 3u);
  EXPECT_EQ(knownTunedImages[0].Tag, kRollback);
  EXPECT_EQ(knownTunedImages[0].Description, "base tuned rollback image");
  EXPECT_EQ(knownTunedImages[0].ManifestPath, "");
  EXPECT_EQ(knownTunedImages[1].Tag, kMMTools);
  EXPECT_EQ(knownTunedImages[1].Description, "Gemma-4 MM/tools image");
  EXPECT_EQ(knownTunedImages[1].ManifestPath, "");
  EXPECT_EQ(knownTunedImages[2].Tag, kCurrent);
  EXPECT_EQ(knownTunedImages[2].Description, "Gemma4 31B FP8CT mmtools image");
  EXPECT_EQ(knownTunedImages[2].ManifestPath, "/images/manifest-gemma4-mmtools-gemma31fp8ct.json");
  ASSERT_EQ(r2TunedImages.size(), 1u);
  // The downloadable entry must agree with entry 2 of the known table in all three fields, or the
  // two lists would describe one tag differently.
  EXPECT_EQ(r2TunedImages[0].Tag, kCurrent);
  EXPECT_EQ(r2TunedImages[0].Description, knownTunedImages[2].Description);
  EXPECT_EQ(r2TunedImages[0].ManifestPath, knownTunedImages[2].ManifestPath);
}

TEST(TunedImages, ManifestURL) {
  EXPECT_EQ(r2TunedImages[0].ManifestURL("https://tuned.example.test"),
            "https://tuned.example.test/images/manifest-gemma4-mmtools-gemma31fp8ct.json");
  // Every trailing slash of the base goes, since the manifest path brings its own leading one.
  EXPECT_EQ(r2TunedImages[0].ManifestURL("https://tuned.example.test//"),
            "https://tuned.example.test/images/manifest-gemma4-mmtools-gemma31fp8ct.json");
  // An entry with an empty ManifestPath gives an empty URL, not the bare base.
  EXPECT_EQ(knownTunedImages[0].ManifestURL("https://tuned.example.test"), "");
}

TEST(TunedImages, Membership) {
  struct Case {
    std::string ref;
    bool known, r2;
  };
  // Surrounding blanks, tabs and newlines are ignored, but the rest must match whole and in case:
  // one character more or less is another tag.
  const Case cases[] = {
      {kRollback, true, false},
      {kMMTools, true, false},
      {kCurrent, true, true},
      {"  " + kCurrent + "\t\n", true, true},
      {" " + kRollback + " ", true, false},
      {"LOCAL/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-gdnfix", false, false},
      {"local/llm-scaler-vllm:B8.3.2-kelvaron-qwen36-gemma4-mmtools-gemma31fp8ct-gdnfix", false,
       false},
      {kCurrent + "x", false, false},
      {kCurrent.substr(1), false, false},
      {"local/llm-scaler-vllm:eager-v3", false, false},
      {"intel/llm-scaler-vllm:0.14.0-b8.3.1", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsKnownTunedImageTag(c.ref), c.known) << c.ref;
    EXPECT_EQ(IsR2TunedImageTag(c.ref), c.r2) << c.ref;
  }
}

TEST(SafeContainerName, Rule) {
  struct Case {
    std::string name;
    bool ok;
  };
  // The prefix "vllm-" needs at least one character after it, here letters, digits, dot,
  // underscore or hyphen. Nothing is trimmed, unlike image tags: a leading space or a final
  // newline refuses the name.
  const Case cases[] = {
      {"vllm-a", true},
      {"vllm-qwen3.6_27B-int4", true},
      {"vllm-", false},
      {"", false},
      {"vllm", false},
      {"my-vllm-a", false},
      {"VLLM-a", false},
      {"vllm-a:b", false},
      {"vllm-a/b", false},
      {"vllm-a b", false},
      {" vllm-a", false},
      {"vllm-a\n", false},
      {"vllm-caf\xc3\xa9", false},
      {"vllm-$(id)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeContainerName(c.name), c.ok) << c.name;
}

}  // namespace
}  // namespace varnex::installer
