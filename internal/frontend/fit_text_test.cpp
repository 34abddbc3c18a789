// Text that fits: prose and paths broken instead of cut, a broken card line
// still its card's, commands shown for copying broken between their
// arguments, and menus that reach every mode.

#include "internal/frontend/fit_test_support.hpp"

namespace varnex::frontend {
namespace fit_text_test {

using namespace fit_support;

// Prose and paths from outside are shown whole at the sizes people use: a
// line wider than the card is broken, never cut with "…".
TEST(FitText, ProseAndPathsAreBrokenNotCut) {
  testkit::TempDir home;
  const std::string longHome = "/home/operator-with-a-long-name/workstations/b70-bench";
  const std::string pullLog = longHome + "/varnex/logs/image-pulls/local_mine_1-20260101T000000Z.log";
  const std::string backups = longHome + "/varnex/backups/uninstall-20260101-000000-appstate";
  const std::string connect =
      "Get \"http://127.0.0.1:8000/health\": Failed to connect to 127.0.0.1 port 8000 after 0 "
      "ms: Couldn't connect to server";
  const struct {
    std::string name;
    std::function<void(Model&)> open;
    std::vector<std::string> whole;
  } cases[] = {
      {"health check error",
       [&](Model& m) {
         m.probeAction = "health_check";
         probe::Result r;
         r.Name = "Health check";
         r.Endpoint = "http://127.0.0.1:8000/health";
         r.Err = connect;
         m.probeResult = std::make_shared<const probe::Result>(r);
       },
       {connect}},
      {"refused image pull with its log",
       [&](Model& m) {
         m.imgActive = true;
         m.imgMode = imgModePull;
         m.imgPullPhase = imgPullDonePhase;
         installer::PullResult r;
         r.Ref = "local/mine:1";
         r.Err = installer::LocalImageNotPullableMsg("local/mine:1");
         r.LogPath = pullLog;
         m.imgPullResult = r;
       },
       {installer::LocalImageNotPullableMsg("local/mine:1"), "Pull log: " + pullLog}},
      {"app-state cleanup and its backup folder",
       [&](Model& m) {
         m.cleanupAction = "uninst_tier_appstate";
         uninstaller::CleanupPlan p;
         p.Action = "uninst_tier_appstate";
         p.Tier = 2;
         p.Gate = "APPSTATE";
         p.StateRoot = longHome + "/varnex";
         p.BackupDir = backups;
         m.cleanupPlan = std::make_shared<const uninstaller::CleanupPlan>(p);
       },
       {"Backup dir: " + backups}},
  };
  for (const auto& c : cases) {
    for (const int width : {80, 120}) {
      Model m = NewWithConfig(config::Config{});
      m.homeDir = home.path();
      term::WindowSizeMsg ws;
      ws.width = width;
      ws.height = 200;  // the whole body in view
      (void)m.Update(ws);
      c.open(m);
      m.settleScroll();
      const auto lines = plain(m);
      const std::string frame = sys::Join(lines, "\n");
      for (const auto& l : lines) {
        EXPECT_EQ(l.find("… │"), std::string::npos) << c.name << " " << width << ": cut\n" << frame;
        EXPECT_LE(uikit::layout::Width(l), width) << c.name << " " << width << ": " << l;
      }
      for (const auto& text : c.whole) {
        EXPECT_NE(cardInk(lines).find(inkOf(text)), std::string::npos)
            << c.name << " " << width << ": \"" << text << "\" is not shown whole\n"
            << frame;
      }
    }
  }
}

// A card line broken to fit is still a line of its card: a click on the
// last drawn line of the PCIe fix's second card ticks that card.
TEST(FitText, AClickOnABrokenLineOfACardTicksThatCard) {
  for (const int width : {44, 80}) {
    Model m = NewWithConfig(config::Config{});
    term::WindowSizeMsg ws;
    ws.width = width;
    ws.height = 120;
    (void)m.Update(ws);
    pciefix::Plan p;
    p.State = std::string(pciefix::kStateReady);
    for (const char* id : {"0", "1"}) {
      pciefix::Device d;
      d.ID = id;
      d.Name = "Intel(R) Arc(TM) Pro B70";
      d.ConfigQueried = d.ConfigOK = d.SupportsDowngrade = true;
      // No status: the long "unable to determine …" line stands in for it.
      p.Devices.push_back(d);
      p.Selectable.push_back(id);
    }
    m.pcieFixActive = true;
    m.pcieFixPlan = std::make_shared<const pciefix::Plan>(p);
    m.settleScroll();
    const auto lines = plain(m);
    int selected = -1;
    for (size_t i = 0; i < lines.size(); i++) {
      if (lines[i].find("Selected: none") != std::string::npos) selected = static_cast<int>(i);
    }
    ASSERT_GT(selected, 2) << sys::Join(lines, "\n");
    // The line above "Selected" is blank; the one above that ends card 1.
    term::MouseClickMsg click;
    click.x = 4;
    click.y = selected - 2;
    click.button = term::MouseButton::kLeft;
    (void)m.Update(click);
    EXPECT_TRUE(m.pcieFixSelected["1"]) << width << ": " << lines[selected - 2];
    EXPECT_FALSE(m.pcieFixSelected["0"]) << width;
  }
}

// The lines of a card body from `from` up to the first blank one, without
// the card's side borders and padding.
std::vector<std::string> cardLinesAfter(const std::vector<std::string>& lines,
                                        const std::string& from) {
  std::vector<std::string> out;
  bool in = false;
  for (const auto& l : lines) {
    std::string t = l;
    if (t.rfind("│ ", 0) == 0) t = t.substr(std::string("│ ").size());
    const size_t end = t.rfind(" │");
    if (end != std::string::npos) t = t.substr(0, end);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    if (in && t.empty()) break;
    if (in) out.push_back(t);
    if (t == from) in = true;
  }
  return out;
}

TEST(FitCommands, TheWorkedLaunchPreviewAt80ColumnsJoinsBackToTheLine) {
  testkit::TempDir models;
  const installer::LaunchPreview p = workedPreview("/s", models.path());
  ASSERT_FALSE(p.Command.empty());
  Model m = NewWithConfig(config::Config{});
  m.homeDir = models.path();
  term::WindowSizeMsg ws;
  ws.width = 80;
  ws.height = 80;
  (void)m.Update(ws);
  m.wizardActive = true;
  m.wizardPlan = installer::WizardPlan{};
  m.wizardScreen = 7;
  m.wizardLaunchPhase = 1;
  m.wizardLaunchPreview = p;
  const auto lines = cardLinesAfter(plain(m), "Preview:");
  ASSERT_GT(lines.size(), 2u) << sys::Join(plain(m), "\n");
  std::string joined;
  for (size_t i = 0; i < lines.size(); i++) {
    std::string l = lines[i];
    while (!l.empty() && l.front() == ' ') l.erase(0, 1);
    const bool more = l.size() >= 2 && l.substr(l.size() - 2) == " \\";
    EXPECT_EQ(more, i + 1 < lines.size()) << "line " << i << ": " << l;
    if (more) l = l.substr(0, l.size() - 2) + " ";
    // Every line is whole: nothing is cut with "…".
    EXPECT_EQ(l.find("…"), std::string::npos) << l;
    joined += l;
  }
  EXPECT_EQ(joined, p.Command);
}

// How to get a missing image, as the built-in list and the wizard show it: a
// pull command is broken only between its arguments, each continued line
// ending in " \\", so the lines copied run as the one-line command; advice
// for a local-only tag is prose broken at its words.
TEST(FitCommands, APullRemedyIsBrokenBetweenItsArguments) {
  const std::string ref = "registry.example.com/team/vllm-xpu-runtime:2026.12.1-b70";
  for (const int width : {66, 80, 120}) {
    const auto lines = acquireRemedyLines(ref, width, 2);
    if (width == 66) {
      EXPECT_GT(lines.size(), 1u) << "the command is broken at 66 columns";
    }
    std::string joined;
    for (size_t i = 0; i < lines.size(); i++) {
      std::string l = lines[i];
      EXPECT_LE(uikit::layout::Width(l), width) << width << ": " << l;
      EXPECT_EQ(l.find("…"), std::string::npos) << width << ": " << l;
      while (!l.empty() && l.front() == ' ') l.erase(0, 1);
      const bool more = l.size() >= 2 && l.substr(l.size() - 2) == " \\";
      EXPECT_EQ(more, i + 1 < lines.size()) << width << " line " << i << ": " << l;
      if (more) l = l.substr(0, l.size() - 2) + " ";
      joined += l;
    }
    EXPECT_EQ(joined, installer::ManualPullCommand(ref)) << width;
  }
  const std::string local = "local/vllm-xpu-runtime:b70";
  const auto prose = acquireRemedyLines(local, 40, 2);
  ASSERT_GT(prose.size(), 1u);
  std::string words;
  for (const auto& l : prose) {
    EXPECT_LE(uikit::layout::Width(l), 40) << l;
    EXPECT_NE(l.substr(l.size() - 1), "\\") << l;
    words += (words.empty() ? "" : " ") + std::string(sys::TrimSpace(l));
  }
  EXPECT_EQ(words, installer::LocalImageNotPullableMsg(local));
}

TEST(FitMenus, QuickSetItemsReachAllFourModes) {
  testkit::TempDir home;
  const std::vector<std::string> titles = {
      "Quick set MODEL — Enter Hugging Face model id", "Quick set MODEL — Enter local model path",
      "Quick set MODEL — Apply MODEL to current profile",
      "Quick set MODEL — Duplicate profile then apply MODEL"};
  for (int mode = 0; mode < 4; mode++) {
    Model m = NewWithConfig(config::Config{});
    m.homeDir = home.path();
    term::WindowSizeMsg ws;
    ws.width = 80;
    ws.height = 24;
    (void)m.Update(ws);
    press(m, "2");
    ASSERT_EQ(m.currentMenu().title, "Model Manager");
    press(m, "7");
    ASSERT_EQ(m.currentMenu().title, "Quick set MODEL");
    press(m, std::to_string(mode + 1));
    EXPECT_TRUE(m.qsActive) << mode;
    EXPECT_EQ(m.qsMode, mode);
    EXPECT_NE(sys::Join(plain(m), "\n").find(titles[mode]), std::string::npos) << mode;
  }
}

// The shortcut overlay at 80 columns wraps a row wider than the terminal at
// its words instead of cutting it: no line is wider than the frame, and
// every description is drawn whole.
TEST(FitText, TheShortcutOverlayWrapsItsRows) {
  for (const int width : {80, 100}) {
    testkit::TempDir home;
    Model m = NewWithConfig(config::Config{});
    m.homeDir = home.path();
    term::WindowSizeMsg ws;
    ws.width = width;
    ws.height = 200;  // the whole overlay in view
    (void)m.Update(ws);
    press(m, "?");
    ASSERT_TRUE(m.help);
    const auto lines = plain(m);
    std::string ink;
    for (const auto& l : lines) {
      EXPECT_LE(uikit::layout::Width(l), width) << width << ": " << l;
      ink += inkOf(l);
    }
    for (const auto& e : m.helpEntries()) {
      EXPECT_NE(ink.find(inkOf(e.Desc)), std::string::npos)
          << width << ": \"" << e.Desc << "\" is not drawn whole\n"
          << sys::Join(lines, "\n");
    }
  }
}

}  // namespace fit_text_test
}  // namespace varnex::frontend
