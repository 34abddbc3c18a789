#pragma once

// Measuring, cutting, padding and placing text. Widths are terminal cells as
// measured by `Width`; every function is pure and caches nothing.

#include <string>
#include <string_view>
#include <vector>

namespace uikit::layout {

/// Display width in cells: the widest line (lines cut at "\n"); wide
/// characters count two, zero-width characters and escape sequences none.
int Width(std::string_view s);

/// `s` cut to at most `w` cells, ending in "…" when it was cut. `w` below 1
/// gives ""; a string that fits comes back unchanged. Characters are measured
/// one by one, so it is meant for unstyled text; whole escape sequences before
/// the cut are kept, a broken one loses its ESC. A cut result is valid UTF-8
/// and never wider than `w`; it may be one cell short of `w` when a two-cell
/// character does not fit.
std::string Truncate(std::string_view s, int w);

/// `s` followed by blanks up to `w` cells; a string of `w` cells or more is
/// `Truncate(s, w)` (so exactly `w` cells comes back unchanged).
std::string PadRight(std::string_view s, int w);

/// `PadRight` with the blanks in front.
std::string PadLeft(std::string_view s, int w);

/// Blocks side by side, top-aligned, one blank column between neighbours;
/// the result is a rectangle. No blocks give ""; one block comes back as is.
std::string Row(const std::vector<std::string>& blocks);

/// Widths of `n` columns that with `Row`'s one-cell gaps fill `total` cells.
/// `n` of 1 or less gives {total}. Every column gets at least one cell (so
/// the sum can pass `total` when it is too small); the first `avail % n`
/// columns are one cell wider.
std::vector<int> Columns(int total, int n);

/// `lo` when `v < lo` (tested first), else `hi` when `v > hi`, else `v`.
int Clamp(int v, int lo, int hi);

}  // namespace uikit::layout
