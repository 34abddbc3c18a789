/*
 * Checks the dashboard's snapshot from two sides. Some tests fill a dashStatus by hand and compare
 * the texts and card rows derived from it; others lay out state files under a temporary home, call
 * gatherDashStatus and compare the whole struct at once. Because the comparison is the struct's
 * defaulted equality, a field that a case doesn't name must come back at its default. The last
 * test covers the string helpers the snapshot and its rows are written with.
 */
#include "internal/frontend/dashboard/dash_status.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/dashboard/dashboard.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace {

// The home is the one thing changed on a default model, so the files the snapshot finds are those
// the test wrote below `home`. The port stays the default configuration's, which is where the
// "8000" expected further down comes from.
Model modelFor(const testkit::TempDir& home) {
  Model m = NewWithConfig(config::Config{});
  m.homeDir = home.path();
  return m;
}

// The title alone picks the rows of a card, so the other fields stay at their defaults.
dashGroup titled(const std::string& title) { return dashGroup{.title = title}; }

// The profile is judged before anything else: the second row has a model and an image but no
// profile and is still state 0. With a profile, either a model or an image is enough for state 1,
// and neither gives state 3. State 2 has no row because homeState doesn't derive it.
TEST(DashStatus, HomeStateWordsTitlesAndCopy) {
  const struct {
    std::string profile, model, image;
    int state;
    std::string badge, title, copy0, copy1;
  } cases[] = {
      {"", "", "", 0, "NEEDS SETUP", "Start here",
       "Setup chooses/downloads a model and creates a launch profile.",
       "Start with setup or choose a known-working model."},
      {"", "m", "img", 0, "NEEDS SETUP", "Start here",
       "Setup chooses/downloads a model and creates a launch profile.",
       "Start with setup or choose a known-working model."},
      {"p", "m", "", 1, "READY", "Ready to run",
       "A model is selected. Start the local API when you are ready.",
       "Use Status or Health Check when you want a live check."},
      {"p", "", "img", 1, "READY", "Ready to run",
       "A model is selected. Start the local API when you are ready.",
       "Use Status or Health Check when you want a live check."},
      {"p", "", "", 3, "ATTENTION", "Needs attention",
       "Varnex found configuration or runtime state that needs review.",
       "Check status, logs, setup, or change the selected model."},
  };
  for (const auto& c : cases) {
    dashStatus st;
    st.profileName = c.profile;
    st.model = c.model;
    st.image = c.image;
    // Joined with slashes so that a failure tells the rows apart: "/m/img" is the one without a
    // profile.
    const std::string name = c.profile + "/" + c.model + "/" + c.image;
    EXPECT_EQ(st.homeState(), c.state) << name;
    EXPECT_EQ(st.homeBadge(), c.badge) << name;
    EXPECT_EQ(st.homeTitle(), c.title) << name;
    EXPECT_EQ(st.homeCopy()[0], c.copy0) << name;
    EXPECT_EQ(st.homeCopy()[1], c.copy1) << name;
  }
}

// Blank counts as absent: the last row's spaces give "exists" and "unknown", just as the empty
// strings of the second row do. Those two answers also need the captured flag; without it both
// summaries say "not captured yet".
TEST(DashStatus, GpuAndVramSummaries) {
  const struct {
    std::string gpus, vram;
    bool captured;
    std::string wantGpu, wantVram;
  } cases[] = {
      {"2", "24576", true, "2", "24576 MiB"},
      {"", "", true, "exists", "unknown"},
      {"", "", false, "not captured yet", "not captured yet"},
      {"  ", " ", true, "exists", "unknown"},
  };
  for (const auto& c : cases) {
    dashStatus st;
    st.gpuCount = c.gpus;
    st.vramMiB = c.vram;
    st.hardwareCaptured = c.captured;
    EXPECT_EQ(st.gpuSummary(), c.wantGpu) << c.gpus << "/" << c.captured;
    EXPECT_EQ(st.vramSummary(), c.wantVram) << c.vram << "/" << c.captured;
  }
}

