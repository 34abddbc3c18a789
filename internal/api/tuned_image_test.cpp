/*
 * Drives the tuned-image verb through Harness with its dependencies replaced, and checks exit
 * status, output text and what reaches the replacements. Each test fills in h.deps first, then
 * calls Run with the verb's arguments, then reads h.out, h.err or Only(). A hand-built
 * TunedUpdatePlan steers a run: its state, tags and flags lead to the reported status, the notes,
 * and what is installed or removed. Two small tests call the status and progress-line helpers
 * directly. Where JSON is compared as text, key order and the difference between null and an empty
 * array are part of the contract.
 */
#include "internal/api/tuned_image.hpp"

#include <gtest/gtest.h>

#include "internal/api/fakes_test.hpp"
#include "internal/api/output.hpp"
#include "internal/installer/images/fake_image_runner_test.hpp"
#include "internal/installer/images/image_cache.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::api {
namespace {

using namespace std::chrono_literals;
using testfakes::Harness;

// A usage error ends with exit status 2. The count of modes is judged before --confirm: --confirm
// alone, or next to both --check and --remove-old, gets the "exactly one" message and not the one
// about --confirm. A value on a mode flag is not tolerated either: --check=yes is refused as an
// unknown flag instead of being read as --check.
TEST(ApiTunedImage, UsageErrors) {
  const struct {
    std::vector<std::string> args;
    // Only the varying part of the message; the loop adds the "varnex api: " prefix and the usage
    // line.
    std::string message;
  } cases[] = {
      {{}, "tuned-image requires exactly one of --check, --update, or --remove-old"},
      {{"--check", "--update"},
       "tuned-image requires exactly one of --check, --update, or --remove-old"},
      {{"--check", "--remove-old", "--confirm"},
       "tuned-image requires exactly one of --check, --update, or --remove-old"},
      {{"--confirm"}, "tuned-image requires exactly one of --check, --update, or --remove-old"},
      {{"--remove-old"}, "tuned-image --remove-old requires --confirm"},
      {{"--check", "--confirm"}, "--confirm is valid only with --remove-old"},
      {{"--update", "--confirm"}, "--confirm is valid only with --remove-old"},
      {{"--check", "--force"}, "tuned-image does not accept flag --force"},
      {{"--check=yes"}, "tuned-image does not accept flag --check=yes"},
  };
  for (const auto& c : cases) {
    Harness h;
    std::vector<std::string> args = {"tuned-image"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(h.Run(args), 2) << c.message;
    // Stdout carries the JSON answers, so a usage error must leave it empty and write to stderr
    // alone.
    EXPECT_EQ(h.out->Text(), "") << c.message;
    EXPECT_EQ(h.err->Text(), "varnex api: " + c.message + "\n" + std::string(kUsageLine) + "\n");
  }
}

// The match is exact and case-sensitive, and whatever is not a known state falls back to
// "unavailable", as "" and "Current" do. Of the known states only "present-unverified" changes its
// wording on the way out.
TEST(TunedStatus, Words) {
  const struct {
    std::string state, want;
  } cases[] = {{"current", "current"},         {"missing", "missing"},
               {"mismatch", "mismatch"},       {"present-unverified", "present-but-unverified"},
               {"unavailable", "unavailable"}, {"", "unavailable"},
               {"Current", "unavailable"}};
  for (const auto& c : cases) EXPECT_EQ(tunedStatus(c.state), c.want) << c.state;
}

// A total of zero or below counts as unknown and is left out, so (42, 0) and (42, -1) give the
// same line. The downloaded count is printed as it comes, even when negative. The total of
// 9000000000 does not fit in 32 bits, so it would come out wrong if the parameters were narrowed.
TEST(R2ProgressLine, KnownAndUnknownTotals) {
  EXPECT_EQ(r2ProgressLine(1500000, 9000000000), "downloaded 1500000 / 9000000000 bytes");
  EXPECT_EQ(r2ProgressLine(42, 0), "downloaded 42 bytes");
  EXPECT_EQ(r2ProgressLine(42, -1), "downloaded 42 bytes");
  EXPECT_EQ(r2ProgressLine(-3, 10), "downloaded -3 / 10 bytes");
}

// Builds an old-image entry from the four fields the tests vary. The image ID stays unset, which
// is why the expected JSON shows an empty "image_id". Removable and Blocked are independent of
// each other, and RemoveOld below relies on an entry with both set.
installer::TunedOldImage Old(std::string ref, bool removable, bool blocked, std::string reason) {
  installer::TunedOldImage o;
  o.Ref = std::move(ref);
  o.Removable = removable;
  o.Blocked = blocked;
  o.Reason = std::move(reason);
  return o;
}

// A check that finds something wrong is still a successful check: exit status 0 and "ok" true hold
// for each state here, and the finding is in the data. An update is recommended for a missing or
// unverified tag, but not when the manifest or docker gave no answer, since then nothing is known
// to be out of date.
TEST(ApiTunedImage, CheckReportsThePlan) {
  const std::string sha(64, 'a');
  // Each plan comes from a lambda that is called on the spot, so the table holds finished values
  // and a case sets only the fields it is about.
  const struct {
    std::string name;
    installer::TunedUpdatePlan plan;
    // Only the "data" object; the comparison wraps it in the envelope, which is the same for all
    // cases.
    std::string want;
  } cases[] = {
      {"current",
       [&] {
         installer::TunedUpdatePlan p;
         p.State = "current";
         p.LatestTag = "tuned:2";
         p.LatestPresent = true;
         p.LocalImageID = "sha256:1";
         p.ManifestFetched = true;
         p.Manifest.Archive.SHA256 = sha;
         // Equal to the manifest's digest, which goes with "cache_verified" true. The cases that
         // leave this field empty report false.
         p.CachedSHA256 = sha;
         p.OldImages = {Old("tuned:1", true, false, "")};
         return p;
       }(),
       R"({"status":"current","latest_ref":"tuned:2","latest_present":true,"local_image_id":)"
       R"("sha256:1","manifest_sha256":")" +
           sha + R"(","cached_sha256":")" + sha +
           R"(","cache_verified":true,"update_recommended":false,"old_images":[{"ref":"tuned:1",)"
           R"("image_id":"","removable":true,"blocked":false,"reason":""}],"notes":[]})"},
      {"present without hash proof",
       [&] {
         // The tag is present but nothing proves its content, so the status is reworded, an update
         // is recommended and a note gives the reason.
         installer::TunedUpdatePlan p;
         p.State = "present-unverified";
         p.LatestTag = "tuned:2";
         p.LatestPresent = true;
         p.Manifest.Archive.SHA256 = sha;  // not fetched: not reported
         return p;
       }(),
       R"({"status":"present-but-unverified","latest_ref":"tuned:2","latest_present":true,)"
       R"("local_image_id":"","manifest_sha256":"","cached_sha256":"","cache_verified":false,)"
       R"("update_recommended":true,"old_images":[],"notes":["latest tag is present, but hash )"
       R"(proof is unavailable"]})"},
      {"manifest not fetched",
       [&] {
         installer::TunedUpdatePlan p;
         p.State = "unavailable";
         p.LatestTag = "tuned:2";
         // The fetch error becomes a note, but the token's value must not get out with it:
         // HF_TOKEN=x is printed as HF_TOKEN=[redacted].
         p.Err = "manifest: connection refused HF_TOKEN=x";
         // An image that is in use is still listed, with its reason, so the caller can see why it
         // stays.
         p.OldImages = {Old("tuned:0", false, true, "used by vllm-a")};
         return p;
       }(),
       R"({"status":"unavailable","latest_ref":"tuned:2","latest_present":false,)"
       R"("local_image_id":"","manifest_sha256":"","cached_sha256":"","cache_verified":false,)"
       R"("update_recommended":false,"old_images":[{"ref":"tuned:0","image_id":"","removable":)"
       R"(false,"blocked":true,"reason":"used by vllm-a"}],"notes":["manifest: connection )"
       R"(refused HF_TOKEN=[redacted]"]})"},
      {"latest tag not installed",
       [&] {
         // Unlike an unanswered question, a fetched manifest with no local image is a definite
         // finding: an update is recommended and no note is needed.
         installer::TunedUpdatePlan p;
         p.State = "missing";
         p.LatestTag = "tuned:2";
         p.ManifestFetched = true;
         p.Manifest.Archive.SHA256 = sha;
         return p;
       }(),
       R"({"status":"missing","latest_ref":"tuned:2","latest_present":false,)"
       R"("local_image_id":"","manifest_sha256":")" +
           sha +
           R"(","cached_sha256":"",)"
           R"("cache_verified":false,"update_recommended":true,"old_images":[],"notes":[]})"},
      {"docker could not be asked",
       [&] {
         installer::TunedUpdatePlan p;
         // "unknown" is not a state that tunedStatus passes on, so it is reported as
         // "unavailable". Docker's own error goes into the notes behind the tag it was asked
         // about, and the digest of the fetched manifest is reported all the same.
         p.State = "unknown";
         p.LatestTag = "tuned:2";
         p.ManifestFetched = true;
         p.Manifest.Archive.SHA256 = sha;
         p.DockerErr =
             "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is "
             "the docker daemon running?";
         return p;
       }(),
       R"({"status":"unavailable","latest_ref":"tuned:2","latest_present":false,)"
       R"("local_image_id":"","manifest_sha256":")" +
           sha +
           R"(","cached_sha256":"",)"
           R"("cache_verified":false,"update_recommended":false,"old_images":[],"notes":["docker )"
           R"(could not be asked about tuned:2: Cannot connect to the Docker daemon at )"
           R"(unix:///var/run/docker.sock. Is the docker daemon running?"]})"},
  };
  for (const auto& c : cases) {
    Harness h;
    h.deps.gatherTunedPlan = [&](const sys::Context&, const std::string& home,
                                 const installer::Runner*, const installer::ImageRunner*,
                                 sys::HTTPDoer*) {
      // The home directory of the harness has to reach the plan unchanged.
      EXPECT_EQ(home, "/home/u");
      return c.plan;
    };
    EXPECT_EQ(h.Run({"tuned-image", "--check"}), 0) << c.name;
    EXPECT_EQ(h.out->Text(),
              R"({"ok":true,"command":"tuned-image","error":null,"data":)" + c.want + "}\n")
        << c.name;
  }
}

