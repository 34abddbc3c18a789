/*
 * Checks the launch snapshot text, the files it is written to, the dry-run preview and the
 * active-profile marker on real files in temporary directories. The profile from GoldenProfile
 * goes through BuildLaunchPreview, and the resulting preview is compared as text, written under
 * "logs" or read back. The marker tests instead run paths through SetActiveProfile and look at
 * ".current_profile" and at leftover temporaries. File modes depend on the process umask, so tests
 * that care about them set it first and put it back afterwards.
 */
#include "internal/installer/launch/snapshots.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal/probe/launch_snapshot.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

// Holds 16 of the 23 recorded keys; HOST, DISABLE_MM, MM_LIMIT_PER_PROMPT, REASONING_PARSER,
// TOOL_CALL_PARSER, CHAT_TEMPLATE and MODEL_LOCAL_SLUG are left out. The quotes inside
// SERVED_MODEL_NAME exercise values written unescaped, and the token in EXTRA_DOCKER_ENVS is what
// the leak checks search for. Changing a recorded value here means changing the golden file too.
ProfileEnv GoldenProfile() {
  return {{"PROFILE_NAME", "qwen3-b70"},
          {"MODEL", "/models/Qwen__Qwen3-8B"},
          {"IMAGE", "intel/llm-scaler-vllm:1.2"},
          {"CONTAINER_NAME", "vllm-qwen3-b70"},
          {"PORT", "8000"},
          {"TP_SIZE", "2"},
          {"QUANTIZATION", "fp8"},
          {"DTYPE", "float16"},
          {"MAX_MODEL_LEN", "32768"},
          {"MAX_BATCHED_TOKENS", "8192"},
          {"GPU_MEMORY_UTILIZATION", "0.9"},
          {"TRUST_REMOTE_CODE", "1"},
          {"SERVED_MODEL_NAME", "say \"hi\""},
          {"ZE_AFFINITY_MASK", "0,1"},
          {"MODEL_SOURCE", "Qwen/Qwen3-8B"},
          {"MODEL_REVISION", "main"},
          // Not recorded in the snapshot:
          {"MODEL_ROOT_CONTAINER", "/models"},
          {"HF_OVERRIDES", "{}"},
          {"EAGER_GRAPH_SIZES", "1"},
          {"EXTRA_DOCKER_ENVS", "HF_TOKEN=hf_s3cret"},
          {"EXTRA_VLLM_ARGS", "--seed 1"}};
}

TEST(renderLaunchSnapshotEnv, GoldenFile) {
  LaunchPreview p = BuildLaunchPreview(GoldenProfile(), "/s/profiles/generated/qwen3-b70.env", "/s",
                                       "/srv/models", "992", "44", true);
  auto golden = sys::ReadFile(testkit::TestdataPath("golden/last_launch.env"));
  ASSERT_TRUE(golden.ok());
  EXPECT_EQ(p.SnapshotEnv, *golden);
  // 2 comment lines, 2 path lines, 23 profile keys, 3 model lines and ENFORCE_EAGER make 31; the
  // empty piece after the last line feed is the 32nd.
  EXPECT_EQ(sys::Split(p.SnapshotEnv, "\n").size(), 32u);  // 31 lines, each ending in a line feed
  // The token sits under a key the snapshot does not record, so this holds because the key is left
  // out, not because its value is masked.
  EXPECT_EQ(p.SnapshotEnv.find("hf_s3cret"), std::string::npos);
}

TEST(renderLaunchSnapshotEnv, AbsentKeysAndTheDefaultHost) {
  ProfileEnv env = GoldenProfile();
  env.erase("MODEL_LOCAL_SLUG");
  // The HOST line is taken from the preview's Host rather than from this map, so the blanks must
  // not reach the text.
  env["HOST"] = "   ";
  LaunchPreview p = BuildLaunchPreview(env, "/p.env", "/s", "", "1", "2", true);
  // The leading line feed ties the match to the start of a line; without it, a search for
  // HOST="..." could also match the end of the MODEL_ROOT_HOST line.
  EXPECT_NE(p.SnapshotEnv.find("\nMODEL_LOCAL_SLUG=\"\"\n"), std::string::npos);
  EXPECT_NE(p.SnapshotEnv.find("\nHOST=\"0.0.0.0\"\n"), std::string::npos);
  EXPECT_NE(p.SnapshotEnv.find("\nMODEL_ROOT_HOST=\"\"\n"), std::string::npos);
}

