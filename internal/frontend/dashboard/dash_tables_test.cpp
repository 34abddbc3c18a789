/*
 * Checks the dashboard's fixed tables and the operations over them. The words and order of tabs,
 * groups and buttons are written out again here, so a change to a table has to be made in both
 * places. Other tests build a default model and resolve the buttons against its real menus, which
 * catches a key or action id that no longer leads to the intended item. The rest cover tab
 * movement, the fallback to Home and the packing of chips into lines.
 */
#include <gtest/gtest.h>

#include "internal/frontend/dashboard/dashboard.hpp"
#include "internal/frontend/core/model.hpp"
#include "uikit/components/status.hpp"
#include "uikit/layout/layout.hpp"

namespace varnex::frontend {
namespace {

// Reduces items to their labels, so that a whole list can be compared in one check and a failure
// prints readable words.
std::vector<std::string> labels(const std::vector<item>& items) {
  std::vector<std::string> out;
  for (const auto& it : items) out.push_back(it.label);
  return out;
}

// The same for buttons; it takes the bare label, without the digit that dashHomeButtons adds.
std::vector<std::string> shorts(const std::vector<dashAction>& actions) {
  std::vector<std::string> out;
  for (const auto& a : actions) out.push_back(a.shortLabel);
  return out;
}

TEST(DashTables, TabsAndGroups) {
  EXPECT_EQ(dashTabOrder(), (std::vector<std::string>{"Home", "Model", "Server", "Setup",
                                                      "Hardware", "Logs", "Help"}));
  const auto groups = dashGroups();
  // Fatal, because the loop below runs to the constant and indexes the groups with it.
  ASSERT_EQ(static_cast<int>(groups.size()), kDashGroupCount);
  // One row per group in the same order. The loop indexes this table by the constant too, so a new
  // group needs a row here or the read goes past the end.
  const struct {
    std::string title, purpose;
    bool home;
  } want[] = {
      {"Home", "Local vLLM appliance for Intel GPUs.", true},
      {"Model", "Model and launch profile selected for this appliance.", false},
      {"Server", "Start, stop, restart, and inspect the local API server.", false},
      {"Health", "Validate the OpenAI-compatible endpoint.", false},
      {"System / Maintenance", "Hardware, logs, diagnostics, setup, updates, and images.", false},
  };
  for (int i = 0; i < kDashGroupCount; i++) {
    EXPECT_EQ(groups[i].title, want[i].title);
    EXPECT_EQ(groups[i].purpose, want[i].purpose);
    EXPECT_EQ(groups[i].home, want[i].home);
    for (const auto& a : groups[i].actions) {
      // Comparing the two emptiness tests for inequality means one of them is set and the other
      // isn't. With both set the key would be ignored; with neither the button leads nowhere.
      EXPECT_NE(a.key.empty(), a.action.empty()) << a.shortLabel << ": exactly one is set";
    }
  }
  // A fresh list every call.
  auto changed = dashGroups();
  changed[0].title = "x";
  EXPECT_EQ(dashGroups()[0].title, "Home");
}

// The two lists of a case run in parallel: the first is what the button says, the second the label
// of the menu item it opens. In group 0 "Start Setup" opens "Installer / Setup". As unresolved
// actions are dropped, a list of full length also proves that every button found its item.
TEST(DashTables, EveryGroupActionResolvesToItsMenuItem) {
  const Model m = NewWithConfig(config::Config{});
  const struct {
    int group;
    std::vector<std::string> shorts, items;
  } cases[] = {
      {0,
       {"Start Setup", "Known Models", "Start Server", "Status", "Health Check", "Logs"},
       {"Installer / Setup", "Download pretuned/tested models", "Start / load model",
        "Status / live model", "Health check", "Tail current log"}},
      {1,
       {"Select", "Models", "Duplicate", "Edit", "Create Profile", "Images"},
       {"Select active model profile to load", "Model Manager / Select model",
        "Duplicate current profile", "Edit profiles", "Create profile from recipe",
        "Image Manager (pinned Intel images)"}},
      {2,
       {"Start Server", "Stop Server", "Restart", "Status"},
       {"Start / load model", "Stop / unload model", "Restart current model",
        "Status / live model"}},
      {3,
       {"Health", "List Models", "Smoke Test", "Verify Model"},
       {"Health check", "List /v1/models", "Run smoke prompt", "Verify launched model"}},
      {4,
       {"Terminal", "Logs", "GPU Stats", "Debug", "Diagnostics", "PCIe", "Apply Fix", "Setup",
        "Check Update", "Images"},
       {"View live server terminal", "Tail current log", "Show xpu-smi live stats",
        "Open debug shell", "Diagnostics (wedge / stale process)", "Show PCIe status",
        "Apply PCIe downgrade fix", "Installer / Setup", "Check for Varnex update",
        "Image Manager (pinned Intel images)"}},
  };
  const auto groups = dashGroups();
  for (const auto& c : cases) {
    EXPECT_EQ(shorts(groups[c.group].actions), c.shorts) << c.group;
    EXPECT_EQ(labels(groupItems(m, c.group)), c.items) << c.group;
  }
  // The second item of the Home group comes from the model manager's menu.
  EXPECT_EQ(groupItems(m, 0)[1].action, "mm_known_working_downloads");
  // Just outside both ends: the five groups have the indexes 0 to 4.
  EXPECT_TRUE(groupItems(m, -1).empty());
  EXPECT_TRUE(groupItems(m, 5).empty());
}

// Takes one item from the top menu and one from a submenu, so that both ways of lookup fail once.
TEST(DashTables, UnresolvedActionsAreSkipped) {
  Model m = NewWithConfig(config::Config{});
  auto& top = m.menus["top"].items;
  // Removes what the "Start Server" button points to; the button itself stays in the group's
  // table.
  std::erase_if(top, [](const item& it) { return it.key == "5"; });
  auto& mm = m.menus["model_manager"].items;
  // Removes the target of "Known Models", which is found by its action and not by a key.
  std::erase_if(mm, [](const item& it) { return it.action == "mm_known_working_downloads"; });
  // Six buttons become four items, with the rest closed up in their order and no empty places
  // left.
  EXPECT_EQ(labels(groupItems(m, 0)),
            (std::vector<std::string>{"Installer / Setup", "Status / live model", "Health check",
                                      "Tail current log"}));
  EXPECT_FALSE(dashActionItem(m, dashAction{.key = "5"}));
  EXPECT_FALSE(dashActionItem(m, dashAction{.action = "mm_known_working_downloads"}));
  // Neither key nor action is set, and this must not match some item by accident.
  EXPECT_FALSE(dashActionItem(m, dashAction{}));
  // The other items still resolve after the removals.
  EXPECT_EQ(dashActionItem(m, dashAction{.key = "6"})->action, "stop_unload_model");
}

TEST(DashTables, HeroAndPageActions) {
  // One row for each state that the snapshot can give: no profile, a profile with a model, and a
  // profile with neither model nor image.
  const struct {
    std::string profile, model;
    std::vector<std::string> want;
  } heroes[] = {
      {"", "", {"Start Setup", "Known Models"}},
      {"p", "m", {"Start Server", "Status", "Health Check", "Logs"}},
      {"p", "", {"Status", "Logs", "Setup", "Change Model"}},
  };
  for (const auto& c : heroes) {
    dashStatus st;
    st.profileName = c.profile;
    st.model = c.model;
    EXPECT_EQ(shorts(dashHeroActions(st)), c.want) << c.profile << c.model;
  }
  dashStatus attention;
  attention.profileName = "p";
  // Compares the whole button and not just its label: "Change Model" has the same key 1 that the
  // other tables call "Select" and "Select Profile".
  EXPECT_EQ(dashHeroActions(attention).back(),
            (dashAction{.key = "1", .shortLabel = "Change Model"}));

  // The last three rows have no buttons: Home and Help because the table has none for them, and
  // "model" because the match is case-sensitive.
  const struct {
    std::string tab;
    std::vector<std::string> want;
  } pages[] = {
      {"Model", {"Select Profile", "Models", "Create Profile", "Duplicate", "Edit", "Images"}},
      {"Server",
       {"Start Server", "Stop Server", "Restart", "Status", "Health Check", "List Models",
        "Smoke Test", "Verify Model"}},
      {"Setup", {"Start Setup", "Check Update", "Images", "Models", "Create Profile"}},
      {"Hardware", {"GPU Stats", "PCIe Status", "Apply Fix"}},
      {"Logs", {"Terminal", "Logs", "Debug", "Diagnostics", "Status"}},
      {"Home", {}},
      {"Help", {}},
      {"model", {}},
  };
  for (const auto& c : pages) EXPECT_EQ(shorts(dashPageActions(c.tab)), c.want) << c.tab;
  // The labels don't show how a button is resolved, so the id is checked apart.
  EXPECT_EQ(dashPageActions("Setup")[1].action, "inst_check_tuned_image_update");
}

// The last two rows get the general sentence: "Health" is no shortened match for "Health Check",
// and "logs" differs in case.
TEST(DashTables, QuickDescriptions) {
  const struct {
    std::string label, want;
  } cases[] = {
      {"Logs", "Open the current runtime log."},
      {"Setup", "Run the guided setup flow."},
      {"Start Setup", "Run the guided setup flow."},
      {"Status", "Review runtime state."},
      {"Restart", "Stop and relaunch the server."},
      {"Terminal", "Attach to the live tmux session."},
      {"Stop Server", "Stop the current Varnex server."},
      {"Known Models", "Download a known-working model."},
      {"Start Server", "Launch the selected profile."},
      {"Change Model", "Pick another active profile."},
      {"Health Check", "Check the local API endpoint."},
      {"Health", "Open this Varnex action."},
      {"logs", "Open this Varnex action."},
  };
  for (const auto& c : cases) EXPECT_EQ(dashQuickDescription(c.label), c.want) << c.label;
}

// Both ends hold, with Home at -1 and Help at +1 staying put, and large steps stop there as well.
// Empty, unknown and wrongly cased names move as if from Home.
TEST(DashTables, TabMovement) {
  const struct {
    std::string from;
    int delta;
    std::string want;
  } cases[] = {
      {"Home", -1, "Home"},  {"Home", 1, "Model"},     {"Help", 1, "Help"},  {"Help", -1, "Logs"},
      {"", 1, "Model"},      {"nonsense", 1, "Model"}, {"home", -1, "Home"}, {"Setup", 3, "Help"},
      {"Setup", -9, "Home"}, {"Server", 0, "Server"},
  };
  for (const auto& c : cases) {
    Model m = NewWithConfig(config::Config{});
    m.dashTab = c.from;
    // Everything a move resets starts from a value other than its default, so a reset that is left
    // out shows up.
    m.dashFocus = 3;
    m.dashScroll = 12;
    m.groupActive = true;
    m.dashHoverGroup = 2;
    m.dashHoverTab = "Logs";
    moveDashTab(m, c.delta);
    EXPECT_EQ(m.dashTab, c.want) << c.from << c.delta;
    // Even when the tab stays: focus, scroll, the group menu and the hover
    // are reset.
    EXPECT_EQ(m.dashFocus, 0) << c.from << c.delta;
    EXPECT_EQ(m.dashScroll, 0) << c.from << c.delta;
    EXPECT_FALSE(m.groupActive) << c.from << c.delta;
    EXPECT_EQ(m.dashHoverGroup, -1) << c.from << c.delta;
    EXPECT_EQ(m.dashHoverTab, "") << c.from << c.delta;
  }
}

// The last row has a space at the end: names are not trimmed before the comparison.
TEST(DashTables, ActiveTabIsExact) {
  const struct {
    std::string tab, want;
  } cases[] = {{"", "Home"}, {"Logs", "Logs"}, {"logs", "Home"}, {"Help ", "Home"}};
  for (const auto& c : cases) {
    Model m = NewWithConfig(config::Config{});
    m.dashTab = c.tab;
    EXPECT_EQ(activeDashTab(m), c.want) << c.tab;
  }
}

// Chips stand in as plain boxes of the right width where the styling does
// not matter.
std::vector<std::string> chipsOf(const Model& m, std::vector<std::string> labels) {
  std::vector<dashAction> actions;
  // The key is a filler, since a chip is drawn from its label alone.
  for (auto& l : labels) actions.push_back(dashAction{.key = "1", .shortLabel = l});
  // No focus is passed, so these are plain chips and can be compared with packed ones.
  return dashActionChips(m, actions);
}

// A chip is two cells wider than its label, and a space goes between chips. Two chips "abc" take 5
// + 1 + 5 = 11 cells, which share a line at 11 and are split at 10. "a very long label" takes 19
// cells and stands alone at 10, whole, without dragging its neighbours along.
TEST(DashTables, PillPacking) {
  const Model m = NewWithConfig(config::Config{});
  const std::vector<std::string> four = {"Start Server", "Status", "Health Check", "Logs"};
  const struct {
    std::string name;
    std::vector<std::string> labels;
    int width;
    std::vector<std::vector<std::string>> want;  // the labels of each line
  } cases[] = {
      {"none", {}, 40, {}},
      {"four fit at 45", four, 45, {four}},
      {"four need two lines at 44",
       four,
       44,
       {{"Start Server", "Status", "Health Check"}, {"Logs"}}},
      {"width 0 puts every chip alone", {"a", "b", "c"}, 0, {{"a"}, {"b"}, {"c"}}},
      {"a negative width too", {"a", "b"}, -3, {{"a"}, {"b"}}},
      {"a chip wider than the limit stands alone, uncut",
       {"ab", "a very long label", "cd"},
       10,
       {{"ab"}, {"a very long label"}, {"cd"}}},
      {"exactly the width", {"abc", "abc"}, 11, {{"abc", "abc"}}},
      {"one cell short", {"abc", "abc"}, 10, {{"abc"}, {"abc"}}},
  };
  for (const auto& c : cases) {
    const Lines got = packPills(chipsOf(m, c.labels), c.width);
    // Fatal, because the lines are compared by index below.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); i++) {
      std::vector<std::string> chips = chipsOf(m, c.want[i]);
      std::string line;
      // Builds the expected line from chips made the same way, joined by one space with none at
      // the ends.
      for (size_t j = 0; j < chips.size(); j++) line += (j ? " " : "") + chips[j];
      EXPECT_EQ(got[i], line) << c.name << " line " << i;
      // The width is checked where chips share a line; a single chip is allowed to be wider than
      // the limit.
      if (c.want[i].size() > 1) {
        EXPECT_LE(uikit::layout::Width(got[i]), std::max(c.width, 1));
      }
    }
  }
  // A chip is its label with one edge cell on each side.
  EXPECT_EQ(uikit::layout::Width(chipsOf(m, {"Health Check"})[0]), 14);
  // Called without a focus and with no digit set, the chip must equal the plain component chip of
  // the same label.
  EXPECT_EQ(dashActionChip(m, dashAction{.key = "9", .shortLabel = "Logs"}),
            uikit::components::Chip("Logs", m.theme));
}

}  // namespace
}  // namespace varnex::frontend
