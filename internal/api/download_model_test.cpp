/*
 * Pins down "download-model" at two levels. The flag parser and the cache path helper are called
 * directly with small tables. The whole verb runs through a Harness whose image pick and download
 * are replaced by lambdas, so no container is needed. There the exit code is checked (0 for
 * success, 1 for a failed download or result write, 2 for a usage error) along with the text
 * written. Result supplies the DownloadResult that the fakes adjust.
 */
#include "internal/api/download_model.hpp"

#include <gtest/gtest.h>

#include "internal/api/fakes_test.hpp"
#include "internal/api/output.hpp"
#include "internal/runtimeops/fakes_test.hpp"

namespace varnex::api {
namespace {

using namespace std::chrono_literals;
using testfakes::Harness;

TEST(ApiDownloadModel, UsageErrors) {
  // Besides missing values and unknown words, the rows pin down which check speaks. A blank
  // "--repo" gets the "required" message, not one from the id rule. "--x" after "--image" is
  // refused as an image reference, not as an unknown flag.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "--repo is required"},
      {{"--repo", "   "}, "--repo is required"},
      {{"--repo="}, "--repo is required"},
      {{"--repo"}, "--repo requires a value"},
      {{"--repo", "a/b", "--revision"}, "--revision requires a value"},
      {{"--repo", "a/b", "--image"}, "--image requires a value"},
      {{"--repo", "a/b", "--hf-cache"}, "--hf-cache requires a value"},
      {{"--repo", "a/b", "--force"}, "download-model does not accept flag --force"},
      {{"a/b"}, "download-model does not accept flag a/b"},
      {{"--repo", "a/b", "--hf-cache", "/"},
       "invalid --hf-cache \"/\": root \"/\" is the filesystem root /"},
      {{"--repo", "a/b", "--hf-cache=/etc"},
       "invalid --hf-cache \"/etc\": root \"/etc\" is a system path (/etc)"},
      {{"--repo", "a/b", "--hf-cache", "/data/x:y"},
       "invalid --hf-cache \"/data/x:y\": root \"/data/x:y\" contains \":\""},
      // The downloader image is judged by the rule of every image reference.
      {{"--repo", "a/b", "--image", "--x"},
       "invalid --image \"--x\": image reference \"--x\" is not valid: each part of the "
       "repository name is lower-case letters and digits, joined by \".\", \"_\", \"__\" or "
       "\"-\""},
      {{"--repo", "a/b", "--image=python:latest"},
       "invalid --image \"python:latest\": refused: ':latest' must not be pinned — use an exact "
       "version tag"},
  };
  for (const auto& c : cases) {
    // A new Harness for each row, so that text captured for one case cannot satisfy the next.
    Harness h;
    std::vector<std::string> args = {"download-model"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(h.Run(args), 2) << c.message;
    // Usage errors leave standard output empty: a reader of the JSON lines gets no event, only
    // exit code 2.
    EXPECT_EQ(h.out->Text(), "") << c.message;
    EXPECT_EQ(h.err->Text(), "varnex api: " + c.message + "\n" + std::string(kUsageLine) + "\n");
  }
}

// The rows show where spaces count: " Org/M " is trimmed, a blank revision becomes "main", but "
// v1 " stays as given. The last row shows that the later of two "--repo" flags wins.
TEST(ParseDownloadFlags, ValuesAndDefaults) {
  const struct {
    std::vector<std::string> args;
    // The rows fill this struct by position (repo, revision, image, hf_cache), so a field added in
    // between would shift their values.
    downloadFlags want;
  } cases[] = {
      {{"--repo", "Org/M"}, {"Org/M", "main", "", ""}},
      {{"--repo=Org/M", "--revision="}, {"Org/M", "main", "", ""}},
      {{"--repo", "Org/M", "--revision", "  "}, {"Org/M", "main", "", ""}},
      {{"--repo", " Org/M ", "--revision", " v1 ", "--image", "img:1", "--hf-cache=c"},
       {"Org/M", " v1 ", "img:1", "c"}},
      {{"--repo", "A/a", "--repo", "B/b"}, {"B/b", "main", "", ""}},
  };
  for (const auto& c : cases) {
    auto f = parseDownloadFlags(c.args);
    // Must be an ASSERT: the lines below read the value, which an error result does not have.
    ASSERT_TRUE(f.ok()) << f.error().message();
    EXPECT_EQ(f->repo, c.want.repo);
    EXPECT_EQ(f->revision, c.want.revision);
    EXPECT_EQ(f->image, c.want.image);
    EXPECT_EQ(f->hf_cache, c.want.hf_cache);
  }
}

TEST(ResolveHFCache, RelativeIsMadeAbsolute) {
  EXPECT_EQ(*resolveHFCache("", "/work"), "");
  EXPECT_EQ(*resolveHFCache("  ", "/work"), "");
  EXPECT_EQ(*resolveHFCache("cache/hf", "/work/dir"), "/work/dir/cache/hf");
  EXPECT_EQ(*resolveHFCache("/srv/hf", "/work"), "/srv/hf");
  // The message quotes the value as typed, "..", while the rule's part names the path it led to,
  // "/".
  auto bad = resolveHFCache("..", "/home");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "invalid --hf-cache \"..\": root \"/\" is the filesystem root /");
}

// A result with every path set but `Err`, `Verified` and the verify status left at their defaults,
// so a test states only what it is about. Failure comes with 5 attempts, success with 1.
installer::DownloadResult Result(bool success) {
  installer::DownloadResult r;
  r.Image = "img:1";
  r.Repo = "Org/M";
  r.Revision = "main";
  r.Slug = "Org__M";
  r.HostPath = "/m/Org__M";
  r.ContainerPath = "/models/Org__M";
  r.LogPath = "/s/logs/archive/model-download-Org__M-20260102-030405Z.log";
  r.Attempts = success ? 1 : 5;
  r.Success = success;
  return r;
}

// Follows a successful run from the flags to the exact bytes written, with one fake for the pick
// and one for the download checking what the handler hands them.
TEST(ApiDownloadModel, HandsOverConfigAndStreamsLines) {
  Harness h;
  h.env["HF_TOKEN"] = "hf_supersecret";
  auto images = std::make_shared<runtimeops::testfakes::FakeImageRunner>();
  h.deps.imageRunner = images;
  // Optional, so that a fake that was not called shows up as an unset value and not as a wrong
  // time.
  std::optional<sys::Clock::time_point> pick_deadline, dl_deadline;
  h.deps.pickImage = [&](const sys::Context& ctx, const installer::ImageRunner* runner,
                         const std::string& recipe, const std::string& def)
      -> sys::Result<std::string> {
    pick_deadline = ctx.Deadline();
    // The same object must arrive, which proves that the runner set in the record is used and not
    // a default one.
    EXPECT_EQ(runner, images.get());
    // "--image" arrives as the preferred image; the default stays empty, so the handler adds no
    // choice of its own.
    EXPECT_EQ(recipe, "pref:1");
    EXPECT_EQ(def, "");
    return std::string("img:1");
  };
  std::optional<installer::DownloadConfig> cfg;
  h.deps.downloadModel = [&](const sys::Context& ctx, const installer::ModelRunner*,
                             const installer::Paths& roots, const installer::DownloadConfig& c,
                             const std::string& stamp, const std::string& at,
                             const sys::LineFunc& on_line) {
    dl_deadline = ctx.Deadline();
    // Copied out so that the fields can be compared after the run.
    cfg = c;
    EXPECT_EQ(roots.ModelRoot, "/home/u/varnex-models");
    // The stamp is in UTC: 03:04:05 at +02:00 is 01:04:05Z. The time beside it is the "--now" text
    // unchanged.
    EXPECT_EQ(stamp, "20260102-010405Z");
    EXPECT_EQ(at, "2026-01-02T03:04:05+02:00");
    // One harmless line and two that carry the token, once after "HF_TOKEN=" and once bare in the
    // text. Both must come out with "[redacted]" and the words around it kept.
    on_line("Fetching 3 files");
    on_line("env HF_TOKEN=hf_supersecret");
    on_line("token hf_supersecret leaked");
    auto r = Result(true);
    r.Verified = true;
    // A failed check does not turn the download into a failure: `success` stays true and the exit
    // code 0, and the fallback note follows the check's own details.
    r.Verify.Status = "FAIL";
    r.Verify.Details = {"config.json MISSING"};
    r.AllowHFFallback = true;
    return r;
  };
  // Taken before the run, so the deadline must lie between this time and the time after the run,
  // each plus six hours. The lower bound has a minute of slack.
  const auto before = sys::Clock::now();
  EXPECT_EQ(h.Run({"download-model", "--repo", "Org/M", "--image=pref:1", "--hf-cache", "/srv/hf",
                   "--now", "2026-01-02T03:04:05+02:00"}),
            0);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Image, "img:1");
  EXPECT_EQ(cfg->ModelRoot, "/home/u/varnex-models");
  EXPECT_EQ(cfg->HFCacheHost, "/srv/hf");
  EXPECT_EQ(cfg->HFToken, "hf_supersecret");
  EXPECT_EQ(cfg->Repo, "Org/M");
  EXPECT_EQ(cfg->Revision, "main");
  EXPECT_EQ(cfg->RepairImage, "img:1");
  ASSERT_TRUE(pick_deadline && dl_deadline);
  EXPECT_EQ(*pick_deadline, *dl_deadline) << "one six-hour deadline";
  EXPECT_GT(*dl_deadline, before + 6h - 1min);
  EXPECT_LE(*dl_deadline, sys::Clock::now() + 6h);

