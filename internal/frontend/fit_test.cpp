// Every screen with a list or a long body, at the sizes people use: the frame
// windows the body so the selected row is drawn, the card keeps its bottom
// border, and "↓ N more" stands exactly where lines are cut.

#include <regex>
#include <set>

#include "internal/frontend/fit_test_support.hpp"

namespace varnex::frontend {
namespace fit_test {

using namespace fit_support;

// The lines shown for copying, joined back as a shell reads them: the card's
// inside without borders and step numbers; a line ending in " \\" goes on
// after one blank, one ending in "\\" (an argument cut inside) goes on
// directly, a cut inside single quotes loses the quote closed and reopened
// around it; a "#" line is a comment of its own. Returns the logical lines.
std::vector<std::string> shellLines(const Lines& body) {
  std::vector<std::string> out;
  std::string cur;
  bool inside = false;
  bool going = false;
  for (const auto& styled : body) {
    const std::string raw = uikit::style::StripEscapes(styled);
    if (raw.rfind("│", 0) != 0) continue;
    std::string l = raw.substr(std::string("│ ").size());
    const size_t end = l.rfind(" │");
    if (end != std::string::npos) l = l.substr(0, end);
    while (!l.empty() && l.back() == ' ') l.pop_back();
    if (!inside) {
      size_t at = l.find_first_not_of(' ');
      l = at == std::string::npos ? "" : l.substr(at);
      // A step number is no part of the command.
      const size_t dot = l.find(". ");
      if (!going && dot != std::string::npos && dot > 0 && dot <= 2 &&
          l.find_first_not_of("0123456789") == dot) {
        l = l.substr(dot + 2);
      }
    }
    if (inside && !cur.empty() && cur.back() == '\'' && l.rfind("'", 0) == 0) {
      cur.pop_back();
      l = l.substr(1);
    }
    inside = false;
    if (l.size() >= 2 && l.substr(l.size() - 2) == " \\") {
      cur += l.substr(0, l.size() - 2) + " ";
      going = true;
      continue;
    }
    if (!l.empty() && l.back() == '\\') {
      cur += l.substr(0, l.size() - 1);
      inside = going = true;
      continue;
    }
    out.push_back(cur + l);
    cur.clear();
    going = false;
  }
  return out;
}

// The code of a one-line command with single blanks between its arguments,
// and its comment's words joined by single blanks.
std::pair<std::string, std::string> codeAndComment(const std::string& command) {
  const size_t hash = command.rfind("#", 0) == 0 ? 0 : command.find(" #");
  const std::string code(
      sys::TrimSpace(hash == std::string::npos ? command : command.substr(0, hash)));
  std::string comment;
  if (hash != std::string::npos) {
    const size_t from = command.find('#', hash) + 1;
    for (const auto& w : sys::Fields(command.substr(from)))
      comment += (comment.empty() ? "" : " ") + w;
  }
  std::string single;
  for (const auto& w : sys::Fields(code)) single += (single.empty() ? "" : " ") + w;
  return {single, comment};
}

// Every command is shown so that it joins back to its one-line form, its
// comment on "#" lines of its own; no line goes on after a comment.
void checkCommands(const Model& m, const Case& c, const std::string& where) {
  const Lines body = m.drawnBody().all();
  const auto logical = shellLines(body);
  for (const auto& l : body) {
    std::string t(sys::TrimSpace(uikit::style::StripEscapes(l)));
    if (t.size() >= 3 && t.substr(t.size() - 3) == "│")
      t = sys::TrimSpace(t.substr(0, t.size() - 3));
    const bool comment = t.find("# ") != std::string::npos;
    EXPECT_FALSE(comment && !t.empty() && t.back() == '\\')
        << where << ": a comment goes on onto the next line: " << t;
  }
  for (const auto& command : c.commands) {
    const auto [code, comment] = codeAndComment(command);
    bool found = false;
    for (size_t i = 0; i < logical.size() && !found; i++) {
      if (logical[i] == command) found = true;  // drawn on one line as written
      if (comment.empty() && logical[i] == code) found = true;
      if (!comment.empty() && logical[i] == code) {
        // The comment stands on the "#" lines just above (a word wider than
        // a line broken across two: its characters are compared); another
        // step's comment may stand above those.
        std::string words;
        for (size_t k = i; k > 0 && logical[k - 1].rfind("#", 0) == 0 && !found; k--) {
          words = logical[k - 1].substr(1) + words;
          found = inkOf(words) == inkOf(comment);
        }
      }
      if (code.empty() && logical[i].rfind("#", 0) == 0) {
        // A comment alone: its lines from here (the next step's may follow).
        std::string words;
        for (size_t k = i; k < logical.size() && logical[k].rfind("#", 0) == 0 && !found; k++) {
          words += logical[k].substr(1);
          found = inkOf(words) == inkOf(comment);
        }
      }
    }
    EXPECT_TRUE(found) << where << ": \"" << command << "\" does not join back\n"
                       << sys::Join(logical, "\n");
  }
}

// The keys a footer hint stands for; "type" a character typed.
std::vector<std::string> keysOf(const std::string& hint) {
  if (hint == "type") return {"x"};
  return keysNamed(hint);
}

// Every entry drawn on the footer row acts in this state (a refresh that
// reads the same state again shows nothing new and is left out).
void checkHintsAct(const Model& m, const std::string& where) {
  const std::string row = footerText(m);
  const Hints hints = m.footerCommands();
  const bool typing = !hints.empty() && hints.front().Key == "type";
  for (const auto& h : hints) {
    if (row.find(" " + h.Key + "  " + h.Label) == std::string::npos &&
        row.find(" " + h.Key + "  " + footerShortWord(h.Label)) == std::string::npos) {
      continue;
    }
    if (sys::Contains(h.Label, "refresh") || sys::Contains(h.Label, "rerun") ||
        sys::Contains(h.Label, "re-check")) {
      continue;
    }
    bool acts = false;
    for (const auto& k : keysOf(h.Key)) acts = acts || keyActs(m, k);
    if (!acts && typing) {
      // An input's keys answer what is typed: backspace takes back a
      // character, enter answers a word it has not answered yet.
      Model typed = m;
      (void)typed.handleKey("x");
      for (const auto& k : keysOf(h.Key)) acts = acts || keyActs(typed, k);
    }
    EXPECT_TRUE(acts) << where << ": \"" << h.Key << " " << h.Label << "\" does nothing\n"
                      << sys::Join(plain(m), "\n");
  }
}

// The keys a state is asked about: every printable ASCII character and every
// key the input decoder names, the control keys with a letter among them;
// ctrl+c, the quit that holds everywhere (the shortcut table names it), is
// left aside.
const std::vector<std::string>& keyboard() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    for (char c = '!'; c <= '~'; c++) k.emplace_back(1, c);
    for (const char* named : {"enter", "tab", "backspace", "esc", "space", "up", "down", "left",
                              "right", "home", "end", "pgup", "pgdown", "insert", "delete"}) {
      k.emplace_back(named);
    }
    for (char c = 'a'; c <= 'z'; c++) {
      if (c != 'c') k.push_back(std::string("ctrl+") + c);
    }
    return k;
  }();
  return keys;
}