/// An HTTP client that records the deadline of each request.
class DeadlineDoer final : public sys::HTTPDoer {
 public:
  // One entry for each request, empty when the request came without a deadline, so the size also
  // tells how many requests were made.
  std::vector<std::optional<sys::Clock::time_point>> deadlines;
  sys::Result<sys::HttpResponse> Do(const sys::Context& ctx, const sys::HttpRequest&,
                                    const sys::HttpOptions&) override {
    deadlines.push_back(ctx.Deadline());
    // Failing each request after recording it keeps the tests off the network.
    return sys::Error("connection refused");
  }
};

// The time limit belongs to the fetch and not to the plan. The plan's context has no deadline, yet
// the request made with that same context reaches DeadlineDoer with one, so the client handed to
// the plan must be a wrapper that adds it.
TEST(ApiTunedImage, CheckBoundsTheManifestFetch) {
  Harness h;
  auto doer = std::make_shared<DeadlineDoer>();
  h.deps.httpDoer = doer;
  auto read = std::make_shared<runtimeops::testfakes::FakeReadRunner>();
  auto images = std::make_shared<runtimeops::testfakes::FakeImageRunner>();
  h.deps.readRunner = read;
  h.deps.imageRunner = images;
  h.deps.gatherTunedPlan = [&](const sys::Context& ctx, const std::string&,
                               const installer::Runner* r, const installer::ImageRunner* i,
                               sys::HTTPDoer* http) {
    EXPECT_FALSE(ctx.Deadline()) << "the plan itself has no deadline";
    EXPECT_EQ(r, read.get());
    EXPECT_EQ(i, images.get());
    EXPECT_TRUE(http->Do(ctx, {}, {}).ok() == false);
    // A default plan has no state, which is reported as "unavailable" at the end of the test.
    return installer::TunedUpdatePlan{};
  };
  // The deadline is set at some moment between this reading and the one after the run. Measuring
  // the lower bound from here and the upper bound from the later reading keeps the check valid on
  // a slow machine.
  const auto before = sys::Clock::now();
  EXPECT_EQ(h.Run({"tuned-image", "--check"}), 0);
  ASSERT_EQ(doer->deadlines.size(), 1u);
  // The deadline is dereferenced below, so the test has to stop here if there is none.
  ASSERT_TRUE(doer->deadlines[0]);
  EXPECT_GT(*doer->deadlines[0], before + 29s);
  EXPECT_LE(*doer->deadlines[0], sys::Clock::now() + 30s);
  EXPECT_EQ(h.Only()["data"]["status"], "unavailable");
}

