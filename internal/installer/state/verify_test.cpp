/*
 * Runs the host verification at two levels: its helpers directly, on tables of inputs, and then
 * the whole of Verify on a prepared host. Such a host has real files in a temporary folder, while
 * the answers of its commands are scripted and its runner records the calls made. A test builds
 * its host, installs a manifest if the case needs one, takes something away and only then runs
 * Verify, because the options are read from the host at that moment. The expectations pin the
 * exact texts, notes and grades, so a reworded message fails here as well as a changed rule.
 */
#include "internal/installer/state/verify.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "internal/installer/fake_runner_test.hpp"
#include "internal/installer/state/verify_host_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace verify_test {

using testing::FailResult;
using testing::FakeRunner;
using testing::OkResult;
using testkit::TempDir;

using testing::DFOutput;

// An empty path is refused before the file system is asked. A link counts as what it points to, so
// a link to a folder passes and one with no target does not.
TEST(IsDirTest, DirectoriesOnlyAndLinksFollowed) {
  TempDir dir;
  dir.Mkdir("d");
  dir.Write("f", "x");
  // The links are asserted because "dangling" would also give false if the link had never been
  // made, and the case would then prove nothing.
  ASSERT_EQ(::symlink(dir.Path("d").c_str(), dir.Path("link").c_str()), 0);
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

// The order of the list is the order of preference, and files count as much as folders: the same
// two paths in reverse order give the other answer.
TEST(FirstExistingTest, SkipsEmptyAndMissingPaths) {
  TempDir dir;
  std::string file = dir.Write("f", "x");
  std::string sub = dir.Mkdir("d");
  EXPECT_EQ(firstExisting({"", dir.Path("missing"), file, sub}), file);
  EXPECT_EQ(firstExisting({sub, file}), sub);
  // The empty string stands for "nothing exists". diskFor relies on it to stop before it runs df.
  EXPECT_EQ(firstExisting({"", dir.Path("missing")}), "");
  EXPECT_EQ(firstExisting({}), "");
}

// The quoted JSON key is counted first, and table rows are looked at only when it does not occur.
// A row is split at "|" and counts when its second part is all digits, so "| 12 | card |" counts
// through "12" while "| x1 | name |" does not.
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
  for (const auto& c : cases) EXPECT_EQ(countDevices(c.text), c.want) << c.why;
}

// The answer is the third all-digit field of the first line that has three of them. For "/dev/sda2
// 900 300 600 34% /" the numbers are 900, 300 and 600, because "34%" is not all digits, and 600 is
// the available space.
TEST(ParseDFAvailTest, PicksTheAvailableColumn) {
  auto captured = sys::ReadFile(testkit::TestdataPath("captured/df.txt")).value();
  // The capture holds the command line first; the real output follows it.
  std::string real = captured.substr(captured.find('\n') + 1);
  // Cuts the capture at the next prompt, so that a later command's output cannot supply the
  // number. Without another prompt find gives npos and the whole rest stays.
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
  // Comparing optionals keeps "no number found" apart from a true zero. The overflow case holds
  // twenty digits, more than int64_t can take, so the parser goes on to the next line and finds 7.
  for (const auto& c : cases) EXPECT_EQ(parseDFAvail(c.text), c.want) << c.why;
}

// Values under 1024, negative ones included, stay whole KiB. From there on the value is divided by
// 1024 until it drops below 1024 or PiB is reached, which is why the last case reads 2048.0 PiB.
// The unit is chosen before rounding: 1048575 KiB is 1023.999 MiB, so it prints as 1024.0 MiB and
// not as 1.0 GiB.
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
  for (const auto& c : cases) EXPECT_EQ(humanKiB(c.kib), c.want) << c.kib;
}

