// Every screen a user can open, and the keys that open it: from the main
// menu, and from the dashboard where it has a button. The keys go through
// the program's own key handling, one key message at a time; the screen they
// open is found by its flag and by what the frame then draws.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/dashboard/dashboard.hpp"
#include "internal/frontend/images/image_manager.hpp"
#include "internal/frontend/install/inst_manifest.hpp"
#include "internal/frontend/install/inst_preview.hpp"
#include "internal/frontend/install/inst_verify.hpp"
#include "internal/frontend/install/uninst.hpp"
#include "internal/frontend/models/mm_builtin.hpp"
#include "internal/frontend/models/mm_known.hpp"
#include "internal/frontend/models/mm_test_support.hpp"
#include "internal/frontend/profiles/recipe.hpp"
#include "internal/frontend/runtime/ready.hpp"
#include "internal/frontend/wizard/install_launch_step.hpp"
#include "internal/frontend/wizard/wizard.hpp"
#include "internal/frontend/wizard/wizard_test_support.hpp"
#include "internal/installer/hostfacts/hwfacts_fakes_test.hpp"
#include "internal/installer/images/imageref.hpp"
#include "internal/installer/images/tuned.hpp"
#include "internal/installer/state/hardware.hpp"
#include "internal/installer/state/manifest.hpp"
#include "internal/installer/state/verify.hpp"
#include "internal/runtimeops/recipe_profiles.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"
#include "internal/uninstaller/preview.hpp"
#include "internal/uninstaller/tiers_more.hpp"
#include "uikit/style/text.hpp"