// What a key does to a copy of a state: the frame after it, whether it
// started a command, and the frame after esc then, which tells apart two
// keys that lead to the same card from different places (a numbered row and
// enter on another). It acts when the frame or the command differs from
// doing nothing.
// The model root's disk figures ("free:  53.2 GiB", used, total) are this
// host's, read each time the screen opens: two openings a moment apart differ
// by what the host wrote in between. Two frames are the same card without
// them.
std::string withoutDiskFigures(const std::string& frame) {
  static const std::regex figures(
      "(free|used|total):( +)[0-9][0-9.]* [KMGTP]iB(?:\x1b\\[[0-9;]*m| )*");
  return std::regex_replace(frame, figures, "$1:$2#");
}

struct KeyEffect {
  bool acts = false;
  bool cmd = false;
  std::string frame;
  std::string thenEsc;

  bool sameAs(const KeyEffect& o) const {
    return acts && o.acts && cmd == o.cmd &&
           withoutDiskFigures(frame) == withoutDiskFigures(o.frame) &&
           withoutDiskFigures(thenEsc) == withoutDiskFigures(o.thenEsc);
  }
};

KeyEffect effectOf(const Model& m, const std::string& before, const std::string& key) {
  Model c = m;
  const bool cmd = static_cast<bool>(c.handleKey(key));
  c.settleScroll();
  KeyEffect e{.cmd = cmd, .frame = c.render()};
  e.acts = cmd || e.frame != before;
  if (e.acts) {
    (void)c.handleKey("esc");
    c.settleScroll();
    e.thenEsc = c.render();
  }
  return e;
}

