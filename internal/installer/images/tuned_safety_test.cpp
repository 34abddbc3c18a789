// The archive install against someone who can touch the staging folder: the
// bytes docker load reads are the bytes whose digest matched, whatever
// becomes of the archive's name, and a folder others could change is refused
// before anything is downloaded.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "internal/installer/images/fake_http_test.hpp"
#include "internal/installer/images/tuned_fixture_test.hpp"
#include "internal/installer/images/tuned_install.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

using testing::FakeHTTP;
using testing::FakeReply;
using testing::RangeAware;
using testing::Gzip;
using testing::kTunedTag;
using testing::ManifestJSON;
using testing::Noise;
using testing::Sha256Hex;

const sys::Context kBg = sys::Context::Background();
const std::string kArchiveURL = "https://r2.example.test/images/tuned.tar.gz";
constexpr uid_t kOtherUser = 65534;

// `text` with its one `slot` replaced by `value`.
std::string Fill(std::string text, std::string_view slot, const std::string& value) {
  if (auto at = text.find(slot); at != std::string::npos) text.replace(at, slot.size(), value);
  return text;
}

// A docker load that drains what it is fed and answers success.
struct DrainedLoad final : public ImageLoadRunner {
  mutable bool ran = false;
  mutable std::string got;
  CmdResult LoadStream(const sys::Context&, const sys::StdinReader& in, const sys::LineFunc&,
                       const std::string&, const std::vector<std::string>&) const override {
    ran = true;
    char buf[65536];
    while (size_t n = in(buf, sizeof buf)) got.append(buf, n);
    CmdResult r;
    r.Command = "docker load";
    r.Success = true;
    return r;
  }
};

// A host whose docker load keeps what it read (the fake's captured input)
// and then holds the tag; image inspect finds the tag only after a load.
struct SwapFixture {
  testkit::TempDir home;
  testkit::FakePath path;
  std::string stage = home.Mkdir("stage");
  Paths paths{.StateRoot = home.Path("varnex"), .ModelRoot = home.Path("varnex-models")};
  ExecImageRunner runner;
  std::string tar = Noise(2 * kArchiveChunk + 999, 21);
  std::string gz = Gzip(tar);
  // What an attacker puts in its place: another image of the same size.
  std::string decoy_tar = Noise(tar.size(), 22);
  std::string decoy = Gzip(decoy_tar);
  R2InstallOptions opts;
  FakeHTTP http;

  SwapFixture() {
    const std::string log = path.log_dir();
    path.Add("docker", {.capture_stdin = true,
                        .then = "case \"$1\" in\n"
                                "info) exit 0 ;;\n"
                                "load) : > " + log + "/loaded; echo 'Loaded image: " + kTunedTag +
                                "'; exit 0 ;;\n"
                                "image) [ -e " + log + "/loaded ] && exit 0\n"
                                "  echo 'Error: No such image' >&2; exit 1 ;;\n"
                                "esac\nexit 2\n"});
    opts.Staging.Candidates = {stage};
    opts.Staging.Probe = [](const std::string& dir) {
      return stagingProbeWith(dir, [](const std::string&) { return std::optional<int64_t>(); });
    };
    http.handler = [this](const sys::HttpRequest& req) { return RangeAware(gz, req); };
  }
  std::string Archive() const { return stage + "/tuned.tar.gz"; }
  R2Manifest M() const {
    auto m = ParseR2Manifest(ManifestJSON(
        {.url = kArchiveURL, .sha256 = Sha256Hex(gz), .size = int64_t(gz.size())}));
    EXPECT_TRUE(m.ok());
    return m.value_or(R2Manifest{});
  }
  R2InstallResult Run() {
    return RunR2InstallWith(opts, kBg, &http, &runner, &runner, nullptr, paths, M(),
                            "20260301-102030", nullptr);
  }
  // Puts the decoy where the archive's name leads, as another process would:
  // a new file renamed over the name (or, with `as_link`, a link to it).
  void Swap(bool as_link = false) const {
    const std::string other = home.Write("elsewhere/decoy.tar.gz", decoy);
    const std::string tmp = stage + "/.swap";
    if (as_link) {
      ASSERT_EQ(::symlink(other.c_str(), tmp.c_str()), 0);
    } else {
      home.Write("stage/.swap", decoy);
    }
    ASSERT_EQ(::rename(tmp.c_str(), Archive().c_str()), 0);
  }
  std::string Loaded() const { return path.Stdin("docker"); }
};

