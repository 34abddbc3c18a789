/*
 * Checks directory tests, path choice, device counting, df parsing, KiB formatting and the disk
 * report built from them. The parsers run on inline text and on fixture files, with a reason in
 * each case that is printed on a mismatch. The disk report cases use real temporary directories
 * but a fake runner, whose answers are keyed by the whole command text, so a df call on the wrong
 * path does not get the scripted output. The last test swaps in the real runner to see how its
 * refusal reaches the report.
 */
#include "internal/installer/verify.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "internal/installer/fake_runner_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

using testing::FailResult;
using testing::FakeRunner;
using testing::OkResult;
using testkit::TempDir;

// Builds df output with a chosen free value. The data line has the digit fields 264212084,
// 17641216 and `avail` in that order, so the parser's third all-digit field is the one under test.
std::string DFOutput(const std::string& avail) {
  return "Filesystem     1024-blocks     Used Available Capacity Mounted on\n"
         "/dev/vda         264212084 17641216  " +
         avail + "      18% /\n";
}

TEST(IsDirTest, DirectoriesOnlyAndLinksFollowed) {
  TempDir dir;
  dir.Mkdir("d");
  dir.Write("f", "x");
  ASSERT_EQ(::symlink(dir.Path("d").c_str(), dir.Path("link").c_str()), 0);
  // The target "gone" is never created, so this link exists by itself but leads nowhere and must
  // count as no directory.
  ASSERT_EQ(::symlink(dir.Path("gone").c_str(), dir.Path("dangling").c_str()), 0);
  struct Case {
    std::string path;
    bool want;
  } cases[] = {
      {"", false},
      {dir.Path("d"), true},
      {dir.Path("f"), false},
      {dir.Path("link"), true},
      {dir.Path("dangling"), false},
      {dir.Path("missing"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isDir(c.path), c.want) << c.path;
}

TEST(FirstExistingTest, SkipsEmptyAndMissingPaths) {
  TempDir dir;
  std::string file = dir.Write("f", "x");
  std::string sub = dir.Mkdir("d");
  // A regular file is enough to exist here, unlike for isDir, and the order of the list decides:
  // `file` wins over `sub` because it comes first.
  EXPECT_EQ(firstExisting({"", dir.Path("missing"), file, sub}), file);
  EXPECT_EQ(firstExisting({sub, file}), sub);
  EXPECT_EQ(firstExisting({"", dir.Path("missing")}), "");
  EXPECT_EQ(firstExisting({}), "");
}

TEST(CountDevicesTest, JsonKeysThenTableRows) {
  auto fixture = [](const std::string& name) {
    return sys::ReadFile(testkit::TestdataPath("hostfacts/xpu-smi/" + name)).value();
  };
  struct Case {
    std::string text;
    int want;
    const char* why;
  } cases[] = {
      {fixture("discovery-dual.txt"), 2, "table form: the header row does not count"},
      {fixture("discovery-dual.json"), 2, "json form: the quoted key twice"},
      {"| Device ID | Device Information |\n| 0 | a |\n| 1 | b |\n", 2, "framed rows 0 and 1"},
      {"|  | continuation |\n| x1 | name |\n| 12 | card |\n", 1, "blank and non-digit ids skip"},
      {"0 | only two parts\n", 0, "a row needs more than two parts"},
      {"{\"device_id\": 3}\n| 0 | a |\n", 1, "any json key wins over table rows"},
      {"device_id device_id\n", 0, "the key counts only in double quotes"},
      {"", 0, "no output"},
  };
  // A framed row "| 12 | card |" splits at "|" into an empty part, 12, card and an empty part, so
  // its id is the second field. That is why "0 | only two parts" counts nothing although it starts
  // with a digit.
  for (const auto& c : cases) EXPECT_EQ(countDevices(c.text), c.want) << c.why;
}

TEST(ParseDFAvailTest, PicksTheAvailableColumn) {
  auto captured = sys::ReadFile(testkit::TestdataPath("captured/df.txt")).value();
  // The capture holds the command line first; the real output follows it.
  std::string real = captured.substr(captured.find('\n') + 1);
  // Cuts the capture at the next shell prompt. Without a further prompt find gives npos and the
  // whole rest is kept.
  real = real.substr(0, real.find("$ "));
  struct Case {
    std::string text;
    std::optional<int64_t> want;
    const char* why;
  } cases[] = {
      {real, 82695972, "captured df -Pk /"},
      {"Filesystem 1024-blocks Used Available Capacity Mounted on\n"
       "/dev/sda2 900 300 600 34% /\n",
       600, "header and one data line"},
      {"/dev/sda2 900 300 600 34% /\n", 600, "a first line without the header word is data"},
      {"Filesystem 1024-blocks Used Available Capacity Mounted on\n", std::nullopt, "header only"},
      {"Filesystem 1024-blocks Used Available Capacity Mounted on\n/dev/sda2 900 300\n",
       std::nullopt, "a data line of three fields"},
      {"Filesystem Available\nx 1 2 y\n/dev/b 5 6 7 8% /\n", 7,
       "a line with two numbers is skipped"},
      {"Available\n/dev/a 1 2 99999999999999999999 1% /\n/dev/b 5 6 7 8% /\n", 7,
       "an overflowing value moves on"},
      {"Available\n1234 900 300 600 34% /\n", 300, "a numeric file-system name shifts the pick"},
      {"Available\r\n/dev/a 10 20 30 5% /\r\n\n\n", 30, "carriage returns and trailing feeds"},
      {"", std::nullopt, "no output"},
  };
  // The pick goes by digit fields, not by column position. In "1234 900 300 600 34% /" the fields
  // are 1234, 900 and 300, so the result is 300 instead of 600. A line that yields nothing, such
  // as "x 1 2 y" with two numbers, passes the search on to the next line.
  for (const auto& c : cases) EXPECT_EQ(parseDFAvail(c.text), c.want) << c.why;
}

TEST(HumanKiBTest, Units) {
  struct Case {
    int64_t kib;
    std::string want;
  } cases[] = {
      {0, "0 KiB"},
      {1023, "1023 KiB"},
      {-5000, "-5000 KiB"},
      {1024, "1.0 MiB"},
      {1536, "1.5 MiB"},
      {1048575, "1024.0 MiB"},
      {1048576, "1.0 GiB"},
      {20971520, "20.0 GiB"},
      {82695972, "78.9 GiB"},
      {1073741824, "1.0 TiB"},
      {1099511627776, "1.0 PiB"},
      {1099511627776LL * 2048, "2048.0 PiB"},
  };
  // The unit is chosen before rounding: 1048575 KiB is still below 1 GiB, so it prints as 1024.0
  // MiB and not as 1.0 GiB. Negative counts are below 1024 and stay in KiB.
  for (const auto& c : cases) EXPECT_EQ(humanKiB(c.kib), c.want) << c.kib;
}

TEST(DiskForTest, Outcomes) {
  TempDir home;
  std::string root = home.Mkdir("varnex");
  // Neither this path nor its parent varnex/a exists, so the search has to go on to home.
  std::string nested_missing = home.Path("varnex/a/b");
  struct Case {
    const char* why;
    std::string root;
    bool with_runner;
    std::string queried;  // also the df argument
    CmdResult df;
    installer::Status status;
    std::string detail;
    int64_t avail;
    std::string human;
  } cases[] = {
      {"exactly 20 GiB passes", root, true, root, OkResult(DFOutput("20971520")), kStatusOK,
       "sufficient free space", 20971520, "20.0 GiB"},
      {"one KiB less is low", root, true, root, OkResult(DFOutput("20971519")), kStatusWarn,
       "low free space", 20971519, "20.0 GiB"},
      {"missing root: its parent is measured", home.Path("varnex/models"), true, root,
       OkResult(DFOutput("30000000")), kStatusOK, "sufficient free space", 30000000, "28.6 GiB"},
      {"missing root and parent: home is measured", nested_missing, true, home.path(),
       OkResult(DFOutput("100")), kStatusWarn, "low free space", 100, "100 KiB"},
      {"no runner", root, false, root, {}, kStatusWarn, "no runner available to read df", 0, ""},
      {"df fails with its error text", root, true, root, FailResult(1, "df exited with status 1"),
       kStatusWarn, "df failed: df exited with status 1", 0, ""},
      {"df fails without a text", root, true, root, FailResult(1, "  "), kStatusWarn,
       "df failed: unknown error", 0, ""},
      {"unparsable output", root, true, root, OkResult("garbage\n"), kStatusWarn,
       "could not parse df output", 0, ""},
  };
  // The threshold is compared in KiB, not in the rounded text: 20971519 warns and 20971520 passes,
  // yet both read "20.0 GiB".
  for (const auto& c : cases) {
    FakeRunner runner;
    // In the case without a runner this answer is stored but cannot be used, because diskFor gets
    // a null pointer.
    runner.results["df -Pk " + c.queried] = c.df;
    DiskReport d = diskFor(sys::Context::Background(), c.with_runner ? &runner : nullptr,
                           "state root", c.root, home.path());
    EXPECT_EQ(d.Label, "state root") << c.why;
    EXPECT_EQ(d.Root, c.root) << c.why;
    // The path is chosen before the runner matters, so it is reported even when df failed or could
    // not be run.
    EXPECT_EQ(d.QueriedPath, c.queried) << c.why;
    EXPECT_EQ(d.Status, c.status) << c.why;
    EXPECT_EQ(d.Detail, c.detail) << c.why;
    EXPECT_EQ(d.AvailKiB, c.avail) << c.why;
    EXPECT_EQ(d.AvailHuman, c.human) << c.why;
    if (c.with_runner) {
      // Exactly one df call is expected, on the chosen path; a failure is not retried on another
      // candidate.
      EXPECT_EQ(runner.calls, std::vector<std::string>{"df -Pk " + c.queried}) << c.why;
    }
  }
}

TEST(DiskForTest, NothingToMeasure) {
  FakeRunner runner;
  // The root, its parent /no/such/root and home are all absent, which leaves no argument for df.
  // The report must warn without running a command.
  DiskReport d = diskFor(sys::Context::Background(), &runner, "model root", "/no/such/root/x",
                         "/no/such/home");
  EXPECT_EQ(d.Status, kStatusWarn);
  EXPECT_EQ(d.Detail, "no existing path to measure free space");
  EXPECT_EQ(d.QueriedPath, "");
  EXPECT_TRUE(runner.calls.empty());
}

TEST(DiskForTest, RealRunnerRefusesAColonInThePath) {
  // The read-only runner refuses a df path with ":"; the report carries the
  // refusal as a failure instead of measuring something else.
  TempDir home;
  std::string root = home.Mkdir("a:b");
  ExecRunner runner;
  DiskReport d = diskFor(sys::Context::Background(), &runner, "state root", root, home.path());
  EXPECT_EQ(d.Status, kStatusWarn);
  // The words after the prefix belong to the runner, so the test does not pin them.
  EXPECT_TRUE(d.Detail.starts_with("df failed: ")) << d.Detail;
  EXPECT_EQ(d.AvailKiB, 0);
}

}  // namespace
}  // namespace varnex::installer