// The home is an empty directory, so no state file can be read. The snapshot still has both roots
// and a port, since these are worked out without the files.
TEST(DashStatus, EmptyStateRoot) {
  testkit::TempDir home;
  const dashStatus st = gatherDashStatus(modelFor(home));
  dashStatus want;
  want.stateRoot = "~/varnex";
  want.modelRoot = "~/varnex-models";
  // With no profile and no last launch the server is on the program's port.
  want.port = "8000";
  // Compares every field, so this also proves that the names stay empty and the flags false.
  EXPECT_EQ(st, want);
  EXPECT_EQ(st.homeState(), kHomeNeedsSetup);
  Model given = modelFor(home);
  // With neither a profile nor a last launch to name a port, a changed program port must show both
  // in the snapshot and in the API row built from it.
  given.cfg.Port = 9000;
  EXPECT_EQ(gatherDashStatus(given).port, "9000");
  // Index 2 is the API row of the Home card, after State and Model root.
  EXPECT_EQ(dashStatusKVs(titled("Home"), gatherDashStatus(given))[2],
            (KV{"API", "127.0.0.1:9000"}));
  const auto rows = dashStatusKVs(titled("Home"), st);
  // Fatal on a mismatch, because the lines below index the rows.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (KV{"State", "NEEDS SETUP"}));
  EXPECT_EQ(rows[1], (KV{"Model root", "~/varnex-models"}));
  EXPECT_EQ(rows[2], (KV{"API", "127.0.0.1:8000"}));
  EXPECT_EQ(rows[3], (KV{"Hardware", "open Hardware tab"}));
}

// One state root, laid out by the case, and the fields it should give.
TEST(DashStatus, ReadsTheStateFiles) {
  // Each row isolates one rule of precedence or cleaning. "MODEL=org/Model-7B" shows as
  // "Model-7B", the part after the slash; a slug, when present, replaces it. An empty "PORT="
  // counts as missing, so 8001 comes from the last launch. For the hardware, the empty
  // XPU_DEVICE_COUNT is passed over, GPU_COUNT gives 2 and B70_COUNT's 9 is not reached.
  const struct {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // relative to the state root
    // The marker is the file that names the active profile. Rows without one show what is read
    // when no profile is active.
    std::string marker;  // relative to the state root; "" writes no marker
    dashStatus want;
  } cases[] = {
      {"profile without name, slug or image",
       {{"profiles/generated/dual.env", "MODEL=org/Model-7B\nPORT=8000\n"}},
       "profiles/generated/dual.env",
       {.profileName = "dual", .model = "Model-7B", .port = "8000"}},
      {"the slug wins over the model",
       {{"profiles/generated/a.env", "MODEL=org/Big\nMODEL_LOCAL_SLUG=big-slug\nIMAGE=img:1\n"}},
       "profiles/generated/a.env",
       {.profileName = "a", .model = "big-slug", .image = "img:1"}},
      {"PROFILE_NAME replaces the file name, values trimmed",
       {{"profiles/generated/a.env",
         "PROFILE_NAME=\"  Friendly  \"\nIMAGE= img:2 \nCONTAINER_NAME=vllm-a\nPORT=9000\n"}},
       "profiles/generated/a.env",
       {.profileName = "Friendly", .image = "img:2", .container = "vllm-a", .port = "9000"}},
      {"an empty port and container come from the last launch",
       {{"profiles/generated/a.env", "IMAGE=img\nPORT=\n"},
        {"logs/last_launch.env", "PROFILE_NAME=old\nPORT=8001\nCONTAINER_NAME=vllm-old\n"}},
       "profiles/generated/a.env",
       {.profileName = "a",
        .image = "img",
        .container = "vllm-old",
        .port = "8001",
        .lastProfileName = "old",
        .lastLaunchFound = true}},
      {"a marker naming a missing profile",
       {{"logs/last_launch.env", "PORT=8002\nCONTAINER_NAME=c\n"}},
       "profiles/generated/gone.env",
       {.profileName = "gone", .container = "c", .port = "8002", .lastLaunchFound = true}},
      {"hardware keys tried in order",
       {{"hardware.env", "XPU_DEVICE_COUNT=\nGPU_COUNT=2\nB70_COUNT=9\nGPU_VRAM_MIB= 24576 \n"}},
       "",
       {.hardwareCaptured = true, .gpuCount = "2", .vramMiB = "24576"}},
      {"hardware without any known key",
       {{"hardware.env", "HOST_CLASS=dual\n"}},
       "",
       {.hardwareCaptured = true}},
      {"log and manifest exist; a directory counts",
       {{"logs/current.log/x", ""}, {"install-manifest.json", "not json"}},
       "",
       {.logExists = true, .manifestPresent = true}},
      {"a profile whose values hold control characters is not read: its file name shows",
       {{"profiles/generated/a.env", "PROFILE_NAME=ev\x1b[2Jil\nIMAGE=i\x07mg\n"}},
       "profiles/generated/a.env",
       {.profileName = "a"}},
      {"escape sequences and control characters from the last launch are removed",
       {{"logs/last_launch.env",
         "PROFILE_NAME=ev\x1b[2Jil\nCONTAINER_NAME=vllm-\x07"
         "c\n"}},
       "",
       {.container = "vllm-c", .lastProfileName = "evil", .lastLaunchFound = true}},
  };
  // A new home for each row, so no file of one case can leak into the next.
  for (const auto& c : cases) {
    testkit::TempDir home;
    // The paths in the table are relative, and the prefix puts them under the state root. Writing
    // "logs/current.log/x" makes current.log a directory, which is how that row shows that
    // existence is enough.
    for (const auto& [rel, content] : c.files) home.Write("varnex/" + rel, content);
    if (!c.marker.empty()) {
      // The marker holds the profile's absolute path and ends in a newline, so the reader has to
      // trim it. It is written even when the profile file doesn't exist, as in the "gone.env" row,
      // where the name still comes from the path.
      home.Write("varnex/.current_profile", home.Path("varnex/" + c.marker) + "\n");
    }
    // The roots are the same for every row, so they are filled in here and not repeated in the
    // table.
    dashStatus want = c.want;
    want.stateRoot = "~/varnex";
    want.modelRoot = "~/varnex-models";
    // Neither the profile nor the last launch names one: the program's port.
    if (want.port.empty()) want.port = "8000";
    EXPECT_EQ(gatherDashStatus(modelFor(home)), want) << c.name;
  }
}

