/*
 * Drives the recipe screen by key presses and checks the model's fields, the rendered frame, the
 * footer and the files on disk. Opening the screen sets a request number, and a recipe list
 * carrying that number ends the wait. Enter then leads through `recipePhase`: 0 is the list, 1 the
 * details, 2 the name and 3 the created profile with its y/N question. The fixture hands the list
 * in itself, graded for a made-up host, so the results do not depend on the machine running the
 * tests.
 */
#include "internal/frontend/profiles/recipe.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/frontend/profiles/profiles_fixture_test.hpp"
#include "internal/installer/hostfacts/hwfacts_fakes_test.hpp"
#include "internal/installer/hostfacts/recipe.hpp"
#include "internal/installer/models/models.hpp"

namespace varnex::frontend {
namespace {

using installer::testing::B70Host;
using profiletest::ProfileScreens;
using profiletest::Shows;

// Must stay the ID of a built-in recipe that a one-card host grades RECOMMENDED: the tests look it
// up, build names from it and expect that grade.
constexpr const char* kSingle = "single-b70-qwen36-35b-int4";

class RecipeScreen : public ProfileScreens {
 protected:
  Model m = At();
  // Opens the screen and answers its request with the recipes graded for a
  // host of `b70` cards.
  void OpenWith(int b70) {
    Activate(m, "create_profile_from_recipe");
    Deliver(m.recipeRequest, b70);
  }
  // Takes the request number apart from the model's own, so that a test can also answer with an
  // outdated one.
  void Deliver(int request, int b70) {
    recipeListMsg msg;
    msg.request = request;
    msg.hw = B70Host(b70);
    msg.list = runtimeops::ListRecipeOptions(msg.hw);
    m.Update(msg);
  }
  int IndexOf(const std::string& id) const {
    for (size_t i = 0; i < m.recipeList.size(); i++) {
      if (m.recipeList[i].ID == id) return static_cast<int>(i);
    }
    return -1;
  }
  // Presses down only, so the cursor has to start at or above the wanted row.
  void CursorTo(const std::string& id) {
    const int i = IndexOf(id);
    ASSERT_GE(i, 0) << id;
    while (m.recipeCursor < i) Press(m, {"down"});
  }
  // An empty directory named by the model's slug is enough for creation to succeed in these tests;
  // without it the generator refuses with "local model not downloaded under".
  void Download(const std::string& id) const {
    auto r = installer::BuiltinRecipe(id).value();
    std::filesystem::create_directories(s.Home() + "/varnex-models/" +
                                        installer::ModelSlug(r.ModelSource).Value);
  }
  // Joins the footer in its own order, so an expectation pins the order of the keys as well as
  // their labels.
  std::string Hints() const {
    std::vector<std::string> k;
    for (const auto& c : m.footerCommands()) k.push_back(c.Key + "=" + c.Label);
    return sys::Join(k, " ");
  }
};

TEST(RunRecipeListCmd, GradesEveryBuiltinRecipeWithoutARunner) {
  const uikit::term::Cmd cmd = runRecipeListCmd(nullptr, 7);
  ASSERT_EQ(cmd.kind(), uikit::term::Cmd::Kind::kRun);
  // `run()` yields the function and the second call executes it; `any_cast` throws if the result
  // is of another type.
  const auto msg = std::any_cast<recipeListMsg>(cmd.run()());
  EXPECT_EQ(msg.request, 7);
  EXPECT_EQ(msg.list.size(), installer::BuiltinRecipes().size());
}

TEST_F(RecipeScreen, ALateListIsDropped) {
  Activate(m, "create_profile_from_recipe");
  const int first = m.recipeRequest;
  EXPECT_TRUE(Shows(Frame(m), "Detecting hardware and loading recipes…"));
  EXPECT_EQ(Hints(), "esc=back ?=help q=quit");
  Press(m, {"enter", "j"});
  EXPECT_TRUE(m.recipeRunning) << "keys wait for the list";
  Press(m, {"esc"});
  EXPECT_FALSE(m.recipeActive);
  Deliver(first, 1);
  EXPECT_FALSE(m.recipeActive);
  EXPECT_TRUE(m.recipeList.empty()) << "the closed screen's list is dropped";

  // Reopened: the first request's list is dropped too.
  Activate(m, "create_profile_from_recipe");
  // The screen is open and waiting this time, so only the request number tells the old list from
  // the awaited one.
  Deliver(first, 1);
  EXPECT_TRUE(m.recipeRunning);
  EXPECT_TRUE(m.recipeList.empty());
  Deliver(m.recipeRequest, 1);
  EXPECT_FALSE(m.recipeRunning);
  EXPECT_FALSE(m.recipeList.empty());
}

TEST_F(RecipeScreen, TheRecommendedRecipeIsMarkedInListAndDetail) {
  OpenWith(1);
  EXPECT_EQ(Hints(), "↑/↓/j/k=move enter=details r=refresh esc=back ?=help q=quit");
  const auto& rec = m.recipeList[IndexOf(kSingle)];
  ASSERT_TRUE(rec.Recommended);
  // The grade says it already: the word is not said twice, and the pick for
  // this host stands apart from the other recommended grades.
  ASSERT_EQ(rec.Status, "RECOMMENDED");
  EXPECT_TRUE(Shows(Frame(m), "  " + std::string(kSingle) + "  [RECOMMENDED for this hardware]"));
  EXPECT_FALSE(Shows(Frame(m), "RECOMMENDED, recommended"));
  Press(m, {"k"});
  EXPECT_EQ(m.recipeCursor, 0) << "k on the first row";
  CursorTo(kSingle);
  Press(m, {"enter"});
  EXPECT_EQ(m.recipePhase, 1);
  EXPECT_EQ(Hints(), "enter=name profile esc=back ?=help q=quit");
  EXPECT_TRUE(Shows(Frame(m), "  fit: " + rec.Status + " (recommended for the detected hardware)"));
  const int last = static_cast<int>(m.recipeList.size()) - 1;
  // Back to the list first: the loop below ends only if j moves the cursor.
  Press(m, {"esc"});
  while (m.recipeCursor < last) Press(m, {"j"});
  Press(m, {"j"});
  EXPECT_EQ(m.recipeCursor, last) << "j on the last row";
}

TEST_F(RecipeScreen, TheNameIsPrefilledKeptAndEmptiedAgain) {
  OpenWith(1);
  CursorTo(kSingle);
  Press(m, {"enter", "enter"});
  ASSERT_EQ(m.recipePhase, 2);
  EXPECT_EQ(m.recipeName, std::string("from_") + kSingle);
  EXPECT_EQ(Hints(), "type=profile name enter=create backspace=edit ctrl+u=clear esc=back");
  Press(m, {"ctrl+u"});
  Type(m, "q?");
  EXPECT_EQ(m.recipeName, "q?") << "? and q are typed into the name";
  // Esc goes back to the details and enter returns to the name for the same recipe.
  Press(m, {"esc", "enter"});
  EXPECT_EQ(m.recipeName, "q?") << "a typed name stays";
  // Two escs reach the list; picking again after up replaces "q?" with the prefilled name of the
  // row now under the cursor.
  Press(m, {"esc", "esc", "up", "enter", "enter"});
  EXPECT_EQ(m.recipeName, "from_" + m.recipeList[m.recipeCursor].ID);

  Press(m, {"ctrl+u"});
  for (int i = 0; i < 63; i++) Type(m, "a");
  // The 64th character, though it takes bytes 64 and 65 in UTF-8: it goes in whole, and the "z"
  // after it is refused.
  Type(m, "ß");
  Type(m, "z");
  EXPECT_EQ(m.recipeName, std::string(63, 'a') + "ß");
}

TEST_F(RecipeScreen, ATakenNamePreviewsItsSuffix) {
  // Only the file name collides, and only when case is ignored: MINE.env against "mine". The
  // suffix then goes into both the file and the container name.
  s.WriteProfile({{"PROFILE_NAME", "m"}, {"CONTAINER_NAME", "vllm-other"}}, "MINE.env");
  OpenWith(1);
  CursorTo(kSingle);
  Press(m, {"enter", "enter", "ctrl+u"});
  Type(m, "mine");
  const std::string f = Frame(m);
  EXPECT_TRUE(Shows(f, Generated("mine-2.env")));
  EXPECT_TRUE(Shows(f, "  container name: vllm-mine-2"));
  EXPECT_TRUE(Shows(f, "  (a unique suffix was added to avoid a collision)"));
  Press(m, {"ctrl+u"});
  // Nothing in "!!" can serve as a name, so the preview asks for one instead of showing a path.
  Type(m, "!!");
  EXPECT_TRUE(Shows(Frame(m), "Enter a name to preview the destination."));
}

TEST_F(RecipeScreen, TheGeneratorsRefusalWritesNothing) {
  OpenWith(1);
  CursorTo(kSingle);
  // Details, name, create. The model was not put in place with `Download`, so the last step is
  // refused and the name stays open for editing.
  Press(m, {"enter", "enter", "enter"});
  EXPECT_EQ(m.recipePhase, 2);
  const std::string f = Frame(m);
  EXPECT_TRUE(Shows(f, "Could not create the profile:"));
  EXPECT_TRUE(Shows(f, "local model not downloaded under"));
  EXPECT_FALSE(sys::ReadFile(Generated(std::string("from_") + kSingle + ".env")).ok());
  Press(m, {"backspace"});
  EXPECT_FALSE(m.recipeResult) << "the next edit clears the message";
}

TEST_F(RecipeScreen, ACreatedProfileIsMadeActiveWithY) {
  // An active profile is set beforehand so the marker can be compared twice: unchanged after
  // creation, and pointing to the new file only after y.
  const std::string old = s.ActivateProfile();
  Download(kSingle);
  OpenWith(1);
  CursorTo(kSingle);
  Press(m, {"enter", "enter", "ctrl+u"});
  Type(m, "fresh");
  Press(m, {"enter"});
  ASSERT_EQ(m.recipePhase, 3) << (m.recipeResult ? m.recipeResult->Err : "");
  const std::string path = Generated("fresh.env");
  std::string f = Frame(m);
  EXPECT_TRUE(Shows(f, "Profile created."));
  EXPECT_TRUE(Shows(f, "  container name: vllm-fresh"));
  EXPECT_EQ(Hints(), "y=set active n/enter=keep current esc=back ?=help q=quit");
  EXPECT_TRUE(Shows(File(path), "PROFILE_NAME=\"fresh\""));
  EXPECT_EQ(sys::TrimSpace(Marker()), old);
  Press(m, {"y"});
  EXPECT_TRUE(Shows(Frame(m), "The new profile is now the active profile."));
  EXPECT_EQ(sys::TrimSpace(Marker()), path);
  EXPECT_EQ(Hints(), "esc=back ?=help q=quit");
  Press(m, {"enter"});
  EXPECT_TRUE(m.recipeActive) << "enter on the result does nothing";
  Press(m, {"esc"});
  EXPECT_FALSE(m.recipeActive);
}

TEST_F(RecipeScreen, EnterInTheDoneCardKeepsTheActiveProfile) {
  Download(kSingle);
  OpenWith(1);
  CursorTo(kSingle);
  // The third enter creates the profile under its prefilled name; the one after it answers the
  // question.
  Press(m, {"enter", "enter", "enter"});
  ASSERT_EQ(m.recipePhase, 3);
  // Enter takes the question's default, No, as "n" does.
  Press(m, {"enter"});
  EXPECT_FALSE(m.recipeActive) << "enter on the question keeps the current profile";
  EXPECT_EQ(Marker(), "<none>");
}

TEST_F(RecipeScreen, AnEmptyListSaysSo) {
  Activate(m, "create_profile_from_recipe");
  recipeListMsg msg;
  // The number must match even for an empty list, or the message would be dropped and the screen
  // would go on waiting.
  msg.request = m.recipeRequest;
  m.Update(msg);
  EXPECT_TRUE(Shows(Frame(m), "No recipes were found."));
  Press(m, {"enter"});
  EXPECT_EQ(m.recipePhase, 0);
}

}  // namespace
}  // namespace varnex::frontend
