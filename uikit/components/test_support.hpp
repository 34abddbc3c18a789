#pragma once

// Test support only: a theme whose 39 colours all differ, so that a piece
// drawn from the wrong field shows, and checks of drawn text read back as
// cells by the terminal runtime's headless reader.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "uikit/term/driver.hpp"
#include "uikit/theme/theme.hpp"

namespace uikit::components {

using Row = std::vector<term::Cell>;

/// Every field its own colour: #NN1020 with NN the field's number.
inline theme::Theme DistinctTheme() {
  theme::Theme th;
  auto* colours = reinterpret_cast<theme::Color*>(&th);
  static_assert(sizeof(theme::Theme) == 39 * sizeof(theme::Color));
  for (int i = 0; i < 39; ++i) {
    colours[i] = theme::Color{static_cast<uint8_t>(i + 1), 0x10, 0x20, true};
  }
  return th;
}

/// The rows of drawn text as cells.
inline std::vector<Row> Cells(std::string_view drawn) { return term::ParseCells(drawn); }

/// The characters of a row, without colours.
inline std::string Text(const Row& row) {
  std::string out;
  for (const term::Cell& c : row) out += c.ch;
  return out;
}

/// `n` cells drawn in one way.
struct Span {
  int n;
  theme::Color fg;
  theme::Color bg;
  bool bold;
  const char* what;
};

/// Checks that `row` is exactly the spans, in order, cell by cell.
inline void ExpectSpans(const Row& row, const std::vector<Span>& spans, const std::string& where) {
  size_t total = 0;
  for (const Span& s : spans) total += static_cast<size_t>(s.n);
  ASSERT_EQ(row.size(), total) << where << ": row is \"" << Text(row) << "\"";
  size_t i = 0;
  for (const Span& s : spans) {
    for (int k = 0; k < s.n; ++k, ++i) {
      const term::Cell& c = row[i];
      EXPECT_EQ(c.fg, s.fg) << where << ", cell " << i << " (" << s.what << ") fg";
      EXPECT_EQ(c.bg, s.bg) << where << ", cell " << i << " (" << s.what << ") bg";
      EXPECT_EQ(c.bold, s.bold) << where << ", cell " << i << " (" << s.what << ") bold";
    }
  }
}

}  // namespace uikit::components
