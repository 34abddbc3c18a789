/*
 * Builds the default palette and the text styles drawn from a palette. The named styles each pass
 * one field of the object they are called on to Fg, which sets it as the foreground of a fresh
 * Style, so they follow an altered Theme as well as the default one.
 */
#include "uikit/theme/theme.hpp"

namespace uikit::theme {

Style Theme::Fg(Color c) const { return Style().Foreground(c); }

// Bold is added on top of what Fg returns; the other named styles return Fg's result as it is.
Style Theme::TitleStyle() const { return Fg(Title).Bold(); }

Style Theme::TextStyle() const { return Fg(Text); }

Style Theme::MutedStyle() const { return Fg(TextMuted); }

Style Theme::ValueStyle() const { return Fg(Value); }

// A field added to Theme needs a line here and a row in the test's table, which pins the count at
// 39.
Theme Default() {
  Theme t;
  t.Background = Hex("#050505");
  t.Surface = Hex("#0a0904");
  t.SurfaceRaised = Hex("#151105");
  t.SurfaceGlass = Hex("#211801");
  t.SurfaceInset = Hex("#120d02");
  t.SurfaceRow = Hex("#1a1303");
  t.SurfaceRowAlt = Hex("#100c03");
  t.Border = Hex("#9a6b00");
  t.BorderBright = Hex("#d7a900");
  t.BorderMuted = Hex("#5a4300");
  // Title, ChipValue, KeycapText and TabActiveText repeat this literal instead of copying the
  // field, so an edit here changes Gold alone.
  t.Gold = Hex("#ffbf00");
  t.Bronze = Hex("#9a6b00");
  t.Title = Hex("#ffbf00");
  t.Text = Hex("#e8e0cf");
  t.TextMuted = Hex("#a8997a");
  t.Value = Hex("#f6a400");
  t.Good = Hex("#5fd46a");
  t.Warn = Hex("#f6a400");
  t.Bad = Hex("#ff5555");
  t.ChipBg = Hex("#261b03");
  t.ChipBorder = Hex("#7a5a00");
  t.ChipValue = Hex("#ffbf00");
  t.KeycapBg = Hex("#3a2d00");
  t.KeycapBorder = Hex("#9a6b00");
  t.KeycapText = Hex("#ffbf00");
  t.TabActiveBg = Hex("#211801");
  t.TabActiveText = Hex("#ffbf00");
  t.TabActiveBorder = Hex("#d7a900");
  t.TabInactiveBg = Hex("#0a0904");
  t.TabInactiveText = Hex("#a8997a");
  t.TabInactiveBorder = Hex("#9a6b00");
  t.TabBandBg = Hex("#0c0902");
  t.StatusBarBg = Hex("#0c0902");
  t.GoodBadgeBg = Hex("#113d18");
  t.GoodBadgeText = Hex("#5fd46a");
  t.NeutralBadgeBg = Hex("#3a2d00");
  t.NeutralBadgeText = Hex("#e8e0cf");
  t.BarFill = Hex("#f6a400");
  t.BarEmpty = Hex("#3a2d00");
  return t;
}

}  // namespace uikit::theme
