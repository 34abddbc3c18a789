/*
 * Tests the manifest screen from the file on disk to the drawn card. inspectWith writes a manifest
 * into a temporary home and runs the screen's own command, so the body tests cover reading and
 * reconciling as well as the wording. The remaining tests fix the precedence of the row tags and
 * drive a model through opening, result, rerun and closing.
 */
#include "internal/frontend/install/inst_manifest.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "internal/frontend/install/inst_common.hpp"
#include "internal/frontend/install/install_test_support_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace {

using Strings = std::vector<std::string>;

/// Writes `m` as the install record of `home` and returns its inspection as
/// the screen's command reads it.
installer::ManifestInspection inspectWith(const testkit::TempDir& home, const std::string& text) {
  // An empty text writes no file, which is how a test asks for the absent manifest.
  if (!text.empty()) home.Write("varnex/install-manifest.json", text);
  // The any_cast throws if the command answers with another message type, so the test fails here
  // and not on wrong data later.
  auto msg = std::any_cast<instManifestResultMsg>(insttest::RunCmd(runInstManifestCmd(home.path())));
  return msg.result;
}

// Throws because gtest's ASSERT macros can't be used in a function that returns a value; gtest
// reports the exception as a failure of the calling test.
std::string marshal(const installer::Manifest& m) {
  auto text = m.Marshal();
  if (!text) throw std::runtime_error("marshal");
  return *text;
}

// Each case has its own temporary home, so no manifest of one case is seen by the next.
TEST(InstManifestBody, NoFileBrokenJSONAndEmpty) {
  {
    testkit::TempDir home;
    const auto in = inspectWith(home, "");
    // The whole body is compared, so an added or reordered line fails too. The last two literals
    // join into one line, which makes six lines in all.
    EXPECT_EQ(
        instManifestBody(in),
        (Strings{"Verdict: WARN — No install manifest found.",
                 "Manifest path: " + home.path() + "/varnex/install-manifest.json", "",
                 "Notes / next action:", "  • Varnex local state may not be bootstrapped yet.",
                 "  → Record it: Installer / Setup → Install / repair preview → Enter → "
                 "type BOOTSTRAP."}));
    EXPECT_EQ(instVerifyState(in.Status), 2);
  }
  {
    testkit::TempDir home;
    // The text stops after a comma with the object still open, so it can't be parsed as JSON.
    const std::string broken = "{\"schema_version\": 1,";
    const auto in = inspectWith(home, broken);
    const auto body = instManifestBody(in);
    // Must be an ASSERT: the checks below index body[0] and build a range from begin() + 2. Seven
    // lines are the verdict, the path and the five compared next.
    ASSERT_EQ(body.size(), 7u);
    // rfind with position 0 is a prefix test. The parser's own words after the colon are left
    // open, so they may change.
    EXPECT_EQ(body[0].rfind("Verdict: BAD — Invalid manifest JSON: ", 0), 0u) << body[0];
    EXPECT_EQ(Strings(body.begin() + 2, body.end()),
              (Strings{"", "Notes / next action:", "  • The manifest is present but failed validation.",
                       "  • It was not modified, repaired, or overwritten.",
                       "  → Back up the file and review it manually."}));
    // Reads the file back to prove that inspecting a broken manifest leaves its bytes as they
    // were.
    auto after = sys::ReadFile(home.Path("varnex/install-manifest.json"));
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, broken) << "the file is only read";
  }
  {
    testkit::TempDir home;
    // A valid manifest without artifacts still prints every section: each count is 0 and the
    // sample holds only its placeholder line.
    const auto in = inspectWith(home, marshal(installer::NewManifest("", "", "", "")));
    EXPECT_EQ(instManifestBody(in),
              (Strings{"Verdict: OK — Valid manifest; all referenced local artifacts reconcile.",
                       "Manifest path: " + home.path() + "/varnex/install-manifest.json",
                       "",
                       "Manifest identity:",
                       "  Schema version : 1",
                       "  Varnex version : dev",
                       "  Installed at   : (none)",
                       "  State root     : (none)",
                       "  Model root     : (none)",
                       "",
                       "Ownership summary:",
                       "  Artifacts            : 0 total",
                       "  Owned                : 0 (created 0, preexisted 0)",
                       "  installed 0 · pulled 0 · built 0 · user-added 0",
                       "  Destructive eligible : 0",
                       "  Missing local        : 0",
                       "",
                       "Tier summary:",
                       "  T1 runtime 0 · T2 app-state 0 · T3 profiles 0",
                       "  T4 model/data 0 · T5 docker 0 · T6 system 0",
                       "  Tiers represented: (none)",
                       "",
                       "Kind summary:",
                       "  file 0 · dir 0 · profile 0 · model 0",
                       "  docker-image 0 · docker-container 0 · tmux-session 0",
                       "  package 0 · group 0 · systemd-unit 0",
                       "",
                       "Artifact sample (missing → removable → preserved):",
                       "  (no artifacts recorded)",
                       "",
                       "Notes / next action:",
                       "  • All referenced local artifacts reconcile.",
                       "  → No action required; manifest is consistent."}));
  }
}

