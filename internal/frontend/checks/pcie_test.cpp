/*
 * Checks the PCIe screen's text, tone and key handling without touching hardware. Hand-built
 * statuses go straight into the body and state functions, and a model with an activated screen
 * covers the waiting card and a result that arrives after closing.
 */
#include "internal/frontend/checks/pcie.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/frontend/checks/checks_test_support_test.hpp"

namespace varnex::frontend {
namespace {

// Expected closing note when at least one card has a root-port link; the leading empty string is
// the blank line before it.
const std::vector<std::string> kNote = {
    "", "NOTE: the ROOT-PORT link shown above is authoritative; the GPU-function",
    "link often misreports 2.5 GT/s x1 on Arc/Battlemage."};

// A card with all fields filled. Verdict 1 gets 32.0 GT/s and any other verdict 16.0 GT/s, so
// speed and verdict agree. The width is a bare "16", yet the card must print "x16".
probe::PCIeDevice card(const std::string& id, probe::PCIeVerdict v) {
  return {.ID = id, .Name = "Intel(R) Arc(TM) Pro B70", .BDF = "0000:03:00.0",
          .PCIDeviceID = "0xe223", .IsB70 = true, .RootPort = "0000:00:01.0",
          .LinkSpeed = v == 1 ? "32.0 GT/s PCIe" : "16.0 GT/s PCIe", .LinkWidth = "16",
          .LinkFromRootPort = true, .Verdict = v};
}

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(PCIeScreen, Bodies) {
  const std::vector<std::string> gen5 = {
      "",
      "Card 0: Intel(R) Arc(TM) Pro B70 [B70]",
      "  GPU BDF        : 0000:03:00.0",
      "  PCI device id  : 0xe223",
      "  Root port      : 0000:00:01.0",
      "  Root-port link : 32.0 GT/s PCIe x16",
      "  Status         : OK (Gen5)"};
  // The opposite of the full card: no device id, no root port, and a link read from the GPU
  // function. Its width already carries the "x", so "x8" must not become "xx8".
  probe::PCIeDevice fallback = card("1", 2);
  fallback.PCIDeviceID = "";
  fallback.RootPort = "";
  fallback.LinkFromRootPort = false;
  fallback.IsB70 = false;
  fallback.LinkWidth = "x8";
  const struct {
    std::string name;
    probe::PCIeStatus s;
    int tone;
    std::vector<std::string> want;
  } cases[] = {
      // No link is shown, so no note speaks of one.
      {"no card", {.Command = "xpu-smi discovery -j", .Warnings = {"no XPU listed"}}, 2,
       {"Command: xpu-smi discovery -j", "Detected 0 card(s).", "", "  ! no XPU listed"}},
      // Only the GPU function's link: the note does not speak of a root-port
      // link shown above.
      {"only a GPU-function link", {.Command = "c", .Devices = {fallback}}, 2,
       {"Command: c", "Detected 1 card(s).", "", "Card 1: Intel(R) Arc(TM) Pro B70",
        "  GPU BDF        : 0000:03:00.0", "  Root port      : unknown (sysfs topology unresolved)",
        "  GPU link (fb)  : 16.0 GT/s PCIe x8",
        "  Status         : WARN — Gen4 (Apply PCIe downgrade fix may restore Gen5)", "",
        "NOTE: no root-port link could be read; the GPU-function link shown",
        "often misreports 2.5 GT/s x1 on Arc/Battlemage."}},
      {"one card at Gen5", {.Command = "c", .Devices = {card("0", 1)}}, 1,
       with(with({"Command: c", "Detected 1 card(s)."}, gen5), kNote)},
      {"Gen5 and Gen4 through the GPU function",
       {.Command = "c", .Devices = {card("0", 1), fallback}},
       2,
       with(with(with({"Command: c", "Detected 2 card(s)."}, gen5),
                 {"", "Card 1: Intel(R) Arc(TM) Pro B70", "  GPU BDF        : 0000:03:00.0",
                  "  Root port      : unknown (sysfs topology unresolved)",
                  "  GPU link (fb)  : 16.0 GT/s PCIe x8",
                  "  Status         : WARN — Gen4 (Apply PCIe downgrade fix may restore Gen5)"}),
            kNote)},
      {"discovery failed", {.Command = "c", .Err = "xpu-smi timed out after 32s"}, 3,
       {"Command: c", "", "Error:", "  xpu-smi timed out after 32s"}},
  };
  // Tone and text are compared for the same status, so the two cannot drift apart unnoticed. The
  // mixed row shows both rules at work: the Gen4 card lowers the tone to 2, while the Gen5 card's
  // root-port link still selects the authoritative note.
  for (const auto& c : cases) {
    EXPECT_EQ(pcieState(c.s), c.tone) << c.name;
    EXPECT_EQ(pcieBody(c.s), c.want) << c.name;
  }
}

TEST(PCIeScreen, WaitingCardWidthAndKeys) {
  Model m = testing::CheckModel(200);
  EXPECT_TRUE(m.activateItem({.key = "14", .label = "Show PCIe status", .action = "show_pcie_status"}));
  auto lines = renderPCIe(m, 200);
  // The terminal is 200 columns wide, but the card stops at its 110 column limit.
  EXPECT_EQ(testing::FirstWidth(lines), 110);
  EXPECT_EQ(testing::CardBody(lines),
            (std::vector<std::string>{"Command: xpu-smi discovery (+ read-only sysfs PCIe link state)",
                                      "", "Reading GPU discovery and PCIe link state… please wait."}));
  // The first check is still running, so "r" must not start a second one.
  EXPECT_FALSE(m.handleKey("r"));
  m.handleKey("esc");
  // The screen is closed by now; storing this message would leave a stale result for the next
  // opening.
  m.Update(pcieResultMsg{{.Command = "late"}});
  EXPECT_FALSE(m.pcieActive);
  EXPECT_EQ(m.pcieResult, nullptr);
}

}  // namespace
}  // namespace varnex::frontend
