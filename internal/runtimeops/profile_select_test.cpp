/*
 * The tests build a state root with profile files and an active-profile marker, run the listing,
 * selection or deletion on it, and compare the result and what is left on disk. Selection tests
 * also script a fake docker runner, so the container listing decides which warning comes back and
 * the recorded calls show whether docker was asked at all. Many expectations compare a whole
 * result struct, so the order of the fields in those structs matters here. Cases that share one
 * state root must put the marker back themselves, because a successful selection changes it.
 */
#include "internal/runtimeops/profile_select.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/runtimeops/fakes_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {

using testfakes::FakeReadRunner;
using testfakes::kPs7;
using testfakes::Ok;
using testfakes::PsRow;
using testfakes::Published;
using testfakes::StateFixture;
using Lines = std::vector<std::string>;

std::string Marker(const StateFixture& s) {
  return sys::ReadFile(s.Path(".current_profile")).value_or("<none>");
}

// Walks one state root through the three values of ActiveState, changing only the marker between
// the calls.
TEST(PlanSelectProfile, NoMarkerAndAMissingTarget) {
  StateFixture s;
  s.WriteProfile();
  SelectProfilePlan none = PlanSelectProfile(s.Home());
  EXPECT_EQ(none.ActiveState, "none");
  EXPECT_EQ(none.ActivePath, "");
  EXPECT_EQ(none.GeneratedDir, s.Path("profiles/generated"));
  EXPECT_EQ(none.MarkerPath, s.Path(".current_profile"));
  ASSERT_EQ(none.Profiles.size(), 1u);
  EXPECT_FALSE(none.Profiles[0].Active);

  // Blank content trims to an empty ActivePath, which is never passed to stat, so the state stays
  // "none" rather than "missing".
  s.SetMarker("  \n");
  EXPECT_EQ(PlanSelectProfile(s.Home()).ActiveState, "none") << "a blank marker";

  // No file of this name is written, so stat fails. The plan still reports the path the marker
  // names, and the one profile that exists is not shown as active.
  const std::string gone = s.Path("profiles/generated/gone.env");
  s.SetMarker(gone + "\n");
  SelectProfilePlan missing = PlanSelectProfile(s.Home());
  EXPECT_EQ(missing.ActiveState, "missing");
  EXPECT_EQ(missing.ActivePath, gone);
  EXPECT_FALSE(missing.Profiles[0].Active);

  s.SetMarker(s.Path("profiles/generated/test.env"));
  EXPECT_EQ(PlanSelectProfile(s.Home()).ActiveState, "found");

  // A home without a generated-profiles folder gives an empty list, not a failure.
  EXPECT_EQ(PlanSelectProfile(s.Home() + "/nobody").Profiles, std::vector<ProfileInfo>{});
}

