/*
 * Checks which Docker settings are handed on and which argument runs are stripped. Both table
 * tests name their case with SCOPED_TRACE and compare whole results, so order and extra entries
 * count as well as presence. DockerClientEnv is tried once with a map standing in for the
 * environment and once with the real process environment.
 */
#include "internal/runtimeops/client_env.hpp"

#include <gtest/gtest.h>

#include <map>

#include "internal/testkit/testkit.hpp"

namespace varnex::runtimeops {
namespace {

TEST(DockerClientEnv, OnlyTheClientSettingsThatAreSet) {
  struct Case {
    const char* what;
    // std::less<> lets find take the string_view the lookup receives without building a
    // std::string.
    std::map<std::string, std::string, std::less<>> env;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"nothing set", {}, {}},
      {"a private engine",
       {{"DOCKER_HOST", "unix:///tmp/engine/docker.sock"}},
       {"DOCKER_HOST=unix:///tmp/engine/docker.sock"}},
      {"all five, in a fixed order whatever the environment's",
       {{"DOCKER_TLS_VERIFY", "1"},
        {"DOCKER_CERT_PATH", "/home/u/certs"},
        {"DOCKER_CONFIG", "/home/u/.docker-lab"},
        {"DOCKER_CONTEXT", "lab"},
        {"DOCKER_HOST", "tcp://10.0.0.5:2376"}},
       {"DOCKER_HOST=tcp://10.0.0.5:2376", "DOCKER_CONTEXT=lab", "DOCKER_CONFIG=/home/u/.docker-lab",
        "DOCKER_CERT_PATH=/home/u/certs", "DOCKER_TLS_VERIFY=1"}},
      {"an empty setting is docker's default, so it is not handed on",
       {{"DOCKER_HOST", ""}, {"DOCKER_CONTEXT", "lab"}},
       {"DOCKER_CONTEXT=lab"}},
      {"never the token, nor anything else",
       {{"HF_TOKEN", "hf_secret"}, {"PATH", "/tmp/bin"}, {"DOCKER_BUILDKIT", "1"},
        {"DOCKER_HOST_X", "y"}, {"LD_PRELOAD", "/tmp/x.so"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An absent name gives "", the same answer as a variable set to nothing, which is what the
    // EnvLookup contract asks for.
    auto lookup = [&c](std::string_view name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(DockerClientEnv(lookup), c.want);
  }
}

TEST(DockerClientEnv, ReadsTheProcessEnvironmentByDefault) {
  testkit::ScopedEnv host("DOCKER_HOST", "unix:///tmp/journey/docker.sock");
  // The expected list has just two entries, so the other three names are pinned too; otherwise a
  // value from the developer's own shell would appear in the result.
  testkit::ScopedEnv context("DOCKER_CONTEXT", std::nullopt);
  testkit::ScopedEnv config("DOCKER_CONFIG", std::nullopt);
  testkit::ScopedEnv certs("DOCKER_CERT_PATH", std::nullopt);
  testkit::ScopedEnv tls("DOCKER_TLS_VERIFY", "1");
  testkit::ScopedEnv token("HF_TOKEN", "hf_secret");
  // With no argument the EnvLookup is empty, and EnvValue falls through to std::getenv.
  EXPECT_EQ(DockerClientEnv(),
            (std::vector<std::string>{"DOCKER_HOST=unix:///tmp/journey/docker.sock",
                                      "DOCKER_TLS_VERIFY=1"}));
}

TEST(WithoutClientEnv, StripsOnlyAdmittedPairsAtTheirPlace) {
  using Args = std::vector<std::string>;
  struct Case {
    const char* what;
    Args args;
    std::optional<Args> want;
  };
  const Case cases[] = {
      {"no pairs", {"a", "b", "cmd"}, Args{"a", "b", "cmd"}},
      {"two pairs", {"a", "b", "-e", "DOCKER_HOST=x", "-e", "DOCKER_CONTEXT=y", "cmd"},
       Args{"a", "b", "cmd"}},
      {"the token", {"a", "b", "-e", "HF_TOKEN=x", "cmd"}, std::nullopt},
      {"a name twice", {"a", "b", "-e", "DOCKER_HOST=x", "-e", "DOCKER_HOST=y", "cmd"},
       std::nullopt},
      {"an empty value", {"a", "b", "-e", "DOCKER_HOST=", "cmd"}, std::nullopt},
      {"no value at all", {"a", "b", "-e", "DOCKER_HOST", "cmd"}, std::nullopt},
      {"pairs elsewhere stay and fail the form", {"a", "-e", "DOCKER_HOST=x", "b"},
       Args{"a", "-e", "DOCKER_HOST=x", "b"}},
      {"a lone -e at the end stays", {"a", "b", "-e"}, Args{"a", "b", "-e"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Index 2 is just past "a", "b". In the "pairs elsewhere" case it lands on "DOCKER_HOST=x",
    // which is not "-e", so the strip loop ends at once and the arguments come back whole.
    EXPECT_EQ(withoutClientEnv(c.args, 2), c.want);
  }
}

}  // namespace
}  // namespace varnex::runtimeops
