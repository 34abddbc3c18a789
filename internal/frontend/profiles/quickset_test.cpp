/*
 * Drives the quick-set screen with key presses and checks the phase, the drawn frame, the profile
 * files and the active-profile marker. Activate opens an action by its id, Type and Press send
 * keys, and File and Marker read back what is on disk. Within a test one Model is used throughout,
 * so a value stored in one opening is pending in the next. The path conversion is tested on its
 * own, from a table and without a screen.
 */
#include "internal/frontend/profiles/quickset.hpp"

#include <gtest/gtest.h>

#include "internal/frontend/profiles/profiles_fixture_test.hpp"

namespace varnex::frontend {
namespace {

using profiletest::ProfileScreens;
using profiletest::Shows;

// Spelled out again because the mode table is local to its source file; the ids must match it
// exactly.
constexpr const char* kHF = "qsm_enter_hf_model_id";
constexpr const char* kLocal = "qsm_enter_local_model_path";
constexpr const char* kApply = "qsm_apply_model_to_current_profile";
constexpr const char* kDup = "qsm_duplicate_profile_then_apply_model";

class QuickSet : public ProfileScreens {
 protected:
  Model m = At();
  // Leaves the screen open on the "stored" card when the value is valid. A following Activate
  // needs no esc, since opening the screen resets it first.
  void Store(const char* mode, const std::string& value) {
    Activate(m, mode);
    Type(m, value);
    Press(m, {"enter"});
  }
};

// The cases pin down that paths are cleaned before they are judged: /models/a/../../etc becomes
// /etc and is refused. /srv/modelsx/a shares the root's letters but not its folder. Both roots
// themselves are refused, each with its own text.
TEST(ToContainerModelPath, Forms) {
  const std::string root = "/srv/models";
  const std::string outside = "That path is not under the model root:\n  /srv/models";
  const struct {
    std::string in, path, err;
  } cases[] = {
      {"/models/Qwen--Qwen3-8B", "/models/Qwen--Qwen3-8B", ""},
      // The model root itself names no model.
      {"/models", "", "Name a model folder below the model root: /models/<model>."},
      {"/models//a/./b/", "/models/a/b", ""},  // the container form is written cleaned
      {"/models/../etc", "", outside},
      {"/models/a/../../etc", "", outside},
      {"/srv/models/x/", "/models/x", ""},
      {"/srv//models/./org/name/snap", "/models/org/name/snap", ""},
      {"/srv/models/x/../y", "/models/y", ""},
      {"/srv/models", "", outside},
      {"/srv/models/", "", outside},
      {"/srv/modelsx/a", "", outside},
      {"/srv/models/../etc", "", outside},
      {"/tmp/a", "", outside},
      {"models/x", "", "Enter an absolute host path under the model root, or a /models/<model> path."},
      {"", "", "Enter an absolute host path under the model root, or a /models/<model> path."},
  };
  for (const auto& c : cases) {
    // The root is passed with a trailing slash, which must change neither the result nor the root
    // named in the error.
    const auto [path, err] = toContainerModelPath(c.in, root + "/");
    EXPECT_EQ(path, c.path) << c.in;
    EXPECT_EQ(err, c.err) << c.in;
  }
}

TEST_F(QuickSet, ApplyingWithoutAPendingModelIsRefused) {
  // With a usable active profile in place, the missing pending value is the only reason left for
  // the refusal.
  s.ActivateProfile();
  for (const char* mode : {kApply, kDup}) {
    Activate(m, mode);
    EXPECT_EQ(m.qsPhase, 4);
    const std::string f = Frame(m);
    EXPECT_TRUE(Shows(f, "No pending MODEL. Enter an HF model id or a local model path first."));
    EXPECT_TRUE(Shows(f, "Pending MODEL: none"));
    Press(m, {"enter"});
    EXPECT_TRUE(m.qsActive) << "enter on the refusal does nothing";
    Press(m, {"esc"});
    EXPECT_FALSE(m.qsActive);
  }
}

TEST_F(QuickSet, ThePendingModelOutlivesTheScreen) {
  Activate(m, kHF);
  Type(m, "org/q?");
  EXPECT_EQ(m.qsInput, "org/q?") << "? and q are typed into the value";
  EXPECT_FALSE(m.help);
  // No repository id holds "?": the download's rule refuses it here.
  Press(m, {"enter"});
  EXPECT_EQ(m.qsPhase, 0);
  EXPECT_TRUE(Shows(Frame(m), "invalid repository id")) << Frame(m);
  // Backspace removes the "?" and leaves org/q, which the repository rule accepts.
  Press(m, {"backspace", "enter"});
  ASSERT_EQ(m.qsPhase, 1);
  EXPECT_TRUE(Shows(Frame(m), "Apply it from the Quick set MODEL menu:"));
  Press(m, {"esc"});
  EXPECT_FALSE(m.qsActive);

  Activate(m, kLocal);
  // The screen was closed in between, so this shows that closing keeps the pending value.
  EXPECT_TRUE(Shows(Frame(m), "Pending MODEL: org/q (Hugging Face model id)"));
  Type(m, m.resolveModelRoot() + "/x/");
  Press(m, {"enter"});
  // The second store replaces the first, and the host path with its trailing slash is kept in the
  // container form.
  EXPECT_EQ(m.qsPendingModel, "/models/x");
  EXPECT_EQ(m.qsPendingKind, "local model path");
}

TEST_F(QuickSet, BadValuesStayInTheInput) {
  const struct {
    const char* mode;
    std::string typed, err;
  } cases[] = {
      {kHF, "", "Enter a value."},
      {kHF, "a b", "The value must not contain whitespace or control characters."},
      {kLocal, "relative/x", "Enter an absolute host path under the model root"},
      {kLocal, "/models/../x", "That path is not under the model root:"},
  };
  for (const auto& c : cases) {
    Activate(m, c.mode);
    // The space bar arrives as the key "space", so a blank never comes from
    // typing; the value is set directly.
    m.qsInput = c.typed;
    Press(m, {"enter"});
    EXPECT_EQ(m.qsPhase, 0) << c.typed;
    EXPECT_TRUE(Shows(Frame(m), c.err)) << c.typed;
    // No case in the table is valid, so nothing may ever become pending, even across several
    // openings.
    EXPECT_EQ(m.qsPendingModel, "") << c.typed;
    Press(m, {"esc"});
  }
}

TEST_F(QuickSet, ApplyToTheActiveProfile) {
  const std::string p = s.ActivateProfile();
  Store(kHF, "org/new-model");
  Press(m, {"esc"});
  Activate(m, kApply);
  ASSERT_EQ(m.qsPhase, 2);
  std::string f = Frame(m);
  EXPECT_TRUE(Shows(f, "  current:   Qwen/Qwen3-8B"));
  EXPECT_TRUE(Shows(f, "  new MODEL: org/new-model"));
  // Enter takes the question's default, No: nothing is applied.
  Press(m, {"enter"});
  EXPECT_FALSE(m.qsActive) << "enter closes the question as n does";
  EXPECT_TRUE(Shows(File(p), "MODEL=\"Qwen/Qwen3-8B\"\n"));
  Activate(m, kApply);
  ASSERT_EQ(m.qsPhase, 2);
  Press(m, {"y"});
  ASSERT_EQ(m.qsPhase, 3);
  EXPECT_TRUE(Shows(Frame(m), "  Qwen/Qwen3-8B  →  org/new-model"));
  EXPECT_TRUE(Shows(File(p), "MODEL=\"org/new-model\"\n"));
  // The profile is edited in place, so the marker still names the same path.
  EXPECT_EQ(sys::TrimSpace(Marker()), p);
}

TEST_F(QuickSet, ApplyToAProfileOutsideTheGeneratedFolderIsRefused) {
  // Puts a complete profile outside the generated folder, so that its location is the only thing
  // wrong with it.
  const std::string p = s.Write("profiles/custom.env", File(s.WriteProfile({}, "src.env")));
  s.SetMarker(p);
  const std::string before = File(p);
  Store(kHF, "org/new");
  Activate(m, kApply);
  Press(m, {"y"});
  // The question still opens for such a profile; the refusal comes from the write itself and is
  // therefore an outcome, phase 3, not phase 4.
  ASSERT_EQ(m.qsPhase, 3);
  EXPECT_TRUE(Shows(Frame(m),
                    "Refusing to edit a profile outside the generated profiles directory."));
  EXPECT_TRUE(Shows(profiletest::CardTop(Frame(m)), " bad ")) << "tone 3";
  EXPECT_EQ(File(p), before);
  // The copy lands in the generated folder with the new MODEL.
  Activate(m, kDup);
  Press(m, {"y"});
  ASSERT_TRUE(m.qsDup && m.qsDup->Wrote);
  // Generated("") ends in a separator that DirName does not return, so the last character is cut
  // off before comparing.
  EXPECT_EQ(sys::DirName(m.qsDup->ProfilePath), Generated("").substr(0, Generated("").size() - 1));
  EXPECT_TRUE(Shows(File(m.qsDup->ProfilePath), "MODEL=\"org/new\""));
}

TEST_F(QuickSet, DuplicateThenApplyAndActivate) {
  const std::string src = s.ActivateProfile({{"PROFILE_NAME", "base"}});
  const std::string before = File(src);
  // Occupies the wanted name base_copy by file name alone, as the profile inside calls itself x.
  // The copy must then become base_copy-2.
  s.WriteProfile({{"PROFILE_NAME", "x"}, {"CONTAINER_NAME", "vllm-x"}}, "base_copy.env");
  Store(kLocal, "/models/org--m");
  Activate(m, kDup);
  ASSERT_EQ(m.qsPhase, 2);
  EXPECT_TRUE(Shows(Frame(m), "  name:      base_copy-2"));
  Press(m, {"y"});
  ASSERT_EQ(m.qsPhase, 3);
  const std::string copy = Generated("base_copy-2.env");
  ASSERT_TRUE(m.qsDup);
  EXPECT_EQ(m.qsDup->ProfilePath, copy);
  EXPECT_TRUE(Shows(Frame(m), "Set the duplicate as the active profile? (y/N)"));
  EXPECT_TRUE(Shows(File(copy), "MODEL=\"/models/org--m\""));
  EXPECT_EQ(File(src), before) << "the source is unchanged";
  // Creating the copy does not activate it: the marker moves only after the second question is
  // answered with y.
  EXPECT_EQ(sys::TrimSpace(Marker()), src);

  Press(m, {"y"});
  EXPECT_TRUE(Shows(Frame(m), "The duplicate is now the active profile."));
  EXPECT_EQ(sys::TrimSpace(Marker()), copy);
  Press(m, {"y"});
  EXPECT_TRUE(m.qsActive) << "a second y does nothing";
  Press(m, {"esc"});
  EXPECT_FALSE(m.qsActive);
  // Applying does not use up the pending value; it can be applied again to another profile.
  EXPECT_EQ(m.qsPendingModel, "/models/org--m");
}

TEST_F(QuickSet, Footer) {
  auto keys = [&] {
    std::vector<std::string> k;
    for (const auto& c : m.footerCommands()) k.push_back(c.Key + "=" + c.Label);
    return sys::Join(k, " ");
  };
  s.ActivateProfile();
  Store(kHF, "a/b");
  EXPECT_EQ(keys(), "esc=back ?=help q=quit");
  Activate(m, kHF);
  // Help and quit are absent while typing, because "?" and "q" are then characters of the value.
  EXPECT_EQ(keys(), "type=value enter=store backspace=edit ctrl+u=clear esc=back");
  Activate(m, kApply);
  // Enter is listed with n, matching its role as the default No.
  EXPECT_EQ(keys(), "y=confirm n/enter=cancel esc=back ?=help q=quit");
}

}  // namespace
}  // namespace varnex::frontend
