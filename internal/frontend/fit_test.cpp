// Every screen with a list or a long body, at the sizes people use: the frame
// windows the body so the selected row is drawn, the card keeps its bottom
// border, and "↓ N more" stands exactly where lines are cut.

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
        // a line broken across two: its characters are compared).
        std::string words;
        for (size_t k = i; k > 0 && logical[k - 1].rfind("#", 0) == 0; k--) {
          words = logical[k - 1].substr(1) + words;
        }
        found = inkOf(words) == inkOf(comment);
      }
      if (code.empty() && logical[i].rfind("#", 0) == 0) {
        // A comment alone: its lines from here.
        std::string words;
        for (size_t k = i; k < logical.size() && logical[k].rfind("#", 0) == 0; k++) {
          words += logical[k].substr(1);
        }
        found = inkOf(words) == inkOf(comment);
      }
    }
    EXPECT_TRUE(found) << where << ": \"" << command << "\" does not join back\n"
                       << sys::Join(logical, "\n");
  }
}

// The keys a footer hint stands for.
std::vector<std::string> keysOf(const std::string& hint) {
  if (hint == "pg/wheel") return {"pgdown", "pgup"};
  if (hint == "↑/↓") return {"up", "down"};
  if (hint == "←/→") return {"left", "right"};
  if (hint == "type") return {"x"};
  if (hint == "click") return {};
  return sys::Split(hint, "/");
}

// A key acts when it changes what is drawn or starts a command.
bool keyActs(const Model& m, const std::string& key) {
  Model c = m;
  const std::string before = c.render();
  const uikit::term::Cmd cmd = c.handleKey(key);
  c.settleScroll();
  return static_cast<bool>(cmd) || c.render() != before;
}

