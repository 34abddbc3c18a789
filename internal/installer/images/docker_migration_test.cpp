// Moving the data root of a Docker that already holds data: the steps as a
// user pastes them, and the data-root edit they make.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/installer/fake_runner_test.hpp"
#include "internal/installer/images/docker_root.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
namespace docker_migration_test {

using testing::FakeRunner;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::OkResult;

using Calls = std::vector<std::vector<std::string>>;

// Every run of a fake, its name first, in the order they ran.
Calls CallsOf(const testkit::ShellRun& ran) {
  Calls out;
  for (const auto& c : ran.calls) {
    std::vector<std::string> call = {c.name};
    call.insert(call.end(), c.args.begin(), c.args.end());
    out.push_back(call);
  }
  return out;
}

// What the five steps must run, in order, for a Docker at `current` moving
// to `root`. The check's two ends run at once: they come last, in the order
// the test sorts them in.
Calls MigrationCalls(const std::string& current, const std::string& root) {
  return {
      {"sudo", "systemctl", "stop", "docker.socket", "docker"},
      {"sudo", "mkdir", "-p", root},
      {"sudo", "cp", "-a", "--preserve=xattr", current + "/.", root},
      {"sudo", "sh", "-c", std::string(kDataRootEditScript), "sh", dataRootEditValue(root),
       std::string(kDockerDaemonJSON)},
      {"sudo", "systemctl", "start", "docker"},
      {"docker", "info"},
      {"grep", "Docker Root Dir"},
  };
}

// The runs of a pasted block with the check's two ends put in a fixed order.
Calls InOrder(Calls calls) {
  const auto check = std::find_if(calls.begin(), calls.end(), [](const auto& c) {
    return c.front() == "docker" || c.front() == "grep";
  });
  std::sort(check, calls.end());
  return calls;
}

// Fakes for every program the steps name, and for what a path must never
// run when it is pasted.
const std::vector<std::string> kFakes = {"sudo", "systemctl", "docker", "grep", "touch", "id"};

struct Move {
  const char* what;
  std::string current;
  std::string root;
};

const std::vector<Move>& Moves() {
  static const std::vector<Move> moves = {
      {"ordinary paths", "/var/lib/docker", "/mnt/fast_disk-1/docker.data"},
      {"blanks", "/srv/old docker", "/mnt/big disk/docker"},
      {"quotes and a backslash", "/srv/it's \"old\"", "/mnt/it's/`id`;x\\y"},
      {"command substitution", "/srv/$(touch pwned)", "/mnt/$(touch pwned)/docker"},
      {"sed's and JSON's own characters", "/srv/a|b&c", "/mnt/a|b&c\\d/\"e\""},
      {"UTF-8 and a glob", "/srv/caf\xc3\xa9", "/mnt/caf\xc3\xa9/*"},
  };
  return moves;
}

TEST(DockerMigrationSteps, PastedAsOneBlockTheyStopCopySetStartAndCheckInOrder) {
  for (const auto& mv : Moves()) {
    SCOPED_TRACE(mv.what);
    const auto steps = dockerMigrationSteps(mv.current, mv.root);
    ASSERT_EQ(steps.size(), 5u);
    // Pasted as a user pastes it, without "set -e".
    const auto ran = testkit::RunShellLine(sys::Join(steps, "\n"), kFakes);
    EXPECT_EQ(ran.status, 0) << ran.output;
    EXPECT_EQ(InOrder(CallsOf(ran)), MigrationCalls(mv.current, mv.root)) << sys::Join(steps, "\n");
    // Each step explains itself in a comment after its command.
    for (const auto& s : steps) EXPECT_NE(s.find("   # "), std::string::npos) << s;
  }
}

TEST(DockerMigrationSteps, AStepThatFailsStopsEveryStepAfterIt) {
  const std::string current = "/var/lib/docker";
  const std::string root = "/mnt/fast/docker";
  const Calls all = MigrationCalls(current, root);
  const auto steps = dockerMigrationSteps(current, root);
  // sudo failing for one command (a wrong password, a full disk, a unit
  // that would not stop): what was run before it, and nothing after.
  const struct {
    const char* what;
    std::string failing;  ///< the first two words sudo is handed
    size_t ran;           ///< runs of the full list that happen
  } cases[] = {
      {"Docker does not stop", "systemctl stop", 0},
      {"the new root cannot be made", "mkdir -p", 1},
      {"the copy fails", "cp -a", 2},
      {"daemon.json cannot be changed", "sh -c", 3},
      {"Docker does not start", "systemctl start", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string failing_sudo = "sudo() { if [ \"$1 $2\" = \"" + c.failing +
                                     "\" ]; then return 1; fi; command sudo \"$@\"; }\n";
    const auto ran = testkit::RunShellLine(failing_sudo + sys::Join(steps, "\n"), kFakes);
    EXPECT_NE(ran.status, 0) << ran.output;
    EXPECT_EQ(CallsOf(ran), Calls(all.begin(), all.begin() + static_cast<long>(c.ran)));
  }
}

TEST(DockerMigrationSteps, ReadAsTheyRunForAnOrdinaryPath) {
  const auto steps = dockerMigrationSteps("/var/lib/docker/", "/mnt/fast/docker");
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps[0],
            "sudo systemctl stop docker.socket docker &&   # stop Docker, and its socket so that "
            "no client starts it again during the copy");
  EXPECT_EQ(steps[1],
            "sudo mkdir -p /mnt/fast/docker && sudo cp -a --preserve=xattr /var/lib/docker/. "
            "/mnt/fast/docker &&   # copy /var/lib/docker into /mnt/fast/docker, keeping owners, "
            "modes, links, hard links and extended attributes");
  EXPECT_THAT(steps[2],
              HasSubstr(" sh '\"/mnt/fast/docker\"' /etc/docker/daemon.json &&   # set "
                        "\"data-root\": \"/mnt/fast/docker\" in /etc/docker/daemon.json"));
  EXPECT_EQ(steps[3], "sudo systemctl start docker &&   # start Docker on the new root");
  EXPECT_EQ(steps[4],
            "docker info | grep \"Docker Root Dir\"   # verify it now reports /mnt/fast/docker");
}

// The data-root step's script run on a daemon.json of its own, as root runs
// it after the paste.
struct Edited {
  int status = -1;
  std::string out;
};

Edited EditDataRoot(const std::string& file, const std::string& root) {
  // sudo runs it with its own secure PATH.
  const auto r =
      testkit::RunCmd({"/usr/bin/env", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "/bin/sh", "-c",
                       std::string(kDataRootEditScript), "sh", dataRootEditValue(root), file});
  return {r.status, r.out};
}

// A JSON object without its "data-root".
sys::Json WithoutDataRoot(sys::Json j) {
  if (j.is_object()) j.erase("data-root");
  return j;
}

TEST(DataRootEdit, SetsTheRootAndKeepsEveryOtherKey) {
  const char* kMissing = nullptr;
  const struct {
    const char* what;
    const char* before;  ///< the file's text; nullptr: no file
  } files[] = {
      {"no daemon.json", kMissing},
      {"an empty file", ""},
      {"a blank file", "  \n\n"},
      {"an empty object", "{}\n"},
      {"an empty object over lines", " {\n\n }\n"},
      {"other keys",
       "{\n  \"log-driver\": \"json-file\",\n  \"log-opts\": {\"max-size\": \"10m\"}\n}\n"},
      {"a data-root on one line with others", "{\"debug\":true,\"data-root\":\"/mnt/old\"}"},
      {"a data-root with escapes, a blank before its colon",
       "{\n  \"debug\": true,\n  \"data-root\" : \"/mnt/say \\\"hi\\\" \\\\ x\",\n"
       "  \"registry-mirrors\": [\"https://m.example\"]\n}\n"},
  };
  for (const auto& mv : Moves()) {
    for (const auto& f : files) {
      SCOPED_TRACE(std::string(mv.what) + " / " + f.what);
      testkit::TempDir dir;
      // The configuration folder is made when it is missing.
      const std::string file = f.before ? dir.Write("docker/daemon.json", f.before, 0640)
                                        : dir.Path("docker/daemon.json");
      const Edited e = EditDataRoot(file, mv.root);
      ASSERT_EQ(e.status, 0) << e.out;
      auto text = sys::ReadFile(file);
      ASSERT_TRUE(text.ok());
      auto after = sys::ParseJson(*text);
      ASSERT_TRUE(after.ok()) << *text;
      ASSERT_TRUE(after->is_object()) << *text;
      EXPECT_EQ(after->value("data-root", ""), mv.root) << *text;
      if (!f.before) {
        EXPECT_EQ(WithoutDataRoot(*after), sys::Json::object()) << *text;
        EXPECT_FALSE(sys::PathExists(file + ".varnex.bak"));
        continue;
      }
      EXPECT_EQ(dir.Read("docker/daemon.json.varnex.bak"), f.before) << "the old file is kept";
      EXPECT_EQ(sys::FileMode(file), std::optional<mode_t>(0640)) << "its mode kept";
      auto before = sys::ParseJson(f.before);
      const sys::Json kept = before.ok() ? WithoutDataRoot(*before) : sys::Json::object();
      EXPECT_EQ(WithoutDataRoot(*after), kept) << *text;
    }
  }
}

TEST(DataRootEdit, ALinkedDaemonJSONStaysALink) {
  testkit::TempDir dir;
  const std::string target = dir.Write("managed/daemon.json", "{\"debug\": true}\n");
  const std::string link = dir.Path("docker/daemon.json");
  ASSERT_TRUE(sys::MkdirAll(dir.Path("docker"), 0755).ok());
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  const Edited e = EditDataRoot(link, "/mnt/fast/docker");
  ASSERT_EQ(e.status, 0) << e.out;
  EXPECT_TRUE(sys::IsSymlink(link));
  auto after = sys::ParseJson(dir.Read("managed/daemon.json"));
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after,
            sys::ParseJson("{\"data-root\": \"/mnt/fast/docker\", \"debug\": true}").value());
}

