/*
 * Builds the fixed tree of menus and derives from it a flat table of actions keyed by action id.
 * The tree is plain data in which rows name sub-menus by id, so a link is a string that has to
 * match a key of the tree. One recursive walk from the top menu fills the registry, carrying the
 * breadcrumb down and sharing a visited set and the output map. Nothing is cached, so a changed
 * tree needs a new registry.
 */
#include "internal/frontend/core/menu.hpp"

#include <algorithm>
#include <set>

namespace varnex::frontend {

namespace {

item act(std::string key, std::string label, std::string action) {
  return item{.key = std::move(key), .label = std::move(label), .action = std::move(action)};
}

item sub(std::string key, std::string label, std::string target) {
  return item{.key = std::move(key), .label = std::move(label), .target = std::move(target)};
}

item back(std::string key) { return item{.key = std::move(key), .label = "Back", .back = true}; }

// Registers the actions of menu `id` and of the menus below it, in row order. `path` already ends
// in this menu's own title, so the caller appends the title before each descent.
void visit(const MenuTree& menus, const std::string& id, const std::string& path,
           std::set<std::string>& visited, Registry& registry) {
  // Marking the menu before its rows are read is what ends the recursion when menus name each
  // other. A menu reachable by two ways therefore keeps the breadcrumb of the first one walked.
  if (!visited.insert(id).second) return;
  auto it = menus.find(id);
  if (it == menus.end()) return;
  for (const auto& i : it->second.items) {
    if (!i.action.empty()) {
      // Assignment rather than insertion: a later row with the same action replaces the label and
      // path of the earlier one. Because of the `continue`, a target on an action row would not be
      // followed.
      registry[i.action] = actionInfo{.id = i.action, .label = i.label, .path = path};
      continue;
    }
    if (i.target.empty()) continue;
    // Depth first: a sub-menu's actions are registered before the next item.
    auto sub = menus.find(i.target);
    // An unknown target gets an empty title just so the path can be built; the call below returns
    // before using it.
    std::string title = sub == menus.end() ? "" : sub->second.title;
    visit(menus, i.target, path + kPathSeparator + title, visited, registry);
  }
}

}  // namespace

// Keys are text numbered from "1" by position, so a row inserted in the middle renumbers those
// after it. The map key and `.id` hold the same string and have to agree. A `target` without a
// matching key would open an empty menu when its row is activated.
MenuTree menuTree() {
  MenuTree t;
  t["top"] = menu{
      .id = "top",
      .title = "Main Menu",
      .items =
          {
              act("1", "Select active model profile to load", "select_profile"),
              sub("2", "Model Manager / Select model", "model_manager"),
              act("3", "Duplicate current profile", "duplicate_current_profile"),
              act("4", "Edit profiles", "edit_profiles"),
              act("5", "Start / load model", "start_load_model"),
              act("6", "Stop / unload model", "stop_unload_model"),
              act("7", "Restart current model", "restart_current_model"),
              act("8", "View live server terminal", "view_live_server_terminal"),
              act("9", "Tail current log", "tail_current_log"),
              act("10", "Health check", "health_check"),
              act("11", "List /v1/models", "list_v1_models"),
              act("12", "Run smoke prompt", "run_smoke_prompt"),
              act("13", "Show xpu-smi live stats", "show_xpu_smi_live_stats"),
              act("14", "Show PCIe status", "show_pcie_status"),
              act("15", "Apply PCIe downgrade fix", "apply_pcie_downgrade_fix"),
              act("16", "Open debug shell", "open_debug_shell"),
              act("17", "Status / live model", "status_live_model"),
              act("18", "Verify launched model", "verify_launched_model"),
              act("19", "Diagnostics (wedge / stale process)", "diagnostics_wedge_stale_process"),
              act("20", "Create profile from recipe", "create_profile_from_recipe"),
              sub("21", "Image Manager (pinned Intel images)", "image_manager"),
              sub("22", "Installer / Setup", "installer"),
              item{.key = "23", .label = "Exit", .exit = true},
          },
  };
  // Back sits at key 6 rather than last. Rows 10 to 13 have two-character keys, so `numberKeys`
  // counts nine of the thirteen.
  t["model_manager"] = menu{
      .id = "model_manager",
      .title = "Model Manager",
      .items =
          {
              act("1", "Show model root + free space", "mm_show_model_root_free_space"),
              act("2", "Manually download model", "mm_download_model"),
              act("3", "Download pretuned/tested models", "mm_known_working_downloads"),
              act("4", "List local models", "mm_list_local_models"),
              act("5", "Delete local model", "mm_delete_local_model"),
              back("6"),
              sub("7", "Quick set MODEL", "quick_set_model"),
              act("8", "HF auth check (whoami)", "mm_hf_auth_check_whoami"),
              act("9", "Download dry-run / estimate", "mm_download_dry_run_estimate"),
              act("10", "Verify local model", "mm_verify_local_model"),
              act("11", "Update existing model", "mm_update_existing_model"),
              act("12", "Set profile to a local model", "mm_set_profile_to_local_model"),
              act("13", "Install tested model", "mm_install_builtin_model"),
          },
  };
  t["quick_set_model"] = menu{
      .id = "quick_set_model",
      .title = "Quick set MODEL",
      .items =
          {
              act("1", "Enter Hugging Face model id", "qsm_enter_hf_model_id"),
              act("2", "Enter local model path", "qsm_enter_local_model_path"),
              act("3", "Apply MODEL to current profile", "qsm_apply_model_to_current_profile"),
              act("4", "Duplicate profile then apply MODEL", "qsm_duplicate_profile_then_apply_model"),
              back("5"),
          },
  };
  t["image_manager"] = menu{
      .id = "image_manager",
      .title = "Image Manager",
      .items =
          {
              act("1", "List installed images", "im_list_installed_images"),
              act("2", "Discover remote Intel tags", "im_discover_remote_intel_tags"),
              act("3", "Pull exact pinned tag", "im_pull_exact_pinned_tag"),
              act("4", "Inspect installed image", "im_inspect_installed_image"),
              act("5", "Verify image supports fp8", "im_verify_image_supports_fp8"),
              act("6", "Verify image supports sym_int4", "im_verify_image_supports_sym_int4"),
              act("7", "Recipe image status", "im_recipe_image_status"),
              back("8"),
              act("9", "Cloudflare R2 tuned image install", "im_install_tuned_from_cloudflare"),
          },
  };
  t["installer"] = menu{
      .id = "installer",
      .title = "Installer / Setup",
      .items =
          {
              act("1", "Install / repair stack", "inst_install_repair"),
              act("2", "Verify install", "inst_verify"),
              act("3", "Show install manifest", "inst_show_manifest"),
              act("4", "Check for Varnex update", "inst_check_tuned_image_update"),
              sub("5", "Uninstall stack", "uninstaller"),
              back("6"),
              act("7", "Install / repair preview", "inst_install_repair_preview"),
          },
  };
  // Third level of the tree: row 22 of the top menu leads to the installer, whose row 5 leads
  // here, so these breadcrumbs have three titles.
  t["uninstaller"] = menu{
      .id = "uninstaller",
      .title = "Uninstall stack",
      .items =
          {
              act("1", "Preview uninstall inventory", "uninst_preview"),
              act("2", "Runtime cleanup", "uninst_tier_runtime"),
              act("3", "App-state cleanup", "uninst_tier_appstate"),
              act("4", "Profile cleanup", "uninst_tier_profiles"),
              act("5", "Model/data cleanup", "uninst_tier_modeldata"),
              act("6", "Docker cleanup", "uninst_tier_docker"),
              act("7", "System cleanup", "uninst_tier_system"),
              back("8"),
          },
  };
  return t;
}

// A tree without the top menu gives an empty registry. The top title is passed in as the first
// breadcrumb because `visit` adds titles just for the menus it descends to.
Registry buildRegistry(const MenuTree& menus) {
  Registry registry;
  std::set<std::string> visited;
  auto top = menus.find(kTopMenu);
  if (top == menus.end()) return registry;
  visit(menus, kTopMenu, top->second.title, visited, registry);
  return registry;
}

actionInfo lookupAction(const Registry& registry, const std::string& id) {
  auto it = registry.find(id);
  if (it == registry.end()) return {};
  return it->second;
}

std::string numberKeys(int rows) {
  if (rows <= 0) return "";
  if (rows == 1) return "1";
  // Two rows give "1–2", and 23 rows give "1–9".
  return "1–" + std::to_string(std::min(rows, 9));
}

// Turns a count of one-digit keys into a range from 1, which is right only while those keys run
// from "1" without gaps. The top menu has nine such keys among 23 rows and gives "1–9";
// "quick_set_model" gives "1–5".
std::string numberKeys(const menu& m) {
  int digits = 0;
  for (const item& it : m.items) {
    if (it.key.size() == 1 && it.key[0] >= '1' && it.key[0] <= '9') digits++;
  }
  return numberKeys(digits);
}

}  // namespace varnex::frontend
