// The image status of every built-in recipe when Docker itself fails: the
// status is unknown, with Docker's error, never "missing".

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "internal/installer/hostfacts/recipe.hpp"
#include "internal/runtimeops/images.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {
namespace recipe_status_test {

using namespace std::chrono_literals;

// Answers "docker image inspect <ref>": installed refs succeed, the others
// get `failure` (what the engine, or a dead one, prints).
class ScriptedImages final : public installer::ImageRunner {
 public:
  std::set<std::string> installed;
  // Run starts from a copy of this for every call, so one value stands for what Docker prints
  // about any ref outside `installed`.
  sys::CmdResult failure;
  mutable std::vector<std::string> calls;

  // Succeeds for any name, so the "docker is not installed" case arrives through the result of Run
  // and not through a failed lookup.
  sys::Result<std::string> Look(std::string_view name) const override {
    return "/usr/bin/" + std::string(name);
  }
  sys::CmdResult Run(const sys::Context&, const std::string& name,
                     const std::vector<std::string>& args) const override {
    calls.push_back(sys::CommandText(name, args));
    sys::CmdResult r = failure;
    // Only a three-word command can match, since args[2] is the ref in "image inspect <ref>". The
    // reset drops the copied failure's Stderr and Err, which would otherwise sit in a successful
    // result.
    if (args.size() == 3 && installed.count(args[2])) {
      r = {};
      r.Success = true;
      r.ExitCode = 0;
    }
    r.Command = calls.back();
    return r;
  }
  sys::CmdResult Stream(const sys::Context& ctx, const sys::LineFunc&, const std::string& name,
                        const std::vector<std::string>& args) const override {
    return Run(ctx, name, args);
  }
};

// Success keeps its default. The cases pass -1 when docker gave no exit status, leaving `err`
// empty and the cause in `text`.
sys::CmdResult Failure(int code, const std::string& err, const std::string& text) {
  sys::CmdResult r;
  r.ExitCode = code;
  r.Stderr = err;
  r.Err = text;
  return r;
}

TEST(RecipeImageStatuses, DockerThatCannotAnswerLeavesEveryStatusUnknown) {
  const auto recipes = installer::BuiltinRecipes();
  // With a single recipe its image would be the installed one, and the branch for images that are
  // not installed would never run.
  ASSERT_GE(recipes.size(), 2u);
  const std::string installed = recipes.front().Image;
  const std::string down =
      "Cannot connect to the Docker daemon at unix:///run/no-daemon.sock. Is the docker daemon "
      "running?";
  // The first two cases share exit code 1 and the same Err text, so only Stderr separates
  // "missing" from "unknown". The daemon case expects that Stderr without its newline; the last
  // two have no Stderr and expect the Err text.
  struct Case {
    const char* shows;
    sys::CmdResult failure;
    std::string notInstalled;  // the status of a recipe whose image is not installed
    std::string err;           // and its Err
  } cases[] = {
      {"the engine has no such image",
       Failure(1, "Error response from daemon: No such image: x\n", "docker exited with status 1"),
       "missing", ""},
      {"the daemon is down", Failure(1, down + "\n", "docker exited with status 1"), "unknown",
       down},
      {"docker hung past the deadline", Failure(-1, "", "docker timed out after 12s"), "unknown",
       "docker timed out after 12s"},
      {"docker is not installed", Failure(-1, "", "docker not found on PATH"), "unknown",
       "docker not found on PATH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    ScriptedImages images;
    images.installed = {installed};
    images.failure = c.failure;
    installer::HWFacts hw;
    hw.Class = "dual_b70";
    const auto rows = RecipeImageStatuses(sys::Context::Background().WithTimeout(20s), &images, hw);
    // Rows are compared with recipes by index below, so a differing count must end the test here.
    ASSERT_EQ(rows.size(), recipes.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(rows[i].RecipeID);
      // Compared by image and not by position, because another recipe may use the first one's
      // image and is then present too.
      if (recipes[i].Image == installed) {
        EXPECT_EQ(rows[i].Status, "present");
        EXPECT_EQ(rows[i].Err, "");
      } else {
        EXPECT_EQ(rows[i].Status, c.notInstalled);
        EXPECT_EQ(rows[i].Err, c.err);
      }
    }
  }
}

}  // namespace recipe_status_test
}  // namespace
}  // namespace varnex::runtimeops