// Follows one successful update from the plan through the acquisition to the final result, and
// checks both the stream the caller reads and what the verb hands to the acquisition.
TEST(ApiTunedImage, UpdateStreamsLinesAndByteProgress) {
  testkit::TempDir home;
  Harness h(home.path());
  auto doer = std::make_shared<DeadlineDoer>();
  h.deps.httpDoer = doer;
  // Docker knows the tag (as it would after the load) and the install left
  // its cache entry with the manifest's digest.
  auto images = std::make_shared<installer::testing::FakeImageRunner>();
  const std::string meta_inspect = sys::CommandText(
      "docker",
      {"image", "inspect", "tuned:2", "--format", std::string(installer::kImageMetadataFormat)});
  // This prepared answer says the tag is present, but the test ends by requiring that the runner
  // was never called. It keeps a needless question from failing for another reason: the extra call
  // itself is what would show.
  images->results[meta_inspect].Success = true;
  images->results[meta_inspect].Stdout = "sha256:22\t2026\t1\n";
  // Never run here, because ensureImage is replaced. It serves to show that the load runner
  // arrives as Loader and is not mixed up with the runner in Images.
  auto loader = std::make_shared<installer::ExecImageRunner>();
  h.deps.imageRunner = images;
  h.deps.imageLoadRunner = loader;
  // Resolved from the home given to the harness, so the cache entry written below lies in the
  // state folder of this run. The same paths are compared with those the acquisition receives.
  const installer::Paths paths = installer::ResolveWith(home.path(), "", "");
  installer::ImageMeta cached;
  cached.ImageRef = "tuned:2";
  cached.R2ArchiveSHA256 = std::string(64, 'a');
  ASSERT_TRUE(installer::WriteImageCache(paths, cached).ok());
  int plans = 0;
  h.deps.gatherTunedPlan = [&](const sys::Context&, const std::string&,
                               const installer::Runner* read, const installer::ImageRunner*,
                               sys::HTTPDoer*) {
    ++plans;
    EXPECT_EQ(read, nullptr) << "the plan does not look for old images";
    installer::TunedUpdatePlan p;
    // The spaces are deliberate. The acquisition and the search for old images must get the
    // trimmed "tuned:2", while "latest_ref" in the answer repeats the tag as the plan gave it.
    p.LatestTag = " tuned:2 ";
    p.ManifestURL = "https://r2.example/tuned-2.json";
    p.ManifestFetched = true;
    // Upper case here and lower case in the cache entry: the result is still "verified" and
    // "current", so a difference in letter case must not count as a mismatch.
    p.Manifest.Archive.SHA256 = std::string(64, 'A');
    p.State = "missing";
    return p;
  };
  // The old images are looked for beside the install, by the read runner,
  // for the trimmed latest tag.
  auto read = std::make_shared<runtimeops::testfakes::FakeReadRunner>();
  h.deps.readRunner = read;
  // A list and not a single value, so that a second search would be noticed.
  std::vector<std::string> old_for;
  h.deps.findOldTunedImages = [&](const sys::Context&, const installer::Runner* runner,
                                  std::string_view latest, bool, std::string*) {
    EXPECT_EQ(runner, read.get());
    old_for.emplace_back(latest);
    return std::vector<installer::TunedOldImage>{Old("tuned:1", true, false, "")};
  };
  // Stays empty if the acquisition is never reached, which is why it is asserted before it is
  // dereferenced below.
  std::optional<installer::AcquireDeps> acquire;
  h.deps.ensureImage = [&](const sys::Context&, const installer::AcquireDeps& d,
                           const std::string& ref, const std::string& stamp,
                           const sys::LineFunc& on_line,
                           const std::function<void(int64_t, int64_t)>& on_bytes) {
    acquire = d;
    EXPECT_EQ(ref, "tuned:2");
    EXPECT_EQ(stamp, "20260102-030405Z");
    // Text lines and byte counts arrive through two callbacks but leave as the same kind of
    // progress event, in the order of the calls. The second byte count has a total of 0, so its
    // line reads "downloaded 4000 bytes".
    on_line("fetching manifest");
    on_bytes(1000, 4000);
    on_bytes(4000, 0);
    on_line("Loaded image: tuned:2");
    installer::AcquireResult r;
    r.Success = true;
    r.LogPath = "/s/logs/archive/r2-image-load.log";
    return r;
  };
  EXPECT_EQ(h.Run({"tuned-image", "--update"}), 0);
  const std::vector<std::string> want = {
      R"({"event":"progress","phase":"update","line":"fetching manifest"})"
      "\n",
      R"({"event":"progress","phase":"update","line":"downloaded 1000 / 4000 bytes"})"
      "\n",
      R"({"event":"progress","phase":"update","line":"downloaded 4000 bytes"})"
      "\n",
      R"({"event":"progress","phase":"update","line":"Loaded image: tuned:2"})"
      "\n",
      R"({"event":"result","ok":true,"command":"tuned-image","error":null,"data":{"updated":true,)"
      R"("latest_ref":" tuned:2 ","verified":true,"status":"current","log_path":)"
      R"("/s/logs/archive/r2-image-load.log","old_images":[{"ref":"tuned:1","image_id":"",)"
      R"("removable":true,"blocked":false,"reason":""}],"reason":"","notes":[]}})"
      "\n"};
  // Comparing the separate writes and not the joined text shows that each event goes out whole, as
  // one line in one write.
  EXPECT_EQ(h.out->writes, want);
  // One flush after each of the five writes; without them a caller on a pipe might see the
  // progress only at the end.
  EXPECT_EQ(h.out->flushes_after, (std::vector<int>{1, 1, 1, 1, 1}));
  ASSERT_TRUE(acquire);
  // The same pointer means the client is not wrapped: the 30 second limit the check puts on the
  // manifest fetch must not cut off the download of a large archive.
  EXPECT_EQ(acquire->HTTP, doer.get()) << "the acquisition keeps its own limits";
  EXPECT_EQ(acquire->Images, images.get());
  EXPECT_EQ(acquire->Loader, loader.get());
  EXPECT_EQ(acquire->ManifestURL, "https://r2.example/tuned-2.json");
  EXPECT_EQ(acquire->Paths.StateRoot, paths.StateRoot);
  // The plan is gathered once, and its answer that the tag is absent goes
  // to the acquisition; a successful acquisition has seen the tag present
  // itself, so docker is not asked again for the answer.
  EXPECT_EQ(plans, 1);
  EXPECT_EQ(old_for, std::vector<std::string>{"tuned:2"});
  EXPECT_EQ(acquire->KnownPresence, std::optional(installer::ImagePresence{false, ""}));
  // Its manifest, fetched from the same URL, is not fetched again.
  ASSERT_TRUE(acquire->KnownManifest.has_value());
  EXPECT_EQ(acquire->KnownManifest->Archive.SHA256, std::string(64, 'A'));
  EXPECT_TRUE(images->calls.empty());
}

