/*
 * Checks what the model manager draws for its modes: card widths, titles, body rows and tones.
 * Tests build a Model over an MMHome and bring it to the state under test by activating an action
 * and pressing keys, by handing a job's done message to Update, or by writing fields such as
 * mmPhase directly. The drawn card is then read back as rows, as one text or as a tone. Job
 * results are filled in by hand, so the wording can be checked against known values. Folders and
 * profiles that a card reports on have to be written before the screen is opened or refreshed. The
 * row builder and the profile search are also called directly.
 */
#include "internal/frontend/models/mm_views.hpp"

#include <gtest/gtest.h>

#include "internal/frontend/models/mm.hpp"
#include "internal/frontend/models/mm_local.hpp"
#include "internal/frontend/models/mm_local_views.hpp"
#include "internal/frontend/models/mm_test_support.hpp"
#include "uikit/layout/layout.hpp"

namespace varnex::frontend {
namespace {

using testing::Activate;
using testing::CardRows;
using testing::CardText;
using testing::CardTone;
using testing::MMHome;
using testing::Press;
using testing::Shows;
using testing::Type;

// Lines "l1" … "ln" joined, with `trailing` blank lines after them.
std::string Numbered(int n, int trailing = 0) {
  std::string out;
  for (int i = 1; i <= n; i++) out += (i > 1 ? "\n" : "") + std::string("l") + std::to_string(i);
  // The appended lines hold two blanks rather than nothing, so dropping trailing lines has to
  // treat a line of blanks as blank too.
  for (int i = 0; i < trailing; i++) out += "\n  ";
  return out;
}

// The indented output rows of a card ("  l<n>").
std::vector<std::string> OutputRows(const Model& m) {
  std::vector<std::string> out;
  for (const auto& r : CardRows(m)) {
    // rfind with position 0 is a starts-with test. It accepts a row that begins with two blanks
    // and an "l", so it suits the estimate card, whose other indented rows start with other
    // letters. The recovery card's "  l  View log" row would be picked up as output.
    if (r.rfind("  l", 0) == 0) out.push_back(r.substr(2));
  }
  return out;
}

TEST(ModelManagerViews, CardWidths) {
  struct Case {
    // 200 columns are cut to 110, and 110 - 4 gives 106. At 12 the inner width reaches its floor
    // exactly, 12 - 4 = 8. At 10 the subtraction would give 6, so the floor of 8 applies while the
    // card itself stays at 10.
    int terminal, card, inner;
  } cases[] = {{200, 110, 106}, {110, 110, 106}, {80, 80, 76}, {12, 12, 8}, {10, 10, 8}};
  MMHome h;
  for (const auto& c : cases) {
    EXPECT_EQ(mmCardWidth(c.terminal), c.card) << c.terminal;
    EXPECT_EQ(mmInnerWidth(mmCardWidth(c.terminal)), c.inner) << c.terminal;
    Model m = h.at(c.terminal);
    Activate(m, "mm_show_model_root_free_space");
    const auto lines = testing::PlainCard(m);
    ASSERT_FALSE(lines.empty());
    // The first drawn line has to fill the card width exactly. This ties the number from
    // mmCardWidth to what is really drawn, which comparing the two width functions alone would not
    // do.
    EXPECT_EQ(uikit::layout::Width(lines[0]), c.card) << c.terminal;
  }
}

TEST(ModelManagerViews, TitlesFollowTheMode) {
  MMHome h;
  const std::string titles[] = {"Show model root + free space",
                                "HF auth check (whoami)",
                                "Download dry-run / estimate",
                                "Manually download model",
                                "Download pretuned/tested models",
                                "List local models",
                                "Verify local model",
                                "Update existing model",
                                "Delete local model",
                                "Set profile to a local model",
                                "Install tested model"};
  // The mode number is used as an index into both titles and modelManagerActions(), so the three
  // orders must agree. Inserting or moving an action without renumbering the modes fails here,
  // either in mmTitle or in the title found on the first line of the opened card.
  for (int mode = 0; mode <= 10; mode++) {
    EXPECT_EQ(mmTitle(mode), "Model Manager — " + titles[mode]);
    Model m = h.at();
    Activate(m, modelManagerActions()[mode]);
    EXPECT_NE(testing::PlainCard(m)[0].find("Model Manager — " + titles[mode]), std::string::npos)
        << mode;
  }
}

TEST(ModelManagerViews, RecoveryCard) {
  MMHome h;
  struct Case {
    // The count enters the heading when it is positive: 5 gives "after 5 attempts", while 0 and -1
    // give the plain heading.
    int attempts;
    std::string heading;
    std::string log;
    std::string logRow;
  } cases[] = {
      // Without a log file the row is not drawn, since "l" has nothing to show.
      {0, "Download failed.", "", ""},
      {-1, "Download failed.", "", ""},
      {5, "Download failed after 5 attempts.", "varnex/logs/archive/model-download-x.log",
       "  l  View log:  " + h.path() + "/varnex/logs/archive/model-download-x.log\n"},
  };
  h.writeModel("org__model", "", false);
  for (const auto& c : cases) {
    Model m = h.at();
    // The failed state is set directly instead of running a download. Phase 5 of mode 3 draws
    // either the completed card or the recovery card, and r.Success is left at its default here,
    // which must read as a failure for the recovery rows to appear.
    m.mmActive = true;
    m.mmMode = 3;
    m.mmPhase = 5;
    installer::DownloadResult r;
    r.Repo = "org/model";
    r.Revision = "main";
    r.Slug = "org__model";
    r.Attempts = c.attempts;
    if (!c.log.empty()) {
      r.LogPath = h.path() + "/" + c.log;
      MMHome::write(r.LogPath, "attempt 1 of 5\n");
    }
    r.HostPath = h.model("org__model");
    // The two newlines after "b" leave blank lines that must not be drawn. The expected text
    // further down has "  b" followed by a single blank line, which separates the output from what
    // comes next.
    r.Output = "a\nb\n\n";
    m.mmDownload = r;
    const auto rows = CardRows(m);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], c.heading) << c.attempts;
    EXPECT_EQ(CardTone(m), "warn");
    const std::string text = CardText(m);
    // The rows are searched as one joined string, so their order and adjacency are checked as
    // well. With an empty logRow the "d" row must follow "v" directly, which proves that no gap is
    // left where the log row would be.
    EXPECT_NE(text.find("  r  Retry resume (same repo and directory; finished files are reused)\n"
                        "  v  Verify local files\n" +
                        c.logRow +
                        "  d  Delete exact model directory\n"
                        "  esc  Back"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Existing local files are preserved here (resume reuses them):\n"
                        "  " + h.model("org__model")),
              std::string::npos);
    // A failure that does not read as a refused access gets no licence advice.
    EXPECT_EQ(text.find("Gated or private repo?"), std::string::npos) << text;
    EXPECT_NE(text.find("Recent output:\n  a\n  b\n\n"), std::string::npos) << text;
    EXPECT_FALSE(text.ends_with("esc back."));
  }
}

