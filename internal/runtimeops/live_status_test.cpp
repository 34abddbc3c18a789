/*
 * Checks how a live status is worked out, first as a pure decision over ready-made facts and then
 * as a full pass over a temporary state directory. Classify calls classifyLive directly. The
 * Gather and ImageAndPCIe tables go through RunLiveCases, which builds fresh fakes for each case,
 * calls GatherLiveStatus once, checks what holds in every case and then runs the case's own check
 * on the status and on the calls the fakes recorded. The last three tests leave the table to try
 * the log and launch files, the built-in HTTP checks and the real image runner.
 */
#include "internal/runtimeops/live_status.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "internal/runtimeops/fakes_test.hpp"

namespace varnex::runtimeops {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace live_status_test {

using namespace testfakes;

// The fake image runner finds its answer by the whole command line, and recorded calls are
// compared with the same string, so a change in how the image is inspected has to be made here
// too.
const std::string kInspect = "docker image inspect " + kImage;
// One row of the four-field container listing, to be stored under kPs4. The name vllm-test equals
// the container name of the default test profile, which is what lets the row count as the
// profile's own container.
const std::string kRunningPs = "4ebb|vllm-test|" + kImage + "|running\n";

// The table fixes an order of precedence. A 200 with a model is running even with no container,
// window or listener. A 200 whose model list failed is bad even with the container up. After that
// an open window or a running container means starting. A bare listener means starting if the
// server gave a 503 or an empty model list, but bad if it gave no answer at all. With none of
// these signs the state is offline.
TEST(LiveStatus, Classify) {
  struct Case {
    std::string what;
    probe::Result health;
    probe::Result models;
    bool container = false;
    bool window = false;
    int listeners = 0;
    std::string want;
  };
  // The two flags and the number in each row are container, window and listeners, in that order.
  // Answered(200) without a second argument stands for a model list that was answered but is
  // empty, which differs from Answered(500) and NoAnswer().
  const Case cases[] = {
      {"healthy with a model", Answered(200), Answered(200, "m"), false, false, 0, "running"},
      {"healthy with a model, container up", Answered(200), Answered(200, "m"), true, true, 1,
       "running"},
      {"healthy, model list answered 500", Answered(200), Answered(500), true, false, 1, "bad"},
      {"healthy, model list unanswered", Answered(200), NoAnswer(), false, false, 0, "bad"},
      {"healthy, model list refused with 404", Answered(200), Answered(404), false, true, 0, "bad"},
      {"no answer, nothing there", NoAnswer(), NoAnswer(), false, false, 0, "offline / stopped"},
      {"no answer, only a listener", NoAnswer(), NoAnswer(), false, false, 1, "bad"},
      {"no answer, container running", NoAnswer(), NoAnswer(), true, false, 0,
       "starting / not ready"},
      {"no answer, window open", NoAnswer(), NoAnswer(), false, true, 0, "starting / not ready"},
      {"no answer, window and listener", NoAnswer(), NoAnswer(), false, true, 2,
       "starting / not ready"},
      {"503 while loading, window open", Answered(503), NoAnswer(), false, true, 0,
       "starting / not ready"},
      {"503, only a listener", Answered(503), Answered(503), false, false, 1,
       "starting / not ready"},
      {"503, nothing there", Answered(503), Answered(503), false, false, 0, "offline / stopped"},
      {"healthy, empty model list, container running", Answered(200), Answered(200), true, false, 0,
       "starting / not ready"},
      {"healthy, empty model list, window open", Answered(200), Answered(200), false, true, 0,
       "starting / not ready"},
      {"healthy, empty model list, listener", Answered(200), Answered(200), false, false, 1,
       "starting / not ready"},
      {"healthy, empty model list, nothing there", Answered(200), Answered(200), false, false, 0,
       "offline / stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Fields not set below keep their defaults, so the states that depend on who holds the port or
    // on Docker failing, "foreign runtime" and "unknown", do not occur in this table. The Gather
    // and ImageAndPCIe cases reach them.
    LiveStatus s;
    s.Health = c.health;
    s.Models = c.models;
    // classifyLive gets a finished status, so the test has to copy the model name itself. In a
    // full pass GatherLiveStatus does this, and RunLiveCases checks that it did.
    s.LiveModel = c.models.Model;
    s.ContainerRunning = c.container;
    s.WindowFound = c.window;
    s.PortListeners = c.listeners;
    EXPECT_EQ(classifyLive(s), c.want);
  }
}

/// What a live-status pass asked of its fakes.
struct Seen {
  // The members are references to locals of RunLiveCases, so a Seen is good only while the check
  // callback runs and must not be kept.
  const FakeReadRunner& read;
  const FakeImageRunner& image;
  const FakeProbeRunner& pcie;
  const std::vector<int>& ports;
  const std::vector<std::string>& health;
  const std::vector<std::string>& models;
};

// Cases are written with designated initializers, which C++ accepts only in declaration order, so
// moving a member here breaks the tables that name it. The defaults describe a valid profile on
// port 8000, a healthy host, an installed image and a server that does not answer; a case names
// only what differs.
struct LiveCase {
  std::string what;
  std::function<void(const StateFixture&)> state;  ///< default: a valid active profile
  std::function<void(FakeReadRunner&)> host;       ///< on top of a healthy host
  // Passes a null read runner, which is not the same as a runner whose Docker fails: the first
  // gives "offline / stopped", the second "unknown".
  bool no_read = false;
  bool image_present = true;  ///< the image runner finds the profile's image
  bool no_image_runner = false;
  // The one runner that is left out by default, so a case has to set this to false before any PCIe
  // command is run.
  bool no_pcie_runner = true;
  int listeners = 0;
  probe::Result health = NoAnswer();
  probe::Result models = NoAnswer();
  int default_port = 8000;
  int want_port = 8000;
  // The profile's port and the default port are both 8000 unless a case changes them, so the
  // number alone cannot tell which was used. This flag does.
  bool want_from_profile = true;
  std::string want_state;
  std::function<void(const LiveStatus&, const Seen&, const StateFixture&)> check;
};

// Runs each case on its own fixture and fakes, so that no marker, file or recorded call carries
// over to the next. The expectations in the body hold for every case, whatever its state, and the
// optional check adds the rest.
void RunLiveCases(const std::vector<LiveCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StateFixture fx;
    // An empty function and no function differ here. A case with an empty lambda as its state
    // leaves the directory without an active profile, while a case that sets no state gets the
    // default profile.
    if (c.state) {
      c.state(fx);
    } else {
      fx.ActivateProfile();
    }
    FakeReadRunner read;
    // The healthy answers go in first, so that the case's host function can replace or erase some
    // of them. In the other order an erased entry, such as the docker info answer, could be put
    // back.
    HealthyHost(read);
    if (c.host) c.host(read);
    FakeImageRunner image;
    // A missing image is played by storing no answer for the inspect command. The call is still
    // recorded, so a case can tell "asked and not found" from "not asked".
    if (c.image_present) image.results[kInspect] = Ok("[{\"Id\":\"sha256:9476\"}]\n");
    FakeProbeRunner pcie;
    // A valid reply with an empty device list, so a successful PCIe read can be told from one that
    // found devices.
    pcie.results["xpu-smi discovery -j"] = Ok(R"({"device_list":[]})");
    FakePorts ports{.listeners = c.listeners};
    FakeCheck health{.result = c.health}, models{.result = c.models};
    LiveStatusOptions opts{.Home = fx.Home(),
                           .Read = c.no_read ? nullptr : &read,
                           .Image = c.no_image_runner ? nullptr : &image,
                           .PCIe = c.no_pcie_runner ? nullptr : &pcie,
                           .Port = ports.Func(),
                           .Health = health.Func(),
                           .Models = models.Func(),
                           .DefaultPort = c.default_port};
    // One pass only, as the expectations on the recorded calls below compare whole lists and a
    // second pass would add to them.
    const LiveStatus s = GatherLiveStatus(sys::Context::Background(), opts);
    EXPECT_EQ(s.State, c.want_state);
    EXPECT_EQ(s.Port, c.want_port);
    EXPECT_EQ(s.PortFromProfile, c.want_from_profile);
    const std::string base = "http://127.0.0.1:" + std::to_string(c.want_port);
    EXPECT_EQ(s.BaseURL, base);
    // Each list must hold exactly one entry. The model list is therefore asked for even when the
    // health check got no answer, and neither check is retried or sent to a second port.
    EXPECT_EQ(*health.asked, std::vector<std::string>{base});
    EXPECT_EQ(*models.asked, std::vector<std::string>{base});
    EXPECT_EQ(s.Health, c.health);
    EXPECT_EQ(s.Models, c.models);
    EXPECT_EQ(s.LiveModel, c.models.Model);
    EXPECT_EQ(s.TmuxTarget, "vllm:vllm-server");
    EXPECT_EQ(s.MarkerPath, fx.Path(".current_profile"));
    // The marker, log and launch paths are reported whether or not the files exist. The case
    // without a profile gets the same log path while LogExists is false.
    EXPECT_EQ(s.LogPath, fx.Path("logs/current.log"));
    EXPECT_EQ(s.Launch.Path, fx.Path("logs/last_launch.env"));
    if (c.check)
      c.check(s, Seen{read, image, pcie, *ports.asked, *health.asked, *models.asked}, fx);
  }
}

// Covers where the port comes from, which signs make up the state, and how much of a broken
// profile is still shown. Every row also passes the common expectations of RunLiveCases.
TEST(LiveStatus, Gather) {
  RunLiveCases({
      {.what = "no active profile, nothing listening",
       .state = [](const StateFixture&) {},
       .want_from_profile = false,
       .want_state = "offline / stopped",
       .check =
           [](const LiveStatus& s, const Seen& seen, const StateFixture&) {
             EXPECT_EQ(s.ProfileStatus, "no active profile set");
             EXPECT_FALSE(s.ProfileFound);
             EXPECT_EQ(s.ProfileName, "");
             EXPECT_EQ(s.TPSize, "");
             EXPECT_EQ(s.ImageRef, "");
             EXPECT_FALSE(s.ImageChecked);
             // Without an active profile Docker, tmux and the port's listeners are left alone
             // although working fakes were supplied. Only the two HTTP checks run, against the
             // default port, and the state rests on them.
             EXPECT_FALSE(s.DockerChecked || s.TmuxChecked || s.PortChecked);
             EXPECT_TRUE(seen.read.calls.empty());
             EXPECT_TRUE(seen.image.calls.empty());
             // An unanswered check must leave an error text in its result, so that it cannot be
             // mistaken for an empty reply.
             EXPECT_FALSE(s.Health.Err.empty());
             EXPECT_FALSE(s.Models.Err.empty());
             EXPECT_FALSE(s.LogExists);
             EXPECT_FALSE(s.Launch.Exists);
           }},
      {.what = "profile port 8010, window open, container running, nothing answering",
       .state =
           [](const StateFixture& fx) {
             // The default port stays at 8000 in this case, so a result of 8010 shows that a valid
             // profile's PORT wins over it.
             fx.ActivateProfile({{"PORT", "8010"}});
           },
       .host =
           [](FakeReadRunner& r) {
             r.results[kPs4] = Ok(kRunningPs);
             // Two windows are listed and only the second has the name in the target
             // vllm:vllm-server, so the search has to look past the shell window.
             r.results[kListWindows] = Ok("0:shell\n1:vllm-server\n");
           },
       .listeners = 1,
       .want_port = 8010,
       .want_state = "starting / not ready",
       .check =
           [](const LiveStatus& s, const Seen& seen, const StateFixture& fx) {
             // The listener count is asked for once, and for the profile's port and not for the
             // default 8000.
             EXPECT_EQ(seen.ports, std::vector<int>{8010});
             EXPECT_EQ(s.ProfilePort, "8010");
             EXPECT_TRUE(s.PortChecked);
             EXPECT_EQ(s.PortListeners, 1);
             EXPECT_TRUE(s.ContainerFound && s.ContainerRunning);
             EXPECT_EQ(s.ContainerState, "running");
             EXPECT_TRUE(s.TmuxChecked && s.TmuxBinary && s.WindowFound);
             EXPECT_TRUE(s.ProfileFound);
             EXPECT_EQ(s.ProfileStatus, "found");
             EXPECT_EQ(s.ActiveProfilePath, fx.Path("profiles/generated/test.env"));
             EXPECT_EQ(s.ProfileName, "test");
             EXPECT_EQ(s.Container, "vllm-test");
             EXPECT_EQ(s.Image, kImage);
             EXPECT_EQ(s.Model, "Qwen/Qwen3-8B");
             EXPECT_EQ(s.TPSize, "1");
           }},
      {.what = "a server answering with one model, the profile's own launch under its old name",
       .host =
           [](FakeReadRunner& r) {
             // The row's container is vllm-old while the profile's container name is vllm-test, so
             // the name cannot link the two. The row also carries test.env, the file of the active
             // profile, and it publishes port 8000. That is enough for the container to count as
             // the profile's own and for the state to be "running".
             r.results[kPs7] = Ok("4ebb|vllm-old|" + kImage + "|running|" + Published(8000) +
                                  "|true|8000|test.env|test\n");
           },
       .listeners = 1,
       .health = Answered(200),
       .models = Answered(200, "Qwen/Qwen3-8B"),
       .want_state = "running",
       .check =
           [](const LiveStatus& s, const Seen&, const StateFixture&) {
             EXPECT_EQ(s.LiveModel, "Qwen/Qwen3-8B");
             EXPECT_EQ(PortHolderWords(s.Holder, 8000), "the active profile's container vllm-old");
           }},
      // Serving the profile's model is not being the profile's server.
      {.what = "a server with the profile's model that no container of ours publishes",
       .listeners = 1,
       .health = Answered(200),
       .models = Answered(200, "Qwen/Qwen3-8B"),
       .want_state = "foreign runtime",
       .check =
           [](const LiveStatus& s, const Seen&, const StateFixture&) {
             // The model name matches, yet the state is "foreign runtime": the holder of the port
             // decides, and here no container in the listing publishes it.
             EXPECT_TRUE(s.LiveModelMatches);
             EXPECT_EQ(s.Holder.Holder, PortHolder::Kind::kOther);
           }},
      {.what = "healthy but the model list answered 500",
       .listeners = 1,
       .health = Answered(200),
       .models = Answered(500),
       .want_state = "bad"},
      {.what = "healthy but the model list unanswered",
       .health = Answered(200),
       .want_state = "bad"},
      {.what = "healthy, empty model list, container running",
       .host = [](FakeReadRunner& r) { r.results[kPs4] = Ok(kRunningPs); },
       .health = Answered(200),
       .models = Answered(200),
       .want_state = "starting / not ready"},
      {.what = "healthy, empty model list, nothing of ours",
       .health = Answered(200),
       .models = Answered(200),
       .want_state = "offline / stopped"},
      {.what = "some other process listens on the profile's port",
       .listeners = 1,
       .want_state = "bad"},
      {.what = "503 while loading, window open",
       .host = [](FakeReadRunner& r) { ServerWindowRuns(r, "vllm-test"); },
       .health = Answered(503),
       .models = Answered(503),
       .want_state = "starting / not ready"},
      {.what = "default port 0 and no profile port",
       .state = [](const StateFixture&) {},
       .default_port = 0,
       .want_from_profile = false,
       .want_state = "offline / stopped"},
      {.what = "the configured port when there is no profile",
       .state = [](const StateFixture&) {},
       .default_port = 9001,
       .want_port = 9001,
       .want_from_profile = false,
       .want_state = "offline / stopped"},
      {.what = "the configured port when PORT is not a number",
       .state =
           [](const StateFixture& fx) {
             // 80a starts with digits, so a lenient conversion would give port 80. The whole value
             // has to be a number; otherwise the default port, 9001 here, is used.
             fx.ActivateProfile({{"PORT", "80a"}});
           },
       .default_port = 9001,
       .want_port = 9001,
       .want_from_profile = false,
       .want_state = "offline / stopped",
       .check =
           [](const LiveStatus& s, const Seen& seen, const StateFixture&) {
             // The raw text is kept for display although it cannot be used as a port. The listener
             // count is skipped altogether, while the HTTP checks still go to port 9001, as
             // RunLiveCases verifies.
             EXPECT_EQ(s.ProfilePort, "80a");
             EXPECT_FALSE(s.PortChecked);
             EXPECT_TRUE(seen.ports.empty());
           }},
      {.what = "an invalid profile still shows its GPU layout",
       .state =
           [](const StateFixture& fx) {
             // A std::nullopt value takes the key out of the profile. Without DTYPE the profile
             // can be read but lacks a required launch key, which is a different failure from one
             // that cannot be parsed.
             fx.ActivateProfile({{"DTYPE", std::nullopt},
                                 {"TP_SIZE", "2"},
                                 {"ZE_AFFINITY_MASK", "0,1"},
                                 {"PORT", "8010"}});
           },
       .want_from_profile = false,
       .want_state = "offline / stopped",
       .check =
           [](const LiveStatus& s, const Seen& seen, const StateFixture&) {
             EXPECT_EQ(s.ProfileStatus, "invalid (required launch keys missing)");
             EXPECT_EQ(s.TPSize, "2");
             EXPECT_EQ(s.ZEAffinityMask, "0,1");
             // The profile's port is shown as 8010 but not used: the case keeps the default
             // want_port of 8000 and expects PortFromProfile to be false. Values of an invalid
             // profile are for display only.
             EXPECT_EQ(s.ProfilePort, "8010");
             EXPECT_EQ(s.ImageRef, kImage);
             // Knowing the image name is not enough to have it looked up. An invalid profile
             // leaves the image unchecked even though Docker answers and a runner is there.
             EXPECT_FALSE(s.ImageChecked);
             EXPECT_TRUE(seen.image.calls.empty());
           }},
      {.what = "an unreadable profile shows no GPU layout",
       .state = [](const StateFixture& fx) { fx.SetMarker(fx.Mkdir("profiles/dir.env")); },
       .want_from_profile = false,
       .want_state = "offline / stopped",
       .check =
           [](const LiveStatus& s, const Seen&, const StateFixture&) {
             // The marker points at a directory named like a profile. The path exists, so the
             // profile counts as found, but there is nothing to parse and the layout fields stay
             // empty.
             EXPECT_TRUE(s.ProfileFound);
             EXPECT_EQ(s.ProfileStatus, "invalid (could not parse profile)");
             EXPECT_EQ(s.TPSize, "");
             EXPECT_EQ(s.ZEAffinityMask, "");
           }},
  });
}

// Three fields must be read together: ImageRef comes from the profile, ImageChecked says that
// Docker was asked, and ImagePresent means something only when ImageChecked is true. The cases
// take away one precondition of the lookup at a time.
TEST(LiveStatus, ImageAndPCIe) {
  RunLiveCases({
      {.what = "the image is installed",
       .want_state = "offline / stopped",
       .check =
           [](const LiveStatus& s, const Seen& seen, const StateFixture&) {
             EXPECT_TRUE(s.DockerReachable);
             EXPECT_EQ(s.ImageRef, kImage);
             EXPECT_TRUE(s.ImageChecked);
             EXPECT_TRUE(s.ImagePresent);
             EXPECT_EQ(seen.image.calls, std::vector<std::string>{kInspect});
             // The read-only runner is never asked for the image.
             for (const auto& call : seen.read.calls) EXPECT_NE(call, kInspect);
           }},
      {.what = "the image is missing",
       .image_present = false,
       .want_state = "offline / stopped",
       .check =
           [](const LiveStatus& s, const Seen& seen, const StateFixture&) {
             // Checked and not present is a firm "missing". The cases below leave both fields
             // false, which only says that nobody looked.
             EXPECT_TRUE(s.ImageChecked);
             EXPECT_FALSE(s.ImagePresent);
             EXPECT_EQ(seen.image.calls, std::vector<std::string>{kInspect});
           }},
      // Nothing answers on the port, but what Docker did not tell is not
      // known to be absent: the profile's container may be starting.
      {.what = "docker unreachable",
       .host = [](FakeReadRunner& r) { r.results.erase(kDockerInfo); },
       .want_state = "unknown",
       .check =
           [](const LiveStatus& s, const Seen& seen, const StateFixture&) {
             EXPECT_FALSE(s.DockerReachable);
             // The reference is still known because it is read from the profile, not from Docker.
             EXPECT_EQ(s.ImageRef, kImage);
             EXPECT_FALSE(s.ImageChecked);
             EXPECT_FALSE(s.ImagePresent);
             EXPECT_TRUE(seen.image.calls.empty());
           }},
      {.what = "no read runner",
       .no_read = true,
       .want_state = "offline / stopped",
       .check =
           [](const LiveStatus& s, const Seen& seen, const StateFixture&) {
             // With no runner Docker counts as not checked, so the state stays "offline / stopped"
             // and does not become "unknown". The image runner was supplied but stays unused,
             // since Docker was never seen to be reachable.
             EXPECT_FALSE(s.DockerChecked || s.DockerReachable || s.TmuxChecked);
             EXPECT_EQ(s.ImageRef, kImage);
             EXPECT_FALSE(s.ImageChecked);
             EXPECT_TRUE(seen.image.calls.empty());
           }},
      {.what = "no image runner",
       .no_image_runner = true,
       .want_state = "offline / stopped",
       .check =
           [](const LiveStatus& s, const Seen&, const StateFixture&) {
             EXPECT_TRUE(s.DockerReachable);
             EXPECT_EQ(s.ImageRef, kImage);
             EXPECT_FALSE(s.ImageChecked || s.ImagePresent);
           }},
      {.what = "a profile without an image",
       .state =
           [](const StateFixture& fx) {
             fx.ActivateProfile({{"IMAGE", std::nullopt}});
           },
       .want_from_profile = false,
       .want_state = "offline / stopped",
       .check =
           [](const LiveStatus& s, const Seen& seen, const StateFixture&) {
             // IMAGE is a required key, so removing it makes the whole profile invalid. That is
             // why this case also expects the port not to come from the profile.
             EXPECT_EQ(s.ImageRef, "");
             EXPECT_FALSE(s.ImageChecked);
             EXPECT_TRUE(seen.image.calls.empty());
           }},
      {.what = "no PCIe runner",
       .want_state = "offline / stopped",
       .check =
           [](const LiveStatus& s, const Seen& seen, const StateFixture&) {
             EXPECT_FALSE(s.PCIeChecked);
             // Comparing with a default-constructed status makes sure that no field at all was
             // filled in without a runner.
             EXPECT_EQ(s.PCIe, probe::PCIeStatus{});
             EXPECT_TRUE(seen.pcie.calls.empty());
           }},
      {.what = "a PCIe runner",
       .no_pcie_runner = false,
       .want_state = "offline / stopped",
       .check =
           [](const LiveStatus& s, const Seen& seen, const StateFixture&) {
             // Success with an empty device list shows that the reply was parsed, and that finding
             // no devices is not treated as a failure.
             EXPECT_TRUE(s.PCIeChecked);
             EXPECT_TRUE(s.PCIe.Success);
             EXPECT_TRUE(s.PCIe.Devices.empty());
             EXPECT_EQ(seen.pcie.calls, std::vector<std::string>{"xpu-smi discovery -j"});
           }},
  });
}

// The counterpart of the Gather case in which both files are absent. The log and the launch
// snapshot are written before the pass, because the status describes the files as they are when it
// is gathered.
TEST(LiveStatus, LogAndLaunchSnapshot) {
  StateFixture fx;
  fx.ActivateProfile();
  fx.Write("logs/current.log", "INFO started\n");
  fx.WriteLastLaunch("vllm-test", "Qwen/Qwen3-8B");
  FakeReadRunner read;
  HealthyHost(read);
  const LiveStatus s =
      GatherLiveStatus(sys::Context::Background(), LiveStatusOptions{.Home = fx.Home(),
                                                                     .Read = &read,
                                                                     .Port = FakePorts{}.Func(),
                                                                     .Health = FakeCheck{}.Func(),
                                                                     .Models = FakeCheck{}.Func()});
  EXPECT_TRUE(s.LogExists);
  EXPECT_TRUE(s.Launch.Exists);
  EXPECT_EQ(s.Launch.Get("CONTAINER_NAME"), "vllm-test");
  EXPECT_EQ(s.Launch.Get("MODEL"), "Qwen/Qwen3-8B");
  // Ties the path helper to the file the fixture wrote, which is also the path RunLiveCases
  // expects in Launch.Path. If the two drifted apart, a launch could be recorded in one place and
  // looked up in another.
  EXPECT_EQ(launchSnapshotPath(installer::Resolve(fx.Home())), fx.Path("logs/last_launch.env"));
}

// The real HTTP checks stand in when none are given: a loopback server on the
// configured port is reached, and a port where nothing listens gives errors.
TEST(LiveStatus, DefaultChecks) {
  testkit::HttpServer server;
  server.Reply("GET", "/health", {.status = 200, .body = ""});
  // The id of the single entry in data is what must come back as LiveModel.
  server.Reply("GET", "/v1/models",
               {.status = 200, .body = R"({"object":"list","data":[{"id":"Qwen3-8B"}]})"});
  server.Start();
  struct Case {
    std::string what;
    int port;
    std::string want_state;
    std::string want_model;
    bool want_err;
  };
  const Case cases[] = {
      {"a server on the configured port", server.port(), "running", "Qwen3-8B", false},
      {"nothing on the configured port", testkit::FreePort(), "offline / stopped", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No profile is activated, so DefaultPort decides where the checks go and no container or
    // window can affect the state. A server that names a model is then "running", not foreign.
    StateFixture fx;
    const LiveStatus s = GatherLiveStatus(
        sys::Context::Background(),
        LiveStatusOptions{.Home = fx.Home(), .Port = FakePorts{}.Func(), .DefaultPort = c.port});
    EXPECT_EQ(s.Port, c.port);
    EXPECT_EQ(s.State, c.want_state);
    EXPECT_EQ(s.LiveModel, c.want_model);
    // Err must be empty exactly when the server answered, so the same flag serves both checks.
    EXPECT_EQ(!s.Health.Err.empty(), c.want_err);
    EXPECT_EQ(!s.Models.Err.empty(), c.want_err);
  }
}

// The image check through the real image runner over a fake docker that
// answers "image inspect" the way the engine does: a JSON array for an
// installed image, "[]" and a daemon error with status 1 for a missing one.
TEST(LiveStatus, ImageThroughTheImageRunner) {
  // Has to differ from kImage, or the fake docker would take its first inspect branch and report
  // the image as installed.
  const std::string missing = "intel/llm-scaler-vllm:no-such-tag";
  struct Case {
    std::string what;
    std::string image;
    bool want_present;
  };
  const Case cases[] = {
      {"installed", kImage, true},
      {"missing", missing, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::FakePath path;
    // The shell takes the first pattern that matches, so the exact image has to come before the
    // wildcard that reports any other as missing. The raw string is closed and reopened around
    // kImage to place the name inside the quoted pattern. A command the script does not know ends
    // with status 2, so an unexpected call cannot pass for an answer.
    path.Add("docker", {.then = R"sh(
case "$*" in
  info) echo "Server Version: 27.5.1"; exit 0 ;;
  "image inspect )sh" + kImage + R"sh(")
    echo '[{"Id":"sha256:947675971607251f0a2ac22826a2f5ee05d7d671fa4ef89b46ba0f8919ce6eb0"}]'
    exit 0 ;;
  "image inspect "*)
    echo '[]'
    echo "Error response from daemon: no such image: $3: No such image: $3" >&2
    exit 1 ;;
esac
exit 2
)sh"});
    StateFixture fx;
    fx.ActivateProfile({{"IMAGE", c.image}});
    // The general Docker questions go to this fake and do not reach the script, so the journal
    // below holds only what the image runner ran.
    FakeReadRunner read;
    HealthyHost(read);
    const installer::ExecImageRunner images;
    const LiveStatus s = GatherLiveStatus(sys::Context::Background(),
                                          LiveStatusOptions{.Home = fx.Home(),
                                                            .Read = &read,
                                                            .Image = &images,
                                                            .Port = FakePorts{}.Func(),
                                                            .Health = FakeCheck{}.Func(),
                                                            .Models = FakeCheck{}.Func()});
    EXPECT_EQ(s.ImageRef, c.image);
    EXPECT_TRUE(s.ImageChecked);
    EXPECT_EQ(s.ImagePresent, c.want_present);
    // The image runner asks docker info itself before it inspects, and the order is part of the
    // expectation. A missing image gives the same two commands, so a failed inspect is neither
    // repeated nor followed by a pull.
    EXPECT_EQ(path.Journal(),
              (std::vector<std::string>{"docker info", "docker image inspect " + c.image}));
  }
}

}  // namespace live_status_test
}  // namespace
}  // namespace varnex::runtimeops