// Puts one file of each kind in the folder, to show which are listed, in what order, and what a
// row holds when its profile cannot be used.
TEST(PlanSelectProfile, ListsProfilesWithTheirState) {
  StateFixture s;
  const std::string b =
      s.WriteProfile({{"PROFILE_NAME", "Zed"}, {"ZE_AFFINITY_MASK", "0,1"}}, "b.env");
  const std::string a = s.WriteProfile({{"PROFILE_NAME", " "}, {"PORT", "8123"}}, "a.env");
  s.WriteProfile({{"IMAGE", std::nullopt}}, "c-invalid.env");
  // 2 << 20 is 2,097,152 bytes of "x". The load is expected to give no Env, so the row keeps its
  // file name, leaves the other profile values empty and says it is unreadable.
  s.Write("profiles/generated/d-unreadable.env", std::string(2 << 20, 'x'));
  // This file and the next two entries must stay out of the list: the suffix is matched with its
  // case, a directory is not a profile even when named x.env, and notes.txt has another suffix.
  s.Write("profiles/generated/x.ENV", "PROFILE_NAME=\"upper\"\n");
  s.Mkdir("profiles/generated/x.env");
  s.Write("profiles/generated/notes.txt", "");
  // Cutting the 4 characters of ".env" from this name leaves "", and there is no PROFILE_NAME to
  // replace it. With MODEL alone it also lacks required keys.
  s.Write("profiles/generated/.env", "MODEL=\"m\"\n");
  // The target lies inside the profile folder, so the link does not count as Outside and gets a
  // row of its own. One leading out of the folder would be skipped.
  ASSERT_EQ(::symlink(a.c_str(), s.Path("profiles/generated/e-link.env").c_str()), 0);
  // The marker names a with a doubled separator and a trailing blank.
  s.SetMarker(s.Path("profiles//generated/a.env") + " \n");

  SelectProfilePlan plan = PlanSelectProfile(s.Home());
  Lines paths;
  for (const auto& p : plan.Profiles) paths.push_back(sys::BaseName(p.Path));
  // Rows are sorted by the bytes of Path, so ".env" comes before the names that start with a
  // letter.
  EXPECT_EQ(paths,
            (Lines{".env", "a.env", "b.env", "c-invalid.env", "d-unreadable.env", "e-link.env"}));
  ASSERT_EQ(plan.Profiles.size(), 6u);

  const ProfileInfo& dot = plan.Profiles[0];
  EXPECT_EQ(dot.Name, "");
  EXPECT_EQ(dot.Reason, kProfileInvalidKeys);

  const ProfileInfo& pa = plan.Profiles[1];
  EXPECT_EQ(pa.Path, a);
  EXPECT_EQ(pa.Name, "a") << "a blank PROFILE_NAME falls back to the file name";
  EXPECT_EQ(pa.Port, "8123");
  EXPECT_TRUE(pa.Selectable);
  EXPECT_EQ(pa.Reason, "");
  EXPECT_TRUE(pa.Active);

  const ProfileInfo& pb = plan.Profiles[2];
  // Positional values in the order of ProfileInfo: path, name, model, image, container, port, TP
  // size, affinity mask, then Selectable, Reason and Active. A field inserted in the struct shifts
  // them.
  EXPECT_EQ(pb, (ProfileInfo{b, "Zed", "Qwen/Qwen3-8B", testfakes::kImage, "vllm-test", "8000", "1",
                             "0,1", true, "", false}));

  const ProfileInfo& invalid = plan.Profiles[3];
  EXPECT_FALSE(invalid.Selectable);
  EXPECT_EQ(invalid.Reason, "invalid (required launch keys missing)");
  // Values are copied before validation, so an invalid profile still shows what it does have.
  EXPECT_EQ(invalid.Model, "Qwen/Qwen3-8B");

  const ProfileInfo& unreadable = plan.Profiles[4];
  EXPECT_EQ(unreadable,
            (ProfileInfo{s.Path("profiles/generated/d-unreadable.env"), "d-unreadable", "", "", "",
                         "", "", "", false, "unreadable (could not parse profile)", false}));

  const ProfileInfo& link = plan.Profiles[5];
  EXPECT_TRUE(link.Selectable) << "a link is read through";
  EXPECT_FALSE(link.Active) << "paths are compared, links are not resolved";
}

// Shared setup for selection: `next` wants port 8000 under the name vllm-new, and each test
// decides which containers already run.
class Select : public ::testing::Test {
 protected:
  StateFixture s;
  FakeReadRunner read;
  std::string next;

  void SetUp() override {
    testfakes::HealthyHost(read);
    next = s.WriteProfile({{"CONTAINER_NAME", "vllm-new"}, {"PORT", "8000"}}, "next.env");
  }
  // Replaces the container listing that docker is scripted to give; the other scripted answers
  // stay as SetUp left them.
  void Running(const std::string& rows) { read.results[kPs7] = Ok(rows); }
};

// Starts at the closing parenthesis so that a case can put either the bare container name or "name
// serving model" before it.
constexpr const char* kTail =
    ") is currently serving on port 8000; Stop it first, or it will keep running after the "
    "switch (Stop will then target the new profile, not it).";

