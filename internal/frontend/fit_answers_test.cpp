// An answer shows where it is asked: on every list screen, the words a key
// on a row gets back (a refusal, an outcome) are drawn in the window when
// they come, beside the row, however far down the list the row stands.

#include "internal/frontend/fit_test_support.hpp"

namespace varnex::frontend {
namespace fit_answers_test {

using namespace fit_support;

// Profiles of the select and edit lists, the one at `active` active and the
// one at `invalid` (-1: none) unreadable.
runtimeops::SelectProfilePlan profiles(const std::string& home, int n, int active, int invalid) {
  runtimeops::SelectProfilePlan p = readyProfiles(home, n);
  for (int i = 0; i < n; i++) {
    p.Profiles[i].Active = i == active;
    if (i == invalid) {
      p.Profiles[i].Selectable = false;
      p.Profiles[i].Reason = "invalid (required launch keys missing)";
    }
  }
  p.ActivePath = p.Profiles[active].Path;
  return p;
}

// Local models of the model manager's choices, the one at `odd` a folder
// that is no model of the kind `protectedWhy` says ("" for one that holds no
// model files).
std::vector<installer::LocalModel> localModels(int n, int odd, const std::string& protectedWhy) {
  std::vector<installer::LocalModel> out;
  for (int i = 0; i < n; i++) {
    installer::LocalModel lm;
    lm.Slug = "org__model-with-a-long-name-" + std::to_string(i);
    lm.HostPath = "/srv/models/" + lm.Slug;
    lm.ContainerPath = "/models/" + lm.Slug;
    lm.Complete = true;
    lm.HasModelJSON = true;
    lm.RepoID = "org/model-with-a-long-name-" + std::to_string(i);
    if (i == odd) {
      lm.Protected = protectedWhy;
      lm.NotModel = protectedWhy.empty();
    }
    out.push_back(lm);
  }
  return out;
}

// Moves the list's selection down to row `row` with the arrow key.
void downTo(Model& m, int row, const std::function<int(const Model&)>& cursor) {
  for (int i = 0; i < 40 && cursor(m) < row; i++) press(m, "down");
  ASSERT_EQ(cursor(m), row);
}

TEST(FitAnswers, TheAnswerToAKeyOnARowIsInTheWindow) {
  const struct {
    std::string name;
    std::function<void(Model&)> open;
    /// The keys that take the selection to the row and ask.
    std::function<void(Model&)> ask;
    std::string answer;
    /// The selected row, drawn with its answer.
    std::function<std::string(const Model&)> row;
  } cases[] = {
      {"d on the active profile, third in Select profile",
       [](Model& m) {
         m.selectActive = true;
         m.selectPlan = profiles(longHome(m.homeDir), 3, 2, -1);
       },
       [](Model& m) {
         downTo(m, 2, [](const Model& x) { return x.selectCursor; });
         press(m, "d");
       },
       "Delete failed: Active profile cannot be deleted. Select another profile first.",
       [](const Model& m) {
         return "▸ * " + m.selectPlan->Profiles[m.selectCursor].Name + "  (active)";
       }},
      {"d on the active profile, last of twelve, after End moved the window to the end",
       [](Model& m) {
         m.selectActive = true;
         m.selectPlan = profiles(longHome(m.homeDir), 12, 11, -1);
       },
       [](Model& m) {
         press(m, "end");
         press(m, "end");
         press(m, "d");
       },
       "Delete failed: Active profile cannot be deleted. Select another profile first.",
       [](const Model& m) {
         return "▸ * " + m.selectPlan->Profiles[m.selectCursor].Name + "  (active)";
       }},
      {"enter on an invalid profile, fifth in Select profile",
       [](Model& m) {
         m.selectActive = true;
         m.selectPlan = profiles(longHome(m.homeDir), 8, 0, 4);
       },
       [](Model& m) {
         downTo(m, 4, [](const Model& x) { return x.selectCursor; });
         press(m, "enter");
       },
       "Selection failed: this profile is invalid (required launch keys missing) and cannot be "
       "selected",
       [](const Model& m) { return "▸   " + m.selectPlan->Profiles[m.selectCursor].Name; }},
      {"enter on an unreadable profile, sixth in Edit profiles",
       [](Model& m) {
         m.editActive = true;
         m.editPlan = profiles(longHome(m.homeDir), 8, 0, -1);
       },
       [](Model& m) {
         downTo(m, 5, [](const Model& x) { return x.editProfileCursor; });
         press(m, "enter");
       },
       "and cannot be edited.",
       [](const Model& m) { return "▸   " + m.editPlan->Profiles[m.editProfileCursor].Name; }},
      {"enter on a system folder, seventh in Verify local model",
       [](Model& m) {
         m.mmActive = true;
         m.mmMode = 6;
         m.mmPhase = 2;
         m.mmScan = localModels(10, 6, "it is a system folder");
       },
       [](Model& m) {
         downTo(m, 6, [](const Model& x) { return x.mmCursor; });
         press(m, "enter");
       },
       "is not a model: it is a system folder. It is never verified, updated, deleted or used "
       "for a profile.",
       [](const Model& m) { return "▸ " + m.mmScan[m.mmCursor].Slug; }},
      {"enter on a folder without model files, ninth in Delete local model",
       [](Model& m) {
         m.mmActive = true;
         m.mmMode = 8;
         m.mmPhase = 2;
         m.mmScan = localModels(10, 8, "");
       },
       [](Model& m) {
         downTo(m, 8, [](const Model& x) { return x.mmCursor; });
         press(m, "enter");
       },
       "It is never deleted.", [](const Model& m) { return "▸ " + m.mmScan[m.mmCursor].Slug; }},
  };
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{80, 24}, {100, 30}}) {
    for (const auto& c : cases) {
      testkit::TempDir home;
      Model m = sizedModel(home.path(), width, height);
      c.open(m);
      m.settleScroll();
      c.ask(m);
      const std::string where = c.name + " " + std::to_string(width) + "x" + std::to_string(height);
      const auto lines = plain(m);
      const std::string frame = sys::Join(lines, "\n");
      EXPECT_NE(cardInk(lines).find(inkOf(c.answer)), std::string::npos)
          << where << ": the answer is not in the window\n"
          << frame;
      // Beside the row it answers: the row is drawn too.
      EXPECT_NE(frame.find(c.row(m)), std::string::npos) << where << "\n" << frame;
      // Moving on takes the answer away with the row it stood under.
      press(m, "up");
      EXPECT_EQ(cardInk(plain(m)).find(inkOf(c.answer)), std::string::npos)
          << where << ": the answer followed the cursor\n"
          << sys::Join(plain(m), "\n");
    }
  }
}

// With no profile left to stand under, the outcome of a deletion stands in
// the intro, as before.
TEST(FitAnswers, TheLastProfileDeletedIsToldAboveTheEmptyList) {
  testkit::TempDir home;
  Model m = sizedModel(home.path(), 80, 24);
  const std::string generated = home.path() + "/varnex/profiles/generated";
  writeFile(generated + "/only.env", "PROFILE_NAME=\"only\"\nMODEL=\"/models/m\"\n");
  activate(m, "select_profile");
  ASSERT_TRUE(m.selectActive);
  ASSERT_EQ(m.selectPlan->Profiles.size(), 1u);
  press(m, "d");
  press(m, "y");
  const std::string frame = sys::Join(plain(m), "\n");
  EXPECT_NE(frame.find("Deleted profile:"), std::string::npos) << frame;
  EXPECT_NE(frame.find("No generated profiles found."), std::string::npos) << frame;
}

}  // namespace fit_answers_test
}  // namespace varnex::frontend
