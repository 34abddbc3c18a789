// Verify install's fact lines agree with each other and with the fix they
// stand beside: root is never said to miss the docker group, whether the
// engine answers or not, and a new login is offered only where a new login
// is the fix. The host's groups, socket and identity come from fakes only.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/frontend/install/inst_verify.hpp"
#include "internal/frontend/install/install_test_support_test.hpp"
#include "internal/installer/fake_runner_test.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace verify_facts_test {
namespace {

using installer::DockerFix;
using installer::testing::FailResult;
using installer::testing::OkResult;
using Strings = std::vector<std::string>;

// Both texts go with the same exit code in Host, so the stderr wording is all that tells a
// refusing engine from one that is down.
const std::string kDenied =
    "permission denied while trying to connect to the Docker daemon socket at "
    "unix:///var/run/docker.sock: Get \"http://%2Fvar%2Frun%2Fdocker.sock/v1.50/info\": dial "
    "unix /var/run/docker.sock: connect: permission denied";
const std::string kDown =
    "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon "
    "running?";

// Membership has two sources that can disagree: the group database and the groups of the current
// login. kMemberNotInLogin is listed in the first but lacks the second, as after being added to a
// group while logged in.
enum class Who { kRoot, kMember, kMemberNotInLogin, kOutsider };
enum class Engine { kUp, kDown, kRefuses };

// One scripted machine: the runner answers the commands, a plain file in the temporary home stands
// in for the socket, and Roots() points the verification at both the file and a made-up USER.
struct Host {
  testkit::TempDir home;
  std::shared_ptr<installer::testing::FakeRunner> runner =
      std::make_shared<installer::testing::FakeRunner>();
  std::string socket;
  std::string user = "alice";

  // The checks in here are EXPECT, not ASSERT, because gtest's fatal assertions need a function
  // returning void and cannot be used in a constructor.
  Host(Who who, Engine engine, bool shut) {
    home.Mkdir("varnex");
    home.Mkdir("varnex-models");
    home.Write("dri/renderD128", "");
    socket = home.Write("run/docker.sock", "");
    struct stat st {};
    EXPECT_EQ(::stat(socket.c_str(), &st), 0);
    // 0660 lets the owning group read and write the socket; 0600 takes that away, so membership in
    // the group no longer helps.
    EXPECT_EQ(::chmod(socket.c_str(), shut ? 0600 : 0660), 0);
    const std::string gid = std::to_string(st.st_gid);
    for (const char* tool : {"docker", "sg", "getent", "id", "df", "tmux", "curl"}) {
      runner->tools[tool] = std::string("/usr/bin/") + tool;
    }
    // Reaching Docker through sg fails in every case, so a member whose login lacks the group gets
    // no way round it.
    runner->results["sg docker -c docker info"] = FailResult(1);
    // The default serves both member kinds, which then differ in "id -nG" alone; root and the
    // outsider clear it.
    std::string members = "alice";
    switch (who) {
      case Who::kRoot:
        user = "root";
        members = "";
        runner->results["id -u"] = OkResult("0\n");
        runner->results["id -nG"] = OkResult("root\n");
        break;
      case Who::kMember:
        runner->results["id -u"] = OkResult("1000\n");
        runner->results["id -nG"] = OkResult("alice adm docker\n");
        break;
      case Who::kMemberNotInLogin:
        runner->results["id -u"] = OkResult("1000\n");
        runner->results["id -nG"] = OkResult("alice adm\n");
        break;
      case Who::kOutsider:
        members = "";
        runner->results["id -u"] = OkResult("1000\n");
        runner->results["id -nG"] = OkResult("alice adm\n");
        break;
    }
    // The docker group is given the gid the file really has, so the socket belongs to that group
    // whichever account runs the test.
    runner->results["getent group docker"] = OkResult("docker:x:" + gid + ":" + members + "\n");
    if (engine == Engine::kUp) {
      runner->results["docker info"] = OkResult("Server Version: 28\n");
    } else {
      installer::CmdResult info = FailResult(1);
      info.Stderr = (engine == Engine::kDown ? kDown : kDenied) + "\n";
      runner->results["docker info"] = info;
    }
  }

