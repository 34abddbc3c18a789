// Every key reaches what it names: the shortcut overlay lists the keys of
// the view under it from the table its keys are taken by, the Home card's
// buttons open by the numbers drawn on them, and the Home cards and the
// banner draw exact names whole.

#include "internal/frontend/fit_test_support.hpp"
#include "uikit/term/driver.hpp"

namespace varnex::frontend {
namespace fit_keys_test {

using namespace fit_support;

// The keys an overlay row or a footer hint names, as a set.
std::set<std::string> keysIn(const std::string& text) {
  const auto keys = keysNamed(text);
  return {keys.begin(), keys.end()};
}

// Every printable character and every named key the input decoder gives,
// but ctrl+c (the quit that holds everywhere).
const std::vector<std::string>& keyboard() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    for (char c = '!'; c <= '~'; c++) k.emplace_back(1, c);
    for (const char* named : {"enter", "tab", "backspace", "esc", "space", "up", "down", "left",
                              "right", "home", "end", "pgup", "pgdown", "insert", "delete"}) {
      k.emplace_back(named);
    }
    return k;
  }();
  return keys;
}

// The overlay opened on `m`: its drawn text (plain, whole), and the keys its
// rows for the view under it name.
struct Overlay {
  std::string text;
  std::vector<HelpEntry> here;
  std::set<std::string> keys;
};

Overlay overlayOf(const Model& under) {
  Model m = under;
  press(m, "?");
  Overlay o;
  EXPECT_TRUE(m.help);
  o.here = m.viewHelpEntries();
  for (const auto& e : o.here) {
    const auto k = keysIn(e.Key);
    o.keys.insert(k.begin(), k.end());
  }
  for (const auto& l : m.renderHelp(m.width)) o.text += uikit::style::StripEscapes(l) + "\n";
  return o;
}

// The home views, whose keys are taken by a key table: the overlay names
// every key that acts on them (the keyboard asked key by key) and nothing
// that does not; at 80 columns, where the numbered menu is the home view,
// it speaks of no dashboard, tab or card.
TEST(FitKeys, TheOverlayNamesEveryKeyOfTheHomeViewsAndNothingElse) {
  const struct {
    std::string name;
    int width, height;
    std::function<void(Model&)> open;
  } cases[] = {
      {"numbered menu", 80, 24, [](Model&) {}},
      {"numbered sub-menu", 80, 24, [](Model& m) { press(m, "2"); }},
      {"dashboard Home tab", 100, 30, [](Model&) {}},
      {"dashboard Home tab", 120, 40, [](Model&) {}},
      {"dashboard Model tab", 120, 40, [](Model& m) { press(m, "right"); }},
      {"dashboard Help tab", 120, 40, [](Model& m) { m.dashTab = "Help"; }},
      {"dashboard group menu", 120, 40, [](Model& m) { press(m, "enter"); }},
  };
  for (const auto& c : cases) {
    testkit::TempDir home;
    Model m = sizedModel(home.path(), c.width, c.height);
    c.open(m);
    m.settleScroll();
    const std::string where =
        c.name + " " + std::to_string(c.width) + "x" + std::to_string(c.height);
    const Overlay o = overlayOf(m);
    ASSERT_FALSE(o.here.empty()) << where;
    for (const auto& e : o.here) {
      EXPECT_NE(inkOf(o.text).find(inkOf(e.Key + e.Desc)), std::string::npos)
          << where << ": \"" << e.Key << " " << e.Desc << "\" is not drawn\n"
          << o.text;
    }
    // Every key that acts is listed.
    for (const auto& key : keyboard()) {
      if (key == "?" || key == "q") continue;  // the overlay's own, listed everywhere
      EXPECT_TRUE(!keyActs(m, key) || o.keys.count(key))
          << where << ": \"" << key << "\" acts but is not listed\n"
          << o.text;
    }
    // Every row listed acts: one of its keys at least (the other of a pair
    // may stand at its end, as "up" on the first row).
    for (const auto& e : o.here) {
      const auto keys = keysIn(e.Key);
      if (keys.empty()) continue;  // the click
      bool acts = false;
      for (const auto& k : keys) acts = acts || keyActs(m, k);
      EXPECT_TRUE(acts) << where << ": \"" << e.Key << " " << e.Desc << "\" does nothing\n"
                        << o.text;
    }
    if (c.width < 90) {
      for (const char* word : {"dashboard", "tab", "card"}) {
        EXPECT_EQ(o.text.find(word), std::string::npos)
            << where << ": the overlay speaks of a " << word << "\n"
            << o.text;
      }
    }
  }
}