TEST(ModelManagerViews, EstimateShowsTheLastLinesOfItsOutput) {
  MMHome h;
  struct Case {
    std::string name;
    bool success;
    std::string output;
    // Numbers of the first and last output line expected on the card, both included. Of 12 lines,
    // the last 10 are l3 to l12 and the last 6 are l7 to l12. With only 4 lines nothing is cut, so
    // l1 to l4 remain.
    int first, last;
    std::string tone;
    std::string err = "estimate failed";
    bool gatedHint = false;  // only a refused access is advised as one
  } cases[] = {
      {"success shows the last 10", true, Numbered(12), 3, 12, "ok"},
      {"failure shows the last 6", false, Numbered(12), 7, 12, "bad"},
      {"trailing blanks are not counted", true, Numbered(12, 3), 3, 12, "ok"},
      {"failure with trailing blanks", false, Numbered(12, 2), 7, 12, "bad"},
      {"fewer lines than the limit", true, Numbered(4), 1, 4, "ok"},
      {"a refused access", false, Numbered(2), 1, 2, "bad", "401 Client Error: Unauthorized",
       true},
  };
  for (const auto& c : cases) {
    Model m = h.at();
    Activate(m, "mm_download_dry_run_estimate");
    Type(m, "org/model");
    // The first enter accepts the typed repository and the second accepts the revision as it
    // stands. The result is then delivered through Update as if the estimate had finished.
    Press(m, {"enter", "enter"});
    installer::EstimateResult r;
    r.Repo = "org/model";
    r.Revision = "main";
    r.FreeSpace = "12.0 GiB available";
    r.HostPath = h.model("org__model");
    r.Success = c.success;
    r.SizeOutput = c.output;
    r.Err = c.success ? "" : c.err;
    (void)m.Update(mmEstimateDoneMsg{r});
    std::vector<std::string> want;
    for (int i = c.first; i <= c.last; i++) want.push_back("l" + std::to_string(i));
    EXPECT_EQ(OutputRows(m), want) << c.name;
    EXPECT_EQ(CardTone(m), c.tone) << c.name;
    EXPECT_TRUE(Shows(m, "Estimate for org/model @ main"));
    EXPECT_TRUE(Shows(m, "  model root free space: 12.0 GiB available"));
    EXPECT_TRUE(Shows(m, "  would download to: " + h.model("org__model")));
    if (!c.success) {
      EXPECT_TRUE(Shows(m, "The estimate did not complete."));
    }
    // Comparing with gatedHint checks both directions: the advice must appear for the 401 error
    // and must be absent from the other cases, including the plain failures. The cast turns the
    // result of Shows into a bool that EXPECT_EQ can compare.
    EXPECT_EQ(static_cast<bool>(Shows(m,
                                      "Gated or private repo? Accept the license on the model "
                                      "page and/or set HF_TOKEN.")),
              c.gatedHint)
        << c.name;
  }
}