// Each row must end with the marker written, whatever the warning says: a conflict informs and
// does not block.
TEST_F(Select, WritesTheMarkerWithoutAndWithConflicts) {
  struct Case {
    const char* what;
    std::string rows;
    // Whether a last-launch record names vllm-old. The warning gives a model only when the
    // container's name equals the recorded one.
    bool snapshot;
    std::string conflict;
  } cases[] = {
      {"nothing running", "", false, ""},
      {"a managed runtime on the port",
       PsRow("vllm-old", "some/image:1", "running", Published(8000), "true"), false,
       std::string("a different Varnex runtime (vllm-old") + kTail},
      {"with the last launch's model",
       PsRow("vllm-old", "some/image:1", "running", Published(8000), "TRUE"), true,
       std::string("a different Varnex runtime (vllm-old serving org/old-model") + kTail},
      {"an unlabelled one of ours by its image, by port label",
       PsRow("vllm-x", "intel/llm-scaler-vllm:1", "running", "", "", "8000"), false,
       std::string("a different Varnex runtime (vllm-x") + kTail},
      {"the profile's own container", PsRow("vllm-new", "i:1", "running", Published(8000), "true"),
       false, ""},
      {"a name outside the rule", PsRow("my-vllm", "i:1", "running", Published(8000), "true"),
       false, ""},
      {"a stopped one", PsRow("vllm-old", "i:1", "exited", Published(8000), "true"), false, ""},
      {"another port", PsRow("vllm-old", "i:1", "running", Published(8001), "true"), false, ""},
      {"a foreign container", PsRow("vllm-foreign", "nginx:1", "running", Published(8000)), false,
       ""},
  };
  for (const auto& c : cases) {
    // The previous case left the marker naming `next`. Without this reset the call would return
    // AlreadyActive before it looks for a conflict.
    s.SetMarker("");
    Running(c.rows);
    if (c.snapshot) {
      s.WriteLastLaunch("vllm-old", "org/old-model");
    } else {
      ::unlink(s.Path("logs/last_launch.env").c_str());
    }
    ApplyResult r = ApplySelectProfileGuarded(sys::Context::Background(), s.Home(), next, &read);
    // Err is not listed and so defaults to "": any error text fails the comparison too.
    EXPECT_EQ(r, (ApplyResult{next, s.Path(".current_profile"), true, false, c.conflict, ""}))
        << c.what;
    EXPECT_EQ(Marker(s), next + "\n") << c.what;
  }
}

// The listing holds a runtime that would cause a warning in the guarded call. Without a runner the
// check is skipped, so the fake records no call.
TEST_F(Select, NoRunnerNeverWarns) {
  Running(PsRow("vllm-old", "i:1", "running", Published(8000), "true"));
  ApplyResult r = ApplySelectProfile(s.Home(), next);
  EXPECT_TRUE(r.Wrote);
  EXPECT_EQ(r.Conflict, "");
  EXPECT_EQ(read.calls, Lines{});
}

// All three spellings clean to the path in the marker. That comparison comes before the conflict
// check, hence no docker call, while ProfilePath keeps the caller's spelling.
TEST_F(Select, AlreadyActiveRunsNothing) {
  s.SetMarker(next + "\n");
  for (const std::string& given :
       {next, s.Path("profiles//generated/next.env"), s.Path("profiles/generated/./next.env")}) {
    ApplyResult r = ApplySelectProfileGuarded(sys::Context::Background(), s.Home(), given, &read);
    EXPECT_TRUE(r.AlreadyActive) << given;
    EXPECT_FALSE(r.Wrote) << given;
    EXPECT_EQ(r.ProfilePath, given);
  }
  EXPECT_EQ(read.calls, Lines{}) << "no docker command";
}

