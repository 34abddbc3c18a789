// One rule for a repository id, the model hub's: owner/name, each part of
// letters, digits, "-", "_" and ".", 1 to 96 characters, not starting or
// ending with "-" or ".", without "--" or "..". The id is used trimmed; a
// refusal names what is wrong and the rule.

#include "internal/installer/models/repo_id.hpp"

#include <gtest/gtest.h>

#include <string>

namespace varnex::installer {
namespace {

// Compares the returned value with the expected one as well as checking for success, so the two
// rows with outer white space prove that callers get the trimmed text back.
TEST(RepoID, AcceptsTheHubsIdsTrimmed) {
  struct Case {
    const char* id;
    const char* used;
  };
  // Built from kRepoIDPartMax, so this boundary case moves with the constant; the refusal test
  // uses the same constant plus one.
  const std::string long_name(kRepoIDPartMax, 'n');
  const Case cases[] = {
      {"Qwen/Qwen3.6-27B-FP8", "Qwen/Qwen3.6-27B-FP8"},
      {"Intel/Qwen3.6-35B-A3B-int4-mixed-AutoRound", "Intel/Qwen3.6-35B-A3B-int4-mixed-AutoRound"},
      {"google/gemma-4-26B-A4B-it", "google/gemma-4-26B-A4B-it"},
      {"org.name/model.v1.2", "org.name/model.v1.2"},
      {"a-b/c-d", "a-b/c-d"},
      {"_x/y_", "_x/y_"},
      {"a/b", "a/b"},
      {" org/model ", "org/model"},
      {"\torg/model\n", "org/model"},
  };
  for (const auto& c : cases) {
    auto id = ValidateRepoID(c.id);
    // ASSERT leaves the test on a refusal, so the next line never reads a value from a failed
    // result.
    ASSERT_TRUE(id.ok()) << c.id << ": " << id.error().message();
    EXPECT_EQ(*id, c.used) << c.id;
  }
  auto longest = ValidateRepoID("org/" + long_name);
  EXPECT_TRUE(longest.ok()) << "96 characters are allowed";
}

// Checks the whole message in three pieces: the opening, the exact reason for the row, and the
// closing rule text.
TEST(RepoID, RefusesWhatTheHubRefusesNamingTheRule) {
  struct Case {
    // A std::string rather than a const char*, because the two over-long ids are built at run time
    // and a pointer into those temporaries would dangle.
    std::string id;
    const char* fault;
  };
  // Several rows break more than one rule and so pin the order of the checks. "../etc" starts with
  // a dot and also holds "..", and the start is what gets reported; "-" is refused for having no
  // slash before its dash is looked at.
  const Case cases[] = {
      {"-", "it is not owner/name"},
      {".x", "it is not owner/name"},
      {"model", "it is not owner/name"},
      {"", "it is empty"},
      {"   ", "it is empty"},
      {"a//b", "it holds more than one \"/\""},
      {"org/model/", "it holds more than one \"/\""},
      {"/model", "the owner is empty"},
      {"org/", "the name is empty"},
      {"a/.", "the name starts with \"-\" or \".\""},
      {"./x", "the owner starts with \"-\" or \".\""},
      {"-org/x", "the owner starts with \"-\" or \".\""},
      {"org-/x", "the owner ends with \"-\" or \".\""},
      {"org/x.", "the name ends with \"-\" or \".\""},
      {"org/a--b", "the name holds \"--\""},
      {"org/a..b", "the name holds \"..\""},
      {"../etc", "the owner starts with \"-\" or \".\""},
      {"org/my model",
       "the name holds a character other than letters, digits, \"-\", \"_\" and \".\""},
      {"org/modèl",
       "the name holds a character other than letters, digits, \"-\", \"_\" and \".\""},
      {"org/x;rm", "the name holds a character other than letters, digits, \"-\", \"_\" and \".\""},
      {"org/" + std::string(kRepoIDPartMax + 1, 'n'), "the name is longer than 96 characters"},
      {std::string(kRepoIDPartMax + 1, 'o') + "/x", "the owner is longer than 96 characters"},
  };
  for (const auto& c : cases) {
    auto id = ValidateRepoID(c.id);
    ASSERT_FALSE(id.ok()) << c.id;
    const std::string msg = id.error().message();
    EXPECT_TRUE(msg.starts_with("invalid repository id \"")) << msg;
    // The ": " before and " (" after tie the match to the complete reason, so a longer message
    // that merely contains the words would fail.
    EXPECT_NE(msg.find(std::string(": ") + c.fault + " ("), std::string::npos) << msg;
    EXPECT_TRUE(msg.ends_with("(" + std::string(kRepoIDRule) + ")")) << msg;
  }
}

}  // namespace
}  // namespace varnex::installer
