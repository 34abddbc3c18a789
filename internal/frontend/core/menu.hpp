#pragma once

// The five fixed menus of the interface and the action registry built from
// them: every action is an item of one menu, and the registry maps its id to
// its label and to the breadcrumb of menu titles that leads to it.

#include <map>
#include <string>
#include <vector>

namespace varnex::frontend {

/// One menu row. Each item sets exactly one of `target` (the sub-menu it
/// opens), `action` (an action id), `back` (returns to the previous menu) and
/// `exit` (quits the program).
struct item {
  std::string key;  ///< shown beside the label: "1" upwards
  std::string label;
  std::string target;
  std::string action;
  bool back = false;
  bool exit = false;

  bool operator==(const item&) const = default;
};

/// A menu: its id, its title and its items in display order.
struct menu {
  std::string id;
  std::string title;
  std::vector<item> items;

  bool operator==(const menu&) const = default;
};

/// What the registry knows of an action: its id, the label of the item that
/// carries it and `path`, the breadcrumb of the menu that holds the item
/// (menu titles joined by " › "). An id no menu holds gives an empty record.
struct actionInfo {
  std::string id;
  std::string label;
  std::string path;

  bool operator==(const actionInfo&) const = default;
};

using MenuTree = std::map<std::string, menu>;
using Registry = std::map<std::string, actionInfo>;

/// The id of the menu at the bottom of the navigation stack.
inline constexpr const char* kTopMenu = "top";
/// The separator of breadcrumb titles: a blank, "›" and a blank.
inline constexpr const char* kPathSeparator = " › ";

/// A new tree of the five menus ("top", "model_manager", "image_manager",
/// "installer", "uninstaller"), keyed by id; every call builds fresh lists.
MenuTree menuTree();

/// The registry of a tree: the menus reachable from "top" are walked depth
/// first, each once; an action met again later overwrites the earlier entry.
Registry buildRegistry(const MenuTree& menus);

/// `registry[id]`, or an empty record for an id no menu holds.
actionInfo lookupAction(const Registry& registry, const std::string& id);

/// The keys that open rows by their number, as a footer names them: "1–9"
/// for rows numbered 1 to 9 or more (typing takes one character), "1" for a
/// single row, "" for none.
std::string numberKeys(int rows);

/// `numberKeys` of the items of `m` whose key is one digit.
std::string numberKeys(const menu& m);

}  // namespace varnex::frontend
