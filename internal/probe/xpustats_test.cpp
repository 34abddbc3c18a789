/*
 * Checks how XPUStatsSnapshot turns one discovery and one statistics run per card into records,
 * and how parseStatsMetrics picks rows out of a table. Most tests script a runner by command text,
 * call the snapshot and compare both the result and the commands asked, in order. One test goes
 * through ExecRunner to a fake xpu-smi on PATH instead, so that the real argument passing and
 * output capture are covered too. Table texts come from fixture files, and the expected row counts
 * depend on their content.
 */
#include "internal/probe/xpustats.hpp"

#include <gtest/gtest.h>

#include <map>
#include <ostream>

#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::probe {

// Has to stay outside the unnamed namespace below: GoogleTest finds it by argument-dependent
// lookup in Metric's own namespace, which does not follow into unnamed ones. Without it a failed
// comparison would print raw bytes.
void PrintTo(const Metric& m, std::ostream* os) { *os << "{" << m.Key << " = " << m.Value << "}"; }

namespace {

using namespace std::chrono_literals;

std::string Fixture(const std::string& name) {
  auto text = sys::ReadFile(testkit::TestdataPath("xpustats/" + name));
  // An ASSERT cannot be used in a function that returns a value, so a missing fixture is recorded
  // as a failure and the test goes on with an empty text.
  EXPECT_TRUE(text.ok()) << name;
  return text.ok() ? *text : "";
}

// A probe runner answering by command text; unknown commands are "not found".
class ScriptedRunner final : public Runner {
 public:
  // Keyed by the full command text, such as "xpu-smi stats -d 1"; a key that differs in one space
  // is simply not found.
  std::map<std::string, CommandResult> answers;
  // Mutable because Run is const in the Runner interface but still has to record the call order.
  mutable std::vector<std::string> asked;

  void Ok(const std::string& command, const std::string& out) {
    CommandResult r;
    r.Success = true;
    r.ExitCode = 0;
    // Differs from the 9ms in Fail, so a test can tell that the duration in a record came from
    // that card's own run.
    r.Duration = 4ms;
    r.Stdout = out;
    answers[command] = r;
  }
  // Success is left at its default, and the error text is given apart from stderr because the two
  // end up in separate fields of the record.
  void Fail(const std::string& command, int code, const std::string& err,
            const std::string& stderr_text = "") {
    CommandResult r;
    r.ExitCode = code;
    r.Duration = 9ms;
    r.Err = err;
    r.Stderr = stderr_text;
    answers[command] = r;
  }

