// Writers killed at each step of their writes: every state file holds its old
// or its new content, never a part, and no temporary copy outlives the next
// write.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/varnex/app.hpp"
#include "internal/config/config.hpp"
#include "internal/runtimeops/profile_duplicate.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/journey.hpp"
#include "internal/testkit/testkit.hpp"

extern char** environ;

namespace varnex {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace safety_e2e_test {

std::string ProfileText(const std::string& name, const std::string& port) {
  return "PROFILE_NAME=\"" + name +
         "\"\nMODEL=\"Qwen/Qwen3-8B\"\nIMAGE=\"intel/llm-scaler-vllm:0.14.0-b8.3.1\"\n"
         "CONTAINER_NAME=\"vllm-" +
         name + "\"\nPORT=\"" + port +
         "\"\nTP_SIZE=\"1\"\nQUANTIZATION=\"fp8\"\nDTYPE=\"float16\"\nMAX_MODEL_LEN=\"8192\"\n"
         "MAX_BATCHED_TOKENS=\"8192\"\nGPU_MEMORY_UTILIZATION=\"0.9\"\n";
}

// Every regular file below `root` (links not followed) with its content,
// keyed by the path below the root.
std::map<std::string, std::string> Files(const std::string& root) {
  return testkit::FilesBelow(root);
}

std::vector<std::string> Temporaries(const std::map<std::string, std::string>& files) {
  std::vector<std::string> out;
  for (const auto& [name, _] : files) {
    if (name.find(".tmp-") != std::string::npos) out.push_back(name);
  }
  return out;
}

// Starts `argv` with the given environment; returns its process id.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), envp.data()) != 0) {
    return -1;
  }
  return pid;
}

// `varnex api <args>` for `home` as the program runs it, in this process:
// standard output and error go nowhere, no program is found on PATH.
void RunApi(const std::string& home, const std::string& empty_path,
            const std::vector<std::string>& args) {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
  }
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("PATH", empty_path.c_str(), 1);
  std::vector<std::string> argv = {"api"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::ostringstream out, err;
  (void)cmd::Main(argv, config::ProcessGetenv, out, err);
}

// Every file below `root` whose content differs between two states, or that
// only one of them has; ".locks/" left out (the lock names its holder).
std::set<std::string> Changed(const std::map<std::string, std::string>& a,
                              const std::map<std::string, std::string>& b) {
  std::set<std::string> out;
  for (const auto* m : {&a, &b}) {
    for (const auto& [name, content] : *m) {
      if (name.starts_with(".locks/")) continue;
      auto ia = a.find(name);
      auto ib = b.find(name);
      if (ia == a.end() || ib == b.end() || ia->second != ib->second) out.insert(name);
    }
  }
  return out;
}