class Snapshots : public ::testing::Test {
 protected:
  // The umask belongs to the whole process: it is fixed here so that the expected 0755 of "logs"
  // does not depend on the caller's, and restored so that later tests are not affected.
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }
  std::string State() const { return dir_.Path("state"); }
  LaunchPreview Preview(bool direct) const {
    return BuildLaunchPreview(GoldenProfile(), State() + "/profiles/generated/qwen3-b70.env",
                              State(), "/srv/models", "992", "44", direct);
  }
  testkit::TempDir dir_;
  mode_t old_umask_ = 0;
};

TEST_F(Snapshots, WritesTheThreeFiles) {
  // The second round writes over the files of the first, so replacing is covered as well as
  // creating.
  for (bool direct : {true, false}) {
    LaunchPreview p = Preview(direct);
    // No preview record exists here, so its removal meets ENOENT, which must count as success.
    auto w = WriteLaunchSnapshots(State(), "/unused", p);
    ASSERT_TRUE(w.ok()) << w.error().message();
    EXPECT_EQ(dir_.Read("state/logs/last_launch.env"), p.SnapshotEnv);
    EXPECT_EQ(dir_.Read("state/logs/last_launch_command.txt"), p.Command + "\n");
    EXPECT_EQ(dir_.Read("state/logs/last_launch_profile_path.txt"), p.ProfilePath + "\n");
    EXPECT_EQ(dir_.Read("state/logs/last_launch_command.txt").starts_with("sg docker -c '"),
              !direct);
    for (const char* f :
         {"last_launch.env", "last_launch_command.txt", "last_launch_profile_path.txt"}) {
      const std::string path = State() + "/logs/" + f;
      EXPECT_EQ(*sys::FileMode(path), 0600u) << f;
      EXPECT_EQ(dir_.Read("state/logs/" + std::string(f)).find("hf_s3cret"), std::string::npos)
          << f;
    }
  }
  EXPECT_EQ(*sys::FileMode(State() + "/logs"), 0755u);
  // Only the three files: no temporaries left.
  EXPECT_EQ(sys::ListDir(State() + "/logs")->size(), 3u);
}

TEST_F(Snapshots, ReadsBackThroughTheSnapshotReader) {
  LaunchPreview p = Preview(true);
  ASSERT_TRUE(WriteLaunchSnapshots(State(), "", p).ok());
  probe::LaunchSnapshot s = probe::ReadLaunchSnapshot(p.SnapshotEnvPath);
  ASSERT_TRUE(s.Exists) << s.Err;
  // The line reads SERVED_MODEL_NAME="say "hi"" in the file; the reader has to take off the outer
  // quotes and keep the inner ones.
  EXPECT_EQ(s.Get("SERVED_MODEL_NAME"), "say \"hi\"");
  EXPECT_EQ(s.Get("MODEL"), "/models/Qwen__Qwen3-8B");
  EXPECT_EQ(s.Get("CONTAINER_NAME"), "vllm-qwen3-b70");
  EXPECT_EQ(s.Get("MODEL_KIND"), "local-path");
  // This line ends in a remark instead of a quote, so the reader hands back everything after the
  // equals sign, quotes included.
  EXPECT_EQ(s.Get("ENFORCE_EAGER"), "\"1\"   # always forced by the launch preview");
  EXPECT_EQ(s.Values.size(), 29u);
}

// The three starting modes differ (0600, 0640, 0644) and must all end as 0600: the mode comes from
// the writer and is not carried over from the file replaced.
TEST_F(Snapshots, AnExistingFileOpenToOthersIsMadeTheOwnersAlone) {
  dir_.Write("state/logs/last_launch.env", "old", 0600);
  dir_.Write("state/logs/last_launch_command.txt", "old", 0640);
  dir_.Write("state/logs/last_launch_profile_path.txt", "old", 0644);
  ASSERT_TRUE(WriteLaunchSnapshots(State(), "", Preview(true)).ok());
  EXPECT_EQ(*sys::FileMode(State() + "/logs/last_launch.env"), 0600u);
  EXPECT_EQ(*sys::FileMode(State() + "/logs/last_launch_command.txt"), 0600u);
  EXPECT_EQ(*sys::FileMode(State() + "/logs/last_launch_profile_path.txt"), 0600u);
}

