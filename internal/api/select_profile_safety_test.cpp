// select-profile makes active only a file that lies in the profile folder
// once every link is followed: a link in the folder that leads out of it is
// refused like a path outside it, and the marker stays as it was.

#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "internal/api/fakes_test.hpp"
#include "internal/api/select_profile.hpp"
#include "internal/runtimeops/profile_select.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::api {
namespace select_profile_safety_test {
namespace {

using testfakes::Harness;

// A home with one profile already active.
struct Home {
  testkit::TempDir t;
  std::string generated = t.Mkdir("varnex/profiles/generated");
  std::string active = t.Write("varnex/profiles/generated/active.env", "MODEL=\"a\"\n");
  std::string marker = t.Write("varnex/.current_profile", active + "\n");

  void Link(const std::string& target, const std::string& rel) const {
    ASSERT_EQ(::symlink(target.c_str(), t.Path(rel).c_str()), 0) << rel;
  }
  // select-profile --path `path`, without asking docker about the port.
  sys::Json Select(const std::string& path) const {
    Harness h(t.path());
    h.deps.applyProfile = [](const sys::Context& ctx, const std::string& home,
                             const std::string& p, const installer::Runner*) {
      return runtimeops::ApplySelectProfileGuarded(ctx, home, p, nullptr);
    };
    h.Run({"select-profile", "--path", path});
    return h.Only();
  }
};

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
         h.Link(h.generated + "/b.env", "varnex/profiles/generated/a.env");
       },
       "a.env"},
      {"a folder in the folder that is a link out of it",
       [](const Home& h) {
         h.t.Write("outside/p.env", "MODEL=\"x\"\n");
         h.Link(h.t.Path("outside"), "varnex/profiles/generated/sub");
       },
       "sub/p.env"},
      {"a link to a file of the state root outside the profiles",
       [](const Home& h) {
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

TEST(SelectProfileLinks, LinksThatStayInTheFolderAreFollowed) {
  struct Case {
    const char* shows;
    std::function<std::string(const Home&)> arrange;  ///< the path to select
  };
  const Case cases[] = {
      {"a link to another profile in the folder",
       [](const Home& h) {
         h.t.Write("varnex/profiles/generated/real.env", "MODEL=\"r\"\n");
         h.Link("real.env", "varnex/profiles/generated/alias.env");
         return h.generated + "/alias.env";
       }},
      {"a state root that is itself a link elsewhere",
       [](const Home& h) {
         h.t.Mkdir("disk");
         const std::string moved = h.t.Path("disk/varnex");
         EXPECT_EQ(::rename(h.t.Path("varnex").c_str(), moved.c_str()), 0);
         h.Link(moved, "varnex");
         return h.t.Write("varnex/profiles/generated/other.env", "MODEL=\"b\"\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    Home h;
    const std::string path = c.arrange(h);
    const sys::Json j = h.Select(path);
    EXPECT_EQ(j["ok"], true) << j;
    EXPECT_EQ(j["data"]["applied"], true) << j;
    EXPECT_EQ(sys::ReadFile(h.t.Path("varnex/.current_profile")).value_or(""), path + "\n");
  }
}

}  // namespace
}  // namespace select_profile_safety_test
}  // namespace varnex::api