TEST(ArchiveSwap, DockerLoadReadsTheVerifiedBytesWhateverHappensToTheName) {
  struct Case {
    const char* shows;
    std::function<void(SwapFixture&)> arrange;
  } cases[] = {
      {"renamed over while the download writes",
       [](SwapFixture& f) {
         f.http.handler = [&f](const sys::HttpRequest& req) {
           f.Swap();
           return RangeAware(f.gz, req);
         };
       }},
      {"renamed over once the digest matched",
       [](SwapFixture& f) { f.opts.BeforeLoad = [&f](const std::string&) { f.Swap(); }; }},
      {"turned into a link once the digest matched",
       [](SwapFixture& f) { f.opts.BeforeLoad = [&f](const std::string&) { f.Swap(true); }; }},
      {"a complete archive renamed over once the digest matched",
       [](SwapFixture& f) {
         f.home.Write("stage/tuned.tar.gz", f.gz);
         f.opts.BeforeLoad = [&f](const std::string&) { f.Swap(); };
       }},
  };
  for (const auto& c : cases) {
    SwapFixture f;
    c.arrange(f);
    R2InstallResult r = f.Run();
    EXPECT_TRUE(r.Success) << c.shows << ": " << r.Err;
    EXPECT_TRUE(r.Verified) << c.shows;
    EXPECT_EQ(r.SHA256, Sha256Hex(f.gz)) << c.shows;
    EXPECT_TRUE(f.Loaded() == f.tar) << c.shows << ": docker load read " << f.Loaded().size()
                                     << " bytes, not the verified archive";
  }
}

TEST(ArchiveSwap, AnArchiveSwappedBeforeTheDigestFailsIt) {
  // The decoy has the archive's size and comes under the record of this very
  // manifest, so the download takes it as complete: only the digest, taken
  // from the file that is then loaded, stands between it and the engine.
  SwapFixture f;
  ASSERT_EQ(f.decoy.size(), f.gz.size()) << "the fixture needs a decoy of the same size";
  f.home.Write("stage/tuned.tar.gz.sha256", Sha256Hex(f.gz) + "  tuned.tar.gz\n");
  f.Swap();
  R2InstallResult r = f.Run();
  EXPECT_FALSE(r.Success);
  EXPECT_FALSE(r.Verified);
  EXPECT_EQ(r.Err, "downloaded archive checksum does not match the manifest; removed " + f.Archive());
  EXPECT_EQ(r.SHA256, Sha256Hex(f.decoy));
  EXPECT_TRUE(f.http.requests.empty());
  EXPECT_EQ(f.Loaded(), "");
  EXPECT_EQ(f.path.Calls("docker").size(), 0u) << "docker was never run";
}

