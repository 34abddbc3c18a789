// The profile screens save a profile as it is read: Edit profiles and Quick
// set MODEL change the line that is in effect, and the Select screen refuses
// a profile with the words select-profile uses.

#include <gtest/gtest.h>

#include <string>

#include "internal/frontend/profiles/profiles_fixture_test.hpp"
#include "internal/runtimeops/profile_select.hpp"
#include "internal/sys/context.hpp"

namespace varnex::frontend {
namespace profile_lines_test {
namespace {

using namespace std::string_literals;
using profiletest::ProfileScreens;
using profiletest::Shows;
using runtimeops::testfakes::ReadProfileKey;

// A valid profile whose PORT and MODEL lines a test puts in: `port` at
// line 5, `later` at the end.
std::string Profile(const std::string& port, const std::string& later,
                    const std::string& model = "MODEL=\"Qwen/Qwen3-8B\"\n") {
  // When a key is given twice the later line is in effect, so `later` overrides `port` or `model`.
  // An empty `port` or `later` leaves that line out, which lets a test build the exact text it
  // expects after a save.
  return "PROFILE_NAME=\"t\"\n" + model + "IMAGE=\"intel/llm-scaler-vllm:1\"\n" +
         "CONTAINER_NAME=\"vllm-t\"\n" + port +
         "TP_SIZE=\"1\"\nQUANTIZATION=\"fp8\"\nDTYPE=\"float16\"\nMAX_MODEL_LEN=\"8192\"\n"
         "MAX_BATCHED_TOKENS=\"8192\"\nGPU_MEMORY_UTILIZATION=\"0.9\"\n" +
         later;
}

class ProfileLines : public ProfileScreens {};

TEST_F(ProfileLines, EditChangesTheValueInEffect) {
  const std::string p =
      s.Write("profiles/generated/t.env", Profile("PORT=\"8000\"\n", "PORT = \"9000\"\n"));
  s.SetMarker(p + "\n");
  Model m = At();
  Activate(m, "edit_profiles");
  Press(m, {"enter"});
  ASSERT_EQ(m.editPhase, 1);
  // Four steps down from the first field lead to PORT.
  Press(m, {"down", "down", "down", "down", "enter"});
  ASSERT_EQ(m.editPhase, 2);
  EXPECT_EQ(m.editInput, "9000") << "the input starts from the value in effect";
  // Empties the prefilled input; otherwise the typed digits would be added to 9000.
  Press(m, {"ctrl+u"});
  Type(m, "8123");
  Press(m, {"enter", "y"});
  ASSERT_EQ(m.editPhase, 4);
  const std::string f = Frame(m);
  EXPECT_TRUE(Shows(f, "Saved."));
  EXPECT_TRUE(Shows(f, "old: 9000"));
  EXPECT_TRUE(Shows(f, "new: 8123"));
  // Compares the whole file: the overridden PORT="8000" is gone, and PORT = "9000" at the end has
  // become PORT="8123" in the same place.
  EXPECT_EQ(File(p), Profile("", "PORT=\"8123\"\n"));
  EXPECT_EQ(ReadProfileKey(p, "PORT"), "8123");
}

TEST_F(ProfileLines, QuickSetChangesTheModelInEffect) {
  for (const bool copy : {false, true}) {
    const std::string p =
        s.Write(copy ? "profiles/generated/u.env" : "profiles/generated/t.env",
                Profile("PORT=\"8000\"\n", "MODEL = \"org/in-effect\"\n", "MODEL=\"org/old\"\n"));
    s.SetMarker(p + "\n");
    Model m = At();
    Activate(m, "qsm_enter_hf_model_id");
    Type(m, "org/new-model");
    // Enter stores the pending MODEL and esc leaves the input; the apply action below picks the
    // stored value up from the same Model.
    Press(m, {"enter", "esc"});
    Activate(
        m, copy ? "qsm_duplicate_profile_then_apply_model" : "qsm_apply_model_to_current_profile");
    ASSERT_EQ(m.qsPhase, 2);
    EXPECT_TRUE(Shows(Frame(m), "org/in-effect"));
    Press(m, {"y"});
    ASSERT_EQ(m.qsPhase, 3);
    ASSERT_TRUE(m.qsEdit && m.qsEdit->Wrote) << (m.qsEdit ? m.qsEdit->Err : "no edit");
    EXPECT_EQ(m.qsEdit->OldValue, "org/in-effect");
    const std::string written = copy ? m.qsDup->ProfilePath : p;
    EXPECT_EQ(ReadProfileKey(written, "MODEL"), "org/new-model");
    const std::string text = File(written);
    // Both former values must be gone: a leftover org/old would be a stale second MODEL line
    // beside the new one.
    EXPECT_EQ(text.find("org/in-effect"), std::string::npos) << text;
    EXPECT_EQ(text.find("org/old"), std::string::npos) << text;
  }
}

TEST_F(ProfileLines, TheSelectScreenAndSelectProfileRefuseAlike) {
  const std::string good = s.WriteProfile({}, "a.env");
  s.SetMarker(good + "\n");
  // The literal is split because \0 followed by 00 would be read as the single octal escape \000,
  // losing both zeros. The s suffix keeps the full length; a plain C string would end at the NUL,
  // right after 80.
  const std::string nul = s.Write("profiles/generated/b.env", Profile("PORT=\"80\0"
                                                                      "00\"\n"s,
                                                                      ""));
  const std::string bare = s.Write("profiles/generated/c.env", "MODEL=\"x\"\n");
  Model m = At();
  Activate(m, "select_profile");
  // The cursor starts on the active a.env, so one step down per pass reaches b.env and then c.env;
  // these paths must stay in list order.
  for (const std::string& path : {nul, bare}) {
    Press(m, {"down"});
    Press(m, {"enter"});
    ASSERT_TRUE(m.selectApplied) << path;
    EXPECT_EQ(m.selectApplied->ProfilePath, path);
    // The same request made without the screen. Comparing the two errors ties their wording
    // together without spelling it out here.
    const runtimeops::ApplyResult api =
        runtimeops::ApplySelectProfileGuarded(sys::Context::Background(), s.Home(), path, nullptr);
    EXPECT_FALSE(api.Wrote) << path;
    EXPECT_FALSE(api.Err.empty()) << path;
    EXPECT_EQ(m.selectApplied->Err, api.Err) << path;
    EXPECT_TRUE(Shows(Frame(m), "cannot be selected")) << path;
    EXPECT_EQ(Marker(), good + "\n") << path;
  }
}

}  // namespace
}  // namespace profile_lines_test
}  // namespace varnex::frontend