TEST_F(Select, ConflictCheckGivesUpQuietly) {
  Running(PsRow("vllm-old", "i:1", "running", Published(8000), "true"));
  // A PORT of one blank trims to "", and conflict detection gives up on that before it lists
  // containers.
  const std::string no_port = s.WriteProfile({{"PORT", " "}}, "noport.env");
  const ApplyResult quiet =
      ApplySelectProfileGuarded(sys::Context::Background(), s.Home(), no_port, &read);
  EXPECT_EQ(quiet.Conflict, "");
  EXPECT_EQ(quiet.ConflictUnchecked, "");
  // A Docker that does not answer finds no conflict, and says it could not look.
  read.results[testfakes::kDockerInfo] = testfakes::Fail(1, "exited with status 1");
  // The marker does not name `next` at this point, so the selection is not cut short as already
  // active and reaches the docker check.
  const ApplyResult unseen =
      ApplySelectProfileGuarded(sys::Context::Background(), s.Home(), next, &read);
  EXPECT_EQ(unseen.Conflict, "");
  EXPECT_TRUE(unseen.ConflictUnchecked.starts_with(kConflictUncheckedPrefix))
      << unseen.ConflictUnchecked;
}

// Takes the marker's finished temporary file away before it is moved into
// place, so its write fails with the old marker kept.
void LoseTheMarkersTemporary(sys::WriteStep step, const std::string& path) {
  // Other write steps and other files pass untouched, so only the marker's write is made to fail.
  if (step != sys::WriteStep::kTempSynced || sys::BaseName(path) != ".current_profile") return;
  for (const auto& name : sys::ListDir(sys::DirName(path)).value_or(std::vector<std::string>{})) {
    // The temporary file lies beside its target and is named with a dot, the target's name and
    // ".tmp-", hence the two leading dots.
    if (name.starts_with("..current_profile.tmp-")) {
      ::unlink(sys::JoinPath(sys::DirName(path), name).c_str());
    }
  }
}

// The conflict is looked up before the marker is written, so a failed write returns both Err and
// the warning.
TEST_F(Select, AFailedWriteKeepsTheWarningAndTheOldMarker) {
  Running(PsRow("vllm-old", "i:1", "running", Published(8000), "true"));
  s.SetMarker("/old/marker\n");
  sys::SetWriteStepHook(LoseTheMarkersTemporary);
  ApplyResult r = ApplySelectProfileGuarded(sys::Context::Background(), s.Home(), next, &read);
  // The hook is cleared straight after the call, before any expectation, so that it cannot disturb
  // later writes.
  sys::SetWriteStepHook(nullptr);
  EXPECT_FALSE(r.Wrote);
  EXPECT_TRUE(r.Err.starts_with("could not write the active-profile marker: ")) << r.Err;
  EXPECT_EQ(r.Conflict, std::string("a different Varnex runtime (vllm-old") + kTail);
  EXPECT_EQ(Marker(s), "/old/marker\n");
}

TEST(DeleteGeneratedProfile, RefusalsWithTheirTexts) {
  StateFixture s;
  const std::string active = s.ActivateProfile();  // test.env
  const std::string gen = s.Path("profiles/generated");
  s.WriteProfile({}, "sub/deep.env");
  s.Write("profiles/generated/x.txt", "");
  s.Mkdir("profiles/generated/dir.env");
  const std::string target = s.WriteProfile({}, "target.env");
  // lstat looks at the link itself, so y.env is refused although target.env is a regular file that
  // could be deleted.
  ASSERT_EQ(::symlink(target.c_str(), (gen + "/y.env").c_str()), 0);
  testkit::TempDir outside;
  const std::string foreign = outside.Write("foreign.env", "PROFILE_NAME=\"f\"\n");

  struct Case {
    const char* what;
    std::string path;
    // The wanted path is the input as given for the blank and relative cases, and the cleaned one
    // afterwards: generated/../../elsewhere.env becomes elsewhere.env in the state root, and
    // "dir.env/" loses its slash, which lets it pass the ".env" check and fail as a directory.
    DeleteProfileResult want;
  } cases[] = {
      {"nothing", "  ", {"  ", "  ", false, false, "No profile selected."}},
      {"relative",
       "profiles/generated/test.env",
       {"profiles/generated/test.env", "test", false, false,
        "Refusing to delete a profile path that is not absolute."}},
      {"in a sub-folder",
       gen + "/sub/deep.env",
       {gen + "/sub/deep.env", "deep", false, false,
        "Refusing to delete a profile outside the generated profiles directory."}},
      {"a file outside the generated folder",
       foreign,
       {foreign, "foreign", false, false,
        "Refusing to delete a profile outside the generated profiles directory."}},
      {"escaping by dot-dot",
       gen + "/../../elsewhere.env",
       {s.StateRoot() + "/elsewhere.env", "elsewhere", false, false,
        "Refusing to delete a profile outside the generated profiles directory."}},
      {"not .env",
       gen + "/x.txt",
       {gen + "/x.txt", "x", false, false, "Refusing to delete a non-.env profile file."}},
      {"the active profile",
       " " + gen + "//test.env ",
       {active, "test", false, true,
        "Active profile cannot be deleted. Select another profile first."}},
      {"a symlink",
       gen + "/y.env",
       {gen + "/y.env", "y", false, false, "Refusing to delete a symlink profile."}},
      {"a directory",
       gen + "/dir.env/",
       {gen + "/dir.env", "dir", false, false,
        "Refusing to delete a profile path that is not a regular file."}},
      {"missing",
       gen + "/gone.env",
       {gen + "/gone.env", "gone", false, false,
        "The profile could not be inspected: lstat " + gen +
            "/gone.env: no such file or directory"}},
  };
  // This overload passes no runner, so no refusal here can come from a running server.
  for (const auto& c : cases) {
    EXPECT_EQ(DeleteGeneratedProfile(s.Home(), c.path), c.want) << c.what;
  }
  // Every refusal left every file as it was.
  for (const std::string& p : {active, target, gen + "/y.env", gen + "/x.txt", foreign}) {
    EXPECT_TRUE(sys::PathExists(p)) << p;
  }
  EXPECT_TRUE(sys::IsDir(gen + "/dir.env"));
  EXPECT_EQ(Marker(s), active + "\n");
}

