/*
 * Tests the verification card at three levels: the words and grades it is made of, the text built
 * from hand-made reports, and the screen's life from opening to a late result. One sample report
 * of a host without an install is the base that the text tests alter section by section. The
 * screen test feeds results in as messages, and the last test runs the real command on an empty
 * temporary home.
 */
#include "internal/frontend/install/inst_verify.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/frontend/install/inst_common.hpp"
#include "internal/frontend/install/install_test_support_test.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace {

using installer::Status;
using Strings = std::vector<std::string>;

// Grades 1 to 3 have a word and a tone; values on both sides of that range, 0, 4 and -1, must fall
// back to a dash and tone 0 rather than to a neighbouring grade.
TEST(InstStatus, Functions) {
  // The overall summary reads the manifest too: its table is in
  // agree_test.cpp; a grade outside 1-3 has none.
  const struct {
    int s;
    std::string word;
    int tone;
  } cases[] = {
      {0, "—", 0}, {1, "OK", 1}, {2, "WARN", 2}, {3, "BAD", 3}, {4, "—", 0}, {-1, "—", 0},
  };
  for (const auto& c : cases) {
    const auto s = static_cast<Status>(c.s);
    EXPECT_EQ(instStatusWord(s), c.word) << c.s;
    EXPECT_EQ(instVerifyState(s), c.tone) << c.s;
    EXPECT_EQ(instRank(s), c.tone) << c.s;
    installer::Report r;
    r.Overall = s;
    if (c.tone == 0) {
      EXPECT_EQ(instOverallSummary(r), "—") << c.s;
    }
  }
  auto disk = [](int s) {
    installer::DiskReport d;
    d.Status = static_cast<Status>(s);
    return d;
  };
  // The worst disk wins wherever it stands in the list, as in {3, 2, 1}. Unknown grades rank 0 and
  // do not count: {0, 7} stays at 1, and {2, 9} stays at 2 although 9 is the larger number. No
  // disks at all give 1, OK.
  const struct {
    std::vector<int> disks;
    int want;
  } disks[] = {{{}, 1}, {{0, 7}, 1}, {{1, 2}, 2}, {{3, 2, 1}, 3}, {{2, 9}, 2}};
  for (const auto& c : disks) {
    std::vector<installer::DiskReport> list;
    for (int s : c.disks) list.push_back(disk(s));
    EXPECT_EQ(static_cast<int>(instDisksStatus(list)), c.want);
  }
  EXPECT_EQ(presentWord(true), "present");
  EXPECT_EQ(presentWord(false), "absent");
  EXPECT_EQ(yesNo(true), "yes");
  EXPECT_EQ(yesNo(false), "no");
  EXPECT_EQ(xpuOkWord(true), "discovery OK");
  EXPECT_EQ(xpuOkWord(false), "discovery failed");
}

// Fields left unset matter as much as those set: the manifest is not present, the model root and
// device folder are absent, xpu-smi is unavailable, and there are no disks or notes. Tests add
// just what their section needs.
installer::Report sampleReport() {
  installer::Report r;
  r.Overall = installer::kStatusWarn;
  r.StateStatus = installer::kStatusWarn;
  r.StateRoot = "/h/varnex";
  r.StateRootExists = true;
  r.ModelRoot = "/h/varnex-models";
  // Follows the installer's own table, so a path added there changes the "10/10" and "5/10" counts
  // expected below.
  for (const auto& e : installer::expectedStatePaths) {
    r.StatePaths.push_back({std::string(e.Label), "", true, e.IsDir});
  }
  r.Manifest.Status = installer::kStatusWarn;
  r.ToolStatus = installer::kStatusOK;
  r.Tools = {{"docker", true, "/usr/bin/docker", true, installer::kStatusOK},
             {"xpu-smi", false, "", false, installer::kStatusWarn}};
  // The first four flags show on the card as binary yes, daemon no, group yes and user in group
  // no.
  r.Docker = {true, false, true, false, installer::kStatusWarn, ""};
  r.GPU.Status = installer::kStatusBad;
  r.GPU.DevDriPath = "/dev/dri";
  r.GPU.RenderNodes = {"renderD128", "renderD129"};
  r.GPU.CardNodes = {"card0"};
  return r;
}

// Returns the heading and its rows up to the next blank line, or to the end for the last section.
// An unknown heading gives an empty list, so a caller that takes back() needs one that exists.
Strings section(const Strings& body, const std::string& heading) {
  Strings out;
  bool in = false;
  for (const auto& l : body) {
    if (l.rfind(heading, 0) == 0) in = true;
    if (in && l.empty()) break;
    if (in) out.push_back(l);
  }
  return out;
}

