// Exact names are never cut where the user needs them: an image reference,
// a model id, a recipe's label or a path is drawn whole at every width
// (broken where its line ends, never shortened), and a list cut after its
// first rows says so and shows the rest on "a".

#include "internal/frontend/fit_test_support.hpp"
#include "internal/installer/hostfacts/recipe.hpp"

namespace varnex::frontend {
namespace fit_exact_names_test {

using namespace fit_support;

// Every character of the frame but blanks, in order, borders dropped: a
// name broken over lines reads back whole in it.
std::string frameInk(const Model& m) {
  // Rows are joined with nothing between them, so the tail of one row meets the head of the next
  // and a name broken at a line end becomes one run again. This holds only while no other text is
  // drawn between the two halves, as a second column beside the name would do.
  std::string ink;
  for (const auto& l : plain(m)) {
    std::string line = l;
    // Each border is a multi-byte UTF-8 sequence, so it is held as a string and erased by its byte
    // length; erasing one char would leave stray bytes inside the ink. The plain hyphen is not in
    // the list, because the names themselves contain it.
    for (const char* border : {"│", "╭", "╮", "╰", "╯", "├", "┤", "─"}) {
      // The search starts over after each erase, since the positions behind the cut have moved.
      // The loop ends when the row holds no more of this border.
      for (size_t at = line.find(border); at != std::string::npos; at = line.find(border)) {
        line.erase(at, std::string(border).size());
      }
    }
    ink += inkOf(line);
  }
  return ink;
}

const std::string kTunedRef = "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-mmtools-gdnfix";
// This reference has 112 characters, so at widths 80 and 100 it cannot fit on one row and passes
// only if it is broken over several.
const std::string kLongRef =
    "registry.example.internal:5000/inference/llm-scaler-vllm-kelvaron:b8.3.2-qwen36-gemma4-"
    "mmtools-gdnfix-2026-12-17";
const std::string kModelSlug = "Intel__Qwen3.6-35B-A3B-FP8-mmtools-reasoning-kelvaron-build";

TEST(FitExactNames, NamesAreDrawnWholeAtEveryWidth) {
  const struct {
    std::string name;
    /// Below 90 columns there is no dashboard.
    bool dashboard;
    // Puts the model on the screen under test by setting its fields or writing files under its
    // homeDir, so it needs a model that already has its home and size.
    std::function<void(Model&)> open;
    std::vector<std::string> names;
  } cases[] = {
      {"the Image Manager's list",
       false,
       [](Model& m) {
         m.imgActive = true;
         runtimeops::ImageListResult r;
         r.Images = {{"intel/llm-scaler-vllm:0.14.0-b8.3.1", "sha256:0123456789abcdef", "21.4GB",
                      "3 weeks ago"},
                     {kTunedRef, "sha256:fedcba9876543210", "24.1GB", "2 days ago"},
                     {kLongRef, "sha256:00aa11bb22cc33dd", "23.9GB", "5 hours ago"}};
         m.imgListResult = r;
       },
       {"intel/llm-scaler-vllm:0.14.0-b8.3.1", kTunedRef, kLongRef}},
      {"the dashboard's Model tab",
       true,
       [](Model& m) {
         const std::string path = m.homeDir + "/varnex/profiles/generated/tuned.env";
         writeFile(path,
                   "PROFILE_NAME=\"from_dual-b70-gemma4-26b-mmtools-fp8-kelvaron\"\n"
                   "MODEL_LOCAL_SLUG=\"" +
                       kModelSlug + "\"\nIMAGE=\"" + kTunedRef + "\"\nPORT=\"8001\"\n");
         // The profile takes effect through this second file, which holds the path of the env
         // file. The two paths must agree, or the tab has no tuned profile to draw.
         writeFile(m.homeDir + "/varnex/.current_profile", path + "\n");
         m.dashTab = "Model";
       },
       {kTunedRef, kModelSlug, "from_dual-b70-gemma4-26b-mmtools-fp8-kelvaron"}},
      {"the dashboard's Setup tab",
       true,
       [](Model& m) {
         const std::string path = m.homeDir + "/varnex/profiles/generated/tuned.env";
         writeFile(path, "PROFILE_NAME=\"tuned\"\nIMAGE=\"" + kLongRef + "\"\n");
         writeFile(m.homeDir + "/varnex/.current_profile", path + "\n");
         m.dashTab = "Setup";
       },
       {kLongRef}},
      {"the wizard's recipe list", false,
       [](Model& m) {
         wizardAt(m, 1);
         // The choices of the plan are replaced by the built-in recipes, so the rows drawn match
         // the expected labels, which are read from the same list. wizardAt has to come first, as
         // the plan is dereferenced here.
         m.wizardPlan->Choices.clear();
         for (const auto& r : installer::BuiltinRecipes()) {
           installer::RecipeChoice c;
           c.Recipe = r;
           c.StatusKind = "AVAILABLE";
           m.wizardPlan->Choices.push_back(c);
         }
       },
       [] {
         // The lambda is called on the spot, so the labels are collected while the table is built,
         // and a recipe added later is checked without a change here.
         std::vector<std::string> labels;
         for (const auto& r : installer::BuiltinRecipes()) labels.push_back(r.Label);
         return labels;
       }()},
  };
  for (const int width : {80, 100, 120}) {
    for (const auto& c : cases) {
      // The two dashboard cases run at 100 and 120 only, the other two at all three widths, which
      // makes ten frames.
      if (c.dashboard && width < 90) continue;
      // A new home for each pair of width and case keeps a profile written by one case from
      // showing up in the next.
      testkit::TempDir home;
      // Tall enough for the whole body: what is read here is the width.
      Model m = sizedModel(longHome(home.path()), width, 200);
      c.open(m);
      m.settleScroll();
      const std::string where = c.name + " at " + std::to_string(width);
      const std::string ink = frameInk(m);
      for (const auto& name : c.names) {
        // The name goes through inkOf like the frame did, so both sides have lost the same
        // characters. A shortened name lacks some of its own and is not found.
        EXPECT_NE(ink.find(inkOf(name)), std::string::npos)
            << where << ": \"" << name << "\" is not drawn whole\n"
            << sys::Join(plain(m), "\n");
      }
      // The counterpart of the check above: a name must not stay whole by running past the edge of
      // the screen.
      for (const auto& l : plain(m)) {
        EXPECT_LE(uikit::layout::Width(l), width) << where << ": " << l;
      }
    }
  }
}

// A list cut after its first rows says how many more there are and how to
// see them, and "a" shows them, on every screen that cuts one; the footer
// names "a" while the cut is drawn.
TEST(FitExactNames, AListCutShortLeadsToTheRest) {
  // Rows are numbered from 0, so manifest(11) ends with artifact-10, the text its case looks for.
  const auto manifest = [](int rows) {
    installer::ManifestInspection in;
    in.Path = "/h/varnex/install-manifest.json";
    in.Present = true;
    in.Valid = true;
    in.ArtifactCount = rows;
    for (int i = 0; i < rows; i++) {
      installer::ArtifactRow r;
      r.Kind = installer::Kind("file");
      r.Ref = "/h/varnex/artifact-" + std::to_string(i);
      in.Rows.push_back(r);
    }
    return in;
  };
  const struct {
    std::string name;
    std::function<void(Model&)> open;
    /// The text of the last row, shown only once "a" is pressed.
    std::string last;
  } cases[] = {
      {"Show install manifest with eleven artifacts",
       [&](Model& m) {
         m.instManifestActive = true;
         m.instManifestResult = manifest(11);
       },
       "/h/varnex/artifact-10"},
      {"Verify install with eleven notes",
       [](Model& m) {
         m.instVerifyActive = true;
         installer::Report r;
         for (int i = 0; i < 11; i++) r.Notes.push_back("note number " + std::to_string(i));
         m.instVerifyResult = r;
       },
       "note number 10"},
      {"Diagnostics with seven listeners",
       [](Model& m) {
         m.diagActive = true;
         probe::Diagnostics d;
         d.Ports.Port = 8000;
         d.Ports.Found = true;
         for (int i = 0; i < 7; i++) {
           // The PID counts up with the index, so the seventh listener has i = 6 and is drawn as
           // "pid 106 listener-6".
           d.Ports.Listeners.push_back({.Protocol = "tcp",
                                        .Address = "0.0.0.0",
                                        .Port = 8000,
                                        .PID = 100 + i,
                                        .Process = "listener-" + std::to_string(i)});
         }
         m.diagResult = std::make_shared<const probe::Diagnostics>(d);
       },
       "pid 106 listener-6"},
      {"the model-data cleanup preview",
       [](Model& m) {
         m.cleanupAction = "uninst_tier_modeldata";
         m.cleanupPlan =
             std::make_shared<const uninstaller::CleanupPlan>(modelDataPlan(m.homeDir, 15));
       },
       "model org__model-with-a-long-name-14"},
      {"the uninstall preview with a tier that would touch fifteen models",
       [](Model& m) {
         uninstaller::UninstallPreview p;
         uninstaller::TierSummary t;
         t.Tier = 4;
         t.Label = "Model data";
         // Only the selected items of the plan go into the tier, and both totals are taken from
         // what was copied, so the counts agree with the rows.
         for (const auto& it : modelDataPlan(m.homeDir, 15).Items) {
           if (it.Selected) t.Planned.push_back(it);
         }
         t.Total = static_cast<int>(t.Planned.size());
         t.OptIn = t.Total;
         p.Tiers.push_back(t);
         m.uninstActive = true;
         m.uninstResult = std::make_shared<const uninstaller::UninstallPreview>(p);
       },
       "model org__model-with-a-long-name-14"},
      {"the Image Manager's list of 41 images",
       [](Model& m) {
         m.imgActive = true;
         runtimeops::ImageListResult r;
         // Tags run from 1.0 to 1.40. The earlier 1.4 does not contain "1.40", so a match can only
         // be the last row.
         for (int i = 0; i < 41; i++) {
           r.Images.push_back({"intel/llm-scaler-vllm:1." + std::to_string(i), "0123456789ab",
                               "21.4GB", "3 weeks ago"});
         }
         m.imgListResult = r;
       },
       "intel/llm-scaler-vllm:1.40"},
  };
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{80, 24}, {120, 40}}) {
    for (const auto& c : cases) {
      testkit::TempDir home;
      Model m = sizedModel(home.path(), width, height);
      c.open(m);
      m.settleScroll();
      const std::string where = c.name + " " + std::to_string(width) + "x" + std::to_string(height);
      // The lines of the body are read instead of the rendered frame, so the last of 41 rows can
      // be looked for at a height of 24 without scrolling.
      const std::string cut = sys::Join(m.drawnBody().all(), "\n");
      EXPECT_NE(cut.find("more; a shows all)"), std::string::npos) << where << "\n" << cut;
      // The notice alone proves little; the last row must really be absent before "a", or finding
      // it afterwards would show nothing.
      EXPECT_EQ(cut.find(c.last), std::string::npos) << where;
      EXPECT_NE(footerText(m).find(" a  all rows"), std::string::npos)
          << where << ": " << footerText(m);
      EXPECT_EQ(bareKeys(m.footerCommands(), footerRows(plain(m))), "") << where;
      press(m, "a");
      const std::string whole = sys::Join(m.drawnBody().all(), "\n");
      EXPECT_NE(whole.find(c.last), std::string::npos) << where << ": \"a\" shows no more\n"
                                                       << whole;
      EXPECT_EQ(whole.find("more; a shows all)"), std::string::npos) << where;
      // Nothing is cut now: the footer names no "a", and "a" does nothing.
      EXPECT_EQ(footerText(m).find(" a  all rows"), std::string::npos) << where;
      // The whole frame is compared, so a second "a" that folded the list back would fail here.
      const std::string before = m.render();
      press(m, "a");
      EXPECT_EQ(m.render(), before) << where;
      // Another screen starts cut again.
      press(m, "esc");
      // The same model is opened again, and open does not touch the expanded state itself, so the
      // cut returns only if leaving or entering the screen has reset it.
      c.open(m);
      m.settleScroll();
      EXPECT_NE(sys::Join(m.drawnBody().all(), "\n").find("more; a shows all)"), std::string::npos)
          << where << ": reopened";
    }
  }
}

}  // namespace fit_exact_names_test
}  // namespace varnex::frontend
