/*
 * Decides from environment variables whether the tests against a real Docker engine may run, and
 * gives them helpers for profiles and docker commands. The decision has three outcomes: Skip when
 * nobody opted in, Problem when the opt-in names no engine or the host's default one, and neither
 * when the tests can go ahead. SetUp turns these into a skipped, a failed or a running test.
 */
#include "internal/testkit/realdocker.hpp"

#include <cstdlib>

#include "internal/sys/text.hpp"

namespace varnex::testkit {
namespace {

// An unset variable and one of blanks both give "", so callers need only one check.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(sys::TrimSpace(v)) : std::string();
}

}  // namespace

RealDocker RealDockerFromEnv() {
  RealDocker d;
  d.Host = Env("DOCKER_HOST");
  d.Image = Env(kRealDockerImageVar);
  if (d.Image.empty()) d.Image = kStandinImage;
  // Checked before the host, so a machine without the opt-in skips instead of failing over
  // DOCKER_HOST.
  if (Env(kRealDockerOptIn) != "1") {
    d.Skip =
        "the tests against a real Docker engine run from scripts/test-realdocker, or with "
        "VARNEX_REALDOCKER=1 and DOCKER_HOST naming a private engine";
    return d;
  }
  if (d.Host.empty()) {
    d.Problem = "VARNEX_REALDOCKER=1 needs DOCKER_HOST naming a private engine";
    return d;
  }
  // Both spellings are compared because /var/run is commonly a link to /run.
  for (const char* system : {"unix:///var/run/docker.sock", "unix:///run/docker.sock"}) {
    if (d.Host == system) {
      d.Problem = "DOCKER_HOST names the host's default engine (" + d.Host +
                  "); the tests run only against a private one";
    }
  }
  return d;
}

void RealDockerTest::SetUp() {
  docker_ = RealDockerFromEnv();
  // Skip is looked at first; either macro leaves SetUp, and the test body then does not run.
  if (!docker_.Skip.empty()) GTEST_SKIP() << docker_.Skip;
  ASSERT_TRUE(docker_.Problem.empty()) << docker_.Problem;
}

std::string ActivateStandinProfile(const TempDir& home, const StandinProfile& p) {
  // Values are placed between double quotes as they are, and p.extra is appended raw, so it must
  // bring its own line ends.
  const std::string text =
      "PROFILE_NAME=\"" + p.name + "\"\nMODEL=\"Qwen/Qwen3-8B\"\nIMAGE=\"" + p.image +
      "\"\nCONTAINER_NAME=\"" + p.container + "\"\nPORT=\"" + std::to_string(p.port) +
      "\"\nTP_SIZE=\"1\"\nQUANTIZATION=\"fp8\"\nDTYPE=\"float16\"\nMAX_MODEL_LEN=\"8192\"\n"
      "MAX_BATCHED_TOKENS=\"8192\"\nGPU_MEMORY_UTILIZATION=\"0.9\"\n" + p.extra;
  const std::string path = home.Write("varnex/profiles/generated/" + p.name + ".env", text);
  // The pointer file is written after the profile it names, so it refers to a file that exists.
  home.Write("varnex/.current_profile", path + "\n");
  return path;
}

Ran Docker(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"docker"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCmd(argv);
}

}  // namespace varnex::testkit