TEST_F(Snapshots, NewFilesAreTheOwnersAloneWhateverTheUmask) {
  // 077 would hide a mode that is too wide, while 0 lets every requested bit through, so the
  // second round is the one that shows 0600 was really asked for. The file is removed first so
  // that each round creates it anew.
  for (mode_t mask : {mode_t(077), mode_t(0)}) {
    ::umask(mask);
    (void)sys::RemovePath(State() + "/logs/last_launch.env");
    ASSERT_TRUE(WriteLaunchSnapshots(State(), "", Preview(true)).ok());
    EXPECT_EQ(*sys::FileMode(State() + "/logs/last_launch.env"), 0600u) << mask;
  }
}

TEST_F(Snapshots, FirstFailureStopsAndEarlierFilesStay) {
  struct Case {
    const char* name;
    std::string blocker;  // made a directory (or, for "logs", a file)
    std::string prefix;
    std::vector<std::string> written;
  };
  // The cases follow the order of writing, so `written` grows by one file with each later blocker.
  const Case cases[] = {
      {"logs is a file", "logs", "could not create the logs directory: ", {}},
      {"env", "logs/last_launch.env", "could not write the launch snapshot env: ", {}},
      {"command",
       "logs/last_launch_command.txt",
       "could not write the launch command snapshot: ",
       {"last_launch.env"}},
      {"profile path",
       "logs/last_launch_profile_path.txt",
       "could not write the launch profile-path snapshot: ",
       {"last_launch.env", "last_launch_command.txt"}},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    const std::string state = dir.Path("state");
    if (std::string(c.blocker) == "logs") {
      dir.Write("state/logs", "file");
    } else {
      // A file cannot be renamed over a directory, not even by root, so this blocks the write
      // where permission bits might not.
      dir.Mkdir("state/" + c.blocker + "/inner");
    }
    LaunchPreview p =
        BuildLaunchPreview(GoldenProfile(), state + "/profiles/a.env", state, "", "1", "2", true);
    auto w = WriteLaunchSnapshots(state, "", p);
    ASSERT_FALSE(w.ok()) << c.name;
    EXPECT_TRUE(w.error().message().starts_with(c.prefix)) << c.name << ": " << w.error().message();
    // Wrap puts its own words in front and keeps the first error as the cause.
    EXPECT_NE(w.error().cause(), nullptr) << c.name;
    for (const auto& f : c.written) EXPECT_TRUE(sys::IsRegularFile(state + "/logs/" + f)) << c.name;
  }
}

