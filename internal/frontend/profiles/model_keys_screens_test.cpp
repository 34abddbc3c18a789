// Quick set MODEL and the model manager's set-profile carry the keys that
// describe the model, and their confirmation and result cards list every
// key written.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/frontend/profiles/profiles_fixture_test.hpp"
#include "internal/frontend/profiles/quickset.hpp"
#include "internal/installer/launch/launch.hpp"

namespace varnex::frontend {
namespace model_keys_screens_test {
namespace {

using profiletest::ProfileScreens;
using profiletest::Shows;

const std::string kGemma = "google/gemma-4-26B-A4B-it";
const std::string kGemmaSlug = "google__gemma-4-26B-A4B-it";
// The repository id case expects HF_HUB_OFFLINE=1 to be dropped and A=1 to stay; the local folder
// case expects this whole string back unchanged.
const std::string kEnvs = "A=1 HF_HUB_OFFLINE=1";

// Sets up the active profile and the model folder both tests start from. Activate() here hides the
// fixture's static Activate(Model&, action), so the tests have to call that one as
// ProfileScreens::Activate.
class ModelKeys : public ProfileScreens {
 protected:
  /// The active profile serves the downloaded gemma model offline.
  std::string Activate() {
    return s.ActivateProfile({{"MODEL", "/models/" + kGemmaSlug},
                              {"SERVED_MODEL_NAME", kGemma},
                              {"MODEL_SOURCE", kGemma},
                              {"MODEL_LOCAL_SLUG", kGemmaSlug},
                              {"MODEL_REVISION", "main"},
                              {"EXTRA_DOCKER_ENVS", kEnvs}});
  }
  /// A downloaded folder of the home's model root recording `repo`.
  void Download(const std::string& folder, const std::string& repo) {
    const std::string dir = s.Home() + "/varnex-models/" + folder;
    // A failed ASSERT returns from this helper only; the calling test goes on without the folder.
    ASSERT_TRUE(sys::MkdirAll(dir, 0755).ok());
    for (const char* file : {"config.json", "tokenizer.json", "model.safetensors"}) {
      ASSERT_TRUE(sys::WriteFileAtomic(dir + "/" + file, "{}", 0644).ok());
    }
    // The revision r1 differs from the active profile's main, so the expected "MODEL_REVISION:
    // main → r1" shows that this record was read.
    ASSERT_TRUE(sys::WriteFileAtomic(dir + "/model.json",
                                     "{\"repo_id\": \"" + repo +
                                         "\", \"revision\": \"r1\", \"status\": \"downloaded\"}\n",
                                     0644)
                    .ok());
  }
  // Loads the file again, so a test sees what was saved and not what the screen holds. A missing
  // key and a blank one both give "", so an expected "" accepts either.
  static std::string Value(const std::string& path, const std::string& key) {
    auto env = installer::LoadProfileEnv(path).value();
    return env.count(key) ? std::string(sys::TrimSpace(env[key])) : std::string();
  }
};

TEST_F(ModelKeys, QuickSetWritesAndListsEveryKeyOfTheModel) {
  struct Case {
    const char* why;
    const char* store;  ///< the mode that stores the pending MODEL
    std::string typed;
    std::string model;
    // Keys that keep their value are left out: the repository id keeps MODEL_REVISION at main, the
    // local folder keeps EXTRA_DOCKER_ENVS. `written` still checks them in the file.
    std::vector<std::string> lines;  ///< the keys listed, as drawn
    std::vector<std::pair<std::string, std::string>> written;
  };
  const Case cases[] = {
      {"a repository id",
       "qsm_enter_hf_model_id",
       "acme/tiny",
       "acme/tiny",
       {"  SERVED_MODEL_NAME: " + kGemma + " → —", "  MODEL_SOURCE: " + kGemma + " → acme/tiny",
        "  MODEL_LOCAL_SLUG: " + kGemmaSlug + " → —", "  EXTRA_DOCKER_ENVS: " + kEnvs + " → A=1"},
       {{"SERVED_MODEL_NAME", ""},
        {"MODEL_SOURCE", "acme/tiny"},
        {"MODEL_LOCAL_SLUG", ""},
        {"MODEL_REVISION", "main"},
        {"EXTRA_DOCKER_ENVS", "A=1"}}},
      {"a local folder",
       "qsm_enter_local_model_path",
       "/models/acme__tiny",
       "/models/acme__tiny",
       {"  SERVED_MODEL_NAME: " + kGemma + " → acme/tiny",
        "  MODEL_SOURCE: " + kGemma + " → acme/tiny",
        "  MODEL_LOCAL_SLUG: " + kGemmaSlug + " → acme__tiny", "  MODEL_REVISION: main → r1"},
       {{"SERVED_MODEL_NAME", "acme/tiny"},
        {"MODEL_SOURCE", "acme/tiny"},
        {"MODEL_LOCAL_SLUG", "acme__tiny"},
        {"MODEL_REVISION", "r1"},
        {"EXTRA_DOCKER_ENVS", kEnvs}}},
  };
  for (const auto& c : cases) {
    for (const char* apply :
         {"qsm_apply_model_to_current_profile", "qsm_duplicate_profile_then_apply_model"}) {
      SCOPED_TRACE(std::string(c.why) + ", " + apply);
      // The active profile written afresh: an earlier case changed it.
      const std::string active = Activate();
      Download("acme__tiny", "acme/tiny");
      // The frame has to be wide enough that no expected line wraps, since Shows looks for it in
      // one piece, and tall enough to draw the whole card. A new Model also starts without the
      // qsEdit and qsDup of the pass before.
      Model m = At(120, 80);
      ProfileScreens::Activate(m, c.store);
      Type(m, c.typed);
      Press(m, {"enter"});
      // qsPhase is 1 once the typed MODEL is stored, 2 at the confirmation and 3 at the result.
      // The apply action uses the MODEL held by this same Model, so storing has to come first.
      ASSERT_EQ(m.qsPhase, 1) << m.qsErr;
      ProfileScreens::Activate(m, apply);
      ASSERT_EQ(m.qsPhase, 2);
      const std::string confirm = Frame(m);
      for (const auto& line : c.lines) EXPECT_TRUE(Shows(confirm, line));
      EXPECT_FALSE(Shows(confirm, "MODEL_REVISION: main → main"));

      Press(m, {"y"});
      ASSERT_EQ(m.qsPhase, 3);
      ASSERT_TRUE(m.qsEdit && m.qsEdit->Wrote) << (m.qsEdit ? m.qsEdit->Err : "no edit");
      const std::string done = Frame(m);
      for (const auto& line : c.lines) EXPECT_TRUE(Shows(done, line));
      // qsDup is set when the change went to a duplicate; applied in place, the active file is the
      // one written.
      const std::string path = m.qsDup ? m.qsDup->ProfilePath : active;
      EXPECT_EQ(Value(path, "MODEL"), c.model);
      for (const auto& [key, value] : c.written) EXPECT_EQ(Value(path, key), value) << key;
      if (m.qsDup) {
        EXPECT_EQ(Value(active, "SERVED_MODEL_NAME"), kGemma) << "the source is left as it was";
      }
    }
  }
}

// Enter takes the one downloaded folder, phase 3 is the confirmation, and y writes. The values are
// read from mmDup's path because this route edits a duplicate.
TEST_F(ModelKeys, TheModelManagersSetProfileCarriesThemToo) {
  Activate();
  Download("acme__tiny", "acme/tiny");
  Model m = At(120, 80);
  ProfileScreens::Activate(m, "mm_set_profile_to_local_model");
  Press(m, {"enter"});
  ASSERT_EQ(m.mmPhase, 3);
  const std::string listed = "  SERVED_MODEL_NAME: " + kGemma + " → acme/tiny";
  EXPECT_TRUE(Shows(Frame(m), listed));
  EXPECT_TRUE(Shows(Frame(m), "  MODEL_LOCAL_SLUG: " + kGemmaSlug + " → acme__tiny"));
  Press(m, {"y"});
  ASSERT_TRUE(m.mmEdit && m.mmEdit->Wrote);
  EXPECT_TRUE(Shows(Frame(m), listed));
  EXPECT_EQ(Value(m.mmDup->ProfilePath, "SERVED_MODEL_NAME"), "acme/tiny");
  EXPECT_EQ(Value(m.mmDup->ProfilePath, "MODEL_SOURCE"), "acme/tiny");
  EXPECT_EQ(Value(m.mmDup->ProfilePath, "MODEL_LOCAL_SLUG"), "acme__tiny");
}

}  // namespace
}  // namespace model_keys_screens_test
}  // namespace varnex::frontend
