// Every state of the layout table reaches the end of its text with the keys
// its footer names, and its top again; a size change sets the window again,
// with no "more" line where the window could not go or should have shown
// the end.

#include <functional>
#include <set>

#include "internal/frontend/fit_test_support.hpp"

namespace varnex::frontend {
namespace fit_reach_test {

using namespace fit_support;

// A state of the table opened in a fresh home at one size.
struct Opened {
  testkit::TempDir home;
  Model m = NewWithConfig(config::Config{});

  Opened(const Case& c, int width, int height) {
    m.homeDir = home.path();
    resize(m, width, height);
    c.open(m);
    m.settleScroll();
  }

  static void resize(Model& m, int width, int height) {
    term::WindowSizeMsg ws;
    ws.width = width;
    ws.height = height;
    (void)m.Update(ws);
  }
};

// One wheel step over the body, as the terminal reports it.
void wheel(Model& m, bool up) {
  term::MouseWheelMsg w;
  w.x = m.width / 2;
  w.y = m.height / 2;
  w.button = up ? term::MouseButton::kWheelUp : term::MouseButton::kWheelDown;
  (void)m.Update(w);
}

// The last line of the body's text: the last line above its kept tail that
// holds more than borders and blanks, as plain text.
std::string lastTextLine(const Model& m) {
  const Body b = m.drawnBody();
  for (int i = b.total() - b.tail - 1; i >= 0; i--) {
    const std::string l = uikit::style::StripEscapes(b.line(i));
    std::string ink = inkOf(l);
    for (const std::string border : {"│", "╰", "╯", "─"}) {
      for (size_t at; (at = ink.find(border)) != std::string::npos;) ink.erase(at, border.size());
    }
    if (!ink.empty()) return l;
  }
  return "";
}

// Takes `step` until the frame stops changing (each frame checked); returns
// the ink of every frame on the way.
std::vector<std::string> moveUntilStill(Model& m, const Case& c, const std::string& how,
                                        const std::function<void(Model&)>& step) {
  std::string now = m.render();
  std::vector<std::string> seen = {cardInk(sys::Split(uikit::style::StripEscapes(now), "\n"))};
  for (int steps = 0;; steps++) {
    if (steps == 200) {
      ADD_FAILURE() << c.name << " " << how << ": the frame never stops changing";
      break;
    }
    const std::string before = now;
    step(m);
    now = m.render();
    if (now == before) break;
    checkFrame(m, c, how + " " + std::to_string(steps));
    seen.push_back(cardInk(sys::Split(uikit::style::StripEscapes(now), "\n")));
  }
  return seen;
}

// Every state of the table, at one size, reaches the last line of its text
// with each key the footer names for it (the page keys, End where no input
// takes it, and the wheel): nothing is cut below, the last line is drawn,
// and the text the case names was read on the way. The pages and the wheel
// then take it back to its top.
void checkReach(const std::vector<Case>& cases, int width, int height,
                const std::set<std::string>& how) {
  struct Way {
    std::string name;
    std::function<void(Model&)> down, up;
  };
  const std::vector<Way> all = {
      {"pgdown", [](Model& m) { press(m, "pgdown"); }, [](Model& m) { press(m, "pgup"); }},
      {"end", [](Model& m) { press(m, "end"); }, [](Model& m) { press(m, "home"); }},
      {"wheel", [](Model& m) { wheel(m, false); }, [](Model& m) { wheel(m, true); }}};
  for (const Case& c : cases) {
    if (c.narrowOnly && width >= 90) continue;
    const std::string size = " " + std::to_string(width) + "x" + std::to_string(height);
    for (const Way& way : all) {
      if (!how.count(way.name) || (way.name == "end" && !c.input.empty())) continue;
      Opened o(c, width, height);
      Model& m = o.m;
      const std::string where = c.name + size + " " + way.name;
      const std::vector<std::string> seen = moveUntilStill(m, c, way.name, way.down);
      const auto lines = plain(m);
      EXPECT_EQ(findMark(lines, "↓").row, -1) << where << ": the end is not reached\n"
                                              << sys::Join(lines, "\n");
      const std::string last = lastTextLine(m);
      EXPECT_NE(std::find(lines.begin(), lines.end(), last), lines.end())
          << where << ": the last line \"" << last << "\" is not drawn\n"
          << sys::Join(lines, "\n");
      if (way.name != "end") {
        for (const auto& text : c.readable) {
          bool read = false;
          for (const auto& ink : seen) read = read || ink.find(inkOf(text)) != std::string::npos;
          EXPECT_TRUE(read) << where << ": \"" << text << "\" cannot be read";
        }
      }
      if (c.opensAtEnd) continue;
      (void)moveUntilStill(m, c, way.name + " back", way.up);
      EXPECT_EQ(findMark(plain(m), "↑").row, -1) << where << ": the top is not reached back\n"
                                                 << sys::Join(plain(m), "\n");
    }
  }
}

// Whether the window shows the end of a body cut above.
bool atEnd(const Model& m) {
  return findMark(plain(m), "↓").row == -1 && findMark(plain(m), "↑").row >= 0;
}

// After a size change the window is set again: where it stood at the end of
// the body (`wasAtEnd`) it stands at the end of the body as now drawn, as far
// as the selected row lets it (a cut below only under a selected row that
// starts the window); the selected row and an open input are drawn, and what
// is cut can be reached.
void checkResized(Model& m, const Case& c, bool wasAtEnd, const std::string& where) {
  checkFrame(m, c, "resized");
  const std::string frame = sys::Join(plain(m), "\n");
  for (const auto& text : c.input) {
    EXPECT_NE(frame.find(text), std::string::npos)
        << where << ": \"" << text << "\" is not drawn after the size change\n"
        << frame;
  }
  const Body b = m.drawnBody();
  const BodyWindow w = m.drawnWindow();
  if (wasAtEnd && findMark(plain(m), "↓").row >= 0) {
    EXPECT_GE(b.focus, 0) << where << ": a cut below the end\n" << frame;
    EXPECT_EQ(w.head + w.top, b.focus) << where << ": a cut below, not held by the selected row\n"
                                       << frame;
  }
  Model rest = m;
  (void)moveUntilStill(rest, c, "pgdown", [](Model& r) { press(r, "pgdown"); });
  EXPECT_EQ(findMark(plain(rest), "↓").row, -1) << where << ": what is cut cannot be reached\n"
                                                << sys::Join(plain(rest), "\n");
}

// Every state of the table taken to its end (a list's last row selected) at
// one size, then drawn at another and back.
void checkResizeBetween(const std::vector<Case>& cases, int width, int height, int width2,
                        int height2) {
  for (const Case& c : cases) {
    if (c.narrowOnly) continue;
    Opened o(c, width, height);
    Model& m = o.m;
    (void)moveUntilStill(m, c, "to the end",
                         [&c](Model& r) { press(r, c.input.empty() ? "end" : "pgdown"); });
    const std::string sizes = std::to_string(width) + "x" + std::to_string(height) + " → " +
                              std::to_string(width2) + "x" + std::to_string(height2);
    bool wasAtEnd = atEnd(m);
    Opened::resize(m, width2, height2);
    checkResized(m, c, wasAtEnd, c.name + " " + sizes);
    wasAtEnd = atEnd(m);
    Opened::resize(m, width, height);
    checkResized(m, c, wasAtEnd, c.name + " " + sizes + " and back");
  }
}

// The pages and End, and apart from them the wheel, at each size: each a
// test of its own, so that none runs long under the sanitizers.
const std::set<std::string> kKeys = {"pgdown", "end"};
const std::set<std::string> kWheel = {"wheel"};
TEST(FitReach, ThePagesAndEndReachEveryEndAt80x24) { checkReach(layoutCases(), 80, 24, kKeys); }
TEST(FitReach, ThePagesAndEndReachEveryEndAt100x30) { checkReach(layoutCases(), 100, 30, kKeys); }
TEST(FitReach, ThePagesAndEndReachEveryEndAt120x40) { checkReach(layoutCases(), 120, 40, kKeys); }
TEST(FitReach, ThePagesAndEndReachEveryEndAt200x50) { checkReach(layoutCases(), 200, 50, kKeys); }
TEST(FitReach, TheWheelReachesEveryEndAt80x24) { checkReach(layoutCases(), 80, 24, kWheel); }
TEST(FitReach, TheWheelReachesEveryEndAt100x30) { checkReach(layoutCases(), 100, 30, kWheel); }
TEST(FitReach, TheWheelReachesEveryEndAt120x40) { checkReach(layoutCases(), 120, 40, kWheel); }
TEST(FitReach, TheWheelReachesEveryEndAt200x50) { checkReach(layoutCases(), 200, 50, kWheel); }
// A list of one row: the pages and the wheel have no selection to move and
// go on to the text under it.
TEST(FitReach, AProfileListOfOneRowReachesItsEndAt80x24) {
  checkReach(profileListCases(1), 80, 24, {"pgdown", "end", "wheel"});
}

TEST(FitResize, TheWindowIsSetAgainFrom80x24To120x40AndBack) {
  checkResizeBetween(layoutCases(), 80, 24, 120, 40);
  checkResizeBetween(profileListCases(1), 80, 24, 120, 40);
}
TEST(FitResize, TheWindowIsSetAgainFrom100x30To200x50AndBack) {
  checkResizeBetween(layoutCases(), 100, 30, 200, 50);
}

}  // namespace fit_reach_test
}  // namespace varnex::frontend
