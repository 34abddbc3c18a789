// Two tables over the whole interface: every key a screen offers acts (the
// screen, its state, the key, and what changes), and every sentence drawn
// is true in its state (the text drawn, and the text never drawn).

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "internal/frontend/checks/check_common.hpp"
#include "internal/frontend/checks/pcie.hpp"
#include "internal/frontend/checks/tail.hpp"
#include "internal/frontend/core/model.hpp"
#include "internal/frontend/dashboard/dashboard.hpp"
#include "internal/frontend/fixshell/pcie_fix.hpp"
#include "internal/frontend/images/image_manager.hpp"
#include "internal/frontend/images/image_views.hpp"
#include "internal/frontend/install/cleanup.hpp"
#include "internal/frontend/models/mm_builtin.hpp"
#include "internal/frontend/models/mm_local.hpp"
#include "internal/frontend/models/mm_test_support.hpp"
#include "internal/frontend/wizard/wizard.hpp"
#include "internal/installer/fake_runner_test.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/pciefix/plan.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/uninstaller/tiers_runtime.hpp"
#include "uikit/layout/layout.hpp"
#include "uikit/style/text.hpp"

namespace varnex::frontend {
namespace {

using testing::MMHome;

// ---------------------------------------------------------------------------
// What is drawn

/// The whole frame as plain lines (header, body, footer).
std::vector<std::string> Frame(const Model& m) {
  // Escapes are stripped before the split, so a search for plain text is not broken by colour
  // codes inside a word. Row i of the result is screen row i, which Click relies on for its y.
  return sys::Split(uikit::style::StripEscapes(m.render()), "\n");
}

// Rows stay separated by newlines and keep their padding, so a text without a newline matches here
// only when it stands on one row. The checks also print this as the picture of a failure.
std::string FrameText(const Model& m) { return sys::Join(Frame(m), "\n"); }

/// The frame as running text: card borders dropped, every line trimmed and
/// the lines joined by one blank, so a sentence wrapped over two rows reads
/// whole.
std::string Prose(const Model& m) {
  // Rows that are empty after trimming are left out below; otherwise the final join would put two
  // blanks between sentences, and a search for wrapped text would miss.
  std::vector<std::string> parts;
  for (const auto& l : Frame(m)) {
    std::string_view v = l;
    // The border is one cell but three bytes in UTF-8, so its byte size is removed, not one char.
    // One border is taken from each end; a border between cards standing side by side stays in the
    // text.
    if (v.starts_with("│")) v.remove_prefix(std::string_view("│").size());
    if (v.ends_with("│")) v.remove_suffix(std::string_view("│").size());
    // Trimming comes after the borders are gone, since the card's inner padding is only exposed
    // then.
    v = sys::TrimSpace(v);
    if (!v.empty()) parts.emplace_back(v);
  }
  return sys::Join(parts, " ");
}

/// `text` is drawn: on one row, or as running text over wrapped rows.
bool Drawn(const Model& m, const std::string& text) {
  // Both forms are needed. "  L300" has leading blanks that Prose trims away, so it matches in the
  // frame text; a sentence wrapped by a narrow card matches only in the prose. A text that must
  // not be drawn has to be absent from both.
  return FrameText(m).find(text) != std::string::npos || Prose(m).find(text) != std::string::npos;
}

/// The tone word on the first card's top border ("ok", "warn", "bad"); ""
/// for a neutral card, which draws no mark.
std::string Tone(const Model& m) {
  // A top border without a mark is passed over and does not end the search, so "" means that no
  // top border in the frame carries a mark.
  for (const auto& l : Frame(m)) {
    if (l.find("╭") == std::string::npos) continue;
    const size_t dot = l.find("● ");
    if (dot == std::string::npos) continue;
    // The word runs from behind the mark to the next blank: "● warn ───╮" gives "warn". Without a
    // blank, find returns npos and substr keeps the rest of the row.
    std::string word = l.substr(dot + std::string("● ").size());
    return word.substr(0, word.find(' '));
  }
  return "";
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  // The search resumes one byte after the last hit, so overlapping occurrences count too.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

/// A left click on the first frame row that draws `text`, at its first cell.
void Click(Model& m, const std::string& text) {
  // The frame is drawn anew for each click, so the position fits what the keys before it left on
  // screen.
  const std::vector<std::string> rows = Frame(m);
  for (size_t y = 0; y < rows.size(); y++) {
    const size_t at = rows[y].find(text);
    if (at == std::string::npos) continue;
    uikit::term::MouseClickMsg click;
    // The mouse works in cells while find gives bytes. The text before the hit is measured
    // instead: a row starting with "│ " has 4 bytes but 2 cells there.
    click.x = uikit::layout::Width(rows[y].substr(0, at));
    click.y = static_cast<int>(y);
    click.button = uikit::term::MouseButton::kLeft;
    (void)m.Update(click);
    // Stops at the first row that matches. A text drawn on several rows clicks the topmost, so a
    // table entry has to name text that is first found on the row it means.
    return;
  }
  // Records the failure without ending the test; the keys that follow and the row's check still
  // run.
  ADD_FAILURE() << "nothing to click: no \"" << text << "\" in\n" << FrameText(m);
}

/// Each key as the program's loop delivers it (the window settled after
/// each); "click:TEXT" is a left click on TEXT, "wheelup" a wheel step up.
void Keys(Model& m, const std::vector<std::string>& keys) {
  // Clicks, wheel steps and key presses share one list, so a table row can mix them in order.
  // Whatever Update returns is discarded.
  for (const auto& k : keys) {
    // This prefix is tested before the text can be taken for a key name; what follows the colon
    // goes to Click unchanged, blanks and brackets included.
    if (k.starts_with("click:")) {
      Click(m, k.substr(std::string("click:").size()));
      continue;
    }
    if (k == "wheelup") {
      uikit::term::MouseWheelMsg wheel;
      wheel.button = uikit::term::MouseButton::kWheelUp;
      (void)m.Update(wheel);
      continue;
    }
    // Named keys such as "enter" and typed characters such as "y" take the same path: the string
    // becomes the key's text and the other fields keep their defaults.
    uikit::term::KeyMsg key;
    key.text = k;
    (void)m.Update(key);
  }
}

// Lets a table row spell many equal presses briefly; the result can be used as the keys or inside
// a setup.
std::vector<std::string> Repeat(const std::string& key, int n) {
  return std::vector<std::string>(n, key);
}

// ---------------------------------------------------------------------------
// States shared by the tables

struct Fixture {
  // The home is declared before the model because the model is built from it. Members are also
  // destroyed in reverse order, so the model goes first and its home outlives it.
  MMHome home;
  Model m = home.at(200);
  // Tall by default, so that long screens have room; TailOf and the help cases change the size
  // where it matters.
  Fixture() { m.height = 200; }
};

/// A failed manual download of org/model (5 attempts) whose folder and log
/// exist or not.
void FailedManualDownload(Fixture& f, bool folder, bool log, std::string err = "") {
  // Both paths are filled in whether or not the folder and the log exist on disk. The recovery
  // card can therefore not take a path in the result as proof that there is something to delete or
  // view.
  installer::DownloadResult r;
  r.Repo = "org/model";
  r.Revision = "main";
  r.Slug = "org__model";
  r.HostPath = f.home.model("org__model");
  r.LogPath = f.home.path() + "/varnex/logs/archive/model-download-org__model-x.log";
  r.Attempts = 5;
  // An empty `err` stands for the plain failure. Cases about the missing downloader image or a
  // gated repo pass their own text, because the card words its advice by it.
  r.Err = err.empty() ? "model download failed" : err;
  if (folder) f.home.writeModel("org__model", "", false);
  // The last line, "network down", is what the log case looks for to prove that this very file was
  // opened.
  if (log) MMHome::write(r.LogPath, "=== Model download ===\nattempt 1 of 5\nnetwork down\n");
  // The screen is opened the normal way and then put straight into phase 5 with the prepared
  // result, so the recovery card is drawn without a download being run.
  testing::Activate(f.m, "mm_download_model");
  f.m.mmPhase = 5;
  f.m.mmDownload = r;
}

/// A ready PCIe fix plan of cards 0 (downgraded) and 1 (link unreadable).
void PCIeFixPlan(Fixture& f) {
  pciefix::Plan p;
  p.State = std::string(pciefix::kStateReady);
  // The two cards differ in their link alone: card 0 has a known fault, card 1 an unknown state.
  // This is why confirming card 0 takes one "y" and card 1 takes two.
  for (const char* id : {"0", "1"}) {
    pciefix::Device d;
    d.ID = id;
    d.Name = "Intel(R) Arc(TM) Pro B70";
    d.ConfigQueried = d.ConfigOK = d.SupportsDowngrade = true;
    // `id` is a C string, so the literal is wrapped in std::string to compare the characters;
    // comparing two char pointers would compare addresses.
    d.CurrentLink = id == std::string("0") ? "Gen4 x16" : "unknown";
    d.ExpectedLink = id == std::string("0") ? "Gen5 x16" : "unknown";
    d.LinkStatus = id == std::string("0") ? std::string(pciefix::kLinkDowngraded)
                                          : std::string(pciefix::kLinkUndetermined);
    p.Devices.push_back(d);
    // Both cards can be ticked, but none is ticked yet; the cases select them with keys or clicks.
    p.Selectable.push_back(id);
  }
  // The plan is placed in the model directly, so no PCIe hardware is queried and the result is the
  // same on any host.
  f.m.pcieFixActive = true;
  f.m.pcieFixPlan = std::make_shared<const pciefix::Plan>(p);
}

/// The server log of lines "L001" … "L<n>" open in the log tail, on a
/// terminal `height` rows high.
void TailOf(Fixture& f, int n, int height = 50) {
  std::string log;
  for (int i = 1; i <= n; i++) {
    char line[16];
    // Three digits keep the names equally long up to 999, so "L100" cannot match inside another
    // line's name. The longest text for the 300 lines used here is "L300\n", well within the 16
    // bytes.
    std::snprintf(line, sizeof line, "L%03d\n", i);
    log += line;
  }
  // The log has to exist before the action below opens it; the tail reads it on opening.
  MMHome::write(f.home.path() + "/varnex/logs/current.log", log);
  testing::Activate(f.m, "tail_current_log");
  // Sent after opening, and through Update as a real resize would be, so it replaces the fixture's
  // 200 rows. At the default 50 rows the 200 lines read do not fit, which the paging cases depend
  // on.
  f.m.Update(uikit::term::WindowSizeMsg{200, height});
}

// Gives 0 while nothing is loaded, so a tail that failed to open shows up as a wrong count and not
// as a null dereference.
size_t TailLines(const Fixture& f) { return f.m.tailData ? f.m.tailData->lines.size() : 0; }

/// The app-state tier's screen with its plan made over a state root that
/// holds config.env, the manifest and a server log, on a host without
/// Docker (so no server runs), never the test host's.
void AppStatePreview(Fixture& f) {
  for (const char* rel : {"config.env", "install-manifest.json", "logs/current.log"}) {
    MMHome::write(f.home.path() + "/varnex/" + rel, "x\n");
  }
  // The fake runner has to be in place before the screen opens and the plan is made, because the
  // plan command is handed this same runner.
  f.m.instRunner = std::make_shared<installer::testing::FakeRunner>();
  (void)openCleanup(f.m, "uninst_tier_appstate");
  // The plan command is built and run here on the spot, and its message is delivered by hand
  // below. It takes the stamp that opening the screen left in the model, the one the backup
  // folder's name is later checked against. A message of another type would make the any_cast
  // throw.
  auto msg = std::any_cast<cleanupPlanMsg>(
      runCleanupPlanCmd(f.home.path(), f.m.instRunner, "uninst_tier_appstate", f.m.cleanupStamp)
          .run()());
  f.m.Update(msg);
}

// ---------------------------------------------------------------------------
// Keys the screen offers act

struct KeyCase {
  // `screen`, `state` and `changes` are labels for the failure trace; nothing is checked against
  // them, so they have to be kept in step with the functions by hand.
  const char* screen;
  const char* state;
  // May press keys itself to reach the starting state, so that `keys` holds just the step under
  // test.
  std::function<void(Fixture&)> setup;
  // May be empty, as in the case of a log just opened; then `check` judges the state that `setup`
  // made.
  std::vector<std::string> keys;
  const char* changes;
  // Runs once, after the last key. An ASSERT inside it leaves this function only, and the loop
  // goes on to the next row.
  std::function<void(Fixture&)> check;
};

// The table comes first and the loop at its end runs it. For a new key, add a row; a row that
// expects nothing to happen guards a key that must not act because it is not offered.
TEST(TrueKeys, EveryOfferedKeyActs) {
  const KeyCase cases[] = {
      {"dashboard",
       "Model tab, first button focused",
       [](Fixture& f) { setDashTab(f.m, "Model"); },
       {"down"},
       "the focus moves to Models",
       [](Fixture& f) {
         // Focus counts from 0, so Models is the second button. The drawn arrows are checked as
         // well, since the stored focus alone does not show that the user can see it.
         EXPECT_EQ(dashPageFocus(f.m), 1);
         EXPECT_NE(FrameText(f.m).find("▸Models◂"), std::string::npos) << FrameText(f.m);
       }},
      {"dashboard",
       "Model tab, Models focused",
       [](Fixture& f) {
         setDashTab(f.m, "Model");
         f.m.dashFocus = 1;
       },
       {"enter"},
       "the model manager's menu opens",
       [](Fixture& f) { EXPECT_EQ(f.m.nav.back(), "model_manager"); }},
      {"dashboard",
       "Server tab, last button focused",
       [](Fixture& f) {
         setDashTab(f.m, "Server");
         // Index 7 is the eighth and last button. Down has nowhere to go from here; had the focus
         // wrapped to the first button, enter would open something other than Verify Model.
         f.m.dashFocus = 7;
       },
       {"down", "enter"},
       "the focus stays on Verify Model, which opens",
       [](Fixture& f) { EXPECT_TRUE(f.m.verifyActive); }},
      {"dashboard",
       "Home tab, Home card focused",
       [](Fixture&) {},
       {"down", "enter"},
       "the Model card is focused and its group menu opens",
       [](Fixture& f) {
         // The Home card is index 0, so one step down gives 1. The group menu must open for the
         // card just reached and not for the one focused before.
         EXPECT_TRUE(f.m.groupActive);
         EXPECT_EQ(f.m.groupIdx, 1);
       }},
      {"dashboard",
       "Setup tab, Start Setup focused",
       [](Fixture& f) { setDashTab(f.m, "Setup"); },
       {"enter", "esc"},
       "Installer / Setup opens, and esc is back on the Setup tab",
       [](Fixture& f) {
         // Being at the top is not enough: esc could also land on the Home tab, so the active tab
         // is checked separately.
         EXPECT_TRUE(f.m.atTopMenu());
         EXPECT_EQ(activeDashTab(f.m), "Setup");
         EXPECT_NE(FrameText(f.m).find("First-run and maintenance setup."), std::string::npos);
       }},
      {"dashboard",
       "Setup tab, Start Setup focused",
       [](Fixture& f) { setDashTab(f.m, "Setup"); },
       {"enter", "backspace", "left"},
       "backspace is back on the Setup tab too, and left then moves to the Server tab",
       [](Fixture& f) {
         // The extra "left" proves that the tab bar takes keys again after the return. From Setup
         // it leads to the neighbouring Server tab; from any other tab it would not.
         EXPECT_TRUE(f.m.atTopMenu());
         EXPECT_EQ(activeDashTab(f.m), "Server");
       }},
      {"dashboard",
       "Setup tab",
       [](Fixture& f) { setDashTab(f.m, "Setup"); },
       {"click:Start Setup", "esc"},
       "a click on Start Setup opens Installer / Setup, and esc is back on the Setup tab",
       [](Fixture& f) {
         // Opening with the mouse has to remember the tab just as opening with enter does, or esc
         // would lead elsewhere.
         EXPECT_TRUE(f.m.atTopMenu());
         EXPECT_EQ(activeDashTab(f.m), "Setup");
       }},
      {"dashboard",
       "Model tab, Models focused",
       [](Fixture& f) {
         setDashTab(f.m, "Model");
         f.m.dashFocus = 1;
       },
       {"enter", "enter", "esc", "esc"},
       "a screen opened from the tab's menu, then closed, and the menu left: back on the Model tab",
       [](Fixture& f) {
         // Two levels deep: the first esc closes the screen, the second leaves the menu. The way
         // back to the tab has to survive the screen opened in between.
         EXPECT_TRUE(f.m.atTopMenu());
         EXPECT_EQ(activeDashTab(f.m), "Model");
       }},
      {"model manager",
       "failed manual download, its folder exists",
       [](Fixture& f) { FailedManualDownload(f, true, false); },
       {"d"},
       "the typed deletion of exactly that folder",
       [](Fixture& f) {
         // Mode 8 in phase 3 is the typed deletion. The selected model is checked too, because
         // arriving there with another entry selected would delete the wrong folder.
         EXPECT_EQ(f.m.mmMode, 8);
         EXPECT_EQ(f.m.mmPhase, 3);
         // Ends this check when nothing is selected, so the next line cannot dereference null.
         ASSERT_NE(mmSelected(f.m), nullptr);
         EXPECT_EQ(mmSelected(f.m)->Slug, "org__model");
       }},
      {"model manager",
       "failed download without a folder (no downloader image)",
       [](Fixture& f) {
         // Nothing was fetched, so there is no folder to delete or verify. Both keys have to be
         // dead as well as missing from the card.
         FailedManualDownload(f, false, false,
                              std::string(installer::kNoDownloaderImage) + " (recipe image)");
       },
       {"d", "v"},
       "nothing: neither is offered",
       [](Fixture& f) {
         // Still in the download's mode: "d" did not switch to the deletion and "v" did not start
         // a verification.
         EXPECT_EQ(f.m.mmMode, 3);
         EXPECT_FALSE(f.m.mmVerify);
       }},
      {"model manager",
       "failed download whose log exists",
       [](Fixture& f) { FailedManualDownload(f, true, true); },
       {"l"},
       "the log opens in the log tail view",
       [](Fixture& f) {
         EXPECT_TRUE(f.m.tailActive);
         EXPECT_NE(FrameText(f.m).find("network down"), std::string::npos) << FrameText(f.m);
       }},
      {"log tail",
       "a download's log opened from its recovery card",
       [](Fixture& f) {
         FailedManualDownload(f, true, true);
         // The log is opened by its key and not by setting fields, so the model knows which screen
         // esc has to return to.
         Keys(f.m, {"l"});
       },
       {"esc"},
       "the recovery card is back",
       [](Fixture& f) {
         // The download's result has to outlive the visit to the log, since the card is drawn from
         // it again.
         EXPECT_FALSE(f.m.tailActive);
         EXPECT_NE(FrameText(f.m).find("Choose a recovery action:"), std::string::npos);
       }},
      {"PCIe fix",
       "card 1 (link state unknown) selected",
       [](Fixture& f) {
         PCIeFixPlan(f);
         Keys(f.m, {"1"});
       },
       {"y"},
       "a warning naming the unknown state, no password prompt yet",
       [](Fixture& f) {
         // The first "y" may only warn. A card whose link state is unknown needs a second
         // confirmation before a password is asked for.
         EXPECT_FALSE(f.m.pcieFixSudo);
         EXPECT_NE(FrameText(f.m).find("is unknown (unable to determine"), std::string::npos)
             << FrameText(f.m);
       }},
      {"PCIe fix",
       "the unknown-state warning shown",
       [](Fixture& f) {
         PCIeFixPlan(f);
         // These two keys reach the warning; the "y" under test is therefore the second one.
         Keys(f.m, {"1", "y"});
       },
       {"y"},
       "the password prompt opens",
       [](Fixture& f) { EXPECT_TRUE(f.m.pcieFixSudo); }},
      {"PCIe fix",
       "the plan of two cards, none ticked",
       PCIeFixPlan,
       {"click:[ ] card 0"},
       "a click on card 0's row ticks it",
       [](Fixture& f) {
         // Comparing the whole list shows that card 0 is ticked and card 1 is not.
         EXPECT_EQ(pcieFixSelectedIDs(f.m), std::vector<std::string>{"0"});
         EXPECT_TRUE(Drawn(f.m, "[x] card 0")) << FrameText(f.m);
       }},
      {"PCIe fix",
       "card 1 ticked",
       [](Fixture& f) {
         PCIeFixPlan(f);
         // Ticked by key and unticked by click: both ways have to work on the same selection. The
         // clicked status line belongs to card 1, as card 0 is downgraded and not undetermined.
         Keys(f.m, {"1"});
       },
       {"click:status: unable to determine"},
       "a click on a line of card 1 unticks it",
       [](Fixture& f) { EXPECT_TRUE(pcieFixSelectedIDs(f.m).empty()); }},
      {"PCIe fix",
       "the plan of two cards, none ticked",
       PCIeFixPlan,
       {"click:What this does:", "click:Selected: none"},
       "clicks beside the cards tick nothing",
       [](Fixture& f) { EXPECT_TRUE(pcieFixSelectedIDs(f.m).empty()); }},
      {"PCIe fix",
       "the password prompt open",
       [](Fixture& f) {
         PCIeFixPlan(f);
         // One "y" is enough here because card 0's state is known, so no warning comes between.
         Keys(f.m, {"0", "y"});
       },
       {"click:Enter your sudo password:"},
       "nothing: the ticks stay",
       [](Fixture& f) {
         // With the prompt open, a click must neither close it nor reach the card rows and change
         // what was confirmed.
         EXPECT_TRUE(f.m.pcieFixSudo);
         EXPECT_EQ(pcieFixSelectedIDs(f.m), std::vector<std::string>{"0"});
       }},
      {"log tail",
       "a 300-line log just opened at 200×50",
       [](Fixture& f) { TailOf(f, 300); },
       {},
       "the last 200 lines are read, the newest in view",
       [](Fixture& f) {
         // Of 300 lines the last 200 are read, L101 to L300. L101 is in memory but scrolled out of
         // the 50-row view, which shows that the tail opens at its end.
         EXPECT_EQ(TailLines(f), 200u);
         EXPECT_TRUE(Drawn(f.m, "  L300")) << FrameText(f.m);
         EXPECT_FALSE(Drawn(f.m, "  L101")) << FrameText(f.m);
       }},
      {"log tail",
       "a 300-line log, the window at the top of what is read",
       [](Fixture& f) {
         TailOf(f, 300);
         Keys(f.m, {"home"});
         // Makes sure that the window really stands at the top of what was read; from lower down,
         // PgUp would just scroll and the case would prove nothing.
         ASSERT_TRUE(Drawn(f.m, "  L101")) << FrameText(f.m);
       },
       {"pgup"},
       "the 100 lines before are read, the last of them in view",
       [](Fixture& f) {
         // The 200 lines held grow by the 100 before them. Seeing L100 and L101 together shows
         // that the view stayed at the seam and did not jump to L001, so no line is skipped while
         // reading back.
         EXPECT_EQ(TailLines(f), 300u);
         EXPECT_TRUE(Drawn(f.m, "  L100")) << FrameText(f.m);
         EXPECT_TRUE(Drawn(f.m, "  L101")) << FrameText(f.m);
       }},
      {"log tail", "a 300-line log just opened at 200×50", [](Fixture& f) { TailOf(f, 300); },
       Repeat("pgup", 12), "PgUp after PgUp reaches line 1",
       [](Fixture& f) {
         // Twelve pages cover the 300 lines at this height, including the press that reads further
         // back. L300 being gone shows that the view moved and does not just hold more lines.
         EXPECT_TRUE(Drawn(f.m, "  L001")) << FrameText(f.m);
         EXPECT_FALSE(Drawn(f.m, "  L300")) << FrameText(f.m);
       }},
      {"log tail",
       "read back to line 1",
       [](Fixture& f) {
         TailOf(f, 300);
         Keys(f.m, Repeat("pgup", 12));
       },
       {"r"},
       "the newest 200 lines again, the last in view",
       [](Fixture& f) {
         // Back to 200 from 300: a re-read drops the older lines fetched before and follows the
         // end of the log again.
         EXPECT_EQ(TailLines(f), 200u);
         EXPECT_TRUE(Drawn(f.m, "  L300")) << FrameText(f.m);
       }},
      {"log tail",
       "a 300-line log on a 400-row terminal (what is read fits)",
       [](Fixture& f) { TailOf(f, 300, 400); },
       {"pgup"},
       "the rest is read: line 1 drawn",
       [](Fixture& f) {
         // All 200 lines fit on 400 rows, so the window is at its top and its bottom at once. PgUp
         // still has to read on, though there is nothing to scroll, and then L001 and L300 are
         // both in view.
         EXPECT_EQ(TailLines(f), 300u);
         EXPECT_TRUE(Drawn(f.m, "  L001")) << FrameText(f.m);
         EXPECT_TRUE(Drawn(f.m, "  L300")) << FrameText(f.m);
       }},
      {"log tail",
       "the window at the top of what is read",
       [](Fixture& f) {
         TailOf(f, 300);
         // The wheel reads further back under the same condition as PgUp: the window has to be at
         // the top already.
         Keys(f.m, {"home"});
       },
       {"wheelup"},
       "the wheel reads further back too",
       [](Fixture& f) { EXPECT_EQ(TailLines(f), 300u); }},
      {"log tail",
       "the window at the top of what is read, the help overlay over it",
       [](Fixture& f) {
         TailOf(f, 300);
         // Same position as the wheel case before, with help opened over it; there the wheel step
         // reads 100 more lines, here the count has to stay at 200.
         Keys(f.m, {"home", "?"});
       },
       {"wheelup"},
       "nothing is read under the overlay",
       [](Fixture& f) { EXPECT_EQ(TailLines(f), 200u); }},
      {"app-state cleanup",
       "64 bytes typed after a wrong word",
       [](Fixture& f) {
         AppStatePreview(f);
         // Leaves the preview for the prompt in which the confirming word is typed.
         Keys(f.m, {"enter"});
         // Fills the input to its limit of 64 bytes; the enter after it submits the wrong word and
         // raises the warning.
         for (int i = 0; i < 64; i++) Keys(f.m, {"x"});
         Keys(f.m, {"enter"});
       },
       {"x"},
       "the refused key keeps the warning",
       [](Fixture& f) {
         // The 65th byte is refused, so the size stays 64. Since that key changed nothing, the
         // warning about the unchanged text has to stay as well.
         EXPECT_EQ(f.m.cleanupInput.size(), 64u);
         EXPECT_TRUE(f.m.cleanupWarn);
       }},
  };
  for (const auto& c : cases) {
    // Set before the setup runs, so that a failure inside setup, keys or check names its row.
    SCOPED_TRACE(std::string(c.screen) + ", " + c.state + ": " + sys::Join(c.keys, " ") +
                 " → " + c.changes);
    // A new home and model for every row: files written and screens opened by one case cannot
    // reach the next, and rows can be added or moved freely.
    Fixture f;
    c.setup(f);
    Keys(f.m, c.keys);
    c.check(f);
  }
}

// ---------------------------------------------------------------------------
// Sentences are true

struct SentenceCase {
  const char* state;
  // Often sets the model's fields directly to get a state that would otherwise need Docker,
  // hardware or a running server; it may also hold checks that the text lists cannot express.
  std::function<void(Fixture&)> setup;
  // Matched with Drawn, so a sentence may wrap, but blanks and punctuation have to agree exactly.
  std::vector<std::string> drawn;
  // Texts that would be false in this state. An empty list means that the row checks presence
  // only.
  std::vector<std::string> never;
  /// The card's tone word when it matters ("ok", "warn", "bad"; "" for the
  /// neutral card, which draws no mark).
  const char* tone = nullptr;
};

installer::WizardPlan WizardPlanOf() {
  installer::WizardPlan p;
  p.HW.Class = "dual_b70";
  // The recommended id has to equal the id of the one choice below, so that the plan is consistent
  // in itself.
  p.RecommendedRecipe = "b";
  p.Choices.resize(1);
  p.Choices[0].Recipe.ID = "b";
  p.Choices[0].Recipe.Label = "B";
  p.Choices[0].StatusKind = "RECOMMENDED";
  return p;
}

// Each row pairs a state with what may and may not be said in it. When a sentence is reworded,
// change its `never` entries elsewhere too: a text that no screen can draw any more passes there
// without testing anything.
TEST(TrueSentences, EverySentenceDrawnIsTrue) {
  const SentenceCase cases[] = {
      {"wizard plan",
       [](Fixture& f) {
         f.m.wizardActive = true;
         f.m.wizardPlan = WizardPlanOf();
       },
       {"Step 1 of 10 — plan & preflight"},
       {"of 2 —"}},
      {"wizard recipes",
       [](Fixture& f) {
         f.m.wizardActive = true;
         f.m.wizardPlan = WizardPlanOf();
         // Same plan as the row before, one screen further on, so the step number has to move from
         // 1 to 2 while the total stays 10.
         f.m.wizardScreen = wizardScreenRecipes;
       },
       {"Step 2 of 10 — recommended for dual_b70: b"},
       {"of 2 —"}},
      {"wizard launched",
       [](Fixture& f) {
         f.m.wizardActive = true;
         f.m.wizardPlan = WizardPlanOf();
         f.m.wizardScreen = wizardScreenInstallLaunch;
         f.m.wizardInstallLaunchPhase = installLaunchStarted;
         f.m.wizardInstallLaunchReport = runtimeops::StartReport{};
       },
       {"then check it with Health check, List /v1/models and Run smoke prompt."},
       {"items 10/11/12"}},
      {"start report of a started server",
       [](Fixture& f) {
         f.m.readyActive = true;
         f.m.startConfirm = true;
         runtimeops::StartReport r;
         r.Started = true;
         f.m.startReport = std::make_shared<const runtimeops::StartReport>(r);
       },
       {"Use Tail current log or View live server terminal."},
       {"once those controls are implemented"}},
      {"help at 80 columns (no tab bar)",
       [](Fixture& f) {
         // At this width there is no tab bar, so help may not send the reader to a Help tab; the
         // next row, at 120 columns, expects just that sentence.
         f.m.width = 80;
         f.m.help = true;
       },
       {"1–9"},
       {"open the Help tab", "0 S R"}},
      {"help at 120 columns (the tab bar)",
       [](Fixture& f) {
         f.m.width = 120;
         f.m.help = true;
       },
       {"For the operator guide, open the Help tab."},
       {"0 S R"}},
      {"image inspection whose every query failed",
       [](Fixture& f) {
         (void)openImageManager(f.m, "im_inspect_installed_image");
         f.m.imgRefPhase = imgRefDonePhase;
         installer::ImageMeta meta;
         meta.ImageRef = "intel/llm-scaler-vllm:1";
         // All queries are listed as failed, so the card may not carry the heading of a successful
         // inspection and has to be marked bad.
         meta.Failures = {"image inspect: docker: permission denied", "entrypoint: x",
                          "vLLM version probe: x", "quantization probe: x"};
         f.m.imgInspect = meta;
       },
       {"The image could not be inspected.", "image inspect: docker: permission denied"},
       {"Inspected installed image:"},
       "bad"},
      {"image inspection input",
       [](Fixture& f) { (void)openImageManager(f.m, "im_inspect_installed_image"); },
       {"starts a short-lived container of the image"},
       {}},
      {"pull input after typing latest",
       [](Fixture& f) {
         (void)openImageManager(f.m, "im_pull_exact_pinned_tag");
         testing::Type(f.m, "latest");
         Keys(f.m, {"enter"});
         // Drawn cannot tell one occurrence from two, so the count is checked here: the refusal
         // may not appear both at the input and as a message.
         EXPECT_EQ(Count(FrameText(f.m), "latest is refused"), 1) << FrameText(f.m);
       },
       {"latest is refused. Enter an exact version tag."},
       {}},
      {"local models, one whose tokenizer went missing",
       [](Fixture& f) {
         const std::string dir = f.home.writeModel("org__model", "org/model");
         // The model is written whole and then loses one file, so "incomplete" has to come from
         // what is on disk when the list opens.
         ASSERT_TRUE(sys::RemovePath(dir + "/tokenizer.json").ok());
         testing::Activate(f.m, "mm_list_local_models");
       },
       {"status: incomplete — tokenizer missing"},
       {"status: complete"}},
      {"recovery after a download without a downloader image",
       [](Fixture& f) {
         // No folder, no log and a failure before any download began: advice about licenses,
         // reused files, deleting, verifying or viewing a log would all be untrue.
         FailedManualDownload(f, false, false,
                              std::string(installer::kNoDownloaderImage) + " (recipe image)");
       },
       {"Install one first", "r  Retry the download"},
       {"Accept the license", "finished files are reused", "d  Delete", "v  Verify",
        "l  View log"}},
      {"recovery after a refused (gated) download",
       [](Fixture& f) { FailedManualDownload(f, true, true, "401 Client Error: gated repo"); },
       {"Accept the license", "v  Verify local files", "l  View log:", "d  Delete exact model"},
       {"Install one first"}},
      {"download confirmed into a folder holding a complete model",
       [](Fixture& f) {
         f.home.writeModel("org__model", "org/model");
         testing::Activate(f.m, "mm_download_model");
         f.m.mmRepoInput = "org/model";
         // Phase 3 is the confirmation. The typed id maps to the slug org__model, the folder just
         // written, which is how the screen finds the complete model.
         f.m.mmPhase = 3;
       },
       {"This folder already holds a complete model."},
       {}},
      {"PCIe status, a card whose link could not be read and no root-port link",
       [](Fixture& f) {
         probe::PCIeStatus s;
         s.Command = "xpu-smi discovery";
         probe::PCIeDevice d;
         d.ID = "0";
         d.Name = "B70";
         d.RootPort = "0000:00:01.0";
         // Speed and width are both unknown; simply placing them side by side would draw "unknown
         // unknown", which the row forbids.
         d.LinkSpeed = d.LinkWidth = "unknown";
         s.Devices = {d};
         f.m.pcieActive = true;
         f.m.pcieResult = std::make_shared<const probe::PCIeStatus>(s);
       },
       {"GPU link (fb)  : unknown (not readable)", "UNKNOWN (link speed not readable)",
        "no root-port link could be read"},
       {"unknown unknown", "ROOT-PORT link shown above is authoritative", "root port unresolved"}},
      {"Hardware tab after a PCIe check",
       [](Fixture& f) {
         probe::PCIeStatus s;
         probe::PCIeDevice d;
         d.ID = "1";
         d.Verdict = probe::kPCIeGen4;
         s.Devices = {d};
         f.m.pcieActive = true;
         // Delivered as a message, unlike in the row before, because the Hardware tab needs what
         // Update keeps of a result. Setting `pcieResult` alone would skip that step.
         f.m.Update(pcieResultMsg{s});
         // Leaves the PCIe screen first; the verdict has to be remembered after its screen is
         // closed.
         Keys(f.m, {"esc"});
         setDashTab(f.m, "Hardware");
       },
       {"PCIe status     WARN — card 1 Gen4"},
       {"not checked yet"}},
      {"diagnostics naming why a process matched",
       [](Fixture& f) {
         probe::Diagnostics d;
         probe::SuspProc p;
         p.PID = 42;
         p.Comm = "python3";
         p.State = "S";
         // The reason comes from the matching rule itself and is not typed in here, so the
         // sentence is tested against what the rule really reports.
         p.Reason = probe::relevantReason("python3", "python3 -m vllm");
         d.Procs.Matches = {p};
         f.m.diagActive = true;
         f.m.diagResult = std::make_shared<const probe::Diagnostics>(d);
       },
       {"python3 — name holds \"python\""},
       {}},
      {"app-state cleanup preview",
       [](Fixture& f) {
         AppStatePreview(f);
         const std::string text = FrameText(f.m);
         // The file has to be listed once: a second mention would mean that it also stands under
         // another heading, such as what is removed.
         EXPECT_EQ(Count(text, " config.env — "), 1) << text;
         // The folder named in the preview has to carry the stamp of this run, the one handed to
         // the plan command.
         EXPECT_NE(text.find("uninstall-" + f.m.cleanupStamp), std::string::npos) << text;
       },
       {"Backed up and kept (copied, never deleted):"},
       {"uninstall-unknown"}},
      {"back from the live server terminal",
       [](Fixture& f) {
         runtimeops::ViewPlan p;
         p.TargetPresent = true;
         f.m.viewActive = true;
         f.m.viewPlan = std::make_shared<const runtimeops::ViewPlan>(p);
         // The plan is the same before and after attaching; this flag alone turns the announcement
         // into the report of a return.
         f.m.viewReturned = true;
       },
       {"Returned from live server terminal.", "To return to Varnex from the tmux window"},
       {"You are about to attach"},
       ""},
      {"back from the debug shell",
       [](Fixture& f) {
         runtimeops::DebugShellPlan p;
         p.Target = "vllm:debug";
         p.TmuxAvailable = true;
         f.m.debugActive = true;
         f.m.debugPlan = std::make_shared<const runtimeops::DebugShellPlan>(p);
         f.m.debugReturned = true;
       },
       {"Returned from the debug shell."},
       {},
       ""},
      {"a local model's profile copy whose activation failed",
       [](Fixture& f) {
         testing::Activate(f.m, "mm_set_profile_to_local_model");
         f.m.mmPhase = 5;
         f.m.mmDup = runtimeops::DuplicateResult{};
         // Both writes are marked as done, so the activation is the one step that failed. The card
         // still has to be bad, not judged by the successful copy.
         f.m.mmDup->Wrote = true;
         f.m.mmEdit = runtimeops::EditResult{};
         f.m.mmEdit->Wrote = true;
         f.m.mmSetActive = runtimeops::ApplyResult{};
         f.m.mmSetActive->Err = "marker not writable";
       },
       {"Setting the duplicate active failed:"},
       {},
       "bad"},
      {"a tested model's profile whose activation failed",
       [](Fixture& f) {
         testing::Activate(f.m, "mm_install_builtin_model");
         f.m.mmRunning = false;
         // Set to done by hand after the running flag is cleared, so the result card is drawn
         // without an installation taking place.
         f.m.biPhase = biPhaseDone;
         f.m.biResult = runtimeops::RecipeProfileResult{};
         f.m.biResult->Wrote = true;
         f.m.biSetActive = runtimeops::ApplyResult{};
         f.m.biSetActive->Err = "marker not writable";
       },
       {"setting it active failed:"},
       {},
       "bad"},
      {"log tail of a 300-line log",
       [](Fixture& f) { TailOf(f, 300); },
       {"The last 200 line(s) of the log. Earlier lines exist: PgUp at the top reads further "
        "back."},
       {"press r to re-read", "are not shown"}},
      {"log tail read back to its first line, then at its end",
       [](Fixture& f) {
         TailOf(f, 300);
         Keys(f.m, Repeat("pgup", 12));
         Keys(f.m, {"end"});
       },
       {"All 300 line(s) of the log."},
       {"Earlier lines exist"}},
      {"PCIe fix plan",
       PCIeFixPlan,
       {"press 0 / 1 (card number) or click a card to toggle it"},
       {}},
      {"a pull running with output",
       [](Fixture& f) {
         (void)openImageManager(f.m, "im_pull_exact_pinned_tag");
         f.m.imgPullRef = "intel/llm-scaler-vllm:1";
         f.m.imgRunning = true;
         f.m.imgPullPhase = imgPullRunningPhase;
         // With output present, the waiting text would be false; the newest progress line is what
         // has to be visible.
         f.m.imgPullLines = {"1: Pulling fs layer", "1: Downloading 12MB/400MB"};
       },
       {"  1: Downloading 12MB/400MB"},
       {"waiting for docker output"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    Fixture f;
    c.setup(f);
    // Taken once after the setup, for the failure messages; Drawn renders the model again for its
    // own search.
    const std::string text = FrameText(f.m);
    for (const auto& d : c.drawn) EXPECT_TRUE(Drawn(f.m, d)) << d << "\n" << text;
    for (const auto& n : c.never) EXPECT_FALSE(Drawn(f.m, n)) << n << "\n" << text;
    // A null tone means that the row does not care, whereas "" demands a frame without a mark; the
    // two may not be merged.
    if (c.tone) {
      EXPECT_EQ(Tone(f.m), c.tone) << text;
    }
  }
}

TEST(TrueSentences, InstalledImagesKeepTheirIDColumn) {
  // The rows differ in what could shift a column: ids with and without the "sha256:" prefix, an
  // empty size, and a reference longer than the others.
  const std::vector<imgListEntry> rows = {
      {"intel/llm-scaler-vllm:0.14.0-b8.3.1", "sha256:aaaaaaaaaaaaaaaa", "21.4GB", "3 weeks ago"},
      {"intel/llm-scaler-vllm:1", "sha256:bbbbbbbbbbbbbbbb", "950MB", "2 days ago"},
      {"local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-mmtools", "cccccccccccc", "", "now"},
  };
  // The column (in cells) where `id` begins in `row`; -1 when it is not there.
  const auto column = [](const std::string& row, const std::string& id) {
    // Measured in cells up to the id, since byte offsets would differ as soon as a row held a
    // multi-byte character.
    const size_t at = row.find(id);
    return at == std::string::npos ? -1 : uikit::layout::Width(row.substr(0, at));
  };
  // From roomy to narrow; the long reference has less space at each step, and the ids still have
  // to line up.
  for (int width : {106, 80, 60}) {
    const Lines out = imgListRows(rows, width);
    // The line on which `id` stands (a reference wider than its column
    // stands on lines of its own, its id under the column).
    const auto line = [&](const std::string& id) {
      for (const auto& l : out) {
        if (l.find(id) != std::string::npos) return l;
      }
      // An id that was not drawn gives an empty line, which `column` turns into -1.
      return std::string();
    };
    // The first row sets the column that the other two are compared with. Twelve digits are
    // searched for, so an id shortened to twelve is still found.
    const int col = column(line("aaaaaaaaaaaa"), "aaaaaaaaaaaa");
    // Needed before comparing: if no id were drawn, all three columns would be -1 and the
    // comparisons below would pass.
    ASSERT_GE(col, 0) << sys::Join(out, "\n");
    EXPECT_EQ(column(line("bbbbbbbbbbbb"), "bbbbbbbbbbbb"), col) << width << "\n"
                                                                 << sys::Join(out, "\n");
    // This id stands on another line than its long reference, and it came without a prefix; a
    // prefix kept in the other rows would put them seven cells further right.
    EXPECT_EQ(column(line("cccccccccccc"), "cccccccccccc"), col) << width << "\n"
                                                                 << sys::Join(out, "\n");
  }
}

}  // namespace
}  // namespace varnex::frontend
