#pragma once

// The frame a model's View returns, and the writer that turns a sequence of
// frames into the fewest terminal bytes.

#include <string>
#include <string_view>
#include <vector>

#include "uikit/style/style.hpp"

namespace uikit::term {

/// How the terminal reports the mouse.
enum class MouseMode {
  kNone,       ///< no mouse reports
  kAllMotion,  ///< clicks, releases, wheel and all motion, with or without a button
};

/// What View returns: the frame text and the screen modes it wants. The
/// runtime switches modes only when they change between frames.
struct Frame {
  /// Lines of styled text joined by "\n" (no newline after the last line).
  std::string content;
  /// The terminal's default background while the program runs (set through
  /// OSC 11, reset on exit); no colour leaves the terminal's own.
  style::Color background;
  /// Draw on the alternate screen (left again on exit).
  bool alt_screen = false;
  MouseMode mouse = MouseMode::kNone;

  bool operator==(const Frame&) const = default;
};

/// A styled line cut to at most `width` cells: escape sequences are kept up
/// to the cut, a wide character that would cross the edge is left out, and
/// control characters other than ESC are dropped. `*cells` (when given)
/// receives the cells the result takes. A result that holds escapes ends
/// with a reset.
std::string ClipLine(std::string_view line, int width, int* cells = nullptr);

/// Keeps the frame on screen and writes only the rows that changed.
///
/// Rows are addressed absolutely (row r at CSI r+1;1H); each changed row is
/// written whole and, when narrower than the terminal, closed with erase to
/// the end of the line; rows that the new frame no longer has are erased. A
/// frame taller than the terminal keeps its bottom rows; wider lines are cut
/// (ClipLine). The first frame after Resize or Invalidate clears the screen
/// and writes every non-empty row.
class FrameWriter {
 public:
  FrameWriter(int width = 0, int height = 0) { Resize(width, height); }

  /// A new terminal size; the next frame is drawn in full.
  void Resize(int width, int height);
  /// Forgets what is on screen (after the screen was cleared or handed
  /// over); the next frame is drawn in full.
  void Invalidate();

  /// The bytes that turn the screen from the last frame into `content`;
  /// "" when nothing changed.
  std::string Next(std::string_view content);

  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_ = 0;
  int height_ = 0;
  bool full_ = true;
  std::string last_content_;
  std::vector<std::string_view> last_rows_;  // views into last_content_, one per screen row
};

}  // namespace uikit::term
