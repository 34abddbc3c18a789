// One server, one way to stop it: whoever names how to stop a running
// server (the start and stop plans and the Start screen for the server
// window, the container listing for a server under another profile's
// labels, the model deletion and the profile deletion) judges whose it is
// alike, by its launch's label or, without one, by its container name, and
// says the same words.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "internal/installer/runners/server_owner.hpp"
#include "internal/installer/runners/serving.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/runtimeops/containers.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/port_holder.hpp"
#include "internal/runtimeops/probed_host_test.hpp"
#include "internal/runtimeops/profile_select.hpp"
#include "internal/runtimeops/readiness.hpp"
#include "internal/runtimeops/start.hpp"
#include "internal/runtimeops/stop.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {
namespace stop_way_test {

using namespace std::chrono_literals;
using namespace testfakes;

constexpr const char* kSlug = "Qwen__Qwen3-8B";

// What profile b's file is when its server runs.
enum class BFile { kLoads, kLacksAKey, kLeadsOut, kGone };

// The one server: its container, the profile file its launch labelled it
// with ("" for a launch made before the labels), and b's file as it is now.
struct Server {
  std::string name;
  std::string label;
  BFile b = BFile::kLoads;
};

// Active profile a (container vllm-a, port 8000) beside profile b (vllm-b,
// port 8001); the server runs on 8001 in the server window, reading the
// model folder Qwen__Qwen3-8B.
struct Host : ProbedHost {
  std::string a;
  std::string b;
  installer::Paths paths;

  explicit Host(const Server& s) {
    HealthyHost(read);
    a = fx.WriteProfile({{"PROFILE_NAME", "a"}, {"CONTAINER_NAME", "vllm-a"}}, "a.env");
    b = fx.Path("profiles/generated/b.env");
    fx.SetMarker(a + "\n");
    paths = installer::Resolve(fx.Home());
    switch (s.b) {
      case BFile::kLoads:
        fx.WriteProfile({{"PROFILE_NAME", "b"}, {"CONTAINER_NAME", "vllm-b"}, {"PORT", "8001"}},
                        "b.env");
        break;
      case BFile::kLacksAKey:
        fx.WriteProfile({{"PROFILE_NAME", "b"},
                         {"CONTAINER_NAME", "vllm-b"},
                         {"PORT", "8001"},
                         {"MODEL", std::nullopt}},
                        "b.env");
        break;
      case BFile::kLeadsOut: {
        // A whole profile, but outside the profile folder: it is not read.
        const std::string outside =
            fx.Write("elsewhere/b.env", "PROFILE_NAME=\"b\"\nCONTAINER_NAME=\"vllm-b\"\n");
        std::filesystem::create_symlink(outside, b);
        break;
      }
      case BFile::kGone:
        break;
    }
    const bool labelled = !s.label.empty();
    read.results[kPs7] =
        Ok("4ebb95809a97|" + s.name + "|" + kImage + "|running|" + Published(8001) + "|" +
           (labelled ? "true|8001|" : "||") + s.label + "|" + (labelled ? "b" : "") + "\n");
    read.results[kPs4] = Ok("4ebb95809a97|" + s.name + "|" + kImage + "|running\n");
    read.results[kListWindows] = Ok("0:shell\n1:vllm-server\n");
    read.results[kPaneCommand] =
        Ok("cd '/home/u/varnex' && docker run --name " + s.name +
           (labelled ? " --label org.varnex.managed=true --label org.varnex.profile_path=" + s.label
                     : std::string()) +
           " -p 8001:8000 " + kImage + " 2>&1 | tee -a /home/u/varnex/logs/current.log\n");
    read.results["docker container inspect --format " +
                 std::string(installer::kServerInspectFormat) + " " + s.name] =
        Ok(R"({"labels":{"org.varnex.model":"/models/)" + std::string(kSlug) +
           R"("},"mounts":[{"Source":")" + paths.ModelRoot + R"(","Destination":"/models"}]})");
    fx.Mkdir("../varnex-models/" + std::string(kSlug));
  }

};

std::string Text(const std::vector<std::string>& lines) { return sys::Join(lines, "\n"); }

const std::string kSelectB =
    "select its profile b.env (Select active model profile to load), then Stop / unload model; "
    "or Runtime cleanup";