TEST(ModelManagerViews, ACompletedDownloadVerifiedFailIsStillComplete) {
  MMHome h;
  installer::DownloadResult r;
  r.Success = true;
  r.Repo = "org/model";
  r.Revision = "main";
  r.HostPath = h.model("org__model");
  r.ModelJSONWritten = true;
  r.Verified = true;
  // The download succeeded but its verification says FAIL. Heading and tone follow Success, so the
  // card stays "Download complete." in "ok", and the verdict appears only on its own row. On the
  // verify screen the same status gives the tone "bad".
  r.Verify.Status = "FAIL";
  r.LogPath = "/tmp/model-download.log";
  for (const std::string id : {"mm_download_model", "mm_update_existing_model"}) {
    Model m = h.at();
    Activate(m, id);
    m.mmPhase = 5;
    m.mmDownload = r;
    EXPECT_EQ(CardRows(m)[0], "Download complete.") << id;
    EXPECT_TRUE(Shows(m, "  verify:      FAIL"));
    EXPECT_TRUE(Shows(m, "  model.json:  written"));
    EXPECT_TRUE(Shows(m, "Download log: /tmp/model-download.log"));
    EXPECT_EQ(CardTone(m), "ok");
    EXPECT_FALSE(Shows(m, "Choose a recovery action:"));
    // These are not the recovery keys: "r" and enter do nothing, esc
    // closes.
    Press(m, {"r", "enter"});
    EXPECT_TRUE(Shows(m, "Download complete."));
    Press(m, {"esc"});
    EXPECT_FALSE(m.mmActive);
  }
}

