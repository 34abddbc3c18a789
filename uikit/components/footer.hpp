#pragma once

// The footer: a rule and the rows of key hints, every key with its word.

#include <functional>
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

/// The shorter word of a hint's label, "" when it has none; the footer uses
/// the shorter words only when they save it a row.
using ShortWords = std::function<std::string(const std::string& label)>;

/// A key as a solid cap: `key` in bold KeycapText on KeycapBg with one blank
/// of padding on each side (two cells wider than `key`).
std::string Keycap(std::string_view key, const theme::Theme& th);

/// The hints as the footer draws them `width` cells wide, row by row, each
/// with the word it is drawn with. Every key keeps a word: the hints go on
/// one row when they fit with their own words; else on one row with the
/// shorter words of `shorter`; else on as few rows as hold them, with their
/// own words when those need no more rows than the shorter ones. A row is
/// filled in order before the next begins. A hint wider than the whole row
/// stands alone, its word cut with "…". No hints give one empty row.
std::vector<std::vector<Command>> FooterRows(const std::vector<Command>& cmds, int width,
                                             const ShortWords& shorter = {});

/// The lines the footer takes: the rule and its key rows (2 or more).
int FooterHeight(const std::vector<Command>& cmds, int width, const ShortWords& shorter = {});

/// The footer `width` cells wide: a rule of "─" in Border on Background,
/// then the key rows of `FooterRows` on StatusBarBg, each hint's key cap and
/// " " and its word, hints two blanks apart. `width` is 0 or more.
std::string Footer(const std::vector<Command>& cmds, int width, const theme::Theme& th,
                   const ShortWords& shorter = {});

}  // namespace uikit::components
