// `varnex api start|restart|stop` for a user whose Docker answers only
// through the docker group: a user of the engine's socket group whose
// session does not carry that group, so a plain "docker info" is refused
// and "sg docker -c" gets through. The start (over a stale container of the
// profile's name), the restart and the stop all do what they say, and the
// older tuned images it lists through the group it removes that way.
//
// The account exists only in a private mount namespace of the test, over
// copies of /etc/passwd, /etc/group and /etc/gshadow; the engine's socket is
// bound into a folder that account can reach. The private engine of
// scripts/test-realdocker is used; without it the test is skipped.

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "internal/installer/images/tuned_manifest.hpp"
#include "internal/probe/health.hpp"
#include "internal/probe/port.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/process.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/private_mounts.hpp"
#include "internal/testkit/realdocker.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {

using namespace std::chrono_literals;
using testkit::Docker;

constexpr const char* kUser = "varnexrd";

// The first id from `from` that names no account (or no group).
uid_t FreeUid(uid_t from) {
  while (::getpwuid(from) != nullptr) ++from;
  return from;
}
gid_t FreeGid(gid_t from) {
  while (::getgrgid(from) != nullptr) ++from;
  return from;
}

// `text` without its lines that begin with "<name>:" for any of `names`,
// followed by `add`.
std::string Without(const std::string& text, const std::vector<std::string>& names,
                    const std::string& add) {
  std::string out;
  for (const auto& line : sys::Split(text, "\n")) {
    if (line.empty()) continue;
    bool drop = false;
    for (const auto& n : names) drop = drop || line.starts_with(n + ":");
    if (!drop) out += line + "\n";
  }
  return out + add;
}

class GroupRouteRealEngine : public testkit::RealDockerTest {
 protected:
  void SetUp() override {
    RealDockerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (::geteuid() != 0) GTEST_SKIP() << "an account of its own needs root";
    ASSERT_TRUE(docker_.Host.starts_with("unix://")) << docker_.Host;
    socket_ = docker_.Host.substr(7);
    struct stat st {};
    ASSERT_EQ(::stat(socket_.c_str(), &st), 0) << socket_;
    // The socket's own group is the docker group of this test; a socket of
    // the root group is given a group of its own for the test's time.
    socket_mode_ = st.st_mode & 07777;
    socket_gid_ = st.st_gid;
    docker_gid_ = st.st_gid;
    if (docker_gid_ == 0) {
      docker_gid_ = FreeGid(62000);
      ASSERT_EQ(::chown(socket_.c_str(), static_cast<uid_t>(-1), docker_gid_), 0);
      regrouped_ = true;
    }
    ASSERT_EQ(::chmod(socket_.c_str(), 0660), 0);
    uid_ = FreeUid(61000);
    gid_ = FreeGid(61000);
    if (gid_ == docker_gid_) gid_ = FreeGid(gid_ + 1);

    name_ = "vllm-rd-grp-" + std::to_string(::getpid());
    port_ = testkit::FreePort();
    // The account's folders, reachable by it alone or by all.
    for (const testkit::TempDir* d : {&home_, &tmux_, &bin_, &sock_}) {
      ASSERT_EQ(::chmod(d->path().c_str(), 0755), 0);
    }
    ASSERT_EQ(::chown(home_.path().c_str(), uid_, gid_), 0);
    ASSERT_EQ(::chown(tmux_.path().c_str(), uid_, gid_), 0);
    ASSERT_EQ(::chmod(tmux_.path().c_str(), 0700), 0);
    // The program is copied where the account can run it; docker, tmux, sg
    // and what the server window's shell line uses come from the system.
    auto binary = sys::ReadFile(testkit::VarnexBinary(), 256 * 1024 * 1024);
    ASSERT_TRUE(binary.ok());
    varnex_ = bin_.Write("varnex", *binary, 0755);
    for (const char* tool : {"docker", "tmux", "sg", "tee", "sh", "cat"}) {
      auto found = sys::LookPath(tool);
      ASSERT_TRUE(found.ok()) << tool;
      ASSERT_EQ(::symlink(found->c_str(), bin_.Path(tool).c_str()), 0) << tool;
    }
    ASSERT_TRUE(sys::LookPath("setpriv").ok()) << "util-linux's setpriv";
    bound_ = sock_.Write("docker.sock", "");

    // The account's state root with a profile of the stand-in.
    testkit::ActivateStandinProfile(
        home_, {.image = docker_.Image, .container = name_, .port = port_});
    ASSERT_EQ(testkit::RunCmd(
                  {"chown", "-R", std::to_string(uid_) + ":" + std::to_string(gid_), home_.path()})
                  .status,
              0);

    // The account database as the namespace will see it.
    auto read = [](const char* p) {
      auto t = sys::ReadFile(p);
      return t.ok() ? *t : std::string();
    };
    const std::string u = kUser;
    const std::string ids = std::to_string(uid_) + ":" + std::to_string(gid_);
    etc_passwd_ = etc_.Write(
        "passwd",
        Without(read("/etc/passwd"), {u}, u + ":x:" + ids + "::" + home_.path() + ":/bin/sh\n"));
    etc_group_ = etc_.Write("group", Without(read("/etc/group"), {u, "docker"},
                                             u + ":x:" + std::to_string(gid_) + ":\ndocker:x:" +
                                                 std::to_string(docker_gid_) + ":" + u + "\n"));
    etc_gshadow_ = etc_.Write(
        "gshadow", Without(read("/etc/gshadow"), {u, "docker"}, u + ":!::\ndocker:!::" + u + "\n"),
        0600);
    ASSERT_EQ(::chmod(etc_.path().c_str(), 0755), 0);
  }

