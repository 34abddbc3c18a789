/*
 * Builds a card whose borders and surrounding text are made at once while its rows are formatted
 * on demand. listCardBody measures the rows through RowIndex, a running sum of heights, and
 * returns a Body whose draw callback turns a body line into a row and a line within it. Drawing
 * can find a new height and correct the shared index, which moves the value that version reports.
 * The callbacks own copies of what they use, so the Body can outlive the call.
 */
#include "internal/frontend/core/card_list.hpp"

#include <algorithm>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/sys/text.hpp"
#include "uikit/components/card.hpp"
#include "uikit/layout/layout.hpp"

namespace varnex::frontend {

namespace components = uikit::components;

namespace {

// The drawn lines of `body` lines in a card `width` cells wide: each broken
// to fit, then split at its line feeds.
Lines fittedPieces(const Lines& body, int width) {
  // Heights are counts of these pieces, so measuring and drawing must both go through here with
  // the same width or lines would land in the wrong row.
  Lines out;
  for (const auto& l : body) {
    for (auto& piece : sys::Split(fitCardText(l, width), "\n")) out.push_back(std::move(piece));
  }
  return out;
}

// The last row a frame formatted, so the lines of one row cost one format.
struct RowCache {
  // No row is -1, so the first line drawn always formats.
  int row = -1;
  Lines pieces;
};

}  // namespace

int RowIndex::rowAt(int line) const {
  // The last row that starts at or before `line`; empty rows are skipped.
  const auto it = std::upper_bound(prefix_.begin(), prefix_.end(), line);
  return std::max(0, static_cast<int>(it - prefix_.begin()) - 1);
}

void RowIndex::ensure(int cardWidth, int count, const std::function<int(int row)>& measure) {
  // Only width and count are compared: other records in equal number would keep the old heights,
  // hence a fresh index on each load.
  if (width_ == cardWidth && static_cast<int>(prefix_.size()) == count + 1) return;
  width_ = cardWidth;
  prefix_.assign(1, 0);
  prefix_.reserve(count + 1);
  for (int i = 0; i < count; i++) {
    prefix_.push_back(prefix_.back() + measure(i));
    measured_++;
  }
}

void RowIndex::resize(int row, int lines) {
  const int delta = lines - height(row);
  if (delta == 0) return;
  // Entry `row` is where the row itself starts and stays; each later start moves by the
  // difference.
  for (size_t i = row + 1; i < prefix_.size(); i++) prefix_[i] += delta;
  changes_++;
}

Body listCardBody(const Model& m, const std::string& title, const Lines& before,
                  const CardRows& rows, const Lines& after, int width, int tone) {
  const Lines frame = m.splitCard(title, "", width, tone);  // top, rule, bottom
  // An answer goes beside the selected row only if that row can be drawn; otherwise it joins the
  // fixed lines below.
  const bool beside = rows.selected >= 0 && rows.selected < rows.count && rows.format;
  const Lines answer = fittedPieces(rows.answer, width);
  const Lines above = fittedPieces(before, width);
  Lines below = beside ? Lines{} : answer;
  for (auto& l : fittedPieces(after, width)) below.push_back(std::move(l));
  Body b;
  b.lines.reserve(above.size() + below.size() + 3);
  b.lines.push_back(frame[0]);
  b.lines.push_back(frame[1]);
  for (const auto& l : above) b.lines.push_back(components::CardTextLine(l, width, m.theme));
  for (const auto& l : below) b.lines.push_back(components::CardTextLine(l, width, m.theme));
  b.lines.push_back(frame[2]);
  b.head = 2;
  b.tail = 1;
  b.markWidth = uikit::layout::Width(frame[2]);
  b.cutRows = std::any_of(b.lines.begin(), b.lines.end(), isMoreRowsLine);
  // With nothing to format, the fixed lines are already the whole body.
  if (rows.count <= 0 || !rows.format) return b;

  const RowIndexPtr index = rows.index ? rows.index : std::make_shared<RowIndex>();
  const auto format = rows.format;
  // Rows are measured unselected, which holds only while both marks are equally wide.
  index->ensure(width, rows.count, [&](int row) {
    return static_cast<int>(fittedPieces(format(row, false), width).size());
  });
  const int selected = rows.selected;
  // The answer's lines follow the selected row's inside the lazy block.
  const int answerLines = beside ? static_cast<int>(answer.size()) : 0;
  b.lazyFrom = 2 + static_cast<int>(above.size());
  b.lazyCount = index->totalLines() + answerLines;
  if (selected >= 0 && selected < rows.count) {
    b.focus = b.lazyFrom + index->start(selected);
    b.focusRows = index->height(selected) + answerLines;
  }
  auto cache = std::make_shared<RowCache>();
  const uikit::theme::Theme theme = m.theme;
  const int from = b.lazyFrom;
  b.draw = [index, format, cache, theme, from, width, selected, answer, answerLines](int i) {
    int line = i - from;
    if (answerLines > 0) {
      // Where the selected row ends now: its height may have been measured
      // anew while drawing.
      const int at = index->start(selected) + index->height(selected);
      if (line >= at && line < at + answerLines) {
        return components::CardTextLine(answer[line - at], width, theme);
      }
      if (line >= at + answerLines) line -= answerLines;
    }
    const int row = index->rowAt(line);
    if (cache->row != row) {
      cache->row = row;
      cache->pieces = fittedPieces(format(row, row == selected), width);
      index->countFormatted();
      // This may shift the starts, so k below must be computed after it.
      index->resize(row, static_cast<int>(cache->pieces.size()));
    }
    const int k = line - index->start(row);
    // A row that has just shrunk may lack the line asked for; a blank stands in, and the changed
    // version has the frame drawn again.
    const std::string text =
        k >= 0 && k < static_cast<int>(cache->pieces.size()) ? cache->pieces[k] : "";
    return components::CardTextLine(text, width, theme);
  };
  b.version = [index] { return index->changes(); };
  // Formats every row afresh, bypassing the cache, for a caller that wants the entire block.
  b.block = [index, format, theme, width, selected, count = rows.count, answer, answerLines] {
    Lines out;
    for (int row = 0; row < count; row++) {
      const Lines pieces = fittedPieces(format(row, row == selected), width);
      index->countFormatted();
      index->resize(row, static_cast<int>(pieces.size()));
      for (const auto& p : pieces) out.push_back(components::CardTextLine(p, width, theme));
      if (row == selected && answerLines > 0) {
        for (const auto& a : answer) out.push_back(components::CardTextLine(a, width, theme));
      }
    }
    return out;
  };
  return b;
}

}  // namespace varnex::frontend