// Follows diskFor through its choice of path, the df call, the parsing and the grade. The limit is
// 20 GiB, 20 * 1024 * 1024 = 20971520 KiB, and it is inclusive.
TEST(DiskForTest, Outcomes) {
  TempDir home;
  std::string root = home.Mkdir("varnex");
  // Neither this path nor its parent "varnex/a" exists. Only one parent is tried, so the
  // measurement falls back to home although "varnex" itself is there.
  std::string nested_missing = home.Path("varnex/a/b");
  struct Case {
    const char* why;
    std::string root;
    bool with_runner;
    // The path diskFor must settle on. It also keys the scripted df answer, so a different choice
    // would miss that answer too.
    std::string queried;  // also the df argument
    CmdResult df;
    installer::Status status;
    std::string detail;
    int64_t avail;
    // One KiB below the limit still reads "20.0 GiB" after rounding, so the grade cannot be told
    // from this text.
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
  for (const auto& c : cases) {
    // A new runner for each case keeps its list of calls to this case alone.
    FakeRunner runner;
    runner.results["df -Pk " + c.queried] = c.df;
    DiskReport d = diskFor(sys::Context::Background(), c.with_runner ? &runner : nullptr,
                           "state root", c.root, home.path());
    EXPECT_EQ(d.Label, "state root") << c.why;
    EXPECT_EQ(d.Root, c.root) << c.why;
    // The chosen path is reported even when there is no runner, because it is picked before the
    // runner is looked at.
    EXPECT_EQ(d.QueriedPath, c.queried) << c.why;
    EXPECT_EQ(d.Status, c.status) << c.why;
    EXPECT_EQ(d.Detail, c.detail) << c.why;
    // Stays 0, with an empty readable size, in the cases where no number was obtained; the status
    // and the detail tell that apart from a full disk.
    EXPECT_EQ(d.AvailKiB, c.avail) << c.why;
    EXPECT_EQ(d.AvailHuman, c.human) << c.why;
    if (c.with_runner) {
      // One df call and no more: a failed or unreadable answer is reported and not retried on the
      // next candidate path.
      EXPECT_EQ(runner.calls, std::vector<std::string>{"df -Pk " + c.queried}) << c.why;
    }
  }
}

// With root, its parent and home all missing there is no path to hand to df, so the runner must
// stay untouched.
TEST(DiskForTest, NothingToMeasure) {
  FakeRunner runner;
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
  // The folder has to exist. Otherwise diskFor would move on to the parent, whose path lacks the
  // colon this test is about.
  std::string root = home.Mkdir("a:b");
  ExecRunner runner;
  DiskReport d = diskFor(sys::Context::Background(), &runner, "state root", root, home.path());
  EXPECT_EQ(d.Status, kStatusWarn);
  // Only the prefix is fixed here, since the rest of the text comes from the runner.
  EXPECT_TRUE(d.Detail.starts_with("df failed: ")) << d.Detail;
  EXPECT_EQ(d.AvailKiB, 0);
}

}  // namespace verify_test
}  // namespace
}  // namespace varnex::installer