// The order of the blocks matters: the refusals come first and check that "logs" does not exist,
// and the last block creates it.
TEST_F(Snapshots, GenerateLaunchPreview) {
  const std::string profiles = State() + "/profiles/generated";
  std::string good;
  for (const auto& [k, v] : GoldenProfile()) good += k + "=\"" + v + "\"\n";
  dir_.Write("state/profiles/generated/good.env", good);
  std::string no_dtype;
  for (const auto& [k, v] : GoldenProfile()) {
    if (k != "DTYPE") no_dtype += k + "=" + v + "\n";
  }
  dir_.Write("state/profiles/generated/no-dtype.env", no_dtype);
  dir_.Write("state/.current_profile", "/old\n");

  {
    GeneratedPreview g = GenerateLaunchPreview(profiles + "/none.env", State(), "", "1", "2", true);
    ASSERT_TRUE(g.Err.has_value());
    EXPECT_TRUE(g.Err->message().starts_with("could not read profile: "));
    EXPECT_EQ(g.Preview.ProfilePath, profiles + "/none.env");
    EXPECT_TRUE(g.Preview.Env.empty());
  }
  {
    GeneratedPreview g =
        GenerateLaunchPreview(profiles + "/no-dtype.env", State(), "", "1", "2", true);
    ASSERT_TRUE(g.Err.has_value());
    EXPECT_EQ(g.Err->message(), "required profile field \"DTYPE\" is missing or empty");
    // Env is stored before validation, while the built preview replaces it after the later checks;
    // a refused profile therefore shows its values but no command.
    EXPECT_EQ(g.Preview.Env.at("MODEL"), "/models/Qwen__Qwen3-8B");
    EXPECT_TRUE(g.Preview.Command.empty());
    EXPECT_FALSE(sys::PathExists(State() + "/logs"));
  }
  {
    // A relative state root would be mounted as a named volume.
    GeneratedPreview g = GenerateLaunchPreview(profiles + "/good.env", "state", "", "1", "2", true);
    ASSERT_TRUE(g.Err.has_value());
    EXPECT_EQ(g.Err->message(),
              "the state root cannot be mounted: root \"state\" is not an absolute path");
    // The state root is judged after the launch is built but before the result is moved into
    // place, so Env is still the loaded one.
    EXPECT_FALSE(g.Preview.Env.empty());
    EXPECT_FALSE(sys::PathExists(State() + "/logs"));
  }
  {
    GeneratedPreview g =
        GenerateLaunchPreview(profiles + "/good.env", State(), "/srv/models", "992", "44", false);
    ASSERT_FALSE(g.Err.has_value()) << g.Err->message();
    // Only the profile's file name may differ: the first match is in LAST_LAUNCH_PROFILE_PATH, and
    // 13 is the length of "qwen3-b70.env". Comparing with a direct preview also shows that the "sg
    // docker" wrapping leaves the env text unchanged.
    EXPECT_EQ(g.Preview.SnapshotEnv,
              Preview(true).SnapshotEnv.replace(Preview(true).SnapshotEnv.find("qwen3-b70.env"), 13,
                                                "good.env"));
    EXPECT_EQ(dir_.Read("state/logs/last_launch_command.txt"), g.Preview.Command + "\n");
    EXPECT_TRUE(g.Preview.Command.starts_with("sg docker -c '"));
  }
  EXPECT_EQ(dir_.Read("state/.current_profile"), "/old\n");
}

class ActiveProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_ = dir_.Write("state/profiles/generated/a.env", "MODEL=m\n");
    dir_.Write("state/other.env", "MODEL=m\n");
    dir_.Mkdir("state/profiles/sub");
  }
  std::string State() const { return dir_.Path("state"); }
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> out;
    auto names = sys::ListDir(State());
    // A listing that fails returns an entry, so a check for no leftovers fails instead of passing
    // unseen.
    if (!names.ok()) return {"<cannot list the state root>"};
    for (const auto& n : *names) {
      if (n.find(".tmp") != std::string::npos) out.push_back(n);
    }
    return out;
  }
  testkit::TempDir dir_;
  std::string profile_;
};