TEST(ModelManagerViews, ModelRootCard) {
  MMHome h;
  Model m = h.at();
  Activate(m, "mm_show_model_root_free_space");
  EXPECT_TRUE(Shows(m, "  exists: no (it is created when a model is first downloaded)"));
  EXPECT_TRUE(Shows(m, "  (measured on the nearest existing path: " + h.path() + ")"));
  EXPECT_TRUE(Shows(m, "Disk (filesystem holding the model root):"));
  EXPECT_EQ(CardTone(m), "");
  // Writing a model creates the root that was absent a moment ago. The card shows the new state
  // after "r" measures again, and the note about the nearest existing path goes away because the
  // root itself can now be measured.
  h.writeModel("org__model", "org/model");
  Press(m, {"r"});
  EXPECT_TRUE(Shows(m, "  exists: yes"));
  EXPECT_FALSE(Shows(m, "measured on the nearest"));
  // An unmeasured disk says why.
  m.mmRoot->OK = false;
  // With no detail to give, the reason row falls back to a dash, so the heading is not left with
  // an empty line under it.
  m.mmRoot->Detail = "";
  EXPECT_TRUE(Shows(m, "Disk free space could not be read:\n  —"));
}

TEST(ModelManagerViews, OutsideTextIsMadeSafe) {
  MMHome h;
  Model m = h.at();
  Activate(m, "mm_hf_auth_check_whoami");
  installer::HFAuthResult r;
  r.Success = false;
  r.Image = "img\x1b[2J:1";
  // Colour sequences must vanish whole, not just their escape byte, or "[31m" would stay in the
  // text. The blank after \x07 matters in the source as well: a C++ hex escape takes every hex
  // digit that follows, so an "e" right after it would become part of the escape.
  r.Err = "bad\x1b[31m red\x1b[0m\x07 end";
  (void)m.Update(mmWhoamiDoneMsg{r});
  const std::string text = CardText(m);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find('\x07'), std::string::npos);
  EXPECT_TRUE(Shows(m, "  bad red end"));
  EXPECT_TRUE(Shows(m, "  downloader image: img:1"));
  EXPECT_EQ(CardTone(m), "bad");

  r.Success = true;
  r.Err = "";
  // A title sequence runs from its escape to the bell, and the text between them has to go too:
  // "user: " and "someone" end up side by side.
  r.Output = "user: \x1b]0;title\x07someone\n";
  (void)openModelManager(m, "mm_hf_auth_check_whoami");
  (void)m.Update(mmWhoamiDoneMsg{r});
  EXPECT_EQ(CardText(m).find('\x1b'), std::string::npos);
  EXPECT_TRUE(Shows(m, "whoami:\n  user: someone"));
  EXPECT_EQ(CardTone(m), "ok");
}

TEST(ModelManagerViews, TheTokenCheckNamesTheTokenOnlyAsPresentOrAbsent) {
  MMHome h;
  testkit::ScopedEnv env("HF_TOKEN", "hf_abcdef");
  Model m = h.at();
  Activate(m, "mm_hf_auth_check_whoami");
  installer::HFAuthResult r;
  r.Success = true;
  (void)m.Update(mmWhoamiDoneMsg{r});
  EXPECT_TRUE(Shows(m, "  HF token in environment: present"));
  // The search covers the whole rendered screen rather than just the card, so the token's value
  // may not turn up in the frame around it either.
  EXPECT_EQ(m.render().find("hf_abcdef"), std::string::npos);
}

