/*
 * Tests the tuned-image check from its parts up to the whole: classification, row parsing, the
 * older-image listing, the tag lookup, and then the gathered and rechecked plan. Docker and the
 * download host are played by fakes that answer from scripted replies and record what they were
 * asked, so many tests check the calls made as well as the result. UpdateFixture joins the fakes
 * with a temporary home for the whole-plan tests. Cache entries are written there with
 * WriteImageCache and read back by the code under test.
 */
#include "internal/installer/images/tuned_update.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "internal/installer/fake_runner_test.hpp"
#include "internal/installer/images/fake_http_test.hpp"
#include "internal/installer/images/fake_image_runner_test.hpp"
#include "internal/installer/images/image_cache.hpp"
#include "internal/installer/images/tuned_fixture_test.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace tuned_update_test {

using testing::FakeHTTP;
using testing::FakeImageRunner;
using testing::FakeReply;
using testing::FakeRunner;
using testing::kManifestPath;
using testing::kSomeDigest;
using testing::kTunedTag;
using testing::ManifestJSON;
using testing::OkResult;

const sys::Context kBg = sys::Context::Background();
const std::string kRollback = "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-gdnfix";
const std::string kMMTools = "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-mmtools-gdnfix";
const std::string kBase = "https://r2.example.test";
// The command line inspectImagePresence sends first, spelled the way the fake keys its results and
// records its calls. A change to the arguments there must be made here too, or the scripted
// replies no longer match.
const std::string kMetaInspect =
    "docker image inspect " + kTunedTag + " --format " + std::string(kImageMetadataFormat);

// Several rows would suit more than one rule, which pins the order: the first has matching hashes
// and is still unavailable, the third has them and is still missing. The later rows cover a blank
// cache value, hashes that differ only in case and blanks, and a real difference. DockerErr stays
// empty throughout, so an absent tag reads as missing.
TEST(TunedUpdatePlanClassify, FirstMatchingRuleWins) {
  struct Case {
    bool fetched, present;
    std::string cached, manifest_sha;
    std::string state, status;
  } cases[] = {
      {false, true, kSomeDigest, kSomeDigest, "unavailable",
       "Latest tag is present, but the Cloudflare manifest could not be checked."},
      {false, false, "", "", "unavailable", ""},
      {true, false, kSomeDigest, kSomeDigest, "missing", "Latest tuned image is not installed."},
      {true, true, "  ", kSomeDigest, "present-unverified",
       "Latest tag is present, but local cache cannot verify archive hash."},
      {true, true, " " + sys::ToUpper(kSomeDigest), kSomeDigest + " ", "current",
       "Your tuned runtime image is current."},
      {true, true, std::string(64, '0'), kSomeDigest, "mismatch",
       "Latest tag is present, but local cache does not match the current archive hash."},
  };
  for (const auto& c : cases) {
    TunedUpdatePlan p;
    p.ManifestFetched = c.fetched;
    p.LatestPresent = c.present;
    p.CachedSHA256 = c.cached;
    p.Manifest.Archive.SHA256 = c.manifest_sha;
    p.classify();
    EXPECT_EQ(p.State, c.state) << c.state << " " << c.cached;
    EXPECT_EQ(p.Status, c.status) << c.state;
  }
}

TEST(ParseDockerRows, ImagesAndContainers) {
  EXPECT_EQ(parseDockerImageRefs(" " + kRollback + "|sha256:1|20GB\n\n<none>:<none>|sha256:2|1GB\n"
                                 "|sha256:3|1GB\nintel/llm-scaler-vllm:0.14.0 |sha256:4|2GB\n"
                                 "bare-line-without-bar\n"),
            (std::vector<std::string>{kRollback, "intel/llm-scaler-vllm:0.14.0",
                                      "bare-line-without-bar"}));
  // The fifth part "extra" is ignored, while "short|row|x" has only three parts and is dropped.
  EXPECT_EQ(parseDockerPSRows("abc| vllm-a |" + kMMTools + "| running |extra\nshort|row|x\n\n"
                              "def|b|img|exited\n"),
            (std::vector<dockerPSRow>{{"abc", "vllm-a", kMMTools, "running"},
                                      {"def", "b", "img", "exited"}}));
}