TEST_F(ActiveProfile, EveryRefusalLeavesTheMarkerAlone) {
  dir_.Write("state/.current_profile", "/old\n");
  const std::string s = State();
  struct Case {
    const char* name;
    std::string path;
    std::string err;
  };
  // "/profiles/../other.env" begins with the root as text but cleans to "/other.env" beside it,
  // and "/profiles-x" fails because the prefix compared ends in a slash. The profiles directory
  // itself counts as within the root, so it is refused later, as a folder. The relative-path error
  // quotes the argument untrimmed.
  const Case cases[] = {
      {"empty", "", "no generated profile path to set active"},
      {"blanks", " \t ", "no generated profile path to set active"},
      {"relative", "profiles/generated/a.env",
       "profile path is not absolute: profiles/generated/a.env"},
      {"relative is named as given", " x.env ", "profile path is not absolute:  x.env "},
      {"under the state root but outside profiles", s + "/other.env",
       "refusing to set an active profile outside the profile root: " + s + "/other.env"},
      {"climbing out through ..", s + "/profiles/../other.env",
       "refusing to set an active profile outside the profile root: " + s +
           "/profiles/../other.env"},
      {"a sibling that shares the prefix", s + "/profiles-x/a.env",
       "refusing to set an active profile outside the profile root: " + s + "/profiles-x/a.env"},
      {"the profiles directory itself", s + "/profiles",
       "generated profile is not a readable file: " + s + "/profiles"},
      {"a directory under profiles", s + "/profiles/sub",
       "generated profile is not a readable file: " + s + "/profiles/sub"},
      {"a missing file", s + "/profiles/generated/none.env",
       "generated profile is not a readable file: " + s + "/profiles/generated/none.env"},
  };
  for (const auto& c : cases) {
    ActiveProfileResult r = SetActiveProfile(s, "/unused", c.path);
    ASSERT_TRUE(r.Err.has_value()) << c.name;
    EXPECT_EQ(r.Err->message(), c.err) << c.name;
    EXPECT_EQ(r.ProfilePath, c.path) << c.name;
    EXPECT_EQ(r.MarkerPath, s + "/.current_profile") << c.name;
    EXPECT_EQ(dir_.Read("state/.current_profile"), "/old\n") << c.name;
  }
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(ActiveProfile, WritesTheCleanedPathWithMode0644) {
  // With 077 a mode merely passed at creation would come out as 0600, so 0644 shows the writer
  // sets it explicitly.
  const mode_t old = ::umask(077);
  ActiveProfileResult r = SetActiveProfile(State() + "/", "", profile_ + " ");
  ::umask(old);
  ASSERT_FALSE(r.Err.has_value()) << r.Err->message();
  EXPECT_EQ(r.ProfilePath, profile_ + " ");
  EXPECT_EQ(r.MarkerPath, State() + "/.current_profile");
  EXPECT_EQ(dir_.Read("state/.current_profile"), profile_ + "\n") << "trimmed and cleaned";
  EXPECT_EQ(*sys::FileMode(r.MarkerPath), 0644u);
  EXPECT_EQ(sys::TrimSpace(dir_.Read("state/.current_profile")), profile_);
  EXPECT_TRUE(Leftovers().empty());

  // Replacing an existing marker.
  const std::string second = dir_.Write("state/profiles/b.env", "MODEL=m\n");
  ASSERT_FALSE(SetActiveProfile(State(), "", second).Err.has_value());
  EXPECT_EQ(dir_.Read("state/.current_profile"), second + "\n");
}

// The directory in the marker's place lets the temporary be written but not renamed, so the writer
// must remove it itself.
TEST_F(ActiveProfile, AFailedRenameLeavesNoTemporary) {
  dir_.Mkdir("state/.current_profile/inner");
  ActiveProfileResult r = SetActiveProfile(State(), "", profile_);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_TRUE(r.Err->message().starts_with("could not write the active-profile marker: "))
      << r.Err->message();
  EXPECT_TRUE(sys::IsDir(State() + "/.current_profile/inner"));
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(ActiveProfile, AFailedWriteLeavesTheOldMarkerIntact) {
  const std::string old_marker = "/home/u/varnex/profiles/generated/previous-profile.env\n";
  dir_.Write("state/.current_profile", old_marker);
  // The write fails part-way in a child limited to files of 8 bytes, which
  // holds for root too; the child reports what SetActiveProfile returned.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The limit is set in a child so that the parent can still write. Going over it raises SIGXFSZ,
  // which would kill the child; ignored, the write returns an error instead. The recorded path is
  // longer than 8 bytes, so it cannot fit. _exit ends the child without running the fixture's
  // teardown, which is the parent's to do.
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {
      8, 8
    };
    ::setrlimit(RLIMIT_FSIZE, &lim);
    ActiveProfileResult r = SetActiveProfile(State(), "", profile_);
    const bool want = r.Err.has_value() &&
                      r.Err->message().starts_with("could not write the active-profile marker: ");
    ::_exit(want ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit status to judge, so that is ruled out first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail as a marker write";
  EXPECT_EQ(dir_.Read("state/.current_profile"), old_marker);
  EXPECT_TRUE(Leftovers().empty());
}

TEST(profileWithinRoot, CleanedPrefix) {
  struct Case {
    std::string path, root;
    bool ok;
  };
  // None of these paths need exist, since the comparison is purely on cleaned text:
  // "/s//profiles/" becomes "/s/profiles", and "x/../a.env" stays inside while "../a.env" leaves.
  const Case cases[] = {
      {"/s/profiles", "/s/profiles", true},
      {"/s/profiles/", "/s/profiles", true},
      {"/s/profiles/a.env", "/s//profiles/", true},
      {"/s/profiles/x/../a.env", "/s/profiles", true},
      {"/s/profiles/../a.env", "/s/profiles", false},
      {"/s/profilesx/a.env", "/s/profiles", false},
      {"/t/profiles/a.env", "/s/profiles", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(profileWithinRoot(c.path, c.root).ok(), c.ok) << c.path << " in " << c.root;
  }
}

}  // namespace
}  // namespace varnex::installer