// The marker names test.env, so neither file deleted here is the active one.
TEST(DeleteGeneratedProfile, RemovesAnInactiveProfile) {
  StateFixture s;
  s.ActivateProfile();
  const std::string run = s.WriteProfile({{"PROFILE_NAME", " My run "}}, "run.env");
  // A file without a usable PROFILE_NAME can still be deleted; the result then keeps the name
  // taken from the file, "bare".
  const std::string bare = s.Write("profiles/generated/bare.env", "garbage\n");
  EXPECT_EQ(DeleteGeneratedProfile(s.Home(), run),
            (DeleteProfileResult{run, "My run", true, false, ""}));
  EXPECT_FALSE(sys::PathExists(run));
  EXPECT_EQ(DeleteGeneratedProfile(s.Home(), bare),
            (DeleteProfileResult{bare, "bare", true, false, ""}));
  EXPECT_EQ(Marker(s), s.Path("profiles/generated/test.env") + "\n") << "the marker is untouched";
}

// Only the text from the last dot is cut, so x.tar.env gives "x.tar". For "/a/.env" the extension
// is the whole name, nothing is left, and the full path is returned instead.
TEST(profileDisplayName, Table) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/a/run.env", "run"},
      {"/a/.env", "/a/.env"},
      {"/a/x.tar.env", "x.tar"},
      {"/a/noext", "noext"},
      {"", ""},
      {"/", "/"},
      {"rel/a.b", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(profileDisplayName(c.path), c.name) << c.path;
}

// Both paths are cleaned, then the parent of `path` must equal `dir`. So /s/g/../a.env fails, as
// it becomes /s/a.env, and /s/gx/a.env fails although its text begins with /s/g.
TEST(withinGeneratedProfiles, DirectChildrenOnly) {
  struct Case {
    const char* dir;
    const char* path;
    bool within;
  } cases[] = {
      {"/s/g", "/s/g/a.env", true},
      {"/s/g/", "/s//g/a.env", true},
      {"/s/g", "/s/g", false},
      {"/s/g", "/s/g/sub/a.env", false},
      {"/s/g", "/s/g/../a.env", false},
      {" ", "/s/g/a.env", false},
      {"/s/g", " ", false},
      {"/s/g", "/s/gx/a.env", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(withinGeneratedProfiles(c.dir, c.path), c.within) << c.dir << " " << c.path;
  }
}

}  // namespace
}  // namespace varnex::runtimeops
