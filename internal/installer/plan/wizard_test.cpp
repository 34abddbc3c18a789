/*
 * Checks the installer's read-only preflight and the plan built on it against a scripted host
 * instead of the real machine. WizardHost supplies a healthy two-card host from a temporary home,
 * fixture folders and canned command answers, and a test changes a piece of it. Run then feeds
 * given hardware facts straight to the preflight, while Build has the facts detected from the
 * canned answers first. Options are put together inside those two calls, so changes to the host
 * must come before them. Many checks pick rows by position, which makes the row order part of what
 * is tested.
 */
#include "internal/installer/plan/wizard.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>

#include "internal/installer/fake_runner_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace wizard_test {

using testing::FailResult;
using testing::DFOutput;
using testing::FakeRunner;
using testing::OkResult;
using testkit::TempDir;
using testkit::TestdataPath;

// The number is in KiB, as `df -Pk` reports it: 500000000 / 1048576 = 476.84, shown with one
// decimal. Both constants must change together.
const char kPlentyKiB[] = "500000000";  // 476.8 GiB
const char kPlenty[] = "free 476.8 GiB";

// The recorded JSON serves as the answer to `xpu-smi discovery -j`, so the choice of fixture
// decides which host class a test gets.
std::string Discovery(const std::string& name) {
  return sys::ReadFile(TestdataPath("hostfacts/xpu-smi/" + name)).value();
}

// A dual-B70 host where everything answers: xpu-smi, a directly reachable
// Docker, the three groups, curl, tmux, the device nodes of the fixture tree
// and plenty of free space. Both default roots exist so that each disk row
// measures its own root. Tests take pieces away.
struct WizardHost {
  // Both roots and the path of the absent Docker socket lie under this folder, so the real user's
  // home is not measured.
  TempDir home;
  FakeRunner runner;
  std::string dev_dri = TestdataPath("hostfacts/dev-dri");
  std::string sys_root = TestdataPath("hostfacts/sys");
  // Unset and empty differ: unset still classes the dual fixture as dual_b70, while an empty list
  // makes no card count as a B70.
  std::optional<std::vector<std::string>> b70_ids;

  WizardHost() {
    home.Mkdir("varnex");
    home.Mkdir("varnex-models");
    // A program without an entry fails its look-up, and one mapped to an empty path counts as
    // missing too. Tests use either form to take a program away.
    for (const char* t : {"xpu-smi", "docker", "sg", "getent", "df", "curl", "tmux"}) {
      runner.tools[t] = std::string("/usr/bin/") + t;
    }
    // Each key is a whole command line with its words joined by single spaces, so a changed
    // argument in the planner needs the same change here.
    runner.results["xpu-smi discovery -j"] = OkResult(Discovery("discovery-dual.json"));
    runner.results["docker info"] = OkResult("Server Version: 28.2\n");
    // The way through sg answers as well. A test that breaks only the direct `docker info`
    // therefore gets a daemon reachable through the group; to make it unreachable, this answer or
    // the sg program must go too.
    runner.results["sg docker -c docker info"] = OkResult("Server Version: 28.2\n");
    runner.results["getent group render"] = OkResult("render:x:992:\n");
    runner.results["getent group video"] = OkResult("video:x:44:\n");
    runner.results["getent group docker"] = OkResult("docker:x:998:ana\n");
    SetFree(StateRoot(), kPlentyKiB);
    SetFree(ModelRoot(), kPlentyKiB);
  }

  std::string StateRoot() const { return home.Path("varnex"); }
  std::string ModelRoot() const { return home.Path("varnex-models"); }
  // The path must be the one the preflight really measures: the root itself while it exists, but
  // the home once the root is removed.
  void SetFree(const std::string& path, const std::string& kib) {
    runner.results["df -Pk " + path] = OkResult(DFOutput(kib));
  }
  // The result points at this host's runner, so the host must outlive it. Tests that need another
  // runner take these options and replace that one field.
  WizardOptions Options() const {
    // Docker's facts from this host alone: no environment, no socket.
    return WizardOptions{.Home = home.path(),
                         .Runner = &runner,
                         .SysRoot = sys_root,
                         .DevDri = dev_dri,
                         .B70IDs = b70_ids,
                         .Getenv = [](std::string_view) { return std::string(); },
                         .DockerSocket = home.Path("no-docker.sock")};
  }
  // Goes the whole way: hardware facts, preflight rows and recipe choices all derive from the
  // host's answers and folders.
  WizardPlan Build() const { return BuildWizardPlan(sys::Context::Background(), Options()); }
  // Skips detection and takes `hw` as given, so the Docker, xpu-smi and group rows follow those
  // facts. Only the device folder, the free space, curl and tmux are still looked up on the host.
  Preflight Run(const HWFacts& hw) const {
    return RunPreflight(sys::Context::Background(), StateRoot(), ModelRoot(), Options(), hw);
  }
};