// Pins the full text, including what is left out: without an answer, socket or DOCKER_HOST the
// Docker section has just four rows, and the empty disk list leaves a lone "Disk: OK".
TEST(InstVerifyBody, WholeCardOfANotInstalledHost) {
  auto r = sampleReport();
  r.Notes = {"Run Install / repair stack."};
  EXPECT_EQ(instVerifyBody(r),
            (Strings{"Overall: WARN — needs setup / not installed yet",
                     "",
                     "State roots: WARN",
                     "  State root : /h/varnex — present",
                     "  Model root : /h/varnex-models — absent",
                     "  Expected paths: 10/10 present",
                     "",
                     "Manifest: WARN",
                     "  no install manifest (Varnex is not installed yet)",
                     "",
                     "Required tools: OK",
                     "  docker   present (required)",
                     "  xpu-smi  absent (optional)",
                     "",
                     "Docker access: WARN",
                     "  binary on PATH   : yes",
                     "  daemon reachable : no",
                     "  docker group     : yes",
                     "  user in group    : no",
                     "",
                     "GPU access: BAD",
                     "  /dev/dri : absent",
                     "  render nodes     : 2",
                     "  card nodes       : 1",
                     "  xpu-smi devices  : xpu-smi unavailable",
                     "",
                     "Disk: OK",
                     "",
                     "Notes / next action:",
                     "  • Run Install / repair stack."}));
}

TEST(InstVerifyBody, Sections) {
  auto fivemissing = sampleReport();
  // Entries 0, 2 and 5 fill the three rows in table order; 7 and 9 become the "2 more". The
  // indexes need at least ten expected paths.
  for (int i : {0, 2, 5, 7, 9}) fivemissing.StatePaths[i].Exists = false;
  EXPECT_EQ(instStatePathLines(fivemissing.StatePaths),
            (Strings{"  Expected paths: 5/10 present", "    missing: config.env",
                     "    missing: .current_profile", "    missing: profiles/generated/",
                     "    …(2 more; a shows all)"}));

  auto invalid = sampleReport();
  // Detail carries a terminal colour sequence, which must be gone from the card while the words
  // around it stay.
  invalid.Manifest = {.Path = "p", .Present = true, .Status = installer::kStatusBad,
                      .Detail = "invalid manifest JSON: bad\x1b[31m token"};
  EXPECT_EQ(section(instVerifyBody(invalid), "Manifest:"),
            (Strings{"Manifest: BAD", "  invalid manifest JSON: bad token"}));

  auto valid = sampleReport();
  valid.Manifest = {.Present = true, .Valid = true, .Status = installer::kStatusWarn,
                    .ArtifactCount = 6, .MissingCount = 4};
  valid.Manifest.Provenance.OwnedByUs = 5;
  valid.Manifest.Provenance.CreatedByUs = 4;
  valid.Manifest.Provenance.Preexisted = 1;
  valid.Manifest.Provenance.DestructibleByUs = 3;
  // The last two values are Checkable and Exists. Four entries are checkable and absent, matching
  // MissingCount; the image is absent too but not checkable, so it is neither listed nor part of
  // the "1 more".
  valid.Manifest.Reconciled = {{"dir", "/a", true, true},       {"profile", "/p.env", true, false},
                               {"docker-image", "img", false, false}, {"file", "/b", true, false},
                               {"model", "/m", true, false},     {"dir", "/c", true, false}};
  EXPECT_EQ(section(instVerifyBody(valid), "Manifest:"),
            (Strings{"Manifest: WARN", "  6 artifact(s): owned 5, created 4, preexisted 1",
                     "  missing 4 · destructible 3", "  missing artifacts:", "    profi… /p.env",
                     "    file   /b", "    model  /m", "    …(1 more; a shows all)"}));
  // Reconciled still holds the absent entries, which shows that the count alone chooses the
  // closing line.
  valid.Manifest.MissingCount = 0;
  EXPECT_EQ(section(instVerifyBody(valid), "Manifest:").back(), "  all local artifacts present");

  auto xpu = sampleReport();
  xpu.GPU.XPUSmiAvailable = true;
  xpu.GPU.DeviceCount = 2;
  xpu.GPU.XPUSmiOK = true;
  EXPECT_EQ(section(instVerifyBody(xpu), "GPU access:").back(),
            "  xpu-smi devices  : 2 (discovery OK)");

  auto disks = sampleReport();
  // The second disk has no AvailHuman and so reads "unknown", and its WARN lifts the whole section
  // above the first disk's OK.
  disks.Disks = {{.Label = "state root", .AvailHuman = "1.5 TiB", .Status = installer::kStatusOK,
                  .Detail = "ok"},
                 {.Label = "model root", .Status = installer::kStatusWarn, .Detail = "df failed"}};
  EXPECT_EQ(section(instVerifyBody(disks), "Disk:"),
            (Strings{"Disk: WARN", "  state root free 1.5 TiB — ok",
                     "  model root free unknown — df failed"}));

  auto notes = sampleReport();
  for (int i = 1; i <= 11; i++) notes.Notes.push_back("note " + std::to_string(i));
  auto body = instVerifyBody(notes);
  // Ten lines from the end are the heading, the eight notes allowed and the line for the remaining
  // three of eleven.
  const Strings tail(body.end() - 10, body.end());
  EXPECT_EQ(tail, (Strings{"Notes / next action:", "  • note 1", "  • note 2", "  • note 3",
                           "  • note 4", "  • note 5", "  • note 6", "  • note 7", "  • note 8",
                           "  …(3 more; a shows all)"}));
}