// Builds 13 images, one directory and one profile, fifteen artifacts in all. The missing profile
// is added last but must be listed first; images 0 to 8 then fill the ten rows, which leaves four
// images and the directory as the "5 more".
TEST(InstManifestBody, FifteenArtifactsMissingFirst) {
  testkit::TempDir home;
  installer::Manifest m = installer::NewManifest("1.2", "2026-12-14T10:00:00Z", "/s", "/m");
  // This directory is really created, while gone.env below never is, so the profile is the
  // artifact that turns the verdict to WARN.
  const std::string present = home.Mkdir("present");
  for (int i = 0; i < 13; i++) {
    installer::Artifact a;
    a.Kind = "docker-image";
    a.Ref = "img:" + std::to_string(i);
    a.Tier = 5;
    a.PulledByUs = true;
    m.Artifacts.push_back(a);
  }
  installer::Artifact dir{.Kind = "dir", .Path = present, .Tier = 2, .CreatedByUs = true};
  m.Artifacts.push_back(dir);
  installer::Artifact gone{.Kind = "profile", .Path = home.Path("gone.env"), .Tier = 3,
                           .CreatedByUs = true};
  m.Artifacts.push_back(gone);
  const auto in = inspectWith(home, marshal(m));
  const auto body = instManifestBody(in);
  EXPECT_EQ(body[0], "Verdict: WARN — Valid manifest; some referenced local artifacts are missing.");
  auto at = std::find(body.begin(), body.end(), "Artifact sample (missing → removable → preserved):");
  ASSERT_NE(at, body.end());
  // Twelve lines after the heading: ten rows, the "more" line and the blank that ends the section.
  // The notes follow, so the range stays inside the body.
  const Strings sample(at + 1, at + 13);
  // The kind is cut to six columns, and MISSING is padded from seven to nine before the separating
  // space, hence three spaces.
  EXPECT_EQ(sample[0], "  [profi…] t3 MISSING   " + home.Path("gone.env"));
  EXPECT_EQ(sample[1], "  [docke…] t5 removable img:0");
  EXPECT_EQ(sample[9], "  [docke…] t5 removable img:8");
  EXPECT_EQ(sample[10], "  …(5 more; a shows all)");
  EXPECT_EQ(sample[11], "");
  EXPECT_EQ(body.back(), "  → Run Install / repair stack to restore local state.");
  // Tier 5 is listed once although 13 artifacts have it, and the tiers come in ascending order
  // although the images were added first.
  EXPECT_NE(std::find(body.begin(), body.end(), "  Tiers represented: t2, t3, t5"), body.end());
  EXPECT_NE(std::find(body.begin(), body.end(), "  T4 model/data 0 · T5 docker 13 · T6 system 0"),
            body.end());
  EXPECT_NE(std::find(body.begin(), body.end(), "  Installed at   : 2026-12-14T10:00:00Z"), body.end());
}