// A key the frame takes to move the window or the selection: the page keys,
// Home and End, and the arrows where they move the window (the frame's own
// key handling, asked on a copy), or any of them on the numbered menu,
// which moves its cursor with them.
bool frameMoveKey(const Model& m, const std::string& key) {
  static const std::set<std::string> moves = {"up", "down", "home", "end", "pgup", "pgdown"};
  if (!moves.count(key)) return false;
  Model c = m;
  if (c.frameScrollKey(key)) return true;
  return !m.help && m.noScreenFlowActive() && m.stubAction.empty() && !m.dashboardActive();
}

// The footer holds every key the state acts on, with its word or alone. The
// keys are found by the program's own key handling: each key of the
// keyboard is pressed on a copy of the state, and one that changes the frame
// or starts a command must be named by a hint, or be covered by one:
//   - an open input's characters (and ctrl+u, which empties it) by "type";
//   - the frame's moves by "↑/↓" or the scroll hint;
//   - backspace doing exactly what esc does (the shortcut table names it),
//     also when esc follows, when it starts no job.
// Nothing else: a key that only does what a named key does ("j" as the
// down arrow, enter as "y" on a question, "c" as enter) is an unnamed key
// all the same, on every state. And every hint's key stands on the footer
// row.
void checkFooterKeys(const Model& m, const std::string& where) {
  const std::string before = m.render();
  const std::string row = footerText(m);
  const std::string frame = sys::Join(plain(m), "\n");
  const Hints hints = m.footerCommands();
  std::set<std::string> named;
  bool typing = !hints.empty() && hints.front().Key == "type";
  bool moves = false;
  for (const auto& h : hints) {
    EXPECT_NE(row.find(" " + h.Key + " "), std::string::npos)
        << where << ": the footer row leaves out \"" << h.Key << "\": " << row;
    for (const auto& k : keysNamed(h.Key)) named.insert(k);
    moves = moves || h.Key.rfind("↑/↓", 0) == 0 || h.Key.rfind("pg", 0) == 0;
  }
  std::vector<KeyEffect> namedEffects;
  for (const auto& k : named) namedEffects.push_back(effectOf(m, before, k));
  const KeyEffect escEffect = effectOf(m, before, "esc");
  for (const auto& key : keyboard()) {
    if (named.count(key)) continue;
    const KeyEffect e = effectOf(m, before, key);
    if (!e.acts) continue;
    if (typing && (key.size() == 1 || key == "ctrl+u")) continue;
    if (moves && frameMoveKey(m, key)) continue;
    if (key == "backspace" && named.count("esc") && e.sameAs(escEffect) && !e.cmd) continue;
    bool same = false;
    for (const auto& n : namedEffects) same = same || n.sameAs(e);
    if (same) {
      ADD_FAILURE() << where << ": \"" << key << "\" does what a named key does"
                    << (e.cmd ? " and starts a job" : "")
                    << ", but the footer does not name it: " << row << "\n"
                    << frame;
      continue;
    }
    ADD_FAILURE() << where << ": \"" << key << "\" acts but the footer does not name it: " << row
                  << "\n"
                  << frame;
  }
}