// Every entry drawn on the footer row acts in this state (a refresh that
// reads the same state again shows nothing new and is left out).
void checkHintsAct(const Model& m, const std::string& where) {
  const std::string row = plain(m).back();
  const Hints hints = m.footerCommands();
  const bool typing = !hints.empty() && hints.front().Key == "type";
  for (const auto& h : hints) {
    if (row.find(" " + h.Key + "  " + h.Label) == std::string::npos) continue;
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

// Checks one frame; returns whether something is cut below.
bool checkFrame(const Model& m, const Case& c, const std::string& step) {
  const std::string where = c.name + " " + std::to_string(m.width) + "x" +
                            std::to_string(m.height) + " " + step;
  const auto lines = plain(m);
  EXPECT_EQ(static_cast<int>(lines.size()), m.height) << where;
  if (static_cast<int>(lines.size()) != m.height) return false;
  const std::string frame = sys::Join(lines, "\n");
  // The last drawn body row: above the filler and the footer's two rows.
  int last = m.height - 3;
  while (last > 3 && lines[last].empty()) last--;
  if (c.card) {
    EXPECT_EQ(lines[last].rfind("╰", 0), 0u) << where << ": no bottom border\n" << frame;
  }
  // Text uses the room it has: no card line is cut at its end.
  for (const auto& l : lines) {
    EXPECT_EQ(l.find("… │"), std::string::npos) << where << ": a cut line\n" << frame;
  }
  if (c.selected) {
    EXPECT_NE(frame.find(c.selected(m)), std::string::npos)
        << where << ": the selected row \"" << c.selected(m) << "\" is not drawn\n"
        << frame;
  }
  const Mark up = findMark(lines, "↑");
  const Mark down = findMark(lines, "↓");
  // What was cut and what is drawn add up to the whole body.
  const int total = m.drawnBody().total();
  const int drawn = last - 3 + 1 - (up.row >= 0) - (down.row >= 0);
  if (up.row >= 0 || down.row >= 0) {
    EXPECT_EQ(drawn + up.n + down.n, total) << where << "\n" << frame;
  } else {
    EXPECT_LE(drawn, total) << where;
    EXPECT_GE(m.height - 6, total) << where << ": lines cut with no \"more\" line\n" << frame;
  }
  return down.row >= 0;
}

TEST(FitTable, EveryListAndLongBodyAtThreeSizes) {
  const struct {
    int width, height;
  } sizes[] = {{80, 24}, {120, 40}, {200, 50}};
  for (const auto& size : sizes) {
    for (const Case& c : layoutCases()) {
      if (c.narrowOnly && size.width >= 90) continue;
      // Keys pressed to see what acts may write: every case has its own home.
      testkit::TempDir home;
      Model m = NewWithConfig(config::Config{});
      m.homeDir = home.path();
      term::WindowSizeMsg ws;
      ws.width = size.width;
      ws.height = size.height;
      (void)m.Update(ws);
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
        EXPECT_NE(plain(m).back().find(" " + key + " "), std::string::npos)
            << where << ": the footer does not name " << key << ": " << plain(m).back();
      }
      // The footer keeps its words: "?" with "help" stays on the row (a text
      // input takes "?" as a character and names no help).
      if (c.input.empty()) {
        EXPECT_NE(plain(m).back().find("?  help"), std::string::npos)
            << c.name << " " << size.width << ": " << plain(m).back();
      }
      // Every key drawn on the footer row is drawn with its word: taking
      // away each "key  word" pair leaves only blanks.
      {
        std::string row = plain(m).back();
        for (const auto& h : m.footerCommands()) {
          const std::string pair = h.Label.empty() ? " " + h.Key + " " : " " + h.Key + "  " + h.Label;
          const size_t at = row.find(pair);
          if (at != std::string::npos) row.replace(at, pair.size(), std::string(pair.size(), ' '));
        }
        EXPECT_TRUE(sys::TrimSpace(row).empty())
            << c.name << " " << size.width << ": a key without its word in \"" << plain(m).back()
            << "\" (left: \"" << sys::TrimSpace(row) << "\")";
      }
      if (!c.input.empty()) {
        // The input takes the scroll keys; it and its warning stay drawn.
        for (const char* key : {"end", "home", "pgdown", "pgup", "down", "up"}) {
          press(m, key);
          checkFrame(m, c, key);
          const std::string frame = sys::Join(plain(m), "\n");
          for (const auto& text : c.input) {
            EXPECT_NE(frame.find(text), std::string::npos)
                << where << " " << key << ": \"" << text << "\" is not drawn\n"
                << frame;
          }
        }
        bool named = false;
        for (const auto& h : m.footerCommands()) named = named || h.Key.rfind("pg", 0) == 0;
        EXPECT_FALSE(named) << where << ": the input takes the scroll keys";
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
      if (c.shown.empty()) EXPECT_EQ(cutAtHome, cutAtFirst || c.opensAtEnd) << c.name;
      EXPECT_EQ(findMark(plain(m), "↑").row, -1) << c.name << ": Home shows the top";
      // PgDn until the frame stops changing: a body shows its end, a list
      // has its last row selected.
      std::string before;
      int pages = 0;
      for (; pages < 60 && m.render() != before; pages++) {
        before = m.render();
        checkFrame(m, c, "pgdown " + std::to_string(pages));
        press(m, "pgdown");
      }
      EXPECT_LT(pages, 60) << c.name;
      if (!c.selected) {
        EXPECT_EQ(findMark(plain(m), "↓").row, -1) << c.name << ": PgDn reaches the end";
      }
      // The footer names the scroll keys while the window can move, on the
      // row drawn at every size, and adds nothing when the body fits.
      const bool windowed = cutAtFirst || findMark(plain(m), "↑").row >= 0;
      bool named = false;
      for (const auto& h : m.footerCommands()) named = named || h.Key.rfind("pg", 0) == 0;
      if (windowed) {
        EXPECT_TRUE(named) << c.name << " " << size.width;
        EXPECT_NE(plain(m).back().find("pg/wheel  scroll"), std::string::npos)
            << where << ": the scroll keys are not drawn: " << plain(m).back();
      } else {
        EXPECT_EQ(m.footerCommands(), m.screenHints()) << c.name << " " << size.width;
      }
    }
  }
}

}  // namespace fit_test
}  // namespace varnex::frontend