  CommandResult Run(const sys::Context&, const std::string& name,
                    const std::vector<std::string>& args) const override {
    // The same text serves as lookup key, call record and reported command, so one spelling in a
    // test covers all three.
    const std::string command = sys::CommandText(name, args);
    asked.push_back(command);
    auto it = answers.find(command);
    CommandResult r;
    if (it != answers.end()) {
      r = it->second;
    } else {
      // An unscripted command fails like a missing program instead of stopping the test, which
      // lets the "xpu-smi missing" case script nothing at all.
      r.Err = name + " not found on PATH";
    }
    // Set after the lookup because the scripted results carry no command text of their own.
    r.Command = command;
    return r;
  }
};

// The second card has an empty address, which forces the fallback to its id. The ids are JSON
// numbers here but are expected as the strings "0" and "1".
const std::string kTwoCards =
    R"({"device_list":[{"device_id":0,"device_name":"Intel(R) Graphics [0xe223]",)"
    R"("pci_bdf_address":"0000:03:00.0","pci_device_id":"0xe223"},)"
    R"({"device_id":1,"device_name":"Intel(R) Graphics [0xe223]","pci_bdf_address":"",)"
    R"("pci_device_id":"0xe223"}]})";

TEST(XPUStatsSnapshot, CardByAddressAndById) {
  ScriptedRunner run;
  run.Ok("xpu-smi discovery -j", kTwoCards);
  run.Ok("xpu-smi stats -d 0000:03:00.0", Fixture("stats-card0.txt"));
  run.Ok("xpu-smi stats -d 1", Fixture("stats-card1.txt"));
  XPUStats st = XPUStatsSnapshot(sys::Context::Background(), run);

  // Compares the whole sequence: a good JSON discovery is asked once with no second form tried,
  // then the cards follow in discovery order.
  EXPECT_EQ(run.asked,
            (std::vector<std::string>{"xpu-smi discovery -j", "xpu-smi stats -d 0000:03:00.0",
                                      "xpu-smi stats -d 1"}));
  EXPECT_TRUE(st.Success);
  EXPECT_EQ(st.DiscoverCommand, "xpu-smi discovery -j");
  EXPECT_EQ(st.Err, "");
  EXPECT_TRUE(st.Warnings.empty());
  ASSERT_EQ(st.Devices.size(), 2u);

  const XPUDeviceStats& a = st.Devices[0];
  EXPECT_EQ(a.ID, "0");
  EXPECT_EQ(a.BDF, "0000:03:00.0");
  EXPECT_EQ(a.Selector, "0000:03:00.0");
  EXPECT_EQ(a.Command, "xpu-smi stats -d 0000:03:00.0");
  EXPECT_TRUE(a.Success);
  EXPECT_EQ(a.Duration, 4ms);
  // The raw output is kept beside the parsed rows.
  EXPECT_EQ(a.Stdout, Fixture("stats-card0.txt"));
  EXPECT_EQ(a.Err, "");
  // The table's rows in order: no "Device ID", no rule lines, no row with an
  // empty cell; a continuation row has an empty key and is left out.
  EXPECT_EQ(a.Metrics,
            (std::vector<Metric>{
                {"GPU Utilization (%)", "3"},
                {"EU Array Active (%)", "N/A"},
                {"Compute Engine Util (%)", "Engine 0: 0, Engine 1: 0, Engine 2: 0, Engine 3: 0"},
                {"Render Engine Util (%)", "Engine 0: 0"},
                {"Copy Engine Util (%)", "Engine 0: 0"},
                {"GPU Power (W)", "35"},
                {"GPU Frequency (MHz)", "2400"},
                {"GPU Core Temperature (C)", "45"},
                {"GPU Memory Temperature (C)", "N/A"},
                {"GPU Memory Used (MiB)", "27361"},
                {"GPU Memory Util (%)", "83"},
                {"PCIe Read (kB/s)", "12"},
                {"PCIe Write (kB/s)", "4"},
            }));

  const XPUDeviceStats& b = st.Devices[1];
  EXPECT_EQ(b.ID, "1");
  // "unknown" is for display only; the query has to use the id, as the selector below shows.
  EXPECT_EQ(b.BDF, "unknown");
  EXPECT_EQ(b.Selector, "1");
  EXPECT_TRUE(b.Success);
  EXPECT_EQ(b.Metrics, (std::vector<Metric>{{"GPU Utilization (%)", "97"},
                                            {"GPU Power (W)", "212"},
                                            {"GPU Core Temperature (C)", "71"},
                                            {"GPU Memory Used (MiB)", "30110"}}));
}

// Three cards fail or succeed in different ways: usage text with exit status 0, a nonzero exit,
// then a good table. The last one shows that earlier failures do not end the loop.
TEST(XPUStatsSnapshot, FailedCardsKeepTheirOwnRecord) {
  ScriptedRunner run;
  run.Ok("xpu-smi discovery -j",
         R"({"device_list":[{"device_id":0,"pci_bdf_address":"0000:03:00.0"},)"
         R"({"device_id":1,"pci_bdf_address":"0000:83:00.0"},)"
         R"({"device_id":2,"pci_bdf_address":"0000:0a:00.0"}]})");
  run.Ok("xpu-smi stats -d 0000:03:00.0", Fixture("usage.txt"));
  run.Fail("xpu-smi stats -d 0000:83:00.0", 3, "xpu-smi exited with status 3",
           "Error: device busy\n");
  run.Ok("xpu-smi stats -d 0000:0a:00.0", Fixture("stats-card1.txt"));
  XPUStats st = XPUStatsSnapshot(sys::Context::Background(), run);
  ASSERT_EQ(st.Devices.size(), 3u);

  // Usage text with exit status 0 is no statistics.
  EXPECT_FALSE(st.Devices[0].Success);
  // The runner reported success here, so this text can only come from the usage check on the
  // output.
  EXPECT_EQ(st.Devices[0].Err, "xpu-smi returned usage/help text instead of stats");
  EXPECT_EQ(st.Devices[0].Stdout, Fixture("usage.txt"));
  EXPECT_TRUE(st.Devices[0].Metrics.empty());

  EXPECT_FALSE(st.Devices[1].Success);
  EXPECT_EQ(st.Devices[1].Err, "xpu-smi exited with status 3");
  EXPECT_EQ(st.Devices[1].Stderr, "Error: device busy\n");
  EXPECT_EQ(st.Devices[1].Duration, 9ms);
  EXPECT_TRUE(st.Devices[1].Metrics.empty());

  EXPECT_TRUE(st.Devices[2].Success);
  // The same fixture gives the four rows spelled out for card 1 in the first test.
  EXPECT_EQ(st.Devices[2].Metrics.size(), 4u);
}

TEST(XPUStatsSnapshot, Discovery) {
  struct Case {
    std::string name;
    // A function rather than a ready runner, so each row scripts a new one with an empty call
    // record.
    std::function<void(ScriptedRunner&)> setup;
    bool success;
    std::string command, err;
    std::vector<std::string> warnings;
  };
  // Both failing rows expect the command without -j, the last form tried, as the one reported. An
  // empty device list is a success with a warning, and there the -j form has already decided.
  const std::vector<Case> cases = {
      {"xpu-smi missing",
       [](ScriptedRunner&) {},
       false,
       "xpu-smi discovery",
       "xpu-smi not found on PATH",
       {}},
      {"discovery exits with a status",
       [](ScriptedRunner& r) {
         r.Fail("xpu-smi discovery -j", 1, "xpu-smi exited with status 1");
         r.Fail("xpu-smi discovery", 1, "xpu-smi exited with status 1", "Level Zero init failed");
       },
       false,
       "xpu-smi discovery",
       "xpu-smi exited with status 1",
       {}},
      {"no card",
       [](ScriptedRunner& r) { r.Ok("xpu-smi discovery -j", R"({"device_list":[]})"); },
       true,
       "xpu-smi discovery -j",
       "",
       {"no XPUs reported by xpu-smi discovery"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRunner run;
    c.setup(run);
    XPUStats st = XPUStatsSnapshot(sys::Context::Background(), run);
    EXPECT_EQ(st.Success, c.success);
    EXPECT_EQ(st.DiscoverCommand, c.command);
    EXPECT_EQ(st.Err, c.err);
    EXPECT_EQ(st.Warnings, c.warnings);
    EXPECT_TRUE(st.Devices.empty());
    // With no card known there is no selector, so no statistics run may be started.
    for (const auto& asked : run.asked) EXPECT_FALSE(asked.starts_with("xpu-smi stats")) << asked;
  }
}

// The real probe runner admits both selector forms and hands the output of
// the program on PATH through unchanged.
TEST(XPUStatsSnapshot, ThroughTheProbeRunner) {
  testkit::FakePath path;
  testkit::TempDir out;
  // The tables are kept in files that the script prints with cat, so their bytes need no shell
  // quoting.
  const std::string card0 = out.Write("card0.txt", Fixture("stats-card0.txt"));
  const std::string usage = out.Write("usage.txt", Fixture("usage.txt"));
  // Logs the arguments of each run, then answers by them. The card list sits between single quotes
  // in the script, so kTwoCards must not contain one. Any other argument list exits with 2, so an
  // unexpected selector shows up as a failed card.
  path.AddScript("xpu-smi",
                 "echo \"$*\" >> \"$VARNEX_FAKE_LOG/xpu-smi.args\"\n"
                 "case \"$*\" in\n"
                 "  'discovery -j') echo '" +
                     kTwoCards +
                     "' ;;\n"
                     "  'stats -d 0000:03:00.0') cat " +
                     sys::ShellQuote(card0) +
                     " ;;\n"
                     "  'stats -d 1') cat " +
                     sys::ShellQuote(usage) +
                     " ;;\n"
                     "  *) echo unexpected >&2; exit 2 ;;\n"
                     "esac\n");
  ExecRunner runner;
  XPUStats st = XPUStatsSnapshot(sys::Context::Background().WithTimeout(20s), runner);
  ASSERT_TRUE(st.Success) << st.Err;
  ASSERT_EQ(st.Devices.size(), 2u);
  EXPECT_TRUE(st.Devices[0].Success) << st.Devices[0].Err;
  // 13 is the number of rows listed for this fixture in the first test.
  EXPECT_EQ(st.Devices[0].Metrics.size(), 13u);
  EXPECT_EQ(st.Devices[0].Metrics.front(), (Metric{"GPU Utilization (%)", "3"}));
  // cat exits with 0, so the card is failed by its usage text and not by its status.
  EXPECT_FALSE(st.Devices[1].Success);
  EXPECT_EQ(st.Devices[1].Err, "xpu-smi returned usage/help text instead of stats");
  auto args = sys::ReadFile(path.log_dir() + "/xpu-smi.args");
  ASSERT_TRUE(args.ok());
  // The script appends one line per run, so this proves the number, order and exact arguments of
  // the processes started.
  EXPECT_EQ(*args, "discovery -j\nstats -d 0000:03:00.0\nstats -d 1\n");
}

// Splitting "| a | b |" at the bars gives "", " a ", " b " and "", so key and value are the second
// and third pieces. "| only one cell" gives two pieces and is dropped, while "warn | k | v | extra
// | more" still yields k and v. With "\r\n" endings the carriage return lands in the fourth piece,
// which is ignored.
TEST(ParseStatsMetrics, Rows) {
  struct Case {
    std::string name, text;
    std::vector<Metric> want;
  };
  const std::vector<Case> cases = {
      {"a plain row, trimmed", "| GPU Utilization (%)   |   3   |", {{"GPU Utilization (%)", "3"}}},
      {"the device id row is left out",
       "| Device ID | 0 |\n| GPU Power (W) | 35 |",
       {{"GPU Power (W)", "35"}}},
      {"empty key or value", "|  | 4 |\n| Reset |  |\n| a | b |", {{"a", "b"}}},
      {"rule lines and plain text give nothing", "+----+----+\nno table here\n", {}},
      {"two pieces are not a row", "| only one cell", {}},
      {"text before the border and extra cells", "warn | k | v | extra | more", {{"k", "v"}}},
      {"carriage returns", "| k1 | v1 |\r\n| k2 | v2 |\r\n", {{"k1", "v1"}, {"k2", "v2"}}},
      {"order kept, repeats kept",
       "| b | 1 |\n| a | 2 |\n| b | 3 |",
       {{"b", "1"}, {"a", "2"}, {"b", "3"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares whole vectors, so order and repeated keys count: b, a, b must come back as three
    // rows.
    EXPECT_EQ(parseStatsMetrics(c.text), c.want);
  }
}

}  // namespace
}  // namespace varnex::probe
