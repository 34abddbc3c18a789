#pragma once

// The card geometry and body notation the runtime screens share: a card as
// wide as the terminal but at most 110 columns, its title from the action
// registry, and the value, prose and note lines of its body. Every text put
// into a body here is made safe to draw first: the plans and reports carry
// profile values, docker and tmux output.

#include <string>
#include <string_view>
#include <vector>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

/// The widest card of the runtime screens.
inline constexpr int kRuntimeCardMax = 110;

/// The body width of a runtime card on a terminal `width` columns wide: the
/// card width (at most 110) less 4, at least 8.
int runtimeBodyWidth(int width);

/// The registry's label of `action`, or `fallback` when it has none.
std::string runtimeTitle(const Model& m, const std::string& action, const std::string& fallback);

/// The card of `title` and `body` (one entry a line) in the model's theme.
Lines runtimeCard(const Model& m, int width, const std::string& title, const Lines& body, int tone);

/// Appends the lines of `value` hard-wrapped at `bw` with indent 2 ("  —"
/// for an empty value).
void addValueLines(Lines& out, std::string_view value, int bw);
/// Appends the prose `text` word-wrapped at `bw` with `indent`.
void addTextLines(Lines& out, std::string_view text, int bw, int indent);
/// With notes: a blank line, "Notes:" and each note as prose indented by 2.
void addNotesBlock(Lines& out, const std::vector<std::string>& notes, int bw);
/// With notes: a blank line and each note as prose without indent.
void addPlainNotes(Lines& out, const std::vector<std::string>& notes, int bw);

/// `s` made safe to draw, or "—" when that is blank.
std::string safeOrDash(std::string_view s);

}  // namespace varnex::frontend
