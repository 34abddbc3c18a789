#pragma once

// The footer: a rule and a row of key hints.

#include <string>
#include <string_view>
#include <vector>

#include "uikit/theme/theme.hpp"

namespace uikit::components {

/// A footer key hint: `Key` as shown, `Label` (may be empty: a lone key cap).
struct Command {
  std::string Key;
  std::string Label;

  bool operator==(const Command&) const = default;
};

/// A key as a solid cap: `key` in bold KeycapText on KeycapBg with one blank
/// of padding on each side (two cells wider than `key`).
std::string Keycap(std::string_view key, const theme::Theme& th);

/// Two lines `width` cells wide: a rule of "─" in Border on Background, and
/// the key row on StatusBarBg: each hint's key cap and " " label, hints two
/// blanks apart. When the labelled row is wider than `width`, labels are left
/// out one at a time until it fits, least needed first: "q", "click", the
/// arrows, the others from the right, the page keys, the first hint, and "?"
/// last. Every key cap stays: with no label left the row is the key caps
/// alone, and only a key cap that still does not fit whole is left out, with
/// everything after it. `width` is 0 or more.
std::string Footer(const std::vector<Command>& cmds, int width, const theme::Theme& th);

}  // namespace uikit::components
