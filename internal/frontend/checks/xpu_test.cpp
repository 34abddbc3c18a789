/*
 * Checks the xpu-smi statistics screen against snapshots built in memory, so no command runs.
 * device() and withStats() prepare a model that already holds a result; the tests draw it through
 * renderXPU, xpuCompactLines or xpuDeviceCard and compare the lines that Plain and CardBody
 * return. The result sits behind a pointer to const, so a test changes what is shown by replacing
 * the whole snapshot.
 */
#include "internal/frontend/checks/xpu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/frontend/checks/checks_test_support_test.hpp"

namespace varnex::frontend {
namespace {

using testing::CardBody;
using testing::Plain;

// The id becomes one digit of the bus address: "1" gives 0000:01:00.0. The "N/A" metric is there
// for MetricRows, which expects that engine's row to be dropped.
probe::XPUDeviceStats device(const std::string& id) {
  return {.ID = id, .BDF = "0000:0" + id + ":00.0", .Command = "xpu-smi stats -d 0000:0" + id + ":00.0",
          .Success = true,
          .Metrics = {{"GPU Power (W)", "120"}, {"GPU Frequency (MHz)", "2400"},
                      {"Compute Engine Util (%)", "37"}, {"Render Engine Util (%)", "N/A"}}};
}

Model withStats(int width, int devices) {
  Model m = testing::CheckModel(width);
  m.xpuActive = true;
  probe::XPUStats s{.DiscoverCommand = "xpu-smi discovery -j", .Success = true};
  for (int i = 0; i < devices; i++) s.Devices.push_back(device(std::to_string(i)));
  m.xpuResult = std::make_shared<const probe::XPUStats>(s);
  return m;
}

// The widths of the card top borders on each drawn line ("╭" starts a card).
std::vector<std::vector<int>> cardRows(const Lines& lines) {
  // One inner vector per drawn line that starts a card: {{75, 75}, {151}} means two cards side by
  // side, then one below them.
  std::vector<std::vector<int>> rows;
  for (const auto& l : Plain(lines)) {
    if (l.find("╭") == std::string::npos) continue;
    std::vector<int> widths;
    size_t pos = 0;
    while ((pos = l.find("╭", pos)) != std::string::npos) {
      size_t end = l.find("╮", pos);
      // find() gives byte offsets and the corner takes several bytes in UTF-8, so its size is
      // added to keep it whole; Width then counts cells, not bytes.
      widths.push_back(uikit::layout::Width(l.substr(pos, end + std::string("╮").size() - pos)));
      // Going on from the closing corner finds the next card on the same line.
      pos = end;
    }
    rows.push_back(widths);
  }
  return rows;
}

TEST(XPUScreen, ColumnLayouts) {
  // Two cards stand abreast at 120 columns but not at 119; 60 + 59 leaves one column over, as 75 +
  // 75 does at 151. A lone device stops at 140 of 150 columns, while the odd card under a pair
  // takes all 151.
  const struct {
    int width;
    int devices;
    std::vector<std::vector<int>> want;
  } cases[] = {
      {150, 1, {{140}}},
      {119, 2, {{119}, {119}}},
      {120, 2, {{60, 59}}},
      {151, 3, {{75, 75}, {151}}},
  };
  for (const auto& c : cases) {
    Model m = withStats(c.width, c.devices);
    auto lines = renderXPU(m, c.width);
    EXPECT_EQ(cardRows(lines), c.want) << c.width << " columns, " << c.devices << " devices";
    auto plain = Plain(lines);
    EXPECT_NE(plain[0].find("Show xpu-smi live stats"), std::string::npos);
    EXPECT_EQ(plain[1], "Discovery: xpu-smi discovery -j");
    EXPECT_EQ(plain[2], "Detected " + std::to_string(c.devices) + " device(s).");
  }
}

TEST(XPUScreen, MetricRows) {
  auto d = device("0");
  Lines rows = xpuCompactLines(60, d);
  // Labels fill 16 cells, the length of "Media Freq (MHz)", and two spaces follow, so values start
  // after 18 cells.
  EXPECT_EQ(rows.front(), "Power (W)         120");
  EXPECT_EQ(rows[2], "Media Freq (MHz)  —");
  EXPECT_EQ(rows.back(), "Compute (%)       37");
  EXPECT_EQ(rows.size(), 12u);  // eleven fixed rows, one engine row; N/A left out
  // A narrow card: the label column shrinks and lines are cut.
  Lines narrow = xpuCompactLines(10, d);
  // Ten cells hold seven of label, two spaces and one for the value, so "120" is reduced to its
  // ellipsis.
  EXPECT_EQ(narrow.front(), "Power …  …");
  for (const auto& l : narrow) EXPECT_LE(uikit::layout::Width(l), 10);
  // A device without metrics gives no lines at all rather than eleven dashes; the raw case in
  // DeviceCards is such a device.
  EXPECT_TRUE(xpuCompactLines(60, {.Success = true}).empty());
}

TEST(XPUScreen, DeviceCards) {
  Model m = testing::CheckModel(120);
  // Five lines of stderr, of which the card keeps four and puts the truncation mark in place of
  // "e".
  probe::XPUDeviceStats failed{.ID = "1", .BDF = "0000:03:00.0", .Command = "xpu-smi stats -d 1",
                               .Stderr = "a\nb\nc\nd\ne\n", .Err = "xpu-smi exited with status 1"};
  auto body = CardBody({xpuDeviceCard(m, 60, failed)});
  EXPECT_EQ(body, (std::vector<std::string>{"cmd: xpu-smi stats -d 1", "status: ERROR",
                                            "xpu-smi exited with status 1", "stderr:", "  a", "  b",
                                            "  c", "  d", "  …(truncated)"}));
  EXPECT_NE(Plain({xpuDeviceCard(m, 60, failed)})[0].find("bad"), std::string::npos);

  probe::XPUDeviceStats raw{.ID = "2", .BDF = "unknown", .Command = "c", .Success = true,
                            .Stdout = "1\n2\n3\n4\n5\n6\n7\n8\n9\n"};
  body = CardBody({xpuDeviceCard(m, 60, raw)});
  EXPECT_EQ(body, (std::vector<std::string>{"cmd: c", "status: OK", "", "raw:", "  1", "  2",
                                            "  3", "  4", "  5", "  6", "  7", "  8",
                                            "  …(truncated)"}));
}

TEST(XPUScreen, DiscoveryFailedOrEmpty) {
  Model m = testing::CheckModel(100);
  m.xpuActive = true;
  m.xpuResult = std::make_shared<const probe::XPUStats>(
      probe::XPUStats{.DiscoverCommand = "xpu-smi discovery", .Err = "xpu-smi not found on PATH"});
  auto lines = renderXPU(m, 100);
  EXPECT_EQ(Plain(lines)[1], "");
  EXPECT_EQ(CardBody(lines), (std::vector<std::string>{"Discovery: xpu-smi discovery", "",
                                                       "Error:", "  xpu-smi not found on PATH"}));
  EXPECT_FALSE(testing::Shows(lines, "Detected"));

  // Discovery that succeeds with no devices still writes its count line, unlike the failed one
  // above, whose error card replaces it.
  m.xpuResult = std::make_shared<const probe::XPUStats>(
      probe::XPUStats{.DiscoverCommand = "d", .Success = true, .Warnings = {"w"}});
  auto plain = Plain(renderXPU(m, 100));
  ASSERT_EQ(plain.size(), 5u);
  EXPECT_EQ(plain[2], "Detected 0 device(s).");
  EXPECT_EQ(plain[4], "  ! no XPUs reported by xpu-smi discovery");
}

}  // namespace
}  // namespace varnex::frontend