// Every screen of the layout table: the overlay lists each key the screen's
// footer names in that state (the footer holds every key that acts, the
// FitFooter tests hold it), the frame's scroll and all-rows keys among them.
TEST(FitKeys, TheOverlayListsTheKeysOfEveryScreenUnderIt) {
  size_t checked = 0;
  for (const auto& [width, height] : {std::pair{80, 24}, std::pair{120, 40}}) {
    for (const Case& c : layoutCases()) {
      if (c.narrowOnly && width >= 90) continue;
      if (c.modal) continue;  // the quit question takes "?" as any key
      testkit::TempDir home;
      Model m = sizedModel(home.path(), width, height);
      c.open(m);
      m.settleScroll();
      if (m.inputOpen()) continue;  // an open input takes "?" as a character
      if (m.help) continue;         // "?" closes the overlay itself
      const std::string where = c.name + " " + std::to_string(width) + "x" + std::to_string(height);
      const Hints footer = m.footerCommands();
      const Overlay o = overlayOf(m);
      for (const auto& h : footer) {
        if (h.Key == "?" || h.Key == "q") continue;
        // A screen's row says what its footer says; a home view's row says
        // it in the words of its key table.
        const bool screen = m.viewName().empty();
        bool listed = false;
        for (const auto& e : o.here) {
          listed = listed || (keysIn(e.Key) == keysIn(h.Key) && (!screen || e.Desc == h.Label));
        }
        EXPECT_TRUE(listed) << where << ": the overlay leaves out \"" << h.Key << " " << h.Label
                            << "\"\n"
                            << o.text;
        checked++;
      }
      // Nothing the footer does not name: the overlay's rows for a screen
      // are its footer's.
      if (m.viewName().empty()) {
        EXPECT_EQ(o.here.size() + 2, footer.size()) << where << "\n" << o.text;
      }
    }
  }
  EXPECT_GT(checked, 0u);
}

// The keys the brief of each kind of screen leads with, each listed by the
// overlay over it: j/k and d on the profile list, y and n on its question,
// ←/→ on the dashboard.
TEST(FitKeys, TheOverlayListsTheKeysAScreenTakesBeyondTheArrows) {
  const auto twoProfiles = [](Model& m) {
    for (const std::string name : {"first", "second"}) {
      writeFile(m.homeDir + "/varnex/profiles/generated/" + name + ".env",
                "PROFILE_NAME=\"" + name +
                    "\"\nMODEL=\"/models/m\"\nIMAGE=\"intel/llm-scaler-vllm:1.0\"\n"
                    "CONTAINER_NAME=\"vllm-" +
                    name + "\"\nPORT=\"8000\"\nTP_SIZE=\"1\"\n");
    }
    activate(m, "select_profile");
  };
  const struct {
    std::string name;
    int width;
    std::function<void(Model&)> open;
    std::vector<std::string> keys;
  } cases[] = {
      {"Select profile", 80, twoProfiles, {"j", "k", "d", "enter", "r", "esc"}},
      {"Select profile's delete question",
       80,
       [&](Model& m) {
         twoProfiles(m);
         press(m, "d");
       },
       {"y", "n", "enter", "esc"}},
      {"dashboard", 120, [](Model&) {}, {"left", "right", "up", "down", "enter", "1", "2"}},
  };
  for (const auto& c : cases) {
    testkit::TempDir home;
    Model m = sizedModel(home.path(), c.width, 40);
    c.open(m);
    m.settleScroll();
    const Overlay o = overlayOf(m);
    for (const auto& k : c.keys) {
      EXPECT_TRUE(o.keys.count(k)) << c.name << ": \"" << k << "\" is not listed\n" << o.text;
    }
  }
}

// A profile and its image and model under the home, the active one.
void writeActiveProfile(const std::string& home, const std::string& image,
                        const std::string& model) {
  const std::string path = home + "/varnex/profiles/generated/tuned.env";
  writeFile(path,
            "PROFILE_NAME=\"from_dual-b70-gemma4-26b-mmtools-fp8-kelvaron\"\n"
            "MODEL_LOCAL_SLUG=\"" +
                model + "\"\nIMAGE=\"" + image + "\"\nPORT=\"8001\"\n");
  writeFile(home + "/varnex/.current_profile", path + "\n");
}

const std::string kLongImage = "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-extra-long-tag";
const std::string kLongModel = "Intel__Qwen3.6-35B-A3B-FP8-mmtools-reasoning-kelvaron-build-extra";

