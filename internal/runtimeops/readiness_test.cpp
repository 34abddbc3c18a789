/*
 * Runs GatherReadiness against a fixture state root and scripted fakes, and checks the verdict,
 * the notes and which fakes were asked. Two tables of ReadyCase rows go through RunReadyCases: the
 * first stops at the profile, the second goes on to port, Docker, tmux and HTTP. Later tests take
 * the snapshot files, the model-name comparison and the tmux lookup by themselves. The last one
 * replaces the HTTP fakes with the real probes and a loopback server. Notes are mostly compared as
 * whole lists, so an extra, missing or reworded note fails a case.
 */
#include "internal/runtimeops/readiness.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>

#include "internal/runtimeops/fakes_test.hpp"

namespace varnex::runtimeops {
namespace {

using namespace testfakes;

// The fakes record the URL they were handed, so cases compare the recorded list with this value.
// No server is contacted through it, since the checks that receive it here are fakes.
const std::string kBase = "http://127.0.0.1:8000";
// Full text of the note, compared exactly. It is a remark only: in the snapshot test the state
// stays "ready" while this note is present.
const std::string kDiffersNote =
    "the active profile differs from the most recent launch preview snapshot";
const std::string kBadPortNote = "profile PORT is not a valid number; port state is unknown";

// Builds the expected note around the served name. The same text is expected with the state
// "foreign runtime" and with "running", because our own running container decides the state but
// does not silence the note.
std::string ForeignNote(const std::string& served) {
  return "a server is responding on the port, but it is serving " + served +
         ", not the active profile's model — a different runtime owns the port";
}

/// What a readiness check asked of its fakes.
struct Asked {
  // These are references into the fakes of one RunReadyCases pass, so an Asked must not be kept
  // after the check function returns.
  const FakeReadRunner& read;
  const std::vector<int>& ports;
  const std::vector<std::string>& health;
  const std::vector<std::string>& models;
};

// One row of a readiness table. Rows use designated initializers, which C++ accepts only in
// declaration order, so moving a field here means reordering the rows that set it.
struct ReadyCase {
  std::string what;
  // Replaces the default setup instead of adding to it. A row that wants an empty state root
  // therefore passes a function that does nothing.
  std::function<void(const StateFixture&)> state;  ///< default: a valid active profile
  std::function<void(FakeReadRunner&)> host;       ///< on top of a healthy host
  // Hands GatherReadiness a null runner, which differs from a runner whose commands fail: the
  // Docker and tmux checks are then not made at all.
  bool no_read = false;
  // Number of listeners the fake port probe reports; 0 means the port is free.
  int listeners = 0;
  std::optional<probe::Result> health = NoAnswer();  ///< nullopt: no health check given
  std::optional<probe::Result> models = NoAnswer();  ///< nullopt: no model-list check given
  std::string base = kBase;
  // An unset value would be the empty string and match no state these tests expect, so each row
  // names its state.
  std::string want_state;
  std::vector<std::string> want_notes;
  // Optional extra checks for a row; state, notes and paths are compared for all rows without it.
  std::function<void(const Readiness&, const Asked&, const StateFixture&)> check;
};

// Builds a new state root and new fakes for each row, so recorded calls and files do not leak from
// one row into the next. The row's name is put on the trace because a failure is reported at the
// shared lines below.
void RunReadyCases(const std::vector<ReadyCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StateFixture fx;
    if (c.state) {
      c.state(fx);
    } else {
      fx.ActivateProfile();
    }
    FakeReadRunner read;
    HealthyHost(read);
    // Runs after HealthyHost so that a row can overwrite or erase single answers and keep the rest
    // of the healthy ones.
    if (c.host) c.host(read);
    FakePorts ports{.listeners = c.listeners};
    FakeCheck health, models;
    // When the optional is empty the fake keeps its own result, which does not matter: an empty
    // CheckFunc is passed below in its place.
    if (c.health) health.result = *c.health;
    if (c.models) models.result = *c.models;
    // Three ways of having no answer are kept apart here: a null runner, an empty check function,
    // and a check that was given but failed.
    const Readiness r = GatherReadiness(
        sys::Context::Background(), fx.Home(), c.no_read ? nullptr : &read, ports.Func(),
        c.health ? health.Func() : probe::CheckFunc(), c.models ? models.Func() : probe::CheckFunc(),
        c.base);
    EXPECT_EQ(r.State, c.want_state);
    EXPECT_EQ(r.Notes, c.want_notes);
    // The five paths are filled in whatever the outcome, even with no marker or no profile, so a
    // caller can show where each file is expected.
    EXPECT_EQ(r.MarkerPath, fx.Path(".current_profile"));
    EXPECT_EQ(r.LogPath, fx.Path("logs/current.log"));
    EXPECT_EQ(r.SnapshotEnvPath, fx.Path("logs/last_launch.env"));
    EXPECT_EQ(r.SnapshotCommandPath, fx.Path("logs/last_launch_command.txt"));
    EXPECT_EQ(r.SnapshotProfilePathPath, fx.Path("logs/last_launch_profile_path.txt"));
    if (c.check) c.check(r, Asked{read, *ports.asked, *health.asked, *models.asked}, fx);
  }
}

// The check ended before anything outside the state root was asked.
void NothingProbed(const Readiness& r, const Asked& a, const StateFixture&) {
  // Looks at both sides. Empty call lists show that nothing was run, and the false flags show that
  // the result does not claim a check that was not made.
  EXPECT_TRUE(a.read.calls.empty());
  EXPECT_TRUE(a.ports.empty());
  EXPECT_TRUE(a.health.empty());
  EXPECT_TRUE(a.models.empty());
  EXPECT_FALSE(r.PortChecked);
  EXPECT_FALSE(r.DockerChecked);
  EXPECT_FALSE(r.TmuxChecked);
  EXPECT_FALSE(r.HealthChecked);
  EXPECT_FALSE(r.ModelsChecked);
}

// Rows that end at the profile: no usable marker, a marker to a missing file, or a file lacking a
// required key. The host is healthy in all of them, so an early end comes from the profile and not
// from a failing probe.
TEST(Readiness, ProfileStates) {
  RunReadyCases({
      {.what = "no marker",
       .state = [](const StateFixture&) {},
       .want_state = "missing active profile",
       .check =
           [](const Readiness& r, const Asked& a, const StateFixture& fx) {
             NothingProbed(r, a, fx);
             EXPECT_EQ(r.ProfileStatus, "no active profile set");
             EXPECT_EQ(r.ActiveProfilePath, "");
             EXPECT_FALSE(r.ProfileFound);
           }},
      {.what = "a blank marker with a snapshot of some profile",
       .state =
           [](const StateFixture& fx) {
             // Blanks, a tab and newlines trim to nothing, so this marker counts as no marker and
             // not as a path that is missing.
             fx.SetMarker(" \n\t\n");
             fx.Write("logs/last_launch_profile_path.txt", "/elsewhere.env\n");
           },
       .want_state = "missing active profile",
       .check =
           [](const Readiness& r, const Asked& a, const StateFixture& fx) {
             NothingProbed(r, a, fx);
             // The file's existence is still recorded, but with no active profile there is nothing
             // to compare it with. Hence SnapshotProfileChecked stays false and no note about a
             // differing snapshot appears.
             EXPECT_TRUE(r.SnapshotProfilePathExists);
             EXPECT_FALSE(r.SnapshotProfileChecked);
           }},
      {.what = "marker names a removed profile",
       .state =
           [](const StateFixture& fx) {
             const std::string p = fx.ActivateProfile();
             // Removing the file after activation leaves the marker pointing at a path that no
             // longer exists.
             std::remove(p.c_str());
           },
       .want_state = "missing profile file",
       .check =
           [](const Readiness& r, const Asked& a, const StateFixture& fx) {
             NothingProbed(r, a, fx);
             EXPECT_EQ(r.ProfileStatus, "marker points to a missing file");
             // The path from the marker is reported although the file is gone, so the user can see
             // which profile is missing.
             EXPECT_EQ(r.ActiveProfilePath, fx.Path("profiles/generated/test.env"));
             EXPECT_FALSE(r.ProfileFound);
           }},
      {.what = "a removed profile still gets the snapshot note",
       .state =
           [](const StateFixture& fx) {
             const std::string p = fx.ActivateProfile();
             std::remove(p.c_str());
             // The comparison needs only the two paths, not the profile's content, so it still
             // happens when the profile file is missing.
             fx.Write("logs/last_launch_profile_path.txt", "/other.env");
           },
       .want_state = "missing profile file",
       .want_notes = {kDiffersNote},
       .check = NothingProbed},
      {.what = "profile without DTYPE",
       .state =
           [](const StateFixture& fx) {
             // The nullopt override leaves the profile without DTYPE, while ZE_AFFINITY_MASK is
             // added so that its way into the result can be checked too.
             fx.ActivateProfile({{"DTYPE", std::nullopt}, {"ZE_AFFINITY_MASK", "0,1"}});
           },
       .want_state = "profile invalid",
       .want_notes = {"required profile field \"DTYPE\" is missing or empty"},
       .check =
           [](const Readiness& r, const Asked& a, const StateFixture& fx) {
             NothingProbed(r, a, fx);
             EXPECT_EQ(r.ProfileStatus, "invalid (required launch keys missing)");
             // An invalid profile still counts as found, and the fields that could be read are
             // filled in below.
             EXPECT_TRUE(r.ProfileFound);
             EXPECT_EQ(r.ProfileName, "test");
             EXPECT_EQ(r.Model, "Qwen/Qwen3-8B");
             EXPECT_EQ(r.Image, kImage);
             EXPECT_EQ(r.Container, "vllm-test");
             EXPECT_EQ(r.Port, "8000");
             EXPECT_EQ(r.TPSize, "1");
             EXPECT_EQ(r.ZEAffinityMask, "0,1");
             // Port keeps the text "8000" while PortNum stays 0: the number is not worked out for
             // a profile that lacks a required key.
             EXPECT_EQ(r.PortNum, 0);
           }},
  });
}

// Stands outside the table because the note ends in a reason whose wording is not fixed here,
// while the table compares notes exactly.
TEST(Readiness, UnparsableProfileNote) {
  StateFixture fx;
  // A directory with a profile's name exists, so it passes the check for a missing file, but it
  // cannot be read as one. This gives a parse failure without relying on file permissions.
  fx.SetMarker(fx.Mkdir("profiles/dir.env") + "\n");
  FakeReadRunner read;
  FakeCheck health;
  // One fake serves as both the health and the model-list check, so the single empty list at the
  // end covers both.
  const Readiness r = GatherReadiness(sys::Context::Background(), fx.Home(), &read,
                                      FakePorts{}.Func(), health.Func(), health.Func(), kBase);
  EXPECT_EQ(r.State, "profile invalid");
  EXPECT_EQ(r.ProfileStatus, "invalid (could not parse profile)");
  EXPECT_TRUE(r.ProfileFound);
  ASSERT_EQ(r.Notes.size(), 1u);
  EXPECT_TRUE(r.Notes[0].starts_with("profile could not be parsed: ")) << r.Notes[0];
  // Something must follow the prefix; a note without a reason would pass the check above.
  EXPECT_GT(r.Notes[0].size(), std::string("profile could not be parsed: ").size());
  EXPECT_TRUE(read.calls.empty());
  EXPECT_TRUE(health.asked->empty());
}

// Rows with a valid profile, which show the order of precedence. Our running container wins over a
// foreign model, a busy port and an unreadable PORT. A healthy server with another model wins over
// a busy port. With nothing running and the port free, a silent Docker prevents "ready".
TEST(Readiness, RuntimeStates) {
  const auto running_ps = [](FakeReadRunner& r) {
    // A row of the short listing: id, name, image and state, separated by bars.
    r.results[kPs4] = Ok("4ebb|vllm-test|" + kImage + "|running\n");
  };
  // The server that answers is the profile's own: its launch labelled the
  // container that publishes the port.
  const auto own_server = [](FakeReadRunner& r) {
    // A row of the labelled listing: id, name, image, state and published ports, then the launch's
    // labels for managed, port, profile path and profile name. The port in it has to agree with
    // the one in kBase for the server to count as the profile's own.
    r.results[kPs7] = Ok("4ebb|vllm-test|" + kImage + "|running|" + Published(8000) +
                         "|true|8000|test.env|test\n");
  };
  RunReadyCases({
      {.what = "nothing answers and the port is free",
       .want_state = "ready",
       .check =
           [](const Readiness& r, const Asked& a, const StateFixture&) {
             EXPECT_EQ(r.ProfileStatus, "found");
             EXPECT_EQ(r.PortNum, 8000);
             // The probe is asked once, and with the number parsed from the profile's PORT.
             EXPECT_EQ(a.ports, std::vector<int>{8000});
             EXPECT_TRUE(r.PortChecked);
             EXPECT_FALSE(r.PortBusy);
             EXPECT_TRUE(r.DockerChecked && r.DockerReachable);
             EXPECT_FALSE(r.ContainerFound);
             EXPECT_TRUE(r.TmuxChecked && r.TmuxAvailable && r.TmuxSession);
             // HealthChecked says that the check ran, HealthOK that it succeeded. A failed check
             // is thus told apart from one that was not made.
             EXPECT_TRUE(r.HealthChecked);
             EXPECT_FALSE(r.HealthOK);
             EXPECT_TRUE(r.ModelsChecked);
             EXPECT_EQ(r.ServedModel, "");
             EXPECT_EQ(a.health, std::vector<std::string>{kBase});
             EXPECT_EQ(a.models, std::vector<std::string>{kBase});
           }},
      {.what = "a listener on the port",
       .listeners = 2,
       .want_state = "port busy",
       .check =
           [](const Readiness& r, const Asked&, const StateFixture&) {
             EXPECT_TRUE(r.PortBusy);
             // The count is passed on as it is, not reduced to busy or free.
             EXPECT_EQ(r.PortListeners, 2);
           }},
      {.what = "the container runs while nothing answers",
       .host = running_ps,
       .listeners = 1,
       .want_state = "running",
       .check =
           [](const Readiness& r, const Asked&, const StateFixture&) {
             // The port has a listener here too, but the running container accounts for it, so the
             // state is not "port busy".
             EXPECT_TRUE(r.ContainerFound && r.ContainerRunning);
             EXPECT_EQ(r.ContainerState, "running");
           }},
      {.what = "a stopped container of the profile",
       .host = [](FakeReadRunner& r) { r.results[kPs4] = Ok("4ebb|vllm-test|x|exited\n"); },
       .want_state = "ready",
       .check =
           [](const Readiness& r, const Asked&, const StateFixture&) {
             EXPECT_TRUE(r.ContainerFound);
             EXPECT_FALSE(r.ContainerRunning);
             EXPECT_EQ(r.ContainerState, "exited");
           }},
      {.what = "a server serving the profile's model by its base name",
       .state =
           [](const StateFixture& fx) {
             // The base name of MODEL is "Qwen__Qwen3-8B", which is not what the server reports.
             // The match comes from MODEL_SOURCE, whose part after the slash is "Qwen3-8B".
             fx.ActivateProfile({{"MODEL", "/models/Qwen__Qwen3-8B"},
                                 {"MODEL_SOURCE", "Qwen/Qwen3-8B"}});
           },
       .host = own_server,
       .listeners = 1,
       .health = Answered(200),
       .models = Answered(200, "Qwen3-8B"),
       .want_state = "running",
       .check =
           [](const Readiness& r, const Asked&, const StateFixture&) {
             EXPECT_TRUE(r.HealthOK);
             EXPECT_EQ(r.ServedModel, "Qwen3-8B");
             EXPECT_TRUE(r.ServedModelMatches);
           }},
      {.what = "the served model in another letter case",
       .state =
           [](const StateFixture& fx) {
             fx.ActivateProfile({{"MODEL", "/models/Qwen__Qwen3-8B"},
                                 {"MODEL_SOURCE", "Qwen/Qwen3-8B"}});
           },
       .host = own_server,
       .health = Answered(200),
       .models = Answered(200, "  qwen3-8b \n"),
       .want_state = "running",
       .check =
           [](const Readiness& r, const Asked&, const StateFixture&) {
             // The name is reported trimmed but in the server's own letter case; case is ignored
             // only in the comparison.
             EXPECT_EQ(r.ServedModel, "qwen3-8b");
             EXPECT_TRUE(r.ServedModelMatches);
           }},
      {.what = "a server serving another model",
       .listeners = 1,
       .health = Answered(200),
       .models = Answered(200, "meta-llama/Llama-3.1-8B"),
       .want_state = "foreign runtime",
       .want_notes = {ForeignNote("meta-llama/Llama-3.1-8B")},
       .check =
           [](const Readiness& r, const Asked&, const StateFixture&) {
             EXPECT_FALSE(r.ServedModelMatches);
           }},
      {.what = "our container runs even though another model answers",
       .host = running_ps,
       .health = Answered(200),
       .models = Answered(200, "other-model"),
       .want_state = "running",
       .want_notes = {ForeignNote("other-model")}},
      {.what = "a healthy server whose model list fails",
       .host = own_server,
       .health = Answered(200),
       .models = Answered(500),
       .want_state = "running"},
      {.what = "a healthy server listing no model",
       .host = own_server,
       .health = Answered(200),
       .models = Answered(200),
       .want_state = "running"},
      {.what = "a foreign model while the health check fails is no runtime",
       .health = Answered(503),
       .models = Answered(200, "other-model"),
       .want_state = "ready",
       .check =
           [](const Readiness& r, const Asked&, const StateFixture&) {
             EXPECT_TRUE(r.HealthChecked);
             // A model list alone does not make a runtime. The foreign name is still reported, but
             // without a passing health check it changes neither the state nor the notes.
             EXPECT_FALSE(r.HealthOK);
             EXPECT_EQ(r.ServedModel, "other-model");
           }},
      {.what = "a foreign model without a health check is no runtime",
       .health = std::nullopt,
       .models = Answered(200, "other-model"),
       .want_state = "ready",
       .check =
           [](const Readiness& r, const Asked&, const StateFixture&) {
             // A health check that was not given counts like one that failed: the foreign model is
             // not held against the profile.
             EXPECT_FALSE(r.HealthChecked);
             EXPECT_TRUE(r.ModelsChecked);
           }},
      {.what = "PORT 80a",
       .state = [](const StateFixture& fx) { fx.ActivateProfile({{"PORT", "80a"}}); },
       .listeners = 1,
       .want_state = "unknown",
       .want_notes = {kBadPortNote},
       .check =
           [](const Readiness& r, const Asked& a, const StateFixture&) {
             EXPECT_EQ(r.Port, "80a");
             // The text must be a number as a whole, so "80a" is not read as 80 and the number
             // stays 0.
             EXPECT_EQ(r.PortNum, 0);
             // With no number there is nothing to probe, so the listener set up for this row goes
             // unseen. The state is therefore "unknown" and not "port busy".
             EXPECT_FALSE(r.PortChecked);
             EXPECT_FALSE(r.PortBusy);
             EXPECT_TRUE(a.ports.empty());
           }},
      {.what = "PORT 80a with the container running",
       .state = [](const StateFixture& fx) { fx.ActivateProfile({{"PORT", "80a"}}); },
       .host = running_ps,
       .want_state = "running",
       .want_notes = {kBadPortNote}},
      {.what = "PORT 80a with a server answering",
       .state = [](const StateFixture& fx) { fx.ActivateProfile({{"PORT", "80a"}}); },
       .host = own_server,
       .health = Answered(200),
       .models = Answered(200, "Qwen/Qwen3-8B"),
       .want_state = "running",
       .want_notes = {kBadPortNote}},
      {.what = "PORT 65536 is not a port",
       .state = [](const StateFixture& fx) { fx.ActivateProfile({{"PORT", "65536"}}); },
       .want_state = "unknown",
       .want_notes = {kBadPortNote}},
      {.what = "PORT with blanks around it",
       .state = [](const StateFixture& fx) { fx.ActivateProfile({{"PORT", " 8010 "}}); },
       .want_state = "ready",
       .check =
           [](const Readiness& r, const Asked& a, const StateFixture&) {
             // The blanks around the number are trimmed first, so " 8010 " is probed as 8010.
             EXPECT_EQ(r.PortNum, 8010);
             EXPECT_EQ(a.ports, std::vector<int>{8010});
           }},
      {.what = "no read runner",
       .no_read = true,
       .listeners = 1,
       .want_state = "port busy",
       .check =
           [](const Readiness& r, const Asked& a, const StateFixture&) {
             EXPECT_TRUE(a.read.calls.empty());
             // Without a runner Docker is not checked, which is not the same as Docker failing to
             // answer; the state is not "docker unavailable".
             EXPECT_FALSE(r.DockerChecked || r.DockerReachable || r.ContainerFound);
             EXPECT_FALSE(r.TmuxChecked || r.TmuxAvailable || r.TmuxSession);
             // The port probe does not go through the runner, so it still finds the listener and
             // decides the state.
             EXPECT_TRUE(r.PortChecked);
           }},
      {.what = "no read runner and a server of the profile",
       .no_read = true,
       .health = Answered(200),
       .models = Answered(200, "Qwen/Qwen3-8B"),
       .want_state = "running"},
      {.what = "an empty base URL runs neither HTTP check",
       .health = Answered(200),
       .models = Answered(200, "other-model"),
       .base = "",
       .want_state = "ready",
       .check =
           [](const Readiness& r, const Asked& a, const StateFixture&) {
             // Both fakes would have answered, and the model would have been foreign. The empty
             // URL keeps them from being called, so the result shows no trace of either.
             EXPECT_TRUE(a.health.empty());
             EXPECT_TRUE(a.models.empty());
             EXPECT_FALSE(r.HealthChecked || r.HealthOK || r.ModelsChecked);
             EXPECT_EQ(r.ServedModel, "");
           }},
      {.what = "no HTTP checks given",
       .health = std::nullopt,
       .models = std::nullopt,
       .want_state = "ready",
       .check =
           [](const Readiness& r, const Asked&, const StateFixture&) {
             EXPECT_FALSE(r.HealthChecked || r.ModelsChecked);
           }},
      // Nothing known of the container: no "ready" on a Docker that is silent.
      {.what = "docker down and no tmux server",
       .host =
           [](FakeReadRunner& r) {
             // Erasing the scripted answer makes the command fail, which is the "exited with
             // status 1" in the expected note.
             r.results.erase(kDockerInfo);
             r.results.erase(kTmuxLs);
           },
       .want_state = "docker unavailable",
       .want_notes = {"Docker did not answer (exited with status 1), so whether the container "
                      "vllm-test exists or runs is unknown; nothing can be started until Docker "
                      "answers"},
       .check =
           [](const Readiness& r, const Asked&, const StateFixture&) {
             // Checked yet not reachable: this pair separates a Docker that did not answer from
             // one that was not asked.
             EXPECT_TRUE(r.DockerChecked);
             EXPECT_FALSE(r.DockerReachable || r.ContainerFound);
             EXPECT_TRUE(r.TmuxChecked);
             EXPECT_FALSE(r.TmuxAvailable || r.TmuxSession);
           }},
  });
}

TEST(Readiness, SnapshotFiles) {
  // One set of snapshot files and what should be read from it. All rows have a valid profile and a
  // healthy host, so the differences come from the files alone.
  struct Case {
    std::string what;
    std::vector<std::string> files;      ///< written under logs/
    std::string profile_path_content;    ///< "ACTIVE" stands for the active profile's path
    // True only when all three files are present; two of three are not enough.
    bool want_available;
    // Depends on the profile path file alone: when it exists it is compared, even if it is empty.
    bool want_checked;
    // Independent of want_available: in the row with two files the paths match although the
    // preview is incomplete.
    bool want_matches;
    std::vector<std::string> want_notes;
  };
  const std::vector<Case> cases = {
      {"no snapshot", {}, "", false, false, false, {}},
      {"all three of the active profile",
       {"last_launch.env", "last_launch_command.txt", "last_launch_profile_path.txt"},
       "ACTIVE\n",
       true,
       true,
       true,
       {}},
      {"two of three",
       {"last_launch.env", "last_launch_profile_path.txt"},
       "  ACTIVE  \n",
       false,
       true,
       true,
       {}},
      {"the snapshot of another profile",
       {"last_launch.env", "last_launch_command.txt", "last_launch_profile_path.txt"},
       "/home/x/varnex/profiles/generated/other.env\n",
       true,
       true,
       false,
       {kDiffersNote}},
      {"an empty profile path file",
       {"last_launch_profile_path.txt"},
       "",
       false,
       true,
       false,
       {kDiffersNote}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StateFixture fx;
    const std::string active = fx.ActivateProfile();
    std::string content = c.profile_path_content;
    // The real path is known only once the fixture exists, so the rows carry a six-letter
    // placeholder that is swapped here. Blanks around it stay, which tests the trimming.
    if (auto at = content.find("ACTIVE"); at != std::string::npos) {
      content.replace(at, 6, active);
    }
    for (const auto& f : c.files) {
      // Only the path file's content matters to these checks; the other two just have to exist.
      fx.Write("logs/" + f, f == "last_launch_profile_path.txt" ? content : "x\n");
    }
    FakeReadRunner read;
    HealthyHost(read);
    const Readiness r = GatherReadiness(sys::Context::Background(), fx.Home(), &read,
                                        FakePorts{}.Func(), FakeCheck{}.Func(),
                                        FakeCheck{}.Func(), kBase);
    // A missing, partial or differing snapshot leads at most to a note and does not change the
    // state.
    EXPECT_EQ(r.State, "ready");
    EXPECT_EQ(r.LaunchPreviewAvailable, c.want_available);
    EXPECT_EQ(r.SnapshotProfileChecked, c.want_checked);
    EXPECT_EQ(r.SnapshotProfileMatches, c.want_matches);
    EXPECT_EQ(r.Notes, c.want_notes);
    const auto has = [&](const std::string& f) {
      return std::find(c.files.begin(), c.files.end(), f) != c.files.end();
    };
    EXPECT_EQ(r.SnapshotEnvExists, has("last_launch.env"));
    EXPECT_EQ(r.SnapshotCommandExists, has("last_launch_command.txt"));
    EXPECT_EQ(r.SnapshotProfilePathExists, has("last_launch_profile_path.txt"));
    if (c.want_checked) {
      // The path is reported trimmed, so "  ACTIVE  \n" gives the bare path; an empty file gives
      // an empty path that still counts as checked.
      EXPECT_EQ(r.SnapshotProfilePath, std::string(sys::TrimSpace(content)));
    }
  }
}

// The served name may equal a whole profile value or its last path part, ignoring letter case and
// outer blanks. MODEL, MODEL_SOURCE and SERVED_MODEL_NAME count; other keys do not.
TEST(Readiness, ModelMatchesProfile) {
  struct Case {
    std::string served;
    installer::ProfileEnv profile;
    bool want;
  };
  // A trailing slash is dropped before the last part is taken, so "/models/Qwen__Qwen3-8B/"
  // matches "Qwen__Qwen3-8B". Parts of a name do not match: "Qwen" is only the owner, "Qwen3" only
  // a beginning, and "Qwen3-8B-Instruct" is longer than the model. Blank names match nothing, not
  // even a blank MODEL.
  const Case cases[] = {
      {"Qwen/Qwen3-8B", {{"MODEL", "Qwen/Qwen3-8B"}}, true},
      {"Qwen3-8B", {{"MODEL", "Qwen/Qwen3-8B"}}, true},
      {"QWEN3-8b", {{"MODEL", "Qwen/Qwen3-8B"}}, true},
      {" Qwen3-8B\n", {{"MODEL", " Qwen/Qwen3-8B "}}, true},
      {"Qwen3-8B", {{"MODEL", "/models/Qwen__Qwen3-8B/"}, {"MODEL_SOURCE", "Qwen/Qwen3-8B"}}, true},
      {"Qwen__Qwen3-8B", {{"MODEL", "/models/Qwen__Qwen3-8B/"}}, true},
      {"qwen", {{"MODEL", "/models/Qwen__Qwen3-8B"}, {"SERVED_MODEL_NAME", "QWEN"}}, true},
      {"Qwen", {{"MODEL", "Qwen/Qwen3-8B"}}, false},
      {"Qwen3", {{"MODEL", "Qwen/Qwen3-8B"}}, false},
      {"Qwen3-8B-Instruct", {{"MODEL", "Qwen/Qwen3-8B"}}, false},
      {"", {{"MODEL", ""}}, false},
      {"  ", {{"MODEL", "Qwen/Qwen3-8B"}}, false},
      {"Qwen3-8B", {}, false},
      {"Qwen3-8B", {{"MODEL", "  "}, {"SERVED_MODEL_NAME", ""}}, false},
      {"Qwen3-8B", {{"OTHER", "Qwen3-8B"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.served);
    EXPECT_EQ(modelMatchesProfile(c.served, c.profile), c.want);
  }
}

TEST(Readiness, GatherReadinessTmux) {
  struct Case {
    const char* what;
    std::function<void(FakeReadRunner&)> host;
    // First whether a tmux server answered, then whether the session is there.
    ReadinessTmux want;
    // An empty list means that no command was run: a tmux that is not installed is noticed before
    // anything is asked of it.
    std::vector<std::string> calls;
  };
  // The session name is the part before the colon, trimmed, and must be equal as a whole. So "
  // vllm  " counts, while "vllm2" and "my-vllm" do not.
  const Case cases[] = {
      {"session listed", [](FakeReadRunner&) {}, {true, true}, {kTmuxLs}},
      {"session among others",
       [](FakeReadRunner& r) { r.results[kTmuxLs] = Ok("work: 2 windows\n  vllm  \nx: 1\n"); },
       {true, true},
       {kTmuxLs}},
      {"only a session whose name starts like it",
       [](FakeReadRunner& r) { r.results[kTmuxLs] = Ok("vllm2: 1 windows\nmy-vllm: 1 windows\n"); },
       {true, false},
       {kTmuxLs}},
      {"no server answers", [](FakeReadRunner& r) { r.results.erase(kTmuxLs); }, {false, false},
       {kTmuxLs}},
      {"no tmux", [](FakeReadRunner& r) { r.missing.insert("tmux"); }, {false, false}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeReadRunner read;
    HealthyHost(read);
    c.host(read);
    EXPECT_EQ(gatherReadinessTmux(sys::Context::Background(), read), c.want);
    // Compares the calls as well, so a second listing or some other tmux command would fail here.
    EXPECT_EQ(read.calls, c.calls);
  }
}

// The real checks against a loopback server: the readiness screen's road.
TEST(Readiness, AgainstALoopbackServer) {
  // Both replies are registered before Start, so the server does not answer without them.
  testkit::HttpServer server;
  server.Reply("GET", "/health", {.status = 200, .body = ""});
  server.Reply("GET", "/v1/models",
               {.status = 200, .body = R"({"object":"list","data":[{"id":"Qwen3-8B"}]})"});
  server.Start();
  StateFixture fx;
  // MODEL keeps the fixture's value. The server reports the short name "Qwen3-8B", which must
  // match the part of MODEL_SOURCE after the slash.
  fx.ActivateProfile({{"MODEL_SOURCE", "Qwen/Qwen3-8B"}});
  FakeReadRunner read;
  HealthyHost(read);
  // The profile's own container publishes the port the server answers on.
  const std::string port = server.url().substr(server.url().rfind(':') + 1);
  // The row is built from the server's actual port, both as the published port and as the port
  // label, because the profile's PORT does not follow this server.
  read.results[kPs7] = Ok("4ebb|vllm-test|" + kImage + "|running|0.0.0.0:" + port + "->" + port +
                          "/tcp|true|" + port + "|test.env|test\n");
  // probe::Health and probe::Models are the real functions here; the port probe and the command
  // runner are still fakes.
  const Readiness r = GatherReadiness(sys::Context::Background(), fx.Home(), &read,
                                      FakePorts{.listeners = 1}.Func(), probe::Health,
                                      probe::Models, server.url());
  EXPECT_EQ(r.State, "running");
  EXPECT_TRUE(r.HealthOK);
  EXPECT_EQ(r.ServedModel, "Qwen3-8B");
  EXPECT_TRUE(r.ServedModelMatches);
  EXPECT_TRUE(r.Notes.empty());
}

}  // namespace
}  // namespace varnex::runtimeops
