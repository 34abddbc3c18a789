// Verify, the wizard's preflight and the install preview say the same of
// Docker, and what they say agrees with the host: a user the docker group
// lists whose login has not picked it up, a socket another group owns, an
// engine DOCKER_HOST names that is down. The host's groups, socket and
// environment come from fakes only.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/frontend/install/inst_preview.hpp"
#include "internal/frontend/install/inst_verify.hpp"
#include "internal/frontend/install/install_test_support_test.hpp"
#include "internal/frontend/wizard/plan_step.hpp"
#include "internal/frontend/wizard/wizard.hpp"
#include "internal/installer/fake_runner_test.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace docker_facts_test {
namespace {

using installer::DockerFix;
using installer::testing::FailResult;
using installer::testing::OkResult;
using Strings = std::vector<std::string>;

// Runs a screen's command and unpacks its message. The cast is by exact type: a command that
// answers with another message throws bad_any_cast, which fails the test instead of reading a
// wrong value.
template <class T>
T Result(const uikit::term::Cmd& cmd) {
  return std::any_cast<T>(insttest::RunCmd(cmd));
}

// Matches a fragment anywhere in a line, for texts that stand behind a bullet, a label or a path
// that differs from run to run.
bool Has(const Strings& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Matches a complete line. It is needed where a command may be mentioned inside a sentence but
// must not be offered as a step of its own.
bool HasLine(const Strings& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// As the clients print them (testdata/captured/docker-info-denied.txt and
// docker-info-down.txt), the second for an engine of DOCKER_HOST's.
const std::string kDenied =
    "permission denied while trying to connect to the Docker daemon socket at "
    "unix:///var/run/docker.sock: Get \"http://%2Fvar%2Frun%2Fdocker.sock/v1.50/info\": dial "
    "unix /var/run/docker.sock: connect: permission denied";
// Must stay above kDown, which is built from it: within one file such globals are initialized in
// order of definition.
const std::string kUserEngine = "unix:///run/user/1000/docker.sock";
// The case of the system engine being down uses this text too, with DOCKER_HOST unset. The address
// inside the message must therefore not decide the fix; the environment does.
const std::string kDown =
    "Cannot connect to the Docker daemon at " + kUserEngine + ". Is the docker daemon running?";

/// A host with Docker and a daemon that answers alice directly: the docker
/// group lists her, her login has it, its socket belongs to it with mode
/// 0660. Cases take pieces away.
struct Host {
  testkit::TempDir home;
  std::shared_ptr<installer::testing::FakeRunner> runner =
      std::make_shared<installer::testing::FakeRunner>();
  // What the code under test sees as its environment. DOCKER_HOST is absent, so by default the
  // system engine's socket is the one that counts.
  std::map<std::string, std::string> env{{"USER", "alice"}};
  std::string socket;
  std::string socket_gid;  ///< the group id the socket file got
  std::string docker_gid;  ///< the docker group's id

  // Builds the healthy host. Every answer a case does not replace stays as set here, so a case
  // states only what is wrong with it.
  Host() {
    home.Mkdir("varnex");
    home.Mkdir("varnex-models");
    home.Write("dri/renderD128", "");
    socket = home.Write("run/docker.sock", "");
    // The file gets whatever group the system gives it, and changing that may need privileges. So
    // its id is read back and the faked docker group is given the same one, which makes the socket
    // belong to "docker".
    struct stat st {};
    EXPECT_EQ(::stat(socket.c_str(), &st), 0);
    socket_gid = std::to_string(st.st_gid);
    docker_gid = socket_gid;
    Mode(0660);
    for (const char* tool : {"docker", "sg", "getent", "id", "df", "tmux", "curl"}) {
      runner->tools[tool] = std::string("/usr/bin/") + tool;
    }
    runner->results["docker info"] = OkResult("Server Version: 28\n");
    // Going through sg fails by default. Only the case about an outdated login turns it into a
    // success, so no other case can pass as reachable that way.
    runner->results["sg docker -c docker info"] = FailResult(1);
    runner->results["id -nG"] = OkResult("alice adm docker\n");
    runner->results["id -u"] = OkResult("1000\n");
    Group("alice");
  }

  void Mode(mode_t mode) const { EXPECT_EQ(::chmod(socket.c_str(), mode), 0); }
  /// The docker group with its id and `members`.
  void Group(const std::string& members) {
    // The line has getent's format, name:password:id:members. With id 1000 and alice it reads
    // "docker:x:1000:alice"; with no members it ends in the colon. The id is written in at this
    // moment, so a case that changes docker_gid has to call Group afterwards.
    runner->results["getent group docker"] =
        OkResult("docker:x:" + docker_gid + ":" + members + "\n");
  }
  /// "docker info" fails with `answer` on standard error.
  void Info(const std::string& answer) {
    // Replaces only the direct call. The answer through sg is a separate entry and keeps what it
    // had.
    installer::CmdResult info = FailResult(1);
    info.Stderr = answer + "\n";
    runner->results["docker info"] = info;
  }

  InstHostRoots Roots() const {
    InstHostRoots roots;
    roots.DevDri = home.Path("dri");
    roots.SysRoot = home.Path("sys");
    roots.DockerSocket = socket;
    // The lambda holds its own copy of env, so a later change to the host's environment is seen
    // only after Roots is called again. A name that is not set reads as an empty string.
    roots.Getenv = [env = env](std::string_view name) {
      auto it = env.find(std::string(name));
      return it == env.end() ? std::string() : it->second;
    };
    return roots;
  }
};

// Each case changes one healthy host, then asks Verify, the wizard and the install preview in
// turn. All three must come to the same fix and must avoid the same misleading advice, for
// instance telling a user who is already in the group to join it.
TEST(DockerFacts, VerifyTheWizardAndThePreviewAgreeWithTheHost) {
  const std::string relogin =
      "User is in the docker group, but this login does not have it yet: log out and back in, or "
      "run newgrp docker.";
  const std::string not_in_group = "User is not in the docker group.";
  const std::string start_system = "Start the Docker daemon: sudo systemctl start docker";
  const std::string start_user_engine = "Start the engine DOCKER_HOST names (" + kUserEngine +
                                        "); sudo systemctl start docker would start another "
                                        "engine.";
  // The expected texts are fragments, except never_line, which is compared with complete lines.
  // For the socket cases the detail in daemon_row stays empty, because it contains the temporary
  // path and is put together in the loop.
  struct Case {
    const char* why;
    std::function<void(Host&)> host;
    DockerFix fix;
    Strings verify;  ///< lines of the Verify card (the fix sentence among its notes)
    installer::PreflightCheck daemon_row;
    Strings wizard;      ///< lines the wizard's plan card shows
    Strings never;       ///< said on none of the three screens
    Strings never_line;  ///< a whole line none of them shows
  };
  const std::string foreign_socket_note_tail =
      " (group wheel, mode 0660) refuses this user: the docker group cannot open it.";
  const Case cases[] = {
      {"in the group",
       nullptr,
       DockerFix::kNone,
       {"  daemon reachable : yes", "  user in group    : yes"},
       {"docker daemon", "PASS", "docker reachable (direct)"},
       {},
       {not_in_group, relogin, "Docker access fix:", "Docker socket fix:", "Docker daemon fix:"},
       {}},
      {"in the group, not in this login: sg docker answers",
       [](Host& h) {
         // The group database still lists alice, but the login's own groups from "id -nG" lack
         // docker. That difference is what separates logging in again from joining the group.
         h.Info(kDenied);
         h.runner->results["sg docker -c docker info"] = OkResult("Server Version: 28\n");
         h.runner->results["id -nG"] = OkResult("alice adm\n");
       },
       DockerFix::kRelogin,
       {"  daemon reachable : through sg docker only",
        "  user in group    : yes, not in this login (log out and in, or newgrp docker)", relogin},
       {"docker daemon", "WARN",
        "docker reachable only via 'sg docker' \u2014 you are in the docker group; log out and "
        "in, or newgrp docker"},
       {"Docker access fix:", "  newgrp docker"},
       {not_in_group, "add yourself", "usermod", "user in group    : no"},
       {}},
      {"in the group, not in this login, no sg",
       [](Host& h) {
         h.Info(kDenied);
         // Without sg there is no way around the outdated login, so the same situation turns from
         // a warning into a failure while the fix stays the same.
         h.runner->tools.erase("sg");
         h.runner->results["id -nG"] = OkResult("alice adm\n");
       },
       DockerFix::kRelogin,
       {"  daemon reachable : no",
        "  user in group    : yes, not in this login (log out and in, or newgrp docker)", relogin},
       {"docker daemon", "FAIL",
        "docker daemon not reachable \u2014 you are in the docker group, but this login does not "
        "have it yet"},
       {"Docker access fix:", "  newgrp docker"},
       {not_in_group, "usermod", "systemctl"},
       {}},
      {"its socket belongs to another group",
       [](Host& h) {
         h.Info(kDenied);
         // Moves the docker group off the socket: if the file has group 1000, docker becomes 1001,
         // and the lookup of 1000 below answers "wheel". Alice is still a docker member in the
         // database and in her login, so membership cannot be the problem.
         h.docker_gid = std::to_string(std::stoi(h.socket_gid) + 1);
         h.Group("alice");
         h.runner->results["getent group " + h.socket_gid] =
             OkResult("wheel:x:" + h.socket_gid + ":\n");
       },
       DockerFix::kSocket,
       {"  daemon reachable : no", "  user in group    : yes",
        "  socket           : ", foreign_socket_note_tail},
       {"docker daemon", "FAIL", ""},
       {"Docker socket fix:", " (group wheel, mode 0660)"},
       {not_in_group, "usermod", "systemctl"},
       {}},
      {"its socket shuts its group out",
       [](Host& h) {
         h.Info(kDenied);
         // The socket still belongs to docker, but mode 0600 gives the group no access, so being a
         // member does not help.
         h.Mode(0600);
       },
       DockerFix::kSocket,
       {"  socket           : ",
        " (group docker, mode 0600) refuses this user: the docker group cannot open it."},
       {"docker daemon", "FAIL", ""},
       {"Docker socket fix:", " (group docker, mode 0600)"},
       {not_in_group, "usermod"},
       {}},
      {"not in the group",
       [](Host& h) {
         h.Info(kDenied);
         // Both sources have to agree here: the group lists nobody and the login lacks docker.
         // Changing the login alone would describe the relogin case.
         h.Group("");
         h.runner->results["id -nG"] = OkResult("alice adm\n");
       },
       DockerFix::kJoinGroup,
       {"  user in group    : no", not_in_group},
       {"docker daemon", "FAIL", "docker daemon not reachable (group/socket?)"},
       {"sudo usermod -aG docker "},
       {relogin, "Docker socket fix:", "systemctl"},
       {}},
      {"the engine DOCKER_HOST names is down",
       [](Host& h) {
         // Starting the system daemon would not bring up this engine. The advice mentions that
         // command within a sentence, which is why it is barred as a complete line and not as a
         // fragment.
         h.env["DOCKER_HOST"] = kUserEngine;
         h.Info(kDown);
       },
       DockerFix::kStartHostEngine,
       {"  DOCKER_HOST      : " + kUserEngine, start_user_engine},
       {"docker daemon", "FAIL", "docker daemon not reachable: " + kDown},
       {"DOCKER_HOST names the engine Docker asks:", "  " + kUserEngine},
       {start_system, not_in_group, "usermod"},
       {"  sudo systemctl start docker"}},
      {"the system engine is down",
       [](Host& h) { h.Info(kDown); },
       DockerFix::kStartDaemon,
       {"  daemon reachable : no", start_system},
       {"docker daemon", "FAIL", "docker daemon not reachable: " + kDown},
       {"  sudo systemctl start docker"},
       {not_in_group, "DOCKER_HOST", "usermod"},
       {}},
      {"not installed",
       [](Host& h) { h.runner->tools.erase("docker"); },
       DockerFix::kNone,
       {"  binary on PATH   : no", "Docker is not installed."},
       {"docker daemon", "FAIL", "docker daemon not reachable (docker not installed)"},
       {},
       {not_in_group, relogin, "systemctl", "usermod", "Docker socket fix:"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // A fresh host for each case, so no change leaks into the next. The roots are taken after the
    // case's changes, because they copy the environment.
    Host h;
    if (c.host) c.host(h);
    const InstHostRoots roots = h.Roots();

    const installer::Report report =
        Result<instVerifyResultMsg>(runInstVerifyCmd(h.home.path(), h.runner, roots)).result;
    EXPECT_EQ(report.Docker.Fix, c.fix);
    const Strings verify = instVerifyBody(report);
    for (const auto& text : c.verify) {
      EXPECT_TRUE(Has(verify, text)) << text << "\n" << ::testing::PrintToString(verify);
    }
    const std::string note = installer::DockerFixNote(report.Docker);
    // Where there is a fix sentence, it comes from one function and must appear word for word on
    // the Verify card and in the preview, whatever the case itself lists.
    if (!note.empty()) {
      EXPECT_TRUE(Has(verify, "  • " + note)) << note;
    }
    if (c.fix == DockerFix::kSocket) {
      EXPECT_EQ(report.Docker.Socket, h.socket);
      EXPECT_TRUE(Has(verify, "  socket           : " + h.socket + " (group "));
    }

    const installer::WizardPlan plan =
        Result<wizardPlanMsg>(runWizardPlanCmd(h.home.path(), h.runner, roots)).plan;
    // Stops the test here if the daemon row is missing, since index 1 is read right after.
    ASSERT_GE(plan.Preflight.Checks.size(), 2u);
    EXPECT_EQ(plan.Preflight.Checks[1].Name, c.daemon_row.Name);
    EXPECT_EQ(plan.Preflight.Checks[1].Status, c.daemon_row.Status);
    if (c.fix == DockerFix::kSocket) {
      // The row names the socket the verification names.
      EXPECT_EQ(plan.Preflight.Checks[1].Detail,
                "docker daemon not reachable: its socket " + h.socket + " belongs to group " +
                    report.Docker.SocketGroup + " (mode " + report.Docker.SocketMode + ")");
    } else {
      EXPECT_EQ(plan.Preflight.Checks[1].Detail, c.daemon_row.Detail);
    }
    // The cases without a fix leave the wizard's value unchecked; Verify and the preview are still
    // compared for them.
    if (c.fix != DockerFix::kNone) {
      EXPECT_EQ(plan.Preflight.Docker.Fix, c.fix);
    }
    // The plan is placed in the model by hand, so the card is rendered without stepping through
    // the wizard's earlier screens.
    Model wizard = insttest::InstModel();
    wizard.wizardActive = true;
    wizard.wizardPlan = plan;
    const Strings card = insttest::CardBody(renderWizardPlan(wizard, 110));
    for (const auto& text : c.wizard) {
      EXPECT_TRUE(Has(card, text)) << text << "\n" << ::testing::PrintToString(card);
    }

    const installer::PreviewReport preview =
        Result<instPreviewResultMsg>(runInstPreviewCmd(h.home.path(), h.runner, roots)).result;
    EXPECT_EQ(preview.Verify.Docker.Fix, c.fix);
    const Strings previewed = instPreviewBody(preview);
    if (!note.empty()) {
      EXPECT_TRUE(Has(previewed, note)) << note << "\n" << ::testing::PrintToString(previewed);
    }

    // The forbidden texts are searched on all three screens, since one screen with contrary advice
    // is enough to mislead.
    for (const Strings* screen : {&verify, &card, &previewed}) {
      for (const auto& text : c.never) {
        EXPECT_FALSE(Has(*screen, text)) << text << "\n" << ::testing::PrintToString(*screen);
      }
      for (const auto& line : c.never_line) {
        EXPECT_FALSE(HasLine(*screen, line)) << line << "\n" << ::testing::PrintToString(*screen);
      }
    }
  }
}

TEST(DockerFacts, DockerHostsSocketIsTheOneRead) {
  // The client dials DOCKER_HOST's socket: that one is read, never the
  // system engine's.
  Host h;
  // The system socket keeps its group and its mode of 0660. Only the second socket, closed to its
  // group with 0600, can explain the fix expected below, so reading the wrong file would show in
  // the path, the mode and the fix.
  h.Info(kDenied);
  const std::string other = h.home.Write("user/docker.sock", "");
  ASSERT_EQ(::chmod(other.c_str(), 0600), 0);
  h.env["DOCKER_HOST"] = "unix://" + other;
  const installer::Report report =
      Result<instVerifyResultMsg>(runInstVerifyCmd(h.home.path(), h.runner, h.Roots())).result;
  EXPECT_EQ(report.Docker.Socket, other);
  EXPECT_EQ(report.Docker.SocketMode, "0600");
  EXPECT_EQ(report.Docker.Fix, DockerFix::kSocket);

  // An address that is no socket names none, and the group is the fix again
  // for a user it does not list.
  h.env["DOCKER_HOST"] = "tcp://10.0.0.5:2375";
  // The denied answer is still in place, but with a TCP address there is no file whose group or
  // mode could be blamed, so the missing membership decides. Roots is called again below to carry
  // the new address.
  h.Group("");
  h.runner->results["id -nG"] = OkResult("alice adm\n");
  const installer::Report tcp =
      Result<instVerifyResultMsg>(runInstVerifyCmd(h.home.path(), h.runner, h.Roots())).result;
  EXPECT_EQ(tcp.Docker.Socket, "");
  EXPECT_EQ(tcp.Docker.Fix, DockerFix::kJoinGroup);
}

}  // namespace
}  // namespace docker_facts_test
}  // namespace varnex::frontend
