/*
 * Tests bringing a packed container image from an HTTPS address into docker: choose a staging
 * folder, download with resumption, compare the SHA-256 digest, stream the decompressed tar into
 * "docker load", confirm the tag and record it in the image cache. The first groups call these
 * steps singly; the last group drives them together through RunR2InstallWith and checks which
 * result fields are set when a step fails. HTTP replies come from handlers in the test, docker is
 * a shell script or a scripted load runner, and free space is an injected number, while the files
 * themselves are real ones in temporary folders. The download tests lay down the rule the install
 * relies on: the length of the file on disk decides whether to skip, resume or start over.
 */
#include "internal/installer/images/tuned_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "internal/installer/images/fake_http_test.hpp"
#include "internal/installer/images/image_cache.hpp"
#include "internal/installer/images/tuned_fixture_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace tuned_install_test {

using testing::FakeHTTP;
using testing::FakeReply;
using testing::Gzip;
using testing::kSomeDigest;
using testing::kTunedTag;
using testing::ManifestFields;
using testing::ManifestJSON;
using testing::Noise;
using testing::RangeAware;
using testing::Sha256Hex;

// Nothing cancels this context, so a test that needs cancellation derives its own from it with
// WithCancel.
const sys::Context kBg = sys::Context::Background();
constexpr int64_t kGiB = int64_t(1) << 30;
const std::string kArchiveURL = "https://r2.example.test/images/tuned.tar.gz";

// Builds a manifest by way of its JSON, so the parser is exercised too. A parse failure is
// recorded and an empty manifest returned, which lets the test run on. Parsing has to accept the
// http URL and the bzip2 compression used further down, because those are meant to be refused
// later, by the download or install call.
R2Manifest Manifest(const ManifestFields& fields) {
  auto m = ParseR2Manifest(ManifestJSON(fields));
  EXPECT_TRUE(m.ok());
  return m.value_or(R2Manifest{});
}

// The marker text keeps a file that cannot be read distinct from an empty one in a failed
// comparison.
std::string Read(const std::string& path) { return sys::ReadFile(path).value_or("<missing>"); }

// Records each progress report.
struct Progress {
  // Pairs of bytes done and total bytes, in the order they were reported.
  std::vector<std::pair<int64_t, int64_t>> seen;
  // The returned function holds a pointer to this object, so the object must stay in place and
  // outlive the download it is handed to.
  ProgressFunc fn() {
    return [this](int64_t done, int64_t total) { seen.emplace_back(done, total); };
  }
};

TEST(R2ArchiveFileName, LastElementOrTheFallback) {
  struct Case {
    std::string url, want;
  } cases[] = {
      {"https://r2.example.test/images/tuned.tar.gz", "tuned.tar.gz"},
      {" https://r2.example.test/images/tuned.tar.gz// ", "tuned.tar.gz"},
      {"https://r2.example.test/images/tuned.tar.gz?X-Sig=abc", "tuned.tar.gz?X-Sig=abc"},
      {"https://r2.example.test/images/tunedimage", "orlamine-image.tar.gz"},
      {"https://r2.example.test/images/..", "orlamine-image.tar.gz"},
      {"https://r2.example.test/images/.", "orlamine-image.tar.gz"},
      {"https://r2.example.test/images/.hidden.tar.gz", "orlamine-image.tar.gz"},
      {"https://r2.example.test/images/a\\b.tar.gz", "orlamine-image.tar.gz"},
      {"https://r2.example.test/", "r2.example.test"},
      {"", "orlamine-image.tar.gz"},
  };
  for (const auto& c : cases) {
    R2Manifest m;
    m.Archive.URL = c.url;
    EXPECT_EQ(R2ArchiveFileName(m), c.want) << c.url;
  }
}

TEST(R2LoadLogPath, StampOrTs) {
  Paths p{.StateRoot = "/home/u/varnex"};
  EXPECT_EQ(R2LoadLogPath(p, "20260301-102030"),
            "/home/u/varnex/logs/archive/r2-image-load-20260301-102030.log");
  // A blank stamp is replaced by the fixed text "ts", so the log still gets a usable name.
  EXPECT_EQ(R2LoadLogPath(p, "  "), "/home/u/varnex/logs/archive/r2-image-load-ts.log");
  EXPECT_EQ(R2CacheDir(p), "/home/u/varnex/cache/r2-images");
  // The order is a preference, since the selection takes the first folder that the probe accepts.
  EXPECT_EQ(StagingCandidates(p),
            (std::vector<std::string>{"/mnt/docker/transfer/orlamine-artifacts",
                                      "/home/u/varnex/cache/r2-images"}));
}

TEST(SelectStagingDirWith, FirstNonBlankCandidateTheProbeAccepts) {
  // Collects what the probe was asked, to show that blank entries are skipped without a probe and
  // that asking stops at the first accepted folder.
  std::vector<std::string> asked;
  auto probe = [&](const std::string& dir) {
    asked.push_back(dir);
    return dir.find("ok") != std::string::npos;
  };
  // The blank entry is passed over, "/a/full" is refused, " /b/ok " is accepted with its spaces,
  // and "/c/ok" is not reached.
  auto r = SelectStagingDirWith({"  ", "/a/full", " /b/ok ", "/c/ok"}, probe);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, " /b/ok ");  // returned as given
  EXPECT_EQ(asked, (std::vector<std::string>{"/a/full", " /b/ok "}));
  auto none = SelectStagingDirWith({"/a/full", ""}, probe);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(),
            "no writable staging directory with enough free space is available");
}

