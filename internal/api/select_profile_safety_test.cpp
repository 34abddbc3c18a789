// select-profile makes active only a file that lies in the profile folder
// once every link is followed: a link in the folder that leads out of it is
// refused like a path outside it, and the marker stays as it was. The path
// already active is checked again like a new one, and the list leaves out
// what leads out.

#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/api/fakes_test.hpp"
#include "internal/api/select_profile.hpp"
#include "internal/runtimeops/profile_select.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::api {
namespace select_profile_safety_test {
namespace {

using testfakes::Harness;

// A profile the chooser offers: every required launch key set.
const std::string kLaunchable =
    "MODEL=\"m\"\nIMAGE=\"intel/llm-scaler-vllm:1\"\nCONTAINER_NAME=\"vllm-m\"\nPORT=\"8000\"\n"
    "TP_SIZE=\"1\"\nQUANTIZATION=\"fp8\"\nDTYPE=\"float16\"\nMAX_MODEL_LEN=\"8192\"\n"
    "MAX_BATCHED_TOKENS=\"8192\"\nGPU_MEMORY_UTILIZATION=\"0.9\"\n";

// A home with one profile already active.
struct Home {
  // Declared first because the members below create their files in it through their initialisers.
  // For the same reason active must come before marker, whose content is built from it.
  testkit::TempDir t;
  std::string generated = t.Mkdir("varnex/profiles/generated");
  std::string active = t.Write("varnex/profiles/generated/active.env", "MODEL=\"a\"\n");
  std::string marker = t.Write("varnex/.current_profile", active + "\n");