// The frame windows a long list, so every model is listed: a cursor on the
// 41st model marks a row that is drawn.
TEST(ModelManagerLocalViews, FortyOneModelsAreAllListed) {
  std::vector<installer::LocalModel> models(41);
  for (int i = 0; i < 41; i++) {
    models[i].Slug = "m" + std::to_string(i);
    // Complete with neither model.json nor a repair flag gives the shortest entry, a name row and
    // a path row. 41 models therefore make 82 rows, model i starts at row 2 * i, and the last one
    // at row 80.
    models[i].Complete = true;
    models[i].ContainerPath = "/models/m" + std::to_string(i);
  }
  for (int cursor : {-1, 0, 39, 40}) {
    int focus = -1;
    int focusRows = 0;
    const auto rows = mmModelRows(models, cursor, &focus, &focusRows);
    ASSERT_EQ(rows.size(), 41u * 2) << cursor;
    int marked = 0;
    for (const auto& r : rows) marked += r.rfind("▸ ", 0) == 0;
    EXPECT_EQ(marked, cursor >= 0 ? 1 : 0) << cursor;
    EXPECT_EQ(focus, cursor >= 0 ? cursor * 2 : -1) << cursor;
    if (cursor >= 0) {
      // The blank after the number keeps "m4" from matching "m40". The focus index must point at
      // the name row, with focusRows covering the path row below it, so that scrolling can keep
      // the whole entry in view.
      EXPECT_EQ(rows[focus].rfind("▸ m" + std::to_string(cursor) + " ", 0), 0u) << cursor;
      EXPECT_EQ(focusRows, 2) << cursor;
    }
    EXPECT_EQ(rows[80].rfind("  m40 ", 0), cursor == 40 ? std::string::npos : 0u) << cursor;
  }
}

// The rows follow a fixed order: name and size, then state, then path. With model.json the state
// row carries repo and status; without it, that row appears only when there is something to
// report. A Missing text replaces the recorded status and moves the resume hint to a row of its
// own. Empty fields are drawn as a dash.
TEST(ModelManagerLocalViews, RowsOfOneModel) {
  struct Case {
    std::string name;
    installer::LocalModel lm;
    std::vector<std::string> rows;
  } cases[] = {
      {"complete with model.json",
       {.Slug = "org__m",
        .ContainerPath = "/models/org__m",
        .RepoID = "org/m",
        .Revision = "main",
        .Status = "complete",
        .HasModelJSON = true,
        .Complete = true,
        .SizeHuman = "1.0 GiB"},
       {"▸ org__m   1.0 GiB", "      repo: org/m @ main   status: complete",
        "      path: /models/org__m"}},
      {"no model.json, incomplete, root-owned",
       {.Slug = "x", .ContainerPath = "/models/x", .NeedsOwnershipRepair = true},
       {"▸ x   —", "      needs ownership repair",
        "      incomplete — resumable (Update resumes into this directory)",
        "      path: /models/x"}},
      {"blank model.json fields",
       {.Slug = "y", .ContainerPath = "/models/y", .HasModelJSON = true, .Complete = true},
       {"▸ y   —", "      repo: — @ —   status: —", "      path: /models/y"}},
      // model.json says complete, but a file went missing since: the status
      // names it, never "complete".
      {"model.json says complete, the tokenizer is gone",
       {.Slug = "z",
        .ContainerPath = "/models/z",
        .RepoID = "org/z",
        .Revision = "main",
        .Status = "complete",
        .HasModelJSON = true,
        .Missing = "tokenizer missing"},
       {"▸ z   —", "      repo: org/z @ main   status: incomplete — tokenizer missing",
        "      resumable (Update resumes into this directory)", "      path: /models/z"}},
      {"no model.json, files missing",
       {.Slug = "w", .ContainerPath = "/models/w", .Missing = "model.json, weights missing"},
       {"▸ w   —", "      incomplete — model.json, weights missing",
        "      resumable (Update resumes into this directory)", "      path: /models/w"}},
  };
  for (const auto& c : cases) EXPECT_EQ(mmModelRows({c.lm}, 0), c.rows) << c.name;
}