// The probe has to create the folder to learn whether it can be written, so it must also clean up
// after itself: no test file in an accepted folder, and no new folders after a refusal. The limit
// is inclusive, 16 GiB passing and one byte less failing.
TEST(StagingProbe, CreatesTheFolderLeavesNoProbeFileAndNeedsSixteenGiB) {
  testkit::TempDir tmp;
  struct Case {
    std::optional<int64_t> free;
    bool ok;
    const char* shows;
  } cases[] = {
      {20 * kGiB, true, "plenty"},
      {16 * kGiB, true, "exactly 16 GiB is enough"},
      {16 * kGiB - 1, false, "one byte short"},
      {15 * kGiB, false, "15 GiB"},
      {std::nullopt, true, "unknown free space counts as enough"},
  };
  int i = 0;
  for (const auto& c : cases) {
    // A fresh top folder for each case, so that nothing left by one case can satisfy or spoil the
    // next.
    const std::string top = tmp.Path("stage" + std::to_string(i++));
    // Two levels below a top folder that does not exist yet, so a refusal has to remove the
    // created parents as well as the last folder.
    const std::string dir = top + "/deep/er";
    EXPECT_EQ(stagingProbeWith(dir, [&](const std::string&) { return c.free; }), c.ok) << c.shows;
    if (!c.ok) {
      // A refused folder is left as it was: what was made for it is gone.
      EXPECT_FALSE(sys::PathExists(top)) << c.shows;
      continue;
    }
    EXPECT_TRUE(sys::IsDir(dir)) << c.shows;
    // The fallback entry makes a failed listing differ from the expected empty one; an empty
    // fallback would hide the failure.
    EXPECT_EQ(sys::ListDir(dir).value_or({"<unreadable>"}), std::vector<std::string>{}) << c.shows;
  }
  // A folder that cannot be made.
  tmp.Write("file", "x");
  // A regular file stands where the parent folder would be. The free space is given as ample, so
  // only the failed creation can cause the refusal.
  EXPECT_FALSE(stagingProbeWith(
      tmp.Path("file/sub"), [](const std::string&) { return std::optional<int64_t>(20 * kGiB); }));
  // The real free-space reading knows a temporary folder.
  EXPECT_TRUE(freeBytes(tmp.path()).has_value());
  EXPECT_FALSE(freeBytes(tmp.Path("missing")).has_value());
}

TEST(DownloadArchiveOnce, FreshDownloadWithoutRangeReportsEveryChunk) {
  testkit::TempDir tmp;
  // Three full chunks and a short rest, so the last report differs in step from the others.
  const std::string body = Noise(3 * kArchiveChunk + 123);
  FakeHTTP http([&](const sys::HttpRequest& req) { return RangeAware(body, req); });
  Progress p;
  const std::string dest = tmp.Path("tuned.tar.gz");
  auto r = downloadArchiveOnce(kBg, &http, kArchiveURL, dest, int64_t(body.size()), p.fn());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(Read(dest), body);
  ASSERT_EQ(http.requests.size(), 1u);
  EXPECT_EQ(http.RangeOf(0), "");
  EXPECT_EQ(http.requests[0].url, kArchiveURL);
  const int64_t size = int64_t(body.size());
  const int64_t mib = int64_t(kArchiveChunk);
  // The first number is a running total, not the size of the piece: one, two and three chunks,
  // then the 123 remaining bytes bring it to the full size.
  EXPECT_EQ(p.seen, (std::vector<std::pair<int64_t, int64_t>>{
                        {mib, size}, {2 * mib, size}, {3 * mib, size}, {size, size}}));
}

TEST(DownloadArchiveOnce, ResumeAppendsOnPartialContent) {
  testkit::TempDir tmp;
  const std::string body = Noise(2 * kArchiveChunk + 10);
  // Five bytes past a chunk boundary, so a resume that rounded to whole chunks would ask for the
  // wrong offset or join the pieces wrongly.
  const size_t have = kArchiveChunk + 5;
  const std::string dest = tmp.Write("tuned.tar.gz", body.substr(0, have));
  FakeHTTP http([&](const sys::HttpRequest& req) { return RangeAware(body, req); });
  Progress p;
  auto r = downloadArchiveOnce(kBg, &http, kArchiveURL, dest, int64_t(body.size()), p.fn());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(http.RangeOf(0), "bytes=" + std::to_string(have) + "-");
  EXPECT_EQ(Read(dest), body);
  ASSERT_FALSE(p.seen.empty());
  // Progress counts the bytes already on disk. If the count began at zero on a resume, the first
  // report could not exceed what the file held before.
  EXPECT_GT(p.seen.front().first, int64_t(have));
  EXPECT_EQ(p.seen.back().first, int64_t(body.size()));
}

