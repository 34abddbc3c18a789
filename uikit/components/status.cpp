/*
 * Builds short inline marks by joining separately styled runs, with each colour taken from the
 * theme passed in.
 */
#include "uikit/components/status.hpp"

#include "uikit/components/cells.hpp"

namespace uikit::components {

std::string DotStatus(std::string_view label, int tone, const theme::Theme& th) {
  // Only an empty label falls back to the tone's word; a label of blanks is kept as given.
  const std::string word = label.empty() ? detail::stateLabel(tone) : std::string(label);
  return th.Fg(detail::stateColor(tone, th)).Render("● " + word);
}

std::string Chip(std::string_view text, const theme::Theme& th) {
  const theme::Style edge = th.Fg(th.ChipBorder).Background(th.ChipBg);
  const theme::Style value = th.Fg(th.ChipValue).Bold().Background(th.ChipBg);
  // Empty text still draws both edges, so the chip is then two cells wide.
  return edge.Render("▏") + value.Render(text) + edge.Render("▕");
}

std::string FocusChip(std::string_view text, const theme::Theme& th) {
  const theme::Style edge = th.Fg(th.Gold).Background(th.ChipBg);
  const theme::Style value = th.Fg(th.Background).Bold().Background(th.Gold);
  return edge.Render("▸") + value.Render(text) + edge.Render("◂");
}

}  // namespace uikit::components
