// The dashboard's fixed vocabulary (tabs, groups, hero and page actions,
// quick-action descriptions, the Help tab's texts) and the small operations
// over it: tab movement, action resolution and chip packing.

#include <algorithm>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/dashboard/dashboard.hpp"
#include "uikit/components/status.hpp"
#include "uikit/layout/layout.hpp"

namespace varnex::frontend {

namespace layout = uikit::layout;

namespace {

// Names an item of the top menu by its key. The action id stays empty, and that is what sends
// dashActionItem to the key lookup.
dashAction byKey(std::string key, std::string label) {
  return dashAction{.key = std::move(key), .shortLabel = std::move(label)};
}

// Names an item by its action id, which is looked up in all menus, so it can reach items below the
// top menu. The key stays empty.
dashAction byID(std::string id, std::string label) {
  return dashAction{.action = std::move(id), .shortLabel = std::move(label)};
}

}  // namespace

// Built at the first call and shared after that, so the reference stays valid. The order here is
// the one moveDashTab steps through, and activeDashTab accepts these exact names and no others; a
// renamed tab must also be renamed in dashPageActions.
const std::vector<std::string>& dashTabOrder() {
  static const std::vector<std::string> order = {"Home",     "Model", "Server", "Setup",
                                                 "Hardware", "Logs",  "Help"};
  return order;
}

// The position in this list is the index groupItems takes, and the title is what dashStatusKVs
// matches exactly, so moving or renaming a group affects both. The list is built anew on each
// call, and a caller may change its copy. The labels are short forms for the card; the menu item
// behind each one is found by its key or id.
std::vector<dashGroup> dashGroups() {
  return {
      {"Home",
       "Local vLLM appliance for Intel GPUs.",
       {byKey("22", "Start Setup"), byID("mm_known_working_downloads", "Known Models"),
        byKey("5", "Start Server"), byKey("17", "Status"), byKey("10", "Health Check"),
        byKey("9", "Logs")},
       true},
      {"Model",
       "Model and launch profile selected for this appliance.",
       {byKey("1", "Select"), byKey("2", "Models"), byKey("3", "Duplicate"), byKey("4", "Edit"),
        byKey("20", "Create Profile"), byKey("21", "Images")},
       false},
      {"Server",
       "Start, stop, restart, and inspect the local API server.",
       {byKey("5", "Start Server"), byKey("6", "Stop Server"), byKey("7", "Restart"),
        byKey("17", "Status")},
       false},
      {"Health",
       "Validate the OpenAI-compatible endpoint.",
       {byKey("10", "Health"), byKey("11", "List Models"), byKey("12", "Smoke Test"),
        byKey("18", "Verify Model")},
       false},
      {"System / Maintenance",
       "Hardware, logs, diagnostics, setup, updates, and images.",
       {byKey("8", "Terminal"), byKey("9", "Logs"), byKey("13", "GPU Stats"), byKey("16", "Debug"),
        byKey("19", "Diagnostics"), byKey("14", "PCIe"), byKey("15", "Apply Fix"),
        byKey("22", "Setup"), byID("inst_check_tuned_image_update", "Check Update"),
        byKey("21", "Images")},
       false},
  };
}

// Chooses the buttons by the home state alone. Their order matters, because dashHomeButtons
// numbers them from the front.
std::vector<dashAction> dashHeroActions(const dashStatus& st) {
  switch (st.homeState()) {
    case kHomeNeedsSetup:
      return {byKey("22", "Start Setup"), byID("mm_known_working_downloads", "Known Models")};
    case kHomeReady:
      return {byKey("5", "Start Server"), byKey("17", "Status"), byKey("10", "Health Check"),
              byKey("9", "Logs")};
    // The snapshot doesn't derive this state from the files, so the branch is reached when
    // homeState gives kHomeRunning and not through a file being present.
    case kHomeRunning:
      return {byKey("8", "Terminal"), byKey("9", "Logs"), byKey("10", "Health Check"),
              byKey("6", "Stop Server"), byKey("7", "Restart")};
    // Takes the attention state and also any number without a case of its own, so the Home tab is
    // not left without buttons.
    default:
      return {byKey("17", "Status"), byKey("9", "Logs"), byKey("22", "Setup"),
              byKey("1", "Change Model")};
  }
}

std::vector<dashAction> dashHomeButtons(const dashStatus& st) {
  // The hero buttons with the digit to type added to each. With a fresh snapshot "Start Setup"
  // gets 1 and "Known Models" gets 2; the digit is the place in the row and has nothing to do with
  // the menu key, which is 22 for setup.
  std::vector<dashAction> out = dashHeroActions(st);
  // Typing takes one character: the numbers stop at 9.
  for (size_t i = 0; i < out.size() && i < 9; i++) out[i].typed = std::to_string(i + 1);
  return out;
}

// The text that goes on the chip. With the digit "1" typed, "Start Setup" reads "1 Start Setup";
// actions that didn't come through dashHomeButtons have no digit and show the bare label.
std::string dashActionLabel(const dashAction& a) {
  return a.typed.empty() ? a.shortLabel : a.typed + " " + a.shortLabel;
}

// The buttons of one tab's page, in the order dashPageFocus counts them. Names are compared
// exactly, so Home, Help and an unknown tab all give an empty list, which the focus code reads as
// nothing to focus.
std::vector<dashAction> dashPageActions(std::string_view tab) {
  if (tab == "Model") {
    return {byKey("1", "Select Profile"), byKey("2", "Models"), byKey("20", "Create Profile"),
            byKey("3", "Duplicate"),      byKey("4", "Edit"),   byKey("21", "Images")};
  }
  if (tab == "Server") {
    return {byKey("5", "Start Server"), byKey("6", "Stop Server"),   byKey("7", "Restart"),
            byKey("17", "Status"),      byKey("10", "Health Check"), byKey("11", "List Models"),
            byKey("12", "Smoke Test"),  byKey("18", "Verify Model")};
  }
  if (tab == "Setup") {
    return {byKey("22", "Start Setup"), byID("inst_check_tuned_image_update", "Check Update"),
            byKey("21", "Images"), byKey("2", "Models"), byKey("20", "Create Profile")};
  }
  if (tab == "Hardware") {
    return {byKey("13", "GPU Stats"), byKey("14", "PCIe Status"), byKey("15", "Apply Fix")};
  }
  if (tab == "Logs") {
    return {byKey("8", "Terminal"), byKey("9", "Logs"), byKey("16", "Debug"),
            byKey("19", "Diagnostics"), byKey("17", "Status")};
  }
  return {};
}

// Looks up by the short label, not by key or action, so changing a label in the tables above drops
// its description to the general sentence without an error. "Health Check" is found, for instance,
// while the "Health" of the group card is not.
std::string dashQuickDescription(std::string_view label) {
  static const std::pair<const char*, const char*> table[] = {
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
  };
  for (const auto& [key, desc] : table) {
    // The view on the left makes this a comparison of characters, not of pointers.
    if (label == key) return desc;
  }
  return "Open this Varnex action.";
}

// Every place a card names is named as a menu or the dashboard names it,
// after "use" and apart by commas, so the names can be checked against the
// menus.
std::vector<dashHelpCard> dashHelpCards(const std::string& api) {
  // The address goes into the text of one line, so the cards are built on each call and follow a
  // changed port.
  return {
      {"Help / Operator Guide",
       {"Varnex is the operator panel for your local Intel vLLM server.", "",
        "Normal path:", "1. Set up the host: use Installer / Setup.",
        "2. Get a model: use Download pretuned/tested models.",
        "3. Choose a profile: use Select active model profile to load.",
        "4. Start the server: use Start / load model.",
        "5. Check it: use Health check, List /v1/models, Run smoke prompt.",
        "6. Connect a client to " + api + "."}},
      {"New here? Start here",
       {"First use Installer / Setup.",
        "It checks Docker, Intel GPU access, recipes, storage, image availability, and model "
        "availability.",
        "Prefer known working models unless you already know the image, quantization, and model "
        "settings you need."}},
      {"Safety notes",
       {"Varnex uses guarded exact targets for runtime, model, and image cleanup.",
        "It does not manage arbitrary Docker images or arbitrary model folders.",
        "There is no broad Docker prune path.", "If unsure, prefer the known working models."}},
      {"Choose your lane",
       {"Tier 0 / First setup: use Installer / Setup.",
        "Tier 1 / Run server: use Home, Start Server, Health Check, List Models, Stop Server.",
        "Tier 2 / Explore models: use Model Manager / Select model, Download pretuned/tested "
        "models; Varnex prepares, verifies, downloads, resumes, and creates profiles.",
        "Tier 3 / Maintain/debug: use Image Manager (pinned Intel images), Check for Varnex "
        "update, Tail current log, Diagnostics (wedge / stale process), Status / live model, "
        "Show PCIe status, Apply PCIe downgrade fix, Uninstall stack; uninstall intentionally."}},
  };
}

// Built per call like the cards, because the API row quotes the address.
std::vector<KV> dashHelpWords(const std::string& api) {
  return {
      {"Model", "LLM files on disk."},
      {"Recipe",
       "Known launch plan with image/model/quantization/TP/context/parser/template settings."},
      {"Profile", "Generated .env launch file made from a recipe and local paths."},
      {"Active profile", "The profile Start, Stop, and Status will use."},
      {"Image", "Docker runtime containing vLLM and Intel runtime support."},
      {"Model root", "Host folder where local models live."},
      {"API", "Local OpenAI-compatible endpoint, here " + api + "."},
      {"Health", "Quick server response check."},
      {"Smoke Prompt", "Tiny real prompt to prove the loaded model responds."},
  };
}

// Each goal is the road to it as drawn: a tab, then the button on its page,
// then the items of the menus it opens, by their labels.
std::vector<KV> dashHelpGoals() {
  // The words are plain text, tied to the tables by nothing but their spelling. They follow the
  // page buttons and not the group cards: the button is "PCIe Status" on the Hardware page but
  // "PCIe" on the maintenance card.
  return {
      {"First-time setup", "Setup -> Start Setup -> Install / repair stack"},
      {"Record install manifest", "Setup -> Start Setup -> Install / repair preview"},
      {"Download known-good model", "Model -> Models -> Download pretuned/tested models"},
      {"Start loaded model", "Server -> Start Server"},
      {"Change model/profile", "Model -> Select Profile"},
      {"Check API alive", "Server -> Health Check"},
      {"See served model", "Server -> List Models"},
      {"Read current log", "Logs -> Logs"},
      {"Runtime/image update", "Setup -> Check Update"},
      {"PCIe warning", "Hardware -> PCIe Status"},
      {"PCIe downgrade fix", "Hardware -> Apply Fix"},
      {"Intentional cleanup", "Setup -> Start Setup -> Uninstall stack"},
  };
}

// Falls back to Home for an empty or unknown name without correcting the model, so code that needs
// a valid tab should ask here and not read `dashTab` directly.
std::string activeDashTab(const Model& m) {
  const auto& order = dashTabOrder();
  if (std::find(order.begin(), order.end(), m.dashTab) != order.end()) return m.dashTab;
  return "Home";
}

// Focus and scroll belong to the page being left, so they go back to the start, and an open group
// menu is closed. The name is stored unchecked; an unknown one is later treated as Home by
// activeDashTab. The hover is left alone here.
void setDashTab(Model& m, const std::string& tab) {
  m.dashTab = tab;
  m.groupActive = false;
  m.dashFocus = 0;
  m.dashScroll = 0;
}

// Steps along the tab order and stops at both ends instead of wrapping. Setup is at index 3, so +3
// lands on Help at 6, and -9 is held at Home.
void moveDashTab(Model& m, int delta) {
  const auto& order = dashTabOrder();
  // Starts from the resolved tab, so an unknown name moves as if from Home: +1 gives Model.
  const auto it = std::find(order.begin(), order.end(), activeDashTab(m));
  const int at = it == order.end() ? 0 : static_cast<int>(it - order.begin());
  const int next = layout::Clamp(at + delta, 0, static_cast<int>(order.size()) - 1);
  // Also runs when the clamp leaves the tab where it was, so a step past either end still resets
  // focus and scroll.
  setDashTab(m, order[next]);
  // The hover was set for the page as it was before the step, and setDashTab doesn't clear it.
  m.clearDashHover();
}

// Walks the menus and returns a copy of the first item with this action. If several items share an
// action, the one met first wins.
std::optional<item> actionItem(const Model& m, std::string_view id) {
  // Without this, an empty id would match the first item that has no action of its own.
  if (id.empty()) return std::nullopt;
  for (const auto& [name, mn] : m.menus) {
    for (const item& it : mn.items) {
      if (it.action == id) return it;
    }
  }
  return std::nullopt;
}

// Keys are compared within the top menu alone, so the same key in a submenu can't be picked by
// mistake. A model without that menu gives nothing rather than failing.
std::optional<item> topItemByKey(const Model& m, std::string_view key) {
  auto top = m.menus.find(kTopMenu);
  if (top == m.menus.end()) return std::nullopt;
  for (const item& it : top->second.items) {
    if (it.key == key) return it;
  }
  return std::nullopt;
}

// The one place that turns a button into its menu item. The action id goes first, and the key is
// used when there is none; nothing is returned when the menus lack the item, so callers must test
// the result.
std::optional<item> dashActionItem(const Model& m, const dashAction& a) {
  if (!a.action.empty()) return actionItem(m, a.action);
  return topItemByKey(m, a.key);
}

// Actions that don't resolve are left out, so an index into this result need not be the index into
// the group's actions. Without the top item for key 5, "Status" moves from place 3 to place 2 on
// the Home group.
std::vector<item> groupItems(const Model& m, int index) {
  const auto groups = dashGroups();
  // Covers a negative index as well, such as a -1 for no group.
  if (index < 0 || index >= static_cast<int>(groups.size())) return {};
  std::vector<item> out;
  for (const dashAction& a : groups[index].actions) {
    // Moves out of the optional's own copy; the item in the menu is untouched.
    if (auto it = dashActionItem(m, a)) out.push_back(std::move(*it));
  }
  return out;
}

// Focus changes the chip's style and not its words, which come from dashActionLabel with the digit
// included.
std::string dashActionChip(const Model& m, const dashAction& a, bool focused) {
  const std::string label = dashActionLabel(a);
  return focused ? uikit::components::FocusChip(label, m.theme)
                 : uikit::components::Chip(label, m.theme);
}

// One chip per action in the same order. A `focus` that is no index of the list, such as the -1
// from dashPageFocus, leaves every chip plain.
std::vector<std::string> dashActionChips(const Model& m, const std::vector<dashAction>& actions,
                                         int focus) {
  std::vector<std::string> chips;
  chips.reserve(actions.size());
  for (size_t i = 0; i < actions.size(); i++) {
    // The index is cast to int and not the focus to size_t, so that -1 stays a value no button can
    // have.
    chips.push_back(dashActionChip(m, actions[i], static_cast<int>(i) == focus));
  }
  return chips;
}

// The button in focus on the current page, or -1 where there is none. The clamp is applied on
// reading and not stored: a dashFocus of 9 on Hardware, with its three buttons, gives 2.
int dashPageFocus(const Model& m) {
  const std::string tab = activeDashTab(m);
  if (tab == "Home") return -1;
  const int n = static_cast<int>(dashPageActions(tab).size());
  if (n == 0) return -1;
  return layout::Clamp(m.dashFocus, 0, n - 1);
}

// Fills lines greedily from left to right and keeps the order. Chips of 14, 8, 14 and 6 cells with
// three spaces take 45 cells, so they share one line at width 45; at 44 the first three reach 38
// and the last one starts a new line. Chips are not cut, so one wider than the limit stands alone
// and runs over it.
Lines packPills(const std::vector<std::string>& chips, int width) {
  // A limit of at least 1 lets zero and negative widths take the normal path, with each chip on
  // its own line.
  const int limit = width <= 0 ? 1 : width;
  Lines out;
  std::string current;
  int currentWidth = 0;
  bool open = false;
  for (const std::string& chip : chips) {
    // Measured in cells as drawn, since the byte length of a chip can be larger.
    const int w = layout::Width(chip);
    // The first chip is taken without a width check; otherwise a chip that is too wide would push
    // an empty line ahead of it.
    if (!open) {
      current = chip;
      currentWidth = w;
      open = true;
      continue;
    }
    // The 1 is the space between chips, so reaching the limit exactly still fits: 5 + 5 + 1 is
    // allowed at 11 and breaks at 10.
    if (currentWidth + w + 1 > limit) {
      out.push_back(std::move(current));
      current = chip;
      currentWidth = w;
      continue;
    }
    current += " " + chip;
    currentWidth += w + 1;
  }
  // The loop stores a line when the next chip doesn't fit, so the last line is still pending here.
  // With no chips nothing was opened, and the result is empty.
  if (open && !current.empty()) out.push_back(std::move(current));
  return out;
}

}  // namespace varnex::frontend
