// Which Varnex servers are up and what of the model root they read, as
// Docker tells it: a question Docker did not answer leaves it unseen, never
// "nothing runs"; a server's model is followed through its mounts to the
// folder it reads, and where that cannot be told it says why. Each command
// has its own share of the time, and one operation asks each question once.

#include "internal/installer/runners/serving.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "internal/installer/fake_runner_test.hpp"
#include "internal/installer/runners/call_limit.hpp"
#include "internal/installer/runners/docker_route.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
namespace serving_test {

using namespace std::chrono_literals;
using testing::FailResult;
using testing::FailSaying;
using testing::FakeRunner;
using testing::OkResult;

sys::Context Ctx() { return sys::Context::Background().WithTimeout(30s); }

const std::string kPs7 = "docker ps -a --format " + std::string(kOwnedContainerListFormat);
const std::string kVllmImage = "intel/llm-scaler-vllm:0.14.0-b8.3.1";

std::string Inspect(const std::string& name) {
  return "docker container inspect --format " + std::string(kServerInspectFormat) + " " + name;
}

// What docker prints for a container launched with the model `model` and
// the state root and model root mounted as a launch mounts them.
std::string Inspection(const std::string& model, const std::string& state_root,
                       const std::string& model_root) {
  return R"({"labels":{"org.varnex.managed":"true","org.varnex.model":")" + model +
         R"("},"mounts":[{"Type":"bind","Source":")" + state_root +
         R"(","Destination":"/work","Mode":"","RW":true},{"Type":"bind","Source":")" + model_root +
         R"(","Destination":"/models","Mode":"ro","RW":false}]})" + "\n";
}

FakeRunner Docker(const std::string& ps) {
  FakeRunner r;
  r.tools = {{"docker", "/usr/bin/docker"}};
  r.results["docker info"] = OkResult("Server Version: 28.2\n");
  r.results[kPs7] = OkResult(ps);
  return r;
}

TEST(Serving, WhatRunsIsWhatDockerListedAndNothingElse) {
  const std::string a = "4ebb|vllm-a|" + kVllmImage + "|running|0.0.0.0:8000->8000/tcp|true|8000";
  const struct {
    const char* why;
    std::string ps;
    std::vector<std::string> servers;
  } listed[] = {
      {"a launch of varnex", a, {"vllm-a"}},
      {"the managed label in capitals, another image",
       "1|vllm-b|my/server:1|running||TRUE|8001",
       {"vllm-b"}},
      {"no label, the vLLM image", "1|vllm-c|" + kVllmImage + "|running|||", {"vllm-c"}},
      {"paused and restarting are up",
       "1|vllm-p|" + kVllmImage + "|paused|||\n2|vllm-r|" + kVllmImage + "|restarting|||",
       {"vllm-p", "vllm-r"}},
      {"stopped ones serve nothing",
       "1|vllm-x|" + kVllmImage + "|exited|||\n2|vllm-y|" + kVllmImage + "|created|||\n3|vllm-z|" +
           kVllmImage + "|dead|||",
       {}},
      {"a name outside the rule is never ours, whatever its labels",
       "1|web|" + kVllmImage + "|running||true|8000",
       {}},
      {"a vllm- name with another image and no label", "1|vllm-db|postgres:16|running|||", {}},
      {"nothing runs", "", {}},
  };
  for (const auto& c : listed) {
    SCOPED_TRACE(c.why);
    const FakeRunner read = Docker(c.ps);
    const ServingRuntime rt = ReadServing(Ctx(), &read, false);
    EXPECT_TRUE(rt.Seen()) << rt.Unseen;
    std::vector<std::string> names;
    for (const auto& s : rt.Servers) names.push_back(s.Name);
    EXPECT_EQ(names, c.servers);
  }

  const CmdResult no_daemon = FailSaying(
      1, "docker exited with status 1", "Cannot connect to the Docker daemon at unix:///x.sock.\n");
  FakeRunner silent = Docker(a);
  silent.results["docker info"] = no_daemon;
  FakeRunner unlisted = Docker(a);
  unlisted.results[kPs7] = FailResult(-1, "docker timed out after 20s");
  const FakeRunner without_docker;
  const struct {
    const char* why;
    const FakeRunner* read;
    std::string unseen;  ///< "" when seen
  } answers[] = {
      {"no runner: nothing asked", nullptr, ""},
      {"no docker on the host: nothing runs", &without_docker, ""},
      {"Docker does not answer", &silent, "Cannot connect to the Docker daemon at unix:///x.sock."},
      {"the listing fails after docker info answered", &unlisted,
       "the container listing failed: docker timed out after 20s"},
  };
  for (const auto& c : answers) {
    SCOPED_TRACE(c.why);
    const ServingRuntime rt = ReadServing(Ctx(), c.read, false);
    EXPECT_EQ(rt.Asked, c.read != nullptr);
    EXPECT_EQ(rt.Unseen, c.unseen);
    EXPECT_EQ(rt.Seen(), c.read != nullptr && c.unseen.empty());
    EXPECT_TRUE(rt.Servers.empty());
  }
}