// The facts of a healthy dual-B70 host as the preflight reads them.
HWFacts HealthyFacts() {
  HWFacts hw;
  hw.XPUSmiPresent = true;
  hw.DockerPresent = true;
  // The two Docker fields not set here, DockerReachableViaSG and DockerNeedsGroup, keep their
  // defaults, which the preflight reads as a direct connection without an access problem.
  hw.DockerReachable = true;
  hw.RenderGID = "992";
  hw.VideoGID = "44";
  return hw;
}

// Every path under `root` with the content of each file.
std::map<std::string, std::string> TreeOf(const std::string& root) {
  // Keys are full paths, and whatever is not a regular file is entered as "<dir>", so comparing
  // two maps shows an entry that was added, removed, renamed or rewritten. Times and permissions
  // are not part of it.
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    out[e.path().string()] =
        e.is_regular_file() ? sys::ReadFile(e.path().string()).value_or("<unreadable>") : "<dir>";
  }
  return out;
}

// Keeps order and duplicates, so a comparison with kNineRows checks the number and the sequence of
// the rows as well as their names.
std::vector<std::string> Names(const Preflight& p) {
  std::vector<std::string> out;
  for (const auto& c : p.Checks) out.push_back(c.Name);
  return out;
}

// The reference points into `p`, which must stay alive while it is used. An unknown name throws,
// and GoogleTest reports that as a failure of the test.
const PreflightCheck& Row(const Preflight& p, const std::string& name) {
  for (const auto& c : p.Checks) {
    if (c.Name == name) return c;
  }
  throw std::runtime_error("no preflight row " + name);
}

// Tests index Checks by these positions, for example 4 for the groups and 5 and 6 for the disks.
// The optional "XPU path" row follows at 9, so it shifts none of them.
const std::vector<std::string> kNineRows = {
    "docker",          "docker daemon",   "xpu-smi", "/dev/dri", "render/video groups",
    "state-root disk", "model-root disk", "curl",    "tmux"};

