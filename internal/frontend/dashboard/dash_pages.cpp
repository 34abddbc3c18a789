// The page below the header of each dashboard tab: the Home page (hero
// card, quick actions, group cards), the five tab pages (one card of facts
// and action chips each) and the Help page. Pages show only what the status
// snapshot holds; anything that would need a live check reads "not checked
// yet".

#include <algorithm>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/dashboard/dashboard.hpp"
#include "internal/installer/state/manifest.hpp"
#include "internal/sys/text.hpp"
#include "uikit/components/card.hpp"
#include "uikit/layout/layout.hpp"
#include "uikit/layout/lines.hpp"
#include "uikit/style/text.hpp"

namespace varnex::frontend {

namespace layout = uikit::layout;
namespace components = uikit::components;
using uikit::theme::Color;
using uikit::theme::Style;

namespace {

// Each action takes two body lines, so the card's body has at most 10 lines. That count is also
// the minimum height of the hero's body beside it.
constexpr int kQuickActionsMax = 5;

std::string capturedWord(bool set) { return set ? "exists" : "not captured yet"; }
std::string existsWord(bool set) { return set ? "exists" : "missing"; }
std::string presentOrMissing(bool set) { return set ? "present" : "missing"; }

// Width is the outer width of the card. Callers fit the body to width - 4 beforehand, leaving room
// for the border and padding on both sides.
std::string drawCard(const std::string& title, const Lines& body, int width, const Theme& th) {
  return components::Card{title, sys::Join(body, "\n"), width, 0}.Render(th);
}

// Splits the block so that one element is one screen line. The page code uses the size of its line
// list as a y position, so a multi-line string pushed whole would shift every placement below it.
void append(Lines& out, const std::string& block) {
  for (auto& l : sys::Split(block, "\n")) out.push_back(std::move(l));
}

// Counts newlines plus one, so "a\nb" is 2 and an empty block is 1. A block must not end in a
// newline, or the height would be one too many.
int lineCount(const std::string& block) {
  return static_cast<int>(std::count(block.begin(), block.end(), '\n')) + 1;
}

// A styled line cut to `w` cells. A line that fits comes back unchanged;
// one that does not loses its styling, since a styled text cannot be cut
// cell by cell (only reached at widths far below the dashboard's).
std::string cutStyled(const std::string& line, int w, const Style& fallback) {
  if (layout::Width(line) <= w) return line;
  return fallback.Render(layout::Truncate(uikit::style::StripEscapes(line), w));
}

}  // namespace

// Draws one line per row and cuts values that do not fit, unlike dashWrappedFactTable, which
// continues them on further lines. An empty list gives an empty string.
std::string dashFactTable(const std::vector<KV>& rows, int width, const Theme& th) {
  if (rows.empty()) return "";
  const int w = std::max(1, width);
  int widest = 0;
  for (const KV& r : rows) widest = std::max(widest, layout::Width(r.Key));
  // The key column is as wide as the widest key, but at most half the table. With a width of 40
  // and a widest key of 14, the value gets 40 - 14 - 2 = 24 cells.
  const int keyW = layout::Clamp(widest, 0, std::max(1, w / 2));
  int valueW = w - keyW - 2;
  // At a width of 1 the key column takes 1 cell and the value would get 1 - 1 - 2 = -2, so at
  // least one cell is kept.
  if (valueW <= 0) valueW = 1;
  // Each segment sets the surface colour itself, the two-space gap included, so the card's
  // background has no holes between key and value.
  const Style key = th.MutedStyle().Background(th.Surface);
  const Style gap = th.TextStyle().Background(th.Surface);
  const Style value = th.ValueStyle().Background(th.Surface);
  Lines out;
  out.reserve(rows.size());
  for (const KV& r : rows) {
    out.push_back(key.Render(layout::PadRight(r.Key, keyW)) + gap.Render("  ") +
                  value.Render(layout::Truncate(r.Value, valueW)));
  }
  return sys::Join(out, "\n");
}

// Uses the same column split as dashFactTable, but a row may take several lines. Callers must
// count the lines of the result and not the rows, since the positions of chips and cards below
// depend on it.
std::string dashWrappedFactTable(const std::vector<KV>& rows, int width, const Theme& th) {
  if (rows.empty()) return "";
  const int w = std::max(1, width);
  int widest = 0;
  for (const KV& r : rows) widest = std::max(widest, layout::Width(r.Key));
  // For a width of 20 and a widest key of 14, the key column is 10 and the value column 20 - 10 -
  // 2 = 8.
  const int keyW = layout::Clamp(widest, 0, std::max(1, w / 2));
  const int valueW = std::max(1, w - keyW - 2);
  const Style key = th.MutedStyle().Background(th.Surface);
  const Style gap = th.TextStyle().Background(th.Surface);
  const Style value = th.ValueStyle().Background(th.Surface);
  Lines out;
  for (const KV& r : rows) {
    // A value wider than its column goes on under itself, never cut; a key
    // wider than its column (half the table) is the one thing cut.
    const Lines pieces = layout::fitLine(r.Value, valueW);
    // Only the first piece has the key beside it. Later pieces get a blank key cell of the same
    // width, which keeps them aligned under the value.
    for (size_t i = 0; i < pieces.size(); i++) {
      const std::string k = i == 0 ? layout::Truncate(r.Key, keyW) : std::string();
      out.push_back(key.Render(layout::PadRight(k, keyW)) + gap.Render("  ") +
                    value.Render(pieces[i]));
    }
  }
  return sys::Join(out, "\n");
}

// Returns the body together with the index of its first chip line, which the caller passes on as
// actionBodyLine for placing the chips. Blank lines go in front of the chips until the body has at
// least minLines lines; a longer body is left as it is.
std::pair<Lines, int> dashHeroBody(const Model& m, const dashStatus& st, int bodyWidth,
                                   int heightClass, int minLines) {
  const int w = std::max(1, bodyWidth);
  const Theme cardTheme = dashCardTheme(m, dashActiveGroup(m) == 0);
  const auto copy = st.homeCopy();
  Lines out = {layout::Truncate(copy[0], w)};
  // Height class 0 keeps only the first line of the copy. In the setup state the other classes
  // show three steps instead of the second line, which moves the chips two lines further down.
  if (heightClass != 0) {
    if (st.homeState() == kHomeNeedsSetup) {
      out.push_back("1. Choose/download a known-working model.");
      out.push_back("2. Generate and activate a launch profile.");
      out.push_back("3. Start the local API.");
    } else {
      out.push_back(layout::Truncate(copy[1], w));
    }
  }
  out.push_back("");
  // Exact names go on under themselves where they are wider than their
  // column, never cut.
  append(out, dashWrappedFactTable({{"Profile", orElse(st.profileName, "none")},
                                    {"Model", orElse(st.model, "unset")},
                                    {"Image", orElse(st.image, "unset")},
                                    {"API", st.api()}},
                                   w, cardTheme));
  // Packed before the padding, because the number of chip lines decides how many blank lines are
  // needed. One chip line with minLines 10 and 7 lines above it gets two blanks.
  const Lines chips = packPills(dashActionChips(m, dashHomeButtons(st)), w);
  // Level the chips with the quick-actions card's last row.
  while (static_cast<int>(out.size() + chips.size()) < minLines) out.push_back("");
  // Must be read after the padding and before the chips are inserted; at any other point it would
  // not be the index of the first chip line.
  const int firstChip = static_cast<int>(out.size());
  out.insert(out.end(), chips.begin(), chips.end());
  return {out, firstChip};
}

// Every action gives exactly two lines, label and description, whatever the width. The hitboxes
// count on this fixed step, so a wrapped description would move the rows away from their click
// areas.
Lines dashQuickActionsBody(const Model& m, const dashStatus& st, int bodyWidth) {
  const Theme& th = m.theme;
  const int w = std::max(1, bodyWidth);
  const auto actions = dashHomeButtons(st);
  Lines out;
  const int n = std::min(static_cast<int>(actions.size()), kQuickActionsMax);
  for (int i = 0; i < n; i++) {
    const std::string label = dashActionLabel(actions[i]);
    // Fills the line so that ">" is in the last column: with 40 cells and a 16-cell label the gap
    // is 40 - 16 - 1 = 23. At least one space remains even if the label is too long.
    const int gap = std::max(1, w - layout::Width(label) - 1);
    if (layout::Width(label) + gap + 1 <= w) {
      out.push_back(th.ValueStyle().Render(label) + std::string(static_cast<size_t>(gap), ' ') +
                    th.Fg(th.Gold).Bold().Render(">"));
    } else {
      // Reached when the label has w - 1 cells or more. The plain text is cut first and styled
      // afterwards, so no escape sequence is cut, and the arrow loses its gold style.
      out.push_back(th.ValueStyle().Render(
          layout::Truncate(label + std::string(static_cast<size_t>(gap), ' ') + ">", w)));
    }
    out.push_back(th.MutedStyle().Render(
        layout::Truncate("  " + dashQuickDescription(actions[i].shortLabel), w)));
  }
  return out;
}

Lines dashSecondaryBody(const Model& m, const dashStatus& st, const dashGroup& g, int bodyWidth,
                        int heightClass, const Theme& cardTheme) {
  const int w = std::max(1, bodyWidth);
  std::vector<KV> rows = dashStatusKVs(g, st);
  // The first two rows at height class 0, three at class 1, four at 2; a
  // name wider than its column goes on under itself, never cut, and the
  // card grows by the lines it takes.
  const size_t keep = heightClass == 0 ? 2 : (heightClass == 1 ? 3 : 4);
  // Dropped before the table is built, so a long key in a row that is not shown cannot widen the
  // key column.
  if (rows.size() > keep) rows.resize(keep);
  Lines out;
  const std::string table = dashWrappedFactTable(rows, w, cardTheme);
  if (!rows.empty()) {
    for (auto& l : sys::Split(table, "\n")) out.push_back(cutStyled(l, w, m.theme.TextStyle()));
  }
  const size_t want = heightClass == 0 ? 2 : 4;
  // Only ever lengthens the body. At height class 1, three one-line facts get one blank line to
  // reach 4, while a body with wrapped names keeps its extra lines.
  if (out.size() < want) out.resize(want);
  return out;
}

// Below 120 columns the hero has the full width and quick stays empty, which is how
// renderHomeDashboard knows that there is no second card.
dashHeroRow renderHeroAndQuickActions(const Model& m, const dashStatus& st, int width,
                                      int heightClass) {
  dashHeroRow row;
  const Theme heroTheme = dashCardTheme(m, dashActiveGroup(m) == 0);
  if (width < 120) {
    row.heroWidth = width;
    auto [body, first] = dashHeroBody(m, st, width - 4, heightClass, 0);
    row.hero = drawCard(st.homeTitle(), body, width, heroTheme);
    row.firstChipLine = first;
    return row;
  }
  // Integer division rounds the hero down and the quick card takes the remainder, so both plus the
  // one-cell gap add up to the full width. For 125 columns that is 87 + 1 + 37.
  row.heroWidth = width * 70 / 100;
  row.quickWidth = width - row.heroWidth - 1;
  // Built before the hero, because the number of its lines is the minimum length passed to
  // dashHeroBody.
  const Lines quick = dashQuickActionsBody(m, st, row.quickWidth - 4);
  row.quick = drawCard("Quick Actions", quick, row.quickWidth, dashCardTheme(m, false));
  auto [body, first] =
      dashHeroBody(m, st, row.heroWidth - 4, heightClass, static_cast<int>(quick.size()));
  row.hero = drawCard(st.homeTitle(), body, row.heroWidth, heroTheme);
  row.firstChipLine = first;
  return row;
}

// Builds the lines and the placements side by side. Placements use page coordinates with the hero
// at y 0, so any change to the lines pushed here must keep the matching y and h in step.
dashPage renderHomeDashboard(const Model& m, const dashStatus& st, int width, int heightClass) {
  dashPage page;
  const auto hero = renderHeroAndQuickActions(m, st, width, heightClass);
  const auto actions = dashHomeButtons(st);
  const std::string heroRow = hero.quick.empty() ? hero.hero : layout::Row({hero.hero, hero.quick});
  page.placements.push_back({.group = 0,
                             .x = 0,
                             .y = 0,
                             .w = hero.heroWidth,
                             .h = lineCount(hero.hero),
                             .actionBodyLine = hero.firstChipLine,
                             .actions = actions});
  // The second card of group 0 repeats the same actions. The quick flag marks them as full-width
  // rows that start on the first body line, not as packed pills.
  if (!hero.quick.empty()) {
    page.placements.push_back({.group = 0,
                               .x = hero.heroWidth + 1,
                               .y = 0,
                               .w = hero.quickWidth,
                               .h = lineCount(hero.quick),
                               .actionBodyLine = 0,
                               .actions = actions,
                               .quick = true});
  }
  append(page.lines, heroRow);
  page.lines.push_back("");

  const auto groups = dashGroups();
  // One column below 120, two from 120 to 159, and four from 160 on.
  const int n = width < 120 ? 1 : (width < 160 ? 2 : 4);
  const std::vector<int> cols = layout::Columns(width, n);
  const int active = dashActiveGroup(m);
  // Starts at 1 because group 0 is the hero card already drawn above.
  for (int first = 1; first < static_cast<int>(groups.size()); first += n) {
    // Read before the row is appended, so it is the page line on which these cards begin.
    const int rowY = static_cast<int>(page.lines.size());
    std::vector<std::string> cards;
    // The cards of a row are as tall as its tallest: a name that goes on
    // under itself makes the whole row taller.
    std::vector<Lines> bodies;
    size_t tallest = 0;
    // The first pass only builds the bodies, since the height of a row is known once its last card
    // has been measured. The bound on groups.size() covers a last row with fewer cards than
    // columns.
    for (int c = 0; c < n && first + c < static_cast<int>(groups.size()); c++) {
      const int g = first + c;
      bodies.push_back(dashSecondaryBody(m, st, groups[g], cols[c] - 4, heightClass,
                                         dashCardTheme(m, g == active)));
      tallest = std::max(tallest, bodies.back().size());
    }
    int x = 0;
    for (int c = 0; c < static_cast<int>(bodies.size()); c++) {
      const int g = first + c;
      const int cw = cols[c];
      const Theme th = dashCardTheme(m, g == active);
      Lines& body = bodies[c];
      // Only adds blank lines, because tallest is the maximum of this row's bodies.
      body.resize(tallest);
      cards.push_back(drawCard(groups[g].title, body, cw, th));
      // These cards have no actions. The body line given is one past the last, so it points at no
      // content.
      page.placements.push_back({.group = g,
                                 .x = x,
                                 .y = rowY,
                                 .w = cw,
                                 .h = lineCount(cards.back()),
                                 .actionBodyLine = static_cast<int>(body.size())});
      // The extra cell is the gap between cards. It must match the spacing of the drawn row, or
      // the boxes would drift by one cell with each card.
      x += cw + 1;
    }
    append(page.lines, layout::Row(cards));
    page.lines.push_back("");
  }
  const Lines strip = renderBottomHelpStrip(m, width);
  page.lines.insert(page.lines.end(), strip.begin(), strip.end());
  return page;
}

// Lays out the body as purpose, facts, fact note, note and chips. The two notes differ: factNote
// is wrapped and shown at every height class, while note is cut to one line and dropped at height
// class 0.
dashPage renderDashboardActionPage(const Model& m, int width, int heightClass,
                                   const std::string& title, const std::string& purpose,
                                   const std::vector<KV>& facts, const std::string& note,
                                   const std::vector<dashAction>& actions, int focus,
                                   const std::string& factNote) {
  const int w = std::max(1, width - 4);
  const Theme th = dashCardTheme(m, false);
  Lines body = {layout::Truncate(purpose, w), ""};
  // A tab's facts are where a name is read whole: an image reference, a
  // model, a path goes on under itself, never cut.
  if (!facts.empty()) append(body, dashWrappedFactTable(facts, w, th));
  if (!factNote.empty()) {
    for (auto& l : layout::fitLine(factNote, w)) body.push_back(std::move(l));
  }
  if (heightClass != 0 && !note.empty()) {
    body.push_back("");
    body.push_back(layout::Truncate(note, w));
  }
  body.push_back("");
  // Taken just before the chips are inserted. On the "Logs" page the purpose, a blank, three
  // one-line facts and another blank give index 6.
  const int firstChip = static_cast<int>(body.size());
  const Lines chips = packPills(dashActionChips(m, actions, focus), w);
  body.insert(body.end(), chips.begin(), chips.end());

  dashPage page;
  const std::string card = drawCard(title, body, width, th);
  append(page.lines, card);
  page.lines.push_back("");
  const Lines strip = renderBottomHelpStrip(m, width);
  page.lines.insert(page.lines.end(), strip.begin(), strip.end());
  // Group -1 ties the card to none of the home groups, which count from 0. The chips are found
  // through firstChip and the same actions that were packed above.
  page.placements.push_back({.group = -1,
                             .x = 0,
                             .y = 0,
                             .w = width,
                             .h = lineCount(card),
                             .actionBodyLine = firstChip,
                             .actions = actions});
  return page;
}

// Names that are empty in the snapshot are replaced by a word, so no fact is left without a value.
dashPage renderModelDashboard(const Model& m, const dashStatus& st, int width, int heightClass) {
  return renderDashboardActionPage(
      m, width, heightClass, "Model", "Understand and manage model/profile selection.",
      {{"Active profile", orElse(st.profileName, "none")},
       {"Active model", orElse(st.model, "unset")},
       {"Runtime image", orElse(st.image, "unset")},
       {"Model root", orElse(st.modelRoot, "unset")}},
      "A profile saves how Varnex launches one model.", dashPageActions("Model"), dashPageFocus(m));
}

// The status is a fixed text, as the snapshot says nothing about a running server. The scheme is
// added here because st.api() has only the address, and profile and model fall back separately, so
// with neither set the row reads "none / unset".
dashPage renderServerDashboard(const Model& m, const dashStatus& st, int width, int heightClass) {
  return renderDashboardActionPage(
      m, width, heightClass, "Server", "Operate the local OpenAI-compatible vLLM server.",
      {{"Server status", "not checked yet"},
       {"API URL", "http://" + st.api()},
       {"Container", orElse(st.container, "unset")},
       {"tmux target", "vllm:vllm-server"},
       {"Profile/model", orElse(st.profileName, "none") + " / " + orElse(st.model, "unset")}},
      "", dashPageActions("Server"), dashPageFocus(m));
}

// The hint about a missing manifest is passed as the fact note and not as the note, so it stays
// visible at height class 0.
dashPage renderSetupDashboard(const Model& m, const dashStatus& st, int width, int heightClass) {
  return renderDashboardActionPage(
      m, width, heightClass, "Setup", "First-run and maintenance setup.",
      {{"State root", orElse(st.stateRoot, "unset")},
       {"Model root", orElse(st.modelRoot, "unset")},
       {"Manifest", presentOrMissing(st.manifestPresent)},
       {"Runtime image", orElse(st.image, "not selected")},
       {"Update status", "not checked yet"}},
      "Setup checks the machine, prepares storage, selects a model, and creates a profile.",
      dashPageActions("Setup"), dashPageFocus(m),
      // A missing manifest names the one way it is recorded.
      st.manifestPresent
          ? std::string()
          : "Record the manifest: " + std::string(installer::kRecordManifestRoad) + ".");
}

// Combines the snapshot with results of earlier checks kept in the model, and the two are ranked
// differently. For VRAM, a hardware capture wins and the last memory reading is used only without
// one; for the xpu/GPU status, the last check wins whenever there is one.
dashPage renderHardwareDashboard(const Model& m, const dashStatus& st, int width, int heightClass) {
  return renderDashboardActionPage(
      m, width, heightClass, "Hardware", "Inspect Intel GPU and PCIe state.",
      {{"GPU capture", capturedWord(st.hardwareCaptured)},
       {"PCIe status", m.pcieLastCheck.empty() ? std::string("not checked yet") : m.pcieLastCheck},
       {"VRAM",
        !st.hardwareCaptured && !m.xpuLastMemory.empty() ? m.xpuLastMemory : st.vramSummary()},
       {"xpu/GPU status", m.xpuLastCheck.empty() ? st.gpuSummary() : m.xpuLastCheck}},
      "", dashPageActions("Hardware"), dashPageFocus(m));
}

// A preview note replaces the "Last launch" word entirely, even when lastLaunchFound is set.
dashPage renderLogsDashboard(const Model& m, const dashStatus& st, int width, int heightClass) {
  return renderDashboardActionPage(
      m, width, heightClass, "Logs", "Troubleshoot runtime state without exposing too much.",
      {{"Current log", existsWord(st.logExists)},
       {"Last launch", st.lastPreviewNote.empty() ? existsWord(st.lastLaunchFound)
                                                  : "none — " + st.lastPreviewNote},
       {"Debug target", "vllm:debug"}},
      "", dashPageActions("Logs"), dashPageFocus(m));
}

// Returns one block, not lines, because layout::Row needs whole blocks to set two cards side by
// side. Each input line is wrapped on its own, so separate lines are never joined into one
// paragraph.
std::string renderHelpCardBlock(const Model& m, int width, const std::string& title,
                                const std::vector<std::string>& lines) {
  const int w = std::max(1, width - 4);
  Lines body;
  body.reserve(lines.size());
  // Prose is wrapped as every card wraps it, never cut.
  for (const auto& l : lines) {
    for (auto& piece : layout::fitLine(l, w)) body.push_back(std::move(piece));
  }
  return drawCard(title, body, width, dashCardTheme(m, false));
}

Lines renderHelpCard(const Model& m, int width, const std::string& title,
                     const std::vector<std::string>& lines) {
  return sys::Split(renderHelpCardBlock(m, width, title, lines), "\n");
}

// Hands the table to the card directly, since it is already a joined string, which drawCard would
// have to be given as lines.
Lines renderHelpKVCard(const Model& m, int width, const std::string& title,
                       const std::vector<KV>& rows) {
  const Theme th = dashCardTheme(m, false);
  const std::string table = dashWrappedFactTable(rows, std::max(1, width - 4), th);
  return sys::Split(components::Card{title, table, width, 0}.Render(th), "\n");
}

// Gathers a snapshot of its own. A caller that already holds one should use the other overload, so
// that the whole frame shows the same state.
Lines renderHelpDashboard(const Model& m, int width) {
  return renderHelpDashboard(m, gatherDashStatus(m), width);
}

// Indexes cards 0 to 3 without a check, so dashHelpCards must return at least four. From 120
// columns on, the second and third share a row; below that they are stacked in the same order.
Lines renderHelpDashboard(const Model& m, const dashStatus& st, int width) {
  // The address the other tabs show: the port in effect.
  const std::string api = st.api();
  const auto cards = dashHelpCards(api);
  Lines out = renderHelpCard(m, width, cards[0].title, cards[0].lines);
  out.push_back("");
  if (width < 120) {
    append(out, renderHelpCardBlock(m, width, cards[1].title, cards[1].lines));
    out.push_back("");
    append(out, renderHelpCardBlock(m, width, cards[2].title, cards[2].lines));
  } else {
    const std::vector<int> cols = layout::Columns(width, 2);
    append(out, layout::Row({renderHelpCardBlock(m, cols[0], cards[1].title, cards[1].lines),
                             renderHelpCardBlock(m, cols[1], cards[2].title, cards[2].lines)}));
  }
  out.push_back("");
  append(out, renderHelpCardBlock(m, width, cards[3].title, cards[3].lines));
  out.push_back("");
  const Lines words = renderHelpKVCard(m, width, "What these words mean", dashHelpWords(api));
  out.insert(out.end(), words.begin(), words.end());
  out.push_back("");
  const Lines goals = renderHelpKVCard(m, width, "Common goals", dashHelpGoals());
  out.insert(out.end(), goals.begin(), goals.end());
  out.push_back("");
  const Lines strip = renderBottomHelpStrip(m, width);
  out.insert(out.end(), strip.begin(), strip.end());
  return out;
}

// Shorter text is filled with spaces, other text goes through Truncate, and a negative width
// counts as 0. "Guide:" in a cell of 8 gets two spaces. Styled text should already fit, since a
// cut could run through its escape sequences.
std::string padCell(std::string_view text, int width) {
  const int w = std::max(0, width);
  // The kit's Width skips whole escape sequences, so a styled cell measures
  // as its text.
  const int have = layout::Width(text);
  if (have < w) return std::string(text) + std::string(static_cast<size_t>(w - have), ' ');
  return layout::Truncate(text, w);
}

// Returns a single line filled to the strip's width. The variable used tracks the visible cells
// separately, because the string also holds escape sequences and its length says nothing about the
// width.
std::string dashSimpleStripLine(const Theme& th, int width, Color bg,
                                const std::vector<dashStripCell>& cells) {
  std::string line;
  int used = 0;
  for (size_t i = 0; i < cells.size(); i++) {
    if (i > 0) {
      line += "  ";
      used += 2;
    }
    // The text is cut before it is styled, so no escape sequence is ever
    // measured or cut as text.
    const std::string text = padCell(
        cells[i].style.Render(layout::Truncate(cells[i].text, cells[i].width)), cells[i].width);
    line += text;
    used += layout::Width(text);
  }
  const int w = std::max(1, width);
  // The cells can ask for more than the strip has: at a width of 15, the first cell of 18 plus the
  // separator already makes 20. The line is then cut as plain text and loses the styles of its
  // cells.
  if (used > w) {
    line = layout::Truncate(uikit::style::StripEscapes(line), w);
    // Measured again because a cut may end short of the limit, for instance before a double-width
    // character; the padding below fills the rest.
    used = layout::Width(line);
  }
  // Added before the final style is applied, so the background colour reaches the right edge.
  if (used < w) line += std::string(static_cast<size_t>(w - used), ' ');
  return th.Fg(th.Text).Background(bg).Render(line);
}

// Gives two lines. The second cell takes what the first and the two-space separator leave: width -
// 18 - 2 = width - 20 on the first line and width - 8 - 2 = width - 10 on the second. Changing a
// label's width means changing the matching subtraction.
Lines renderBottomHelpStrip(const Model& m, int width) {
  const Theme& th = m.theme;
  const Style gold = th.Fg(th.Gold).Bold();
  const Style muted = th.Fg(th.TextMuted);
  return {
      dashSimpleStripLine(
          th, width, th.StatusBarBg,
          {{"How Varnex works:", gold, 18},
           {"choose a model, start the server, connect a client.", muted, width - 20}}),
      dashSimpleStripLine(th, width, th.StatusBarBg,
                          {{"Guide:", gold, 8}, {"Help tab · Keys: ?", muted, width - 10}}),
  };
}

}  // namespace varnex::frontend