// Compares the file's length with the expected size before anything is sent. Equal length means
// done, a longer file is discarded, and a shorter one is continued from its end. With a size of
// zero or less there is nothing to compare with, so an existing file is continued whatever its
// length; a file that is in fact complete then asks for bytes=20- of a 20-byte body and gets 416.
TEST(DownloadArchiveOnce, WhatTheFileAlreadyHoldsDecides) {
  const std::string body = "0123456789abcdefghij";
  struct Case {
    const char* shows;
    // No value means the file does not exist before the call.
    std::optional<std::string> existing;
    int64_t size;
    // Left null for the complete file, where no request may be made and so no reply is needed.
    std::function<FakeReply(const sys::HttpRequest&)> server;
    std::string range;  // of the one request; "-" when none is sent
    std::string want_file;
    std::string err;
  } cases[] = {
      {"complete: no request", body, 20, nullptr, "-", body, ""},
      {"longer than the manifest: removed and fetched afresh", body + "junk", 20,
       [&](const sys::HttpRequest& req) { return RangeAware(body, req); }, "", body, ""},
      {"a server ignoring Range starts the file over", body.substr(0, 7), 20,
       [&](const sys::HttpRequest&) {
         // A 200 answers a range request with the whole body. Appending it to the 7 bytes on disk
         // would give 27 bytes, so the file has to be started over.
         return FakeReply{200, body};
       },
       "bytes=7-", body, ""},
      {"size 0 always continues; 416 fails", body, 0,
       [&](const sys::HttpRequest& req) { return RangeAware(body, req); }, "bytes=20-", body,
       "download returned HTTP 416"},
      {"negative size likewise", body.substr(0, 4), -1,
       [&](const sys::HttpRequest& req) { return RangeAware(body, req); }, "bytes=4-", body, ""},
      {"an error status keeps the partial file", body.substr(0, 4), 20,
       [&](const sys::HttpRequest&) {
         // The text of an error reply must not end up in the archive; the 4 bytes on disk stay as
         // they are for a later resume.
         return FakeReply{503, "slow down"};
       },
       "bytes=4-", body.substr(0, 4), "download returned HTTP 503"},
      {"a body cut part way keeps what arrived", std::nullopt, 20,
       [&](const sys::HttpRequest&) {
         // Nine bytes arrive before the connection breaks. They stay in the file although the call
         // fails, which is what lets another attempt go on from byte 9.
         return FakeReply{.body = body, .cut_error = "connection reset by peer", .cut_after = 9};
       },
       "", body.substr(0, 9), "connection reset by peer"},
      {"a transport error is returned unchanged", body.substr(0, 4), 20,
       [&](const sys::HttpRequest&) {
         return FakeReply{.transport_error = "Get \"x\": connection refused"};
       },
       "bytes=4-", body.substr(0, 4), "Get \"x\": connection refused"},
  };
  for (const auto& c : cases) {
    testkit::TempDir tmp;
    const std::string dest = tmp.Path("a.tar.gz");
    if (c.existing) tmp.Write("a.tar.gz", *c.existing);
    FakeHTTP http(c.server);
    Progress p;
    auto r = downloadArchiveOnce(kBg, &http, kArchiveURL, dest, c.size, p.fn());
    EXPECT_EQ(r.ok() ? "" : r.error().message(), c.err) << c.shows;
    EXPECT_EQ(Read(dest), c.want_file) << c.shows;
    if (c.range == "-") {
      EXPECT_TRUE(http.requests.empty()) << c.shows;
      // A file that is already complete still gives one report at 20 of 20, so a caller's progress
      // display reaches its end.
      EXPECT_EQ(p.seen, (std::vector<std::pair<int64_t, int64_t>>{{20, 20}})) << c.shows;
    } else {
      ASSERT_EQ(http.requests.size(), 1u) << c.shows;
      EXPECT_EQ(http.RangeOf(0), c.range) << c.shows;
    }
  }
}

// A symbolic link at the destination makes the download fail, with the link left in place and its
// target unchanged.
TEST(DownloadArchiveOnce, NeverWritesThroughALink) {
  testkit::TempDir tmp;
  const std::string outside = tmp.Write("outside/precious", "keep me");
  tmp.Mkdir("stage");
  ASSERT_EQ(::symlink(outside.c_str(), tmp.Path("stage/a.tar.gz").c_str()), 0);
  // Both statuses are tried because they lead to different writes: a 200 starts the file over and
  // a 206 appends to it. Either one could reach the linked file if links were followed.
  for (int status : {200, 206}) {
    FakeHTTP http([&](const sys::HttpRequest&) { return FakeReply{status, "attacker bytes"}; });
    auto r = downloadArchiveOnce(kBg, &http, kArchiveURL, tmp.Path("stage/a.tar.gz"), 0, nullptr);
    EXPECT_FALSE(r.ok()) << status;
    EXPECT_EQ(Read(outside), "keep me") << status;
    EXPECT_TRUE(sys::IsSymlink(tmp.Path("stage/a.tar.gz")));
  }
}

TEST(DownloadArchiveOnce, AFailedWriteIsReturned) {
  testkit::TempDir tmp;
  const std::string body = Noise(3 * kArchiveChunk);
  FakeHTTP http([&](const sys::HttpRequest& req) { return RangeAware(body, req); });
  // The limit lies 100 bytes into the second chunk of a three-chunk body, so the failure comes in
  // the middle of the transfer. It is tied to this scope and ends with the test.
  testkit::ScopedFileSizeLimit limit(kArchiveChunk + 100);
  auto r = downloadArchiveOnce(kBg, &http, kArchiveURL, tmp.Path("a.tar.gz"), int64_t(body.size()),
                               nullptr);
  ASSERT_FALSE(r.ok());
  // The prefix tells a local disk failure from a network one, whose text is passed on without it.
  EXPECT_TRUE(r.error().message().starts_with("write ")) << r.error().message();
}

TEST(DownloadR2Archive, EachAttemptResumesWhereTheLastStopped) {
  testkit::TempDir tmp;
  const std::string body = Noise(1000);
  int served = 0;
  FakeHTTP http([&](const sys::HttpRequest& req) {
    FakeReply r = RangeAware(body, req);
    // The first two replies break after 300 bytes each. The attempts therefore start at 0, 300 and
    // 600, and the third one brings the last 400 of the 1000 bytes.
    if (++served < 3) {
      r.cut_error = "unexpected EOF";
      r.cut_after = 300;
    }
    return r;
  });
  const std::string dest = tmp.Path("tuned.tar.gz");
  auto r = DownloadR2Archive(kBg, &http, dest, nullptr,
                             Manifest({.url = kArchiveURL, .size = int64_t(body.size())}));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(Read(dest), body);
  ASSERT_EQ(http.requests.size(), 3u);
  EXPECT_EQ(http.RangeOf(0), "");
  EXPECT_EQ(http.RangeOf(1), "bytes=300-");
  EXPECT_EQ(http.RangeOf(2), "bytes=600-");
}

