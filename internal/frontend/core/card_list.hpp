#pragma once

// A list drawn in a card whose rows are formatted only when the frame shows
// them. A key on a long list then costs what the window shows: the list's
// records stay as they were loaded, the rows' heights are measured once per
// card width, and every frame formats only the rows of its window.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/frontend/core/screens.hpp"

namespace varnex::frontend {

class Model;

/// The heights of a list's rows at one card width, kept beside the records
/// they were measured from. A screen holds one per list and replaces it
/// (`ResetRowIndex`) whenever it loads the records again; copies of the
/// model share it. It also counts its work, so a test can tell what a key
/// cost.
class RowIndex {
 public:
  /// The list's lines before row `row`, the lines of row `row`, and the
  /// lines of every row, as last measured (`ensure`).
  int start(int row) const { return prefix_[row]; }
  int height(int row) const { return prefix_[row + 1] - prefix_[row]; }
  int totalLines() const { return prefix_.empty() ? 0 : prefix_.back(); }
  /// The row that holds line `line` (0 … totalLines() - 1) of the list.
  int rowAt(int line) const;
  /// Measures the `count` rows with `measure` (a row's drawn lines) unless
  /// they are measured for `cardWidth` and `count` already.
  void ensure(int cardWidth, int count, const std::function<int(int row)>& measure);
  /// Row `row` now takes `lines` lines: a row whose text reads the disk
  /// (a model folder's state) can change while its records stay.
  void resize(int row, int lines);
  /// Bumped by every `resize` that changed a height: a frame drawn while it
  /// moved is drawn again.
  long changes() const { return changes_; }

  /// Rows measured since the records were loaded (a measure per row and
  /// width), and rows formatted for a frame.
  long measured() const { return measured_; }
  long formatted() const { return formatted_; }
  void countFormatted() { formatted_++; }

 private:
  int width_ = -1;
  std::vector<int> prefix_;
  long measured_ = 0;
  long formatted_ = 0;
  long changes_ = 0;
};

using RowIndexPtr = std::shared_ptr<RowIndex>;

/// A fresh index: the records it measures were loaded again.
inline void ResetRowIndex(RowIndexPtr& index) { index = std::make_shared<RowIndex>(); }

/// The rows of a card list.
struct CardRows {
  int count = 0;
  /// The selected row; -1 when none.
  int selected = -1;
  /// The body lines of row `row` as its screen writes them (a line wider
  /// than the card is broken to fit, as every card line is). `selected`
  /// tells whether it is the selected row; its mark must be as wide as the
  /// mark of the other rows, so the row's height does not depend on it.
  std::function<Lines(int row, bool selected)> format;
  /// Where the heights are kept; none measures them for this frame alone.
  RowIndexPtr index;
  /// What the last key on the selected row answered (a refusal, an
  /// outcome): drawn right under that row and kept in view with it, so the
  /// answer stands where it was asked however long the list. With no row
  /// selected it stands under the rows.
  Lines answer;
};

/// A card of `before`, the rows and `after` (each body line broken to fit
/// the card, as `cardBody` does), as a body whose borders stay and whose
/// selected row, with the answer under it, the frame keeps in view. Only
/// the lines the frame draws are made: the rows are formatted when shown. A
/// row drawn with another height than it was measured with is measured
/// anew, and the frame drawn again.
Body listCardBody(const Model& m, const std::string& title, const Lines& before,
                  const CardRows& rows, const Lines& after, int width, int tone);

}  // namespace varnex::frontend
