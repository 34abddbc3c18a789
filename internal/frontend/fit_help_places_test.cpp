// Help names only what exists: every place the Help tab and the shortcut
// overlay send a user to is a name the menus or the dashboard draw, and the
// address help gives is the one the dashboard shows.

#include <set>

#include "internal/frontend/fit_test_support.hpp"

namespace varnex::frontend {
namespace fit_help_places_test {

using namespace fit_support;

// Every name a user can find on screen, read from the menu tree and the
// dashboard's tables (so a renamed item or button is no place until help
// says it too): menu titles and item labels, tabs, group titles and the
// buttons of the groups, the pages and the hero card in each state.
std::set<std::string> placeNames() {
  std::set<std::string> names;
  for (const auto& [id, menu] : menuTree()) {
    names.insert(menu.title);
    for (const auto& it : menu.items) names.insert(it.label);
  }
  for (const auto& tab : dashTabOrder()) {
    names.insert(tab);
    for (const auto& a : dashPageActions(tab)) names.insert(a.shortLabel);
  }
  for (const auto& g : dashGroups()) {
    names.insert(g.title);
    for (const auto& a : g.actions) names.insert(a.shortLabel);
  }
  dashStatus needsSetup;
  dashStatus ready;
  ready.profileName = "p";
  ready.model = "m";
  dashStatus attention;
  attention.profileName = "p";
  for (const auto& st : {needsSetup, ready, attention}) {
    for (const auto& a : dashHeroActions(st)) names.insert(a.shortLabel);
  }
  return names;
}

// The places a help line names after "use " (up to ";" or its last "."),
// apart by ", ".
std::vector<std::string> usedPlaces(const std::string& line) {
  size_t at = line.rfind("use ", 0) == 0 ? 0 : line.find(" use ");
  if (line.rfind("Use ", 0) == 0) at = 0;
  if (at == std::string::npos) return {};
  std::string list = line.substr(line.find("se ", at) + 3);
  if (const size_t semi = list.find(';'); semi != std::string::npos) list.resize(semi);
  if (!list.empty() && list.back() == '.') list.pop_back();
  return sys::Split(list, ", ");
}

// The places a shortcut row names in brackets at its end, apart by ", ".
std::vector<std::string> bracketPlaces(const std::string& desc) {
  if (desc.empty() || desc.back() != ')') return {};
  const size_t open = desc.rfind(" (");
  if (open == std::string::npos) return {};
  return sys::Split(desc.substr(open + 2, desc.size() - open - 3), ", ");
}

TEST(FitHelp, EveryPlaceHelpNamesIsOneTheMenusOrTheDashboardDraw) {
  const std::set<std::string> names = placeNames();
  size_t checked = 0;
  const auto check = [&](const std::string& place, const std::string& where) {
    checked++;
    EXPECT_TRUE(names.count(place))
        << where << ": \"" << place << "\" is named by help, but no menu or tab draws it";
  };
  for (const auto& card : dashHelpCards("127.0.0.1:8000")) {
    for (const auto& line : card.lines) {
      for (const auto& place : usedPlaces(line)) check(place, card.title + ": " + line);
    }
  }
  for (const auto& goal : dashHelpGoals()) {
    for (const auto& place : sys::Split(goal.Value, " -> ")) check(place, goal.Key);
  }
  Model m = NewWithConfig(config::Config{});
  m.width = 120;
  for (const auto& e : m.helpEntries()) {
    for (const auto& place : bracketPlaces(e.Desc)) check(place, e.Key + " " + e.Desc);
  }
  // The places of the normal path, the lanes, the goals and the shortcuts.
  EXPECT_GT(checked, 30u);
  // The names the first pass of the Help tab gave, which no menu has.
  const std::string all = [&] {
    std::string text;
    for (const auto& card : dashHelpCards("127.0.0.1:8000")) text += sys::Join(card.lines, "\n");
    for (const auto& e : m.helpEntries()) text += "\n" + e.Desc;
    return text;
  }();
  for (const char* gone : {"Known working downloads", "Live Status"}) {
    EXPECT_EQ(all.find(gone), std::string::npos) << gone;
  }
}

// Help gives the address the dashboard shows: the active profile's port,
// else the one the program was given.
TEST(FitHelp, HelpGivesThePortInEffect) {
  const struct {
    std::string name;
    int configured;
    std::string profilePort;  ///< "" for no active profile
    std::string api;
  } cases[] = {
      {"an active profile on 8001", 8000, "8001", "127.0.0.1:8001"},
      {"no profile, the program given 9000", 9000, "", "127.0.0.1:9000"},
      {"no profile, the default", 8000, "", "127.0.0.1:8000"},
  };
  for (const auto& c : cases) {
    testkit::TempDir home;
    if (!c.profilePort.empty()) {
      const std::string path = home.path() + "/varnex/profiles/generated/a.env";
      writeFile(path,
                "PROFILE_NAME=\"a\"\nMODEL=\"/models/m\"\nIMAGE=\"intel/llm-scaler-vllm:x\"\n"
                "PORT=\"" +
                    c.profilePort + "\"\n");
      writeFile(home.path() + "/varnex/.current_profile", path + "\n");
    }
    Model m = NewWithConfig(config::Config{.Port = c.configured});
    m.homeDir = home.path();
    term::WindowSizeMsg ws;
    ws.width = 120;
    ws.height = 200;
    (void)m.Update(ws);
    const std::string home_page = sys::Join(plain(m), "\n");
    EXPECT_NE(home_page.find(c.api), std::string::npos) << c.name << ": the dashboard\n"
                                                        << home_page;
    m.dashTab = "Help";
    std::string help;
    for (const auto& l : renderHelpDashboard(m, 120)) {
      help += uikit::style::StripEscapes(l) + "\n";
    }
    EXPECT_NE(help.find("6. Connect a client to " + c.api + "."), std::string::npos)
        << c.name << "\n"
        << help;
    EXPECT_NE(help.find("Local OpenAI-compatible endpoint, here " + c.api + "."), std::string::npos)
        << c.name << "\n"
        << help;
    if (c.api != "127.0.0.1:8000") {
      EXPECT_EQ(help.find("127.0.0.1:8000"), std::string::npos) << c.name << "\n" << help;
    }
  }
}

}  // namespace fit_help_places_test
}  // namespace varnex::frontend
