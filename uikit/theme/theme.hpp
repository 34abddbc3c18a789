#pragma once

// The palette of the interface and the few text styles drawn straight from it.

#include <string_view>

#include "uikit/style/style.hpp"

namespace uikit::theme {

using style::Color;
using style::Style;

/// A colour from "#rrggbb"; anything else gives no colour (the styled-text
/// layer's parser).
using style::Hex;

/// The interface's palette: 39 named colours, a plain value copied freely.
/// Several fields share a value in the default palette; each is still read
/// by its own name.
struct Theme {
  Color Background;
  Color Surface;
  Color SurfaceRaised;
  Color SurfaceGlass;
  Color SurfaceInset;
  Color SurfaceRow;
  Color SurfaceRowAlt;
  Color Border;
  Color BorderBright;
  Color BorderMuted;
  Color Gold;
  Color Bronze;
  Color Title;
  Color Text;
  Color TextMuted;
  Color Value;
  Color Good;
  Color Warn;
  Color Bad;
  Color ChipBg;
  Color ChipBorder;
  Color ChipValue;
  Color KeycapBg;
  Color KeycapBorder;
  Color KeycapText;
  Color TabActiveBg;
  Color TabActiveText;
  Color TabActiveBorder;
  Color TabInactiveBg;
  Color TabInactiveText;
  Color TabInactiveBorder;
  Color TabBandBg;
  Color StatusBarBg;
  Color GoodBadgeBg;
  Color GoodBadgeText;
  Color NeutralBadgeBg;
  Color NeutralBadgeText;
  Color BarFill;
  Color BarEmpty;

  /// A style whose only property is the foreground `c`.
  Style Fg(Color c) const;
  /// `Title` in bold. No background (none of these styles sets one).
  Style TitleStyle() const;
  /// `Text`: card bodies, footer labels, help descriptions.
  Style TextStyle() const;
  /// `TextMuted`.
  Style MutedStyle() const;
  /// `Value`.
  Style ValueStyle() const;

  bool operator==(const Theme&) const = default;
};

/// The default amber-on-black palette.
Theme Default();

}  // namespace uikit::theme