// "docker info" of a Docker at `root` that holds one image.
FakeRunner DockerWithAnImage(const std::string& root) {
  FakeRunner r;
  r.results["docker info"] =
      OkResult("Server:\n Storage Driver: overlay2\n Docker Root Dir: " + root + "\n");
  r.results["docker ps -a --format {{.ID}}|{{.Names}}|{{.Image}}|{{.State}}"] = OkResult("");
  r.results["docker images --format {{.Repository}}:{{.Tag}}|{{.ID}}|{{.Size}}"] =
      OkResult("intel/llm-scaler-vllm:0.14.0-b8.3.1|947675971607|2.75MB\n");
  r.results["docker volume ls --format {{.Driver}}|{{.Name}}"] = OkResult("");
  return r;
}

TEST(DockerMigrationPlan, ADockerHoldingDataGetsTheMigrationUnlessTheNewRootLiesInsideIt) {
  testkit::TempDir dir;
  const std::string config = dir.Write("config.toml", "version = 2\n");
  const auto dedicated = [](std::string_view) { return false; };
  const struct {
    const char* what;
    std::string current;
    std::string desired;
    bool steps;
  } cases[] = {
      {"a root elsewhere", "/mnt/docker", "/srv/docker", true},
      {"a root beside it", "/mnt/docker", "/mnt/docker-new", true},
      {"a root holding the current one", "/mnt/docker/root", "/mnt/docker", true},
      {"a root inside the current one", "/mnt/docker", "/mnt/docker/new", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const FakeRunner runner = DockerWithAnImage(c.current);
    auto plan = planDockerSetup(sys::Context::Background(), runner, c.desired, "/home/u", config,
                                dedicated);
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    EXPECT_EQ(plan->Decision, kDockerSetupBlocked);
    EXPECT_THAT(plan->Detail, HasSubstr("Automatic setup is blocked"));
    if (c.steps) {
      EXPECT_EQ(plan->Steps, dockerMigrationSteps(c.current, c.desired));
    } else {
      EXPECT_THAT(plan->Steps, IsEmpty());
      EXPECT_THAT(plan->Detail, HasSubstr(c.desired + " lies inside Docker's current root (" +
                                          c.current + "), so it cannot hold a copy of it"));
    }
  }
}

}  // namespace docker_migration_test
}  // namespace
}  // namespace varnex::installer
