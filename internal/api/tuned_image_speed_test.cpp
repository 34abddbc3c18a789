// One tuned-image update through the API as docker sees it: the way to
// docker is decided once (the run's one "docker info"), the plan is gathered
// once, no fact is asked of docker twice, and after the load only the loaded
// tag is looked at again, once.

#include <gtest/gtest.h>

#include "internal/api/fakes_test.hpp"
#include "internal/api/tuned_image.hpp"
#include "internal/installer/images/fake_http_test.hpp"
#include "internal/installer/images/tuned_fixture_test.hpp"
#include "internal/installer/runners/runner.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::api {
namespace {

using installer::testing::FakeHTTP;
using installer::testing::FakeReply;
using installer::testing::kTunedTag;
using testfakes::Harness;

const std::string kBase = "https://r2.example.test";

// A fake docker: the images named in the log folder's "present" file exist,
// a load adds the tuned tag; nothing is installed or running besides.
void AddDocker(testkit::FakePath& path) {
  const std::string list = path.log_dir() + "/present";
  ASSERT_TRUE(sys::WriteFileAtomic(list, "", 0644).ok());
  path.LinkSystem("grep");
  path.Add("docker",
           {.capture_stdin = true,
            .then = "case \"$1\" in\n"
                    "info|images|ps) exit 0 ;;\n"
                    "image) grep -qxF \"$3\" " + list +
                    " || { echo \"Error: No such image: $3\" >&2; exit 1; }\n"
                    "  case \"$5\" in '{{.Id}}'*) printf 'sha256:77\\t2026\\t1\\n' ;; *) echo '[{}]' ;; esac\n"
                    "  exit 0 ;;\n"
                    "load) echo 'Loaded image: " + kTunedTag + "'; echo '" + kTunedTag + "' >> " +
                    list + "; exit 0 ;;\n"
                    "esac\n"
                    "exit 2\n"});
}

std::string Docker(const std::vector<std::string>& args) {
  return "docker " + sys::Join(args, " ");
}

TEST(ApiTunedImageSpeed, TheImageRunnerAsksDockerInfoOnceAndTheRunsComeInThisOrder) {
  testkit::TempDir home;
  home.Mkdir("varnex");
  const std::string stage = home.Mkdir("stage");
  testkit::FakePath path;
  AddDocker(path);
  const std::string gz = installer::testing::Gzip(installer::testing::Noise(200000, 9));

  Harness h(home.path());
  auto http = std::make_shared<FakeHTTP>([&](const sys::HttpRequest& req) {
    if (req.url.ends_with(".json")) {
      return FakeReply{200, installer::testing::ManifestJSON(
                                {.url = kBase + "/images/tuned.tar.gz",
                                 .sha256 = installer::testing::Sha256Hex(gz),
                                 .size = int64_t(gz.size())})};
    }
    return FakeReply{200, gz};
  });
  auto images = std::make_shared<installer::ExecImageRunner>();
  h.deps.httpDoer = http;
  h.deps.readRunner = std::make_shared<installer::ExecRunner>();
  h.deps.imageRunner = images;
  h.deps.imageLoadRunner = images;
  int plans = 0;
  h.deps.gatherTunedPlan = [&](const sys::Context& ctx, const std::string& at,
                               const installer::Runner* read, const installer::ImageRunner* img,
                               sys::HTTPDoer* doer) {
    ++plans;
    return installer::GatherTunedUpdatePlan(ctx, at, read, img, doer, kBase);
  };
  h.deps.findOldTunedImages = [](const sys::Context& ctx, const installer::Runner* read,
                                 std::string_view latest, bool answered, std::string* why) {
    return installer::discoverOldTunedImages(ctx, read, latest, answered, why);
  };
  h.deps.ensureImage = [&](const sys::Context& ctx, const installer::AcquireDeps& d,
                           const std::string& ref, const std::string& stamp,
                           const sys::LineFunc& on_line, const installer::ProgressFunc& progress) {
    installer::AcquireDeps mine = d;
    mine.TunedImageURL = kBase;
    mine.Staging = installer::StagingChoice{{stage}, [](const std::string& dir) {
                                              return sys::MkdirAll(dir).ok();
                                            }};
    return installer::EnsureImageAvailable(ctx, mine, ref, stamp, on_line, progress);
  };

  EXPECT_EQ(h.Run({"tuned-image", "--update"}), 0) << h.out->Text();
  const sys::Json result = sys::Json::parse(h.out->writes.back());
  EXPECT_EQ(result["ok"], true) << h.out->Text();
  EXPECT_EQ(result["data"]["status"], "current");
  EXPECT_EQ(result["data"]["verified"], true);
  EXPECT_EQ(plans, 1) << "the plan is gathered once";

  const std::string meta(installer::kImageMetadataFormat);
  const std::string images_run = Docker({"images", "--format", std::string(installer::kImageListFormat)});
  const std::string ps_run =
      Docker({"ps", "-a", "--format", std::string(installer::kContainerListFormat)});
  const std::vector<std::string> want_first = {
      // The image runner's one question, the only "docker info" of the
      // run: does docker answer directly?
      "docker info",
      // The plan: the latest tag (docker has no such image, so it is not
      // asked again plainly).
      Docker({"image", "inspect", kTunedTag, "--format", meta}),
  };
  // Then, beside each other: the install, on the plan's answer that the tag
  // is absent (loaded, then present; the answer takes that look at the
  // loaded tag), and the read runner's look for old images (the installed
  // images, then the containers).
  const std::vector<std::string> install = {"docker load", Docker({"image", "inspect", kTunedTag})};
  const std::vector<std::string> old_look = {images_run, ps_run};
  const std::vector<std::string> journal = path.Journal();
  ASSERT_EQ(journal.size(), want_first.size() + install.size() + old_look.size()) << h.out->Text();
  EXPECT_EQ(std::vector<std::string>(journal.begin(), journal.begin() + 2), want_first);
  std::vector<std::string> of_install, of_look;
  for (auto it = journal.begin() + 2; it != journal.end(); ++it) {
    (*it == images_run || *it == ps_run ? of_look : of_install).push_back(*it);
  }
  EXPECT_EQ(of_install, install);
  EXPECT_EQ(of_look, old_look);
  // The manifest once, by the plan (the install takes the plan's), then the
  // archive.
  ASSERT_EQ(http->requests.size(), 2u);
  EXPECT_TRUE(http->requests[0].url.ends_with(".json"));
  EXPECT_EQ(http->requests[1].url, kBase + "/images/tuned.tar.gz");
}

}  // namespace
}  // namespace varnex::api