// The layout table at one size: every case opened, drawn, its footer and
// keys checked, then moved through with the scroll keys.
void checkTableAt(int width, int height) {
  const struct { int width, height; } size = {width, height};
  {
    for (const Case& c : layoutCases()) {
      if (c.narrowOnly && size.width >= 90) continue;
      // Keys pressed to see what acts may write: every case has its own home.
      testkit::TempDir home;
      Model m = sizedModel(home.path(), size.width, size.height);
      c.open(m);
      m.settleScroll();
      const std::string where =
          c.name + " " + std::to_string(size.width) + "x" + std::to_string(size.height);
      const bool cutAtFirst = checkFrame(m, c, "opened");
      const std::string opened = sys::Join(plain(m), "\n");
      if (c.opensAtEnd) {
        EXPECT_EQ(findMark(plain(m), "↓").row, -1) << c.name << ": opens at its end";
        EXPECT_NE(findMark(plain(m), "↑").row, -1) << c.name << ": lines above";
      } else if (c.input.empty() && (c.shown.empty() || c.name.rfind("recipe details", 0) == 0)) {
        EXPECT_EQ(findMark(plain(m), "↑").row, -1) << where << ": opens at its top\n" << opened;
      }
      // What just changed, and an open input with its warning, are drawn.
      for (const auto& text : c.shown) {
        EXPECT_NE(opened.find(text), std::string::npos)
            << where << ": \"" << text << "\" is not drawn\n"
            << opened;
      }
      for (const auto& text : c.input) {
        EXPECT_NE(opened.find(text), std::string::npos)
            << where << ": \"" << text << "\" is not drawn\n"
            << opened;
      }
      checkCommands(m, c, where);
      checkHintsAct(m, where);
      for (const auto& key : c.hints) {
        EXPECT_NE(footerText(m).find(" " + key + " "), std::string::npos)
            << where << ": the footer does not name " << key << ": " << footerText(m);
      }
      // "?" with "help" stands on the footer (a text input takes "?" as a
      // character and names no help, nor does a question that takes every key).
      if (c.input.empty() && !c.modal) {
        EXPECT_NE(footerText(m).find("?  help"), std::string::npos)
            << c.name << " " << size.width << ": " << footerText(m);
      }
      // Every key the state acts on stands on the footer (asked of every key
      // by checkFooterKeysAt, a test of its own) with its word, and nothing
      // else does.
      EXPECT_EQ(bareKeys(m.footerCommands(), footerRows(plain(m))), "") << where;
      if (!c.input.empty()) {
        // The keys the input takes leave it and its warning drawn.
        for (const char* key : {"end", "home", "down", "up"}) {
          press(m, key);
          checkFrame(m, c, key);
          const std::string frame = sys::Join(plain(m), "\n");
          for (const auto& text : c.input) {
            EXPECT_NE(frame.find(text), std::string::npos)
                << where << " " << key << ": \"" << text << "\" is not drawn\n"
                << frame;
          }
        }
        // The page keys move the window over the card when it is cut, and
        // the footer names them then: the text below and above the input
        // can be read, and the next key the input takes brings it back.
        const bool windowed = m.drawnWindow().scrolls();
        bool named = false;
        for (const auto& h : m.footerCommands()) named = named || h.Key.rfind("pg", 0) == 0;
        EXPECT_EQ(named, windowed) << where << ": " << footerText(m);
        std::vector<std::string> seen = {cardInk(plain(m))};
        for (const char* key : {"pgdown", "pgup"}) {
          std::string last;
          for (int pages = 0; pages < 60 && m.render() != last; pages++) {
            last = m.render();
            press(m, key);
            checkFrame(m, c, key);
            seen.push_back(cardInk(plain(m)));
          }
          const Mark cut = findMark(plain(m), std::string(key) == "pgdown" ? "↓" : "↑");
          EXPECT_EQ(cut.row, -1) << where << ": " << key << " does not reach the card's end\n"
                                 << sys::Join(plain(m), "\n");
        }
        for (const auto& text : c.readable) {
          bool read = false;
          for (const auto& ink : seen) read = read || ink.find(inkOf(text)) != std::string::npos;
          EXPECT_TRUE(read) << where << ": \"" << text << "\" cannot be read";
        }
        press(m, "pgdown");
        press(m, "end");  // a key the input takes
        const std::string back = sys::Join(plain(m), "\n");
        for (const auto& text : c.input) {
          EXPECT_NE(back.find(text), std::string::npos)
              << where << ": a key typed does not bring \"" << text << "\" back\n"
              << back;
        }
        continue;
      }
      press(m, "end");
      checkFrame(m, c, "end");
      // A list selects its last row (the lines under the list may stay cut);
      // any other body shows its end.
      if (!c.selected) {
        EXPECT_EQ(findMark(plain(m), "↓").row, -1) << c.name << ": End shows the end";
      }
      press(m, "home");
      const bool cutAtHome = checkFrame(m, c, "home");
      // A case opened on a warning at its end is cut at the top only when
      // the whole of it does not fit.
      if (c.shown.empty()) {
        EXPECT_EQ(cutAtHome, cutAtFirst || c.opensAtEnd) << c.name;
      }
      EXPECT_EQ(findMark(plain(m), "↑").row, -1) << c.name << ": Home shows the top";
      // PgDn until the frame stops changing: a list has its last row
      // selected, and every body shows its end.
      std::string before;
      int pages = 0;
      for (; pages < 60 && m.render() != before; pages++) {
        before = m.render();
        checkFrame(m, c, "pgdown " + std::to_string(pages));
        press(m, "pgdown");
      }
      EXPECT_LT(pages, 60) << c.name;
      if (c.selected) {
        const Selection sel = selectionOf(m);
        EXPECT_EQ(sel.selected, sel.count - 1) << where << ": PgDn selects the last row";
      }
      EXPECT_EQ(findMark(plain(m), "↓").row, -1) << where << ": PgDn reaches the end";
      // The footer names the scroll keys while the window can move, on the
      // row drawn at every size, and adds nothing when the body fits.
      const bool windowed = cutAtFirst || findMark(plain(m), "↑").row >= 0;
      bool named = false;
      for (const auto& h : m.footerCommands()) named = named || h.Key.rfind("pg", 0) == 0;
      if (windowed) {
        EXPECT_TRUE(named) << c.name << " " << size.width;
        EXPECT_NE(footerText(m).find(" pg/wheel "), std::string::npos)
            << where << ": the scroll keys are not drawn: " << footerText(m);
      } else {
        // No scroll keys; "a" only where a list is cut short.
        EXPECT_EQ(m.footerCommands(),
                  m.footerHintsFor(m.screenHints(), false, m.drawnBody().cutRows))
            << c.name << " " << size.width;
      }
    }
  }
}