namespace varnex::installer {
namespace {
namespace verify_test {

using testing::FailResult;
using testing::FakeRunner;
using testing::OkResult;
using testkit::TempDir;

// The three notes a host without a manifest gets, in this order and ahead of the notes about
// single findings.
const char kNotInstalled1[] = "Varnex is not installed yet.";
const char kNotInstalled2[] = "No install manifest was found.";
const char kNotInstalled3[] =
    "Next: record it with Installer / Setup → Install / repair preview → Enter → type BOOTSTRAP.";
// The only note of a host about which there is nothing else to say.
const char kReady[] = "Host is ready to use Varnex.";

using Host = testing::VerifyHost;

// The calls are compared as one list, so an added, dropped or swapped command fails. The seven
// tool lookups come first. Docker and xpu-smi are then looked up a second time by their own
// checks, which do not reuse the first answer, and df runs last, once for each root.
TEST(Verify, RunsItsCommandsInOrder) {
  Host host;
  Report r = host.Run();
  EXPECT_EQ(
      host.runner.calls,
      (std::vector<std::string>{
          "look docker", "look xpu-smi", "look tmux", "look curl", "look sg", "look getent",
          "look df", "look docker", "docker info", "getent group docker", "id -nG", "look xpu-smi",
          "xpu-smi discovery", "df -Pk " + host.StateRoot(), "df -Pk " + host.ModelRoot()}));
  EXPECT_EQ(r.Home, host.home.path());
  EXPECT_EQ(r.StateRoot, host.StateRoot());
  EXPECT_EQ(r.ModelRoot, host.ModelRoot());
}

// Compared with the full run, 15 calls shrink to 12.
TEST(Verify, SkipsTheCommandsThatDependOnAnEarlierAnswer) {
  Host host;
  host.runner.tools.erase("docker");
  host.runner.tools.erase("xpu-smi");
  host.runner.results["getent group docker"] = FailResult(2);
  host.Run();
  // No docker info without docker, no id without the group, no discovery
  // without xpu-smi; getent runs regardless.
  EXPECT_EQ(host.runner.calls,
            (std::vector<std::string>{"look docker", "look xpu-smi", "look tmux", "look curl",
                                      "look sg", "look getent", "look df", "look docker",
                                      "getent group docker", "look xpu-smi",
                                      "df -Pk " + host.StateRoot(), "df -Pk " + host.ModelRoot()}));
}

// Without a runner no command can be asked, but what comes from the file system is still reported:
// the render nodes are found and both roots get their disk entry. These gaps grade as warnings on
// this host, which has no manifest.
TEST(Verify, WithoutARunner) {
  Host host;
  VerifyOptions opts = host.Options();
  opts.Runner = nullptr;
  Report r = Verify(sys::Context::Background(), opts);
  // Asserted, not just expected, because the checks below index up to the seventh entry.
  ASSERT_EQ(r.Tools.size(), 7u);
  for (const auto& t : r.Tools) {
    EXPECT_FALSE(t.Found) << t.Name;
    EXPECT_EQ(t.Status, kStatusWarn) << t.Name;
  }
  // The entries follow the lookup order, so 0 is docker, 1 is xpu-smi and 6 is df.
  EXPECT_TRUE(r.Tools[0].Required);
  EXPECT_FALSE(r.Tools[1].Required);
  EXPECT_TRUE(r.Tools[6].Required);
  EXPECT_EQ(r.ToolStatus, kStatusWarn);
  // Comparing the whole struct also checks the fields not named here: they must still hold their
  // defaults.
  EXPECT_EQ(r.Docker, (DockerReport{.Status = kStatusWarn, .Detail = "no runner available"}));
  EXPECT_EQ(r.GPU.Status, kStatusWarn);
  EXPECT_EQ(r.GPU.Detail, "render nodes present; xpu-smi not available to enumerate devices");
  ASSERT_EQ(r.Disks.size(), 2u);
  for (const auto& d : r.Disks) {
    EXPECT_EQ(d.Status, kStatusWarn);
    EXPECT_EQ(d.Detail, "no runner available to read df");
  }
  EXPECT_EQ(r.Disks[0].Label, "state root");
  EXPECT_EQ(r.Disks[1].Label, "model root");
  EXPECT_EQ(r.Overall, kStatusWarn);
}

// Both roots exist and the rest of the host is in order, so the missing manifest alone makes it
// "not installed" and lowers the overall grade to a warning.
TEST(Verify, HostWithoutAManifest) {
  Host host;
  Report r = host.Run();
  EXPECT_FALSE(r.Installed);
  EXPECT_FALSE(r.Manifest.Present);
  EXPECT_EQ(r.Manifest.Status, kStatusWarn);
  EXPECT_EQ(r.Manifest.Detail, "no install manifest (Varnex is not installed yet)");
  EXPECT_EQ(r.Notes, (std::vector<std::string>{kNotInstalled1, kNotInstalled2, kNotInstalled3}));
  EXPECT_EQ(r.Overall, kStatusWarn);
}

// The reference for the table further down: with a manifest added and nothing taken away, each
// part grades OK and the ready note stands alone.
TEST(Verify, InstalledHostIsReady) {
  Host host;
  host.Install();
  Report r = host.Run();
  EXPECT_TRUE(r.Installed);
  EXPECT_TRUE(r.Manifest.Valid);
  EXPECT_EQ(r.Manifest.Status, kStatusOK);
  EXPECT_EQ(r.Manifest.Detail, "valid manifest");
  EXPECT_EQ(r.Manifest.ArtifactCount, 2);
  EXPECT_EQ(r.Manifest.Provenance.CreatedByUs, 2);
  // One entry for each recorded artifact, here the two roots.
  EXPECT_EQ(r.Manifest.Reconciled.size(), 2u);
  EXPECT_EQ(r.StateStatus, kStatusOK);
  EXPECT_EQ(r.ToolStatus, kStatusOK);
  EXPECT_EQ(r.Tools[0].Path, "/usr/bin/docker");
  EXPECT_EQ(r.Docker, (DockerReport{.Available = true,
                                    .DaemonOK = true,
                                    .GroupExists = true,
                                    .UserInGroup = true,
                                    .Status = kStatusOK,
                                    .Detail = "docker available, daemon reachable, user in "
                                              "docker group",
                                    .UserListed = true}));
  // The node lists come sorted, although the host creates renderD129 before renderD128, and the
  // "by-path" folder appears in neither of them.
  EXPECT_EQ(r.GPU, (GPUReport{.DevDriPath = host.dev_dri,
                              .DevDriExists = true,
                              .RenderNodes = {"renderD128", "renderD129"},
                              .CardNodes = {"card0", "card1"},
                              .XPUSmiAvailable = true,
                              .XPUSmiOK = true,
                              .DeviceCount = 2,
                              .Status = kStatusOK,
                              .Detail = "GPU device path and render nodes present; xpu-smi "
                                        "reports devices"}));
  // 500000000 KiB / 1024 / 1024 = 476.84, shown with one decimal.
  EXPECT_EQ(r.Disks[0].AvailHuman, "476.8 GiB");
  EXPECT_EQ(r.Notes, std::vector<std::string>{kReady});
  EXPECT_EQ(r.Overall, kStatusOK);
}

// These paths are reported for information, in a fixed order, whether or not they exist.
TEST(Verify, StatePaths) {
  Host host;
  host.home.Write("varnex/config.env", "");
  host.home.Mkdir("varnex/profiles/generated");
  host.home.Write("varnex/logs", "a file where a folder belongs");
  Report r = host.Run();
  // Guards the indexes used below, which go up to 9.
  ASSERT_EQ(r.StatePaths.size(), 10u);
  std::vector<std::string> labels;
  for (const auto& p : r.StatePaths) labels.push_back(p.Label);
  EXPECT_EQ(labels,
            (std::vector<std::string>{"config.env", "hardware.env", ".current_profile",
                                      "install-manifest.json", "profiles/", "profiles/generated/",
                                      "recipes/", "cache/images/", "logs/", "backups/"}));
  EXPECT_EQ(r.StatePaths[0],
            (PathCheck{"config.env", host.StateRoot() + "/config.env", true, false}));
  EXPECT_EQ(r.StatePaths[1].Exists, false);
  // The label of a folder keeps its trailing slash, while the path is given without it.
  EXPECT_EQ(r.StatePaths[5], (PathCheck{"profiles/generated/",
                                        host.StateRoot() + "/profiles/generated", true, true}));
  EXPECT_EQ(r.StatePaths[8].Exists, true) << "anything at the path counts";
  EXPECT_EQ(r.StatePaths[9].Exists, false);
  EXPECT_EQ(r.StateStatus, kStatusOK) << "state paths do not grade the state";
}

// Scenarios that change one thing of the host, installed or not.
TEST(Verify, OutcomesTable) {
  // A daemon that did not answer is started, not joined.
  constexpr const char* kStartDocker = "Start the Docker daemon: sudo systemctl start docker";
  // A null change leaves the host as built, and a null check means that the notes and the overall
  // grade say enough.
  struct Case {
    const char* why;
    bool installed;
    std::function<void(Host&)> change;
    std::function<void(const Report&)> check;
    std::vector<std::string> notes;  // after the not-installed lines
    installer::Status overall;
    bool ended_context = false;
  };
  // The overall grade depends on more than the finding. An unreachable docker daemon, a missing
  // device folder or missing render nodes are bad on an installed host but only a warning before
  // installation. A missing group membership, a missing optional tool or low space stays a warning
  // even when installed. A failing xpu-smi discovery is bad even on a host that is not installed.
  const std::vector<Case> cases = {
      {"daemon down, installed",
       true,
       [](Host& h) { h.runner.results["docker info"] = FailResult(1); },
       [](const Report& r) {
         // The docker part itself stays at a warning; it is the overall grade that turns bad.
         EXPECT_EQ(r.Docker.Status, kStatusWarn);
         EXPECT_EQ(r.Docker.Detail, "docker daemon not reachable (docker info failed)");
         EXPECT_EQ(r.Docker.Answer, "exited with status 1");
         // The group commands still run after docker info has failed, so the membership is known.
         EXPECT_TRUE(r.Docker.UserInGroup);
       },
       {"Docker daemon is not reachable.", kStartDocker},
       kStatusBad},
      {"daemon down, not installed",
       false,
       [](Host& h) { h.runner.results["docker info"] = FailResult(1); },
       nullptr,
       {"Docker daemon is not reachable.", kStartDocker},
       kStatusWarn},
      {"no docker, installed",
       true,
       [](Host& h) { h.runner.tools.erase("docker"); },
       [](const Report& r) {
         // A missing docker gives one note only: the unreachable daemon is not reported on top of
         // it.
         EXPECT_EQ(r.Docker.Detail, "docker not found on PATH");
         EXPECT_FALSE(r.Docker.DaemonOK);
         EXPECT_FALSE(r.Tools[0].Found);
       },
       {"Docker is not installed."},
       kStatusBad},
      {"no docker group",
       true,
       [](Host& h) { h.runner.results["getent group docker"] = FailResult(2); },
       [](const Report& r) {
         EXPECT_EQ(r.Docker.Detail, "docker group not present");
         EXPECT_FALSE(r.Docker.UserInGroup);
       },
       {"User is not in the docker group."},
       kStatusWarn},
      {"blank group output",
       true,
       [](Host& h) { h.runner.results["getent group docker"] = OkResult("  \n"); },
       [](const Report& r) { EXPECT_FALSE(r.Docker.GroupExists); },
       {"User is not in the docker group."},
       kStatusWarn},
      {"user not in the group",
       true,
       [](Host& h) { h.runner.results["id -nG"] = OkResult("ana dockers xdocker\n"); },
       [](const Report& r) {
         // Group names are compared whole. Both "dockers" and "xdocker" contain "docker", so a
         // plain text search would wrongly find the user in the group.
         EXPECT_EQ(r.Docker.Detail, "current user is not in the docker group");
       },
       {"User is not in the docker group."},
       kStatusWarn},
      {"id fails",
       true,
       [](Host& h) { h.runner.results["id -nG"] = FailResult(1); },
       [](const Report& r) { EXPECT_FALSE(r.Docker.UserInGroup); },
       {"User is not in the docker group."},
       kStatusWarn},
      {"no device folder, installed",
       true,
       [](Host& h) { h.dev_dri = h.home.Path("no-dri"); },
       [](const Report& r) {
         EXPECT_FALSE(r.GPU.DevDriExists);
         // The texts name /dev/dri even though the host points the check at a folder of its own.
         EXPECT_EQ(r.GPU.Detail, "/dev/dri is absent (no GPU device path)");
       },
       {"/dev/dri is absent; GPU driver may not be loaded."},
       kStatusBad},
      {"no device folder, not installed",
       false,
       [](Host& h) { h.dev_dri = h.home.Path("no-dri"); },
       nullptr,
       {"/dev/dri is absent; GPU driver may not be loaded."},
       kStatusWarn},
      {"no render nodes, installed",
       true,
       [](Host& h) { h.dev_dri = h.home.Mkdir("empty-dri"); },
       [](const Report& r) { EXPECT_EQ(r.GPU.Detail, "no render nodes under /dev/dri"); },
       {"No render nodes under /dev/dri."},
       kStatusBad},
      {"no xpu-smi",
       true,
       [](Host& h) { h.runner.tools.erase("xpu-smi"); },
       [](const Report& r) {
         // The missing tool is noted twice, once by the GPU check and once by the list of optional
         // tools.
         EXPECT_FALSE(r.GPU.XPUSmiAvailable);
         EXPECT_EQ(r.GPU.Detail,
                   "render nodes present; xpu-smi not available to enumerate devices");
       },
       {"xpu-smi is not installed.", "Optional tool xpu-smi is not installed."},
       kStatusWarn},
      {"broken xpu-smi, not installed",
       false,
       [](Host& h) { h.runner.results["xpu-smi discovery"] = FailResult(1); },
       [](const Report& r) {
         // Render nodes without a working discovery point to a broken stack rather than an absent
         // one, hence the bad grade here against the warning when xpu-smi is simply not there.
         EXPECT_EQ(r.GPU.Detail, "xpu-smi discovery failed while render nodes are present");
         EXPECT_EQ(r.GPU.DeviceCount, 0);
       },
       {"xpu-smi discovery failed; check the Intel XPU stack."},
       kStatusBad},
      {"xpu-smi lists nothing",
       true,
       [](Host& h) { h.runner.results["xpu-smi discovery"] = OkResult("No device discovered\n"); },
       [](const Report& r) {
         EXPECT_EQ(r.GPU.Status, kStatusOK) << "the count does not grade";
         EXPECT_EQ(r.GPU.DeviceCount, 0);
       },
       {},
       kStatusOK},
      {"optional tools missing",
       true,
       [](Host& h) {
         h.runner.tools.erase("tmux");
         h.runner.tools.erase("curl");
         h.runner.tools.erase("df");  // required: no note of its own
       },
       [](const Report& r) { EXPECT_EQ(r.ToolStatus, kStatusWarn); },
       {"Optional tool tmux is not installed.", "Optional tool curl is not installed."},
       kStatusWarn},
      {"low space on the model root",
       true,
       [](Host& h) { h.SetFree(h.ModelRoot(), "20971519"); },
       [](const Report& r) {
         // Each root is measured and graded on its own, and one low root is enough to lower the
         // overall grade. No note is added for it.
         EXPECT_EQ(r.Disks[0].Status, kStatusOK);
         EXPECT_EQ(r.Disks[1].Status, kStatusWarn);
         EXPECT_EQ(r.Disks[1].Detail, "low free space");
       },
       {},
       kStatusWarn},
      {"exactly 20 GiB",
       true,
       [](Host& h) { h.SetFree(h.StateRoot(), "20971520"); },
       nullptr,
       {},
       kStatusOK},
      {"model root missing",
       true,
       [](Host& h) { sys::RemovePath(h.ModelRoot()).ok(); },
       [](const Report& r) {
         // The manifest was written before the root was removed, so it stays valid while one of
         // its two records no longer exists.
         EXPECT_FALSE(r.ModelRootExists);
         EXPECT_EQ(r.StateStatus, kStatusWarn);
         EXPECT_EQ(r.Manifest.MissingCount, 1);
         EXPECT_EQ(r.Manifest.Detail, "valid manifest; some referenced artifacts are missing");
         // The parent is measured instead of the missing root.
         EXPECT_EQ(r.Disks[1].QueriedPath, r.Home);
       },
       {"Model root does not exist yet.", "Some manifest artifacts are missing."},
       kStatusWarn},
      {"an ended context fails every command",
       true,
       nullptr,
       [](const Report& r) {
         EXPECT_FALSE(r.Docker.DaemonOK);
         EXPECT_FALSE(r.GPU.XPUSmiOK);
         // The context is already over when df is to start, so the time given in the message is
         // 0s.
         EXPECT_EQ(r.Disks[0].Detail, "df failed: df timed out after 0s");
         // Lookups still succeed with an ended context: the tools are found, and no note about a
         // missing tool appears.
         EXPECT_EQ(r.Tools.size(), 7u);
       },
       {"Docker daemon is not reachable.", kStartDocker,
        "xpu-smi discovery failed; check the Intel XPU stack."},
       kStatusBad,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Host host;
    if (c.installed) host.Install();
    // The change comes after Install, so that it can break what the manifest records, and before
    // Options, so that a replaced dev_dri is picked up.
    if (c.change) c.change(host);
    sys::Context ctx = sys::Context::Background();
    if (c.ended_context) {
      ctx = sys::Context::Background().WithCancel();
      ctx.Cancel();
    }
    // The df answer follows the measured path: a missing model root is
    // measured at its parent, the home folder.
    host.runner.results["df -Pk " + host.home.path()] = OkResult(DFOutput("500000000"));
    Report r = Verify(ctx, host.Options());
    if (c.check) c.check(r);
    std::vector<std::string> notes;
    // Builds the full expected list, so that a case names only its own notes. The ready line is
    // expected only when nothing else is, which a host without a manifest cannot reach.
    if (!c.installed) notes = {kNotInstalled1, kNotInstalled2, kNotInstalled3};
    notes.insert(notes.end(), c.notes.begin(), c.notes.end());
    if (notes.empty()) notes.push_back(kReady);
    EXPECT_EQ(r.Notes, notes);
    EXPECT_EQ(r.Overall, c.overall);
  }
}

// A manifest that is there but cannot be used still counts as installed. The grade is therefore
// bad, and the "not installed yet" notes must not appear.
TEST(Verify, BrokenManifestMakesTheHostBad) {
  struct Case {
    const char* why;
    std::function<void(Host&)> place;
    std::string prefix;
  } cases[] = {
      {"a folder in its place", [](Host& h) { h.home.Mkdir("varnex/install-manifest.json"); },
       "manifest unreadable: "},
      {"not JSON", [](Host& h) { h.home.Write("varnex/install-manifest.json", "{\"schema"); },
       "invalid manifest JSON: "},
      {"wrong schema",
       [](Host& h) { h.home.Write("varnex/install-manifest.json", R"({"schemaVersion": 7})"); },
       "invalid manifest: unsupported manifest schema version 7 (want 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Host host;
    c.place(host);
    Report r = host.Run();
    EXPECT_TRUE(r.Manifest.Present);
    EXPECT_FALSE(r.Manifest.Valid);
    EXPECT_TRUE(r.Installed);
    EXPECT_EQ(r.Manifest.Status, kStatusBad);
    // The text after the prefix can come from the file system or the JSON parser, so only the
    // start is compared.
    EXPECT_TRUE(r.Manifest.Detail.starts_with(c.prefix)) << r.Manifest.Detail;
    EXPECT_EQ(r.Notes, std::vector<std::string>{"Install manifest is present but invalid."});
    EXPECT_EQ(r.Overall, kStatusBad);
  }
}

// Mode 0000 blocks the read for an ordinary user only; for root the file would open and the test
// would fail for no good reason.
TEST(Verify, UnreadableManifestFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  Host host;
  host.home.Write("varnex/install-manifest.json", "{}", 0000);
  Report r = host.Run();
  EXPECT_TRUE(r.Installed);
  EXPECT_TRUE(r.Manifest.Detail.starts_with("manifest unreadable: ")) << r.Manifest.Detail;
  EXPECT_EQ(r.Overall, kStatusBad);
}

// A folder name of blanks counts as unset. Only the path is checked, because what /dev/dri holds
// depends on the machine that runs the test.
TEST(Verify, BlankDevDriMeansTheSystemFolder) {
  Host host;
  VerifyOptions opts = host.Options();
  opts.DevDri = "  ";
  opts.Runner = nullptr;
  EXPECT_EQ(Verify(sys::Context::Background(), opts).GPU.DevDriPath, "/dev/dri");
}

}  // namespace verify_test
}  // namespace
}  // namespace varnex::installer