TEST(KilledWriters, SelectProfileLeavesOldOrNewFilesAndNoTemporaries) {
  testkit::TempDir home;
  testkit::TempDir empty_path;
  const std::string a = home.Write("varnex/profiles/a.env", ProfileText("a", "8000"));
  const std::string b = home.Write("varnex/profiles/b.env", ProfileText("b", "8001"));
  const std::string state = home.Path("varnex");
  auto select = [&](const std::string& profile) {
    return [&, profile] { RunApi(home.path(), empty_path.path(), {"select-profile", "--path", profile}); };
  };
  // The two complete states of every file the verb writes.
  ASSERT_FALSE(testkit::KilledAtWriteStep(-1, select(a)));
  const auto with_a = Files(state);
  ASSERT_FALSE(testkit::KilledAtWriteStep(-1, select(b)));
  const auto with_b = Files(state);
  ASSERT_EQ(with_a.size(), with_b.size());
  ASSERT_FALSE(Changed(with_a, with_b).empty());

  // Killed at each step of its writes in turn, each step once towards each
  // profile, every file holds one of its two complete states.
  int steps = 0;
  for (bool killed = true; killed; ++steps) {
    killed = false;
    for (const std::string* target : {&a, &b}) {
      const bool this_one = testkit::KilledAtWriteStep(steps, select(*target));
      killed = killed || this_one;
      for (const auto& [name, content] : Files(state)) {
        // The lock file names its holder while held; a killed holder's name
        // stays until the next one takes it.
        if (name.find(".tmp-") != std::string::npos || name.starts_with(".locks/")) continue;
        auto in_a = with_a.find(name);
        auto in_b = with_b.find(name);
        ASSERT_TRUE(in_a != with_a.end() && in_b != with_b.end()) << "unexpected file " << name;
        ASSERT_TRUE(content == in_a->second || content == in_b->second)
            << name << " after a kill at step " << steps << " holds:\n"
            << content;
      }
    }
    ASSERT_LT(steps, 1000) << "the writer never ends";
  }
  // Each file the verb changes is replaced whole, one write step for each of
  // its four at least.
  EXPECT_GE(steps, 4 * static_cast<int>(Changed(with_a, with_b).size()));
  // One write that runs to its end takes every copy the killed ones left.
  const auto before = Temporaries(Files(state));
  ASSERT_FALSE(testkit::KilledAtWriteStep(-1, select(a)));
  ASSERT_FALSE(testkit::KilledAtWriteStep(-1, select(b)));
  EXPECT_EQ(Temporaries(Files(state)), std::vector<std::string>{})
      << "left before the last writes: " << sys::Join(before, ", ");
  auto final_files = Files(state);
  final_files.erase(".locks/state.lock");
  auto want_files = with_b;
  want_files.erase(".locks/state.lock");
  EXPECT_EQ(final_files, want_files);
}

TEST(KilledWriters, ProfileCreationNeverShowsAHalfFile) {
  testkit::TempDir reference;
  auto prepare = [](const testkit::TempDir& h) {
    h.Write("varnex/profiles/a.env", ProfileText("a", "8000") + std::string(64 * 1024, '#') +
                                          "\n");
    h.Write("varnex/.current_profile", h.Path("varnex/profiles/a.env") + "\n");
  };
  prepare(reference);
  const std::string generated = "varnex/profiles/generated";
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) names.push_back("copy-" + std::to_string(i));
  // The same creations, never interrupted.
  for (const auto& n : names) {
    ASSERT_TRUE(runtimeops::DuplicateProfile(reference.path(), n).Wrote) << n;
  }
  const auto want = Files(reference.Path(generated));

  // Each step of the creations in turn: a user creating the copies is killed
  // there, retries and is killed at the same step again, then retries to the
  // end. A name taken already would get a suffixed copy: only missing ones
  // are created.
  int steps = 0;
  for (bool killed = true; killed; ++steps) {
    testkit::TempDir home;
    prepare(home);
    auto create_missing = [&] {
      for (const auto& n : names) {
        if (!sys::PathExists(home.Path(generated + "/" + n + ".env"))) {
          (void)runtimeops::DuplicateProfile(home.path(), n);
        }
      }
    };
    killed = testkit::KilledAtWriteStep(steps, create_missing);
    for (int retry = 0; retry < 2; ++retry) {
      if (retry == 1) (void)testkit::KilledAtWriteStep(steps, create_missing);
      for (const auto& [name, content] : Files(home.Path(generated))) {
        if (name.find(".tmp-") != std::string::npos) continue;
        auto w = want.find(name);
        ASSERT_TRUE(w != want.end()) << "unexpected file " << name << " after step " << steps;
        ASSERT_EQ(content.size(), w->second.size()) << name << " after step " << steps;
        ASSERT_TRUE(content == w->second) << name << " after step " << steps;
      }
    }
    // The creations that finish take the copies of their own earlier
    // attempts; a name whose writer was killed after its file was in place,
    // right after another writer of it was killed half-way, is not written
    // again, and its copy waits for the sweep of the next start.
    create_missing();
    auto files = Files(home.Path(generated));
    for (const auto& name : Temporaries(files)) {
      const std::string of = name.substr(1, name.find(".tmp-") - 1);
      EXPECT_TRUE(want.count(of)) << name << " is left while " << of << " is missing";
      files.erase(name);
    }
    EXPECT_EQ(files, want) << "after step " << steps;
    sys::SweepStaleTemporaries(home.Path("varnex"), std::chrono::seconds(0));
    EXPECT_EQ(Temporaries(Files(home.Path("varnex"))), std::vector<std::string>{});
    ASSERT_LT(steps, 1000) << "the creations never end";
  }
  // Every creation was stopped at each of its four steps.
  EXPECT_GT(steps, 4 * static_cast<int>(names.size()));
}

