/*
 * Checks both sources of the home directory by changing HOME for the length of a scope.
 */
#include "internal/sys/user.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "internal/testkit/testkit.hpp"

namespace varnex::sys {
namespace {

TEST(UserHomeDir, PrefersHome) {
  testkit::ScopedEnv home("HOME", "/srv/someone");
  auto got = UserHomeDir();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "/srv/someone");
}

TEST(UserHomeDir, FallsBackToThePasswordEntry) {
  // pw points to a record that getpwuid shares between calls. It stays intact below because
  // UserHomeDir uses getpwuid_r with its own buffer.
  struct passwd* pw = ::getpwuid(::getuid());
  if (!pw || !pw->pw_dir || !*pw->pw_dir) GTEST_SKIP() << "no password entry for this user";
  for (std::optional<std::string> value :
       {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    testkit::ScopedEnv home("HOME", value);
    auto got = UserHomeDir();
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, pw->pw_dir);
  }
}

}  // namespace
}  // namespace varnex::sys