TEST(PresenceCheck, Table) {
  FakeRunner runner;
  // tmux is found with an empty path and docker is not known at all: two ways of being missing
  // that must both end in WARN, as must a null runner.
  runner.tools = {{"curl", "/usr/bin/curl"}, {"tmux", ""}};
  struct Case {
    const char* name;
    const Runner* runner;
    const char* program;
    const char* want;
  };
  const Case cases[] = {
      {"found", &runner, "curl", "PASS"},
      {"empty path", &runner, "tmux", "WARN"},
      {"look-up error", &runner, "docker", "WARN"},
      {"no runner", nullptr, "curl", "WARN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(presenceCheck(c.runner, c.program), c.want);
  }
}

TEST(PreflightFromStatus, Table) {
  struct Case {
    int status;
    const char* want;
  };
  // Only 2 and 3 lower a row to WARN. The other numbers tried, -1 included, give PASS, and none
  // gives FAIL, so this mapping adds no hard failure for them.
  const Case cases[] = {{0, "PASS"}, {1, "PASS"}, {2, "WARN"},
                        {3, "WARN"}, {4, "PASS"}, {-1, "PASS"}};
  for (const auto& c : cases) {
    EXPECT_EQ(preflightFromStatus(static_cast<Status>(c.status)), c.want) << c.status;
  }
}

TEST(RunPreflight, HealthyHostPassesEveryRow) {
  WizardHost host;
  Preflight p = host.Run(HealthyFacts());
  // Comparing the whole vector makes an added, dropped or reordered row fail here, even when each
  // single row is right.
  EXPECT_EQ(p.Checks, (std::vector<PreflightCheck>{
                          {"docker", "PASS", "docker binary present"},
                          {"docker daemon", "PASS", "docker reachable (direct)"},
                          {"xpu-smi", "PASS", "xpu-smi present"},
                          {"/dev/dri", "PASS", "2 render node(s) present"},
                          {"render/video groups", "PASS", "render=992 video=44"},
                          {"state-root disk", "PASS", kPlenty},
                          {"model-root disk", "PASS", kPlenty},
                          {"curl", "PASS", "curl present (remote tag discovery)"},
                          {"tmux", "PASS", "tmux present (server window)"},
                      }));
  EXPECT_EQ(p.HardFailures, 0);
  EXPECT_FALSE(p.DockerAccessFail);
  // The preflight itself only measures the roots and looks up curl and tmux.
  EXPECT_EQ(host.runner.calls,
            (std::vector<std::string>{"df -Pk " + host.StateRoot(), "df -Pk " + host.ModelRoot(),
                                      "look curl", "look tmux"}));
}

TEST(RunPreflight, DockerRows) {
  struct Case {
    const char* name;
    bool present, reachable, via_sg;
    PreflightCheck docker, daemon;
    // Each FAIL row counts once. Without docker both the docker row and the daemon row fail, which
    // gives 2; an installed docker with a silent daemon gives 1.
    int hard;
    bool access_fail;
  };
  const Case cases[] = {
      {"reachable directly",
       true,
       true,
       false,
       {"docker", "PASS", "docker binary present"},
       {"docker daemon", "PASS", "docker reachable (direct)"},
       0,
       false},
      {"reachable only through sg",
       true,
       true,
       true,
       {"docker", "PASS", "docker binary present"},
       {"docker daemon", "WARN",
        "docker reachable only via 'sg docker' \u2014 you are in the docker group; log out and "
        "in, or newgrp docker"},
       0,
       false},
      {"installed, its socket refuses the user",
       true,
       false,
       false,
       {"docker", "PASS", "docker binary present"},
       {"docker daemon", "FAIL", "docker daemon not reachable (group/socket?)"},
       1,
       true},
      {"installed, daemon unreachable",
       true,
       false,
       false,
       {"docker", "PASS", "docker binary present"},
       {"docker daemon", "FAIL", "docker daemon not reachable: docker info failed"},
       1,
       false},
      {"not installed",
       false,
       false,
       false,
       {"docker", "FAIL", "docker not found on PATH"},
       {"docker daemon", "FAIL", "docker daemon not reachable (docker not installed)"},
       2,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WizardHost host;
    HWFacts hw = HealthyFacts();
    hw.DockerPresent = c.present;
    hw.DockerReachable = c.reachable;
    hw.DockerReachableViaSG = c.via_sg;
    // This fact alone separates the two unreachable cases: when set, the daemon row speaks of
    // group and socket and DockerAccessFail is raised; otherwise the row says that `docker info`
    // failed.
    hw.DockerNeedsGroup = c.access_fail;
    Preflight p = host.Run(hw);
    EXPECT_EQ(Names(p), kNineRows);
    EXPECT_EQ(p.Checks[0], c.docker);
    EXPECT_EQ(p.Checks[1], c.daemon);
    EXPECT_EQ(p.HardFailures, c.hard);
    EXPECT_EQ(p.DockerAccessFail, c.access_fail);
  }
}

TEST(RunPreflight, GPURowsAndTheXPUPath) {
  TempDir dirs;
  const std::string empty = dirs.Mkdir("empty");
  const std::string cards_only = dirs.Mkdir("cards-only");
  // Neither a card node nor the by-path folder may be counted as a render node, so this folder
  // must give the same row as an empty one.
  dirs.Write("cards-only/card0", "");
  dirs.Mkdir("cards-only/by-path");
  const std::string one_render = dirs.Mkdir("one-render");
  // A plain empty file is enough to be counted, because the scan goes by the entry's name. No real
  // device is needed.
  dirs.Write("one-render/renderD128", "");
  const std::string a_file = dirs.Write("a-file", "");
  const std::string missing = dirs.Path("missing");

  const PreflightCheck xpuPass{"xpu-smi", "PASS", "xpu-smi present"};
  const PreflightCheck xpuWarn{"xpu-smi", "WARN",
                               "xpu-smi missing \u2014 GPU detection unavailable"};
  const PreflightCheck noNodes{"/dev/dri", "WARN", "no /dev/dri render nodes found"};
  struct Case {
    const char* name;
    bool xpu;
    std::string dev_dri;
    PreflightCheck xpu_row, dri_row;
    // True only when xpu-smi and render nodes are both absent. Either one alone keeps the host at
    // warnings, with no tenth row and no hard failure.
    bool xpu_path;
  };
  const Case cases[] = {
      {"xpu-smi and render nodes",
       true,
       TestdataPath("hostfacts/dev-dri"),
       xpuPass,
       {"/dev/dri", "PASS", "2 render node(s) present"},
       false},
      {"render nodes without xpu-smi",
       false,
       TestdataPath("hostfacts/dev-dri"),
       xpuWarn,
       {"/dev/dri", "PASS", "2 render node(s) present"},
       false},
      {"one render node",
       false,
       one_render,
       xpuWarn,
       {"/dev/dri", "PASS", "1 render node(s) present"},
       false},
      {"xpu-smi without render nodes", true, empty, xpuPass, noNodes, false},
      {"neither: folder missing", false, missing, xpuWarn, noNodes, true},
      {"neither: folder empty", false, empty, xpuWarn, noNodes, true},
      {"neither: card nodes only", false, cards_only, xpuWarn, noNodes, true},
      {"neither: a file in place of the folder", false, a_file, xpuWarn, noNodes, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WizardHost host;
    host.dev_dri = c.dev_dri;
    HWFacts hw = HealthyFacts();
    hw.XPUSmiPresent = c.xpu;
    Preflight p = host.Run(hw);
    EXPECT_EQ(p.Checks[2], c.xpu_row);
    EXPECT_EQ(p.Checks[3], c.dri_row);
    if (c.xpu_path) {
      // Must be an ASSERT: it leaves the test before Checks[9] could read past the end of a
      // nine-row list.
      ASSERT_EQ(p.Checks.size(), 10u);
      EXPECT_EQ(p.Checks[9], (PreflightCheck{"XPU path", "FAIL",
                                             "no xpu-smi and no render nodes \u2014 is this a "
                                             "B70 box?"}));
      EXPECT_EQ(p.HardFailures, 1);
    } else {
      EXPECT_EQ(Names(p), kNineRows);
      EXPECT_EQ(p.HardFailures, 0);
    }
  }
}

TEST(RunPreflight, BlankDevDriMeansTheSystemFolder) {
  WizardHost host;
  // Whitespace alone, and not just an empty string, has to fall back to the system folder.
  host.dev_dri = " \t";
  HWFacts hw = HealthyFacts();
  hw.XPUSmiPresent = false;
  Preflight p = host.Run(hw);
  // Whatever this machine has under /dev/dri decides the row.
  DevDriScan scan = scanDevDri("/dev/dri");
  // The expectation comes from the scanner itself, since the machine running the test may or may
  // not have a GPU. xpu-smi is switched off above, so a scan without render nodes also brings the
  // XPU path row: 10 rows instead of 9.
  if (scan.Present && scan.RenderNodes > 0) {
    EXPECT_EQ(p.Checks[3],
              (PreflightCheck{"/dev/dri", "PASS",
                              std::to_string(scan.RenderNodes) + " render node(s) present"}));
    EXPECT_EQ(p.Checks.size(), 9u);
  } else {
    EXPECT_EQ(p.Checks[3].Status, "WARN");
    EXPECT_EQ(p.Checks.size(), 10u);
  }
}

TEST(RunPreflight, UnlistableDeviceFolderHasNoRenderNodes) {
  if (::geteuid() == 0) GTEST_SKIP() << "root lists any folder";
  TempDir dirs;
  const std::string dri = dirs.Mkdir("dri");
  // The folder does hold a render node, so only the failed listing can turn the row to WARN.
  dirs.Write("dri/renderD128", "");
  // Mode 0 takes listing away from the owner as well. The mode is put back right after the
  // preflight and before the checks, so the temporary folder can be cleaned up even if one of them
  // fails.
  ASSERT_EQ(::chmod(dri.c_str(), 0), 0);
  WizardHost host;
  host.dev_dri = dri;
  HWFacts hw = HealthyFacts();
  hw.XPUSmiPresent = false;
  Preflight p = host.Run(hw);
  ::chmod(dri.c_str(), 0755);
  EXPECT_EQ(p.Checks[3].Status, "WARN");
  ASSERT_EQ(p.Checks.size(), 10u);
  EXPECT_EQ(p.Checks[9].Name, "XPU path");
}

TEST(RunPreflight, ThreeHardFailures) {
  TempDir dirs;
  WizardHost host;
  host.dev_dri = dirs.Path("missing");
  HWFacts hw;  // no docker, no xpu-smi, no groups
  Preflight p = host.Run(hw);
  std::vector<std::string> failed;
  for (const auto& c : p.Checks) {
    if (c.Status == "FAIL") failed.push_back(c.Name);
  }
  EXPECT_EQ(failed, (std::vector<std::string>{"docker", "docker daemon", "XPU path"}));
  // The missing groups stay at WARN and add nothing to the count. DockerAccessFail stays false
  // because a docker that is not installed is different from a socket that refuses the user.
  EXPECT_EQ(p.HardFailures, 3);
  EXPECT_FALSE(p.DockerAccessFail);
  EXPECT_EQ(Row(p, "render/video groups"),
            (PreflightCheck{"render/video groups", "WARN", "render/video group(s) missing"}));
}

TEST(RunPreflight, GroupRow) {
  struct Case {
    const char* name;
    std::string render, video;
    PreflightCheck want;
  };
  // PASS needs both ids. One missing group gives the same text as two, so the row does not say
  // which one is absent.
  const Case cases[] = {
      {"both", "992", "44", {"render/video groups", "PASS", "render=992 video=44"}},
      {"render only", "992", "", {"render/video groups", "WARN", "render/video group(s) missing"}},
      {"video only", "", "44", {"render/video groups", "WARN", "render/video group(s) missing"}},
      {"neither", "", "", {"render/video groups", "WARN", "render/video group(s) missing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WizardHost host;
    HWFacts hw = HealthyFacts();
    hw.RenderGID = c.render;
    hw.VideoGID = c.video;
    Preflight p = host.Run(hw);
    EXPECT_EQ(p.Checks[4], c.want);
    EXPECT_EQ(p.HardFailures, 0);
  }
}

TEST(RunPreflight, DiskRowsWarnButNeverFail) {
  struct Case {
    const char* name;
    std::function<void(WizardHost&)> setup;
    PreflightCheck state, model;
  };
  // The limit is 20 GiB = 20 * 1048576 = 20971520 KiB, and exactly that much passes. One KiB less
  // warns although it still rounds to "free 20.0 GiB", so the status must come from the exact
  // number and not from the text. A failed or unreadable df gives "free unknown" and a warning.
  const Case cases[] = {
      {"plenty",
       [](WizardHost&) {},
       {"state-root disk", "PASS", kPlenty},
       {"model-root disk", "PASS", kPlenty}},
      {"exactly 20 GiB on the state root",
       [](WizardHost& h) { h.SetFree(h.StateRoot(), "20971520"); },
       {"state-root disk", "PASS", "free 20.0 GiB"},
       {"model-root disk", "PASS", kPlenty}},
      {"nearly full model root",
       [](WizardHost& h) { h.SetFree(h.ModelRoot(), "1048576"); },
       {"state-root disk", "PASS", kPlenty},
       {"model-root disk", "WARN", "free 1.0 GiB"}},
      {"one KiB short of 20 GiB",
       [](WizardHost& h) { h.SetFree(h.StateRoot(), "20971519"); },
       {"state-root disk", "WARN", "free 20.0 GiB"},
       {"model-root disk", "PASS", kPlenty}},
      {"df fails",
       [](WizardHost& h) { h.runner.results["df -Pk " + h.StateRoot()] = FailResult(1); },
       {"state-root disk", "WARN", "free unknown"},
       {"model-root disk", "PASS", kPlenty}},
      {"df output unreadable",
       [](WizardHost& h) { h.runner.results["df -Pk " + h.ModelRoot()] = OkResult("garbage\n"); },
       {"state-root disk", "PASS", kPlenty},
       {"model-root disk", "WARN", "free unknown"}},
      {"roots missing: measured at the home",
       [](WizardHost& h) {
         // std::filesystem::remove works here because both folders are still empty. With them gone
         // the measurement moves up to the home, so both rows read the same answer: 2048 KiB = 2.0
         // MiB.
         std::filesystem::remove(h.StateRoot());
         std::filesystem::remove(h.ModelRoot());
         h.SetFree(h.home.path(), "2048");
       },
       {"state-root disk", "WARN", "free 2.0 MiB"},
       {"model-root disk", "WARN", "free 2.0 MiB"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each case keeps the changes of one setup out of the next.
    WizardHost host;
    c.setup(host);
    Preflight p = host.Run(HealthyFacts());
    EXPECT_EQ(p.Checks[5], c.state);
    EXPECT_EQ(p.Checks[6], c.model);
    EXPECT_EQ(p.HardFailures, 0);
    EXPECT_EQ(p.Checks.size(), 9u);
  }
}

TEST(RunPreflight, CurlAndTmuxRows) {
  struct Case {
    const char* name;
    std::function<void(WizardHost&)> setup;
    PreflightCheck curl, tmux;
  };
  const Case cases[] = {
      {"both present",
       [](WizardHost&) {},
       {"curl", "PASS", "curl present (remote tag discovery)"},
       {"tmux", "PASS", "tmux present (server window)"}},
      {"both missing",
       [](WizardHost& h) {
         // One program loses its entry and the other gets an empty path; both rows must warn
         // without adding a hard failure.
         h.runner.tools.erase("curl");
         h.runner.tools["tmux"] = "";
       },
       {"curl", "WARN", "curl missing \u2014 remote tag discovery unavailable"},
       {"tmux", "WARN", "tmux missing \u2014 needed to run the server window"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WizardHost host;
    c.setup(host);
    Preflight p = host.Run(HealthyFacts());
    EXPECT_EQ(p.Checks[7], c.curl);
    EXPECT_EQ(p.Checks[8], c.tmux);
    EXPECT_EQ(p.HardFailures, 0);
  }
}

TEST(WizardPlanTest, RecommendedIndex) {
  // Fills in nothing but the ids, since the index depends only on them and on the recommended id.
  auto plan = [](std::vector<std::string> ids, std::string recommended) {
    WizardPlan p;
    for (auto& id : ids) {
      RecipeChoice c;
      c.Recipe.ID = std::move(id);
      p.Choices.push_back(std::move(c));
    }
    p.RecommendedRecipe = std::move(recommended);
    return p;
  };
  EXPECT_EQ(plan({"custom", "a", "b"}, "b").RecommendedIndex(), 2);
  EXPECT_EQ(plan({"custom", "a", "b"}, "custom").RecommendedIndex(), 0);
  EXPECT_EQ(plan({"a", "b", "b"}, "b").RecommendedIndex(), 1) << "first match wins";
  // An id that is not listed gives 0, the same as a match on the first entry, and so does an empty
  // list. A result of 0 therefore proves no match, and it is no valid index when Choices is empty.
  EXPECT_EQ(plan({"a", "b"}, "gone").RecommendedIndex(), 0);
  EXPECT_EQ(plan({}, "a").RecommendedIndex(), 0);
}

TEST(BuildWizardPlan, RecipesForEachHostClass) {
  const std::vector<Recipe> catalogue = BuiltinRecipes();
  struct Case {
    const char* discovery;
    const char* cls;
    const char* recommended;
    const char* rollback;
    // The recipe's position in the built-in catalogue. Adding or moving recipes ahead of it there
    // changes this number.
    int index;
  };
  // Only the dual host is given a rollback recipe. Hosts without cards and mixed hosts both fall
  // back to "custom", so their class is what tells them apart.
  const Case cases[] = {
      {"discovery-empty.json", "none", "custom", "", 0},
      {"discovery-single.json", "single_b70", "single-b70-qwen36-35b-int4", "", 10},
      {"discovery-dual.json", "dual_b70", "dual-b70-qwen36-35b-fp8", "dual-b70-qwen36-35b-int4", 6},
      {"discovery-mixed.json", "mixed_or_advanced", "custom", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.discovery);
    WizardHost host;
    host.runner.results["xpu-smi discovery -j"] = OkResult(Discovery(c.discovery));
    WizardPlan plan = host.Build();
    EXPECT_EQ(plan.HW.Class, c.cls);
    EXPECT_EQ(plan.RecommendedRecipe, c.recommended);
    EXPECT_EQ(plan.RollbackRecipe, c.rollback);
    EXPECT_EQ(plan.RecommendedIndex(), c.index);
    ASSERT_EQ(plan.Choices.size(), catalogue.size());
    for (size_t i = 0; i < catalogue.size(); ++i) {
      SCOPED_TRACE(catalogue[i].ID);
      EXPECT_EQ(plan.Choices[i].Recipe, catalogue[i]);
      // Graded again from the plan's own hardware facts, so this checks that the plan carries the
      // grade over unchanged, not that the grade itself is right.
      RecipeGrade grade = RecipeStatus(catalogue[i], plan.HW);
      EXPECT_EQ(plan.Choices[i].StatusKind, grade.Kind);
      EXPECT_EQ(plan.Choices[i].StatusReason, grade.Reason);
    }
    // RecommendedIndex also returns 0 for an unknown id, so the index alone is not enough; this
    // shows that the recommended recipe really stands at that place.
    EXPECT_EQ(plan.Choices[static_cast<size_t>(c.index)].Recipe.ID, c.recommended);
  }
}

TEST(BuildWizardPlan, DualHostRecommendsItsRecipe) {
  WizardHost host;
  // Nothing is taken from the host, so detection has to arrive by itself at the healthy state that
  // HealthyFacts writes by hand.
  WizardPlan plan = host.Build();
  EXPECT_EQ(plan.Paths, (Paths{host.StateRoot(), host.ModelRoot()}));
  EXPECT_EQ(plan.HW.B70Count, 2);
  EXPECT_EQ(plan.Preflight.HardFailures, 0);
  EXPECT_EQ(Names(plan.Preflight), kNineRows);
  for (const auto& c : plan.Preflight.Checks) EXPECT_EQ(c.Status, "PASS") << c.Name;
  const RecipeChoice& rec = plan.Choices[static_cast<size_t>(plan.RecommendedIndex())];
  EXPECT_EQ(rec.Recipe.ID, "dual-b70-qwen36-35b-fp8");
  EXPECT_EQ(rec.StatusKind, "RECOMMENDED");
}

TEST(BuildWizardPlan, DefaultRootsIgnoreTheConfiguredModelRoot) {
  WizardHost host;
  // The file sits in the state root and names another model folder. The plan must still use the
  // default under the home, both in its paths and in what it measures.
  host.home.Write("varnex/config.env", "MODEL_ROOT_HOST=/srv/models\n");
  WizardPlan plan = host.Build();
  EXPECT_EQ(plan.Paths.StateRoot, host.StateRoot());
  EXPECT_EQ(plan.Paths.ModelRoot, host.ModelRoot());
  const auto& calls = host.runner.calls;
  // The path in the plan could be right while another folder was measured, so the df command
  // itself is looked for among the calls.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "df -Pk " + host.ModelRoot()), calls.end());
  EXPECT_EQ(Row(plan.Preflight, "model-root disk").Detail, kPlenty);
}

TEST(BuildWizardPlan, PassesTheHardwareOptionsThrough) {
  TempDir dirs;
  WizardHost host;
  host.b70_ids = std::vector<std::string>{};  // no card counts as a B70
  host.sys_root = dirs.path();
  host.dev_dri = dirs.Mkdir("dri");
  // Each changed option shows in a result of its own: the id list in the class, the sysfs root in
  // the link texts, the device folder in the /dev/dri row. One that got lost on the way would fail
  // its own check.
  WizardPlan plan = host.Build();
  // Both cards are still found, they just do not count as B70s, so the class is not "none".
  EXPECT_EQ(plan.HW.Class, "mixed_or_advanced");
  EXPECT_EQ(plan.RecommendedRecipe, "custom");
  // The links are read under the given sysfs root, which holds none here;
  // the fixture root knows the first card's link.
  EXPECT_EQ(plan.HW.PCIeSummary,
            "idx=0 bdf=0000:03:00.0 link=unknown/unknown||idx=1 bdf=0000:83:00.0 "
            "link=unknown/unknown");
  EXPECT_TRUE(WizardHost().Build().HW.PCIeSummary.starts_with(
      "idx=0 bdf=0000:03:00.0 link=32.0 GT/s PCIe/16||"));
  EXPECT_EQ(Row(plan.Preflight, "/dev/dri").Status, "WARN");
  EXPECT_EQ(plan.Preflight.Checks.size(), 9u) << "xpu-smi is present";
}

// "docker info" of a user whose session the socket refuses
// (testdata/captured/docker-info-denied.txt).
CmdResult Denied() {
  CmdResult r = FailResult(1);
  // The exit status is the same as that of a silent daemon. Only this text makes the plan raise
  // DockerAccessFail, so a plain FailResult(1) cannot replace it.
  r.Stderr =
      "permission denied while trying to connect to the Docker daemon socket at "
      "unix:///var/run/docker.sock: Get \"http://%2Fvar%2Frun%2Fdocker.sock/v1.50/info\": dial "
      "unix "
      "/var/run/docker.sock: connect: permission denied\n";
  return r;
}

TEST(BuildWizardPlan, DockerInstalledButUnreachable) {
  struct Case {
    const char* name;
    std::function<void(WizardHost&)> setup;
    const char* daemon;
    int hard;
    bool access_fail;
  };
  const Case cases[] = {
      {"not in the group and sg cannot help",
       [](WizardHost& h) {
         h.runner.results["docker info"] = Denied();
         // sg has to fail too, or the host's healthy answer for it would make Docker reachable
         // through the group.
         h.runner.results["sg docker -c docker info"] = FailResult(1);
       },
       "FAIL", 1, true},
      {"no sg at all",
       [](WizardHost& h) {
         h.runner.results["docker info"] = Denied();
         // The canned sg answer stays in place but has no effect, since the program is no longer
         // found.
         h.runner.tools.erase("sg");
       },
       "FAIL", 1, true},
      {"the daemon does not answer",
       [](WizardHost& h) {
         // Both ways fail without a refusal in their output, so the daemon row still fails but
         // DockerAccessFail stays false.
         h.runner.results["docker info"] = FailResult(1);
         h.runner.results["sg docker -c docker info"] = FailResult(1);
       },
       "FAIL", 1, false},
      {"reachable through sg",
       [](WizardHost& h) { h.runner.results["docker info"] = FailResult(1); }, "WARN", 0, false},
      {"no docker", [](WizardHost& h) { h.runner.tools.erase("docker"); }, "FAIL", 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WizardHost host;
    c.setup(host);
    WizardPlan plan = host.Build();
    EXPECT_EQ(plan.Preflight.Checks[1].Status, c.daemon);
    EXPECT_EQ(plan.Preflight.HardFailures, c.hard);
    EXPECT_EQ(plan.Preflight.DockerAccessFail, c.access_fail);
  }
}

TEST(BuildWizardPlan, WithoutARunner) {
  WizardHost host;
  WizardOptions opts = host.Options();
  // Only the runner is dropped. The device folder is read without it, so its row still passes,
  // while each row that needs a command or a look-up turns to missing or unknown.
  opts.Runner = nullptr;
  WizardPlan plan = BuildWizardPlan(sys::Context::Background(), opts);
  EXPECT_EQ(plan.Preflight.Checks,
            (std::vector<PreflightCheck>{
                {"docker", "FAIL", "docker not found on PATH"},
                {"docker daemon", "FAIL", "docker daemon not reachable (docker not installed)"},
                {"xpu-smi", "WARN", "xpu-smi missing \u2014 GPU detection unavailable"},
                {"/dev/dri", "PASS", "2 render node(s) present"},
                {"render/video groups", "WARN", "render/video group(s) missing"},
                {"state-root disk", "WARN", "free unknown"},
                {"model-root disk", "WARN", "free unknown"},
                {"curl", "WARN", "curl missing \u2014 remote tag discovery unavailable"},
                {"tmux", "WARN", "tmux missing \u2014 needed to run the server window"},
            }));
  EXPECT_EQ(plan.Preflight.HardFailures, 2);
  EXPECT_FALSE(plan.Preflight.DockerAccessFail);
  // Without discovery there are no cards to class, yet the plan is complete: it lists the whole
  // catalogue and recommends "custom".
  EXPECT_EQ(plan.HW.Class, "none");
  EXPECT_EQ(plan.RecommendedRecipe, "custom");
  EXPECT_EQ(plan.RollbackRecipe, "");
  EXPECT_EQ(plan.Choices.size(), BuiltinRecipes().size());
  EXPECT_TRUE(host.runner.calls.empty());
}

TEST(BuildWizardPlan, ChangesNothingAndRunsOnlyReadOnlyQueries) {
  WizardHost host;
  // Taken after the host is built, because its constructor creates the two root folders.
  const auto before = TreeOf(host.home.path());
  host.Build();
  const auto after = TreeOf(host.home.path());
  EXPECT_EQ(after, before);
  EXPECT_FALSE(host.home.Exists("varnex/install-manifest.json"));
  EXPECT_FALSE(host.home.Exists("varnex/hardware.env"));
}

TEST(BuildWizardPlan, RealRunnerAdmitsEveryCommand) {
  // The real read-only runner over fake programs: every command of the
  // wizard's plan must pass its allow-list.
  WizardHost host;
  testkit::FakePath path;
  path.Add("xpu-smi", {.out = Discovery("discovery-dual.json")});
  path.Add("docker", {.out = "Server Version: 28.2\n"});
  // The script gets "group" as $1 and the group's name as $2. The docker group falls into the last
  // branch and exits 2, which must not spoil a row while Docker answers directly.
  path.Add("getent", {.then = "case \"$2\" in render) echo render:x:992: ;; "
                              "video) echo video:x:44: ;; *) exit 2 ;; esac"});
  // Gives the same answer for any path, so only the journal below shows that each root was asked
  // for on its own.
  path.Add("df", {.out = DFOutput(kPlentyKiB)});
  path.Add("curl", {});
  path.Add("tmux", {});
  ExecRunner runner;
  WizardOptions opts = host.Options();
  opts.Runner = &runner;
  // Real processes run here, so the deadline bounds the whole plan if one of them gets stuck.
  WizardPlan plan =
      BuildWizardPlan(sys::Context::Background().WithTimeout(std::chrono::seconds(30)), opts);
  for (const auto& c : plan.Preflight.Checks) EXPECT_EQ(c.Status, "PASS") << c.Name;
  EXPECT_EQ(plan.HW.Class, "dual_b70");
  // The order is fixed: the hardware facts first, then the two disks. curl and tmux are only
  // looked up and not started, so they leave no entry.
  EXPECT_EQ(path.Journal(),
            (std::vector<std::string>{"xpu-smi discovery -j", "docker info", "getent group render",
                                      "getent group video", "getent group docker",
                                      "df -Pk " + host.StateRoot(), "df -Pk " + host.ModelRoot()}));
}

}  // namespace wizard_test
}  // namespace
}  // namespace varnex::installer