// Each Home button opens, by the number drawn on it, what a click on it
// opens, in every home state the card draws buttons for.
TEST(FitKeys, TheHomeCardsButtonsOpenByTheirNumbers) {
  const struct {
    std::string name;
    std::function<void(const std::string& home)> setUp;
  } states[] = {
      {"needs setup", [](const std::string&) {}},
      {"ready", [](const std::string& h) { writeActiveProfile(h, kLongImage, kLongModel); }},
  };
  for (const auto& st : states) {
    for (const auto& [width, height] : {std::pair{100, 30}, std::pair{120, 40}}) {
      testkit::TempDir home;
      st.setUp(home.path());
      Model m = sizedModel(home.path(), width, height);
      m.settleScroll();
      const std::string where = st.name + " " + std::to_string(width);
      const std::vector<dashAction> buttons = dashHomeButtons(gatherDashStatus(m));
      ASSERT_FALSE(buttons.empty()) << where;
      const std::string frame = sys::Join(plain(m), "\n");
      for (size_t i = 0; i < buttons.size(); i++) {
        const dashAction& b = buttons[i];
        const std::string digit = std::to_string(i + 1);
        ASSERT_EQ(b.typed, digit) << where;
        // The number stands on the button.
        EXPECT_NE(frame.find("▏" + digit + " " + b.shortLabel + "▕"), std::string::npos)
            << where << ": " << b.shortLabel << "\n"
            << frame;
        // The key opens what the click opens.
        Model byKey = m;
        press(byKey, digit);
        std::optional<hitbox> box;
        for (const hitbox& h : dashHitboxes(m)) {
          if (!box && h.kind == hitAction && h.key == b.key && h.action == b.action) box = h;
        }
        ASSERT_TRUE(box) << where << ": " << b.shortLabel;
        Model byClick = m;
        term::MouseClickMsg click;
        click.x = box->x;
        click.y = box->y;
        click.button = term::MouseButton::kLeft;
        (void)byClick.Update(click);
        EXPECT_NE(byKey.render(), m.render()) << where << ": \"" << digit << "\" does nothing";
        EXPECT_EQ(byKey.render(), byClick.render()) << where << ": " << b.shortLabel;
      }
      // The footer names the numbers.
      EXPECT_NE(footerText(m).find("1–" + std::to_string(buttons.size()) + "  open"),
                std::string::npos)
          << where << ": " << footerText(m);
    }
  }
}

// The ink of the card placed at `p` in the dashboard's lines: its cells,
// borders and blanks dropped.
std::string placedInk(const Lines& lines, const dashPanelPlacement& p) {
  std::string ink;
  for (int y = p.y; y < p.y + p.h && y < static_cast<int>(lines.size()); y++) {
    const auto cells = uikit::term::ParseCells(lines[y])[0];
    for (int x = p.x + 1; x < p.x + p.w - 1 && x < static_cast<int>(cells.size()); x++) {
      const std::string& ch = cells[x].ch;
      if (ch != " " && ch != "│") ink += ch;
    }
  }
  return ink;
}

// Home at 80, 100 and 120 columns with a long image reference, model and
// profile name: where the dashboard is drawn, the Home card and the Model
// card show each whole, broken where their lines end; at 80 columns the
// home view is the numbered menu, every line within the width.
TEST(FitKeys, HomeDrawsLongNamesWhole) {
  const std::string profile = "from_dual-b70-gemma4-26b-mmtools-fp8-kelvaron";
  for (const int width : {80, 100, 120}) {
    testkit::TempDir home;
    writeActiveProfile(home.path(), kLongImage, kLongModel);
    Model m = sizedModel(home.path(), width, 60);
    m.settleScroll();
    for (const auto& l : plain(m)) EXPECT_LE(uikit::layout::Width(l), width) << width << ": " << l;
    if (width < 90) continue;
    const dashStatus st = gatherDashStatus(m);
    const dashLayout lay = dashboardLayout(m, st, width);
    for (const auto& p : lay.placements) {
      if (p.quick || (p.group != 0 && p.group != 1)) continue;
      const std::string ink = placedInk(lay.lines, p);
      for (const auto& name : {kLongImage, kLongModel, profile}) {
        EXPECT_NE(ink.find(name), std::string::npos)
            << width << " card of group " << p.group << ": \"" << name
            << "\" is not whole: " << ink;
      }
    }
  }
}

// The banner at 100x30 with a long model name: the facts go on over more
// lines, the name whole, every line the frame's width.
TEST(FitKeys, TheBannerDrawsALongModelWhole) {
  testkit::TempDir home;
  writeActiveProfile(home.path(), kLongImage, kLongModel + "-with-more-words-after-it");
  Model m = sizedModel(home.path(), 100, 30);
  m.settleScroll();
  const Lines strip = renderDashStatusStrip(m, gatherDashStatus(m), 100);
  std::string ink;
  for (const auto& l : strip) {
    EXPECT_EQ(uikit::layout::Width(l), 100) << uikit::style::StripEscapes(l);
    ink += inkOf(uikit::style::StripEscapes(l));
  }
  EXPECT_NE(ink.find(kLongModel + "-with-more-words-after-it"), std::string::npos) << ink;
  EXPECT_EQ(ink.find("…"), std::string::npos) << ink;
  // The frame draws the strip as made, under the tabs.
  const auto lines = plain(m);
  for (const auto& l : strip) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), uikit::style::StripEscapes(l)), lines.end())
        << uikit::style::StripEscapes(l) << "\n"
        << sys::Join(lines, "\n");
  }
}

}  // namespace fit_keys_test
}  // namespace varnex::frontend
