// An answer's "ok" comes from what was done: "tuned-image --remove-old" is ok
// only when every older image it chose to remove is gone and it could see
// which ones there are; a selection whose port check could not ask Docker
// says so in its notes.

#include <gtest/gtest.h>

#include <algorithm>

#include "internal/api/fakes_test.hpp"
#include "internal/api/tuned_image.hpp"
#include "internal/sys/text.hpp"

namespace varnex::api {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace unseen_verdict_test {

using testfakes::Harness;

installer::TunedOldImage Old(std::string ref, bool removable, bool blocked) {
  installer::TunedOldImage o;
  o.Ref = std::move(ref);
  o.Removable = removable;
  o.Blocked = blocked;
  o.Reason = blocked ? "Skipped: image is used by a running container." : "older image";
  return o;
}

TEST(UnseenVerdict, RemoveOldIsOkOnlyWhenEveryChosenImageIsGone) {
  struct Case {
    std::string name;
    std::vector<installer::TunedOldImage> old;
    std::string list_err;              // the plan could not list the older images
    std::vector<std::string> removed;  // what the removal reports gone
    int code;
    std::string error;  // "" for ok
  };
  const std::vector<Case> cases = {
      {"every chosen image removed",
       {Old("t:1", true, false), Old("t:2", true, false)},
       "",
       {"t:1", "t:2"},
       0,
       ""},
      // One in use was never chosen: its staying is no failure.
      {"an image in use stays",
       {Old("t:1", true, false), Old("t:0", true, true)},
       "",
       {"t:1"},
       0,
       ""},
      {"nothing to remove", {}, "", {}, 0, ""},
      {"one removal failed",
       {Old("t:1", true, false), Old("t:2", true, false)},
       "",
       {"t:1"},
       1,
       "1 of 2 older tuned images were not removed"},
      {"none removed",
       {Old("t:1", true, false)},
       "",
       {},
       1,
       "1 of 1 older tuned images were not removed"},
      // Docker did not list them: nothing listed is not nothing to remove.
      {"the older images could not be listed",
       {},
       "docker timed out after 50s",
       {},
       1,
       "the older tuned images could not be listed: docker timed out after 50s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.deps.gatherTunedPlan = [&c](const sys::Context&, const std::string&, const installer::Runner*,
                                  const installer::ImageRunner*, sys::HTTPDoer*) {
      installer::TunedUpdatePlan p;
      p.LatestTag = "t:3";
      p.OldImages = c.old;
      p.OldImagesErr = c.list_err;
      return p;
    };
    h.deps.removeTunedImages = [&c](const sys::Context&, const uninstaller::CleanupRunner*,
                                    const std::string&, const std::vector<std::string>& refs,
                                    bool) {
      uninstaller::TunedImageRemovalReport rep;
      for (const auto& ref : refs) {
        uninstaller::ReportItem it;
        it.Ref = ref;
        const bool gone = std::find(c.removed.begin(), c.removed.end(), ref) != c.removed.end();
        it.Result = gone ? "removed" : "failed";
        it.Reason = gone ? "image removed" : "removal failed: docker timed out after 1m30s";
        rep.Items.push_back(it);
      }
      return rep;
    };
    EXPECT_EQ(h.Run({"tuned-image", "--remove-old", "--confirm"}), c.code);
    const auto lines = h.out->Json();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["ok"], c.error.empty());
    if (c.error.empty()) {
      EXPECT_TRUE(lines[0]["error"].is_null());
    } else {
      EXPECT_EQ(lines[0]["error"], c.error);
    }
  }
}

TEST(UnseenVerdict, ASelectionSaysWhenThePortCouldNotBeChecked) {
  Harness h;
  h.deps.applyProfile = [](const sys::Context&, const std::string&, const std::string& path,
                           const installer::Runner*) {
    runtimeops::ApplyResult r;
    r.ProfilePath = path;
    r.Wrote = true;
    r.ConflictUnchecked = std::string(runtimeops::kConflictUncheckedPrefix) +
                          "8000: the container listing failed: docker timed out after 56s";
    return r;
  };
  EXPECT_EQ(h.Run({"select-profile", "--path", "/home/u/varnex/profiles/generated/a.env"}), 0);
  const auto lines = h.out->Json();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["data"]["applied"], true);
  // Not known to conflict, and not known not to: the note says which.
  EXPECT_EQ(lines[0]["data"]["conflict"], false);
  ASSERT_EQ(lines[0]["data"]["notes"].size(), 1u);
  EXPECT_TRUE(sys::Contains(lines[0]["data"]["notes"][0].get<std::string>(),
                            "could not check whether another Varnex runtime is serving on port "
                            "8000: the container listing failed: docker timed out after 56s"));
}

}  // namespace unseen_verdict_test
}  // namespace
}  // namespace varnex::api
