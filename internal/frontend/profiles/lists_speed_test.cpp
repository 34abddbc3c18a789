// The profile lists over 5000 generated profiles: a key reads no profile
// file and formats only the rows the frame draws.

#include <filesystem>
#include <functional>
#include <string>

#include "internal/frontend/profiles/profiles_fixture_test.hpp"

namespace varnex::frontend::profiletest {
namespace {

constexpr int kProfiles = 5000;

class ProfileListsSpeed : public ProfileScreens {
 protected:
  void SetUp() override {
    char name[16];
    for (int i = 0; i < kProfiles; i++) {
      std::snprintf(name, sizeof name, "p%04d", i);
      s.WriteProfile({{"PROFILE_NAME", name}, {"CONTAINER_NAME", std::string("vllm-") + name}},
                     std::string(name) + ".env");
    }
  }
};

TEST_F(ProfileListsSpeed, AKeyOnALongListReadsNoProfileAndFormatsOnlyTheDrawnRows) {
  struct Case {
    const char* name;
    const char* action;
    std::function<RowIndexPtr(const Model&)> index;
    int linesPerRow;  // every profile is valid: the same height each
  };
  const Case cases[] = {
      {"select list", "select_profile", [](const Model& m) { return m.selectRows; }, 5},
      {"edit list", "edit_profiles", [](const Model& m) { return m.editRows; }, 3},
  };
  const std::string generated = s.Path("profiles/generated");
  for (const auto& c : cases) {
    Model m = At(120, 40);
    Activate(m, c.action);
    m.settleScroll();
    ASSERT_TRUE(Shows(Frame(m), "Profiles (5000):")) << c.name;
    const RowIndexPtr index = c.index(m);
    ASSERT_TRUE(index) << c.name;
    const long measured = index->measured();
    EXPECT_EQ(measured, kProfiles) << c.name << ": each row measured once";
    // From here on a profile read would find nothing: the folder is away.
    std::filesystem::rename(generated, generated + ".away");
    // 40 rows hold at most 34 body lines, so this many rows can be drawn.
    const long visible = 34 / c.linesPerRow + 2;
    for (const char* k : {"down", "j", "pgdown", "pgdown", "end", "up", "k", "pgup", "home"}) {
      const long before = index->formatted();
      m.Update(uikit::term::KeyMsg{.text = k});
      const std::string frame = Frame(m);
      EXPECT_LE(index->formatted() - before, visible) << c.name << " " << k;
      EXPECT_EQ(index->measured(), measured) << c.name << " " << k << ": measured again";
      EXPECT_EQ(c.index(m), index) << c.name << " " << k << ": listed again";
      EXPECT_EQ(frame.find("No generated profiles"), std::string::npos) << c.name << " " << k;
      EXPECT_TRUE(Shows(frame, "model: Qwen/Qwen3-8B")) << c.name << " " << k;
    }
    EXPECT_TRUE(Shows(Frame(m), "Profiles (5000):")) << c.name;
    EXPECT_TRUE(Shows(Frame(m), "▸   p0000")) << c.name;
    m.Update(uikit::term::KeyMsg{.text = "end"});
    EXPECT_TRUE(Shows(Frame(m), "p4999")) << c.name;
    std::filesystem::rename(generated + ".away", generated);
  }
}

}  // namespace
}  // namespace varnex::frontend::profiletest