// The home views take keys as the screens do: the numbered menu (below 90
// columns, and its sub-menus), the dashboard's tabs and a group menu opened
// on it name every key they act on.
TEST(FitFooter, TheHomeViewsNameEveryKeyTheyTake) {
  const struct {
    std::string name;
    int width, height;
    std::function<void(Model&)> open;
  } cases[] = {
      {"numbered menu", 80, 24, [](Model&) {}},
      {"numbered sub-menu", 80, 24, [](Model& m) { press(m, "2"); }},
      {"dashboard home", 100, 30, [](Model&) {}},
      {"dashboard home", 120, 40, [](Model&) {}},
      {"dashboard tab", 120, 40, [](Model& m) { press(m, "right"); }},
      {"dashboard group menu", 120, 40, [](Model& m) { press(m, "enter"); }},
  };
  for (const auto& c : cases) {
    testkit::TempDir home;
    Model m = sizedModel(home.path(), c.width, c.height);
    c.open(m);
    m.settleScroll();
    checkFooterKeys(m, c.name + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
  }
}

// The number drawn beside a numbered menu's row, and the row's label: a row
// is "▸" or a blank, its key right-aligned in two cells, two blanks and the
// label. {"", ""} for any other line.
std::pair<std::string, std::string> numberedRow(const std::string& line) {
  std::string t = line;
  if (t.rfind("▸", 0) == 0) t = t.substr(std::string("▸").size());
  t = std::string(sys::TrimSpace(t));
  const size_t gap = t.find("  ");
  if (gap == std::string::npos || gap == 0 ||
      t.substr(0, gap).find_first_not_of("0123456789") != std::string::npos) {
    return {"", ""};
  }
  return {t.substr(0, gap), std::string(sys::TrimSpace(t.substr(gap)))};
}

// In every sub-menu of the numbered menu and every group menu of the
// dashboard a digit opens exactly the row it is drawn beside (as enter on
// that row does), no digit acts where no row shows it, and the footer names
// digits only where they open rows.
TEST(FitMenus, ADigitOpensTheRowItIsDrawnBeside) {
  struct State {
    std::string name;
    int width;
    std::function<void(Model&)> open;
  };
  std::vector<State> states;
  {
    const Model probe = NewWithConfig(config::Config{});
    for (const auto& [name, menu] : probe.menus) {
      if (name == kTopMenu) continue;
      states.push_back({"menu " + name, 80, [name = name](Model& m) { m.nav = {kTopMenu, name}; }});
    }
  }
  for (int g = 0; g < kDashGroupCount; g++) {
    states.push_back({"group " + dashGroups()[g].title, 120, [g](Model& m) {
                        m.groupActive = true;
                        m.groupIdx = g;
                      }});
  }
  for (const auto& st : states) {
    testkit::TempDir home;
    Model m = sizedModel(home.path(), st.width, 40);
    st.open(m);
    m.settleScroll();
    const std::string before = m.render();
    const auto lines = plain(m);
    bool named = false;
    for (const auto& h : m.footerCommands()) {
      for (const auto& k : keysNamed(h.Key)) named = named || (k.size() == 1 && isdigit(k[0]));
    }
    bool anyActs = false;
    for (char d = '1'; d <= '9'; d++) {
      const std::string digit(1, d);
      const KeyEffect e = effectOf(m, before, digit);
      std::string label;
      for (const auto& l : lines) {
        const auto [number, text] = numberedRow(l);
        if (number == digit) label = text;
      }
      if (label.empty()) {
        EXPECT_FALSE(e.acts) << st.name << ": \"" << digit << "\" acts, but no row shows it\n"
                             << sys::Join(lines, "\n");
        continue;
      }
      anyActs = anyActs || e.acts;
      // Enter on the row drawn beside the digit.
      Model onRow = m;
      const auto& items = onRow.currentMenu().items;
      for (size_t i = 0; i < items.size(); i++) {
        if (items[i].label == label) onRow.cursor = static_cast<int>(i);
      }
      onRow.settleScroll();
      const KeyEffect enter = effectOf(onRow, onRow.render(), "enter");
      EXPECT_TRUE(e.sameAs(enter))
          << st.name << ": \"" << digit << "\" does not open \"" << label << "\"";
    }
    EXPECT_EQ(named, anyActs) << st.name << ": " << lines.back();
  }
}

// The layout table's states at one size (its results, or its other rows),
// each asked of every key of the keyboard: the footer names every key that
// acts.
void checkFooterKeysAt(int width, int height, bool results) {
  for (const Case& c : layoutCases()) {
    if (c.narrowOnly && width >= 90) continue;
    if (c.result != results) continue;
    testkit::TempDir home;
    Model m = sizedModel(home.path(), width, height);
    c.open(m);
    m.settleScroll();
    checkFooterKeys(m, c.name + " " + std::to_string(width) + "x" + std::to_string(height));
  }
}

// Every state of the table, and the home views, at one size: no key stands
// on the footer without its word, whatever the hints of the state (its keys,
// the scroll keys of a window that moves, "a" of a list cut short). One frame
// per state: the keys are asked by the tests below.
void checkWordsAt(int width, int height) {
  struct State {
    std::string name;
    std::function<void(Model&)> open;
    bool narrowOnly = false;
  };
  std::vector<State> states;
  for (const Case& c : layoutCases()) states.push_back({c.name, c.open, c.narrowOnly});
  states.push_back({"numbered menu", [](Model&) {}});
  states.push_back({"numbered sub-menu", [](Model& m) { press(m, "2"); }});
  states.push_back({"dashboard tab", [](Model& m) { press(m, "right"); }});
  states.push_back({"dashboard group menu", [](Model& m) { press(m, "enter"); }});
  states.push_back({"shortcut overlay", [](Model& m) { press(m, "?"); }});
  for (const auto& st : states) {
    if (st.narrowOnly && width >= 90) continue;
    testkit::TempDir home;
    Model m = sizedModel(home.path(), width, height);
    st.open(m);
    m.settleScroll();
    const auto lines = plain(m);
    const std::string where = st.name + " " + std::to_string(width) + "x" + std::to_string(height);
    EXPECT_EQ(bareKeys(m.footerCommands(), footerRows(lines)), "") << where << "\n"
                                                                   << sys::Join(lines, "\n");
    // The footer's rows are the frame's last: nothing drawn over them.
    EXPECT_EQ(static_cast<int>(footerRows(lines).size()) + 1, m.footerHeight(m.footerCommands()))
        << where;
  }
}

TEST(FitFooter, NoKeyStandsWithoutItsWordAt80x24) { checkWordsAt(80, 24); }
TEST(FitFooter, NoKeyStandsWithoutItsWordAt100x30) { checkWordsAt(100, 30); }
TEST(FitFooter, NoKeyStandsWithoutItsWordAt120x40) { checkWordsAt(120, 40); }

TEST(FitTable, EveryListAndLongBodyAt80x24) { checkTableAt(80, 24); }
TEST(FitTable, EveryListAndLongBodyAt100x30) { checkTableAt(100, 30); }
TEST(FitTable, EveryListAndLongBodyAt120x40) { checkTableAt(120, 40); }
TEST(FitTable, EveryListAndLongBodyAt200x50) { checkTableAt(200, 50); }

TEST(FitFooter, EveryKeyThatActsIsNamedAt80x24) { checkFooterKeysAt(80, 24, false); }
TEST(FitFooter, EveryKeyThatActsIsNamedAt100x30) { checkFooterKeysAt(100, 30, false); }
TEST(FitFooter, EveryKeyThatActsIsNamedAt120x40) { checkFooterKeysAt(120, 40, false); }
TEST(FitFooter, EveryKeyThatActsIsNamedAt200x50) { checkFooterKeysAt(200, 50, false); }

// The results of the table apart, so that no one test runs long.
TEST(FitFooter, OnAResultOnlyTheNamedKeysActAt80x24) { checkFooterKeysAt(80, 24, true); }
TEST(FitFooter, OnAResultOnlyTheNamedKeysActAt100x30) { checkFooterKeysAt(100, 30, true); }
TEST(FitFooter, OnAResultOnlyTheNamedKeysActAt120x40) { checkFooterKeysAt(120, 40, true); }
TEST(FitFooter, OnAResultOnlyTheNamedKeysActAt200x50) { checkFooterKeysAt(200, 50, true); }

}  // namespace fit_test
}  // namespace varnex::frontend