// A read-only runner that finds docker and lists the given images and containers.
FakeRunner DockerWith(const std::string& images, const std::string& ps) {
  // Each entry stands for one step of discoverOldTunedImages: finding the tool, asking docker
  // info, listing images, listing containers. Tests erase single entries to make just that step
  // fail.
  FakeRunner r;
  r.tools["docker"] = "/usr/bin/docker";
  r.results["docker info"] = OkResult("Server Version: 27.0\n");
  r.results["docker images --format " + std::string(kImageListFormat)] = OkResult(images);
  r.results["docker ps -a --format " + std::string(kContainerListFormat)] = OkResult(ps);
  return r;
}

// The id and size are filler, as the parser keeps only what stands before the first bar.
std::string ImageRow(const std::string& ref) { return ref + "|sha256:ab|20.1GB\n"; }

TEST(DiscoverOldTunedImages, OlderInstalledTagsAndWhatBlocksThem) {
  const std::string all = ImageRow(kRollback) + ImageRow(kMMTools) + ImageRow(kTunedTag) +
                          "<none>:<none>|sha256:cd|1GB\n";
  // Each container tests one rule: "Running" with a capital still blocks kMMTools, an exited
  // container does not block kRollback, and the running one on kTunedTag must not bring the
  // current image into the list.
  const std::string ps = "c1|vllm-old|" + kMMTools + "|Running\n" + "c2|vllm-stopped|" +
                         kRollback + "|exited\n" + "c3|vllm-new|" + kTunedTag + "|running\n";
  FakeRunner runner = DockerWith(all, ps);
  // The latest tag as a manifest may give it, blanks and all.
  auto old = discoverOldTunedImages(kBg, &runner, " " + kTunedTag + "\n");
  EXPECT_EQ(old, (std::vector<TunedOldImage>{
                     {kRollback, true, false, "older Varnex-tuned image"},
                     {kMMTools, false, true, "Skipped: image is used by a running container."}}));
}

// Each case takes one reply away from a Docker that otherwise works, so the expected error names
// the exact step that stopped the listing. Two older images are installed in the last three cases,
// so an empty result there comes from the failure and not from having nothing to list.
TEST(DiscoverOldTunedImages, WhenDockerCannotTell) {
  const std::string installed = ImageRow(kRollback) + ImageRow(kMMTools);
  const std::string images = "docker images --format " + std::string(kImageListFormat);
  const std::string ps = "docker ps -a --format " + std::string(kContainerListFormat);
  struct Case {
    const char* shows;
    FakeRunner runner;
    std::string err;  ///< why nothing is listed
  } cases[] = {
      {"docker not found", FakeRunner{}, "docker not found on PATH"},
      {"docker does not answer", [&] {
         FakeRunner r = DockerWith(installed, "");
         r.results.erase("docker info");
         return r;
       }(), "not scripted: docker info"},
      {"image listing fails", [&] {
         FakeRunner r = DockerWith(installed, "");
         r.results.erase(images);
         return r;
       }(), "not scripted: " + images},
      {"container listing fails: no image is known to be unused", [&] {
         FakeRunner r = DockerWith(installed, "");
         // The image listing still succeeds here. The result must be empty all the same, because
         // without the containers neither image can be called removable.
         r.results.erase(ps);
         return r;
       }(), "not scripted: " + ps},
  };
  for (auto& c : cases) {
    // Starting from a text shows that the function replaces what the string held before.
    std::string err = "stale";
    auto old = discoverOldTunedImages(kBg, &c.runner, kTunedTag, false, &err);
    EXPECT_TRUE(old.empty()) << c.shows;
    EXPECT_EQ(err, c.err) << c.shows;
  }
  // With no runner the old text must be cleared, not merely left alone, because nothing was asked
  // and so nothing failed.
  std::string err = "stale";
  EXPECT_TRUE(discoverOldTunedImages(kBg, nullptr, kTunedTag, false, &err).empty());
  EXPECT_EQ(err, "") << "no runner: nothing was asked";
}

