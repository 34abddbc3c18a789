#pragma once

// The image manager's card: a title naming the mode and a body chosen by
// the mode, its phase and the last result. Drawing reads only the state; it
// runs nothing and reads no file. Every text from outside (Docker, the
// registry, the manifest, errors, paths) is drawn through `safeText`.

#include <string>
#include <string_view>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

/// The card as data: what `renderImageManager` hands to the kit's card.
struct imgCard {
  std::string title;
  Lines body;
  int tone = 0;  ///< 0 neutral, 1 ok, 2 warn, 3 bad
  /// The body line of the open text input; -1 when none is open.
  int input = -1;
  /// The body line from which the card's open question stands, kept in
  /// view; -1 when none is asked.
  int held = -1;
};

/// Cards are as wide as the frame, at most this.
inline constexpr int kImageCardWidth = 110;
/// Rows of a list shown before "…(N more; a shows all)".
inline constexpr size_t kImageListRows = 40;
/// The line most bodies close with.
inline constexpr std::string_view kImageReminder = "Pinned image refs only. latest is refused.";

/// "Image Manager — " and the mode's name.
std::string imgModeTitle(int mode);
/// The card of the current state for a frame `width` wide.
imgCard imageManagerCard(const Model& m, int width);
/// The card's lines.
Lines renderImageManager(const Model& m, int width);
/// The card as the frame draws it: an open input and what follows it kept
/// in view.
Body imageManagerBody(const Model& m, int width);
/// The body while a command runs.
std::string imgRunningBody(const Model& m);

/// One installed image as the list shows it: reference, id, size, age.
struct imgListEntry {
  std::string ref, id, size, created;
};
/// The lines of installed images `width` wide, as one table: the reference
/// and as many of the id, size and age columns as leave it 10 columns; each
/// column starts at the same place in every row. A reference is never cut:
/// one wider than its column stands whole on lines of its own (broken only
/// where the line ends) and its details follow on the next line.
Lines imgListRows(const std::vector<imgListEntry>& rows, int width);
/// One installed image `width` wide (a table of one row), its lines joined
/// by "\n".
std::string imgListRow(std::string_view ref, std::string_view id, std::string_view size,
                       std::string_view created, int width);
/// The trimmed id without "sha256:", at most 12 bytes.
std::string shortImageID(std::string_view id);

}  // namespace varnex::frontend