// Rows with several flags set must take the tag that is tested first, so reordering the tests in
// instManifestRowTag fails here.
TEST(InstManifestRow, TagPrecedence) {
  const struct {
    installer::ArtifactRow row;
    std::string tag;
  } cases[] = {
      {{.Kind = "dir", .Destructible = true, .Checkable = true, .Missing = true}, "MISSING"},
      {{.Kind = "dir", .Preexisted = true, .Destructible = true}, "removable"},
      {{.Kind = "dir", .Preexisted = true, .Checkable = true, .Exists = true}, "preserved"},
      {{.Kind = "dir", .Checkable = true, .Exists = true}, "present"},
      {{.Kind = "dir", .Checkable = true}, "tracked"},
      {{.Kind = "dir"}, "tracked"},
  };
  for (const auto& c : cases) EXPECT_EQ(instManifestRowTag(c.row), c.tag);
  // The reference carries a terminal title sequence, from ESC to BEL. It must vanish as a whole,
  // leaving "/xy", or a manifest could change the terminal when its row is drawn.
  installer::ArtifactRow r{.Kind = "file", .Ref = "/x\x1b]0;t\x07y", .Tier = 2, .Checkable = true,
                           .Exists = true};
  EXPECT_EQ(instManifestRowLine(r), "  [file  ] t2 present   /xy");
  EXPECT_EQ(tiersRepresentedText({}), "(none)");
  EXPECT_EQ(tiersRepresentedText({1, 2, 4}), "t1, t2, t4");
  EXPECT_EQ(orNone(""), "(none)");
  EXPECT_EQ(orNone(" "), " ");
}

// Follows one model through the life of the screen; each step relies on the state the previous one
// left.
TEST(InstManifestScreen, OpenResultRerunAndClose) {
  Model m = insttest::InstModel(200);
  auto cmd = m.activateItem(item{.key = "3", .label = "Show install manifest",
                                 .action = "inst_show_manifest"});
  ASSERT_TRUE(cmd);
  EXPECT_TRUE(m.instManifestActive && m.instManifestRunning);
  const auto wait = renderInstManifest(m, 200);
  // A 200-column terminal still gets a card of 110 columns, the widest that instCard draws.
  EXPECT_EQ(insttest::FirstWidth(wait), 110);
  EXPECT_TRUE(insttest::Shows(wait, "Show install manifest"));
  EXPECT_EQ(insttest::CardBody(wait),
            (Strings{"State root: ~/varnex", "Manifest:   ~/varnex/install-manifest.json", "",
                     "Reading and reconciling the install manifest… please wait."}));
  // While the first run is on, r starts no second one.
  EXPECT_FALSE(m.handleKey("r"));
  installer::ManifestInspection in;
  in.Status = installer::kStatusWarn;
  in.Reason = "No install manifest found.";
  // The result is built by hand and sent as a message, so the test does not depend on any file.
  m.Update(instManifestResultMsg{in});
  EXPECT_FALSE(m.instManifestRunning);
  EXPECT_TRUE(insttest::Shows(renderInstManifest(m, 80), "Verdict: WARN — No install manifest found."));
  EXPECT_EQ(m.footerCommands(),
            (Hints{{"r", "rerun"}, {"esc", "back"}, {"?", "help"}, {"q", "quit"}}));
  // Now that the run is over, r yields a command and drops the old result at once, so a stale
  // verdict can't stay on screen.
  EXPECT_TRUE(m.handleKey("r"));
  EXPECT_FALSE(m.instManifestResult);
  m.handleKey("backspace");
  EXPECT_FALSE(m.instManifestActive || m.instManifestRunning);
  // A result that arrives after closing must be ignored and not stored for the next opening.
  m.Update(instManifestResultMsg{in});
  EXPECT_FALSE(m.instManifestResult);
}

}  // namespace
}  // namespace varnex::frontend
