/*
 * Checks that copying the active profile under a new name either adds one file with its own
 * profile and container names or writes nothing. Most tests fill a state folder through
 * StateFixture, call PlanDuplicateProfile or DuplicateProfile, and compare the message, the result
 * and the listing of the generated folder. The choice of names and the rewriting of the two
 * identity lines are also run alone, as tables that need no folder. The marker must be set before
 * the plan is made, because the plan finds its source through it.
 */
#include "internal/runtimeops/profile_duplicate.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "internal/installer/launch/launch.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/sys/files.hpp"

namespace varnex::runtimeops {
namespace {

using testfakes::StateFixture;
using Lines = std::vector<std::string>;

// Spelled out in full because the tests compare whole messages: a change of wording in the code
// under test has to be repeated here.
constexpr const char* kNoActive = "No active profile selected. Select or create a profile first.";
constexpr const char* kUnusable =
    "Enter a profile name (it must contain at least one letter, digit, '.', '_', or '-').";

// A folder that cannot be listed counts as empty, so a state without one can still be compared
// before and after a call.
Lines Generated(const StateFixture& s) {
  return sys::ListDir(s.Path("profiles/generated")).value_or(Lines{});
}

TEST(DuplicateProfile, NothingToCopy) {
  // An absent, blank or unreadable marker counts as no selection, state "none". A marker that
  // names an absent file gives "missing". A file that exists but cannot be used gives "found", and
  // there only the message tells a parse failure from missing keys.
  struct Case {
    const char* what;
    std::function<void(const StateFixture&)> set;
    std::string plan_state;
    std::string plan_msg;  // "{P}" stands for the marker's path
    std::string err;
  } cases[] = {
      {"no marker", [](const StateFixture&) {}, "none", kNoActive, kNoActive},
      {"blank marker", [](const StateFixture& s) { s.SetMarker(" \n"); }, "none", kNoActive,
       kNoActive},
      {"unreadable marker", [](const StateFixture& s) { s.Mkdir(".current_profile"); }, "none",
       kNoActive, kNoActive},
      {"missing file",
       [](const StateFixture& s) { s.SetMarker(s.Path("profiles/generated/gone.env") + "\n"); },
       "missing", "The active profile file is missing:\n{P}",
       "The active profile file is missing: {P}"},
      {"unparsable",
       [](const StateFixture& s) {
         // 2 << 20 is 2097152 bytes of 'x' with no KEY=value line. The file exists, so the state
         // is "found" although loading it fails.
         s.SetMarker(s.Write("profiles/generated/big.env", std::string(2 << 20, 'x')));
       },
       "found", "The active profile could not be parsed:\n{P}",
       "The active profile could not be parsed: {P}"},
      {"invalid",
       [](const StateFixture& s) {
         // The nullopt leaves PORT out, so the profile parses but lacks a key the launch requires.
         s.SetMarker(s.WriteProfile({{"PORT", std::nullopt}}));
       },
       "found", "The active profile is invalid (required launch keys missing):\n{P}",
       "The active profile is invalid (required launch keys missing): {P}"},
  };
  for (const auto& c : cases) {
    StateFixture s;
    c.set(s);
    // Listed after the case's own setup, so files the setup wrote are not mistaken for a copy.
    const Lines before = Generated(s);
    DuplicatePlan plan = PlanDuplicateProfile(s.Home());
    // Puts the plan's path in place of the three characters "{P}"; a message without the marker,
    // such as kNoActive, comes back unchanged. The plan's text breaks the line before the path,
    // while the result's error keeps it on one line.
    auto fill = [&](std::string t) {
      if (auto at = t.find("{P}"); at != std::string::npos) t.replace(at, 3, plan.ActivePath);
      return t;
    };
    EXPECT_FALSE(plan.Loaded) << c.what;
    EXPECT_EQ(plan.ActiveState, c.plan_state) << c.what;
    EXPECT_EQ(plan.RefusalMsg, fill(c.plan_msg)) << c.what;
    // The fields not named here keep their defaults, so equality also shows that no path was
    // reported and Wrote stayed false.
    EXPECT_EQ(DuplicateProfile(s.Home(), "copy"), DuplicateResult{.Err = fill(c.err)}) << c.what;
    EXPECT_EQ(Generated(s), before) << c.what;
  }
}

TEST(PlanDuplicateProfile, TheSourceAndTheTakenNames) {
  StateFixture s;
  // A blank PROFILE_NAME makes the plan fall back to the file name, "test" for test.env.
  const std::string src = s.ActivateProfile({{"PROFILE_NAME", " "}, {"ZE_AFFINITY_MASK", "0,1"}});
  s.WriteProfile({{"CONTAINER_NAME", " vllm-b "}}, "B.env");
  // A profile that cannot be loaded still occupies its file name, but adds no container name. The
  // directory made next is no profile and adds neither.
  s.Write("profiles/generated/broken.env", std::string(2 << 20, 'x'));
  s.Mkdir("profiles/generated/dir.env");
  DuplicatePlan plan = PlanDuplicateProfile(s.Home());
  EXPECT_TRUE(plan.Loaded);
  EXPECT_EQ(plan.RefusalMsg, "");
  EXPECT_EQ(plan.ActiveState, "found");
  EXPECT_EQ(plan.ActivePath, src);
  EXPECT_EQ(plan.ProfileName, "test") << "the file name without .env";
  EXPECT_EQ(plan.Model, "Qwen/Qwen3-8B");
  EXPECT_EQ(plan.Image, testfakes::kImage);
  EXPECT_EQ(plan.Port, "8000");
  EXPECT_EQ(plan.TPSize, "1");
  EXPECT_EQ(plan.ZEAffinity, "0,1");
  EXPECT_EQ(plan.Container, "vllm-test");
  // File names are held in lower case, so B.env appears as "b.env" and a later lookup can ignore
  // case. Container names are trimmed but keep their case, and the source's own names count as
  // taken too.
  EXPECT_EQ(plan.existingFiles, (std::set<std::string>{"b.env", "broken.env", "test.env"}));
  EXPECT_EQ(plan.existingContainers, (std::set<std::string>{"vllm-b", "vllm-test"}));
}

// The plan is filled by hand, so the choice depends on these two sets alone and not on what is on
// disk.
TEST(ResolveDuplicateNames, Table) {
  DuplicatePlan plan;
  plan.GeneratedDir = "/s/profiles/generated";
  plan.existingFiles = {"myrun.env", "a.env", "a-2.env", "c.env"};
  plan.existingContainers = {"vllm-c", "vllm-c-2", "vllm-free", "vllm-a-3"};
  // The file name is settled first and the container name is derived from it. For "a", a.env and
  // a-2.env are taken, giving a-3; vllm-a-3 is taken as well, so the container becomes vllm-a-3-2.
  // A taken container never changes the file name, as "free" shows. The last flag is true only
  // where a suffix was added, not where characters were dropped from the typed text.
  struct Case {
    const char* what;
    std::string raw;
    DuplicateNames want;
  } cases[] = {
      {"blanks", "   ", {.Unusable = true}},
      {"punctuation", "!?", {.Unusable = true}},
      {"non-ASCII letters",
       "ünï",
       {"n", "n.env", "/s/profiles/generated/n.env", "vllm-n", false, false}},
      {"a taken file in another case",
       "MyRun!",
       {"MyRun-2", "MyRun-2.env", "/s/profiles/generated/MyRun-2.env", "vllm-MyRun-2", false,
        true}},
      {"a free file with a taken container",
       "free",
       {"free", "free.env", "/s/profiles/generated/free.env", "vllm-free-2", false, true}},
      {"both suffixed",
       "a",
       {"a-3", "a-3.env", "/s/profiles/generated/a-3.env", "vllm-a-3-2", false, true}},
      {"container suffixes skip taken ones",
       "c",
       {"c-2", "c-2.env", "/s/profiles/generated/c-2.env", "vllm-c-2-2", false, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveDuplicateNames(c.raw, plan), c.want) << c.what;
}

TEST(DuplicateProfile, CopiesUnderAFreeName) {
  StateFixture s;
  const std::string src = s.ActivateProfile({{"EXTRA_VLLM_ARGS", "--x"}});
  s.WriteProfile({{"CONTAINER_NAME", "vllm-other"}}, "MyRun.env");
  // The blank and "!" are dropped, giving "myrun", which MyRun.env holds when case is ignored. The
  // copy therefore becomes myrun-2, and its container follows that name.
  DuplicateResult r = DuplicateProfile(s.Home(), "my run!");
  const std::string path = s.Path("profiles/generated/myrun-2.env");
  EXPECT_EQ(r, (DuplicateResult{path, "myrun-2", "vllm-myrun-2", "Qwen/Qwen3-8B", testfakes::kImage,
                                "8000", true, ""}));
  const std::string want =
      rewriteIdentity(sys::ReadFile(src).value(), "myrun-2", "vllm-myrun-2").value();
  // Comparing with rewriteIdentity applied to the source's own text shows that nothing but the
  // identity lines differs.
  EXPECT_EQ(sys::ReadFile(path).value_or(""), want);
  EXPECT_EQ(sys::FileMode(path).value_or(0), 0644u);
  auto env = installer::LoadProfileEnv(path).value();
  EXPECT_EQ(env["EXTRA_VLLM_ARGS"], "--x") << "the other keys are copied";
  EXPECT_EQ(sys::ReadFile(s.Path(".current_profile")).value(), src + "\n") << "not made active";
}

// The suffix goes to the container alone: no myrun.env exists, so the file keeps the typed name.
TEST(DuplicateProfile, AFreeFileNameWithATakenContainer) {
  StateFixture s;
  s.ActivateProfile();
  s.WriteProfile({{"CONTAINER_NAME", "vllm-myrun"}}, "other.env");
  DuplicateResult r = DuplicateProfile(s.Home(), "myrun");
  EXPECT_TRUE(r.Wrote) << r.Err;
  EXPECT_EQ(r.ProfilePath, s.Path("profiles/generated/myrun.env"));
  EXPECT_EQ(r.Container, "vllm-myrun-2");
}

TEST(DuplicateProfile, UnusableNamesWriteNothing) {
  // None of these holds a character from the allowed set; letters outside ASCII do not count, so
  // the last one is left with nothing too.
  for (const std::string raw : {"   ", "!!!", "日本 ü"}) {
    StateFixture s;
    s.ActivateProfile();
    EXPECT_EQ(DuplicateProfile(s.Home(), raw), DuplicateResult{.Err = kUnusable}) << raw;
    EXPECT_EQ(Generated(s), Lines{"test.env"}) << raw;
  }
}

TEST(DuplicateProfile, ANameThatWouldBeAHiddenFileWritesNothing) {
  // The leading dot is judged after blanks are dropped, so " .a " is refused like ".hidden".
  for (const std::string raw : {".hidden", "..", "../x", " .a "}) {
    StateFixture s;
    s.ActivateProfile();
    const DuplicateResult r = DuplicateProfile(s.Home(), raw);
    EXPECT_FALSE(r.Wrote) << raw;
    EXPECT_TRUE(r.Err.starts_with("A profile name must not begin with \".\"")) << r.Err;
    EXPECT_EQ(Generated(s), Lines{"test.env"}) << raw;
  }
}

TEST(DuplicateProfile, NoFreeNameLeft) {
  StateFixture s;
  s.ActivateProfile();
  s.Write("profiles/generated/q.env", "");
  // With q.env these fill the plain name and the suffixes 2 to 1000, a thousand names in all, so
  // the search has to give up instead of running on.
  for (int i = 2; i <= 1000; ++i) s.Write("profiles/generated/q-" + std::to_string(i) + ".env", "");
  const size_t before = Generated(s).size();
  EXPECT_EQ(DuplicateProfile(s.Home(), "q"),
            DuplicateResult{.Err = "Could not find a free profile name or container name. Choose "
                                   "a different name."});
  EXPECT_EQ(Generated(s).size(), before);
}

TEST(DuplicateProfile, AFailedWriteLeavesNoFile) {
  StateFixture s;
  s.ActivateProfile();
  DuplicateResult r;
  {
    // The inner block confines the cap to the copy, and r lives outside it so that the checks run
    // without the limit. A profile is longer than 16 bytes, so the write cannot finish.
    testkit::ScopedFileSizeLimit cap(16);
    r = DuplicateProfile(s.Home(), "copy");
  }
  EXPECT_FALSE(r.Wrote);
  EXPECT_TRUE(r.Err.starts_with("Could not write the new profile: ")) << r.Err;
  EXPECT_EQ(Generated(s), Lines{"test.env"}) << "no half-written copy";
}

TEST(DuplicateProfile, CannotCreateTheFolder) {
  StateFixture s;
  // The active profile may lie outside the generated folder, where a file
  // now blocks the folder.
  const std::string tmp = s.WriteProfile();
  const std::string src = s.Write("profiles/elsewhere.env", sys::ReadFile(tmp).value());
  // rmdir removes only an empty directory, so the profile has to go first; its text was already
  // saved in elsewhere.env.
  ASSERT_EQ(::unlink(tmp.c_str()), 0);
  ASSERT_EQ(::rmdir(s.Path("profiles/generated").c_str()), 0);
  s.Write("profiles/generated", "a file");
  s.SetMarker(src);
  DuplicateResult r = DuplicateProfile(s.Home(), "copy");
  EXPECT_FALSE(r.Wrote);
  EXPECT_TRUE(r.Err.starts_with("Could not create the generated-profiles directory: ")) << r.Err;
}

// Each row is rewritten with the names N and C. A key that is absent is appended, PROFILE_NAME
// before CONTAINER_NAME, and a text that does not end in a line feed gets one first, which is why
// the empty input yields a leading blank line.
TEST(rewriteIdentity, Table) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"both lines replaced whole, blanks around = and all",
       "# c\nPROFILE_NAME=\"a\"\n  CONTAINER_NAME = x\nMODEL=\"m\"\n",
       "# c\nPROFILE_NAME=\"N\"\nCONTAINER_NAME=\"C\"\nMODEL=\"m\"\n"},
      {"indented lines match by their trimmed form", "  PROFILE_NAME='a'\n\tCONTAINER_NAME=b\n",
       "PROFILE_NAME=\"N\"\nCONTAINER_NAME=\"C\"\n"},
      {"two PROFILE_NAME lines: the one in effect takes the name, the other goes",
       "PROFILE_NAME=\"a\"\nCONTAINER_NAME=\"b\"\nPROFILE_NAME=\"c\"\n",
       "CONTAINER_NAME=\"C\"\nPROFILE_NAME=\"N\"\n"},
      {"no CONTAINER_NAME and no final line feed", "PROFILE_NAME=\"a\"\nMODEL=\"m\"",
       "PROFILE_NAME=\"N\"\nMODEL=\"m\"\nCONTAINER_NAME=\"C\"\n"},
      {"comments never match", "#PROFILE_NAME=\"a\"\n# CONTAINER_NAME=x\n",
       "#PROFILE_NAME=\"a\"\n# CONTAINER_NAME=x\nPROFILE_NAME=\"N\"\nCONTAINER_NAME=\"C\"\n"},
      {"empty", "", "\nPROFILE_NAME=\"N\"\nCONTAINER_NAME=\"C\"\n"},
      {"a longer key is another key", "PROFILE_NAME_X=\"a\"\n",
       "PROFILE_NAME_X=\"a\"\nPROFILE_NAME=\"N\"\nCONTAINER_NAME=\"C\"\n"},
  };
  for (const auto& c : cases) {
    // A refusal turns into the word "refused", which no row expects, so it fails with the row's
    // description.
    EXPECT_EQ(rewriteIdentity(c.in, "N", "C").value_or("refused"), c.out) << c.what;
  }
}

}  // namespace
}  // namespace varnex::runtimeops
