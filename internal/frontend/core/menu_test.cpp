/*
 * Pins the menu tree row by row and checks how the registry is derived from it. The first group of
 * tests reads the built-in tree: its menus, keys, roles and action ids, so an edit to the tree has
 * to be matched here. The second group checks labels and breadcrumbs on that tree, then uses small
 * hand-made trees for what the built-in one does not contain: cycles, unreachable menus and
 * repeated action ids.
 */
#include "internal/frontend/core/menu.hpp"

#include <gtest/gtest.h>

#include <set>

namespace varnex::frontend {
namespace {

// Adding a menu or a row means changing this table. The size comparison comes first, so a menu
// that is in the tree but not in the table fails the test as well.
TEST(MenuTree, SixMenusWithTheirItemCounts) {
  const MenuTree t = menuTree();
  const struct {
    std::string id;
    std::string title;
    size_t items;
  } cases[] = {
      {"top", "Main Menu", 23},
      {"model_manager", "Model Manager", 13},
      {"quick_set_model", "Quick set MODEL", 5},
      {"image_manager", "Image Manager", 9},
      {"installer", "Installer / Setup", 7},
      {"uninstaller", "Uninstall stack", 8},
  };
  ASSERT_EQ(t.size(), std::size(cases));
  for (const auto& c : cases) {
    // Fatal on purpose: `at` below would throw for a missing id.
    ASSERT_TRUE(t.count(c.id)) << c.id;
    const menu& m = t.at(c.id);
    EXPECT_EQ(m.id, c.id);
    EXPECT_EQ(m.title, c.title);
    EXPECT_EQ(m.items.size(), c.items) << c.id;
    for (size_t i = 0; i < m.items.size(); i++) {
      const item& it = m.items[i];
      EXPECT_EQ(it.key, std::to_string(i + 1)) << c.id;
      // Each condition counts as 0 or 1, so the sum is the number of roles the row has. A row with
      // neither a target, an action, Back nor Exit gives 0 and fails just like one with two.
      const int set = !it.target.empty() + !it.action.empty() + it.back + it.exit;
      EXPECT_EQ(set, 1) << c.id << " item " << it.key << " must set exactly one role";
    }
  }
}

TEST(MenuTree, ItemsOfTheTopMenu) {
  // Copied by value because the tree is a temporary that is gone after this statement; a pointer
  // or plain reference into it would dangle.
  const menu top = menuTree().at("top");
  const struct {
    size_t index;
    item want;
  } cases[] = {
      {0, {.key = "1", .label = "Select active model profile to load", .action = "select_profile"}},
      {1, {.key = "2", .label = "Model Manager / Select model", .target = "model_manager"}},
      {4, {.key = "5", .label = "Start / load model", .action = "start_load_model"}},
      {18,
       {.key = "19",
        .label = "Diagnostics (wedge / stale process)",
        .action = "diagnostics_wedge_stale_process"}},
      {20,
       {.key = "21", .label = "Image Manager (pinned Intel images)", .target = "image_manager"}},
      {21, {.key = "22", .label = "Installer / Setup", .target = "installer"}},
      {22, {.key = "23", .label = "Exit", .exit = true}},
  };
  // The defaulted `==` compares every field, so a role set by mistake fails here even when key and
  // label are right.
  for (const auto& c : cases) EXPECT_EQ(top.items.at(c.index), c.want) << c.index;
}

// The total and the set size are compared separately: a repeated id would leave the count at 54
// but shrink the set. By menu the actions are 19 in top, 11 in the model manager, 4 in quick set,
// 8 in the image manager, 5 in the installer and 7 in the uninstaller.
TEST(MenuTree, FiftyFourDistinctActions) {
  std::set<std::string> ids;
  size_t count = 0;
  for (const auto& [id, m] : menuTree()) {
    for (const auto& it : m.items) {
      if (it.action.empty()) continue;
      count++;
      ids.insert(it.action);
    }
  }
  EXPECT_EQ(count, 54u);
  EXPECT_EQ(ids.size(), 54u);
}

TEST(MenuTree, LaterItemsFollowTheEarlierOnesUnchanged) {
  // Each sub-menu keeps its first items, Back included, where they were;
  // the items added for screens no menu used to open follow them.
  const MenuTree t = menuTree();
  // `index` counts from 0 and keys from 1, so Back at index 5 has key "6".
  const struct {
    std::string menu;
    size_t index;
    item want;
  } cases[] = {
      {"model_manager",
       4,
       {.key = "5", .label = "Delete local model", .action = "mm_delete_local_model"}},
      {"model_manager", 5, {.key = "6", .label = "Back", .back = true}},
      {"model_manager", 6, {.key = "7", .label = "Quick set MODEL", .target = "quick_set_model"}},
      {"model_manager",
       7,
       {.key = "8", .label = "HF auth check (whoami)", .action = "mm_hf_auth_check_whoami"}},
      {"model_manager",
       8,
       {.key = "9",
        .label = "Download dry-run / estimate",
        .action = "mm_download_dry_run_estimate"}},
      {"model_manager",
       9,
       {.key = "10", .label = "Verify local model", .action = "mm_verify_local_model"}},
      {"model_manager",
       10,
       {.key = "11", .label = "Update existing model", .action = "mm_update_existing_model"}},
      {"model_manager",
       11,
       {.key = "12",
        .label = "Set profile to a local model",
        .action = "mm_set_profile_to_local_model"}},
      {"model_manager",
       12,
       {.key = "13", .label = "Install tested model", .action = "mm_install_builtin_model"}},
      {"image_manager", 7, {.key = "8", .label = "Back", .back = true}},
      {"image_manager",
       8,
       {.key = "9",
        .label = "Cloudflare R2 tuned image install",
        .action = "im_install_tuned_from_cloudflare"}},
      {"installer",
       0,
       {.key = "1", .label = "Install / repair stack", .action = "inst_install_repair"}},
      {"installer", 4, {.key = "5", .label = "Uninstall stack", .target = "uninstaller"}},
      {"installer", 5, {.key = "6", .label = "Back", .back = true}},
      {"installer",
       6,
       {.key = "7", .label = "Install / repair preview", .action = "inst_install_repair_preview"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t.at(c.menu).items.at(c.index), c.want) << c.menu << " " << c.index;
  }
}

// Emptying the rows of one tree must not show in the next, which would happen if the function
// handed out shared state.
TEST(MenuTree, EveryCallBuildsFreshLists) {
  MenuTree a = menuTree();
  a["top"].items.clear();
  EXPECT_EQ(menuTree().at("top").items.size(), 23u);
}

// The cases cover one, two and three levels of menus, so both the starting title and the titles
// joined on the way down are checked.
TEST(Registry, LabelsAndBreadcrumbs) {
  const Registry r = buildRegistry(menuTree());
  const struct {
    std::string id;
    actionInfo want;
  } cases[] = {
      {"start_load_model", {"start_load_model", "Start / load model", "Main Menu"}},
      {"select_profile", {"select_profile", "Select active model profile to load", "Main Menu"}},
      {"mm_delete_local_model",
       {"mm_delete_local_model", "Delete local model", "Main Menu › Model Manager"}},
      {"im_recipe_image_status",
       {"im_recipe_image_status", "Recipe image status", "Main Menu › Image Manager"}},
      {"inst_check_tuned_image_update",
       {"inst_check_tuned_image_update", "Check for Varnex update",
        "Main Menu › Installer / Setup"}},
      {"uninst_tier_docker",
       {"uninst_tier_docker", "Docker cleanup", "Main Menu › Installer / Setup › Uninstall stack"}},
      {"qsm_duplicate_profile_then_apply_model",
       {"qsm_duplicate_profile_then_apply_model", "Duplicate profile then apply MODEL",
        "Main Menu › Model Manager › Quick set MODEL"}},
      {"mm_install_builtin_model",
       {"mm_install_builtin_model", "Install tested model", "Main Menu › Model Manager"}},
      {"im_install_tuned_from_cloudflare",
       {"im_install_tuned_from_cloudflare", "Cloudflare R2 tuned image install",
        "Main Menu › Image Manager"}},
      {"inst_install_repair_preview",
       {"inst_install_repair_preview", "Install / repair preview",
        "Main Menu › Installer / Setup"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lookupAction(r, c.id), c.want) << c.id;
  // As many entries as the tree has distinct actions, so each action was reached from the top
  // menu.
  EXPECT_EQ(r.size(), 54u);
}

TEST(Registry, IdsThatNoMenuCarriesAreEmpty) {
  const Registry r = buildRegistry(menuTree());
  // The empty id matters because Back, Exit and sub-menu rows have an empty action; registering
  // them would create an entry under "".
  for (const char* id : {"nope", ""}) {
    EXPECT_EQ(lookupAction(r, id), actionInfo{}) << id;
    // Tells an absent id from one stored with an empty record, which the look-up alone cannot do.
    EXPECT_FALSE(r.count(id)) << id;
  }
}

// The walk goes top, A, B. B's link to A stops at the visited set, then B registers "dup" as
// "Second". Back in A, "in_a" is added, and back in top, row 2 overwrites "dup" with "First".
TEST(Registry, WalksEachMenuOnceAndKeepsTheLastDuplicate) {
  // "a" and "b" name each other; "top" reaches both; "c" is unreachable.
  MenuTree t;
  t["top"] = {"top",
              "Top",
              {{.key = "1", .label = "To A", .target = "a"},
               {.key = "2", .label = "First", .action = "dup"}}};
  t["a"] = {"a",
            "A",
            {{.key = "1", .label = "To B", .target = "b"},
             {.key = "2", .label = "In A", .action = "in_a"}}};
  t["b"] = {"b",
            "B",
            {{.key = "1", .label = "To A", .target = "a"},
             {.key = "2", .label = "Second", .action = "dup"},
             {.key = "3", .label = "Back", .back = true}}};
  t["c"] = {"c", "C", {{.key = "1", .label = "Lost", .action = "lost"}}};
  const Registry r = buildRegistry(t);
  EXPECT_EQ(lookupAction(r, "in_a"), (actionInfo{"in_a", "In A", "Top › A"}));
  // "dup" is met in B (depth first, before item 2 of top) and again in top.
  EXPECT_EQ(lookupAction(r, "dup"), (actionInfo{"dup", "First", "Top"}));
  EXPECT_FALSE(r.count("lost"));
  // Just "in_a" and "dup" remain: links and Back add nothing, and the repeated id takes one entry.
  EXPECT_EQ(r.size(), 2u);
}

// The mirror of the case above: top registers "dup" first and the sub-menu walked after it wins.
// The order of the walk decides, not how deep a menu lies.
TEST(Registry, DepthFirstOrderDecidesWhichDuplicateWins) {
  MenuTree t;
  t["top"] = {"top",
              "Top",
              {{.key = "1", .label = "Here", .action = "dup"},
               {.key = "2", .label = "Sub", .target = "s"}}};
  t["s"] = {"s", "S", {{.key = "1", .label = "There", .action = "dup"}}};
  EXPECT_EQ(lookupAction(buildRegistry(t), "dup"), (actionInfo{"dup", "There", "Top › S"}));
}

}  // namespace
}  // namespace varnex::frontend