// Both files are named by the marker in turn. They must be turned down by kind or by size before
// their content is used, while the name, taken from the path, is kept.
TEST(DashStatus, AMarkerNamingAPipeOrAHugeFileIsNotRead) {
  testkit::TempDir home;
  // mkfifo doesn't create parent directories, so the directory has to exist first.
  home.Mkdir("varnex/profiles");
  const std::string fifo = home.Path("varnex/profiles/pipe.env");
  // Fatal, because without the pipe the marker would name a missing file: the checks below would
  // still pass and prove nothing about pipes.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The filler alone is as long as the limit, and the first line and the last newline put the file
  // 9 bytes over it. IMAGE stands at the very start, so a reader that cut the file at the limit
  // would still find it.
  const std::string big =
      home.Write("varnex/profiles/big.env", "IMAGE=x\n" + std::string(kDashReadLimit, '#') + "\n");
  for (const std::string& path : {fifo, big}) {
    home.Write("varnex/.current_profile", path + "\n");
    // Reading the pipe would block the interface for good; the name still
    // shows, with nothing behind it.
    const dashStatus st = gatherDashStatus(modelFor(home));
    EXPECT_EQ(st.profileName, path == fifo ? "pipe" : "big");
    // Empty shows that the big file was rejected whole and not read in part.
    EXPECT_EQ(st.image, "");
    // A name with neither model nor image behind it is the attention state, not the setup state.
    EXPECT_EQ(st.homeState(), kHomeAttention);
  }
}

// The marker file exists in both rounds, so this is apart from the missing marker of
// EmptyStateRoot: a file with no bytes and one with just spaces and newlines both give no profile.
TEST(DashStatus, AnEmptyOrBlankMarkerMeansNoProfile) {
  for (const char* text : {"", "  \n\n"}) {
    testkit::TempDir home;
    home.Write("varnex/.current_profile", text);
    EXPECT_EQ(gatherDashStatus(modelFor(home)).profileName, "") << text;
  }
}