// An HTTP error status is retried just as a broken body is. The final message gives the number of
// attempts and the text of the last error.
TEST(DownloadR2Archive, FiveAttemptsThenTheLastError) {
  testkit::TempDir tmp;
  FakeHTTP http([](const sys::HttpRequest&) { return FakeReply{503, ""}; });
  auto r = DownloadR2Archive(kBg, &http, tmp.Path("a.tar.gz"), nullptr, Manifest({}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "download failed after 5 attempts: download returned HTTP 503");
  EXPECT_EQ(http.requests.size(), 5u);
}

TEST(DownloadR2Archive, AnEndedCallerStopsAtOnce) {
  testkit::TempDir tmp;
  sys::Context ctx = kBg.WithCancel();
  FakeHTTP http([&](const sys::HttpRequest&) {
    // Cancelling inside the handler means the context has already ended when the attempt fails.
    // The error must then come back without the "after 5 attempts" wording, and no second request
    // may follow.
    ctx.Cancel();
    return FakeReply{.body = "abc", .cut_error = "context canceled", .cut_after = 1};
  });
  auto r = DownloadR2Archive(ctx, &http, tmp.Path("a.tar.gz"), nullptr, Manifest({}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "context canceled");
  EXPECT_EQ(http.requests.size(), 1u);
}

// The manifest is checked before the first request, so a plain http address is refused without any
// traffic or retries.
TEST(DownloadR2Archive, AnInvalidManifestSendsNothing) {
  testkit::TempDir tmp;
  FakeHTTP http;
  auto r = DownloadR2Archive(kBg, &http, tmp.Path("a.tar.gz"), nullptr,
                             Manifest({.url = "http://r2.example.test/a.tar.gz"}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "archive URL must be https");
  EXPECT_TRUE(http.requests.empty());
}

TEST(VerifyFileSHA256, DigestOfTheWholeFileCaseIgnored) {
  testkit::TempDir tmp;
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string path = tmp.Write("abc", "abc");
  // The expected digest is given in upper case with a space before and a newline after, and must
  // still match. The digest returned is the one computed from the file, in lower case.
  auto r = VerifyFileSHA256(path, " " + sys::ToUpper(abc) + "\n");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->SHA256, abc);
  EXPECT_TRUE(r->Equal);
  // A digest that differs is a normal answer with Equal false, not an error. An error means the
  // file could not be read, so callers have to check both.
  auto other = VerifyFileSHA256(path, kSomeDigest);
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(other->Equal);
  // Larger than one read, so the pieces are joined right.
  const std::string big = Noise(5 * kArchiveChunk / 2);
  auto b = VerifyFileSHA256(tmp.Write("big", big), Sha256Hex(big));
  ASSERT_TRUE(b.ok());
  EXPECT_TRUE(b->Equal);
  auto missing = VerifyFileSHA256(tmp.Path("missing"), abc);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "open " + tmp.Path("missing") + ": no such file or directory");
}

// A load runner that drains its standard input and answers as scripted.
class DrainingLoader final : public ImageLoadRunner {
 public:
  // Mutable because LoadStream is const in the interface, yet the fake has to record what it was
  // given.
  mutable std::string got;
  // Stays empty until LoadStream is called, which the tests use as the sign that the loader ran.
  mutable std::vector<std::string> argv;
  // Returned as it stands, whatever the input stream did, so a test can have docker report success
  // on a broken archive.
  sys::CmdResult answer;
  // Sent to the line callback only after the input has been drained.
  std::vector<std::string> lines;

  CmdResult LoadStream(const sys::Context&, const sys::StdinReader& in,
                       const sys::LineFunc& on_line, const std::string& name,
                       const std::vector<std::string>& args) const override {
    argv = args;
    argv.insert(argv.begin(), name);
    char buf[7000];  // an odd size, so reads end anywhere
    while (size_t n = in(buf, sizeof buf)) got.append(buf, n);
    for (const auto& l : lines) {
      if (on_line) on_line(l);
    }
    return answer;
  }
};

TEST(LoadImageArchive, DockerReadsTheUncompressedArchive) {
  testkit::TempDir tmp;
  testkit::FakePath path;
  // The script prints its line only when the first argument is "load", so seeing that line also
  // proves the right subcommand was used.
  path.Add("docker", {.capture_stdin = true,
                      .then = "[ \"$1\" = load ] && echo 'Loaded image: " + kTunedTag + "'"});
  const std::string tar = Noise(3 * kArchiveChunk + 777, 7);
  const std::string archive = tmp.Write("tuned.tar.gz", Gzip(tar));
  std::vector<std::string> lines;
  ExecImageRunner runner;
  CmdResult r =
      LoadImageArchive(kBg, &runner, archive, [&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_TRUE(r.Success) << r.Err;
  EXPECT_EQ(r.Command, "docker load");
  EXPECT_EQ(lines, std::vector<std::string>{"Loaded image: " + kTunedTag});
  // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not several chunks of
  // binary data.
  EXPECT_TRUE(path.Stdin("docker") == tar)
      << "docker read " << path.Stdin("docker").size() << " bytes of " << tar.size();
  // Nothing decompressed was left beside the archive.
  EXPECT_EQ(sys::ListDir(tmp.path()).value_or({}), std::vector<std::string>{"tuned.tar.gz"});
}

// The gzip format allows several members one after another, and their contents form a single
// stream. Stopping after the first member would hand docker only the 100000 bytes of the first
// part.
TEST(LoadImageArchive, MembersThatFollowOneAnotherAreOneStream) {
  testkit::TempDir tmp;
  const std::string a = Noise(100000, 3), b = Noise(5000, 4);
  DrainingLoader loader;
  loader.answer.Success = true;
  CmdResult r = LoadImageArchive(kBg, &loader, tmp.Write("two.tar.gz", Gzip(a) + Gzip(b)), nullptr);
  EXPECT_TRUE(r.Success);
  EXPECT_TRUE(loader.got == a + b);
  EXPECT_EQ(loader.argv, (std::vector<std::string>{"docker", "load"}));
}

// Faults that show on opening the archive are reported before docker is started, with exit code
// -1. A file cut in the middle has a valid header, so its fault appears only once the loader is
// already reading.
TEST(LoadImageArchive, RefusalsAndABrokenStream) {
  testkit::TempDir tmp;
  const std::string gz = Gzip(Noise(200000));
  const std::string missing = tmp.Path("missing.tar.gz");
  struct Case {
    const char* shows;
    std::string path;
    bool loader;
    std::string err;
    bool loader_ran;
  } cases[] = {
      {"no loader", tmp.Write("a.tar.gz", gz), false, "no docker load runner available", false},
      {"missing file", missing, true,
       "could not open archive: open " + missing + ": no such file or directory", false},
      {"empty file", tmp.Write("empty.tar.gz", ""), true, "could not open gzip stream: EOF", false},
      {"short header", tmp.Write("short.tar.gz", gz.substr(0, 5)), true,
       "could not open gzip stream: unexpected EOF", false},
      {"not gzip", tmp.Write("plain.tar", Noise(4096)), true,
       "could not open gzip stream: gzip: invalid header", false},
      {"cut short", tmp.Write("cut.tar.gz", gz.substr(0, gz.size() / 2)), true,
       "could not decompress archive: unexpected EOF", true},
  };
  for (const auto& c : cases) {
    DrainingLoader loader;
    // The scripted answer claims success, so any failure seen here must come from LoadImageArchive
    // and not from the loader.
    loader.answer.Success = true;
    loader.answer.ExitCode = 0;
    loader.answer.Command = "docker load";
    CmdResult r = LoadImageArchive(kBg, c.loader ? &loader : nullptr, c.path, nullptr);
    EXPECT_FALSE(r.Success) << c.shows;
    EXPECT_EQ(r.Err, c.err) << c.shows;
    // The command is filled in even when no loader was started, so that a report can still name
    // what was attempted.
    EXPECT_EQ(r.Command, "docker load") << c.shows;
    EXPECT_EQ(!loader.argv.empty(), c.loader_ran) << c.shows;
    if (!c.loader_ran) {
      EXPECT_EQ(r.ExitCode, -1) << c.shows;
    }
  }
}

// The last bytes of a gzip member hold its checksum and length, so damage there shows only after
// all the data has been decompressed. The loader must not have been given the whole tar by then,
// or docker could complete an image from an archive that fails its own check.
TEST(LoadImageArchive, ABrokenStreamReachesDockerWithoutItsEnd) {
  testkit::TempDir tmp;
  const std::string tar = Noise(3 * kArchiveChunk + 5, 8);
  const std::string gz = Gzip(tar);
  std::string crc = gz;
  // The trailer is 8 bytes, the CRC-32 and then the length, 4 bytes each. The sixth byte from the
  // end belongs to the checksum, and one flipped bit is enough to make it wrong.
  crc[gz.size() - 6] = static_cast<char>(crc[gz.size() - 6] ^ 0x01);
  struct Case {
    const char* shows;
    std::string file;
  } cases[] = {
      {"cut before the trailer", gz.substr(0, gz.size() - 4)},
      {"a wrong checksum in the trailer", crc},
      {"junk after the member", gz + "junk"},
  };
  for (const auto& c : cases) {
    // Whether docker took the cut stream or refused it, the stream's fault
    // is the reason.
    for (bool docker_ok : {true, false}) {
      DrainingLoader loader;
      loader.answer.Success = docker_ok;
      loader.answer.ExitCode = docker_ok ? 0 : 1;
      if (!docker_ok) loader.answer.Err = "docker exited with status 1";
      CmdResult r = LoadImageArchive(kBg, &loader, tmp.Write("broken.tar.gz", c.file), nullptr);
      EXPECT_FALSE(r.Success) << c.shows;
      EXPECT_TRUE(r.Err.starts_with("could not decompress archive: ")) << c.shows << ": " << r.Err;
      // At least one chunk must have been held back. The tar is three chunks and 5 bytes long, so
      // the loader may have seen at most two chunks and 5 bytes.
      EXPECT_LE(loader.got.size(), tar.size() - kArchiveChunk) << c.shows;
      // What did get through must be an unaltered beginning of the tar.
      EXPECT_EQ(tar.compare(0, loader.got.size(), loader.got), 0) << c.shows;
    }
  }
}

// ---- the whole install ----

// A fake docker for the install: "info" answers, "load" reads its input and
// prints what docker prints, "image inspect" finds the tag only after a load.
// A file "load_fail" in the log folder makes the load fail, "no_tag" makes
// the loaded tag missing, "inspect_down" makes every image inspect fail as a
// daemon that cannot be reached.
void AddInstallDocker(testkit::FakePath& path) {
  // Each docker call is a separate process, so the script keeps its state as files here: "loaded"
  // is created by a load and looked for by a later image inspect. The failing load prints its text
  // to standard output, while the failing inspects write to standard error, and the tests depend
  // on that difference. Any other subcommand exits with 2.
  const std::string log = path.log_dir();
  path.Add(
      "docker",
      {.capture_stdin = true,
       .then =
           "case \"$1\" in\n"
           "info) exit 0 ;;\n"
           "load)\n"
           "  if [ -e " +
           log +
           "/load_fail ]; then\n"
           "    echo 'open /var/lib/docker/tmp/docker-import-1/repositories: no such file'\n"
           "    exit 1\n"
           "  fi\n"
           "  [ -e " +
           log + "/no_tag ] || : > " + log +
           "/loaded\n"
           "  echo 'Loaded image: " +
           kTunedTag +
           "'\n"
           "  exit 0 ;;\n"
           "image)\n"
           "  if [ -e " +
           log +
           "/inspect_down ]; then\n"
           "    echo 'Cannot connect to the Docker daemon at unix:///var/run/docker.sock.' >&2\n"
           "    exit 1\n"
           "  fi\n"
           "  [ -e " +
           log +
           "/loaded ] || { echo 'Error: No such image: '\"$3\" >&2; exit 1; }\n"
           "  echo '[{}]'; exit 0 ;;\n"
           "esac\n"
           "exit 2\n"});
}

// Everything one install needs, wired so that a test changes a member and then calls Run. The
// probe and the HTTP handler capture this object, so it must not be copied or moved.
struct InstallFixture {
  testkit::TempDir home;
  testkit::FakePath path;
  // Built from home, which therefore has to be declared before it; gz depends on tar in the same
  // way.
  Paths paths{.StateRoot = home.Path("varnex"), .ModelRoot = home.Path("varnex-models")};
  ExecImageRunner runner;
  std::string tar = Noise(kArchiveChunk + 4321, 11);
  std::string gz = Gzip(tar);
  std::map<std::string, std::optional<int64_t>> free;  // per staging folder; missing: 20 GiB
  R2InstallOptions opts;
  FakeHTTP http;

  InstallFixture() {
    AddInstallDocker(path);
    opts.Staging.Candidates = {home.Path("transfer/orlamine-artifacts"), R2CacheDir(paths)};
    // The real probe runs, so staging folders are really created and tidied up; only the amount of
    // free space is made up. An entry without a value stands for unknown space, which the probe
    // counts as enough.
    opts.Staging.Probe = [this](const std::string& dir) {
      return stagingProbeWith(dir, [this](const std::string& d) {
        auto it = free.find(d);
        return it == free.end() ? std::optional<int64_t>(20 * kGiB) : it->second;
      });
    };
    opts.ManifestURL = "https://r2.example.test/images/manifest-gemma4-mmtools-gemma31fp8ct.json";
    // Reads gz at the time of each request, so a test can swap the served archive between two
    // installs.
    http.handler = [this](const sys::HttpRequest& req) { return RangeAware(gz, req); };
  }
  // Digest and size are taken from gz as it is at the time of the call. A manifest made before gz
  // is changed describes the old archive, which is how the mismatch test gets its wrong digest.
  // The spaces around the tag check that the install trims it.
  R2Manifest M() const {
    return Manifest({.url = kArchiveURL,
                     .sha256 = Sha256Hex(gz),
                     .size = int64_t(gz.size()),
                     .tag = " " + kTunedTag + " "});
  }
  R2InstallResult Run(const R2Manifest& m, std::vector<std::string>* lines = nullptr,
                      Progress* progress = nullptr) {
    // The runner is passed twice, first for the load and then for the other docker calls, so a
    // test can replace the loader alone. The stamp is fixed to make the log path and the cache
    // entry predictable.
    return RunR2InstallWith(
        opts, kBg, &http, &runner, &runner, progress ? progress->fn() : nullptr, paths, m,
        "20260301-102030",
        lines ? sys::LineFunc([lines](std::string_view l) { lines->emplace_back(l); }) : nullptr);
  }
  std::string Log() const { return Read(R2LoadLogPath(paths, "20260301-102030")); }
};

TEST(RunR2Install, DownloadsVerifiesLoadsAndRecordsTheImage) {
  InstallFixture f;
  std::vector<std::string> lines;
  Progress progress;
  const R2Manifest m = f.M();
  R2InstallResult r = f.Run(m, &lines, &progress);
  EXPECT_EQ(r.Err, "");
  EXPECT_TRUE(r.Success);
  EXPECT_TRUE(r.Downloaded && r.Verified && r.Loaded && r.Present);
  EXPECT_EQ(r.Manifest, m);
  EXPECT_EQ(r.StagingDir, f.home.Path("transfer/orlamine-artifacts"));
  EXPECT_EQ(r.ArchivePath, f.home.Path("transfer/orlamine-artifacts/tuned.tar.gz"));
  EXPECT_EQ(r.SHA256, Sha256Hex(f.gz));
  EXPECT_EQ(r.Output, "Loaded image: " + kTunedTag);
  EXPECT_EQ(lines, std::vector<std::string>{"Loaded image: " + kTunedTag});
  EXPECT_EQ(progress.seen.back(), std::make_pair(int64_t(f.gz.size()), int64_t(f.gz.size())));
  // The archive stays staged; docker read it decompressed.
  EXPECT_EQ(Read(r.ArchivePath), f.gz);
  EXPECT_TRUE(f.path.Stdin("docker") == f.tar);
  EXPECT_EQ(r.LogPath, f.home.Path("varnex/logs/archive/r2-image-load-20260301-102030.log"));
  // The whole log is compared: a header with the trimmed tag, a blank line, then docker's output.
  EXPECT_EQ(f.Log(),
            "=== Cloudflare R2 image load ===\n"
            "  expected tag : " +
                kTunedTag +
                "\n"
                "  archive url  : " +
                kArchiveURL +
                "\n"
                "  sha256       : " +
                Sha256Hex(f.gz) +
                "\n"
                "\n"
                "Loaded image: " +
                kTunedTag + "\n");
  // The cache entry of the trimmed tag, with only the R2 fields and the stamp.
  EXPECT_EQ(r.CachePath, ImageCacheFilePath(f.paths, kTunedTag));
  EXPECT_EQ(readImageCacheValue(f.paths, kTunedTag, "IMAGE_REF"), kTunedTag);
  EXPECT_EQ(readImageCacheValue(f.paths, kTunedTag, "INSPECTED_AT"), "20260301-102030");
  EXPECT_EQ(readImageCacheValue(f.paths, kTunedTag, "R2_MANIFEST_URL"), f.opts.ManifestURL);
  EXPECT_EQ(readImageCacheValue(f.paths, kTunedTag, "R2_ARCHIVE_URL"), kArchiveURL);
  EXPECT_EQ(ReadImageCacheR2ArchiveSHA(f.paths, kTunedTag), Sha256Hex(f.gz));
  // An install does not learn the image's ID, so the entry leaves it out and reading it gives an
  // empty text.
  EXPECT_EQ(readImageCacheValue(f.paths, kTunedTag, "IMAGE_ID"), "");
  // The docker work, in order: the load, then the presence of the tag.
  std::vector<std::string> work;
  for (const auto& line : f.path.Journal()) {
    // The availability checks are left out, so the comparison does not depend on how often docker
    // is asked for "info".
    if (line != "docker info") work.push_back(line);
  }
  EXPECT_EQ(work, (std::vector<std::string>{"docker load", "docker image inspect " + kTunedTag}));

  // A second install finds the archive complete and sends nothing.
  f.http.requests.clear();
  // The staged archive already has the length the manifest gives, so the download step ends
  // without a request.
  R2InstallResult again = f.Run(m);
  EXPECT_TRUE(again.Success) << again.Err;
  EXPECT_TRUE(f.http.requests.empty());
}

TEST(RunR2Install, StagingFollowsTheFreeSpace) {
  struct Case {
    const char* shows;
    std::optional<int64_t> transfer, cache;
    std::string dir;  // relative to home; "" means none
  } cases[] = {
      {"20 GiB on the transfer disk", 20 * kGiB, 20 * kGiB, "transfer/orlamine-artifacts"},
      {"15 GiB there: the state root's cache", 15 * kGiB, 20 * kGiB, "varnex/cache/r2-images"},
      {"room nowhere", 15 * kGiB, 10 * kGiB, ""},
  };
  for (const auto& c : cases) {
    InstallFixture f;
    // Only the reported free space differs between the two folders. With 15 GiB the first misses
    // the 16 GiB limit and the second is tried; if both miss it, the install ends before any
    // request.
    f.free[f.opts.Staging.Candidates[0]] = c.transfer;
    f.free[f.opts.Staging.Candidates[1]] = c.cache;
    R2InstallResult r = f.Run(f.M());
    if (c.dir.empty()) {
      EXPECT_EQ(r.Err, "no writable staging directory with enough free space is available");
      EXPECT_TRUE(f.http.requests.empty()) << c.shows;
      EXPECT_EQ(r.StagingDir, "") << c.shows;
    } else {
      EXPECT_TRUE(r.Success) << c.shows << ": " << r.Err;
      EXPECT_EQ(r.ArchivePath, f.home.Path(c.dir + "/tuned.tar.gz")) << c.shows;
    }
  }
}

TEST(RunR2Install, DigestMismatchRemovesTheArchiveAndTheNextInstallStartsAfresh) {
  InstallFixture f;
  R2Manifest m = f.M();
  const std::string good = f.gz;
  f.gz = Gzip(Noise(good.size() / 2, 99));
  // Padding to the length of the good archive gets it past the size comparison, so only the digest
  // can tell the two apart.
  f.gz.resize(good.size(), 'x');  // same size, other content
  R2InstallResult r = f.Run(m);
  const std::string archive = f.home.Path("transfer/orlamine-artifacts/tuned.tar.gz");
  EXPECT_EQ(r.Err, "downloaded archive checksum does not match the manifest; removed " + archive);
  EXPECT_TRUE(r.Downloaded);
  EXPECT_FALSE(r.Verified);
  EXPECT_EQ(r.SHA256, Sha256Hex(f.gz));
  // Removal matters because a file of the right length counts as complete. Left in place, it would
  // be taken up again by the next install and fail the same digest check.
  EXPECT_FALSE(sys::PathExists(archive));
  EXPECT_FALSE(sys::PathExists(r.LogPath));  // no log before the digest passes
  EXPECT_EQ(f.path.Stdin("docker"), "");

  f.gz = good;
  f.http.requests.clear();
  R2InstallResult next = f.Run(m);
  EXPECT_TRUE(next.Success) << next.Err;
  ASSERT_EQ(f.http.requests.size(), 1u);
  // No Range was sent, so the second install fetched from the first byte and did not build on the
  // rejected content.
  EXPECT_EQ(f.http.RangeOf(0), "");
}

TEST(RunR2Install, FailuresAfterTheDownload) {
  struct Case {
    const char* shows;
    const char* marker;  // file in the fake's log folder
    std::string err;
    bool loaded;
    // The text the log must end with. It is empty where the load itself succeeded and no error
    // note belongs in the log.
    std::string trailer;
  } cases[] = {
      {"load fails: docker's error text and output", "load_fail",
       "docker load failed: docker exited with status 1", false,
       "\n[load error] docker exited with status 1\n"},
      {"tag missing after the load", "no_tag",
       "image loaded but the expected tag is not present: " + kTunedTag, true, ""},
      // Docker gone quiet after the load has not said the tag is missing.
      {"docker cannot be asked after the load", "inspect_down",
       "image loaded but Docker could not be asked whether " + kTunedTag +
           " is present: Cannot connect to the Docker daemon at unix:///var/run/docker.sock.",
       true, ""},
  };
  for (const auto& c : cases) {
    InstallFixture f;
    ASSERT_TRUE(sys::WriteFileAtomic(f.path.log_dir() + "/" + c.marker, "", 0644).ok());
    R2InstallResult r = f.Run(f.M());
    EXPECT_FALSE(r.Success) << c.shows;
    EXPECT_EQ(r.Err, c.err) << c.shows;
    EXPECT_TRUE(r.Verified) << c.shows;
    // Loaded and Present are kept apart: docker may have accepted the archive although the tag was
    // not found or could not be looked up.
    EXPECT_EQ(r.Loaded, c.loaded) << c.shows;
    EXPECT_FALSE(r.Present) << c.shows;
    EXPECT_EQ(r.CachePath, "") << c.shows;
    // No cache entry may exist until the tag is confirmed, since it would record an image that
    // nobody has seen.
    EXPECT_FALSE(sys::PathExists(ImageCacheFilePath(f.paths, kTunedTag))) << c.shows;
    EXPECT_TRUE(f.Log().ends_with(c.trailer)) << c.shows << "\n" << f.Log();
    if (c.trailer.empty()) {
      // Every text ends with an empty one, so the check above proves nothing for these cases and
      // the missing note is looked for here.
      EXPECT_EQ(sys::Contains(f.Log(), "[load error]"), false) << c.shows;
    }
    // The archive stays for the next try.
    EXPECT_TRUE(sys::PathExists(r.ArchivePath)) << c.shows;
  }
}

// With no error text from the loader, the reason is its trimmed standard output. The Output field
// is built from the streamed lines instead, joined with newlines, which is why the two differ
// here.
TEST(RunR2Install, AFailedLoadWithoutAnErrorTextTakesTheOutput) {
  InstallFixture f;
  DrainingLoader loader;
  loader.answer.Command = "docker load";
  loader.answer.ExitCode = 1;
  loader.answer.Stdout = "  tar: short read\n";
  loader.lines = {"first", "tar: short read"};
  // Only the loader is scripted; the remaining docker calls go through the fixture's runner.
  R2InstallResult r = RunR2InstallWith(f.opts, kBg, &f.http, &loader, &f.runner, nullptr, f.paths,
                                       f.M(), "20260301-102030", nullptr);
  EXPECT_EQ(r.Err, "docker load failed: tar: short read");
  EXPECT_EQ(r.Output, "first\ntar: short read");
  // The note repeats the loader's error text, so without one it is left out and the log ends with
  // the output lines.
  EXPECT_FALSE(sys::Contains(f.Log(), "[load error]"));
  EXPECT_TRUE(f.Log().ends_with("\nfirst\ntar: short read\n")) << f.Log();
  // Without any text at all, the fixed reason.
  DrainingLoader silent;
  silent.answer.ExitCode = 1;
  R2InstallResult s = RunR2InstallWith(f.opts, kBg, &f.http, &silent, &f.runner, nullptr, f.paths,
                                       f.M(), "x", nullptr);
  // The first half is the usual prefix and the second the fixed reason, hence the repetition.
  EXPECT_EQ(s.Err, "docker load failed: docker load failed");
}

TEST(RunR2Install, ACacheWriteFailureLeavesTheInstallSuccessful) {
  InstallFixture f;
  ASSERT_TRUE(sys::MkdirAll(f.paths.CacheDir()).ok());
  // A regular file where the cache folder belongs makes writing the entry fail. Its parent has to
  // be created first, or this setup step would fail itself.
  ASSERT_TRUE(sys::WriteFileAtomic(f.paths.ImageCacheDir(), "not a folder", 0644).ok());
  R2InstallResult r = f.Run(f.M());
  EXPECT_TRUE(r.Success) << r.Err;
  // The image is loaded and present by then, so the lost entry does not undo the success; the
  // empty path is how a caller can tell that nothing was recorded.
  EXPECT_EQ(r.CachePath, "");
}

TEST(RunR2Install, InvalidManifestAndDownloadFailure) {
  InstallFixture f;
  R2InstallResult bad = f.Run(Manifest({.compression = "bzip2"}));
  EXPECT_EQ(bad.Err, "archive compression must be gzip");
  // The log path is filled in even for a refused manifest, although no staging folder was chosen
  // and nothing was requested.
  EXPECT_EQ(bad.LogPath, f.home.Path("varnex/logs/archive/r2-image-load-20260301-102030.log"));
  EXPECT_EQ(bad.StagingDir, "");
  EXPECT_TRUE(f.http.requests.empty());

  f.http.handler = [](const sys::HttpRequest&) { return FakeReply{403, "denied"}; };
  R2InstallResult down = f.Run(f.M());
  // The outer prefix comes from the install and the inner one from the download with its retries.
  EXPECT_EQ(down.Err,
            "download failed: download failed after 5 attempts: download returned HTTP 403");
  EXPECT_FALSE(down.Downloaded);
  // The path is set once the staging folder is chosen, so it names the intended archive even when
  // the download failed.
  EXPECT_NE(down.ArchivePath, "");
}

}  // namespace tuned_install_test
}  // namespace
}  // namespace varnex::installer
