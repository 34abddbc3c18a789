// A profile whose server runs is not deleted: "d" refuses it without a
// question and names what stops that server (the profile cannot be selected
// to stop it once its file is gone), a "y" given after its server started
// is refused all the same, and while Docker cannot say whether it runs
// nothing is deleted either.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/frontend/profiles/profiles_fixture_test.hpp"
#include "internal/installer/fake_runner_test.hpp"
#include "internal/installer/runners/runner.hpp"
#include "internal/sys/files.hpp"

namespace varnex::frontend {
namespace {
namespace delete_serving_test {

using installer::testing::FailSaying;
using installer::testing::FakeRunner;
using installer::testing::OkResult;
using profiletest::ProfileScreens;
using profiletest::Shows;

const std::string kPs = "docker ps -a --format " + std::string(installer::kOwnedContainerListFormat);
const std::string kVllm = "intel/llm-scaler-vllm:0.14.0-b8.3.1";

class DeleteServing : public ProfileScreens {
 protected:
  // Profiles a (active, container vllm-a) and b (vllm-b); the model asks
  // Docker through `read`.
  Model Open() {
    s.SetMarker(s.WriteProfile({{"PROFILE_NAME", "a"}, {"CONTAINER_NAME", "vllm-a"}}, "a.env") +
                "\n");
    b = s.WriteProfile({{"PROFILE_NAME", "b"}, {"CONTAINER_NAME", "vllm-b"}}, "b.env");
    read->tools = {{"docker", "/usr/bin/docker"}};
    read->results["docker info"] = OkResult("Server Version: 28\n");
    Model m = At(100, 60);
    m.instRunner = read;
    Activate(m, "select_profile");
    Press(m, {"down"});  // b
    return m;
  }
  void Lists(const std::string& rows) { read->results[kPs] = OkResult(rows); }

  std::shared_ptr<FakeRunner> read = std::make_shared<FakeRunner>();
  std::string b;
};

TEST_F(DeleteServing, AProfileWhoseServerRunsIsNotOfferedForDeletion) {
  const std::string refused =
      "The profile's server runs (SERVER), so the profile is not deleted; stop the server first: "
      "select its profile b.env (Select active model profile to load), then Stop / unload model; "
      "or Runtime cleanup.";
  const struct {
    const char* why;
    std::string rows;     ///< Docker's listing; "" with `silent`
    bool silent;          ///< Docker does not answer
    std::string refusal;  ///< "" when the question is asked and y deletes
  } cases[] = {
      {"b's server, by its launch label",
       "1|vllm-b-old|" + kVllm + "|running|0.0.0.0:8001->8001/tcp|true|8001|b.env|b\n", false,
       "vllm-b-old"},
      {"b's server, launched before the label", "1|vllm-b|" + kVllm + "|running||true|8001||\n",
       false, "vllm-b"},
      {"b's server has exited", "1|vllm-b|" + kVllm + "|exited||true|8001|b.env|b\n", false, ""},
      {"only a's server runs", "1|vllm-a|" + kVllm + "|running||true|8000|a.env|a\n", false, ""},
      {"Docker does not answer", "", true,
       "Docker did not answer (Cannot connect to the Docker daemon), so whether this profile's "
       "server runs cannot be seen; the profile is not deleted until it answers."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Model m = Open();
    if (c.silent) {
      read->results["docker info"] =
          FailSaying(1, "docker exited with status 1", "Cannot connect to the Docker daemon\n");
    } else {
      Lists(c.rows);
    }
    Press(m, {"d"});
    if (c.refusal.empty()) {
      ASSERT_EQ(m.selectPhase, 1) << Frame(m);
      Press(m, {"y"});
      EXPECT_TRUE(Shows(Frame(m), "Deleted profile:"));
      EXPECT_FALSE(sys::PathExists(b));
      continue;
    }
    EXPECT_EQ(m.selectPhase, 0) << "no question is asked";
    ASSERT_TRUE(m.selectDeleteResult);
    const std::string want =
        c.silent ? c.refusal : std::string(refused).replace(refused.find("SERVER"), 6, c.refusal);
    EXPECT_EQ(m.selectDeleteResult->Err, want);
    EXPECT_FALSE(m.selectDeleteResult->Deleted);
    EXPECT_TRUE(Shows(Frame(m), "Delete failed:"));
    EXPECT_TRUE(sys::PathExists(b)) << "nothing is deleted";
  }
}

// The server started while the question was open: "y" asks again.
TEST_F(DeleteServing, AServerStartedBeforeTheYesKeepsTheProfile) {
  Model m = Open();
  Lists("");
  Press(m, {"d"});
  ASSERT_EQ(m.selectPhase, 1);
  Lists("1|vllm-b|" + kVllm + "|running||true|8001|b.env|b\n");
  Press(m, {"y"});
  EXPECT_EQ(m.selectPhase, 0);
  ASSERT_TRUE(m.selectDeleteResult);
  EXPECT_FALSE(m.selectDeleteResult->Deleted);
  EXPECT_TRUE(m.selectDeleteResult->Err.starts_with("The profile's server runs (vllm-b)"))
      << m.selectDeleteResult->Err;
  EXPECT_TRUE(sys::PathExists(b));
}

}  // namespace delete_serving_test
}  // namespace
}  // namespace varnex::frontend