// The snapshot shared by the rows has a model but no profile, hence "NEEDS SETUP" and "none"
// beside "M". The two flags add rows at the end of the maintenance card and can appear apart from
// each other. "Logs" may stand twice there, so the rows are a list and not a map. "home" gives
// nothing because titles are matched exactly.
TEST(DashStatus, GroupCardRows) {
  dashStatus st;
  st.modelRoot = "~/models";
  // Differs from the default 8000, so the API rows must come from this field.
  st.port = "8001";
  st.model = "M";
  const struct {
    std::string title;
    bool log, manifest;
    std::vector<KV> want;
  } cases[] = {
      {"Home",
       false,
       false,
       {{"State", "NEEDS SETUP"},
        {"Model root", "~/models"},
        {"API", "127.0.0.1:8001"},
        {"Hardware", "open Hardware tab"}}},
      {"Model",
       false,
       false,
       {{"Active profile", "none"}, {"Model", "M"}, {"Image", "unset"}, {"Storage", "~/models"}}},
      {"Health",
       false,
       false,
       {{"Endpoint checks", "available"},
        {"Health Check", "tests the local endpoint"},
        {"List Models", "checks /v1/models"},
        {"Smoke Test", "available after launch"}}},
      {"Server",
       false,
       false,
       {{"API", "127.0.0.1:8001"},
        {"Live state", "use Status"},
        {"Terminal", "available after launch"}}},
      {"System / Maintenance",
       false,
       false,
       {{"Setup", "available"}, {"Hardware", "open Hardware tab"}, {"Logs", "open Logs tab"}}},
      {"System / Maintenance",
       true,
       true,
       {{"Setup", "available"},
        {"Hardware", "open Hardware tab"},
        {"Logs", "open Logs tab"},
        {"Logs", "current log exists"},
        {"Manifest", "present"}}},
      {"System / Maintenance",
       false,
       true,
       {{"Setup", "available"},
        {"Hardware", "open Hardware tab"},
        {"Logs", "open Logs tab"},
        {"Manifest", "present"}}},
      {"Hardware", true, true, {}},
      {"home", false, false, {}},
  };
  for (const auto& c : cases) {
    // A copy, so the flags of one case don't stay set for the next.
    dashStatus s = st;
    s.logExists = c.log;
    s.manifestPresent = c.manifest;
    EXPECT_EQ(dashStatusKVs(titled(c.title), s), c.want) << c.title << c.log << c.manifest;
  }
}

// The Model card's names are whole: the card wraps them, nothing cuts them.
TEST(DashStatus, ModelRowsKeepNamesWhole) {
  dashStatus st;
  // Longer than the 52 cells that the helper test below cuts to, so a shortened value would
  // differ.
  st.profileName = std::string(60, 'p');
  const auto rows = dashStatusKVs(titled("Model"), st);
  EXPECT_EQ(rows[0].Value, std::string(60, 'p'));
  // The model root was left empty, so Storage falls back to the same word as an unset image.
  EXPECT_EQ(rows[3].Value, "unset");
}

TEST(DashStatus, SmallHelpers) {
  // One ".env" is taken off and no more: "x.env.env" keeps its inner one. ".env" itself has four
  // characters, passes the length test and ends up empty, while "env" has no suffix to lose.
  const struct {
    std::string in, want;
  } names[] = {
      {"/s/profiles/generated/dual.env", "dual"},
      {"x.env.env", "x.env"},
      {"notes.txt", "notes.txt"},
      {".env", ""},
      {"a.env", "a"},
      {"env", "env"},
      {"", ""},
  };
  for (const auto& c : names) EXPECT_EQ(profileDisplayName(c.in), c.want) << c.in;

  // The home must match up to a slash or the end of the path. "/home/u2/x" begins with the
  // characters of "/home/u" but lies elsewhere, so it stays as it is.
  const struct {
    std::string path, home, want;
  } compact[] = {
      {"/home/u/varnex", "/home/u", "~/varnex"},
      {"/home/u", "/home/u", "~"},
      {"/home/u2/x", "/home/u", "/home/u2/x"},
      {"/elsewhere", "/home/u", "/elsewhere"},
      {"", "/home/u", ""},
      {"/home/u/x", "", "/home/u/x"},
  };
  for (const auto& c : compact) EXPECT_EQ(compactHome(c.path, c.home), c.want) << c.path;

  // The ellipsis counts toward the width: at 4, "abcdef" becomes three letters and "…", while
  // "abcd" fits exactly and is not cut. A value that isn't blank keeps its outer spaces.
  const struct {
    std::string value;
    int width;
    std::string want;
  } shorts[] = {
      {"", 52, "unset"},  {"   ", 52, "unset"}, {"abcdef", 4, "abc…"},
      {" a ", 10, " a "}, {"abcd", 4, "abcd"},
  };
  for (const auto& c : shorts) EXPECT_EQ(dashShortValue(c.value, c.width), c.want) << c.value;

  EXPECT_EQ(orElse(" ", "x"), "x");
  // Trimming decides whether the value is used, but the value comes back untrimmed; firstEnv
  // differs here and returns the trimmed text.
  EXPECT_EQ(orElse(" v ", "x"), " v ");
  // Z is absent and A is blank, so B wins with its spaces removed, and C is not looked at. The
  // order is that of the key list.
  EXPECT_EQ(firstEnv({{"A", " "}, {"B", " 2 "}, {"C", "3"}}, {"Z", "A", "B", "C"}), "2");
  EXPECT_EQ(firstEnv({{"A", ""}}, {"A", "B"}), "");
  EXPECT_FALSE(fileExists(""));
}

}  // namespace
}  // namespace varnex::frontend