// The returned command is never run here; reports are handed to Update instead, so the test
// depends on no host and controls when a result arrives.
TEST(InstVerifyScreen, OpensRunsOnceAndDropsLateResults) {
  Model m = insttest::InstModel(200);
  auto cmd = m.activateItem(item{.key = "2", .label = "Verify install", .action = "inst_verify"});
  ASSERT_TRUE(cmd);
  EXPECT_TRUE(m.instVerifyActive);
  EXPECT_TRUE(m.instVerifyRunning);
  EXPECT_FALSE(m.noScreenFlowActive());
  // The please-wait card, 110 wide on a wider terminal, titled from the registry.
  const auto wait = renderInstVerify(m, 200);
  EXPECT_EQ(insttest::FirstWidth(wait), 110);
  EXPECT_TRUE(insttest::Shows(wait, "Verify install"));
  EXPECT_EQ(insttest::CardBody(wait),
            (Strings{"State root: ~/varnex", "Model root: ~/varnex-models", "",
                     "Verifying host readiness, prerequisites, state, and manifest… please wait."}));
  EXPECT_FALSE(m.handleKey("r")) << "a second run while one is under way";
  EXPECT_EQ(m.footerCommands(),
            (Hints{{"r", "rerun"}, {"esc", "back"}, {"?", "help"}, {"q", "quit"}}));

  m.Update(instVerifyResultMsg{sampleReport()});
  EXPECT_FALSE(m.instVerifyRunning);
  ASSERT_TRUE(m.instVerifyResult);
  EXPECT_TRUE(insttest::Shows(Lines{m.View().content}, "Overall: WARN — needs setup / not installed yet"));

  // A rerun drops the old report at once, so the waiting card replaces it rather than stale text
  // staying up; the next "r" is refused again while that run is under way.
  EXPECT_TRUE(m.handleKey("r"));
  EXPECT_TRUE(m.instVerifyRunning);
  EXPECT_FALSE(m.instVerifyResult);
  EXPECT_FALSE(m.handleKey("r"));

  // Closing clears the running flag as well, though the second run never answered. The report sent
  // next stands for that late answer.
  m.handleKey("esc");
  EXPECT_FALSE(m.instVerifyActive);
  EXPECT_FALSE(m.instVerifyRunning);
  m.Update(instVerifyResultMsg{sampleReport()});
  EXPECT_FALSE(m.instVerifyResult) << "a result after closing is dropped";
}

// Passes a null runner and an empty home. The state root must lie under the given home, and a
// missing manifest is graded WARN, not BAD, since nothing has been installed.
TEST(InstVerifyScreen, CommandVerifiesTheGivenHome) {
  testkit::TempDir home;
  // The device folder is the test's own: the host's nodes never show.
  auto msg = std::any_cast<instVerifyResultMsg>(insttest::RunCmd(
      runInstVerifyCmd(home.path(), nullptr, InstHostRoots{.DevDri = home.Path("dri")})));
  EXPECT_EQ(msg.result.StateRoot, home.path() + "/varnex");
  EXPECT_FALSE(msg.result.Manifest.Present);
  EXPECT_EQ(msg.result.Manifest.Status, installer::kStatusWarn);
}

}  // namespace
}  // namespace varnex::frontend
