/*
 * Pins the default palette and the styles built from it. One table drives the palette test, which
 * checks the memory layout of Theme as well as its values, so adding, removing or reordering a
 * field means editing the table too. The other tests alter their own copy of the palette to show
 * that fields are independent and that each style reads the right one.
 */
#include "uikit/theme/theme.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace uikit::theme {
namespace {

// The default palette, field by field in declaration order.
struct PaletteRow {
  const char* name;
  // A pointer to member lets one loop both read the field and find its offset in the object.
  Color Theme::*field;
  // Compared as text with ToHex(), so it must match that output exactly, lower-case digits
  // included.
  const char* hex;
};
// Row order matters: the loop turns a row's index into the expected offset of its field.
const PaletteRow kPalette[] = {
    {"Background", &Theme::Background, "#050505"},
    {"Surface", &Theme::Surface, "#0a0904"},
    {"SurfaceRaised", &Theme::SurfaceRaised, "#151105"},
    {"SurfaceGlass", &Theme::SurfaceGlass, "#211801"},
    {"SurfaceInset", &Theme::SurfaceInset, "#120d02"},
    {"SurfaceRow", &Theme::SurfaceRow, "#1a1303"},
    {"SurfaceRowAlt", &Theme::SurfaceRowAlt, "#100c03"},
    {"Border", &Theme::Border, "#9a6b00"},
    {"BorderBright", &Theme::BorderBright, "#d7a900"},
    {"BorderMuted", &Theme::BorderMuted, "#5a4300"},
    {"Gold", &Theme::Gold, "#ffbf00"},
    {"Bronze", &Theme::Bronze, "#9a6b00"},
    {"Title", &Theme::Title, "#ffbf00"},
    {"Text", &Theme::Text, "#e8e0cf"},
    {"TextMuted", &Theme::TextMuted, "#a8997a"},
    {"Value", &Theme::Value, "#f6a400"},
    {"Good", &Theme::Good, "#5fd46a"},
    {"Warn", &Theme::Warn, "#f6a400"},
    {"Bad", &Theme::Bad, "#ff5555"},
    {"ChipBg", &Theme::ChipBg, "#261b03"},
    {"ChipBorder", &Theme::ChipBorder, "#7a5a00"},
    {"ChipValue", &Theme::ChipValue, "#ffbf00"},
    {"KeycapBg", &Theme::KeycapBg, "#3a2d00"},
    {"KeycapBorder", &Theme::KeycapBorder, "#9a6b00"},
    {"KeycapText", &Theme::KeycapText, "#ffbf00"},
    {"TabActiveBg", &Theme::TabActiveBg, "#211801"},
    {"TabActiveText", &Theme::TabActiveText, "#ffbf00"},
    {"TabActiveBorder", &Theme::TabActiveBorder, "#d7a900"},
    {"TabInactiveBg", &Theme::TabInactiveBg, "#0a0904"},
    {"TabInactiveText", &Theme::TabInactiveText, "#a8997a"},
    {"TabInactiveBorder", &Theme::TabInactiveBorder, "#9a6b00"},
    {"TabBandBg", &Theme::TabBandBg, "#0c0902"},
    {"StatusBarBg", &Theme::StatusBarBg, "#0c0902"},
    {"GoodBadgeBg", &Theme::GoodBadgeBg, "#113d18"},
    {"GoodBadgeText", &Theme::GoodBadgeText, "#5fd46a"},
    {"NeutralBadgeBg", &Theme::NeutralBadgeBg, "#3a2d00"},
    {"NeutralBadgeText", &Theme::NeutralBadgeText, "#e8e0cf"},
    {"BarFill", &Theme::BarFill, "#f6a400"},
    {"BarEmpty", &Theme::BarEmpty, "#3a2d00"},
};

TEST(Default, EveryColourInFieldOrder) {
  const Theme th = Default();
  // The record holds exactly the 39 colours of the table and nothing else.
  static_assert(std::size(kPalette) == 39);
  // A field without a row makes Theme larger than 39 colours and stops the test here, before the
  // offsets are looked at.
  ASSERT_EQ(sizeof(Theme), std::size(kPalette) * sizeof(Color));
  const auto* base = reinterpret_cast<const char*>(&th);
  for (size_t i = 0; i < std::size(kPalette); ++i) {
    const PaletteRow& row = kPalette[i];
    const Color& c = th.*row.field;
    // Row 2, SurfaceRaised, must start 2 * sizeof(Color) bytes into the object; two swapped fields
    // fail here even when their colours are equal.
    EXPECT_EQ(reinterpret_cast<const char*>(&c) - base,
              static_cast<std::ptrdiff_t>(i * sizeof(Color)))
        << row.name << " is not field " << i + 1;
    // The last comparison alone would pass if palette and table held the same malformed string, as
    // both sides would be unset colours.
    EXPECT_TRUE(c.set) << row.name;
    EXPECT_EQ(c.ToHex(), row.hex) << row.name;
    EXPECT_EQ(c, Hex(row.hex)) << row.name;
  }
}

TEST(Default, SharedValuesStayFieldsOfTheirOwn) {
  // Changing one of the fields that share "#ffbf00" leaves the others alone.
  Theme th = Default();
  th.Title = Hex("#123456");
  EXPECT_EQ(th.Gold.ToHex(), "#ffbf00");
  EXPECT_EQ(th.ChipValue.ToHex(), "#ffbf00");
  EXPECT_EQ(th.KeycapText.ToHex(), "#ffbf00");
  EXPECT_EQ(th.TabActiveText.ToHex(), "#ffbf00");
  // Equality is defaulted and covers every field, so the one changed Title is enough to make the
  // palettes differ.
  EXPECT_NE(th, Default());
  EXPECT_EQ(Default(), Default());
}

TEST(Theme, Styles) {
  Theme th = Default();
  // Distinct colours so that a style reading the wrong field shows.
  th.Title = Hex("#000001");
  // By default Text shares its value with NeutralBadgeText, TextMuted with TabInactiveText and
  // Value with Warn, so a mix-up between them would go unseen without these overrides.
  th.Text = Hex("#000002");
  th.TextMuted = Hex("#000003");
  th.Value = Hex("#000004");
  struct Case {
    const char* name;
    Style got;
    Color fg;
    bool bold;
  };
  // Built after the overrides, because each style takes its colour from th when it is called.
  const Case cases[] = {
      {"Fg", th.Fg(Hex("#abcdef")), Hex("#abcdef"), false},
      {"TitleStyle", th.TitleStyle(), th.Title, true},
      {"TextStyle", th.TextStyle(), th.Text, false},
      {"MutedStyle", th.MutedStyle(), th.TextMuted, false},
      {"ValueStyle", th.ValueStyle(), th.Value, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.fg(), c.fg) << c.name;
    EXPECT_EQ(c.got.bold(), c.bold) << c.name;
    EXPECT_FALSE(c.got.bg().set) << c.name << " sets a background";
    EXPECT_EQ(c.got.padding_left(), 0) << c.name;
    EXPECT_EQ(c.got.padding_right(), 0) << c.name;
  }
}

TEST(Hex, IsTheColourParser) {
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(Hex("#9a6b00"), (Color{0x9a, 0x6b, 0x00, true}));
  // Without the leading "#" the result is an unset colour, not an error.
  EXPECT_FALSE(Hex("9a6b00").set);
}

}  // namespace
}  // namespace uikit::theme
