/*
 * Tests the fix plan without running xpu-smi. A closure hands PlanPCIeFix a ready-made PCIe
 * status, and a scripted runner answers the config queries from a map keyed by command text while
 * recording what was asked. The label and link status helpers come first as tables; the plan tests
 * then go from discovery failures, through one and several cards, to an empty gatherer. Answers
 * have to be stored before PlanPCIeFix is called, because a command without one fails as a missing
 * program.
 */
#include "internal/pciefix/plan.hpp"

#include <gtest/gtest.h>

#include <map>

#include "internal/sys/text.hpp"

namespace varnex::pciefix {
namespace {

// A probe runner answering by command text; unknown commands fail as a
// missing program would.
class ScriptedProbe final : public probe::Runner {
 public:
  // The key has to equal what sys::CommandText makes of the call, for example "xpu-smi config -d
  // 0"; a differing blank would turn the answer into "not found on PATH".
  std::map<std::string, probe::CommandResult> answers;
  // Mutable because Run is const. Commands are added in call order, with or without a stored
  // answer, so an empty list proves that nothing was asked.
  mutable std::vector<std::string> asked;

  // A second call for the same command replaces the first answer.
  void Ok(const std::string& command, const std::string& out) {
    probe::CommandResult r;
    r.Success = true;
    r.ExitCode = 0;
    r.Stdout = out;
    answers[command] = r;
  }
  // Success stays at its default here, and the tests count on that default meaning failure.
  void Fail(const std::string& command, int code, const std::string& err,
            const std::string& stderr_text = "") {
    probe::CommandResult r;
    r.ExitCode = code;
    r.Err = err;
    r.Stderr = stderr_text;
    answers[command] = r;
  }
  probe::CommandResult Run(const sys::Context&, const std::string& name,
                           const std::vector<std::string>& args) const override {
    probe::CommandResult r;
    r.Command = sys::CommandText(name, args);
    asked.push_back(r.Command);
    if (auto it = answers.find(r.Command); it != answers.end()) {
      // The stored record replaces r as a whole and carries no Command of its own, so the text is
      // kept aside and put back afterwards.
      auto cmd = r.Command;
      r = it->second;
      r.Command = cmd;
    } else {
      r.Err = name + " not found on PATH";
    }
    return r;
  }
};

// The current link comes before the maximum link, all four as strings, so swapped arguments would
// still compile. The id lands in the bus part of the address: "1" gives "0000:01:00.0", which is
// well formed for one-digit ids.
probe::PCIeDevice Card(const std::string& id, const std::string& speed, const std::string& width,
                       const std::string& max_speed, const std::string& max_width,
                       const std::string& name = "Intel(R) Arc(TM) Pro B70 Graphics") {
  probe::PCIeDevice d;
  d.ID = id;
  d.Name = name;
  d.BDF = "0000:0" + id + ":00.0";
  d.LinkSpeed = speed;
  d.LinkWidth = width;
  d.MaxLinkSpeed = max_speed;
  d.MaxLinkWidth = max_width;
  return d;
}

// The closure owns a copy of the status and ignores the runner it is given. Whatever ScriptedProbe
// records therefore comes from the plan's own queries, not from discovery.
GatherFunc Gives(probe::PCIeStatus status) {
  return [status](const sys::Context&, const probe::Runner&) { return status; };
}

probe::PCIeStatus Found(std::vector<probe::PCIeDevice> cards) {
  probe::PCIeStatus st;
  st.Command = "xpu-smi discovery -j";
  st.Success = true;
  st.Devices = std::move(cards);
  // One warning is present in each status built here, so tests can see that the plan carries it
  // over and puts its own warnings after it.
  st.Warnings = {"card 1: root port not found; GPU function link used"};
  return st;
}

// Spells the setting as two words inside a table cell; QueryOutcomes also feeds the joined
// spelling "pcieDowngrade", and both have to be recognised.
const std::string kConfigWithSetting =
    "+-------------+----------------------------+\n"
    "| Device ID   | 0                          |\n"
    "| PCIe Downgrade | disabled                |\n";

TEST(LinkLabels, Table) {
  struct Case {
    std::string speed, width, label;
  };
  // A width that is no positive number only drops the lane part: "unknown", "0" and "-4" all leave
  // "Gen5". An unmatched speed loses the whole label, so "64.0 GT/s" with 16 lanes gives
  // "unknown", not " x16".
  const std::vector<Case> cases = {
      {"32.0 GT/s PCIe", "16", "Gen5 x16"},
      {"16.0 GT/s PCIe", "16", "Gen4 x16"},
      {"8.0 GT/s PCIe", "8", "Gen3 x8"},
      {"5.0 GT/s PCIe", "4", "Gen2 x4"},
      {"2.5 GT/s PCIe", "1", "Gen1 x1"},
      {"32.0 GT/s PCIe", "unknown", "Gen5"},
      {"32.0 GT/s", "0", "Gen5"},
      {"32.0 GT/s", " 16 ", "Gen5 x16"},
      {"32.0 GT/s", "-4", "Gen5"},
      {"unknown", "16", "unknown"},
      {"", "", "unknown"},
      {"64.0 GT/s", "16", "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed + " / " + c.width);
    EXPECT_EQ(linkLabel(c.speed, c.width), c.label);
  }
  EXPECT_EQ(genRank("2.5 GT/s"), 1);
  EXPECT_EQ(genRank("32.0 GT/s"), 5);
  EXPECT_EQ(genRank("unknown"), 0);
  // Widths are expected as bare digits. The "x" is added by widthLabel and is not accepted on
  // input.
  EXPECT_EQ(widthNum("x16"), 0);
  EXPECT_EQ(widthLabel("8"), "x8");
  EXPECT_EQ(widthLabel("abc"), "");
}

// The generation decides first: 16.0 against 32.0 is rank 4 below 5, hence downgraded. Lanes count
// only at equal generations, as with 8 below 16, and an unknown current width is not taken as
// fewer lanes. If either speed has no rank, the status is undetermined whatever the widths say.
TEST(LinkStatus, Table) {
  struct Case {
    std::string name, cs, cw, ms, mw, want;
  };
  const std::vector<Case> cases = {
      {"Gen4 on a Gen5 port", "16.0 GT/s PCIe", "16", "32.0 GT/s PCIe", "16", "appears downgraded"},
      {"same generation, fewer lanes", "32.0 GT/s", "8", "32.0 GT/s", "16", "appears downgraded"},
      {"same generation, width unknown", "32.0 GT/s", "unknown", "32.0 GT/s", "16",
       "already at expected link"},
      {"at its maximum", "32.0 GT/s", "16", "32.0 GT/s", "16", "already at expected link"},
      {"above its maximum", "32.0 GT/s", "16", "16.0 GT/s", "16", "already at expected link"},
      {"current unknown", "unknown", "16", "32.0 GT/s", "16",
       "unable to determine from available read-only data"},
      {"maximum unknown", "16.0 GT/s", "16", "", "",
       "unable to determine from available read-only data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(linkStatus(c.cs, c.cw, c.ms, c.mw), c.want);
  }
}

// In these three outcomes there is no card to ask, so the plan has to stop before any config
// query.
TEST(PlanPCIeFix, DiscoveryStates) {
  struct Case {
    std::string name;
    probe::PCIeStatus status;
    std::string state, err;
    bool present;
  };
  // This status and the next differ only in Err, so the error text is all the plan has to tell a
  // missing program from a failed discovery.
  probe::PCIeStatus missing;
  missing.Command = "xpu-smi discovery";
  missing.Err = "xpu-smi not found on PATH";
  probe::PCIeStatus broken;
  broken.Command = "xpu-smi discovery";
  broken.Err = "Level Zero initialization failed";
  probe::PCIeStatus none;
  none.Command = "xpu-smi discovery -j";
  none.Success = true;
  none.Warnings = {"no XPUs reported by xpu-smi discovery"};
  // The missing-program text gains a full stop in the plan, while another discovery error passes
  // through unchanged. With no cards, discovery itself succeeded, so xpu-smi counts as present
  // although Err is set.
  const std::vector<Case> cases = {
      {"xpu-smi missing", missing, "missing xpu-smi", "xpu-smi not found on PATH.", false},
      {"discovery error", broken, "discovery error", "Level Zero initialization failed", false},
      {"no cards", none, "no devices", "No XPUs detected via xpu-smi.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedProbe run;
    Plan p = PlanPCIeFix(sys::Context::Background(), run, Gives(c.status));
    EXPECT_EQ(p.State, c.state);
    EXPECT_EQ(p.Err, c.err);
    EXPECT_EQ(p.XPUSmiPresent, c.present);
    EXPECT_EQ(p.DiscoverCommand, c.status.Command);
    EXPECT_EQ(p.Warnings, c.status.Warnings);
    EXPECT_TRUE(p.Devices.empty());
    EXPECT_TRUE(p.Selectable.empty());
    EXPECT_FALSE(p.Ready());
    EXPECT_TRUE(run.asked.empty());
  }
}

// One answering card is enough for "ready"; the failing card stays in Devices with its note but is
// left out of Selectable.
TEST(PlanPCIeFix, ReadyWithOneCardAnswering) {
  ScriptedProbe run;
  run.Ok("xpu-smi config -d 0", kConfigWithSetting);
  // Exits with a status and prints nothing on standard error.
  run.Fail("xpu-smi config -d 1", 1, "xpu-smi exited with status 1");
  Plan p = PlanPCIeFix(
      sys::Context::Background(), run,
      Gives(Found({Card("0", "16.0 GT/s PCIe", "16", "32.0 GT/s PCIe", "16"),
                   Card("1", "32.0 GT/s PCIe", "16", "32.0 GT/s PCIe", "16", "unknown")})));
  // Both cards are asked, in discovery order; the failure of one does not end the round.
  EXPECT_EQ(run.asked, (std::vector<std::string>{"xpu-smi config -d 0", "xpu-smi config -d 1"}));
  EXPECT_EQ(p.State, "ready");
  EXPECT_TRUE(p.Ready());
  EXPECT_TRUE(p.XPUSmiPresent);
  EXPECT_EQ(p.Err, "");
  EXPECT_EQ(p.Selectable, std::vector<std::string>{"0"});
  EXPECT_TRUE(p.CanSelect("0"));
  EXPECT_FALSE(p.CanSelect("1"));
  // Ids are compared as text, so "00" does not match "0" although the numbers are equal.
  EXPECT_FALSE(p.CanSelect("00"));
  EXPECT_EQ(p.Warnings, Found({}).Warnings);
  ASSERT_EQ(p.Devices.size(), 2u);
  // The fields follow the declaration order of Device: id, name, the three flags (queried,
  // answered, setting listed), note, current link, expected link, status.
  EXPECT_EQ(p.Devices[0], (Device{"0", "Intel(R) Arc(TM) Pro B70 Graphics", true, true, true, "",
                                  "Gen4 x16", "Gen5 x16", "appears downgraded"}));
  // The discovery name "unknown" arrives as "", and the links are labelled even though the config
  // query failed.
  EXPECT_EQ(p.Devices[1], (Device{"1", "", true, false, false, "xpu-smi exited with status 1",
                                  "Gen5 x16", "Gen5 x16", "already at expected link"}));
}

// The note of a failed query is taken from Err, then from the trimmed standard error, then from a
// fixed text. A successful query without the setting still leaves the card selectable, with a note
// saying so.
TEST(PlanPCIeFix, QueryOutcomes) {
  const std::string not_listed =
      "config output did not list the PCIe downgrade setting; this card can still be selected "
      "for the fix";
  struct Case {
    std::string name;
    std::function<void(ScriptedProbe&)> answer;
    bool ok, supports;
    std::string note;
  };
  const std::vector<Case> cases = {
      {"setting listed as pciedowngrade",
       [](ScriptedProbe& r) { r.Ok("xpu-smi config -d 0", "pcieDowngrade: 0\n"); }, true, true, ""},
      {"setting listed in words",
       [](ScriptedProbe& r) { r.Ok("xpu-smi config -d 0", kConfigWithSetting); }, true, true, ""},
      {"setting not listed",
       [](ScriptedProbe& r) { r.Ok("xpu-smi config -d 0", "| Power Limit (W) | 200 |\n"); }, true,
       false, not_listed},
      {"failure with standard error only",
       [](ScriptedProbe& r) {
         // Err is left empty, so the note has to come from Stderr, with its blanks and line feed
         // trimmed.
         probe::CommandResult res;
         res.ExitCode = 1;
         res.Stderr = "  Error: device not found \n";
         r.answers["xpu-smi config -d 0"] = res;
       },
       false, false, "Error: device not found"},
      {"failure with neither text",
       [](ScriptedProbe& r) { r.answers["xpu-smi config -d 0"] = probe::CommandResult{}; }, false,
       false, "xpu-smi config query failed"},
      {"refused by the probe runner",
       [](ScriptedProbe& r) {
         // Both texts are set to show the precedence: "ignored" must not reach the note.
         r.Fail("xpu-smi config -d 0", -1, "xpu-smi config is read-only here", "ignored");
       },
       false, false, "xpu-smi config is read-only here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedProbe run;
    c.answer(run);
    Plan p = PlanPCIeFix(sys::Context::Background(), run,
                         Gives(Found({Card("0", "32.0 GT/s", "16", "32.0 GT/s", "16")})));
    ASSERT_EQ(p.Devices.size(), 1u);
    EXPECT_TRUE(p.Devices[0].ConfigQueried);
    EXPECT_EQ(p.Devices[0].ConfigOK, c.ok);
    EXPECT_EQ(p.Devices[0].SupportsDowngrade, c.supports);
    EXPECT_EQ(p.Devices[0].Note, c.note);
    // With a single card, its ConfigOK alone decides the state of the whole plan.
    EXPECT_EQ(p.State, c.ok ? "ready" : "unsupported");
    EXPECT_EQ(p.Ready(), c.ok);
  }
}

// No answers are scripted, so both queries fail as not found. The state is still "unsupported" and
// not "missing xpu-smi", because that one is decided by discovery, which succeeded.
TEST(PlanPCIeFix, UnsupportedWhenNoCardAnswers) {
  ScriptedProbe run;
  Plan p = PlanPCIeFix(sys::Context::Background(), run,
                       Gives(Found({Card("0", "unknown", "unknown", "unknown", "unknown"),
                                    Card("1", "16.0", "8", "32.0", "16")})));
  EXPECT_EQ(p.State, "unsupported");
  EXPECT_FALSE(p.Ready());
  EXPECT_TRUE(p.Selectable.empty());
  // Err is reserved for failing to list cards; here the reason is given as a warning, placed after
  // the one from discovery.
  EXPECT_EQ(p.Err, "");
  EXPECT_EQ(p.Warnings,
            (std::vector<std::string>{
                "card 1: root port not found; GPU function link used",
                "no xpu-smi device accepted a read-only config query; the PCIe downgrade fix is "
                "unavailable."}));
  ASSERT_EQ(p.Devices.size(), 2u);
  EXPECT_EQ(p.Devices[0].CurrentLink, "unknown");
  EXPECT_EQ(p.Devices[0].LinkStatus, "unable to determine from available read-only data");
  EXPECT_EQ(p.Devices[0].Note, "xpu-smi not found on PATH");
}

// Calling an empty std::function throws std::bad_function_call, so the plan has to notice it and
// report a discovery error instead. The wording of Err is left open.
TEST(PlanPCIeFix, WithoutAGatherer) {
  ScriptedProbe run;
  Plan p = PlanPCIeFix(sys::Context::Background(), run, GatherFunc{});
  EXPECT_EQ(p.State, "discovery error");
  EXPECT_FALSE(p.Ready());
  EXPECT_NE(p.Err, "");
}

}  // namespace
}  // namespace varnex::pciefix
