// What the dashboard keeps between calls never shows in a frame: every
// frame is the frame a model that kept nothing draws, whatever changed in
// between (a key, the mouse, the size, the state files, a check's result, a
// field set directly), and the state files are read again at every step of
// the loop.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/dashboard/dashboard.hpp"
#include "internal/testkit/testkit.hpp"
#include "uikit/style/text.hpp"
#include "uikit/term/msg.hpp"

namespace varnex::frontend {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace dash_memo_test {

namespace term = uikit::term;

// A home with one active profile. `.current_profile` holds the path of the profile's env file, so
// the tests below switch the active profile by rewriting that file, or have none by emptying it.
void writeReadyHome(const testkit::TempDir& home) {
  home.Write("varnex/profiles/generated/dual.env",
             "PROFILE_NAME=dual\nMODEL=org/Qwen3-30B\nIMAGE=img:1\nPORT=8000\n");
  home.Write("varnex/.current_profile", home.Path("varnex/profiles/generated/dual.env") + "\n");
  home.Write("varnex/hardware.env", "XPU_DEVICE_COUNT=2\nVRAM_MIB=32768\n");
}

// The size arrives as a message through Update, not as fields set by hand, so the model handles it
// as it would a real resize. The files and `homeDir` are in place before that.
Model readyModel(const testkit::TempDir& home, int width, int height) {
  writeReadyHome(home);
  Model m = NewWithConfig(config::Config{});
  m.homeDir = home.path();
  m.Update(term::WindowSizeMsg{width, height});
  return m;
}

// The frame of a copy that keeps nothing from before.
std::string freshFrame(const Model& m) {
  // Only the copy loses its memo. Clearing the memo of `m` itself would throw away the kept state
  // that the test is about.
  Model fresh = m;
  fresh.homeMemo = HomeMemo{};
  return fresh.View().content;
}

term::KeyMsg key(term::KeyType type) { return term::KeyMsg{.type = type}; }

// The steps add up: each one changes the model and the files that the steps before it left, so
// their order matters. Removing the hardware snapshot, for one, comes while the Hardware tab is
// open.
TEST(DashMemo, EveryFrameIsTheFrameOfAModelThatKeptNothing) {
  testkit::TempDir home;
  Model m = readyModel(home, 200, 50);
  const struct {
    std::string name;
    std::function<void(Model&)> change;
  } steps[] = {
      {"right", [](Model& m) { m.Update(key(term::KeyType::kRight)); }},
      {"down on a tab page", [](Model& m) { m.Update(key(term::KeyType::kDown)); }},
      {"left", [](Model& m) { m.Update(key(term::KeyType::kLeft)); }},
      {"down", [](Model& m) { m.Update(key(term::KeyType::kDown)); }},
      {"down again", [](Model& m) { m.Update(key(term::KeyType::kDown)); }},
      {"pointer over a tab",
       [](Model& m) {
         m.Update(term::MouseMotionMsg{20, 4});
       }},
      {"pointer over a card",
       [](Model& m) {
         m.Update(term::MouseMotionMsg{20, 20});
       }},
      {"pointer away",
       [](Model& m) {
         // The last cell of a 200x50 screen. A height of 50 leaves the body at most 44 lines, so
         // row 49 is past its end and hits neither a tab nor a card.
         m.Update(term::MouseMotionMsg{199, 49});
       }},
      {"smaller terminal",
       [](Model& m) {
         // Going from 200 to 130 columns also takes the dashboard from tier 3 to tier 2, so the
         // cards are placed anew.
         m.Update(term::WindowSizeMsg{130, 30});
       }},
      {"end", [](Model& m) { m.Update(key(term::KeyType::kEnd)); }},
      {"home", [](Model& m) { m.Update(key(term::KeyType::kHome)); }},
      {"another active profile",
       [&home](Model&) {
         // Nothing in the model changes here, only files. The next frame can differ only if the
         // snapshot is read again.
         home.Write("varnex/profiles/generated/other.env",
                    "PROFILE_NAME=other\nMODEL=org/Llama-8B\nIMAGE=img:2\nPORT=8100\n");
         home.Write("varnex/.current_profile",
                    home.Path("varnex/profiles/generated/other.env") + "\n");
       }},
      {"the Setup tab set directly", [](Model& m) { m.dashTab = "Setup"; }},
      {"a manifest", [&home](Model&) { home.Write("varnex/install-manifest.json", "{}\n"); }},
      {"the Hardware tab set directly", [](Model& m) { m.dashTab = "Hardware"; }},
      {"the hardware snapshot gone",
       [&home](Model&) { std::filesystem::remove(home.Path("varnex/hardware.env")); }},
      {"a PCIe check's result", [](Model& m) { m.pcieLastCheck = "Gen5 x16"; }},
      {"an xpu check's result", [](Model& m) { m.xpuLastCheck = "2 cards"; }},
      {"an xpu memory reading", [](Model& m) { m.xpuLastMemory = "24 GiB"; }},
      {"the Logs tab set directly", [](Model& m) { m.dashTab = "Logs"; }},
      {"a server log", [&home](Model&) { home.Write("varnex/logs/current.log", "x\n"); }},
      {"the Help tab set directly", [](Model& m) { m.dashTab = "Help"; }},
      {"no active profile", [&home](Model&) { home.Write("varnex/.current_profile", ""); }},
      {"another port", [](Model& m) { m.cfg.Port = 9100; }},
      {"another theme colour", [](Model& m) { m.theme.Border = uikit::style::Hex("#102030"); }},
      {"focus set directly",
       [](Model& m) {
         m.dashTab = "";
         m.dashFocus = 3;
       }},
      {"hover set directly", [](Model& m) { m.dashHoverGroup = 0; }},
      {"a wider terminal",
       [](Model& m) {
         m.Update(term::WindowSizeMsg{220, 60});
       }},
  };
  std::string before = m.View().content;
  for (const auto& s : steps) {
    s.change(m);
    // Drawn with whatever memo the earlier steps left on `m`, then compared with the frame of a
    // copy that has none.
    const std::string now = m.View().content;
    // Frames are long: only the step is named.
    EXPECT_TRUE(now == freshFrame(m)) << s.name;
    // Without this check, a step that changes nothing visible would pass the comparison above even
    // with a stale layout.
    EXPECT_TRUE(now != before) << s.name << ": the step changes what is drawn";
    before = now;
  }
}

TEST(DashMemo, StateFilesAreReadOnceAStepAndAgainAtTheNext) {
  testkit::TempDir home;
  Model m = readyModel(home, 200, 50);
  {
    // While this object lives a step is open, and dashStatusNow answers from the snapshot read in
    // that step. After the block every call reads the files.
    const HomeStep step(m.homeMemo);
    EXPECT_EQ(dashStatusNow(m).profileName, "dual");
    home.Write("varnex/.current_profile", "");
    EXPECT_EQ(dashStatusNow(m).profileName, "dual") << "the same step";
    // These are shared pointers, so equality means the very same layout object, not two layouts
    // with equal content.
    EXPECT_EQ(dashLayoutNow(m), dashLayoutNow(m)) << "laid out once";
  }
  EXPECT_EQ(dashStatusNow(m).profileName, "") << "outside a step, read at every call";
  {
    const HomeStep step(m.homeMemo);
    EXPECT_EQ(dashStatusNow(m).profileName, "");
  }
  // A change between a key and its frame shows in that frame.
  writeReadyHome(home);
  // The key is handled while the profile is still active, so a snapshot kept from its step would
  // show a ready home. The frame must read the emptied file instead.
  m.Update(key(term::KeyType::kRight));
  home.Write("varnex/.current_profile", "");
  EXPECT_NE(uikit::style::StripEscapes(m.View().content).find("NEEDS SETUP"), std::string::npos);
}

// No step is open here, so each call gathers the status anew. The layout is still kept because its
// inputs are compared by value. Holding `first` keeps the old layout alive, so a new one cannot
// turn up at the same address and make the last check fail by chance.
TEST(DashMemo, LaidOutAgainOnlyWhenWhatItIsMadeFromChanged) {
  testkit::TempDir home;
  Model m = readyModel(home, 200, 50);
  const auto first = dashLayoutNow(m);
  EXPECT_EQ(dashLayoutNow(m), first) << "nothing changed";
  m.Update(term::KeyMsg{.type = term::KeyType::kRune, .rune = 'x', .text = "x"});
  EXPECT_EQ(dashLayoutNow(m), first) << "a key that changes nothing";
  m.Update(key(term::KeyType::kRight));
  EXPECT_NE(dashLayoutNow(m), first) << "another tab";
}

}  // namespace dash_memo_test
}  // namespace
}  // namespace varnex::frontend
