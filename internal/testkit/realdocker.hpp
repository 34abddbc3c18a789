#pragma once

// The gate of the tests against a real Docker engine. They run only when the
// developer opts in (scripts/test-realdocker does) and never against the
// host's default engine: DOCKER_HOST must name a private one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/testkit/testkit.hpp"

namespace varnex::testkit {

/// The opt-in variable: "1" runs the tests.
inline constexpr const char* kRealDockerOptIn = "VARNEX_REALDOCKER";
/// The variable naming the stand-in model-server image.
inline constexpr const char* kRealDockerImageVar = "VARNEX_REALDOCKER_IMAGE";
/// The stand-in image when that variable is blank.
inline constexpr const char* kStandinImage = "varnex-standin/vllm:test";

/// What the environment says about the private engine.
struct RealDocker {
  std::string Host;     ///< DOCKER_HOST
  std::string Image;    ///< the stand-in model-server image
  std::string Skip;     ///< not opted in: why the tests skip ("" when opted in)
  std::string Problem;  ///< opted in, but no private engine is named ("" when fine)
};

/// Reads VARNEX_REALDOCKER, DOCKER_HOST and VARNEX_REALDOCKER_IMAGE. Opted in
/// without DOCKER_HOST, or with DOCKER_HOST naming the host's default socket,
/// is a Problem: the tests would otherwise touch the user's own engine.
RealDocker RealDockerFromEnv();

/// Base of every real-engine test: skips with the reason when not opted in,
/// and fails at once on a Problem.
class RealDockerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  RealDocker docker_;
};

/// A profile of the stand-in server: named `name`, running `image` as
/// `container` on `port` (one card, fp8), with `extra` lines appended.
struct StandinProfile {
  std::string name = "standin";
  std::string image;
  std::string container;
  int port = 0;
  std::string extra;
};

/// Writes `p` into `home`'s generated profiles as "<name>.env" and makes it
/// the active profile; the profile's path.
std::string ActivateStandinProfile(const TempDir& home, const StandinProfile& p);

/// docker with `args`, run by the test itself (not through a runner of the
/// program), against the engine DOCKER_HOST names.
Ran Docker(const std::vector<std::string>& args);

}  // namespace varnex::testkit