  // Whole lines are compared, so a change in key order, spacing or the closing newline fails here.
  const std::vector<std::string> want = {
      "{\"event\":\"progress\",\"line\":\"Fetching 3 files\"}\n",
      "{\"event\":\"progress\",\"line\":\"env HF_TOKEN=[redacted]\"}\n",
      "{\"event\":\"progress\",\"line\":\"token [redacted] leaked\"}\n",
      R"({"event":"result","ok":true,"command":"download-model","error":null,"data":{"success":true,)"
      R"("repo":"Org/M","revision":"main","slug":"Org__M","host_path":"/m/Org__M","container_path":)"
      R"("/models/Org__M","image":"img:1","log_path":)"
      R"("/s/logs/archive/model-download-Org__M-20260102-030405Z.log","attempts":1,"verified":true,)"
      R"("verify_status":"FAIL","reason":"","notes":["config.json MISSING","local verification )"
      R"(failed after download; Hugging Face fallback may be required"]}})"
      "\n"};
  EXPECT_EQ(h.out->writes, want);
  // One flush after each write: progress must reach the reader while the download runs, not at its
  // end.
  EXPECT_EQ(h.out->flushes_after, (std::vector<int>{1, 1, 1, 1}));
}

TEST(ApiDownloadModel, FailedProgressWritesDoNotEndTheDownload) {
  Harness h;
  // Writes are counted from 0, so the first two progress lines fail.
  h.out->fail_writes = {0, 1};
  h.deps.pickImage = [](const sys::Context&, const installer::ImageRunner*, const std::string&,
                        const std::string&) -> sys::Result<std::string> { return std::string("i"); };
  int lines = 0;
  h.deps.downloadModel = [&](const sys::Context&, const installer::ModelRunner*,
                             const installer::Paths&, const installer::DownloadConfig&,
                             const std::string&, const std::string&, const sys::LineFunc& on_line) {
    for (int i = 0; i < 3; ++i) {
      on_line("line " + std::to_string(i));
      ++lines;
    }
    return Result(true);
  };
  EXPECT_EQ(h.Run({"download-model", "--repo", "Org/M"}), 0);
  EXPECT_EQ(lines, 3);
  ASSERT_EQ(h.out->writes.size(), 2u);
  EXPECT_EQ(h.out->writes[0], "{\"event\":\"progress\",\"line\":\"line 2\"}\n");
  EXPECT_TRUE(h.out->writes[1].starts_with("{\"event\":\"result\",\"ok\":true"));
  // The result line that cannot be written is exit 1.
  Harness h2;
  // Index 3 is the fourth write, the result itself, after three progress lines that went through.
  // The download succeeded, yet the exit code is 1.
  h2.out->fail_writes = {3};
  h2.deps.pickImage = h.deps.pickImage;
  // The shared lambda still counts into `lines`, which reaches 6 here and is not checked again.
  h2.deps.downloadModel = h.deps.downloadModel;
  EXPECT_EQ(h2.Run({"download-model", "--repo", "Org/M"}), 1);
}