TEST(ModelManagerLocalViews, VerifyTones) {
  MMHome h;
  struct Case {
    // An empty status is not treated as a failure: it keeps the "ok" tone, and the heading ends at
    // its colon.
    std::string status, tone;
  } cases[] = {{"PASS", "ok"}, {"WARN", "warn"}, {"FAIL", "bad"}, {"", "ok"}};
  for (const auto& c : cases) {
    Model m = h.at();
    Activate(m, "mm_verify_local_model");
    m.mmPhase = 5;
    m.mmVerify = installer::VerifyResult{"/models/dir", c.status, {"config.json present"}};
    EXPECT_EQ(CardTone(m), c.tone) << c.status;
    EXPECT_EQ(CardRows(m)[0], c.status.empty() ? "Verify result:" : "Verify result: " + c.status);
    EXPECT_TRUE(Shows(m, "  dir: /models/dir\n\n  config.json present"));
  }
}

TEST(ModelManagerLocalViews, ProfilesReferencingMatchesTheTrimmedPathExactly) {
  MMHome h;
  // Profiles are reported by PROFILE_NAME, not by file name. Surrounding blanks in MODEL are
  // ignored, but letter case counts and a longer path is no match, so two of the four qualify. The
  // shorter path searched below likewise finds none, which rules out prefix matching.
  h.s.WriteProfile({{"PROFILE_NAME", "exact"}, {"MODEL", "/models/org__model"}}, "a.env");
  h.s.WriteProfile({{"PROFILE_NAME", "padded"}, {"MODEL", "  /models/org__model "}}, "b.env");
  h.s.WriteProfile({{"PROFILE_NAME", "case"}, {"MODEL", "/models/Org__model"}}, "c.env");
  h.s.WriteProfile({{"PROFILE_NAME", "longer"}, {"MODEL", "/models/org__model2"}}, "d.env");
  EXPECT_EQ(profilesReferencing(h.path(), "/models/org__model"),
            (std::vector<std::string>{"exact", "padded"}));
  EXPECT_EQ(profilesReferencing(h.path(), "/models/org__mode"), std::vector<std::string>{});

  h.writeModel("org__model", "org/model");
  Model m = h.at();
  Activate(m, "mm_delete_local_model");
  Press(m, {"enter"});
  EXPECT_TRUE(Shows(m,
                    "Generated profiles that point MODEL at this path:\n  - exact\n  - padded\n"
                    "(those profiles are not changed; only this directory is removed.)"));
  EXPECT_TRUE(Shows(m, "  repo:   org/model   status: complete"));
  EXPECT_EQ(CardTone(m), "warn");
}

TEST(ModelManagerLocalViews, ListAndChoiceCards) {
  MMHome h;
  h.writeModel("org__model", "org/model");
  h.writeModel("zz__part", "", false);
  Model m = h.at();
  Activate(m, "mm_list_local_models");
  // The whole card is compared, so an added row or a changed blank line fails here. Sizes are
  // taken from the scan because they depend on the files the helper writes. The rows carry no
  // marker, since this list has no selection.
  EXPECT_EQ(CardText(m), "Model root:\n  " + h.root() +
                             "\n\n"
                             "Local models (2):\n\n"
                             "  org__model   " +
                             m.mmScan[0].SizeHuman +
                             "\n"
                             "      repo: org/model @ main   status: complete\n"
                             "      path: /models/org__model\n"
                             "  zz__part   " +
                             m.mmScan[1].SizeHuman +
                             "\n"
                             "      incomplete — model.json, config.json, tokenizer, weights "
                             "missing\n"
                             "      resumable (Update resumes into this directory)\n"
                             "      path: /models/zz__part\n\n" +
                             kMMWorkflowLine + "\n\nr refresh, esc back.");
  Model c = h.at();
  Activate(c, "mm_update_existing_model");
  // The choice starts on the first model, so one step down marks the second. An incomplete folder
  // can be chosen here, because updating is what resumes it.
  Press(c, {"down"});
  EXPECT_TRUE(Shows(c, "Choose a local model to update:"));
  EXPECT_TRUE(Shows(c, "▸ zz__part"));
  EXPECT_TRUE(Shows(c, "↑/↓ move, enter choose, r refresh, esc back."));
  EXPECT_EQ(CardTone(c), "");
}

}  // namespace
}  // namespace varnex::frontend
