#pragma once

// Small inline marks: the status dot and the chip.

#include <string>
#include <string_view>

#include "uikit/theme/theme.hpp"

namespace uikit::components {

/// "● " and `label` (the tone's word "ok", "warn", "bad" or "—" when
/// `label` is empty) in the tone's colour: 1 Good, 2 Warn, 3 Bad, any other
/// TextMuted. Foreground only, no background.
std::string DotStatus(std::string_view label, int tone, const theme::Theme& th);

/// "▏" `text` "▕" on ChipBg: the edges in ChipBorder, the text in bold
/// ChipValue. No padding and no width limit.
std::string Chip(std::string_view text, const theme::Theme& th);

/// The chip that has the keyboard focus: "▸" `text` "◂", as wide as `Chip`
/// of the same text, the text in bold Background on Gold and the marks in
/// Gold on ChipBg.
std::string FocusChip(std::string_view text, const theme::Theme& th);

}  // namespace uikit::components
