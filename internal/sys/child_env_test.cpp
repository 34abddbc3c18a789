// What a child inherits of the program's environment: everything but what
// the program withholds, and what a job hands in on top.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/sys/process.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::sys {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace child_env_test {

// Withholds what holds "withheld-secret", by name or by value, for the test.
struct Withholding {
  Withholding() {
    WithholdFromChildren([](std::string_view entry) {
      return entry.starts_with("VARNEX_SECRET_NAME=") ||
             entry.find("withheld-secret") != std::string_view::npos;
    });
  }
  ~Withholding() { WithholdFromChildren(nullptr); }
};

bool Has(const std::vector<std::string>& env, const std::string& entry) {
  return std::find(env.begin(), env.end(), entry) != env.end();
}

TEST(ChildEnvironment, WhatIsWithheldReachesNoChildUnlessItIsHandedIn) {
  testkit::ScopedEnv by_name("VARNEX_SECRET_NAME", "plain");
  testkit::ScopedEnv by_value("VARNEX_OTHER_NAME", "x-withheld-secret-x");
  testkit::ScopedEnv kept("VARNEX_KEPT", "kept");
  {
    // Nothing withheld: the child sees all of it.
    const auto env = ChildEnvironment();
    EXPECT_TRUE(Has(env, "VARNEX_SECRET_NAME=plain"));
    EXPECT_TRUE(Has(env, "VARNEX_OTHER_NAME=x-withheld-secret-x"));
  }
  Withholding withholding;
  const auto env = ChildEnvironment({"VARNEX_HANDED=withheld-secret"});
  EXPECT_FALSE(Has(env, "VARNEX_SECRET_NAME=plain"));
  EXPECT_FALSE(Has(env, "VARNEX_OTHER_NAME=x-withheld-secret-x"));
  EXPECT_TRUE(Has(env, "VARNEX_KEPT=kept"));
  EXPECT_TRUE(Has(env, "VARNEX_HANDED=withheld-secret")) << "a job's own item is not inherited";

  // A program run for its output sees the same.
  ProcessSpec job;
  job.program = "sh";
  job.args = {"-c",
              "echo \"[$VARNEX_SECRET_NAME][$VARNEX_OTHER_NAME][$VARNEX_KEPT][$VARNEX_HANDED]\""};
  EXPECT_EQ(RunProcess(Context::Background(), job).out, "[][][kept][]\n");
  job.extra_env = {"VARNEX_SECRET_NAME=handed", "VARNEX_HANDED=withheld-secret"};
  EXPECT_EQ(RunProcess(Context::Background(), job).out, "[handed][][kept][withheld-secret]\n");
}

}  // namespace child_env_test
}  // namespace
}  // namespace varnex::sys