TEST(InspectImagePresence, IdFromTheMetadataFormElsePlainInspect) {
  FakeImageRunner images;
  // The leading blank and the two further tab-separated fields check that only the trimmed first
  // field becomes the id.
  images.results[kMetaInspect] = OkResult(" sha256:0123\t2026-03-01T10:20:30Z\t21474836480\n");
  EXPECT_EQ(inspectImagePresence(kBg, &images, " " + kTunedTag + " "),
            std::make_pair(true, std::string("sha256:0123")));

  // A docker that cannot fill the format still tells presence plainly.
  FakeImageRunner plain;
  // This failure does not say "No such image", so it leaves the tag's presence open and must lead
  // to the second, plain inspect.
  CmdResult no_format;
  no_format.ExitCode = 1;
  no_format.Stderr = "template parsing error: template: :1:2: executing \"\" at <.Size>: can't "
                     "evaluate field Size\n";
  plain.results[kMetaInspect] = no_format;
  // The body of the plain reply is not parsed: success alone means present, and the id stays
  // empty.
  plain.results["docker image inspect " + kTunedTag] = OkResult("[{}]");
  EXPECT_EQ(inspectImagePresence(kBg, &plain, kTunedTag), std::make_pair(true, std::string()));
  EXPECT_EQ(plain.calls, (std::vector<std::string>{kMetaInspect, "docker image inspect " + kTunedTag}));

  // Nothing is scripted here, and the fake's reply then counts as "No such image", as the single
  // recorded call below shows.
  FakeImageRunner none;
  EXPECT_EQ(inspectImagePresence(kBg, &none, kTunedTag), std::make_pair(false, std::string()));
  EXPECT_EQ(inspectImagePresence(kBg, &none, "  "), std::make_pair(false, std::string()));
  // Docker said it has no such image: it is not asked again plainly, and
  // the blank tag ran nothing.
  EXPECT_EQ(none.calls, std::vector<std::string>{kMetaInspect});
  // The daemon's longer wording of the same answer must also stop the lookup after one call.
  FakeImageRunner daemon;
  CmdResult absent;
  absent.ExitCode = 1;
  absent.Stderr = "Error response from daemon: No such image: " + kTunedTag + "\n";
  daemon.results[kMetaInspect] = absent;
  EXPECT_EQ(inspectImagePresence(kBg, &daemon, kTunedTag), std::make_pair(false, std::string()));
  EXPECT_EQ(daemon.calls, std::vector<std::string>{kMetaInspect});
  EXPECT_EQ(inspectImagePresence(kBg, nullptr, kTunedTag), std::make_pair(false, std::string()));
}

// Two runners with the same replies differ only in dockerAnswered. The lists must be equal, and
// only the count of docker info calls may change, from one to none.
TEST(DiscoverOldTunedImages, DockerInfoAnsweredInThisRunIsNotAskedAgain) {
  const std::string installed = ImageRow(kRollback) + ImageRow(kMMTools);
  FakeRunner asked = DockerWith(installed, "");
  FakeRunner answered = DockerWith(installed, "");
  const auto old = discoverOldTunedImages(kBg, &asked, kTunedTag);
  EXPECT_EQ(discoverOldTunedImages(kBg, &answered, kTunedTag, /*dockerAnswered=*/true), old);
  // Guards the comparison above, which two empty lists would also pass.
  EXPECT_EQ(old.size(), 2u);
  EXPECT_EQ(std::count(asked.calls.begin(), asked.calls.end(), "docker info"), 1);
  EXPECT_EQ(std::count(answered.calls.begin(), answered.calls.end(), "docker info"), 0);
  // A docker that stopped since then fails the listing: nothing is old.
  FakeRunner stopped = DockerWith(installed, "");
  // Only the replies are cleared; the docker tool itself is still found, so it is the image
  // listing that fails.
  stopped.results.clear();
  EXPECT_TRUE(discoverOldTunedImages(kBg, &stopped, kTunedTag, true).empty());
}

// A home with one older image and the latest one in the runner's listing, and a host that serves a
// valid manifest. The tag lookup uses the separate images fake, so until Installed() is called the
// latest tag counts as absent, although the listing shows it. Members are built in the order
// written, and paths needs home to exist first.
struct UpdateFixture {
  testkit::TempHome home;
  FakeRunner runner = DockerWith(ImageRow(kRollback) + ImageRow(kTunedTag), "");
  FakeImageRunner images;
  FakeHTTP http{[](const sys::HttpRequest&) {
    // The blanks around the tag check that the plan trims the manifest's expected tag before using
    // it.
    return FakeReply{200, ManifestJSON({.sha256 = kSomeDigest, .tag = "  " + kTunedTag + " "})};
  }};
  Paths paths = ResolveForHome(home.path());

