/*
 * Pins the wording, order and caps of the preview's lines, then drives the screen through opening,
 * result, rerun and closing. The line tests build items and previews by hand and pick out a part
 * of the body by its heading with section, which stops at the first blank line, so a changed
 * heading or separator in uninstBody shows up here. The screen test runs the real command on a
 * temporary home instead.
 */
#include "internal/frontend/install/uninst.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/frontend/install/inst_common.hpp"
#include "internal/frontend/install/install_test_support_test.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace uninst_test {

using Strings = std::vector<std::string>;
using insttest::section;
using uninstaller::InventoryItem;

// Blocked decides the tier before default does, so an item with both flags is in tier 4 while
// still default-selected; an item with neither is in tier 3.
InventoryItem inv(const std::string& ref, bool def, bool blocked, bool prot = false) {
  InventoryItem it;
  it.Kind = "dir";
  it.Ref = ref;
  it.Tier = blocked ? 4 : def ? 1 : 3;
  it.DefaultSelected = def;
  it.Blocked = blocked;
  it.Protected = prot;
  return it;
}

Strings refs(const std::vector<InventoryItem>& items) {
  Strings out;
  for (const auto& it : items) out.push_back(it.Ref);
  return out;
}

TEST(UninstSample, OrderAndCap) {
  // Blocked, opt-in and default items interleaved: defaults come first,
  // then the unblocked rest, then the blocked, each in inventory order.
  std::vector<InventoryItem> items = {inv("b1", false, true), inv("o1", false, false),
                                      inv("d1", true, false), inv("b2", true, true),
                                      inv("o2", false, false), inv("d2", true, false)};
  auto [all, left] = uninstSample(items, 10);
  // b2 is both default-selected and blocked. The default pass runs first and takes it, so it
  // stands between d1 and d2 and not beside b1.
  EXPECT_EQ(refs(all), (Strings{"d1", "b2", "d2", "o1", "o2", "b1"}));
  EXPECT_EQ(left, 0);
  auto [two, rest] = uninstSample(items, 2);
  EXPECT_EQ(refs(two), (Strings{"d1", "b2"}));
  EXPECT_EQ(rest, 4);
  // A limit of -1 is treated as 0, so all six items are counted as left out.
  auto [none, all6] = uninstSample(items, -1);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(all6, 6);
}

TEST(UninstItem, TagsAndLines) {
  // The first three rows set more than one flag each, which pins the priority of the tags: blocked
  // over default, missing over default, default over protected.
  const struct {
    InventoryItem it;
    std::string tag;
  } cases[] = {
      {{.Checkable = true, .DefaultSelected = true, .Blocked = true}, "blocked"},
      {{.Checkable = true, .Present = false, .DefaultSelected = true}, "MISSING"},
      {{.Checkable = true, .Present = true, .DefaultSelected = true, .Protected = true}, "default"},
      {{.Protected = true}, "protected"},
      {{}, "opt-in"},
  };
  for (const auto& c : cases) EXPECT_EQ(uninstItemTag(c.it), c.tag);
  InventoryItem img{.Kind = "docker-image", .Ref = "intel/llm-scaler-vllm:0.14.0-b8.3.1", .Tier = 5,
                    .Protected = true};
  // The kind column is eight wide, so "docker-image" is shortened to seven characters and an
  // ellipsis, while "protected" fills its nine-wide column exactly.
  EXPECT_EQ(uninstItemLine(img), "  [docker-…] t5 protected intel/llm-scaler-vllm:0.14.0-b8.3.1");
  uninstaller::TierSummary t{.Tier = 4, .Label = "model/data", .Total = 3, .Eligible = false,
                             .Note = "needs a valid manifest"};
  // The ten characters of "model/data" are padded to 18, and the separator adds its own space
  // before the dash.
  EXPECT_EQ(uninstTierLine(t),
            "  t4 model/data         — 3 item(s) [blocked] · needs a valid manifest");
  // Eligible alone gives "opt-in"; the default scope counts only once the tier is eligible, so the
  // two flags are set one after the other.
  t.Eligible = true;
  EXPECT_EQ(uninstTierLine(t).find("[opt-in]") != std::string::npos, true);
  t.InDefaultScope = true;
  EXPECT_EQ(uninstTierLine(t).find("[default]") != std::string::npos, true);
}