  void TearDown() override {
    if (!name_.empty()) Docker({"rm", "-f", name_});
    if (!old_tuned_.empty()) Docker({"rmi", old_tuned_});
    if (!socket_.empty()) {
      if (regrouped_) (void)::chown(socket_.c_str(), static_cast<uid_t>(-1), socket_gid_);
      (void)::chmod(socket_.c_str(), socket_mode_);
    }
  }

  // Runs `argv` as the account, without the docker group in its session, in
  // its own environment.
  sys::ProcessOutcome AsUser(const std::vector<std::string>& argv) const {
    sys::ProcessSpec job;
    job.program = "/usr/bin/setpriv";
    job.args = {"--reuid=" + std::to_string(uid_),
                "--regid=" + std::to_string(gid_),
                "--clear-groups",
                "--",
                "/usr/bin/env",
                "-i",
                "HOME=" + home_.path(),
                "USER=" + std::string(kUser),
                "PATH=" + bin_.path(),
                "DOCKER_HOST=unix://" + bound_,
                "TMUX_TMPDIR=" + tmux_.path()};
    job.args.insert(job.args.end(), argv.begin(), argv.end());
    return sys::RunProcess(sys::Context::Background().WithTimeout(150s), job);
  }

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

  testkit::TempDir home_, tmux_, bin_, sock_, etc_;
  std::string socket_, bound_, varnex_, name_, old_tuned_;
  std::string etc_passwd_, etc_group_, etc_gshadow_;
  mode_t socket_mode_ = 0;
  gid_t socket_gid_ = 0, docker_gid_ = 0, gid_ = 0;
  uid_t uid_ = 0;
  bool regrouped_ = false;
  int port_ = 0;
};