  void Installed() { images.results[kMetaInspect] = OkResult("sha256:0123\t2026\t1\n"); }
  // Writes an entry under the tag without blanks, so it is found only if the plan looks it up by
  // the trimmed tag.
  void Cached(const std::string& sha) {
    ImageMeta meta;
    meta.ImageRef = kTunedTag;
    meta.R2ArchiveSHA256 = sha;
    // A failed ASSERT leaves only this helper, not the test that called it; the test is still
    // marked as failed.
    ASSERT_TRUE(WriteImageCache(paths, meta).ok());
  }
  // Passing nullopt on purpose reaches the environment setting; leaving the argument out uses
  // kBase.
  TunedUpdatePlan Gather(const std::optional<std::string>& base = kBase) {
    return GatherTunedUpdatePlan(kBg, home.path(), &runner, &images, &http, base);
  }
};

TEST(GatherTunedUpdatePlan, CurrentAfterAnInstallFromThisManifest) {
  UpdateFixture f;
  f.Installed();
  // Upper case here against the manifest's own spelling: the state must still be current, and the
  // plan must keep the hash as it was stored.
  f.Cached(sys::ToUpper(kSomeDigest));
  TunedUpdatePlan p = f.Gather();
  EXPECT_EQ(p.State, "current");
  EXPECT_EQ(p.Status, "Your tuned runtime image is current.");
  EXPECT_EQ(p.Err, "");
  EXPECT_EQ(p.LatestTag, kTunedTag);  // trimmed
  EXPECT_EQ(p.ManifestURL, kBase + kManifestPath);
  // An ASSERT, because the next line reads the first request and must not run on an empty list.
  ASSERT_EQ(f.http.requests.size(), 1u);
  EXPECT_EQ(f.http.requests[0].url, kBase + kManifestPath);
  EXPECT_TRUE(p.ManifestFetched);
  EXPECT_TRUE(p.LatestPresent);
  EXPECT_EQ(p.LocalImageID, "sha256:0123");
  EXPECT_EQ(p.CachePath, ImageCacheFilePath(f.paths, kTunedTag));
  EXPECT_EQ(p.CachedSHA256, sys::ToUpper(kSomeDigest));
  // The current image is installed too, and is not old.
  EXPECT_EQ(p.OldImages,
            (std::vector<TunedOldImage>{{kRollback, true, false, "older Varnex-tuned image"}}));
}

// Runs the states through the whole gathering instead of setting fields by hand. The Docker, cache
// and host conditions are set separately for each row, and both failing hosts end as unavailable,
// with the cause in Err and a Status that depends on whether the tag is there.
TEST(GatherTunedUpdatePlan, States) {
  struct Case {
    const char* shows;
    bool installed;
    std::optional<std::string> cached;
    std::optional<FakeReply> reply;  // nullopt: the manifest as the fixture serves it
    std::string state, status, err;
  } cases[] = {
      {"installed by hand: no cache file", true, std::nullopt, std::nullopt, "present-unverified",
       "Latest tag is present, but local cache cannot verify archive hash.", ""},
      {"installed from an older archive", true, std::string(64, 'e'), std::nullopt, "mismatch",
       "Latest tag is present, but local cache does not match the current archive hash.", ""},
      {"not installed", false, kSomeDigest, std::nullopt, "missing",
       "Latest tuned image is not installed.", ""},
      {"service down, tag installed", true, kSomeDigest,
       FakeReply{.transport_error = "Get \"x\": connection refused"}, "unavailable",
       "Latest tag is present, but the Cloudflare manifest could not be checked.",
       "manifest unreachable: Get \"x\": connection refused"},
      {"service down, tag absent", false, std::nullopt, FakeReply{502, "bad gateway"},
       "unavailable", "", "manifest fetch returned HTTP 502"},
  };
  for (const auto& c : cases) {
    // A new fixture for each row keeps one row's cache file and replies out of the next.
    UpdateFixture f;
    if (c.installed) f.Installed();
    if (c.cached) f.Cached(*c.cached);
    // Capturing by reference works because the fixture, and the handler with it, ends within the
    // same pass of the loop as c.
    if (c.reply) f.http.handler = [&](const sys::HttpRequest&) { return *c.reply; };
    TunedUpdatePlan p = f.Gather();
    EXPECT_EQ(p.State, c.state) << c.shows;
    EXPECT_EQ(p.Status, c.status) << c.shows;
    EXPECT_EQ(p.Err, c.err) << c.shows;
    // Holds for the failing hosts too: with no manifest, LatestTag keeps the configured first tag.
    EXPECT_EQ(p.LatestTag, kTunedTag) << c.shows;
    if (c.reply) {
      // A failed fetch must leave no half-filled manifest behind.
      EXPECT_EQ(p.Manifest, R2Manifest{}) << c.shows;
    }
  }
}

