/*
 * Compares the lazily drawn card list with a plain card that holds all of its lines, and counts
 * the work a key costs. listScreen wraps one ListState as a screen, and its `eager` flag picks the
 * way the body is made, so two models fed the same messages must render the same text. The
 * screen's callbacks share the state by pointer, which lets a test change rows, cursor or index
 * between frames. The counters in ListState and RowIndex then tell measuring apart from drawing.
 */
#include "internal/frontend/core/card_list.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/core/test_support.hpp"
#include "uikit/term/msg.hpp"

namespace varnex::frontend {
namespace {

using testing::Key;
using testing::ModelWith;

// A list screen over `rows` (each a row's body lines) with a cursor, drawn
// either with every row's text made (`eager`, as a card of all lines) or
// through `listCardBody`.
struct ListState {
  std::vector<Lines> rows;
  int cursor = 0;
  RowIndexPtr index = std::make_shared<RowIndex>();
  bool eager = false;
  // Counts calls made to measure a row as well as those made to draw it, unlike
  // RowIndex::formatted().
  int formats = 0;  // rows the screen's formatter made
};

const Lines kBefore{"Intro line",
                    "a line long enough to be broken in a narrow card: " + std::string(60, 'x'),
                    "Rows:"};
const Lines kAfter{"", "Use the arrows to move."};

Lines rowText(ListState& st, int i, bool selected) {
  st.formats++;
  Lines out = st.rows[i];
  // Both marks are two cells wide, as CardRows::format requires, so selecting a row does not
  // change its height. Each row needs at least one line here.
  out[0] = (selected ? "▸ " : "  ") + out[0];
  return out;
}

Screen listScreen(std::shared_ptr<ListState> st) {
  Screen s;
  s.name = "select";
  s.open = [](const Model&) { return true; };
  s.keys = [st](Model&, const std::string& key) {
    const int n = static_cast<int>(st->rows.size());
    // The cursor stops at both ends; with no rows n - 1 is -1, so "down" leaves it at 0.
    if (key == "down" && st->cursor < n - 1) st->cursor++;
    if (key == "up" && st->cursor > 0) st->cursor--;
    return uikit::term::Cmd{};
  };
  s.body = [st](const Model& m, int width) {
    const int card = std::min(width, 110);
    if (st->eager) {
      Lines body = kBefore;
      int focus = -1;
      int focusRows = 1;
      for (int i = 0; i < static_cast<int>(st->rows.size()); i++) {
        const Lines r = rowText(*st, i, i == st->cursor);
        if (i == st->cursor) {
          // Taken before the row is appended, the body's size is the index of the row's first
          // line.
          focus = static_cast<int>(body.size());
          focusRows = static_cast<int>(r.size());
        }
        body.insert(body.end(), r.begin(), r.end());
      }
      body.insert(body.end(), kAfter.begin(), kAfter.end());
      return cardBody(m, "A list", body, card, 0, focus, focusRows);
    }
    CardRows rows;
    rows.count = static_cast<int>(st->rows.size());
    rows.selected = st->cursor;
    rows.index = st->index;
    rows.format = [st](int i, bool selected) { return rowText(*st, i, selected); };
    return listCardBody(m, "A list", kBefore, rows, kAfter, card, 0);
  };
  // The lambda copies the screen as it is now, so `body` must be assigned before this line.
  s.render = [s](const Model& m, int width) { return s.body(m, width).all(); };
  s.selection = [st](const Model&) {
    return Selection{static_cast<int>(st->rows.size()), st->cursor};
  };
  // The key handler above knows only "up" and "down"; a jump by another key can reach the cursor
  // only through this callback.
  s.select = [st](Model&, int row) { st->cursor = row; };
  return s;
}

// Rows of one to four lines; some wider than a narrow card.
std::vector<Lines> mixedRows(int n) {
  std::vector<Lines> rows;
  for (int i = 0; i < n; i++) {
    Lines r{"row " + std::to_string(i)};
    // Row 15 has its title, three details and, as a multiple of five, a wide value: five lines.
    // The wide value is 89 cells, so it fits a card of 110 but is broken in one of 50.
    for (int k = 0; k < i % 4; k++) r.push_back("      detail " + std::to_string(k));
    if (i % 5 == 0)
      r.push_back("      a wide value " + std::string(70, static_cast<char>('a' + i % 26)));
    rows.push_back(std::move(r));
  }
  return rows;
}

TEST(ListCardBody, DrawsEveryFrameAsTheCardOfAllItsLinesWould) {
  struct Case {
    const char* name;
    int width;
    int height;
    int rows;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"fits whole", 120, 80, 5, {"down", "down"}},
      {"scrolls down past the window", 100, 24, 40, std::vector<std::string>(25, "down")},
      {"narrow card breaks wide lines", 40, 20, 30, std::vector<std::string>(12, "down")},
      {"pages and ends", 90, 22, 60, {"pgdown", "pgdown", "end", "up", "pgup", "home"}},
      {"wheel-sized steps back up", 100, 18, 25, {"end", "up", "up", "up", "up", "up", "up"}},
      {"a terminal too short for the marks", 60, 9, 12, {"down", "down", "down", "end"}},
      {"no rows", 100, 24, 0, {"down"}},
  };
  for (const auto& c : cases) {
    auto lazy = std::make_shared<ListState>();
    auto eager = std::make_shared<ListState>();
    // Equal rows but separate states: each model moves its own cursor, and the loop checks that
    // the two stay together.
    lazy->rows = eager->rows = mixedRows(c.rows);
    eager->eager = true;
    Model a = ModelWith({listScreen(lazy)});
    Model b = ModelWith({listScreen(eager)});
    a.Update(uikit::term::WindowSizeMsg{c.width, c.height});
    b.Update(uikit::term::WindowSizeMsg{c.width, c.height});
    ASSERT_EQ(a.render(), b.render()) << c.name << ": first frame";
    for (const auto& k : c.keys) {
      a.Update(Key(k));
      b.Update(Key(k));
      ASSERT_EQ(lazy->cursor, eager->cursor) << c.name << " after " << k;
      ASSERT_EQ(a.render(), b.render()) << c.name << " after " << k;
    }
    // The eager body keeps everything in `lines`, whereas the lazy one has to put its rows back
    // between the fixed lines, so this also covers rows outside the window.
    EXPECT_EQ(a.drawnBody().all(), b.drawnBody().lines) << c.name << ": the whole body";
  }
}

// A row whose text changes while its records stay (a folder's state read
// as it is drawn) is measured again when drawn: the frame after it is the
// one a card of all its lines draws.
TEST(ListCardBody, ARowDrawnWithAnotherHeightIsMeasuredAgain) {
  for (const int grow : {3, -2}) {
    auto lazy = std::make_shared<ListState>();
    auto eager = std::make_shared<ListState>();
    lazy->rows = eager->rows = mixedRows(40);
    eager->eager = true;
    lazy->cursor = eager->cursor = 10;
    Model a = ModelWith({listScreen(lazy)});
    Model b = ModelWith({listScreen(eager)});
    a.Update(uikit::term::WindowSizeMsg{80, 24});
    b.Update(uikit::term::WindowSizeMsg{80, 24});
    ASSERT_EQ(a.render(), b.render()) << grow;
    for (auto* st : {lazy.get(), eager.get()}) {
      Lines& row = st->rows[9];  // drawn, above the cursor's row
      // Row 9 starts with two lines, a title and one detail. It grows to five in the first pass
      // and is cut to its title in the second.
      if (grow > 0) row.insert(row.end(), grow, "      new detail");
      if (grow < 0) row.resize(1);
    }
    // Neither the width nor the row count changed, so ensure() keeps the old heights; only drawing
    // row 9 can reveal the new one.
    const long changes = lazy->index->changes();
    (void)a.render();
    EXPECT_GT(lazy->index->changes(), changes) << grow;
    EXPECT_EQ(a.drawnBody().total(), b.drawnBody().total()) << grow;
    // The screen ignores "x", so the cursor stays while both models handle a message with the
    // corrected heights.
    a.Update(Key("x"));
    b.Update(Key("x"));
    EXPECT_EQ(a.render(), b.render()) << grow;
  }
}

TEST(ListCardBody, AKeyFormatsOnlyTheRowsItDraws) {
  auto st = std::make_shared<ListState>();
  st->rows = mixedRows(5000);
  // Starting in the middle leaves room to move and page both ways before "end" and "home" take the
  // longest jumps.
  st->cursor = 2500;
  Model m = ModelWith({listScreen(st)});
  m.Update(uikit::term::WindowSizeMsg{120, 40});
  (void)m.render();
  // The rows are measured once for the card's width.
  EXPECT_EQ(st->index->measured(), 5000);
  for (const char* k : {"down", "up", "pgdown", "pgup", "end", "home", "down"}) {
    const int before = st->formats;
    const long drawn = st->index->formatted();
    m.Update(Key(k));
    (void)m.render();
    // 40 rows of terminal hold at most 34 body lines: 34 rows of one line.
    const int made = st->formats - before;
    EXPECT_LE(made, 34) << k;
    // A key that formatted nothing would mean the frame was not drawn from the rows.
    EXPECT_GE(made, 1) << k;
    // Measuring raises only the formatter's count, so equality here shows that each call made
    // after the key was for drawing.
    EXPECT_EQ(st->index->formatted() - drawn, made) << k;
    EXPECT_EQ(st->index->measured(), 5000) << k << ": measured again";
  }
}

TEST(ListCardBody, MeasuresTheRowsAgainForANewWidthOrANewIndex) {
  auto st = std::make_shared<ListState>();
  st->rows = mixedRows(50);
  Model m = ModelWith({listScreen(st)});
  // The screen caps its card at 110, so that is the first width measured, not 120.
  m.Update(uikit::term::WindowSizeMsg{120, 30});
  (void)m.render();
  EXPECT_EQ(st->index->measured(), 50);
  m.Update(uikit::term::WindowSizeMsg{50, 30});
  (void)m.render();
  // A narrower card breaks the wide rows: their heights are new.
  EXPECT_EQ(st->index->measured(), 100);
  // Records loaded again come with a fresh index.
  st->rows = mixedRows(20);
  // The old index would measure again too, as the row count differs, but its counter would run on
  // from 100 to 120.
  ResetRowIndex(st->index);
  st->cursor = 19;
  m.Update(Key("up"));
  // Read before render() is called: handling the key already measures the new rows.
  EXPECT_EQ(st->index->measured(), 20);
  EXPECT_NE(m.render().find("row 18"), std::string::npos);
}

}  // namespace
}  // namespace varnex::frontend
