// Profiles that lead out of the profile folder on the screens: the select
// and edit lists leave them out, the dashboard and the endpoint read nothing
// of the active profile once it leads out, and selecting one is refused.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "internal/frontend/core/endpoint.hpp"
#include "internal/frontend/dashboard/dash_status.hpp"
#include "internal/frontend/profiles/profiles_fixture_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace {

using profiletest::ProfileScreens;
using profiletest::Shows;

constexpr const char* kCanary = "from-outside";

class OutsideLinks : public ProfileScreens {
 protected:
  testkit::TempDir elsewhere;
  // A valid profile whose every value carries the canary.
  std::string outside = elsewhere.Write(
      "p.env",
      "PROFILE_NAME=\"from-outside\"\nMODEL=\"from-outside/model\"\n"
      "IMAGE=\"from-outside/image:1\"\nCONTAINER_NAME=\"vllm-from-outside\"\nPORT=\"8765\"\n"
      "TP_SIZE=\"1\"\nQUANTIZATION=\"fp8\"\nDTYPE=\"float16\"\nMAX_MODEL_LEN=\"8192\"\n"
      "MAX_BATCHED_TOKENS=\"8192\"\nGPU_MEMORY_UTILIZATION=\"0.9\"\n");

  void Link(const std::string& target, const std::string& at) const {
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
  }
};

TEST_F(OutsideLinks, TheListsLeaveOutWhatLeadsOut) {
  s.WriteProfile({{"PROFILE_NAME", "alpha"}}, "a.env");
  Link(outside, Generated("evil.env"));
  Link(elsewhere.path(), Generated("folder.env"));
  Link("a.env", Generated("alias.env"));
  for (const char* action : {"select_profile", "edit_profiles"}) {
    SCOPED_TRACE(action);
    Model m = At();
    Activate(m, action);
    const std::string f = Frame(m);
    EXPECT_TRUE(Shows(f, "Profiles (2):"));
    EXPECT_EQ(f.find(kCanary), std::string::npos) << f;
    EXPECT_EQ(f.find("evil"), std::string::npos) << f;
    EXPECT_EQ(f.find("folder"), std::string::npos) << f;
  }
}

TEST_F(OutsideLinks, TheActiveProfileLedOutIsReadByNoScreen) {
  const std::string active = s.ActivateProfile({{"PORT", "8123"}});
  {
    Model m = At();
    EXPECT_EQ(gatherDashStatus(m).port, "8123") << "read while it is in the folder";
  }
  ASSERT_EQ(::unlink(active.c_str()), 0);
  Link(outside, active);

  Model m = At();
  const dashStatus st = gatherDashStatus(m);
  for (const std::string& value : {st.profileName, st.model, st.image, st.container, st.port}) {
    EXPECT_EQ(value.find(kCanary), std::string::npos) << value;
    EXPECT_EQ(value.find("8765"), std::string::npos) << value;
  }
  const ServerEndpoint e = serverEndpoint(s.Home(), config::Config{});
  EXPECT_FALSE(e.FromProfile);
  EXPECT_EQ(e.Port, config::Config{}.Port);

  // The dashboard as drawn, and Enter on the select screen's list, which
  // no longer holds the active path: nothing written, nothing shown.
  EXPECT_EQ(Frame(m).find(kCanary), std::string::npos) << Frame(m);
  Activate(m, "select_profile");
  Press(m, {"enter"});
  const std::string f = Frame(m);
  EXPECT_EQ(f.find(kCanary), std::string::npos) << f;
  EXPECT_EQ(Marker(), active + "\n");
}

}  // namespace
}  // namespace varnex::frontend