// The older images must come out the same both ways; what differs is whether the listing asks
// docker info for itself. The latest tag is not installed here, which does not affect the list.
TEST(GatherTunedUpdatePlan, DockerInfoIsAskedOnlyWhenTheImageRunnerHasNotSeenItAnswer) {
  for (bool answered : {false, true}) {
    UpdateFixture f;
    // Sets what the image runner reports through DockerAnsweredDirectly().
    f.images.answered = answered;
    TunedUpdatePlan p = f.Gather();
    EXPECT_EQ(p.OldImages,
              (std::vector<TunedOldImage>{{kRollback, true, false, "older Varnex-tuned image"}}));
    EXPECT_EQ(std::count(f.runner.calls.begin(), f.runner.calls.end(), "docker info"),
              answered ? 0 : 1);
  }
}

TEST(RecheckLatestTunedImage, AskedAgainUnlessTheCallerHasJustSeenTheTag) {
  UpdateFixture f;
  const TunedUpdatePlan before = f.Gather();
  // Makes sure that "current" below comes from the recheck and was not already true.
  ASSERT_EQ(before.State, "missing");
  // The install loaded the tag and wrote its cache entry.
  f.Installed();
  f.Cached(kSomeDigest);
  // Drops the calls made while gathering, so the next check sees only those of the recheck.
  f.images.calls.clear();
  TunedUpdatePlan asked = RecheckLatestTunedImage(kBg, f.home.path(), &f.images, before);
  EXPECT_EQ(asked.State, "current");
  EXPECT_EQ(asked.LocalImageID, "sha256:0123");
  // One metadata inspect and nothing more: the id came with it, so no plain inspect follows.
  EXPECT_EQ(f.images.calls, std::vector<std::string>{kMetaInspect});
  f.images.calls.clear();
  // Starts again from before, which the first recheck left unchanged because it worked on a copy.
  TunedUpdatePlan seen = RecheckLatestTunedImage(kBg, f.home.path(), &f.images, before,
                                                 /*confirmedPresent=*/true);
  EXPECT_EQ(seen.State, "current");
  EXPECT_TRUE(seen.LatestPresent);
  // The id stays empty although Docker could give one now, because the plan had none and Docker
  // was not asked.
  EXPECT_EQ(seen.LocalImageID, "");
  EXPECT_EQ(seen.OldImages, before.OldImages);
  EXPECT_TRUE(f.images.calls.empty());
}

// Covers an empty setting, a setting absent from both places and a refused address from the
// environment. All three must stop before any request goes out, with the reason in Err.
TEST(GatherTunedUpdatePlan, UnusableHostAnsweredWithoutARequest) {
  struct Case {
    std::optional<std::string> setting;
    std::optional<std::string> env;
    std::string err;
  } cases[] = {
      {"", std::nullopt,
       "the tuned-image download host is not configured (set VARNEX_TUNED_IMAGE_URL)"},
      {std::nullopt, std::nullopt,
       "the tuned-image download host is not configured (set VARNEX_TUNED_IMAGE_URL)"},
      {std::nullopt, "http://r2.example.test",
       "tuned-image address \"http://r2.example.test\" refused: it must be https (plain http only "
       "for a loopback host)"},
  };
  for (const auto& c : cases) {
    // Set before the plan is gathered, since the setting is read at that moment. It also keeps a
    // value from the surrounding shell out of the rows that expect none.
    testkit::ScopedEnv env("VARNEX_TUNED_IMAGE_URL", c.env);
    UpdateFixture f;
    f.Installed();
    TunedUpdatePlan p = f.Gather(c.setting);
    EXPECT_EQ(p.Err, c.err);
    EXPECT_TRUE(f.http.requests.empty()) << c.err;
    EXPECT_EQ(p.State, "unavailable");
    EXPECT_EQ(p.ManifestURL, "");
    // Docker is still asked when the host cannot be used, so the user learns that the tag is
    // there.
    EXPECT_TRUE(p.LatestPresent);
  }
  // The environment's value is read when the caller passes none.
  testkit::ScopedEnv env("VARNEX_TUNED_IMAGE_URL", kBase);
  UpdateFixture f;
  EXPECT_EQ(f.Gather(std::nullopt).ManifestURL, kBase + kManifestPath);
}

}  // namespace tuned_update_test
}  // namespace
}  // namespace varnex::installer
