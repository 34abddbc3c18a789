#pragma once

// Geometry and text pieces the profile screens share.

#include <string>
#include <string_view>

#include "internal/frontend/core/model.hpp"
#include "internal/runtimeops/profile_model.hpp"

namespace varnex::frontend {

/// The card width of a profile screen: the terminal width capped at 110
/// (a width of 0 or less counts as 110).
int profileCardWidth(int width);
/// The wrapping width inside that card: 4 less, at least 8.
int profileInnerWidth(int cardWidth);
/// The registry's label for `action`, else `fallback`.
std::string actionTitle(const Model& m, const std::string& action, const std::string& fallback);
/// A value read from a profile, made safe to draw, or "—" when blank.
std::string valueOrDash(std::string_view s);
/// Appends every line of `more` to `out`.
void appendLines(Lines& out, const Lines& more);
/// The preview of the name typed into a new profile's input (`raw`), drawn
/// before anything is saved: "Enter a name to preview the destination."
/// with nothing usable typed, why the name is refused
/// (runtimeops::CheckTypedProfileName), or "Will create:", the path, the
/// profile and container names the profile gets, `more`, and what changed
/// the name on the way: a suffix for a name that is taken (`suffixed`),
/// cleaning, and the input's 64-character cap (`atLimit`).
Lines typedNamePreview(const std::string& raw, const std::string& path, const std::string& name,
                       const std::string& container, bool suffixed, const Lines& more, bool atLimit,
                       int inner);

/// The lines joined with line feeds and drawn as a card.
Lines profileCard(const Model& m, const std::string& title, const Lines& body, int cardWidth,
                  int tone);

/// The keys a MODEL change writes besides MODEL, under `head` after a blank
/// line: one "KEY: old → new" value per key (a blank value as "—"), wrapped
/// at `w` and indented by 2. None when there are none.
Lines modelKeyLines(const std::string& head, const std::vector<runtimeops::KeyChange>& changes,
                    int w);

/// The card of a list whose cursor row is the first body line starting with
/// `mark`; the row and its detail lines (indented by six blanks) are the
/// selected row the frame keeps in view.
Body profileListBody(const Model& m, const std::string& title, const Lines& body, int cardWidth,
                     int tone, std::string_view mark);

}  // namespace varnex::frontend