TEST(StagedArchiveRecord, AStagedFileIsContinuedOnlyForItsOwnManifest) {
  // The record beside the archive names the manifest it is fetched for: a
  // part or a whole archive another manifest left is fetched afresh, never
  // continued into a file that fails its digest.
  struct Case {
    const char* shows;
    std::function<void(SwapFixture&)> stage;  ///< what lies in the folder first
    std::vector<std::string> ranges;          ///< of the requests made
  };
  const auto record_of = [](const std::string& digest) {
    return digest + "  tuned.tar.gz\n";
  };
  const Case cases[] = {
      {"a part fetched for another manifest",
       [&](SwapFixture& f) {
         f.home.Write("stage/tuned.tar.gz", f.decoy.substr(0, 1000));
         f.home.Write("stage/tuned.tar.gz.sha256", record_of(Sha256Hex(f.decoy)));
       },
       {""}},
      {"a whole archive of another manifest, the same size",
       [&](SwapFixture& f) {
         f.home.Write("stage/tuned.tar.gz", f.decoy);
         f.home.Write("stage/tuned.tar.gz.sha256", record_of(Sha256Hex(f.decoy)));
       },
       {""}},
      {"a whole archive of the same size without a record, another digest",
       [](SwapFixture& f) { f.home.Write("stage/tuned.tar.gz", f.decoy); }, {""}},
      {"a record cut short counts as another manifest's",
       [&](SwapFixture& f) {
         f.home.Write("stage/tuned.tar.gz", f.gz.substr(0, 1000));
         f.home.Write("stage/tuned.tar.gz.sha256", record_of(Sha256Hex(f.gz)).substr(0, 20));
       },
       {""}},
      {"a record that is a link to this manifest's record",
       [&](SwapFixture& f) {
         f.home.Write("stage/tuned.tar.gz", f.gz.substr(0, 1000));
         const std::string kept = f.home.Write("elsewhere/r.sha256", record_of(Sha256Hex(f.gz)));
         ASSERT_EQ(::symlink(kept.c_str(), (f.Archive() + ".sha256").c_str()), 0);
       },
       {""}},
      {"a record that is a pipe",
       [&](SwapFixture& f) {
         f.home.Write("stage/tuned.tar.gz", f.gz.substr(0, 1000));
         ASSERT_EQ(::mkfifo((f.Archive() + ".sha256").c_str(), 0644), 0);
       },
       {""}},
      {"a record of the digest alone, without the archive's name",
       [&](SwapFixture& f) {
         f.home.Write("stage/tuned.tar.gz", f.gz.substr(0, 1000));
         f.home.Write("stage/tuned.tar.gz.sha256", Sha256Hex(f.gz) + "\n");
       },
       {""}},
      {"a record of this digest for another file",
       [&](SwapFixture& f) {
         f.home.Write("stage/tuned.tar.gz", f.gz.substr(0, 1000));
         f.home.Write("stage/tuned.tar.gz.sha256", Sha256Hex(f.gz) + "  other.tar.gz\n");
       },
       {""}},
      {"a record with a line more",
       [&](SwapFixture& f) {
         f.home.Write("stage/tuned.tar.gz", f.gz.substr(0, 1000));
         f.home.Write("stage/tuned.tar.gz.sha256",
                      record_of(Sha256Hex(f.gz)) + record_of(Sha256Hex(f.decoy)));
       },
       {""}},
      {"this manifest's digest in another form than the one written here",
       [&](SwapFixture& f) {
         f.home.Write("stage/tuned.tar.gz", f.gz.substr(0, 1000));
         f.home.Write("stage/tuned.tar.gz.sha256", Sha256Hex(f.gz) + " *tuned.tar.gz\n");
       },
       {""}},
      {"a part fetched for this manifest",
       [&](SwapFixture& f) {
         f.home.Write("stage/tuned.tar.gz", f.gz.substr(0, 1000));
         f.home.Write("stage/tuned.tar.gz.sha256", record_of(Sha256Hex(f.gz)));
       },
       {"bytes=1000-"}},
      {"a part without a record, staged before records were kept",
       [](SwapFixture& f) { f.home.Write("stage/tuned.tar.gz", f.gz.substr(0, 1000)); },
       {"bytes=1000-"}},
      {"this manifest's whole archive",
       [&](SwapFixture& f) {
         f.home.Write("stage/tuned.tar.gz", f.gz);
         f.home.Write("stage/tuned.tar.gz.sha256", record_of(Sha256Hex(f.gz)));
       },
       {}},
      {"this manifest's whole archive copied in by hand",
       [](SwapFixture& f) { f.home.Write("stage/tuned.tar.gz", f.gz); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    SwapFixture f;
    c.stage(f);
    R2InstallResult r = f.Run();
    EXPECT_TRUE(r.Success) << r.Err;
    std::vector<std::string> ranges;
    for (size_t i = 0; i < f.http.requests.size(); ++i) ranges.push_back(f.http.RangeOf(i));
    EXPECT_EQ(ranges, c.ranges);
    EXPECT_TRUE(f.Loaded() == f.tar) << "docker load read " << f.Loaded().size() << " bytes";
    EXPECT_EQ(sys::ReadFile(f.Archive() + ".sha256").value_or(""), record_of(Sha256Hex(f.gz)));
  }
}

TEST(StagedArchiveRecord, ARecordThatCannotBeReadCountsAsAnothers) {
  // A record naming this very manifest, but one this user cannot read (or,
  // for root, another user's, which it should not trust): the part beside
  // it is fetched afresh.
  SwapFixture f;
  f.home.Write("stage/tuned.tar.gz", f.gz.substr(0, 1000));
  const std::string record =
      f.home.Write("stage/tuned.tar.gz.sha256", Sha256Hex(f.gz) + "  tuned.tar.gz\n");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(record.c_str(), kOtherUser, kOtherUser), 0);
  }
  ASSERT_EQ(::chmod(record.c_str(), ::geteuid() == 0 ? 0600 : 0), 0);
  R2InstallResult r = f.Run();
  EXPECT_TRUE(r.Success) << r.Err;
  ASSERT_EQ(f.http.requests.size(), 1u);
  EXPECT_EQ(f.http.RangeOf(0), "") << "started over, not continued";
  EXPECT_TRUE(f.Loaded() == f.tar) << "docker load read " << f.Loaded().size() << " bytes";
  struct stat st {};
  ASSERT_EQ(::lstat(record.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid()) << "the record is ours again";
  EXPECT_EQ(sys::ReadFile(record).value_or(""), Sha256Hex(f.gz) + "  tuned.tar.gz\n");
}

TEST(StagedArchiveRecord, TheRecordIsNeverWrittenThroughALink) {
  // Someone who can write to a shared folder leaves a link where the record
  // goes: the file it leads to is not written, the link is replaced.
  SwapFixture f;
  const std::string victim = f.home.Write("elsewhere/notes.txt", "mine\n");
  ASSERT_EQ(::symlink(victim.c_str(), (f.Archive() + ".sha256").c_str()), 0);
  f.home.Write("stage/tuned.tar.gz", f.gz.substr(0, 1000));
  R2InstallResult r = f.Run();
  EXPECT_TRUE(r.Success) << r.Err;
  EXPECT_EQ(sys::ReadFile(victim).value_or(""), "mine\n");
  EXPECT_FALSE(sys::IsSymlink(f.Archive() + ".sha256"));
  EXPECT_EQ(sys::ReadFile(f.Archive() + ".sha256").value_or(""),
            Sha256Hex(f.gz) + "  tuned.tar.gz\n");
}

TEST(ArchiveSwap, TheArchiveIsNotLeftWritableForOthers) {
  // A staged file others may write could be changed after its digest: its
  // group and other write permission goes, a fresh one never gets it.
  for (mode_t before : {mode_t(0666), mode_t(0620), mode_t(0644)}) {
    SwapFixture f;
    const std::string archive = f.home.Write("stage/tuned.tar.gz", f.gz.substr(0, 1000));
    ASSERT_EQ(::chmod(archive.c_str(), before), 0);
    R2InstallResult r = f.Run();
    EXPECT_TRUE(r.Success) << r.Err;
    EXPECT_EQ(sys::FileMode(archive).value_or(0777), before & ~mode_t(022)) << std::oct << before;
  }
  SwapFixture fresh;
  const mode_t old_mask = ::umask(0);
  R2InstallResult r = fresh.Run();
  ::umask(old_mask);
  EXPECT_TRUE(r.Success) << r.Err;
  EXPECT_EQ(sys::FileMode(fresh.Archive()).value_or(0777), mode_t(0644));
}

TEST(StagingSafety, FoldersOthersCouldChangeAreRefusedBeforeAnyRequest) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* shows;
    std::function<void(SwapFixture&)> arrange;
    std::string err;  // "{dir}" stands for the staging folder; "" when the install goes on
    bool needs_root = false;
  } cases[] = {
      {"writable by everyone", [](SwapFixture& f) { ::chmod(f.stage.c_str(), 0777); },
       "refusing staging folder \"{dir}\": group or others may write to it (mode 0777) and it has "
       "no sticky bit, so the archive could be replaced after it is verified"},
      {"writable by the group", [](SwapFixture& f) { ::chmod(f.stage.c_str(), 0770); },
       "refusing staging folder \"{dir}\": group or others may write to it (mode 0770) and it has "
       "no sticky bit, so the archive could be replaced after it is verified"},
      {"shared with the sticky bit", [](SwapFixture& f) { ::chmod(f.stage.c_str(), 01777); }, ""},
      {"private", [](SwapFixture& f) { ::chmod(f.stage.c_str(), 0700); }, ""},
      {"owned by another user",
       [](SwapFixture& f) { ASSERT_EQ(::chown(f.stage.c_str(), kOtherUser, kOtherUser), 0); },
       "refusing staging folder \"{dir}\": it belongs to another user (uid 65534), who could change "
       "the archive after it is verified",
       true},
      {"a link to a folder of another user",
       [](SwapFixture& f) {
         const std::string theirs = f.home.Mkdir("theirs");
         ASSERT_EQ(::chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
         ASSERT_EQ(::rmdir(f.stage.c_str()), 0);
         ASSERT_EQ(::symlink(theirs.c_str(), f.stage.c_str()), 0);
       },
       "refusing staging folder \"{dir}\": it belongs to another user (uid 65534), who could change "
       "the archive after it is verified",
       true},
  };
  for (const auto& c : cases) {
    if (c.needs_root && !root) continue;  // only root can hand a folder to another user
    SwapFixture f;
    c.arrange(f);
    R2InstallResult r = f.Run();
    const std::string want = Fill(c.err, "{dir}", f.stage);
    EXPECT_EQ(r.Err, want) << c.shows;
    EXPECT_EQ(r.Success, want.empty()) << c.shows;
    if (!want.empty()) {
      EXPECT_TRUE(f.http.requests.empty()) << c.shows << ": nothing may be downloaded";
      EXPECT_FALSE(sys::PathExists(f.Archive())) << c.shows;
      EXPECT_FALSE(r.Downloaded) << c.shows;
      EXPECT_EQ(f.Loaded(), "") << c.shows;
    }
  }
}