TEST(UninstBody, CapsAndEmptyParts) {
  uninstaller::UninstallPreview p;
  // A status with no word of its own: it is shown as "—", which gives the doubled dash in the
  // verdict, and its tone is 0.
  p.Status = static_cast<installer::Status>(7);
  p.Reason = "odd";
  auto body = uninstBody(p);
  EXPECT_EQ(body[0], "Verdict: — — odd");
  EXPECT_EQ(section(body, "Protected / blocked:"), (Strings{"  (none — nothing protected or blocked)"}));
  EXPECT_EQ(section(body, "Inventory sample (default → opt-in → blocked):"),
            (Strings{"  (no artifacts inventoried)"}));
  // A default-built runtime inventory has neither tmux nor Docker, so both take their skipped
  // lines and no container rows follow.
  EXPECT_EQ(section(body, "Runtime discovery:"),
            (Strings{"  tmux: unavailable (skipped)",
                     "  docker: unreachable/absent — inventory skipped (WARN)"}));
  EXPECT_EQ(std::count_if(body.begin(), body.end(),
                          [](const std::string& l) { return l.rfind("  Missing local", 0) == 0; }),
            0);
  EXPECT_EQ(body.back(), "Notes / next action:") << "no arrow without a next action";
  EXPECT_EQ(instVerifyState(p.Status), 0);

  // Eleven protected items are one more than the protected and blocked list shows. Only p0 has a
  // note, so the other rows would end at the ref.
  for (int i = 0; i < 11; i++) {
    auto it = inv("p" + std::to_string(i), false, false, true);
    it.Notes = i == 0 ? "user data" : "";
    p.Items.push_back(it);
  }
  // Added last in the inventory, yet first in the sample, since they are default-selected.
  for (int i = 0; i < 4; i++) p.Items.push_back(inv("d" + std::to_string(i), true, false));
  // Blocked is set after inv chose the tier, so p1 stays in tier 3 and its row reads "blocked
  // t3". It is still protected too, and the block wins.
  p.Items[1].Blocked = true;
  p.Items[1].BlockReason = "no proof";
  p.MissingCount = 2;
  p.Runtime = {.TmuxAvailable = true, .DockerReachable = true,
               .Containers = {"c1", "c2", "c3", "c4", "c5", "c6"}, .Images = {"i1"}};
  for (int i = 1; i <= 9; i++) p.Notes.push_back("n" + std::to_string(i));
  p.NextAction = "Open a cleanup tier.";
  body = uninstBody(p);
  const auto pb = section(body, "Protected / blocked:");
  // Ten rows and the line that counts the eleventh.
  ASSERT_EQ(pb.size(), 11u);
  EXPECT_EQ(pb[0], "  protected t3 p0 — user data");
  EXPECT_EQ(pb[1], "  blocked   t3 p1 — no proof");
  EXPECT_EQ(pb[10], "  …(1 more; a shows all)");
  const auto sample = section(body, "Inventory sample (default → opt-in → blocked):");
  ASSERT_EQ(sample.size(), 11u);
  EXPECT_EQ(sample[0], "  [dir     ] t1 default   d0");
  // There are fifteen items: four defaults, ten protected but unblocked ones, then p1. The ten
  // shown are d0 to d3 and the first six unblocked ones, which leaves five.
  EXPECT_EQ(sample[10], "  …(5 more; a shows all)");
  EXPECT_EQ(section(body, "Runtime discovery:"),
            (Strings{"  tmux: no Varnex session present",
                     "  docker: reachable — 6 container(s), 1 image(s)", "    container c1",
                     "    container c2", "    container c3", "    container c4",
                     "    …(2 more; a shows all)"}));
  // Nine notes exceed the cap of eight, so n8 is the last one shown; the arrow still follows the
  // "more" line because the next action is not part of the cut list.
  const auto notes = section(body, "Notes / next action:");
  EXPECT_EQ(Strings(notes.end() - 3, notes.end()),
            (Strings{"  • n8", "  …(1 more; a shows all)", "  → Open a cleanup tier."}));
  EXPECT_NE(std::find(body.begin(), body.end(), "  Missing local    : 2"), body.end());
}

// The steps depend on each other: the result is stored while the screen is open and running, the
// rerun clears it, and closing during that rerun sets up the late message at the end.
TEST(UninstScreen, OpenRerunAndLateRecord) {
  testkit::TempDir home;
  Model m = insttest::InstModel(200);
  m.homeDir = home.path();
  auto cmd = m.activateItem(
      item{.key = "1", .label = "Preview uninstall inventory", .action = "uninst_preview"});
  ASSERT_TRUE(cmd);
  EXPECT_TRUE(m.uninstActive && m.uninstRunning);
  const auto wait = renderUninstPreview(m, 200);
  // The card is 110 columns wide although 200 are offered.
  EXPECT_EQ(insttest::FirstWidth(wait), 110);
  EXPECT_TRUE(insttest::Shows(wait, "Preview uninstall inventory"));
  EXPECT_EQ(insttest::CardBody(wait).back(),
            "Preview only — building the read-only uninstall inventory… please wait.");
  // A rerun is refused while the first run is still in progress.
  EXPECT_FALSE(m.handleKey("r"));

  // The command on a fresh home: no manifest, so the destructive tiers are blocked.
  m.Update(insttest::RunCmd(cmd));
  ASSERT_TRUE(m.uninstResult);
  EXPECT_FALSE(m.uninstRunning);
  const auto body = insttest::CardBody(renderUninstPreview(m, 200));
  EXPECT_NE(std::find(body.begin(), body.end(),
                      "  Inventory src : reconstructed / unproven (Tier 4 blocked)"),
            body.end());
  EXPECT_EQ(m.screenHints(), (Hints{{"r", "rerun"}, {"esc", "back"}, {"?", "help"}, {"q", "quit"}}));

  // The rerun's command is not executed here, so the model stays in its running state with no
  // result until esc.
  EXPECT_TRUE(m.handleKey("r"));
  EXPECT_FALSE(m.uninstResult) << "the waiting text until the new record";
  m.handleKey("esc");
  EXPECT_FALSE(m.uninstActive || m.uninstRunning);
  // Stands in for the unfinished rerun's answer, arriving when both flags are already cleared.
  m.Update(uninstResultMsg{});
  EXPECT_FALSE(m.uninstResult) << "a record after closing is dropped";
}

}  // namespace uninst_test
}  // namespace
}  // namespace varnex::frontend