  // The target is stored as given. A relative one such as "real.env" is resolved from the folder
  // that holds the link, not from the working directory.
  void Link(const std::string& target, const std::string& rel) const {
    ASSERT_EQ(::symlink(target.c_str(), t.Path(rel).c_str()), 0) << rel;
  }
  // select-profile --path `path`, without asking docker about the port.
  sys::Json Select(const std::string& path) const {
    Harness h(t.path());
    // Calls the real guarded selection but passes a null runner in place of the one the handler
    // hands over, so the path checks run against real files with no container query.
    h.deps.applyProfile = [](const sys::Context& ctx, const std::string& home,
                             const std::string& p, const installer::Runner*) {
      return runtimeops::ApplySelectProfileGuarded(ctx, home, p, nullptr);
    };
    h.Run({"select-profile", "--path", path});
    return h.Only();
  }
  // select-profile --list.
  sys::Json List() const {
    Harness h(t.path());
    // The real planner is wired in, so the listing reflects the links actually on disk.
    h.deps.planProfiles = runtimeops::PlanSelectProfile;
    h.Run({"select-profile", "--list"});
    return h.Only();
  }
  // Replaces the folder entry `rel` with a link to `target`.
  void SwapForLink(const std::string& target, const std::string& rel) const {
    // symlink() fails when the name already exists, so the old entry has to go first.
    ASSERT_EQ(::unlink(t.Path(rel).c_str()), 0) << rel;
    Link(target, rel);
  }
};

// Each case gets a fresh Home, places one kind of escape in the generated folder and selects it by
// a path that looks as if it lies inside. Refusal must show in the envelope and leave the marker's
// bytes alone.
TEST(SelectProfileLinks, ALinkThatLeadsOutOfTheFolderIsRefused) {
  struct Case {
    const char* shows;
    std::function<void(const Home&)> arrange;
    std::string path;  ///< under the generated profiles
  };
  const Case cases[] = {
      {"a link to a file outside the folder",
       [](const Home& h) {
         h.Link(h.t.Write("outside/p.env", "MODEL=\"x\"\n"), "varnex/profiles/generated/evil.env");
       },
       "evil.env"},
      {"a link to a link in the folder that leads out",
       [](const Home& h) {
         h.Link(h.t.Write("outside/p.env", "MODEL=\"x\"\n"), "varnex/profiles/generated/b.env");
         // a.env points to b.env, which is still in the folder; only the second hop leaves it. A
         // check that followed a single link would accept this.
         h.Link(h.generated + "/b.env", "varnex/profiles/generated/a.env");
       },
       "a.env"},
      {"a folder in the folder that is a link out of it",
       [](const Home& h) {
         h.t.Write("outside/p.env", "MODEL=\"x\"\n");
         // Here the last part of the path is an ordinary file and the link is the folder before
         // it, so looking only at the final name would miss it.
         h.Link(h.t.Path("outside"), "varnex/profiles/generated/sub");
       },
       "sub/p.env"},
      {"a link to a file of the state root outside the profiles",
       [](const Home& h) {
         // The target is inside varnex but not under its profiles, which shows that lying within
         // the state root is not enough.
         h.Link(h.t.Write("varnex/config.env", "MODEL_ROOT_HOST=/m\n"),
                "varnex/profiles/generated/config.env");
       },
       "config.env"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    Home h;
    c.arrange(h);
    const std::string path = h.generated + "/" + c.path;
    const sys::Json j = h.Select(path);
    EXPECT_EQ(j["ok"], false);
    // The message names the path as it was selected, not the place the link leads to.
    EXPECT_EQ(j["error"], "refusing to set an active profile outside the profile root: " + path);
    EXPECT_EQ(j["data"]["applied"], false);
    EXPECT_EQ(sys::ReadFile(h.marker).value_or(""), h.active + "\n") << "the marker changed";
  }
  // The same words as a path outside the folder, links or not.
  Home h;
  const std::string outside = h.t.Write("outside/p.env", "MODEL=\"x\"\n");
  EXPECT_EQ(h.Select(outside)["error"],
            "refusing to set an active profile outside the profile root: " + outside);
}

// The counterpart of the refusals: following links must not turn into a ban on them. Both cases
// end in a launchable profile that is still inside the folder once links are resolved.
TEST(SelectProfileLinks, LinksThatStayInTheFolderAreFollowed) {
  struct Case {
    const char* shows;
    std::function<std::string(const Home&)> arrange;  ///< the path to select
  };
  const Case cases[] = {
      {"a link to another profile in the folder",
       [](const Home& h) {
         h.t.Write("varnex/profiles/generated/real.env", kLaunchable);
         h.Link("real.env", "varnex/profiles/generated/alias.env");
         return h.generated + "/alias.env";
       }},
      {"a state root that is itself a link elsewhere",
       [](const Home& h) {
         h.t.Mkdir("disk");
         const std::string moved = h.t.Path("disk/varnex");
         // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and this
         // lambda returns a string.
         EXPECT_EQ(::rename(h.t.Path("varnex").c_str(), moved.c_str()), 0);
         h.Link(moved, "varnex");
         // The write goes through the new link and lands under disk/varnex. The profile and the
         // profile folder then both resolve there, so comparing a resolved path with an unresolved
         // root would wrongly refuse it.
         return h.t.Write("varnex/profiles/generated/other.env", kLaunchable);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    Home h;
    const std::string path = c.arrange(h);
    const sys::Json j = h.Select(path);
    EXPECT_EQ(j["ok"], true) << j;
    EXPECT_EQ(j["data"]["applied"], true) << j;
    // The marker keeps the selected spelling: for the first case it holds alias.env, not the
    // real.env it leads to.
    EXPECT_EQ(sys::ReadFile(h.t.Path("varnex/.current_profile")).value_or(""), path + "\n");
  }
}

// Being named by the marker must not serve as a shortcut past the checks. Four cases make the
// active path lead outside or nowhere and expect refusal; the last redirects it within the folder
// and expects the already-active answer.
TEST(SelectProfileLinks, TheActivePathSelectedAgainIsCheckedLikeANewOne) {
  // The marker names the path; what the path leads to has changed since.
  struct Case {
    const char* shows;
    std::function<std::string(const Home&)> arrange;  ///< the path selected again
    bool refused;
  };
  const Case cases[] = {
      {"the active file replaced by a link to a file outside",
       [](const Home& h) {
         // The text "from-outside" exists only in the outside file, so finding it in the answer
         // would prove that file's content had been read and passed on.
         h.SwapForLink(h.t.Write("outside/p.env", "CONTAINER_NAME=\"from-outside\"\n"),
                       "varnex/profiles/generated/active.env");
         return h.active;
       },
       true},
      {"the active file replaced by a link to a folder outside",
       [](const Home& h) {
         h.SwapForLink(h.t.Mkdir("outside"), "varnex/profiles/generated/active.env");
         return h.active;
       },
       true},
      {"a hand-written marker naming a file through a folder that links out",
       [](const Home& h) {
         h.t.Write("outside/p.env", "CONTAINER_NAME=\"from-outside\"\n");
         h.Link(h.t.Path("outside"), "varnex/profiles/generated/sub");
         const std::string path = h.generated + "/sub/p.env";
         // Overwrites the marker so that the escaping path counts as the active one. Without this
         // the case would test a new selection instead.
         h.t.Write("varnex/.current_profile", path + "\n");
         return path;
       },
       true},
      {"the active file removed",
       [](const Home& h) {
         EXPECT_EQ(::unlink(h.active.c_str()), 0);
         return h.active;
       },
       true},
      {"the active file replaced by a link to another profile of the folder",
       [](const Home& h) {
         h.SwapForLink(h.t.Write("varnex/profiles/generated/real.env", kLaunchable),
                       "varnex/profiles/generated/active.env");
         return h.active;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    Home h;
    const std::string path = c.arrange(h);
    // Read after arrange, since one case rewrites the marker; the comparison below must start from
    // that state.
    const std::string marker = sys::ReadFile(h.marker).value_or("");
    const sys::Json j = h.Select(path);
    EXPECT_EQ(sys::ReadFile(h.marker).value_or(""), marker) << "the marker is not written";
    EXPECT_EQ(j.dump().find("from-outside"), std::string::npos) << j;
    if (!c.refused) {
      EXPECT_EQ(j["ok"], true) << j;
      EXPECT_EQ(j["data"]["applied"], true);
      // The note tells this apart from a fresh write, which also reports applied true but would
      // carry no such note.
      EXPECT_EQ(j["data"]["notes"], sys::Json::array({"already active; no change written"}));
      continue;
    }
    EXPECT_EQ(j["ok"], false) << j;
    EXPECT_EQ(j["data"]["applied"], false);
    EXPECT_EQ(j["data"]["notes"], sys::Json::array());
    EXPECT_NE(j["error"], nullptr);
    // The envelope's error and the data's reason both come from the same Err, and must agree for a
    // message with nothing to redact.
    EXPECT_EQ(j["error"], j["data"]["reason"]);
  }
  // The words are those of a new selection of the same path.
  Home h;
  h.SwapForLink(h.t.Write("outside/p.env", "MODEL=\"x\"\n"),
                "varnex/profiles/generated/active.env");
  EXPECT_EQ(h.Select(h.active)["error"],
            "refusing to set an active profile outside the profile root: " + h.active);
}

// Four links are added beside active.env: one to an outside file, one to an outside folder whose
// link name ends in .env, one that reaches outside through evil.env, and one that stays inside.
// Only the last may join the active profile in the list.
TEST(SelectProfileLinks, TheListLeavesOutWhatLeadsOut) {
  Home h;
  h.Link(h.t.Write("outside/p.env", "PROFILE_NAME=\"from-outside\"\n"),
         "varnex/profiles/generated/evil.env");
  h.Link(h.t.Path("outside"), "varnex/profiles/generated/folder.env");
  h.Link(h.generated + "/evil.env", "varnex/profiles/generated/relay.env");
  h.Link("active.env", "varnex/profiles/generated/alias.env");
  const sys::Json j = h.List();
  ASSERT_EQ(j["ok"], true) << j;
  std::vector<std::string> paths;
  for (const auto& row : j["data"]["profiles"]) paths.push_back(row["path"].get<std::string>());
  // The vector comparison fixes the order as well as the content, and shows alias.env listed under
  // its own path rather than that of active.env.
  EXPECT_EQ(paths, (std::vector<std::string>{h.active, h.generated + "/alias.env"}));
  EXPECT_EQ(j.dump().find("from-outside"), std::string::npos) << j;
  // What was left out cannot be selected by its path either.
  for (const char* name : {"evil.env", "folder.env", "relay.env"}) {
    const std::string path = h.generated + "/" + name;
    // Listing and selecting run through separate callbacks, so agreement between them is checked
    // here, not assumed.
    EXPECT_EQ(h.Select(path)["error"],
              "refusing to set an active profile outside the profile root: " + path);
  }
}

}  // namespace
}  // namespace select_profile_safety_test
}  // namespace varnex::api