TEST(Serving, AServerThatCannotBeInspectedLeavesEverythingUnseen) {
  const std::string ps = "1|vllm-a|" + kVllmImage + "|running||true|8000\n2|vllm-b|" + kVllmImage +
                         "|running||true|8001";
  const struct {
    const char* why;
    CmdResult b;
    std::string unseen;
  } cases[] = {
      {"answered", OkResult(Inspection("/models/b", "/s", "/m")), ""},
      {"failed", FailSaying(1, "docker exited with status 1", "Error: No such container: vllm-b\n"),
       "the inspection of vllm-b failed: Error: No such container: vllm-b"},
      {"timed out", FailResult(-1, "docker timed out after 20s"),
       "the inspection of vllm-b failed: docker timed out after 20s"},
      {"not what was asked for", OkResult("[]\n"),
       "the inspection of vllm-b could not be read: no labels and mounts in it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FakeRunner read = Docker(ps);
    read.results[Inspect("vllm-a")] = OkResult(Inspection("/models/a", "/s", "/m"));
    read.results[Inspect("vllm-b")] = c.b;
    const ServingRuntime rt = ReadServing(Ctx(), &read, true);
    EXPECT_EQ(rt.Unseen, c.unseen);
    if (c.unseen.empty()) {
      ASSERT_EQ(rt.Servers.size(), 2u);
      EXPECT_TRUE(rt.Servers[0].Inspected);
      EXPECT_EQ(rt.Servers[0].Model, "/models/a");
      EXPECT_EQ(rt.Servers[0].Mounts,
                (std::vector<ServerMount>{{"/s", "/work"}, {"/m", "/models"}}));
    } else {
      EXPECT_TRUE(rt.Servers.empty());
      EXPECT_FALSE(rt.Seen());
    }
  }
}

TEST(Serving, DockerReachedOnlyThroughTheGroupIsAskedThatWay) {
  FakeRunner read;
  read.tools = {{"docker", "/usr/bin/docker"}, {"sg", "/usr/bin/sg"}};
  read.results["docker info"] = FailSaying(1, "docker exited with status 1",
                                           "permission denied while trying to connect to the "
                                           "Docker daemon socket at unix:///var/run/docker.sock\n");
  read.results["sg docker -c docker info"] = OkResult("Server Version: 28.2\n");
  read.results["id -u"] = OkResult("1000\n");
  auto via = [](const std::vector<std::string>& args) {
    const DockerRoute r = dockerVia(true, args);
    return sys::CommandText(r.program, r.args);
  };
  read.results[via({"ps", "-a", "--format", std::string(kOwnedContainerListFormat)})] =
      OkResult("1|vllm-a|" + kVllmImage + "|running||true|8000\n");
  read.results[via({"container", "inspect", "--format", std::string(kServerInspectFormat),
                    "vllm-a"})] = OkResult(Inspection("/models/a", "/s", "/m"));
  const ServingRuntime rt = ReadServing(Ctx(), &read, true);
  EXPECT_TRUE(rt.Seen()) << rt.Unseen;
  EXPECT_TRUE(rt.ViaGroup);
  ASSERT_EQ(rt.Servers.size(), 1u);
  EXPECT_EQ(rt.Servers[0].Model, "/models/a");
}

TEST(Serving, TheFolderAServerReadsIsFollowedThroughItsMounts) {
  testkit::TempDir home;
  const std::string root = home.Mkdir("varnex-models");
  home.Mkdir("varnex-models/org__a");
  home.Mkdir("data");
  ASSERT_EQ(::symlink(root.c_str(), home.Path("linked-models").c_str()), 0);
  const std::string parent = home.path();
  auto server = [](std::string model, std::vector<ServerMount> mounts) {
    ServingContainer c;
    c.Name = "vllm-a";
    c.Inspected = true;
    c.Model = std::move(model);
    c.Mounts = std::move(mounts);
    return c;
  };
  const std::string state = home.Path("varnex");
  const struct {
    const char* why;
    ServingContainer c;
    std::map<std::string, std::string> folders;
    std::string unknown;
  } cases[] = {
      {"the launch's mounts",
       server("/models/org__a", {{state, "/work"}, {root, "/models"}}),
       {{"org__a", "vllm-a"}},
       ""},
      {"a file inside the model",
       server("/models/org__a/weights", {{root, "/models"}}),
       {{"org__a", "vllm-a"}},
       ""},
      {"the root mounted through a link to it",
       server("/models/org__a", {{home.Path("linked-models"), "/models"}}),
       {{"org__a", "vllm-a"}},
       ""},
      {"the parent mounted, the model below the root",
       server("/h/varnex-models/org__a", {{parent, "/h"}}),
       {{"org__a", "vllm-a"}},
       ""},
      {"a deeper mount wins",
       server("/m/x/y", {{parent, "/m"}, {root + "/org__a", "/m/x"}}),
       {{"org__a", "vllm-a"}},
       ""},
      {"a Hugging Face id reads nothing of the root",
       server("Qwen/Qwen3-8B", {{state, "/work"}}),
       {},
       ""},
      {"a model in no mount reads nothing of the root",
       server("/opt/model", {{root, "/models"}}),
       {},
       ""},
      {"a model of another folder", server("/d/x", {{home.Path("data"), "/d"}}), {}, ""},
      {"the model is the root itself",
       server("/models", {{root, "/models"}}),
       {},
       "vllm-a reads " + root + ", which holds the whole model root"},
      {"no model named, the root mounted",
       server("", {{state, "/work"}, {root, "/models"}}),
       {},
       "vllm-a mounts " + root + " and names no model to tell which folder it reads"},
      {"no model named, a parent of the root mounted",
       server("", {{parent, "/h"}}),
       {},
       "vllm-a mounts " + parent + " and names no model to tell which folder it reads"},
      {"no model named, nothing of the root mounted", server("", {{state, "/work"}}), {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ServingRuntime rt;
    rt.Asked = true;
    rt.Servers = {c.c};
    const ModelRootUse use = ModelRootInUse(rt, root);
    EXPECT_EQ(use.Folders, c.folders);
    EXPECT_EQ(use.Unknown, c.unknown);
  }
}

TEST(Serving, TheModelManagersDeletionIsRefusedUnderARunningServer) {
  testkit::TempDir home;
  const std::string root = home.Mkdir("varnex-models");
  // vllm-a is the active profile's server.
  const std::string profile =
      home.Write("varnex/profiles/generated/a.env", "CONTAINER_NAME=\"vllm-a\"\n");
  home.Write("varnex/.current_profile", profile + "\n");
  const Paths paths{home.Path("varnex"), root};
  const std::string ps = "1|vllm-a|" + kVllmImage + "|running||true|8000\n";
  const std::string stop = std::string(kStopServerFirst);
  const struct {
    const char* why;
    CmdResult info;
    std::string slug;
    std::string refusal;
  } cases[] = {
      {"the model it reads", OkResult(""), "org__a",
       "org__a is read by the running server vllm-a; " + stop},
      {"another model", OkResult(""), "org__b", ""},
      {"Docker does not answer",
       FailSaying(1, "docker exited with status 1", "Cannot connect to the Docker daemon\n"),
       "org__b",
       "Docker did not answer (Cannot connect to the Docker daemon), so whether a running server "
       "reads org__b cannot be seen; nothing was deleted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FakeRunner read = Docker(ps);
    read.results["docker info"] = c.info;
    read.results[Inspect("vllm-a")] = OkResult(Inspection("/models/org__a", "/s", root));
    EXPECT_EQ(ModelInUseRefusal(Ctx(), &read, paths, c.slug), c.refusal);
  }
}

// A command that never answers: it blocks until the context it was given
// ends.
class HungOnce final : public FakeRunner {
 public:
  std::string hung;
  CmdResult Run(const sys::Context& ctx, const std::string& name,
                const std::vector<std::string>& args) const override {
    const std::string text = sys::CommandText(name, args);
    if (text == hung) {
      calls.push_back(text);
      ctx.Wait();
      CmdResult r = FailResult(-1, name + " timed out");
      r.Command = text;
      return r;
    }
    return FakeRunner::Run(ctx, name, args);
  }
};

TEST(CallLimit, AHungCommandEndsOnItsOwnLimitAndTheNextIsStillAsked) {
  HungOnce inner;
  inner.tools = {{"tmux", "/usr/bin/tmux"}, {"docker", "/usr/bin/docker"}};
  inner.hung = "tmux ls";
  inner.results["docker info"] = OkResult("Server Version: 28.2\n");
  const sys::Context whole = sys::Context::Background().WithTimeout(1h);
  const CallLimitRunner limited(inner, 5ms);
  const CmdResult tmux = limited.Run(whole, "tmux", {"ls"});
  EXPECT_FALSE(tmux.Success);
  EXPECT_FALSE(whole.Done());
  EXPECT_TRUE(limited.Run(whole, "docker", {"info"}).Success);
  EXPECT_TRUE(limited.Look("tmux").ok());

  // The caller's own end still ends every command.
  const sys::Context ended = sys::Context::Background().WithCancel();
  ended.Cancel();
  EXPECT_FALSE(CallLimitRunner(inner, 1h).Run(ended, "docker", {"info"}).Success);
}

TEST(CallLimit, OneOperationAsksEachQuestionOnce) {
  FakeRunner inner;
  inner.results["docker info"] = FailResult(-1, "docker timed out after 20s");
  inner.results["tmux ls"] = OkResult("vllm: 1 windows\n");
  const AskOnceRunner once(inner, 20s);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(once.Run(Ctx(), "docker", {"info"}).Err, "docker timed out after 20s");
    EXPECT_EQ(once.Run(Ctx(), "tmux", {"ls"}).Stdout, "vllm: 1 windows\n");
  }
  // Words are told apart, not their text.
  once.Run(Ctx(), "tmux", {"list-windows -t", "x"});
  once.Run(Ctx(), "tmux", {"list-windows", "-t x"});
  EXPECT_THAT(inner.calls,
              ::testing::ElementsAre("docker info", "tmux ls", "tmux list-windows -t x",
                                     "tmux list-windows -t x"));
}

}  // namespace serving_test
}  // namespace
}  // namespace varnex::installer
