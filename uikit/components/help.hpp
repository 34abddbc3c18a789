#pragma once

// Section titles and the help block of key rows.

#include <string>
#include <string_view>
#include <vector>

#include "uikit/theme/theme.hpp"

namespace uikit::components {

/// One help row: a key and what it does.
struct HelpEntry {
  std::string Key;
  std::string Desc;

  bool operator==(const HelpEntry&) const = default;
};

/// One line: " title " in TitleStyle, then a rule of "─" in BorderMuted
/// filling the rest of `width` (none when the title alone is as wide or
/// wider). No background.
std::string SectionTitle(std::string_view title, int width, const theme::Theme& th);

/// `Keycap(key)` and then two blanks and `desc` in TextStyle; not cut to any
/// width.
std::string HelpRow(std::string_view key, std::string_view desc, const theme::Theme& th);

/// `SectionTitle(title, width)` and one `HelpRow` per entry in order, joined
/// by "\n". A row wider than `width` is wrapped, never cut: its description
/// is broken at its words, the later lines standing under its first (or, with
/// little room beside the key cap, every line of it under the cap).
std::string Help(std::string_view title, const std::vector<HelpEntry>& entries, int width,
                 const theme::Theme& th);

}  // namespace uikit::components