  InstHostRoots Roots() const {
    InstHostRoots roots;
    roots.DevDri = home.Path("dri");
    roots.SysRoot = home.Path("sys");
    roots.DockerSocket = socket;
    // The lambda keeps its own copy of the user name, so it does not depend on this Host staying
    // alive. Variables other than USER read as empty.
    roots.Getenv = [u = user](std::string_view name) { return name == "USER" ? u : std::string(); };
    return roots;
  }
};

std::string factLine(const Strings& body, const std::string& label) {
  for (const auto& l : body) {
    if (l.starts_with(label)) return l;
  }
  // A missing line comes back as a text naming the label, so the comparison fails with a readable
  // message.
  return "<no " + label + ">";
}

// Each case crosses who asks, how the engine answers and the socket's mode, then checks the
// printed group line and the chosen fix together, since either could be right alone while
// contradicting the other.
TEST(VerifyFacts, TheGroupLineAgreesWithWhoAsksAndWithTheFix) {
  const std::string kRelogin = "yes, not in this login (log out and in, or newgrp docker)";
  struct Case {
    const char* why;
    Who who;
    Engine engine;
    bool shut;  ///< the socket's mode gives its group nothing
    std::string group_line;
    DockerFix fix;
  };
  // An engine that is down comes first: even the outsider is told to start the daemon. When it
  // refuses, a socket shut to the group gives kSocket, since neither joining nor a new login would
  // open it; with an open socket the outsider gets kJoinGroup and the member without the group in
  // this login gets kRelogin. The outsider gets kJoinGroup even when the engine answers.
  const Case cases[] = {
      {"root, engine up", Who::kRoot, Engine::kUp, false, "not needed (root)", DockerFix::kNone},
      {"root, engine up, socket shut to the group", Who::kRoot, Engine::kUp, true,
       "not needed (root)", DockerFix::kNone},
      {"root, engine down", Who::kRoot, Engine::kDown, false, "not needed (root)",
       DockerFix::kStartDaemon},
      {"root, engine down, socket shut to the group", Who::kRoot, Engine::kDown, true,
       "not needed (root)", DockerFix::kStartDaemon},
      {"member, engine up", Who::kMember, Engine::kUp, false, "yes", DockerFix::kNone},
      {"member, engine down", Who::kMember, Engine::kDown, false, "yes", DockerFix::kStartDaemon},
      {"member, socket shut to the group", Who::kMember, Engine::kRefuses, true, "yes",
       DockerFix::kSocket},
      {"granted after login, socket open", Who::kMemberNotInLogin, Engine::kRefuses, false,
       kRelogin, DockerFix::kRelogin},
      {"granted after login, socket shut to the group", Who::kMemberNotInLogin, Engine::kRefuses,
       true, "yes, not in this login", DockerFix::kSocket},
      {"granted after login, engine down", Who::kMemberNotInLogin, Engine::kDown, false, kRelogin,
       DockerFix::kStartDaemon},
      {"outsider, engine up", Who::kOutsider, Engine::kUp, false, "no", DockerFix::kJoinGroup},
      {"outsider, engine down", Who::kOutsider, Engine::kDown, false, "no",
       DockerFix::kStartDaemon},
      {"outsider, socket open", Who::kOutsider, Engine::kRefuses, false, "no",
       DockerFix::kJoinGroup},
      {"outsider, socket shut to the group", Who::kOutsider, Engine::kRefuses, true, "no",
       DockerFix::kSocket},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Host h(c.who, c.engine, c.shut);
    const installer::Report report =
        std::any_cast<instVerifyResultMsg>(
            insttest::RunCmd(runInstVerifyCmd(h.home.path(), h.runner, h.Roots())))
            .result;
    EXPECT_EQ(report.Docker.Fix, c.fix);
    const Strings body = instVerifyBody(report);
    const std::string line = factLine(body, "  user in group    : ");
    EXPECT_EQ(line, "  user in group    : " + c.group_line) << ::testing::PrintToString(body);
    // The fact line and the fix agree: no new login is offered beside a fix
    // that says the group cannot open the socket, and the group is never a
    // fix for root.
    const std::string note = installer::DockerFixNote(report.Docker);
    // The same person's line carries the newgrp hint when the socket is open and loses it when the
    // socket is shut.
    if (c.fix == DockerFix::kSocket) {
      EXPECT_EQ(line.find("newgrp"), std::string::npos) << note;
    }
    if (c.fix == DockerFix::kRelogin) {
      EXPECT_NE(line.find("newgrp"), std::string::npos) << note;
    }
    if (c.who == Who::kRoot) {
      EXPECT_EQ(note.find("docker group."), std::string::npos) << note;
    }
  }
}

}  // namespace
}  // namespace verify_facts_test
}  // namespace varnex::frontend
