// The profile operations act only on what they saw: a selection whose check
// for another runtime on the port could not ask Docker says so instead of
// finding nothing, and a deletion while the active-profile marker is there
// but cannot be read deletes nothing.

#include <gtest/gtest.h>
#include <unistd.h>

#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/profile_select.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace unseen_profile_test {

using testfakes::FakeReadRunner;
using testfakes::Ok;
using testfakes::PsRow;
using testfakes::Published;
using testfakes::StateFixture;

TEST(UnseenProfile, ASelectionSaysWhenThePortCouldNotBeChecked) {
  const std::string down = "the container listing failed: " + testfakes::kNoDaemon;
  struct Case {
    std::string name;
    std::function<void(FakeReadRunner&)> host;
    bool conflict;
    std::string unchecked;  // what follows "…on port 8000: "; "" when checked
  };
  const std::vector<Case> cases = {
      {"another runtime serves the port",
       [](FakeReadRunner& r) {
         r.results[testfakes::kPs7] =
             Ok(PsRow("vllm-old", "some/image:1", "running", Published(8000), "true"));
       },
       true, ""},
      {"nothing serves it", [](FakeReadRunner&) {}, false, ""},
      // Docker answers, then its listing fails: what runs is unknown.
      {"the listing fails",
       [](FakeReadRunner& r) {
         r.results[testfakes::kPs7] =
             testfakes::Fail(1, "docker exited with status 1", testfakes::kNoDaemon + "\n");
       },
       false, down},
      {"docker does not answer", [](FakeReadRunner& r) { testfakes::DaemonDown(r); }, false,
       testfakes::kNoDaemon},
      // No docker at all has no containers.
      {"no docker installed", [](FakeReadRunner& r) { r.missing.insert("docker"); }, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateFixture s;
    FakeReadRunner read;
    testfakes::HealthyHost(read);
    c.host(read);
    const std::string next =
        s.WriteProfile({{"CONTAINER_NAME", "vllm-new"}, {"PORT", "8000"}}, "next.env");
    const ApplyResult r =
        ApplySelectProfileGuarded(sys::Context::Background(), s.Home(), next, &read);
    // The switch is made either way: a warning never refuses it.
    EXPECT_TRUE(r.Wrote) << r.Err;
    EXPECT_EQ(!r.Conflict.empty(), c.conflict) << r.Conflict;
    if (c.unchecked.empty()) {
      EXPECT_EQ(r.ConflictUnchecked, "");
    } else {
      EXPECT_EQ(r.ConflictUnchecked,
                std::string(kConflictUncheckedPrefix) + "8000: " + c.unchecked);
    }
  }
}

TEST(UnseenProfile, NoDeletionWhileTheActiveProfileCannotBeRead) {
  struct Case {
    std::string name;
    std::function<void(StateFixture&, const std::string& target)> marker;
    bool deleted;
  };
  const std::vector<Case> cases = {
      // A marker that is a folder, or a link that cannot be followed, names
      // nothing that can be read: the file asked for may be the active one.
      {"the marker is a folder",
       [](StateFixture& s, const std::string&) { s.Mkdir(".current_profile"); }, false},
      {"the marker is a link that loops",
       [](StateFixture& s, const std::string&) {
         ASSERT_EQ(::symlink(".current_profile", s.Path(".current_profile").c_str()), 0);
       },
       false},
      {"there is no marker", [](StateFixture&, const std::string&) {}, true},
      {"the marker names another profile",
       [](StateFixture& s, const std::string&) { s.ActivateProfile(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateFixture s;
    const std::string target = s.WriteProfile({}, "target.env");
    c.marker(s, target);
    const DeleteProfileResult r = DeleteGeneratedProfile(s.Home(), target);
    EXPECT_EQ(r.Deleted, c.deleted) << r.Err;
    EXPECT_EQ(sys::PathExists(target), !c.deleted);
    EXPECT_FALSE(r.RefusedActive);
    if (!c.deleted) {
      EXPECT_TRUE(r.Err.starts_with(kActiveUnknownRefusal)) << r.Err;
    }
  }
}

}  // namespace unseen_profile_test
}  // namespace
}  // namespace varnex::runtimeops
