// The API masks what the screens mask: every value it writes from a
// profile, a path or an outside text (Docker's words, a container's line)
// hides the user's token and every word shaped like one, in every verb's
// every field; keys and the program's own words stay. A refused selection
// does not name the refused path as the active profile.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/api/fakes_test.hpp"
#include "internal/api/output.hpp"
#include "internal/installer/launch/token_mask.hpp"
#include "internal/sys/json.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::api {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace mask_fields_test {

using testfakes::Harness;

// The user's token (HF_TOKEN), and a word shaped like one that nobody knows.
const std::string kToken = "hf_MaskFieldsUsersTokenPlMkOiJnUhBgYtGv78";
const std::string kShaped = "hf_MaskFieldsShapedOnlyQwErTyUiOpAsDfGh90";

TEST(ApiMasksFields, EveryVerbHidesTheTokenInWhatItWrites) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void(Harness&, const std::string& home)> wire;
    std::function<void(const sys::Json& last)> more;  ///< further checks; may be empty
  };
  const Case cases[] = {
      {"select-profile --list: a name and a path holding the token",
       {"select-profile", "--list"},
       [](Harness& h, const std::string& home) {
         h.deps.planProfiles = [home](const std::string&) {
           runtimeops::SelectProfilePlan plan;
           const std::string dir = home + "/varnex/profiles/generated/";
           plan.ActivePath = dir + kToken + ".env";
           plan.Profiles = {{.Path = dir + kToken + ".env", .Name = "nm " + kToken},
                            {.Path = dir + "b.env", .Name = "x " + kShaped}};
           return plan;
         };
       },
       [](const sys::Json& last) {
         EXPECT_EQ(last["data"]["profiles"][0]["name"], "nm [redacted]");
         EXPECT_EQ(last["data"]["profiles"][1]["name"], "x [redacted]");
       }},
      {"select-profile --path: a refused path holding the token",
       {"select-profile", "--path", "/home/u/varnex/profiles/generated/" + kToken + ".env"},
       [](Harness& h, const std::string&) {
         h.deps.applyProfile = [](const sys::Context&, const std::string&, const std::string& path,
                                  const installer::Runner*) {
           runtimeops::ApplyResult r;
           r.ProfilePath = path;
           r.Err = "refusing to select " + path + ": no such profile";
           return r;
         };
       },
       [](const sys::Json& last) {
         EXPECT_EQ(last["data"]["applied"], false);
         EXPECT_EQ(last["data"]["active_profile"], "") << "no profile is active";
       }},
      {"stop: Docker's error in the notes and the target",
       {"stop"},
       [](Harness& h, const std::string&) {
         h.deps.planStop = [](const sys::Context&, const runtimeops::StopOptions&) {
           runtimeops::StopPlan plan;
           plan.State = "docker unknown";
           plan.TargetContainer = "vllm-" + kShaped;
           plan.Notes = {"docker ps failed: Cannot connect: " + kShaped,
                         "token " + kToken.substr(0, 20) + "\n" + kToken.substr(20)};
           return plan;
         };
       },
       [](const sys::Json& last) {
         EXPECT_EQ(last["data"]["notes"][0], "docker ps failed: Cannot connect: [redacted]");
         EXPECT_EQ(last["data"]["state"], "docker-unknown") << "the program's word stays";
       }},
      {"start: Docker's error in the notes, the profile's values",
       {"start"},
       [](Harness& h, const std::string&) {
         h.deps.planStart = [](const sys::Context&, const runtimeops::StartOptions&) {
           runtimeops::StartPlan plan;
           plan.State = "docker unknown";
           plan.Model = "org/" + kShaped;
           plan.Container = "vllm-" + kToken;
           plan.Notes = {"docker ps failed: Cannot connect: " + kShaped};
           return plan;
         };
       },
       [](const sys::Json& last) {
         EXPECT_EQ(last["data"]["notes"][0], "docker ps failed: Cannot connect: [redacted]");
       }},
      {"download-model: Docker's error as the error and the reason",
       {"download-model", "--repo", "org/model"},
       [](Harness& h, const std::string&) {
         h.deps.pickImage = [](const sys::Context&, const installer::ImageRunner*,
                               const std::string&, const std::string&) -> sys::Result<std::string> {
           return sys::Error("docker could not be asked: Cannot connect: " + kShaped);
         };
       },
       [](const sys::Json& last) {
         EXPECT_EQ(last["error"], "docker could not be asked: Cannot connect: [redacted]");
         EXPECT_EQ(last["data"]["reason"], last["error"]);
       }},
      {"download-model: the downloader's lines and its failure",
       {"download-model", "--repo", "org/model"},
       [](Harness& h, const std::string&) {
         h.deps.pickImage = [](const sys::Context&, const installer::ImageRunner*,
                               const std::string&, const std::string&) -> sys::Result<std::string> {
           return std::string("img:1");
         };
         h.deps.downloadModel = [](const sys::Context&, const installer::ModelRunner*,
                                   const installer::Paths&, const installer::DownloadConfig&,
                                   const std::string&, const std::string&,
                                   const sys::LineFunc& on_line) {
           on_line("401 for " + kShaped);
           installer::DownloadResult r;
           r.Repo = "org/model";
           r.Slug = "org__model";
           r.LogPath = "/home/u/varnex/logs/archive/" + kShaped + ".log";
           r.Err = "docker: Cannot connect: " + kShaped;
           return r;
         };
       },
       [](const sys::Json& last) {
         EXPECT_EQ(last["error"], "docker: Cannot connect: [redacted]");
         EXPECT_EQ(last["data"]["repo"], "org/model");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir home;
    Harness h(home.path());
    h.env["HF_TOKEN"] = kToken;
    c.wire(h, home.path());
    (void)h.Run(c.args);
    const std::string written = h.out->Text() + h.err->Text();
    ASSERT_FALSE(h.out->Text().empty()) << h.err->Text();
    EXPECT_FALSE(installer::ShowsToken(written, {kToken, kShaped})) << written;
    EXPECT_EQ(written.find(kToken.substr(20)), std::string::npos) << written;
    EXPECT_EQ(written.find(kShaped), std::string::npos) << written;
    const std::vector<sys::Json> lines = h.out->Json();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["command"], c.args[0]) << "the program's words stay";
    if (c.more) c.more(lines.back());
  }
}

TEST(ApiMasksFields, ARefusedSelectionNamesTheProfileStillActive) {
  testkit::TempDir home;
  const std::string active = home.Write("varnex/profiles/generated/a.env", "PROFILE_NAME=\"a\"\n");
  home.Write("varnex/.current_profile", active + "\n");
  const std::string refused = home.Path("varnex/profiles/generated/gone.env");
  Harness h(home.path());
  h.deps.applyProfile = [](const sys::Context&, const std::string&, const std::string& path,
                           const installer::Runner*) {
    runtimeops::ApplyResult r;
    r.ProfilePath = path;
    r.Err = "no such profile: " + path;
    return r;
  };
  EXPECT_EQ(h.Run({"select-profile", "--path", refused}), 1);
  const sys::Json j = h.Only();
  EXPECT_EQ(j["data"]["applied"], false);
  EXPECT_EQ(j["data"]["active_profile"], active);
}

}  // namespace mask_fields_test
}  // namespace
}  // namespace varnex::api
