#include "uikit/components/help.hpp"

#include "uikit/components/footer.hpp"
#include "uikit/layout/layout.hpp"

namespace uikit::components {

std::string SectionTitle(std::string_view title, int width, const theme::Theme& th) {
  const std::string head = " " + std::string(title) + " ";
  std::string rule;
  for (int i = layout::Width(head); i < width; ++i) rule += "─";
  return th.TitleStyle().Render(head) + th.Fg(th.BorderMuted).Render(rule);
}

std::string HelpRow(std::string_view key, std::string_view desc, const theme::Theme& th) {
  return Keycap(key, th) + th.TextStyle().Render("  " + std::string(desc));
}

std::string Help(std::string_view title, const std::vector<HelpEntry>& entries, int width,
                 const theme::Theme& th) {
  std::string out = SectionTitle(title, width, th);
  for (const HelpEntry& e : entries) {
    out += '\n';
    out += HelpRow(e.Key, e.Desc, th);
  }
  return out;
}

}  // namespace uikit::components
