#include "uikit/components/help.hpp"

#include "uikit/components/footer.hpp"
#include "uikit/layout/layout.hpp"
#include "uikit/layout/lines.hpp"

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

namespace {

// The fewest cells a description keeps beside its key cap; with less room
// it goes on lines of its own under the cap.
constexpr int kMinDescRoom = 16;

// One entry as lines no wider than `width`: the row when it fits, else the
// description broken at its words (`layout::fitLine`), its later lines
// under its first.
std::vector<std::string> helpLines(const HelpEntry& e, int width, const theme::Theme& th) {
  const int lead = layout::Width(e.Key) + 4;  // the key cap and two blanks
  if (lead + layout::Width(e.Desc) <= width) return {HelpRow(e.Key, e.Desc, th)};
  const bool beside = width - lead >= kMinDescRoom;
  const int indent = beside ? lead : 2;
  std::vector<std::string> pieces = layout::fitLine(e.Desc, width - indent);
  std::vector<std::string> out;
  if (beside) {
    out.push_back(HelpRow(e.Key, pieces.front(), th));
    pieces.erase(pieces.begin());
  } else {
    out.push_back(Keycap(e.Key, th));
  }
  for (const auto& p : pieces) {
    const size_t text = p.find_first_not_of(' ');
    out.push_back(th.TextStyle().Render(std::string(static_cast<size_t>(indent), ' ') +
                                        (text == std::string::npos ? "" : p.substr(text))));
  }
  return out;
}

}  // namespace

std::string Help(std::string_view title, const std::vector<HelpEntry>& entries, int width,
                 const theme::Theme& th) {
  std::string out = SectionTitle(title, width, th);
  for (const HelpEntry& e : entries) {
    for (const auto& line : helpLines(e, width, th)) {
      out += '\n';
      out += line;
    }
  }
  return out;
}

}  // namespace uikit::components