TEST(ApiDownloadModel, Failures) {
  {
    Harness h;
    h.deps.pickImage = [](const sys::Context&, const installer::ImageRunner*, const std::string&,
                          const std::string&) -> sys::Result<std::string> {
      return sys::Error("no downloader image is installed");
    };
    // The spaces and the empty revision show that the data carries the parsed flags ("Org/M",
    // "main") even when no download ran.
    EXPECT_EQ(h.Run({"download-model", "--repo", " Org/M ", "--revision="}), 1);
    EXPECT_EQ(h.out->Text(),
              R"({"event":"result","ok":false,"command":"download-model","error":)"
              R"("no downloader image is installed","data":{"success":false,"repo":"Org/M",)"
              R"("revision":"main","slug":"","host_path":"","container_path":"","image":"",)"
              R"("log_path":"","attempts":0,"verified":false,"verify_status":"","reason":)"
              R"("no downloader image is installed","notes":[]}})"
              "\n");
  }
  // An empty error must give the fixed text; one with a token in it loses only the token's value,
  // so the attempt number and the 401 stay readable.
  const struct {
    std::string err, want;
  } cases[] = {{"", "model download failed"}, {"attempt 5: HF_TOKEN=x 401", "attempt 5: HF_TOKEN=[redacted] 401"}};
  for (const auto& c : cases) {
    Harness h;
    h.deps.pickImage = [](const sys::Context&, const installer::ImageRunner*, const std::string&,
                          const std::string&) -> sys::Result<std::string> { return std::string("i"); };
    h.deps.downloadModel = [&](const sys::Context&, const installer::ModelRunner*,
                               const installer::Paths&, const installer::DownloadConfig&,
                               const std::string&, const std::string&, const sys::LineFunc&) {
      auto r = Result(false);
      r.Err = c.err;
      return r;
    };
    EXPECT_EQ(h.Run({"download-model", "--repo", "Org/M"}), 1);
    const sys::Json j = h.Only();
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["error"], c.want);
    // For the empty error the converted result has an empty reason; the handler must put the final
    // text there too.
    EXPECT_EQ(j["data"]["reason"], c.want);
    EXPECT_EQ(j["data"]["attempts"], 5) << "what the download reported stays";
    EXPECT_EQ(j["data"]["slug"], "Org__M");
    // The fake result was not verified, so no status may appear.
    EXPECT_EQ(j["data"]["verify_status"], "");
  }
}

}  // namespace
}  // namespace varnex::api