// A failed update still ends the stream with a result event and exit status 1, with the cause in
// both "error" and "data.reason". The first block fails before any acquisition, the loop fails
// inside it.
TEST(ApiTunedImage, UpdateFailures) {
  {
    Harness h;
    h.deps.gatherTunedPlan = [](const sys::Context&, const std::string&, const installer::Runner*,
                                const installer::ImageRunner*, sys::HTTPDoer*) {
      installer::TunedUpdatePlan p;
      // LatestTag is left empty, and that is what stops the update. The search for old images has
      // not run by then, so "old_images" is null, while the failures below report an empty array.
      p.State = "unavailable";
      return p;
    };
    EXPECT_EQ(h.Run({"tuned-image", "--update"}), 1);
    EXPECT_EQ(h.out->Text(),
              R"({"event":"result","ok":false,"command":"tuned-image","error":)"
              R"("no latest tuned image is configured","data":{"updated":false,"latest_ref":"",)"
              R"("verified":false,"status":"unavailable","log_path":"","old_images":null,)"
              R"("reason":"no latest tuned image is configured","notes":[]}})"
              "\n");
  }
  // An acquisition may fail without saying why. The empty text must then be replaced by "tuned
  // image update failed", while "checksum mismatch" is passed on as it is.
  for (const std::string err : {"", "checksum mismatch"}) {
    Harness h;
    // Docker, asked again after the failure, has no such image (not the
    // host's docker).
    h.deps.imageRunner = std::make_shared<installer::testing::FakeImageRunner>();
    h.deps.gatherTunedPlan = [](const sys::Context&, const std::string&, const installer::Runner*,
                                const installer::ImageRunner*, sys::HTTPDoer*) {
      installer::TunedUpdatePlan p;
      p.State = "missing";
      p.LatestTag = "tuned:2";
      p.ManifestFetched = true;
      return p;
    };
    h.deps.findOldTunedImages = [](const sys::Context&, const installer::Runner*, std::string_view,
                                   bool, std::string*) {
      return std::vector<installer::TunedOldImage>{};
    };
    h.deps.ensureImage = [&](const sys::Context&, const installer::AcquireDeps&, const std::string&,
                             const std::string&, const sys::LineFunc&,
                             const std::function<void(int64_t, int64_t)>&) {
      installer::AcquireResult r;
      // Success keeps its default, which counts as a failure, so only the text differs between the
      // two rounds.
      r.Err = err;
      return r;
    };
    EXPECT_EQ(h.Run({"tuned-image", "--update"}), 1);
    const sys::Json j = h.Only();
    const std::string want = err.empty() ? "tuned image update failed" : err;
    EXPECT_EQ(j["error"], want);
    EXPECT_EQ(j["data"]["reason"], want);
    EXPECT_EQ(j["data"]["status"], "missing") << "the plan after the acquisition";
    EXPECT_EQ(j["data"]["old_images"], sys::Json::array());
    EXPECT_EQ(j["data"]["updated"], false);
  }
}