// A host with a fake Docker engine, two cards and the real tmux on a socket
// of its own, and an active profile on a free port.
struct FakeRuntime {
  testkit::FakePath path;
  testkit::TempDir home;
  testkit::FakeDocker docker{path, home.Path("docker-state")};
  testkit::ProgramTmux tmux;
  std::string port = std::to_string(testkit::FreePort());
  std::string profile;

  explicit FakeRuntime(const std::string& extra_profile_lines = "") {
    for (const char* tool : {"tmux", "tee", "rm"}) path.LinkSystem(tool);
    testkit::AddFakeXpuSmi(path);
    docker.AddImage("intel/llm-scaler-vllm:0.14.0-b8.3.1");
    profile = home.Write("varnex/profiles/a.env", ProfileText("a", port) + extra_profile_lines);
    home.Write("varnex/.current_profile", profile + "\n");
  }
  std::vector<std::string> Env() const {
    return {"HOME=" + home.path(), "PATH=" + path.bin(), tmux.Env(),
            "VARNEX_FAKE_LOG=" + path.log_dir()};
  }
  std::vector<std::string> Api(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {testkit::VarnexBinary(), "api"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
};

TEST(OneWriter, TwoStartsAtOnceOpenOneServerWindow) {
  FakeRuntime rt;
  const auto start = rt.Api({"start"});
  const pid_t first = Spawn(start, rt.Env());
  const pid_t second = Spawn(start, rt.Env());
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  int status = 0;
  ::waitpid(first, &status, 0);
  ::waitpid(second, &status, 0);
  // One of them opened the window; the other, let in after it (or planning
  // after it), found the server there and changed nothing.
  EXPECT_EQ(rt.tmux.Windows(), (std::vector<std::string>{"shell", "vllm-server"}));
}

TEST(TokenOldName, HuggingFaceHubTokenIsInNoArgvFileOrOutput) {
  const std::string token = "hf_older_name_secret_7Qz";
  FakeRuntime rt("EXTRA_DOCKER_ENVS=\"HUGGING_FACE_HUB_TOKEN=" + token + "\"\n");
  // What the API prints, through a file so nothing is lost.
  testkit::TempDir out;
  std::string printed;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"api", "select-profile", "--path", rt.profile}, {"api", "start"},
           {"api", "select-profile", "--list"}}) {
    testkit::Outcome o = testkit::RunVarnex(args, rt.home.path(),
                                            {"PATH=" + rt.path.bin(), rt.tmux.Env(),
                                             "VARNEX_FAKE_LOG=" + rt.path.log_dir()});
    printed += o.out + o.err;
  }
  EXPECT_EQ(rt.tmux.Windows(), (std::vector<std::string>{"shell", "vllm-server"})) << printed;
  EXPECT_EQ(printed.find(token), std::string::npos) << printed;
  auto pane = rt.tmux.Run({"list-panes", "-t", "=vllm:vllm-server", "-F", "#{pane_start_command}"});
  ASSERT_TRUE(pane);
  EXPECT_NE(pane->find("--env-file"), std::string::npos) << *pane;
  EXPECT_EQ(pane->find(token), std::string::npos) << *pane;
  // The server container is started by the window; its argv is recorded.
  ASSERT_TRUE(testkit::Eventually([&] { return !rt.docker.Calls("run").empty(); }));
  for (const auto& call : rt.docker.Calls()) {
    const std::string argv = sys::Join(call.argv, " ");
    EXPECT_EQ(argv.find(token), std::string::npos) << argv;
  }
  for (const auto& line : rt.path.Journal()) EXPECT_EQ(line.find(token), std::string::npos) << line;
  // Only the 0600 token file hands it to docker; the profile itself holds it.
  const std::string token_file = rt.home.Path("varnex/.hf_token.env");
  EXPECT_EQ(sys::ReadFile(token_file).value_or(""), "HUGGING_FACE_HUB_TOKEN=" + token + "\n");
  EXPECT_EQ(sys::FileMode(token_file).value_or(0), 0600u);
  for (const auto& [name, content] : Files(rt.home.Path("varnex"))) {
    if (name == ".hf_token.env" || name == "profiles/a.env") continue;
    EXPECT_EQ(content.find(token), std::string::npos) << name;
  }
  EXPECT_NE(sys::ReadFile(rt.home.Path("varnex/logs/last_launch_command.txt"))
                .value_or("")
                .find("HUGGING_FACE_HUB_TOKEN=[redacted]"),
            std::string::npos);
}