TEST_F(GroupRouteRealEngine, StartStopAndRestartGoThroughTheGroup) {
  // A stale container of the profile's name, made by the engine itself.
  const testkit::Ran stale =
      Docker({"create", "--name", name_, "--entrypoint", "vllm", docker_.Image, "--version"});
  ASSERT_EQ(stale.status, 0) << stale.out;
  // An older tuned image: a known tuned tag other than the newest, given
  // to the stand-in image.
  const std::string latest = installer::R2TunedImageTags().at(0);
  for (const auto& tag : installer::AllowedTunedImageTags()) {
    if (tag != latest) old_tuned_ = tag;
  }
  ASSERT_FALSE(old_tuned_.empty());
  ASSERT_EQ(Docker({"tag", docker_.Image, old_tuned_}).status, 0);

  const std::string failures = testkit::InPrivateMounts({}, [&]() -> std::string {
    std::string out;
    auto fail = [&out](const std::string& what) { out += what + "\n"; };
    auto bind = [&](const std::string& from, const std::string& to) {
      if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        fail("bind " + from + " on " + to + ": " + std::strerror(errno));
        return false;
      }
      return true;
    };
    if (!bind(etc_passwd_, "/etc/passwd") || !bind(etc_group_, "/etc/group") ||
        !bind(etc_gshadow_, "/etc/gshadow") || !bind(socket_, bound_)) {
      return out;
    }
    // The premise: Docker refuses the account directly and answers it
    // through the group.
    const sys::ProcessOutcome direct = AsUser({"docker", "info"});
    if (direct.exited && direct.exit_status == 0) fail("docker answered the account directly");
    const sys::ProcessOutcome through = AsUser({"sg", "docker", "-c", "docker info"});
    if (!through.exited || through.exit_status != 0) {
      fail("sg docker -c 'docker info' failed: " + through.err);
      return out;
    }

    // One `varnex api <verb> [flags]` as the account: its one JSON line.
    auto api = [&](const std::vector<std::string>& verb, int* status) {
      std::vector<std::string> argv = {varnex_, "api"};
      argv.insert(argv.end(), verb.begin(), verb.end());
      const sys::ProcessOutcome o = AsUser(argv);
      *status = o.exited ? o.exit_status : -1;
      auto lines = sys::Split(o.out, "\n");
      auto j = sys::ParseJson(lines.empty() ? "" : lines[0]);
      if (!j.ok()) fail(verb[0] + " printed no JSON: " + o.out + o.err);
      return j.ok() ? *j : sys::Json();
    };
    auto serving = [&] {
      return probe::Health(sys::Context::Background().WithTimeout(5s), URL()).Success;
    };
    auto container = [&] {
      auto r = Docker({"inspect", "-f", "{{.Id}} {{.State.Status}}", name_});
      return r.status == 0 ? std::string(sys::TrimSpace(r.out)) : "";
    };
    auto says = [](const sys::Json& notes, const std::string& part) {
      if (!notes.is_array()) return false;
      for (const auto& n : notes) {
        if (n.is_string() && n.get<std::string>().find(part) != std::string::npos) return true;
      }
      return false;
    };

    const std::string stale = container();
    int status = -1;
    sys::Json j = api({"start"}, &status);
    if (status != 0 || j["data"]["started"] != true) fail("start: " + j.dump());
    if (!says(j["data"]["notes"], "removed the stale stopped container " + name_)) {
      fail("start did not remove the stale container: " + j.dump());
    }
    if (!says(j["data"]["notes"], "The container " + name_ + " is running.")) {
      fail("start did not see its container run: " + j.dump());
    }
    if (!testkit::Eventually(serving, 60s)) fail("the started server never answered");
    const std::string first = container();
    if (first == stale || !first.ends_with(" running")) fail("after start: " + first);

    j = api({"restart"}, &status);
    if (status != 0 || j["data"]["state"] != "restarted") fail("restart: " + j.dump());
    if (!testkit::Eventually(serving, 60s)) fail("the restarted server never answered");
    const std::string second = container();
    if (second == first || !second.ends_with(" running")) fail("after restart: " + second);

    j = api({"stop"}, &status);
    if (status != 0 || j["data"]["stopped"] != true || j["data"]["freed_runtime"] != true) {
      fail("stop: " + j.dump());
    }
    if (!container().empty()) fail("after stop the container is still there: " + container());
    if (probe::Port(port_).Found) fail("after stop the port is still held");

    // The older tuned image, listed through the group, is removed through
    // it; the image under its other name stays.
    j = api({"tuned-image", "--remove-old", "--confirm"}, &status);
    const sys::Json removed =
        sys::Json::array({{{"ref", old_tuned_}, {"ok", true}, {"error", ""}}});
    if (status != 0 || j["data"]["removed"] != removed ||
        j["data"]["notes"] != sys::Json::array()) {
      fail("tuned-image --remove-old: " + j.dump());
    }
    if (Docker({"image", "inspect", old_tuned_}).status == 0) {
      fail("the older tuned image is still there");
    }
    if (Docker({"image", "inspect", docker_.Image}).status != 0) fail("the stand-in image went");

    (void)AsUser({"tmux", "kill-server"});
    return out;
  });
  if (failures.starts_with("SKIP: ")) GTEST_SKIP() << failures;
  EXPECT_EQ(failures, "");
}

}  // namespace
}  // namespace varnex