namespace varnex::frontend {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace reach_test {

using testing::MMHome;

// Escapes are stripped before the split, so searches compare plain text however a row is coloured.
// The model is taken const, so a test can draw it as often as it likes between keys.
std::vector<std::string> Frame(const Model& m) {
  return sys::Split(uikit::style::StripEscapes(m.render()), "\n");
}

// Rows stay parted by newlines, so a search here cannot match a sentence that wraps over two rows.
// Tests that look for such sentences join the rows with blanks first, as RunningText does.
std::string FrameText(const Model& m) { return sys::Join(Frame(m), "\n"); }

// Drops blanks at the end only, so a row keeps its indent and number. A row of nothing but blanks
// becomes "".
std::string RightTrimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

/// The menu row under the cursor mark, as drawn; "" when none is.
std::string SelectedRow(const Model& m) {
  // The first marked row from the top wins. The mark is searched with its trailing blank, which
  // keeps a focused dashboard button, drawn as "▸Label◂", from being taken for a menu row. The
  // padding is trimmed because Walk compares the end of the row with a label.
  for (const auto& row : Frame(m)) {
    if (row.find("▸ ") != std::string::npos) return RightTrimmed(row);
  }
  // No label Walk looks for matches "", so on a screen without a marked row it goes on pressing
  // down and then fails with the frame.
  return "";
}

/// The footer offers `key` with `label`.
bool Offers(const Model& m, const std::string& key, const std::string& label) {
  // Key and label must belong to the same entry and match exactly. A pair of keys shown as one,
  // such as "enter/x", is a single key string here.
  for (const auto& h : m.footerCommands()) {
    if (h.Key == key && h.Label == label) return true;
  }
  return false;
}

// Named keys such as "down" and single characters such as "p" travel the same way, as the text of
// one message. What Update returns is dropped, so follow-up work it hands back is not run from
// here. That is why results a screen waits for are delivered by hand, as PlanArrives and
// PreviewArrives do.
void Press(Model& m, const std::string& key) {
  uikit::term::KeyMsg msg;
  msg.text = key;
  (void)m.Update(msg);
}

/// A plan as the wizard's first command brings it.
void PlanArrives(Model& m) {
  (void)m.Update(wizardPlanMsg{testing::Plan({testing::Choice("r1", "RECOMMENDED")}, "r1")});
}

/// An install preview as its command brings it on a host without an
/// install manifest: the local-state bootstrap offered.
void PreviewArrives(Model& m) {
  installer::PreviewReport report;
  // kRecordManifest relies on this offer: the "enter" after its "preview" step is what asks for
  // the bootstrap.
  report.LocalBootstrap.Offered = true;
  (void)m.Update(instPreviewResultMsg{report});
}

/// Walks one road. A step is a key, or:
///   "item:LABEL"   the cursor moved down the menu on screen until the marked
///                  row ends in LABEL, then enter;
///   "button:LABEL" the focus moved down the dashboard page until LABEL is
///                  the focused button, then enter;
///   "tab:NAME"     right until NAME is the open tab;
///   "plan"         the wizard's plan arrives;
///   "plan:override" a plan whose one recipe needs an override arrives;
///   "preview"      the install preview's report arrives.
void Walk(Model& m, const std::vector<std::string>& road) {
  // Steps act on one model in order, so each starts from the screen the last one left. A failed
  // ASSERT returns from Walk alone; the calling test goes on, and its own expectations then fail
  // as well and show the frame where the road ended.
  for (const auto& step : road) {
    // The prefixes are tried before the plain words, and what matches nothing is pressed as a key.
    // A misspelled step is therefore not reported here; it shows up later as a screen that did not
    // open.
    if (step.starts_with("item:")) {
      // The 5 is the length of "item:", so "item:Verify install" leaves "Verify install".
      const std::string label = step.substr(5);
      bool found = false;
      // The row is looked at before the cursor moves, so an item already marked needs no key. With
      // 40 rounds the farthest row that can be found is 39 presses below the start, since nothing
      // looks again after the last press.
      for (int i = 0; i < 40 && !found; i++) {
        // Only the end of the row is compared, because a menu row may begin with its mark and
        // number, as in "▸ 12  Set profile to a local model". The first row that ends in the label
        // is taken, so a label that is also the tail of an earlier row's label would open that
        // earlier row.
        if (SelectedRow(m).ends_with(label)) {
          found = true;
        } else {
          Press(m, "down");
        }
      }
      ASSERT_TRUE(found) << "no menu row \"" << label << "\" in\n" << FrameText(m);
      Press(m, "enter");
    } else if (step.starts_with("button:")) {
      // Both marks are part of the search, so the whole label has to match: "▸Models◂" is not
      // found inside "▸List Models◂". The 7 is the length of "button:".
      const std::string focused = "▸" + step.substr(7) + "◂";
      bool found = false;
      // Looks first and moves after, like the menu search, so up to 15 presses can lead to a
      // button that is still found. A longer page of buttons needs a higher bound.
      for (int i = 0; i < 16 && !found; i++) {
        if (FrameText(m).find(focused) != std::string::npos) {
          found = true;
        } else {
          Press(m, "down");
        }
      }
      ASSERT_TRUE(found) << "no button " << focused << " in\n" << FrameText(m);
      Press(m, "enter");
    } else if (step.starts_with("tab:")) {
      const std::string tab = step.substr(4);
      // Stops as soon as the tab is open and presses nothing when it already is. The check after
      // the loop reads the tab once more, so a tab reached by the eighth press still counts.
      for (int i = 0; i < 8 && activeDashTab(m) != tab; i++) Press(m, "right");
      ASSERT_EQ(activeDashTab(m), tab) << FrameText(m);
    } else if (step == "plan") {
      PlanArrives(m);
    } else if (step == "preview") {
      PreviewArrives(m);
    } else if (step == "plan:override") {
      (void)m.Update(
          wizardPlanMsg{testing::Plan({testing::Choice("r1", "OVERRIDE_REQUIRED")}, "r1")});
    } else {
      // Typed words are given letter by letter for this branch, one message each, as the BOOTSTRAP
      // in kRecordManifest is.
      Press(m, step);
    }
  }
}

using Roads = std::vector<std::vector<std::string>>;

// One row of the table that both road tests read. A screen counts as opened when its flag test
// holds and its text is in the frame, since a flag can be set while something else is drawn.
struct Reach {
  // Used only to name the row in failure messages.
  const char* screen;
  /// From the main menu at 80 columns, and from the dashboard at 200 (none
  /// where the dashboard has no button on the way).
  std::vector<std::string> menu;
  // Left empty, it makes the dashboard test pass over the row instead of failing it.
  std::vector<std::string> dashboard;
  // Asked after the walk, on the model the road ended with.
  std::function<bool(const Model&)> open;
  /// A text the opened screen draws.
  const char* drawn;
};

// Takes the first part by value, so the shared prefixes below are never changed. Then(kModels,
// {"item:List local models"}) gives a road of two steps: the main menu's item, then the model
// manager's.
std::vector<std::string> Then(std::vector<std::string> road, const std::vector<std::string>& more) {
  road.insert(road.end(), more.begin(), more.end());
  return road;
}

// The prefixes come in pairs, one from the main menu and one, ending in Btn, from the dashboard.
// Both of a pair end in the same menu, which is why the same item steps can follow either.
const std::vector<std::string> kModels = {"item:Model Manager / Select model"};
const std::vector<std::string> kModelsBtn = {"tab:Model", "button:Models"};
const std::vector<std::string> kImages = {"item:Image Manager (pinned Intel images)"};
const std::vector<std::string> kImagesBtn = {"tab:Model", "button:Images"};
// Has to stay above kRecordManifest, which is built from it: constants of one compile unit are
// initialised in the order they are defined.
const std::vector<std::string> kSetup = {"item:Installer / Setup"};
const std::vector<std::string> kSetupBtn = {"tab:Setup", "button:Start Setup"};
// The road every text that says the install manifest is missing names, to
// the typed word and its Enter.
const std::vector<std::string> kRecordManifest =
    Then(kSetup, {"item:Install / repair preview", "preview", "enter", "B", "O", "O", "T", "S", "T",
                  "R", "A", "P", "enter"});

// The mode is captured by value, so the returned test outlives this call. The active flag is
// needed beside the number because 0 is itself a mode, and a mode alone would not tell an open
// screen from a closed one.
std::function<bool(const Model&)> MM(int mode) {
  return [mode](const Model& m) { return m.mmActive && m.mmMode == mode; };
}

// Works as MM does, on the image manager's own flag and mode.
std::function<bool(const Model&)> Img(int mode) {
  return [mode](const Model& m) { return m.imgActive && m.imgMode == mode; };
}

// The uninstaller's tiers share one field that holds the id of the open one, so comparing the id
// tells both that a cleanup screen is open and which. The id is copied into the test, not
// referenced.
std::function<bool(const Model&)> Cleanup(const std::string& id) {
  return [id](const Model& m) { return m.cleanupAction == id; };
}

// Builds the table anew on each call. The wizard, the preview and the preview over the wizard are
// told apart by testing both flags in each of those rows; one flag alone would let one pass for
// another. The dashboard road of the known-working downloads starts with a bare enter, so it also
// checks that the dashboard, before a tab or button is chosen, leads to the model manager's menu.
// A new screen gets its coverage in both road tests from one row here.
std::vector<Reach> Screens() {
  return {
      // The main menu and the dashboard's pages.
      {"select profile",
       {"item:Select active model profile to load"},
       {"tab:Model", "button:Select Profile"},
       [](const Model& m) { return m.selectActive; },
       "Select active model profile to load"},
      {"duplicate profile",
       {"item:Duplicate current profile"},
       {"tab:Model", "button:Duplicate"},
       [](const Model& m) { return m.duplicateActive; },
       "Duplicate current profile"},
      {"edit profiles",
       {"item:Edit profiles"},
       {"tab:Model", "button:Edit"},
       [](const Model& m) { return m.editActive; },
       "Edit profiles"},
      {"readiness and start",
       {"item:Start / load model"},
       {"tab:Server", "button:Start Server"},
       [](const Model& m) { return m.readyActive; },
       "Start / load model"},
      {"stop",
       {"item:Stop / unload model"},
       {"tab:Server", "button:Stop Server"},
       [](const Model& m) { return m.stopActive; },
       "Stop / unload model"},
      {"restart",
       {"item:Restart current model"},
       {"tab:Server", "button:Restart"},
       [](const Model& m) { return m.restartActive; },
       "Restart current model"},
      {"live server window",
       {"item:View live server terminal"},
       {"tab:Logs", "button:Terminal"},
       [](const Model& m) { return m.viewActive; },
       "View live server terminal"},
      {"log tail",
       {"item:Tail current log"},
       {"tab:Logs", "button:Logs"},
       [](const Model& m) { return m.tailActive; },
       "current.log"},
      {"health check",
       {"item:Health check"},
       {"tab:Server", "button:Health Check"},
       [](const Model& m) { return m.probeAction == "health_check"; },
       "Health check"},
      {"model list",
       {"item:List /v1/models"},
       {"tab:Server", "button:List Models"},
       [](const Model& m) { return m.probeAction == "list_v1_models"; },
       "List /v1/models"},
      {"smoke prompt",
       {"item:Run smoke prompt"},
       {"tab:Server", "button:Smoke Test"},
       [](const Model& m) { return m.smokeActive; },
       "Run smoke prompt"},
      {"xpu-smi statistics",
       {"item:Show xpu-smi live stats"},
       {"tab:Hardware", "button:GPU Stats"},
       [](const Model& m) { return m.xpuActive; },
       "Show xpu-smi live stats"},
      {"PCIe status",
       {"item:Show PCIe status"},
       {"tab:Hardware", "button:PCIe Status"},
       [](const Model& m) { return m.pcieActive; },
       "Show PCIe status"},
      {"PCIe downgrade fix",
       {"item:Apply PCIe downgrade fix"},
       {"tab:Hardware", "button:Apply Fix"},
       [](const Model& m) { return m.pcieFixActive; },
       "Apply PCIe downgrade fix"},
      {"debug shell",
       {"item:Open debug shell"},
       {"tab:Logs", "button:Debug"},
       [](const Model& m) { return m.debugActive; },
       "Open debug shell"},
      {"live status",
       {"item:Status / live model"},
       {"tab:Server", "button:Status"},
       [](const Model& m) { return m.statusActive; },
       "Status / live model"},
      {"launched-model verification",
       {"item:Verify launched model"},
       {"tab:Server", "button:Verify Model"},
       [](const Model& m) { return m.verifyActive; },
       "Verify launched model"},
      {"diagnostics",
       {"item:Diagnostics (wedge / stale process)"},
       {"tab:Logs", "button:Diagnostics"},
       [](const Model& m) { return m.diagActive; },
       "Diagnostics (wedge / stale process)"},
      {"profile from recipe",
       {"item:Create profile from recipe"},
       {"tab:Model", "button:Create Profile"},
       [](const Model& m) { return m.recipeActive; },
       "Create profile from recipe"},

      // The model manager: the menu's items, each mode by its own title.
      {"model root and free space", Then(kModels, {"item:Show model root + free space"}),
       Then(kModelsBtn, {"item:Show model root + free space"}), MM(0),
       "Model Manager — Show model root + free space"},
      {"token check", Then(kModels, {"item:HF auth check (whoami)"}),
       Then(kModelsBtn, {"item:HF auth check (whoami)"}), MM(1),
       "Model Manager — HF auth check (whoami)"},
      {"size estimate", Then(kModels, {"item:Download dry-run / estimate"}),
       Then(kModelsBtn, {"item:Download dry-run / estimate"}), MM(2),
       "Model Manager — Download dry-run / estimate"},
      {"manual download", Then(kModels, {"item:Manually download model"}),
       Then(kModelsBtn, {"item:Manually download model"}), MM(3),
       "Model Manager — Manually download model"},
      {"known-working downloads",
       Then(kModels, {"item:Download pretuned/tested models"}),
       {"enter", "item:Download pretuned/tested models"},
       MM(4),
       "Model Manager — Download pretuned/tested models"},
      {"local models", Then(kModels, {"item:List local models"}),
       Then(kModelsBtn, {"item:List local models"}), MM(5), "Model Manager — List local models"},
      {"verify a local model", Then(kModels, {"item:Verify local model"}),
       Then(kModelsBtn, {"item:Verify local model"}), MM(6), "Model Manager — Verify local model"},
      {"update a local model", Then(kModels, {"item:Update existing model"}),
       Then(kModelsBtn, {"item:Update existing model"}), MM(7),
       "Model Manager — Update existing model"},
      {"delete a local model", Then(kModels, {"item:Delete local model"}),
       Then(kModelsBtn, {"item:Delete local model"}), MM(8), "Model Manager — Delete local model"},
      {"profile to a local model", Then(kModels, {"item:Set profile to a local model"}),
       Then(kModelsBtn, {"item:Set profile to a local model"}), MM(9),
       "Model Manager — Set profile to a local model"},
      {"built-in model installer", Then(kModels, {"item:Install tested model"}),
       Then(kModelsBtn, {"item:Install tested model"}), MM(10),
       "Model Manager — Install tested model"},

      // Quick set MODEL, under the model manager.
      {"quick set: Hugging Face id",
       Then(kModels, {"item:Quick set MODEL", "item:Enter Hugging Face model id"}),
       Then(kModelsBtn, {"item:Quick set MODEL", "item:Enter Hugging Face model id"}),
       [](const Model& m) { return m.qsActive && m.qsMode == 0; },
       "Quick set MODEL — Enter Hugging Face model id"},
      {"quick set: local path",
       Then(kModels, {"item:Quick set MODEL", "item:Enter local model path"}),
       Then(kModelsBtn, {"item:Quick set MODEL", "item:Enter local model path"}),
       [](const Model& m) { return m.qsActive && m.qsMode == 1; },
       "Quick set MODEL — Enter local model path"},
      {"quick set: apply",
       Then(kModels, {"item:Quick set MODEL", "item:Apply MODEL to current profile"}),
       Then(kModelsBtn, {"item:Quick set MODEL", "item:Apply MODEL to current profile"}),
       [](const Model& m) { return m.qsActive && m.qsMode == 2; },
       "Quick set MODEL — Apply MODEL to current profile"},
      {"quick set: duplicate and apply",
       Then(kModels, {"item:Quick set MODEL", "item:Duplicate profile then apply MODEL"}),
       Then(kModelsBtn, {"item:Quick set MODEL", "item:Duplicate profile then apply MODEL"}),
       [](const Model& m) { return m.qsActive && m.qsMode == 3; },
       "Quick set MODEL — Duplicate profile then apply MODEL"},

      // The image manager.
      {"installed images", Then(kImages, {"item:List installed images"}),
       Then(kImagesBtn, {"item:List installed images"}), Img(imgModeList),
       "Image Manager — List installed images"},
      {"remote tags", Then(kImages, {"item:Discover remote Intel tags"}),
       Then(kImagesBtn, {"item:Discover remote Intel tags"}), Img(imgModeTags),
       "Image Manager — Discover remote Intel tags"},
      {"pull", Then(kImages, {"item:Pull exact pinned tag"}),
       Then(kImagesBtn, {"item:Pull exact pinned tag"}), Img(imgModePull),
       "Image Manager — Pull exact pinned tag"},
      {"inspect", Then(kImages, {"item:Inspect installed image"}),
       Then(kImagesBtn, {"item:Inspect installed image"}), Img(imgModeInspect),
       "Image Manager — Inspect installed image"},
      {"verify fp8", Then(kImages, {"item:Verify image supports fp8"}),
       Then(kImagesBtn, {"item:Verify image supports fp8"}), Img(imgModeVerifyFP8),
       "Image Manager — Verify image supports fp8"},
      {"verify sym_int4", Then(kImages, {"item:Verify image supports sym_int4"}),
       Then(kImagesBtn, {"item:Verify image supports sym_int4"}), Img(imgModeVerifySymInt4),
       "Image Manager — Verify image supports sym_int4"},
      {"recipe image status", Then(kImages, {"item:Recipe image status"}),
       Then(kImagesBtn, {"item:Recipe image status"}), Img(imgModeRecipes),
       "Image Manager — Recipe image status"},
      {"tuned image from the download host",
       Then(kImages, {"item:Cloudflare R2 tuned image install"}),
       Then(kImagesBtn, {"item:Cloudflare R2 tuned image install"}), Img(imgModeR2),
       "Image Manager — Cloudflare R2 tuned image install"},

      // The installer.
      {"install wizard", Then(kSetup, {"item:Install / repair stack"}),
       Then(kSetupBtn, {"item:Install / repair stack"}),
       [](const Model& m) { return m.wizardActive && !m.instPreviewActive; },
       "Install / repair stack"},
      {"install/repair preview", Then(kSetup, {"item:Install / repair preview"}),
       Then(kSetupBtn, {"item:Install / repair preview"}),
       [](const Model& m) { return m.instPreviewActive && !m.wizardActive; },
       "Preview only — gathering readiness and the dry-run plan"},
      {"install/repair preview over the wizard",
       Then(kSetup, {"item:Install / repair stack", "plan", "p"}),
       Then(kSetupBtn, {"item:Install / repair stack", "plan", "p"}),
       [](const Model& m) { return m.instPreviewActive && m.wizardActive; },
       "Preview only — gathering readiness and the dry-run plan"},
      {"install verification", Then(kSetup, {"item:Verify install"}),
       Then(kSetupBtn, {"item:Verify install"}), [](const Model& m) { return m.instVerifyActive; },
       "Verify install"},
      {"install manifest", Then(kSetup, {"item:Show install manifest"}),
       Then(kSetupBtn, {"item:Show install manifest"}),
       [](const Model& m) { return m.instManifestActive; }, "Show install manifest"},
      {"tuned-image update",
       Then(kSetup, {"item:Check for Varnex update"}),
       {"tab:Setup", "button:Check Update"},
       [](const Model& m) { return m.tunedUpdateActive; },
       "Check for Varnex update"},

      // The uninstaller, under the installer.
      {"uninstall preview",
       Then(kSetup, {"item:Uninstall stack", "item:Preview uninstall inventory"}),
       Then(kSetupBtn, {"item:Uninstall stack", "item:Preview uninstall inventory"}),
       [](const Model& m) { return m.uninstActive; }, "Preview uninstall inventory"},
      {"runtime tier", Then(kSetup, {"item:Uninstall stack", "item:Runtime cleanup"}),
       Then(kSetupBtn, {"item:Uninstall stack", "item:Runtime cleanup"}),
       Cleanup("uninst_tier_runtime"), "Runtime cleanup"},
      {"app-state tier", Then(kSetup, {"item:Uninstall stack", "item:App-state cleanup"}),
       Then(kSetupBtn, {"item:Uninstall stack", "item:App-state cleanup"}),
       Cleanup("uninst_tier_appstate"), "App-state cleanup"},
      {"profiles tier", Then(kSetup, {"item:Uninstall stack", "item:Profile cleanup"}),
       Then(kSetupBtn, {"item:Uninstall stack", "item:Profile cleanup"}),
       Cleanup("uninst_tier_profiles"), "Profile cleanup"},
      {"model-data tier", Then(kSetup, {"item:Uninstall stack", "item:Model/data cleanup"}),
       Then(kSetupBtn, {"item:Uninstall stack", "item:Model/data cleanup"}),
       Cleanup("uninst_tier_modeldata"), "Model/data cleanup"},
      {"Docker tier", Then(kSetup, {"item:Uninstall stack", "item:Docker cleanup"}),
       Then(kSetupBtn, {"item:Uninstall stack", "item:Docker cleanup"}),
       Cleanup("uninst_tier_docker"), "Docker cleanup"},
      {"system tier", Then(kSetup, {"item:Uninstall stack", "item:System cleanup"}),
       Then(kSetupBtn, {"item:Uninstall stack", "item:System cleanup"}),
       Cleanup("uninst_tier_system"), "System cleanup"},
  };
}

// Owns the home its models are built from, so it has to live as long as they and the closures that
// read its path are in use. Each call of at() gives a model of its own, and keys pressed on one do
// not reach another.
struct Host {
  MMHome home;
  Model at(int width) const {
    Model m = home.at(width);
    // A tall terminal keeps long menus and cards on the frame, so a search does not fail merely
    // because a row had no room.
    m.height = 200;
    return m;
  }
};

TEST(Reach, EveryScreenOpensFromTheMainMenu) {
  Host host;
  for (const auto& r : Screens()) {
    // A fresh model for each row, so that a screen left open by one road cannot make the next one
    // pass. The home is shared by the rows.
    Model m = host.at(80);
    Walk(m, r.menu);
    // These are expectations, not assertions, so one unreachable screen does not hide the result
    // of the rows after it.
    EXPECT_TRUE(r.open(m)) << r.screen << "\n" << FrameText(m);
    EXPECT_NE(FrameText(m).find(r.drawn), std::string::npos) << r.screen << "\n" << FrameText(m);
    // The stub card is ruled out by its own text, since a label found in the frame does not alone
    // prove that the real screen drew it.
    EXPECT_EQ(FrameText(m).find("Development stub"), std::string::npos) << r.screen;
  }
}

TEST(Reach, EveryScreenWithAButtonOpensFromTheDashboard) {
  Host host;
  for (const auto& r : Screens()) {
    if (r.dashboard.empty()) continue;
    Model m = host.at(200);
    // The tab and button steps mean nothing on the numbered menu, so the test ends here if this
    // width does not bring the dashboard.
    ASSERT_TRUE(m.dashboardActive());
    Walk(m, r.dashboard);
    EXPECT_TRUE(r.open(m)) << r.screen << "\n" << FrameText(m);
    EXPECT_NE(FrameText(m).find(r.drawn), std::string::npos) << r.screen << "\n" << FrameText(m);
    EXPECT_EQ(FrameText(m).find("Development stub"), std::string::npos) << r.screen;
  }
}

TEST(Reach, NoMenuItemOpensTheDevelopmentStub) {
  // Every item of every menu, activated by its row: each opens a screen, a
  // menu, goes back or quits; none is left to the stub card.
  Host host;
  const MenuTree menus = menuTree();
  for (const auto& [id, menu] : menus) {
    for (const auto& it : menu.items) {
      // A row without an action has none to be handed to the stub.
      if (it.action.empty()) continue;
      Model m = host.at(80);
      // The menu is entered by setting the path of menu ids, not by walking to it. The top menu
      // gets a path of one entry; for "installer" it is the top menu and then "installer". A menu
      // that lies deeper is placed right under the top one too, which is enough to draw it and
      // move in it.
      m.nav = {kTopMenu};
      if (id != kTopMenu) m.nav.push_back(id);
      // Opened through its drawn row, so an item that is in the tree but not on the screen fails
      // as well.
      Walk(m, {"item:" + it.label});
      EXPECT_TRUE(m.stubAction.empty()) << id << " › " << it.label;
      EXPECT_FALSE(m.noScreenFlowActive()) << id << " › " << it.label;
    }
  }
}

TEST(Reach, TheWizardPlanOffersThePreviewAndReturnsWhenItCloses) {
  Host host;
  Model m = host.at(80);
  // The "plan" step stands in for the wizard's first command, whose result Press would not bring.
  // Without it the wizard would have no plan to offer the preview from.
  Walk(m, Then(kSetup, {"item:Install / repair stack", "plan"}));
  const std::string plan = FrameText(m);
  EXPECT_NE(plan.find("Press p for the install/repair preview"), std::string::npos) << plan;
  // Checked in the footer as well as on the card: the two are separate texts, and a reader may go
  // by either.
  EXPECT_TRUE(Offers(m, "p", "install preview")) << plan;

  Press(m, "p");
  // Built here and not by PreviewArrives because the hardware snapshot has to be offered too; that
  // helper offers the bootstrap alone, and "h" below needs the second offer.
  installer::PreviewReport report;
  report.LocalBootstrap.Offered = true;
  report.Hardware.Offered = true;
  (void)m.Update(instPreviewResultMsg{report});
  // The preview's own keys, not the wizard's, are offered and act.
  EXPECT_TRUE(Offers(m, "enter/x", "bootstrap local state"));
  EXPECT_TRUE(Offers(m, "h", "capture hardware snapshot"));
  EXPECT_TRUE(Offers(m, "esc", "back"));
  // The wizard is still active underneath, so its key would show here if the footer were taken
  // from the wrong layer.
  EXPECT_FALSE(Offers(m, "p", "install preview"));
  // Asks for the confirmation only; nothing is captured, since the word is not typed.
  Press(m, "h");
  EXPECT_TRUE(m.instHardwareConfirm);
  // One esc closes one layer, the topmost first, so it takes two before the wizard's plan is on
  // top again.
  Press(m, "esc");  // the confirmation
  Press(m, "esc");  // the preview
  EXPECT_FALSE(m.instPreviewActive);
  ASSERT_TRUE(m.wizardActive);
  // Being active is not enough: the wizard has to be on the plan it was left on, not at another of
  // its screens.
  EXPECT_EQ(m.wizardScreen, wizardScreenPlan);
  EXPECT_NE(FrameText(m).find("Press p for the install/repair preview"), std::string::npos)
      << FrameText(m);
  // esc on the plan aborts the wizard, back in the menu it was opened from.
  Press(m, "esc");
  EXPECT_FALSE(m.wizardActive);
  // The road came through Installer / Setup, so that menu, not the main one, has to be showing.
  EXPECT_EQ(m.currentMenu().id, "installer");
}

TEST(Reach, EveryCommonGoalOfTheHelpTabLeadsWhereItSays) {
  // A goal reads "Tab -> Button -> Item -> …" by the labels drawn.
  Host host;
  for (const auto& goal : dashHelpGoals()) {
    // The blanks belong to the separator. A goal of "Setup -> Start Setup -> Verify install" would
    // become "tab:Setup", "button:Start Setup" and "item:Verify install".
    const auto parts = sys::Split(goal.Value, " -> ");
    // The next line reads the first two parts without a further check, so a goal needs at least a
    // tab and a button. One without them ends the test.
    ASSERT_GE(parts.size(), 2u) << goal.Value;
    std::vector<std::string> road = {"tab:" + parts[0], "button:" + parts[1]};
    // With just a tab and a button this adds nothing, and the road ends where the button leads.
    for (size_t i = 2; i < parts.size(); i++) road.push_back("item:" + parts[i]);
    Model m = host.at(200);
    Walk(m, road);
    // A goal may end in a screen or in a menu. A menu is recognised by its title, which has to
    // equal the goal's last label exactly.
    const bool opened = !m.noScreenFlowActive() && m.stubAction.empty();
    const bool menuShown = m.currentMenu().title == parts.back();
    EXPECT_TRUE(opened || menuShown) << goal.Key << ": " << goal.Value << "\n" << FrameText(m);
  }
}

TEST(Reach, TextsThatNameAPlaceLeadThere) {
  // A sentence a screen draws, and the road to the place it names, walked.
  Host host;
  const struct {
    const char* text;
    // Takes the model by reference because some texts appear only after a screen is opened and
    // driven. Others come straight from the function that words them and leave the model
    // untouched.
    std::function<std::string(Model&)> draw;
    // The part of the text that names the place. The road in the same row has to be kept in step
    // with it by hand, as nothing derives one from the other.
    const char* names;
    std::vector<std::string> road;
    std::function<bool(const Model&)> there;
  } cases[] = {
      {"a tuned image's remedy",
       [](Model&) {
         // Takes the first tuned image of the table, which therefore must not be empty.
         return installer::AcquireRemediation(std::string(installer::r2TunedImages[0].Tag));
       },
       "Check for Varnex update under Installer / Setup",
       Then(kSetup, {"item:Check for Varnex update"}),
       [](const Model& m) { return m.tunedUpdateActive; }},
      {"the readiness card of a marker naming a missing file",
       [](Model&) {
         runtimeops::Readiness r;
         r.State = std::string(runtimeops::kReadyMissingProfileFile);
         // Joined by blanks, so the sentence is found even where the card breaks it over two rows.
         return sys::Join(readyBody(r, 200), " ");
       },
       "choose another with Select active model profile to load",
       {"item:Select active model profile to load"},
       [](const Model& m) { return m.selectActive; }},
      {"the uninstall preview without a manifest",
       [&host](Model&) {
         // Previews the test's own home, which has no manifest, so the next action is the one
         // about recording it. The host is captured by reference and outlives the table.
         return uninstaller::Preview(sys::Context::Background(), {.Home = host.home.path()})
             .NextAction;
       },
       "Record a manifest first: Installer / Setup → Install / repair preview → Enter → type "
       "BOOTSTRAP.",
       kRecordManifest, [](const Model& m) { return m.instBootstrapRunning; }},
      {"a finished manual download",
       [](Model& m) {
         testing::Activate(m, "mm_download_model");
         installer::DownloadResult r;
         r.Success = true;
         r.Repo = "org/model";
         // Phase and result are set by hand, which puts the screen in the state after a download
         // without fetching anything.
         m.mmPhase = 5;
         m.mmDownload = r;
         return FrameText(m);
       },
       "Use Model Manager → Set profile to a local model",
       Then(kModels, {"item:Set profile to a local model"}), MM(9)},
      {"a local image missing on the tested-model installer",
       [](Model& m) {
         testing::Activate(m, "mm_install_builtin_model");
         // The same two-card host feeds the option list and the message that carries it, so the
         // options agree with the hardware the screen is told about.
         const installer::HWFacts hw = installer::testing::B70Host(2);
         (void)m.Update(biListMsg{hw, runtimeops::ListBuiltinModelOptions(hw)});
         // Chooses the option under the cursor. The image answer that follows reads the job number
         // after this key, so it belongs to the job in hand at that moment; its false is the
         // missing image.
         Press(m, "enter");
         (void)m.Update(biImageCheckMsg{m.biJob, "local/llm-scaler-vllm:own-build", false});
         return sys::Join(sys::Split(FrameText(m), "\n"), " ");
       },
       "check it under Image Manager (pinned Intel images) → Recipe image status",
       Then(kImages, {"item:Recipe image status"}), Img(imgModeRecipes)},
      {"a known model's profile refused for want of an override",
       [](Model& m) {
         testing::Activate(m, "mm_known_working_downloads");
         // The screen is placed in the middle of a running job. The 7 has no meaning of its own
         // but has to be the same number in the message below, so that the refusal is the answer
         // to this job.
         m.mmRunning = true;
         m.mmPhase = 4;
         m.mmKnownJob = 7;
         runtimeops::RecipeProfileResult refused;
         refused.Err =
             "recipe 'dual-b70-qwen36-35b-fp8' is OVERRIDE_REQUIRED (needs 2 XPU). Re-run with "
             "override to force (unsafe).";
         // The result says that an override would have forced the profile; the sentence under test
         // is the one that tells where such an override is asked for.
         refused.OverrideWouldForce = true;
         (void)m.Update(mmKnownProfileMsg{7, refused});
         return sys::Join(sys::Split(FrameText(m), "\n"), " ");
       },
       "Model Manager → Install tested model asks about the unsafe override",
       Then(kModels, {"item:Install tested model"}), MM(10)},
  };
  for (const auto& c : cases) {
    Model drawn = host.at(80);
    std::string text = c.draw(drawn);
    // Rows of a card read as running text.
    for (const char* frame : {"│", "  "}) {
      // The search resumes at the place just replaced, not after it, so a run of blanks shrinks to
      // one: three become two, and those two become one. Borders go first because each leaves a
      // blank that the second pass has to fold. "x │  y" turns into x, four blanks and y, and then
      // into "x y".
      for (size_t at = text.find(frame); at != std::string::npos; at = text.find(frame, at)) {
        // The length is in bytes, as positions in the string are: 3 for the border character in
        // UTF-8, 2 for the two blanks.
        text.replace(at, std::string(frame).size(), " ");
      }
    }
    EXPECT_NE(text.find(c.names), std::string::npos) << c.text << ":\n" << text;
    // A second model starts at the main menu; the one that drew the text may already be deep in a
    // screen, where the road's first item is not on the menu.
    Model m = host.at(80);
    Walk(m, c.road);
    EXPECT_TRUE(c.there(m)) << c.text << "\n" << FrameText(m);
  }
}

// Running text of a frame: its rows joined, card borders and runs of
// blanks read as one blank.
std::string RunningText(std::string text) {
  // Newlines go first, so that a break between two borders folds with them: "one │", a newline and
  // "│ two" become one, five blanks and two, and then "one two". A single blank may be left at
  // either end, which does not matter to a search.
  for (auto& c : text) {
    if (c == '\n') c = ' ';
  }
  for (const char* frame : {"│", "  "}) {
    for (size_t at = text.find(frame); at != std::string::npos; at = text.find(frame, at)) {
      text.replace(at, std::string(frame).size(), " ");
    }
  }
  return text;
}

TEST(Reach, EveryTextOfAMissingInstallNamesTheRoadToItsManifest) {
  // The install manifest is recorded only by the install preview's typed
  // BOOTSTRAP (the wizard records none): the road is walked here once...
  Host host;
  Model road = host.at(80);
  Walk(road, kRecordManifest);
  // Only the running flag is reached. Press drops what Update returns, so the bootstrap's work is
  // not run from here, and the assertion below makes sure the home still has no manifest for the
  // cases that follow.
  EXPECT_TRUE(road.instBootstrapRunning) << FrameText(road);

  // ...and every screen and state that says the install or its manifest is
  // missing names it, on a home without one.
  ASSERT_FALSE(sys::PathExists(host.home.path() + "/varnex/install-manifest.json"));
  // A named copy of the path, because the closures in the table hold it by reference until the
  // loop at the end has run.
  const std::string home = host.home.path();
  // Makes a drawing function for one outcome of the launch step. The phase is captured by value,
  // as the inner function is called long after this one has returned.
  const auto ending = [](int phase) {
    return [phase](Model& m) {
      // Replaces the model the loop passed in, and with it the height set by Host, which is why
      // the height is set again below.
      m = testing::WizardWith(testing::Plan({testing::Choice("r1", "RECOMMENDED")}, "r1"), 80);
      m.height = 200;
      m.wizardScreen = wizardScreenInstallLaunch;
      m.wizardInstallLaunchPhase = phase;
      // Set by hand here; that the plan command fills it from what is on disk is checked by
      // TheLaunchStepSaysWhetherAManifestIsRecorded.
      m.wizardInstallManifestMissing = true;
      return FrameText(m);
    };
  };
  // The dashboard's Setup tab, its card read whole: nothing of it is cut.
  const auto setupTab = [](int width) {
    return [width](Model& m) {
      // The loop hands over a model made at 80 columns, so the dashboard's width has to be set
      // before the tab is chosen and drawn.
      m.width = width;
      setDashTab(m, "Setup");
      const std::string frame = FrameText(m);
      // An ellipsis marks a text that was cut. The whole frame is searched, so one outside the
      // card fails the case too.
      EXPECT_EQ(frame.find("…"), std::string::npos) << width << ":\n" << frame;
      return frame;
    };
  };
  const struct {
    const char* state;
    std::function<std::string(Model&)> draw;
  } cases[] = {
      {"the dashboard's Setup tab at 90 columns", setupTab(90)},
      {"the dashboard's Setup tab at 120 columns", setupTab(120)},
      {"the dashboard's Setup tab at 200 columns", setupTab(200)},
      {"Verify install",
       [&home](Model& m) {
         // Opens the screen, then gives it the result of a real check of the test's home. The
         // device folder is pointed at a name inside that home which nothing here creates, so the
         // outcome does not hang on the machine's own device nodes.
         testing::Activate(m, "inst_verify");
         (void)m.Update(instVerifyResultMsg{installer::Verify(
             sys::Context::Background(), {.Home = home, .DevDri = home + "/no-dri"})});
         return FrameText(m);
       }},
      {"Show install manifest",
       [&home](Model& m) {
         testing::Activate(m, "inst_show_manifest");
         (void)m.Update(instManifestResultMsg{installer::InspectManifest({.Home = home})});
         return FrameText(m);
       }},
      {"Preview uninstall inventory",
       [&home](Model& m) {
         testing::Activate(m, "uninst_preview");
         (void)m.Update(
             uninstResultMsg{uninstaller::Preview(sys::Context::Background(), {.Home = home})});
         return FrameText(m);
       }},
      {"Model/data cleanup, its models blocked",
       [](Model& m) {
         // This case needs a home with a model in it, and uses one of its own so that the shared
         // home stays as the other cases expect it. The folder lives until the frame has been
         // drawn, as the return value is made before it is removed.
         testkit::TempDir own;
         MMHome::write(own.Path("varnex-models/org__model/config.json"), "{}");
         // The tier and its plan are put in place directly, without the menu or the command that
         // would bring the plan.
         m.cleanupAction = "uninst_tier_modeldata";
         m.cleanupPlan = std::make_shared<const uninstaller::CleanupPlan>(
             uninstaller::PlanModelData(sys::Context::Background(), {.Home = own.path()}));
         return FrameText(m);
       }},
      {"the hardware snapshot without local state",
       [&home](Model&) {
         const auto r = installer::CaptureHardware(sys::Context::Background(), {.Home = home});
         // The reason and the notes are read together, since the road may be named in either.
         return r.BlockReason + " " + sys::Join(r.Notes, " ");
       }},
      {"the wizard's last step, launched", ending(installLaunchStarted)},
      {"the wizard's last step, skipped", ending(installLaunchSkipped)},
      {"the wizard's last step, refused", ending(installLaunchRefused)},
      {"the wizard's last step, failed", ending(installLaunchFailed)},
  };
  for (const auto& c : cases) {
    Model m = host.at(80);
    // The road is longer than a card's row may be, so it is looked for in running text and not row
    // by row.
    const std::string text = RunningText(c.draw(m));
    // Each state is held to the one shared constant, so a screen that words the road differently
    // fails even if its directions are right.
    EXPECT_NE(text.find(installer::kRecordManifestRoad), std::string::npos) << c.state << ":\n"
                                                                            << text;
  }
}

TEST(Reach, TheLaunchStepSaysWhetherAManifestIsRecorded) {
  // Told by the plan command from the state root, not taken for granted.
  testkit::TempDir home;
  const auto missing = [&home] {
    // Builds a new command each time, so the folder is read again on the second call. Running it
    // gives the message in a std::any, and the cast below throws if that is not the plan message.
    const auto msg = runWizardInstallPlanCmd(home.path(), nullptr).run()();
    return std::any_cast<wizardInstallPlanMsg>(msg).manifestMissing;
  };
  EXPECT_TRUE(missing());
  // The file's presence with an empty object in it already counts as recorded.
  home.Write("varnex/install-manifest.json", "{}");
  EXPECT_FALSE(missing());
  // Recorded, the card says nothing of it.
  Model m = testing::WizardWith(testing::Plan({testing::Choice("r1", "RECOMMENDED")}, "r1"), 80);
  m.height = 200;
  m.wizardScreen = wizardScreenInstallLaunch;
  // The same outcome is drawn in the test above with the missing flag set and has to name the
  // road. Here the flag keeps its default, so the flag alone accounts for the difference.
  m.wizardInstallLaunchPhase = installLaunchSkipped;
  EXPECT_EQ(RunningText(FrameText(m)).find("install manifest"), std::string::npos) << FrameText(m);
}

TEST(Reach, TheShortcutOverlayOffersOnlyItsOwnKeys) {
  Host host;
  // One size for the numbered menu and one for the dashboard, as the overlay opens over both and
  // either could leave its own keys in the footer.
  const struct { int width, height; } sizes[] = {{80, 24}, {200, 50}};
  for (const auto& s : sizes) {
    Model m = host.at(s.width);
    // Host's 200 rows are replaced by an ordinary terminal height, so the overlay and its footer
    // are checked where room is short.
    m.height = s.height;
    Press(m, "?");
    ASSERT_TRUE(m.help);
    const auto frame = Frame(m);
    // Takes the footer to be the frame's last row; a row drawn below it would make the check for
    // "esc  close" fail.
    const std::string footer = frame.back();
    EXPECT_NE(footer.find("esc  close"), std::string::npos) << s.width << ": " << footer;
    // These work on the page beneath but not while the overlay is open, so naming one would
    // promise a key that does nothing.
    for (const char* dead : {"enter", "←/→", "↑/↓", "click"}) {
      EXPECT_EQ(footer.find(dead), std::string::npos) << s.width << ": " << footer;
    }
    // What the list no longer names: the stub card no menu item opens.
    EXPECT_EQ(FrameText(m).find("stub"), std::string::npos) << FrameText(m);
    // The keys it offers act: "?" and esc both close it.
    Press(m, "esc");
    EXPECT_FALSE(m.help);
    // Opened again because esc has just closed it; the second "?" then has to close what the first
    // one opened.
    Press(m, "?");
    Press(m, "?");
    EXPECT_FALSE(m.help);
  }
}

}  // namespace reach_test
}  // namespace
}  // namespace varnex::frontend
