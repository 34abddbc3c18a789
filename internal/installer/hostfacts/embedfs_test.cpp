/*
 * Checks the embedded folder view on a small hand-made table, then the built-in recipe table
 * against its source files. The first test lists and reads from the root before narrowing to
 * sub-folders; the second reads the source tree, which must therefore be present when it runs.
 */
#include "internal/installer/hostfacts/embedfs.hpp"

#include <gtest/gtest.h>

#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

// "recipesx" begins with "recipes", so it would show up inside Sub("recipes") if the prefix lacked
// its closing slash.
const EmbeddedFile kTree[] = {
    {"recipes/a.recipe", "A"}, {"recipes/b.recipe", "B"}, {"recipes/deep/c.recipe", "C"},
    {"recipesx/d", "D"},       {"top.txt", "T"},
};

TEST(EmbeddedFS, ReadAndList) {
  EmbeddedFS root(kTree);
  EXPECT_EQ(root.ReadDir().value(), (std::vector<std::string>{"recipes", "recipesx", "top.txt"}));
  EXPECT_EQ(root.ReadFile("top.txt").value(), "T");
  EXPECT_EQ(root.ReadFile("recipes/deep/c.recipe").value(), "C");

  auto sub = root.Sub("recipes");
  ASSERT_TRUE(sub.ok());
  EXPECT_EQ(sub->ReadDir().value(), (std::vector<std::string>{"a.recipe", "b.recipe", "deep"}));
  EXPECT_EQ(sub->ReadFile("a.recipe").value(), "A");
  EXPECT_EQ(sub->Sub("deep")->ReadFile("c.recipe").value(), "C");

  for (const char* name : {"", "missing", "deep", "../top.txt", "./a.recipe", "/a.recipe",
                           "a.recipe/", "deep//c.recipe"}) {
    EXPECT_FALSE(sub->ReadFile(name).ok()) << name;
  }
  // "top.txt" is a file: no name starts with "top.txt/", so Sub refuses it.
  for (const char* dir : {"missing", "", "..", "top.txt", "recipes/"}) {
    EXPECT_FALSE(root.Sub(dir).ok()) << dir;
  }
}

TEST(EmbeddedFS, BuiltinRecipesMatchTheirSourcesByteForByte) {
  std::string dir = testkit::SourceDir() + "/internal/installer/recipes";
  auto names = sys::ListDir(dir);
  ASSERT_TRUE(names.ok());
  std::vector<std::string> want;
  for (const auto& n : names.value()) want.push_back("recipes/" + n);

  std::vector<std::string> got;
  for (const auto& f : EmbeddedRecipeFiles()) {
    got.emplace_back(f.Name);
    auto src = sys::ReadFile(testkit::SourceDir() + "/internal/installer/" + std::string(f.Name));
    ASSERT_TRUE(src.ok()) << f.Name;
    EXPECT_EQ(f.Data, src.value()) << f.Name;
  }
  // Comparing whole lists catches a recipe missing from the table, a stale extra one and a
  // different order.
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace varnex::installer