TEST(ActiveProfileOutside, ASelectedProfileSwappedForALinkOutIsReadByNothing) {
  // Selected, then replaced in the folder by a link to a file outside it:
  // selecting it again, the start, the stop, the restart and the list all
  // refuse it, and nothing of the file outside reaches their output or the
  // engine.
  FakeRuntime rt;
  testkit::TempDir elsewhere;
  const std::string outside = elsewhere.Write("p.env", ProfileText("from-outside", rt.port));
  const auto api = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"api"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testkit::RunVarnex(
        argv, rt.home.path(),
        {"PATH=" + rt.path.bin(), rt.tmux.Env(), "VARNEX_FAKE_LOG=" + rt.path.log_dir()});
  };
  testkit::Outcome selected = api({"select-profile", "--path", rt.profile});
  ASSERT_EQ(selected.status, 0) << selected.out << selected.err;
  ASSERT_EQ(::unlink(rt.profile.c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), rt.profile.c_str()), 0);

  // A plan that does not allow a start or a stop is an answer, not a failure.
  const std::string refusal = "refusing to read a profile outside the profile root: " + rt.profile;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> says;  ///< in the one line printed
  };
  const Case cases[] = {
      {{"select-profile", "--path", rt.profile},
       1,
       {"\"ok\":false", "\"applied\":false",
        "\"error\":\"refusing to set an active profile outside the profile root: " + rt.profile +
            "\""}},
      {{"start"}, 0, {"\"startable\":false", "\"reason\":\"profile-invalid\"", refusal}},
      {{"stop"}, 0, {"\"stopped\":false", "\"reason\":\"profile-invalid\"", refusal}},
      {{"restart"}, 1, {"\"ok\":false", "\"error\":\"profile invalid\"", "\"start\":null"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(sys::Join(c.args, " "));
    const testkit::Outcome o = api(c.args);
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    for (const auto& text : c.says)
      EXPECT_NE(o.out.find(text), std::string::npos) << text << "\n" << o.out;
    EXPECT_EQ((o.out + o.err).find("from-outside"), std::string::npos) << o.out << o.err;
  }
  const testkit::Outcome list = api({"select-profile", "--list"});
  EXPECT_EQ(list.status, 0) << list.out << list.err;
  EXPECT_NE(list.out.find("\"profiles\":[]"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("from-outside"), std::string::npos) << list.out;

  EXPECT_EQ(rt.tmux.Windows(), std::vector<std::string>{}) << "no server window was opened";
  for (const auto& call : rt.docker.Calls()) {
    const std::string argv = sys::Join(call.argv, " ");
    EXPECT_EQ(argv.find("from-outside"), std::string::npos) << argv;
  }
  for (const auto& line : rt.path.Journal()) {
    EXPECT_EQ(line.find("from-outside"), std::string::npos) << line;
  }
  EXPECT_EQ(sys::ReadFile(rt.home.Path("varnex/.current_profile")).value_or(""), rt.profile + "\n");
  EXPECT_EQ(sys::ReadFile(outside).value_or(""), ProfileText("from-outside", rt.port));
}

}  // namespace safety_e2e_test
}  // namespace
}  // namespace varnex
