/*
 * Checks the text, tone and width of the image manager's card for given states. The tests build a
 * `Model` through `Open`, write phases, inputs and results into its fields by hand, and compare
 * what the drawing functions return with literal text. Most cases go through `imageManagerCard`,
 * whose body is flattened with `Text`; the width and control character tests also draw the full
 * card, and the id and row helpers are called directly. A case's setup has to come after `Open`,
 * which picks the mode, and before the card is built, because the card shows the state as it
 * stands at that call.
 */
#include "internal/frontend/images/image_views.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "internal/frontend/images/image_manager.hpp"
#include "internal/frontend/images/images_fakes_test.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"
#include "uikit/layout/layout.hpp"

namespace varnex::frontend {
namespace {

using imagetest::ImageModel;
using imagetest::Plain;
using imagetest::Text;
using ::testing::HasSubstr;
using ::testing::Not;

// The reference is 35 columns wide. The expected rows and line breaks below are worked out from
// that length, so changing this text means working them out again.
const std::string kRef = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
// A full id: the prefix and 64 hex digits, far longer than the twelve characters a row shows.
const std::string kID = "sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Gives a model with the image manager open in `mode`. Phases, inputs and results stay as
// `ImageModel` leaves them, so a case sets just the fields its view depends on.
Model Open(int mode) {
  Model m = ImageModel("/nonexistent/home");
  m.imgActive = true;
  m.imgMode = mode;
  return m;
}

// The id is trimmed before the prefix is looked for: with the two leading spaces still there,
// "sha256:" would not stand at the start. The twelve and thirteen character ids sit on both sides
// of the cut, and an id shorter than twelve comes back whole.
TEST(ShortImageID, CutsThePrefixAndKeepsTwelve) {
  EXPECT_EQ(shortImageID(kID), "0123456789ab");
  EXPECT_EQ(shortImageID("  sha256:abc  "), "abc");
  EXPECT_EQ(shortImageID("0123456789ab"), "0123456789ab");
  EXPECT_EQ(shortImageID("0123456789abc"), "0123456789ab");
  EXPECT_EQ(shortImageID(""), "");
}

// A row spends 2 columns on the indent and 3 on the gap before the details; the rest goes to the
// reference, which needs at least 10. At width 50 all details (33) leave 50-5-33 = 12, so they
// stay. At 45 they would leave 7, so the age goes and id with size (20) leave 20. At 30 those two
// would leave 5, so the id alone (12) leaves 13. At 20 even the id would leave 3, so the reference
// stands alone.
TEST(ImgListRow, DropsTheAgeThenTheSizeThenTheIdAndNeverCutsTheReference) {
  // 33 columns: 12 for the id, 6 for the size, 11 for the age and two gaps of 2. At width 80 that
  // leaves 80-5-33 = 42 for the reference, the number used in the first case.
  const std::string details = "0123456789ab  21.4GB  3 weeks ago";
  struct Case {
    int width;
    std::string want;
  } cases[] = {
      {80, "  " + kRef + std::string(42 - kRef.size(), ' ') + "   " + details},
      // The reference wider than its column stands on a line of its own,
      // its details under their column.
      {50, "  " + kRef + "\n" + std::string(17, ' ') + details},
      {45, "  " + kRef + "\n" + std::string(25, ' ') + "0123456789ab  21.4GB"},
      {30, "  intel/llm-scaler-vllm:0.14.0\n    -b8.3.1\n" + std::string(18, ' ') + "0123456789ab"},
      {20, "  intel/llm-scaler-v\n    llm:0.14.0-b8.3.\n    1"},
      {2, "  "},
      {1, " "},
      {0, ""},
  };
  // The 2, 1 and 0 cases have no room for text beyond the indent: the row shrinks to as many
  // spaces as fit, and to an empty string at zero.
  for (const auto& c : cases) {
    // The full id goes in, prefix included, so the row has to shorten it itself to give the twelve
    // characters expected.
    const std::string row = imgListRow(kRef, kID, "21.4GB", "3 weeks ago", c.width);
    EXPECT_EQ(row, c.want) << c.width;
    // The bound holds for each line by itself, since a wrapped row is one string with line breaks
    // in it. Continuation lines of the reference are indented by 4, so at width 20 the pieces are
    // 18, 16 and 1 characters, 35 together.
    for (const auto& l : sys::Split(row, "\n")) {
      EXPECT_LE(uikit::layout::Width(l), std::max(c.width, 0)) << c.width;
    }
    // Every character of the reference is drawn, in order.
    if (c.width > 2) {
      // Indents, padding and line breaks are layout, and the reference itself holds no blanks, so
      // dropping them joins its wrapped pieces again.
      std::string ink;
      for (char ch : row) {
        if (ch != ' ' && ch != '\n') ink += ch;
      }
      // Position 0 means that the whole reference comes before any detail, also where the details
      // follow on a line of their own.
      EXPECT_EQ(ink.find(kRef), 0u) << c.width << ": " << row;
    }
  }
  // Blank details are left out; a blank reference shows as a dash.
  EXPECT_EQ(imgListRow("  ", "", " ", "now", 30), "  —" + std::string(21, ' ') + "   now");
  // With no details there is no column to reserve: the reference gets 30-2 = 28 columns on its
  // first line, and the remaining 7 characters go on the next one.
  EXPECT_EQ(imgListRow(kRef, "", "", "", 30), "  intel/llm-scaler-vllm:0.14.0\n    -b8.3.1");
}

// `card` is the outer width and `inner` the most a body line may take. The three larger frames
// lose 4 columns to the card's edges (110 gives 106, 60 gives 56), while the frame of 10 loses 2
// and keeps 8.
TEST(ImageManagerCard, WidthIsTheFrameCappedAt110) {
  struct Case {
    int frame, card, inner;
  } cases[] = {{200, 110, 106}, {110, 110, 106}, {60, 60, 56}, {10, 10, 8}};
  // The model is built anew for each frame, and the same one is then drawn twice: as full lines
  // for the outer width and as a card for the body.
  for (const auto& c : cases) {
    Model m = Open(imgModeList);
    m.imgListResult = runtimeops::ImageListResult{};
    m.imgListResult->Images = {{std::string(300, 'r'), "", "", ""}};
    const auto lines = Plain(renderImageManager(m, c.frame));
    // The last line is the card's bottom edge, so its width is that of the card whatever the body
    // holds.
    EXPECT_EQ(uikit::layout::Width(lines.back()), c.card) << c.frame;
    // The long reference is drawn whole on lines of the inner width.
    size_t drawn = 0;
    // Looking for a double r picks out the pieces of the reference and passes over fixed text such
    // as the key hint, whose single r's would spoil the count. It relies on no piece being one
    // character long: with indents of 2 and 4 at width 8, the pieces are 6, then 73 of 4, then 2.
    for (const auto& l : imageManagerCard(m, c.frame).body) {
      if (l.find("rr") == std::string::npos) continue;
      drawn += std::count(l.begin(), l.end(), 'r');
      EXPECT_LE(uikit::layout::Width(l), c.inner) << c.frame;
    }
    EXPECT_EQ(drawn, 300u) << c.frame;
  }
}

// One image more than `kImageListRows` is the smallest list that gets cut. Tags run from 0, so the
// fortieth row is tag 39 and the hidden one is tag 40.
TEST(ImageManagerCard, AListOf41ImagesShows40Rows) {
  Model m = Open(imgModeList);
  m.imgListResult = runtimeops::ImageListResult{};
  for (int i = 0; i < 41; i++) {
    m.imgListResult->Images.push_back(
        {"intel/llm-scaler-vllm:" + std::to_string(i), "id", "1GB", "now"});
  }
  const auto card = imageManagerCard(m, 120);
  EXPECT_EQ(card.tone, 0);
  int rows = 0;
  // `rfind` with position 0 matches at the start of the line only, so a row counts once and a
  // mention elsewhere in a line does not. The comparison adds 1 or 0.
  for (const auto& l : card.body) rows += l.rfind("  intel/llm-scaler-vllm:", 0) == 0;
  EXPECT_EQ(rows, 40);
  EXPECT_THAT(Text(card.body), HasSubstr("intel/llm-scaler-vllm:39 "));
  // The blank after the tag is the column padding. The same text is found once all rows are shown,
  // so its absence here does mean that the row was left out.
  EXPECT_THAT(Text(card.body), Not(HasSubstr("intel/llm-scaler-vllm:40 ")));
  EXPECT_THAT(Text(card.body), HasSubstr("\n\n  …(1 more; a shows all)\n\n" +
                                         std::string(kImageReminder) + "\n\nr refresh, esc back."));
  // "a" asked for every row: the forty-first too, and no cut.
  m.allRows = true;
  // The card is built again from the same model with one flag changed; the list result is
  // untouched, so the cut happens while drawing and loses no data.
  const auto all = imageManagerCard(m, 120);
  EXPECT_THAT(Text(all.body), HasSubstr("intel/llm-scaler-vllm:40 "));
  EXPECT_THAT(Text(all.body), Not(HasSubstr("more; a shows all")));
}

// Tone follows the result: an error is 3, an answer with nothing in it is 2, and content is 0. A
// list without a result is also 0 and differs from an empty one, as the result can be unset. The
// recipe rows have no such unset state, so an untouched model already reads as no recipes found.
TEST(ImageManagerCard, ListTagAndRecipeViewsByResult) {
  struct Case {
    const char* name;
    int mode;
    std::function<void(Model&)> setup;
    int tone;
    std::string body;
  } cases[] = {
      {"no list yet", imgModeList, [](Model&) {}, 0, std::string(kImageReminder)},
      {"docker down", imgModeList,
       [](Model& m) {
         // The escape sequence after the message must be gone from the expected body, its "[31m"
         // part included, not just the escape byte.
         m.imgListResult = runtimeops::ImageListResult{{}, "permission denied\x1b[31m"};
       },
       3,
       "Docker is unavailable or its socket cannot be accessed.\n\n  permission denied\n\n" +
           std::string(kImageReminder) + "\n\nr retry, esc back."},
      {"no images", imgModeList, [](Model& m) { m.imgListResult = runtimeops::ImageListResult{}; },
       2,
       "No Intel vLLM / recipe images are installed locally.\n\nUse Pull exact pinned tag to "
       "install "
       "one.\n\n" +
           std::string(kImageReminder) + "\n\nr refresh, esc back."},
      {"tags with latest", imgModeTags,
       [](Model& m) {
         // The last string is the error, blank here. The floating tag has a date, but its row
         // shows the note about pinning instead; a blank date, as for 0.9, leaves just the tag.
         m.imgTagResult = runtimeops::TagDiscoveryResult{
             "intel/llm-scaler-vllm",
             {{"latest", "2026-01-01", true}, {"1.0", "2025-12-01", false}, {"0.9", "", false}},
             ""};
       },
       0,
       "Remote tags for intel/llm-scaler-vllm:\n\n  latest   [floating — refused for pinning, "
       "skipped]\n"
       "  1.0   updated 2025-12-01\n  0.9\n\nDiscovery is read-only: no tag is selected, pulled, "
       "or "
       "written.\n\n" +
           std::string(kImageReminder) + "\n\nr refresh, esc back."},
      {"tag error", imgModeTags,
       [](Model& m) {
         // The error decides the view, so the empty tag list beside it is not reported as "No tags
         // were returned".
         m.imgTagResult = runtimeops::TagDiscoveryResult{"intel/x", {}, "registry unreachable: x"};
       },
       3,
       "Could not discover remote tags for intel/x.\n\n  registry unreachable: x\n\n" +
           std::string(kImageReminder) + "\n\nr retry, esc back."},
      {"no tags", imgModeTags,
       [](Model& m) {
         m.imgTagResult = runtimeops::TagDiscoveryResult{"intel/x", {}, ""};
       },
       2,
       "No tags were returned for intel/x.\n\n" + std::string(kImageReminder) +
           "\n\nr refresh, esc back."},
      {"recipes", imgModeRecipes,
       [](Model& m) {
         // The two rows differ in what is blank. A blank image, quant or dtype is drawn as a dash,
         // but a blank eager image drops its line, as in row a. The status "odd" is not one the
         // card knows and shows as unknown, and the last field sets the star.
         m.imgRecipeRows = {{"a", "", "img:1", "", "int4", "", "present", true},
                            {"b", "", "", "local/e:1", "", "bf16", "odd", false}};
       },
       0,
       "Recipe image status:\n\n★ a   [present]\n    image: img:1\n    quant: int4   dtype: —\n"
       "  b   [unknown]\n    image: —\n    eager: local/e:1\n    quant: —   dtype: bf16\n\n"
       "★ marks the recipe recommended for the detected hardware.\nRead-only: no image is pulled, "
       "built, or removed.\n\n" +
           std::string(kImageReminder) + "\n\nr refresh, esc back."},
      {"no recipes", imgModeRecipes, [](Model&) {}, 2,
       "No recipes were found.\n\n" + std::string(kImageReminder) + "\n\nr refresh, esc back."},
  };
  for (const auto& c : cases) {
    Model m = Open(c.mode);
    c.setup(m);
    const auto card = imageManagerCard(m, 120);
    EXPECT_EQ(card.tone, c.tone) << c.name;
    // The whole body is compared, so an added line, a changed blank line or a different key hint
    // fails the case too.
    EXPECT_EQ(Text(card.body), c.body) << c.name;
  }
}

// These cases look for parts of the body, not all of it, and an expected part that spans several
// lines also fixes their order and the blank lines between them.
TEST(ImageManagerCard, PullAndReferenceViews) {
  struct Case {
    const char* name;
    int mode;
    std::function<void(Model&)> setup;
    int tone;
    std::vector<std::string> shows;
  } cases[] = {
      {"pull input with error",
       imgModePull,
       [](Model& m) {
         m.imgPullInput = "latest";
         // An input error is shown under the field while the tone stays 0, since no pull has run;
         // tone 3 is for a pull that failed.
         m.imgPullErr = "latest is refused. Enter an exact version tag.";
       },
       0,
       {"Enter an exact pinned tag or a full image reference:\n  latest▌\n",
        "\n\n  latest is refused. Enter an exact version tag.\n\n",
        "Type a tag, enter continues, esc back."}},
      {"pull succeeded",
       imgModePull,
       [](Model& m) {
         m.imgPullPhase = imgPullDonePhase;
         // The output ends in blank lines, but the expected text has one empty line between "b"
         // and the log path: trailing blanks are dropped. Each path gets a line because it is set.
         m.imgPullResult = installer::PullResult{.Ref = kRef,
                                                 .Success = true,
                                                 .Output = "a\nb\n\n",
                                                 .LogPath = "/l.log",
                                                 .CachePath = "/c.env"};
       },
       1,
       {"Pull complete — the image is present.\n  ref: " + kRef +
        "\n\nRecent output:\n  a\n  b\n\n"
        "Pull log: /l.log\nImage cache: /c.env\n\n"}},
      {"pull failed",
       imgModePull,
       [](Model& m) {
         m.imgPullPhase = imgPullDonePhase;
         // `Success` is left at its default, so the view is chosen by that flag, and the error
         // text is shown under the reference.
         m.imgPullResult =
             installer::PullResult{.Ref = kRef, .Err = "failed after 5/5 pull attempts: x"};
       },
       3,
       {"Pull did not complete.\n  ref: " + kRef + "\n\n  failed after 5/5 pull attempts: x\n\n"}},
      {"pull result missing",
       imgModePull,
       [](Model& m) { m.imgPullPhase = imgPullDonePhase; },
       0,
       {std::string(kImageReminder)}},
      {"inspected, nothing read",
       imgModeInspect,
       [](Model& m) {
         m.imgRefPhase = imgRefDonePhase;
         // An inspection that found no values still counts as done, with tone 1. Text fields fall
         // back to a dash, while the two support flags read as unknown, so a blank flag is not
         // taken for a no.
         m.imgInspect = installer::ImageMeta{};
       },
       1,
       {"  ref:         —\n  image id:    —\n  created:     —\n  size:        —\n  entrypoint:  —\n"
        "  vLLM:        —\n  quant list:  —\n  fp8:         unknown\n  sym_int4:    unknown\n\n"}},
      {"inspected with cache",
       imgModeInspect,
       [](Model& m) {
         m.imgRefPhase = imgRefDonePhase;
         // Flags arrive as text and are trimmed before they are read: " 1 " gives yes, "0" gives
         // no.
         m.imgInspect =
             installer::ImageMeta{.ImageRef = kRef, .SupportsFP8 = " 1 ", .SupportsSymInt4 = "0"};
         m.imgInspectCache = "/home/x/varnex/cache/images/a.env";
       },
       1,
       {"  ref:         " + kRef,
        "  fp8:         yes\n  sym_int4:    no\n\nImage cache: /home/x/varnex/cache/images/a.env\n",
        "r inspect another, esc back."}},
      {"reference input",
       imgModeVerifyFP8,
       [](Model& m) { m.imgRefInput = "1.0"; },
       0,
       {"Enter an installed image reference (exact tag or full ref):\n  1.0▌\n",
        "Checks only installed images. A missing image is not pulled."}},
      {"verify unknown",
       imgModeVerifyFP8,
       [](Model& m) {
         m.imgRefPhase = imgRefDonePhase;
         m.imgRefRef = kRef;
         // The three answers differ in tone as well as in wording: "1" is yes with tone 1, "0" is
         // no with tone 3, and "unknown" is tone 2.
         m.imgVerify = "unknown";
       },
       2,
       {"Quantization support check:\n\n  image: " + kRef +
        "\n  quant: fp8\n\n  result: unknown\n"}},
      {"verify yes",
       imgModeVerifySymInt4,
       [](Model& m) {
         m.imgRefPhase = imgRefDonePhase;
         m.imgVerify = "1";
       },
       1,
       {"  quant: sym_int4\n\n  result: yes\n", "r check another, esc back."}},
      {"verify no",
       imgModeVerifyFP8,
       [](Model& m) {
         m.imgRefPhase = imgRefDonePhase;
         m.imgVerify = "0";
       },
       3,
       {"  result: no\n"}},
      {"missing",
       imgModeVerifyFP8,
       [](Model& m) {
         m.imgRefPhase = imgRefDonePhase;
         // The missing flag wins over the verify result, which is unset here. The reference is
         // unset too, so a dash stands where its name would be.
         m.imgMissing = true;
       },
       2,
       {"That image is not installed locally:\n  —\n\nNo image was pulled.",
        "r try another, esc back."}},
  };
  for (const auto& c : cases) {
    Model m = Open(c.mode);
    c.setup(m);
    const auto card = imageManagerCard(m, 120);
    EXPECT_EQ(card.tone, c.tone) << c.name;
    for (const auto& s : c.shows) EXPECT_THAT(Text(card.body), HasSubstr(s)) << c.name;
  }
}

TEST(ImageManagerCard, TunedInstallViews) {
  // A usable download host: the choice list is offered.
  testkit::ScopedEnv host("VARNEX_TUNED_IMAGE_URL", "https://r2.example.test");
  // One manifest serves several cases. Setups that change it do so on the model's own copy, so the
  // order of the cases does not matter.
  installer::R2Manifest mf;
  mf.Version = "2026.05";
  // A size of zero means that the size is not known and is drawn as a dash, not as "0.00 GB".
  mf.Archive.SizeBytes = 0;
  // The card shows the start of the hash and an ellipsis, so 64 equal characters are enough to
  // check the shortening.
  mf.Archive.SHA256 = std::string(64, 'a');
  mf.Docker.ExpectedLocalTag = "local/llm-scaler-vllm:t1";
  struct Case {
    const char* name;
    std::function<void(Model&)> setup;
    int tone;
    std::vector<std::string> shows;
  } cases[] = {
      {"choice list",
       [](Model&) {},
       0,
       {"Choose the tuned runtime image to install from Cloudflare R2:\n\n> Install current Gemma4 "
        "31B "
        "FP8CT mmtools image from Cloudflare\n      tag: "
        "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-"
        "gemma4-mmtools-gemma31fp8ct-gdnfix\n",
        // One image to choose: the arrows are not offered.
        "\nenter fetches the manifest, esc cancels."}},
      {"manifest of unknown size",
       [&](Model& m) {
         // The confirmation needs both the phase and a manifest. With the phase alone, as in a
         // later case, the card falls back to the reminder in the neutral tone and asks nothing.
         m.imgR2Phase = imgR2Confirm;
         m.imgR2Manifest = mf;
         m.imgR2Staging = "/mnt/stage";
       },
       2,
       {"  image version: 2026.05\n  archive size:  —\n  expected tag:  local/llm-scaler-vllm:t1\n"
        "  sha256:        aaaaaaaaaaaaaaaa…\n  staging path:  /mnt/stage\n",
        "Download & load? (y/N) — default is No. y starts, n/esc cancels."}},
      {"manifest size",
       [&](Model& m) {
         m.imgR2Phase = imgR2Confirm;
         m.imgR2Manifest = mf;
         // Sizes are in decimal units: 12,400,000,000 / 1,000,000,000 gives 12.40 GB, where
         // division by 1024 three times would give 11.55.
         m.imgR2Manifest->Archive.SizeBytes = 12'400'000'000;
       },
       2,
       {"  archive size:  12.40 GB\n", "  staging path:  —\n"}},
      {"no manifest in the confirmation",
       [](Model& m) { m.imgR2Phase = imgR2Confirm; },
       0,
       {std::string(kImageReminder)}},
      {"failed install",
       [&](Model& m) {
         m.imgR2Phase = imgR2Done;
         // The download is done, but the checksum did not match. The line of steps therefore reads
         // yes, no, no and shows how far the install came, and the archive's path is still given.
         m.imgR2Result = installer::R2InstallResult{.Manifest = mf,
                                                    .ArchivePath = "/mnt/stage/a.tar.gz",
                                                    .Downloaded = true,
                                                    .Err = "sha256 mismatch",
                                                    .LogPath = "/l.log"};
       },
       3,
       {"Install did not complete.\n  tag: local/llm-scaler-vllm:t1\n  downloaded: yes   checksum "
        "verified: "
        "no   loaded: no\n\n  sha256 mismatch\n\nArchive: /mnt/stage/a.tar.gz\nLoad log: /l.log\n",
        "r re-fetch, esc back."}},
      {"installed",
       [&](Model& m) {
         m.imgR2Phase = imgR2Done;
         // The result's hash is made of b's and the manifest's of a's, so the expected text proves
         // that the card shows the hash taken from the result, not the one announced.
         m.imgR2Result = installer::R2InstallResult{
             .Manifest = mf, .SHA256 = std::string(64, 'b'), .Success = true};
       },
       1,
       {"Install complete — the tuned image is present.\n  tag: local/llm-scaler-vllm:t1\n  sha256 "
        "verified: bbbbbbbbbbbbbbbb…\n"}},
      {"manifest error",
       [](Model& m) {
         m.imgR2Phase = imgR2Failed;
         m.imgR2Err = "manifest fetch returned HTTP 404";
       },
       3,
       {"Could not fetch or validate the Cloudflare manifest.\n\n  manifest fetch returned HTTP "
        "404\n",
        "r retry, esc back."}},
  };
  for (const auto& c : cases) {
    Model m = Open(imgModeR2);
    c.setup(m);
    const auto card = imageManagerCard(m, 120);
    EXPECT_EQ(card.tone, c.tone) << c.name;
    for (const auto& s : c.shows) EXPECT_THAT(Text(card.body), HasSubstr(s)) << c.name;
  }
}

// While a command runs, the body is the running text, a blank line and the reminder, with no key
// hint after it. The text depends on the mode and, for the tuned image, on the phase as well.
TEST(ImgRunningBody, EachModeSaysWhatRunsInTheNeutralTone) {
  // A running pull or install says that esc leaves it running.
  const std::string kPullGoesOn = "\n\nEsc leaves this screen: the pull of " + kRef +
                                  " goes on, and its result will be in Image Manager → List "
                                  "installed images.";
  struct Case {
    int mode;
    std::function<void(Model&)> setup;
    std::string body;
  } cases[] = {
      {imgModeList, [](Model&) {}, "Listing installed images…"},
      {imgModeTags, [](Model&) {}, "Querying remote tags…"},
      {imgModePull, [](Model& m) { m.imgPullRef = kRef; },
       "Pulling " + kRef + " …\n  docker pull " + kRef +
           "\n\n| pulling… 0s elapsed (live output below)\n  waiting for docker output…" +
           kPullGoesOn},
      // The pull's lines as they come, with its spinner and seconds.
      {imgModePull,
       [](Model& m) {
         m.imgPullRef = kRef;
         // The spinner is a counter that picks a character: 0 draws "|" in the case before, 1
         // draws "/" here. Once there are lines, they replace the "waiting for docker output…"
         // text.
         m.imgPullSpin = 1;
         m.imgPullElapsed = 7;
         m.imgPullLines = {"a1: Pulling fs layer", "a1: Downloading 1MB/2MB"};
       },
       "Pulling " + kRef + " …\n  docker pull " + kRef +
           "\n\n/ pulling… 7s elapsed (live output below)\n  a1: Pulling fs layer\n"
           "  a1: Downloading 1MB/2MB" +
           kPullGoesOn},
      {imgModeInspect, [](Model& m) { m.imgRefRef = kRef; }, "Inspecting " + kRef + " …"},
      {imgModeVerifySymInt4, [](Model& m) { m.imgRefRef = kRef; },
       "Checking sym_int4 support for " + kRef + " …"},
      {imgModeRecipes, [](Model&) {}, "Gathering recipe image status…"},
      {imgModeR2, [](Model& m) { m.imgR2Tag = "local/a:1"; },
       "Fetching the Cloudflare manifest…\n\n  local/a:1"},
      {imgModeR2, [](Model&) {},
       "Fetching the Cloudflare manifest…\n\n  "
       "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-gdnfix"},
      {imgModeR2,
       [](Model& m) {
         m.imgR2Phase = imgR2Installing;
         m.imgR2Tag = "local/a:1";
         // The manifest has to exist before its tag can be set. Both tags are filled in with
         // different names to show which one counts: during the install it is the manifest's,
         // while the fetch, which has no manifest yet, shows the chosen tag or a default one.
         m.imgR2Manifest = installer::R2Manifest{};
         m.imgR2Manifest->Docker.ExpectedLocalTag = "local/b:2";
       },
       "Downloading, verifying, and loading the tuned image…\n\n  local/b:2\n\nThis downloads a "
       "multi-gigabyte archive, verifies its SHA256, then runs docker load.\n\nEsc leaves this "
       "screen: the install of local/b:2 goes on, and its result will be in Image Manager → "
       "List installed images."},
  };
  for (const auto& c : cases) {
    Model m = Open(c.mode);
    // This flag alone turns the card to the running text, so most cases need no phase and no
    // result.
    m.imgRunning = true;
    c.setup(m);
    const auto card = imageManagerCard(m, 120);
    EXPECT_EQ(card.tone, 0) << c.body;
    EXPECT_EQ(Text(card.body), c.body + "\n\n" + std::string(kImageReminder));
    EXPECT_EQ(card.title, imgModeTitle(c.mode));
  }
}

// Each outside field carries a different kind of control text: a screen-clearing sequence in the
// reference, a carriage return in the output, and a bell and a title-setting sequence in the
// error.
TEST(ImageManagerCard, OutsideTextIsDrawnWithoutControlCharacters) {
  Model m = Open(imgModePull);
  m.imgPullPhase = imgPullDonePhase;
  m.imgPullResult = installer::PullResult{
      .Ref = "x\x1b[2J", .Output = "l\rine", .Err = "bad\x07\x1b]0;title\x07"};
  // The check covers the finished card, title and frame included, so a control character that got
  // in outside the body would be found as well.
  const std::string all = sys::Join(Plain(renderImageManager(m, 120)), "\n");
  EXPECT_EQ(all.find('\x1b'), std::string::npos);
  EXPECT_EQ(all.find('\x07'), std::string::npos);
  EXPECT_EQ(all.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace varnex::frontend