// Traces five images to their place in the answer. tuned:0 is blocked and other:1 is not
// removable, so both are skipped without being tried. Of the three tried, tuned:1 is removed,
// tuned:2 fails, and tuned:9 does not appear in the report. That makes 2 of 3 not removed, and
// exit status 1.
TEST(ApiTunedImage, RemoveOld) {
  Harness h;
  h.deps.gatherTunedPlan = [](const sys::Context&, const std::string&, const installer::Runner*,
                              const installer::ImageRunner*, sys::HTTPDoer*) {
    installer::TunedUpdatePlan p;
    p.LatestTag = "tuned:3";
    // tuned:0 is both removable and blocked: the block has to win, or an image in use would be
    // chosen for removal.
    p.OldImages = {Old("tuned:0", true, true, "used by vllm-a"), Old("tuned:1", true, false, ""),
                   Old("tuned:2", true, false, ""), Old("other:1", false, false, "not a tuned tag"),
                   Old("tuned:9", true, false, "")};
    return p;
  };
  // Records what the remover was asked to delete, so the choice can be checked apart from the
  // outcome it reports.
  std::vector<std::string> asked;
  h.deps.removeTunedImages = [&](const sys::Context&, const uninstaller::CleanupRunner*,
                                 const std::string& current, const std::vector<std::string>& refs,
                                 bool) {
    EXPECT_EQ(current, "tuned:3");
    asked = refs;
    uninstaller::TunedImageRemovalReport rep;
    uninstaller::ReportItem a;
    a.Ref = "tuned:1";
    a.Result = "removed";
    uninstaller::ReportItem b;
    b.Ref = "tuned:2";
    b.Result = "failed";
    b.Reason = "removal failed";
    // tuned:9 is left out on purpose. An image that was asked for but not reported on must not
    // pass as removed; the answer lists it as skipped with the reason "not removed".
    rep.Items = {a, b};
    return rep;
  };
  // Two of the three images chosen for removal are still there: the verb did
  // not do what it was asked, and says so.
  EXPECT_EQ(h.Run({"tuned-image", "--confirm", "--remove-old"}), 1);
  EXPECT_EQ(asked, (std::vector<std::string>{"tuned:1", "tuned:2", "tuned:9"}));
  EXPECT_EQ(h.out->Text(),
            R"({"ok":false,"command":"tuned-image","error":"2 of 3 older tuned images were not )"
            R"(removed","data":{"removed":[{"ref":)"
            R"("tuned:1","ok":true,"error":""}],"skipped":[{"ref":"tuned:0","blocked":true,)"
            R"("reason":"used by vllm-a"},{"ref":"other:1","blocked":false,"reason":)"
            R"("not a tuned tag"},{"ref":"tuned:2","blocked":false,"reason":"removal failed"},)"
            R"({"ref":"tuned:9","blocked":true,"reason":"not removed"}],"notes":[]}})"
            "\n");
}

// Having nothing to remove is a success: none of zero images failed, so the exit status is 0. Both
// lists are null here and not empty arrays, and callers have to accept that.
TEST(ApiTunedImage, RemoveOldWithNothingToRemove) {
  Harness h;
  h.deps.gatherTunedPlan = [](const sys::Context&, const std::string&, const installer::Runner*,
                              const installer::ImageRunner*,
                              sys::HTTPDoer*) { return installer::TunedUpdatePlan{}; };
  bool called = false;
  h.deps.removeTunedImages = [&](const sys::Context&, const uninstaller::CleanupRunner*,
                                 const std::string&, const std::vector<std::string>& refs, bool) {
    called = true;
    EXPECT_TRUE(refs.empty());
    return uninstaller::TunedImageRemovalReport{};
  };
  EXPECT_EQ(h.Run({"tuned-image", "--remove-old", "--confirm"}), 0);
  EXPECT_TRUE(called) << "called also when nothing was collected";
  EXPECT_EQ(h.out->Text(),
            R"({"ok":true,"command":"tuned-image","error":null,"data":{"removed":null,)"
            R"("skipped":null,"notes":[]}})"
            "\n");
}

}  // namespace
}  // namespace varnex::api