TEST(StagingSafety, WhatOthersLeftUnderTheArchiveNameIsNeverUsed) {
  struct Case {
    const char* shows;
    std::function<void(SwapFixture&)> arrange;
    std::string err;
    bool needs_root = false;
  } cases[] = {
      {"a FIFO (the open must not wait for a writer)",
       [](SwapFixture& f) { ASSERT_EQ(::mkfifo(f.Archive().c_str(), 0600), 0); },
       "download failed: refusing staged archive \"{archive}\": it is not a regular file"},
      {"a link to a file elsewhere",
       [](SwapFixture& f) {
         ASSERT_EQ(::symlink(f.home.Write("elsewhere/x", f.gz).c_str(), f.Archive().c_str()), 0);
       },
       "download failed: open {archive}: too many levels of symbolic links"},
      {"a file another user made in a shared folder",
       [](SwapFixture& f) {
         ::chmod(f.stage.c_str(), 01777);
         const std::string theirs = f.home.Write("stage/tuned.tar.gz", f.gz.substr(0, 100), 0666);
         ASSERT_EQ(::chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
       },
       "download failed: refusing staged archive \"{archive}\": it belongs to another user (uid "
       "65534)",
       true},
  };
  for (const auto& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;
    SwapFixture f;
    c.arrange(f);
    R2InstallResult r = f.Run();
    EXPECT_EQ(r.Err, Fill(c.err, "{archive}", f.Archive())) << c.shows;
    EXPECT_FALSE(r.Success) << c.shows;
    EXPECT_TRUE(f.http.requests.empty()) << c.shows;
    EXPECT_EQ(f.Loaded(), "") << c.shows;
  }
}

TEST(OneInstall, ASecondInstallIsRefusedWhileTheFirstRunsAndChangesNothing) {
  SwapFixture first;
  ASSERT_TRUE(sys::MkdirAll(first.paths.StateRoot, 0700).ok());
  std::promise<void> at_load;
  std::promise<void> go_on;
  std::shared_future<void> go = go_on.get_future().share();
  first.opts.BeforeLoad = [&](const std::string&) {
    at_load.set_value();
    go.wait_for(std::chrono::seconds(30));
  };
  R2InstallResult first_result;
  std::thread runner([&] { first_result = first.Run(); });

  ASSERT_EQ(at_load.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Another install on the same state root, with its own staging folder and
  // host, and a docker load of its own.
  testkit::TempDir other;
  R2InstallOptions opts = first.opts;
  opts.Staging.Candidates = {other.Mkdir("stage")};
  opts.BeforeLoad = nullptr;
  opts.LockWait = std::chrono::milliseconds(100);
  FakeHTTP http([&first](const sys::HttpRequest& req) { return RangeAware(first.gz, req); });
  DrainedLoad load;
  auto second = [&] {
    return RunR2InstallWith(opts, kBg, &http, &load, nullptr, nullptr, first.paths, first.M(),
                            "20260301-102031", nullptr);
  };
  R2InstallResult refused = second();
  go_on.set_value();
  runner.join();

  EXPECT_EQ(refused.Err,
            "another varnex operation is in progress (tuned image install of " + kTunedTag + ")");
  EXPECT_FALSE(refused.Success);
  EXPECT_EQ(refused.StagingDir, "") << "no staging folder is chosen";
  EXPECT_TRUE(http.requests.empty()) << "nothing is downloaded";
  EXPECT_EQ(sys::ListDir(other.Path("stage")).value_or(std::vector<std::string>{"<unreadable>"}),
            std::vector<std::string>{});
  EXPECT_FALSE(load.ran) << "docker load never ran";

  EXPECT_TRUE(first_result.Success) << first_result.Err;
  EXPECT_TRUE(first.Loaded() == first.tar);

  // Once the first is done the lock is free again.
  opts.LockWait = std::chrono::milliseconds(0);
  R2InstallResult after = second();
  EXPECT_TRUE(after.Verified) << after.Err;
  EXPECT_TRUE(load.got == first.tar);
}

// ---- a download host that sends too much or too slowly (loopback) ----

struct HostFixture {
  testkit::TempDir home;
  std::string stage = home.Mkdir("stage");
  Paths paths{.StateRoot = home.Path("varnex"), .ModelRoot = home.Path("varnex-models")};
  std::string gz = Gzip(Noise(300 * 1024, 31));
  testkit::HttpServer srv;
  std::shared_ptr<sys::HttpClient> client = NewR2HTTPClient();
  R2InstallOptions opts;

  HostFixture() {
    opts.Staging.Candidates = {stage};
    opts.Staging.Probe = [](const std::string& dir) {
      return stagingProbeWith(dir, [](const std::string&) { return std::optional<int64_t>(); });
    };
    // Short bounds, so that a stalled host is noticed within the test.
    opts.Stall = {.MinBytesPerSecond = 64 * 1024, .Window = std::chrono::milliseconds(300)};
  }
  std::string Archive() const { return stage + "/tuned.tar.gz"; }
  R2InstallResult Run(const DrainedLoad& loader, sys::HTTPDoer* http = nullptr) {
    srv.Start();
    auto m = ParseR2Manifest(ManifestJSON({.url = srv.url() + "/r2/tuned.tar.gz",
                                           .sha256 = Sha256Hex(gz),
                                           .size = int64_t(gz.size())}));
    EXPECT_TRUE(m.ok());
    return RunR2InstallWith(opts, kBg, http != nullptr ? http : client.get(), &loader, nullptr,
                            nullptr, paths, m.value_or(R2Manifest{}), "20260301-102030", nullptr);
  }
  std::vector<std::string> Ranges() const {
    std::vector<std::string> out;
    for (const auto& r : srv.requests()) {
      auto it = r.headers.find("Range");
      out.push_back(it == r.headers.end() ? "" : it->second);
    }
    return out;
  }
};

TEST(DownloadBounds, AHostSendingMoreThanTheManifestSaysIsCutOff) {
  struct Case {
    const char* shows;
    std::function<void(HostFixture&)> serve;
  } cases[] = {
      {"a body without end",
       [](HostFixture& f) {
         f.srv.Stream("GET", "/r2/tuned.tar.gz", [](const testkit::HttpServer::StreamWrite& write) {
           const std::string piece(64 * 1024, 'z');
           while (write(piece)) {
           }
         });
       }},
      {"the archive and one byte more",
       [](HostFixture& f) {
         f.srv.Stream("GET", "/r2/tuned.tar.gz",
                      [&f](const testkit::HttpServer::StreamWrite& write) { write(f.gz + "!"); });
       }},
      {"the rest of a staged part and more",
       [](HostFixture& f) {
         f.home.Write("stage/tuned.tar.gz", f.gz.substr(0, 1000));
         f.srv.Stream(
             "GET", "/r2/tuned.tar.gz",
             [&f](const testkit::HttpServer::StreamWrite& write) { write(f.gz); }, 206);
       }},
  };
  for (const auto& c : cases) {
    HostFixture f;
    // Nothing here is slow: a window far longer than the test keeps a busy
    // machine's pause in reading from passing for a stalled host.
    f.opts.Stall.Window = std::chrono::seconds(60);
    c.serve(f);
    DrainedLoad loader;
    R2InstallResult r = f.Run(loader);
    EXPECT_EQ(r.Err, "download failed: server sent more than the manifest's size") << c.shows;
    EXPECT_FALSE(r.Downloaded) << c.shows;
    EXPECT_FALSE(sys::PathExists(f.Archive())) << c.shows << ": the partial file is removed";
    EXPECT_EQ(f.srv.requests().size(), 1u) << c.shows << ": another attempt would fetch it again";
    EXPECT_FALSE(loader.ran) << c.shows;
  }
}

// The program's own client, telling the test how much of the body the
// attempt under way has been handed.
class CountingDoer final : public sys::HTTPDoer {
 public:
  explicit CountingDoer(sys::HTTPDoer* inner) : inner_(inner) {}
  sys::Result<sys::HttpResponse> Do(const sys::Context& ctx, const sys::HttpRequest& req,
                                    const sys::HttpOptions& opts) override {
    sys::HttpOptions counted = opts;
    arrived_ = 0;
    if (opts.sink) {
      counted.sink = [this, sink = opts.sink](std::string_view chunk) {
        const bool more = sink(chunk);
        arrived_ += static_cast<int64_t>(chunk.size());
        return more;
      };
    }
    return inner_->Do(ctx, req, counted);
  }
  int64_t arrived() const { return arrived_; }

 private:
  sys::HTTPDoer* inner_;
  std::atomic<int64_t> arrived_{0};
};

// A stall watch's time, moved on by the test alone: a watch sees a window
// pass only when the test says so, never because a busy machine paused.
class DrivenClock final : public StallClock {
 public:
  sys::Clock::time_point Now() override {
    // Each attempt's watch is a thread of its own; its first look is its start.
    thread_local bool seen = false;
    std::lock_guard<std::mutex> lock(mu_);
    if (!seen) {
      seen = true;
      ++watches_;
    }
    return now_;
  }
  bool Wait(const sys::Context& stop, sys::Clock::duration) override {
    std::unique_lock<std::mutex> lock(mu_);
    const uint64_t since = moves_;
    ++fresh_;
    while (moves_ == since) {
      if (stop.Done()) {
        --fresh_;
        return true;
      }
      // The stop has no hook to wake us; look again shortly.
      cv_.wait_for(lock, std::chrono::milliseconds(1));
    }
    return false;
  }
  // Moves the time on by `d` once the newest watch waits for it and `ready`
  // holds for the count of watches begun; false when `stop` holds first or
  // neither comes.
  bool MoveWhen(sys::Clock::duration d, const std::function<bool(int)>& ready,
                const std::function<bool()>& stop) {
    bool moved = false;
    testkit::Eventually(
        [&] {
          if (stop()) return true;
          std::lock_guard<std::mutex> lock(mu_);
          // A watch still waking from the last move is not waiting for this one.
          if (fresh_ == 0 || !ready(watches_)) return false;
          now_ += d;
          ++moves_;
          fresh_ = 0;
          moved = true;
          cv_.notify_all();
          return true;
        },
        std::chrono::seconds(60));
    return moved;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  sys::Clock::time_point now_{};
  uint64_t moves_ = 0;
  int fresh_ = 0;  // watches waiting since the last move
  int watches_ = 0;
};

TEST(DownloadBounds, AStalledHostEndsEachAttemptAndTheNextResumes) {
  struct Case {
    const char* shows;
    std::function<void(HostFixture&)> serve;
    bool head;                        // the host sends a head before its silence
    std::vector<std::string> ranges;  // of the five attempts
  } cases[] = {
      {"a head and then silence",
       [](HostFixture& f) {
         f.srv.Stream("GET", "/r2/tuned.tar.gz", [](const testkit::HttpServer::StreamWrite& write) {
           write(std::string(100, 'a'));
           while (write("")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
         });
       },
       true,
       // The host answers 200 each time, so each attempt starts the file over.
       {"", "bytes=100-", "bytes=100-", "bytes=100-", "bytes=100-"}},
      {"bytes keep coming, but below the rate",
       [](HostFixture& f) {
         f.srv.Stream("GET", "/r2/tuned.tar.gz", [](const testkit::HttpServer::StreamWrite& write) {
           // A few hundred bytes between two looks of the watch, against the
           // 64 KiB a window needs.
           while (write(std::string(100, 'b'))) {
             std::this_thread::sleep_for(std::chrono::milliseconds(50));
           }
         });
       },
       false,
       {}},
      {"no answer at all", [](HostFixture& f) { f.srv.Hang("GET", "/r2/tuned.tar.gz"); }, false,
       {"", "", "", "", ""}},
  };
  for (const auto& c : cases) {
    HostFixture f;
    auto clock = std::make_shared<DrivenClock>();
    f.opts.Stall.Window = std::chrono::seconds(1);
    f.opts.Stall.Clock = clock;
    c.serve(f);
    DrainedLoad loader;
    std::atomic<bool> done{false};
    CountingDoer doer(f.client.get());
    // A window passes for an attempt only once its request has reached the
    // host and, where the host sends a head, the head has reached the
    // attempt.
    std::thread driver([&] {
      auto ready = [&](int attempt) {
        if (f.srv.requests().size() < static_cast<size_t>(attempt)) return false;
        return !c.head || doer.arrived() >= 100;
      };
      auto stop = [&] { return done.load(); };
      while (clock->MoveWhen(f.opts.Stall.Window, ready, stop)) {
      }
      if (done) return;
      // An attempt that never reached the host: the run is let end, and the
      // counts below say what was missing.
      ADD_FAILURE() << c.shows << ": an attempt's request or head never arrived";
      while (clock->MoveWhen(f.opts.Stall.Window, [](int) { return true; }, stop)) {
      }
    });
    R2InstallResult r = f.Run(loader, &doer);
    done = true;
    driver.join();
    EXPECT_EQ(r.Err, "download failed: download failed after 5 attempts: download stalled")
        << c.shows;
    EXPECT_FALSE(loader.ran) << c.shows;
    const std::vector<std::string> got = f.Ranges();
    EXPECT_EQ(got.size(), 5u) << c.shows;
    if (c.ranges.empty()) continue;
    // The first attempt asks for the whole file; once a part has arrived,
    // later attempts ask for what follows it.
    EXPECT_EQ(got, c.ranges) << c.shows;
  }
}

TEST(DownloadBounds, ASlowHostAboveTheRateFinishes) {
  HostFixture f;
  // The download lasts about two windows; a window holds ten times what the
  // limit asks, so only a pause of most of a window in sending or reading
  // could pass for a stall.
  f.opts.Stall = {.MinBytesPerSecond = 8 * 1024, .Window = std::chrono::seconds(2)};
  f.srv.Stream("GET", "/r2/tuned.tar.gz", [&f](const testkit::HttpServer::StreamWrite& write) {
    // About 80 KiB/s against a limit of 8 KiB/s, in pieces with pauses.
    for (size_t at = 0; at < f.gz.size(); at += 8 * 1024) {
      if (!write(std::string_view(f.gz).substr(at, 8 * 1024))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  DrainedLoad loader;
  R2InstallResult r = f.Run(loader);
  EXPECT_TRUE(r.Verified) << r.Err;
  EXPECT_EQ(f.srv.requests().size(), 1u);
  EXPECT_TRUE(loader.got == testing::Noise(300 * 1024, 31));
}

}  // namespace
}  // namespace varnex::installer