TEST(StopWay, EveryCallerNamesTheOneWayThatStopsTheServer) {
  const struct {
    const char* what;
    Server server;
    installer::StopRoute route;
    std::string way;     ///< after "stop the server first: "
    std::string clause;  ///< after "To stop it, "
    std::string file;    ///< the profile whose deletion it refuses ("" for none there)
  } cases[] = {
      {"b's launch, b loads",
       {"vllm-b", "b.env", BFile::kLoads},
       installer::StopRoute::kSelectFirst,
       kSelectB,
       kSelectB,
       "b.env"},
      {"b's launch, b lacks a launch key",
       {"vllm-b", "b.env", BFile::kLacksAKey},
       installer::StopRoute::kCleanupOnly,
       "Runtime cleanup (its profile b.env cannot be selected: it lacks a required launch key)",
       "use Runtime cleanup (its profile b.env cannot be selected: it lacks a required launch "
       "key)",
       "b.env"},
      {"b's launch, b leads out of the profile folder",
       {"vllm-b", "b.env", BFile::kLeadsOut},
       installer::StopRoute::kCleanupOnly,
       "Runtime cleanup (its profile b.env cannot be selected: it cannot be read)",
       "use Runtime cleanup (its profile b.env cannot be selected: it cannot be read)",
       "b.env"},
      {"b's launch, b's file gone",
       {"vllm-b", "b.env", BFile::kGone},
       installer::StopRoute::kCleanupOnly,
       "Runtime cleanup (its profile file b.env is gone, so Stop / unload model cannot reach it)",
       "use Runtime cleanup (its profile file b.env is gone, so Stop / unload model cannot "
       "reach it)",
       ""},
      {"a launch before the labels, a's container name",
       {"vllm-a", "", BFile::kLoads},
       installer::StopRoute::kStop,
       "Stop / unload model, or Runtime cleanup",
       "use Stop / unload model, or Runtime cleanup",
       "a.env"},
      {"a launch before the labels, b's container name",
       {"vllm-b", "", BFile::kLoads},
       installer::StopRoute::kSelectFirst,
       kSelectB,
       kSelectB,
       "b.env"},
  };
  const sys::Context ctx = sys::Context::Background().WithTimeout(30s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host h(c.server);
    const installer::ServerOwner owner =
        installer::OwnerOfServer(h.paths, c.server.name, c.server.label);
    EXPECT_EQ(owner.Route, c.route);
    EXPECT_EQ(installer::StopWay(owner), c.way);
    EXPECT_EQ(installer::StopClause(owner), c.clause);

    // The server window: the stop plan, the start plan and the Start screen.
    const StopPlan stop = PlanStop(ctx, h.Stop());
    const StartPlan start_plan = PlanStart(ctx, h.StartOpts());
    const Readiness ready = h.Ready();
    if (c.route == installer::StopRoute::kStop) {
      // Stop / unload model reaches it: the stop takes it, the start knows it.
      EXPECT_TRUE(stop.Stoppable);
      EXPECT_EQ(stop.TargetContainer, c.server.name);
      EXPECT_EQ(stop.WindowWay, "");
      EXPECT_EQ(start_plan.State, "already running");
      EXPECT_EQ(start_plan.WindowWay, "");
      EXPECT_EQ(ready.WindowWay, "");
    } else {
      EXPECT_FALSE(stop.Stoppable);
      EXPECT_EQ(stop.State, "held by another profile");
      EXPECT_EQ(stop.WindowWay, c.clause);
      EXPECT_TRUE(sys::Contains(Text(stop.Notes), "To stop it, " + c.clause + "."))
          << Text(stop.Notes);
      EXPECT_TRUE(sys::Contains(StopAdvice(stop), "To stop it, " + c.clause + "."))
          << StopAdvice(stop);
      EXPECT_EQ(start_plan.State, "held by another profile");
      EXPECT_EQ(start_plan.WindowWay, c.clause);
      EXPECT_TRUE(sys::Contains(Text(start_plan.Notes), "To stop it, " + c.clause + "."))
          << Text(start_plan.Notes);
      EXPECT_EQ(ready.WindowWay, c.clause);
    }

    // The container listing's own reading of the server.
    const ContainerListing listing = gatherContainers(ctx, &h.read);
    ASSERT_TRUE(listing.Containers.has_value());
    const dockerContainer* listed = findContainer(*listing.Containers, c.server.name);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(otherServerOf(*listed, h.paths, h.a).Way, c.clause);

    // The model it reads is not deleted, and the refusal names the way.
    EXPECT_EQ(installer::ModelInUseRefusal(ctx, &h.read, h.paths, kSlug),
              std::string(kSlug) + " is read by the running server " + c.server.name +
                  "; stop the server first: " + c.way);

    // Nor is the profile it was launched from, while its file is there.
    if (!c.file.empty()) {
      EXPECT_EQ(
          ProfileServerRefusal(ctx, h.paths, h.fx.Path("profiles/generated/" + c.file), &h.read),
          "The profile's server runs (" + c.server.name +
              "), so the profile is not deleted; stop the server first: " + c.way + ".");
    }
  }
}

// A selection names the way as it will be once it is made: with b active
// and its server on a's port, selecting a leaves b's server to be stopped
// by selecting b again, not by Stop / unload model.
TEST(StopWay, ASelectionNamesTheWayAsItWillBeAfterTheSwitch) {
  Host h({"vllm-b", "b.env", BFile::kLoads});
  h.fx.WriteProfile({{"PROFILE_NAME", "a"}, {"CONTAINER_NAME", "vllm-a"}, {"PORT", "8001"}},
                    "a.env");
  h.fx.SetMarker(h.b + "\n");
  EXPECT_EQ(installer::StopWay(installer::OwnerOfServer(h.paths, "vllm-b", "b.env")),
            "Stop / unload model, or Runtime cleanup");
  const ApplyResult r =
      ApplySelectProfileGuarded(sys::Context::Background(), h.fx.Home(), h.a, &h.read);
  EXPECT_TRUE(r.Wrote) << r.Err;
  EXPECT_TRUE(sys::Contains(r.Conflict, "once switched, to stop it, " + kSelectB + "."))
      << r.Conflict;
}

}  // namespace stop_way_test
}  // namespace
}  // namespace varnex::runtimeops
