// What the dashboard keeps on its model between calls. A key is handled,
// the window settled and the frame drawn, and each of them asks for the
// dashboard several times (the drawing, the footer's hints, the scroll
// limit, the keys, the mouse); the state files are read once a step of the
// loop and the dashboard is laid out again only when what it is made from
// changed: the snapshot, the size, the tab, the focus, the hover, the theme
// or the last checks it shows.

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/dashboard/dashboard.hpp"

namespace varnex::frontend {

namespace {

// Everything of the model the tab bar, the status strip and the pages read,
// and the snapshot they draw.
struct dashInputs {
  dashStatus status;
  int width = 0;
  int height = 0;
  std::string tab;
  int focus = 0;
  int hoverGroup = -1;
  std::string hoverTab;
  Theme theme;
  std::string pcieLastCheck;
  std::string xpuLastCheck;
  std::string xpuLastMemory;

  bool operator==(const dashInputs&) const = default;
};

dashInputs inputsOf(const Model& m, const dashStatus& st, int width) {
  return {.status = st,
          .width = width,
          .height = m.height,
          .tab = m.dashTab,
          .focus = m.dashFocus,
          .hoverGroup = m.dashHoverGroup,
          .hoverTab = m.dashHoverTab,
          .theme = m.theme,
          .pcieLastCheck = m.pcieLastCheck,
          .xpuLastCheck = m.xpuLastCheck,
          .xpuLastMemory = m.xpuLastMemory};
}

struct dashMemo {
  long statusStep = 0;  // the step `status` was read in; 0 for none
  dashStatus status;
  std::optional<dashInputs> laidFrom;
  std::shared_ptr<const dashLayout> layout;
};

dashMemo& memoOf(const Model& m) {
  if (auto* memo = std::any_cast<dashMemo>(&m.homeMemo.data)) return *memo;
  return m.homeMemo.data.emplace<dashMemo>();
}

}  // namespace

dashStatus dashStatusNow(const Model& m) {
  if (m.homeMemo.open == 0) return gatherDashStatus(m);
  dashMemo& memo = memoOf(m);
  if (memo.statusStep != m.homeMemo.step) {
    memo.status = gatherDashStatus(m);
    memo.statusStep = m.homeMemo.step;
  }
  return memo.status;
}

std::shared_ptr<const dashLayout> dashLayoutNow(const Model& m) {
  dashInputs in = inputsOf(m, dashStatusNow(m), m.width);
  dashMemo& memo = memoOf(m);
  if (!memo.layout || !memo.laidFrom || !(*memo.laidFrom == in)) {
    memo.layout = std::make_shared<const dashLayout>(dashboardLayout(m, in.status, m.width));
    memo.laidFrom = std::move(in);
  }
  return memo.layout;
}

}  // namespace varnex::frontend
