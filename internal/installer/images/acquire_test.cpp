/*
 * Runs EnsureImageAvailable against a scripted docker on a fake PATH and an in-memory HTTP client,
 * and checks both the result and the exact commands and requests it took. The fixture wires the
 * two together: its handler serves a manifest whose digest and size match the archive it also
 * serves, and the docker script keeps its images in a text file that a pull or a load extends.
 * Tests change the deps or the handler before calling Ensure. The last one replaces the in-memory
 * client with a real one talking to a local HTTPS server.
 */
#include "internal/installer/images/acquire.hpp"

#include <gtest/gtest.h>

#include "internal/installer/images/fake_http_test.hpp"
#include "internal/installer/images/image_cache.hpp"
#include "internal/installer/images/tuned_fixture_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace acquire_test {

using testing::FakeHTTP;
using testing::FakeReply;
using testing::Gzip;
using testing::kManifestPath;
using testing::kTunedTag;
using testing::ManifestJSON;
using testing::Noise;
using testing::Sha256Hex;

const sys::Context kBg = sys::Context::Background();
const std::string kBase = "https://r2.example.test";
// With kTunedTag these two cover the three routes: one reference is pulled, one is refused when
// absent, one is installed from its archive.
const std::string kRegistryRef = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
const std::string kEager = "local/llm-scaler-vllm:0.14.0-b8.3.1-eager-v3";
const std::string kNotConfigured =
    "could not fetch the tuned-image manifest from Cloudflare R2: the tuned-image download host "
    "is not configured (set VARNEX_TUNED_IMAGE_URL)";

// A fake docker: images named in the log folder's "present" file exist;
// a pull or a load adds its image there. The load reads its input.
void AddDocker(testkit::FakePath& path, const std::vector<std::string>& present = {}) {
  const std::string list = path.log_dir() + "/present";
  std::string initial;
  for (const auto& p : present) initial += p + "\n";
  // Written even when no names are given, so grep has an empty list to search and the script
  // answers "No such image".
  ASSERT_TRUE(sys::WriteFileAtomic(list, initial, 0644).ok());
  path.LinkSystem("grep");
  // For "docker image inspect REF --format FMT" the script sees REF as $3 and FMT as $5. A plain
  // inspect has no $5 and gets '[{}]'; a format starting with {{.Id}} gets the tab-separated
  // metadata line. The -x and -F flags make grep compare whole lines literally, so a tag is not
  // found inside a longer one and its dots match only dots. A command outside the listed cases
  // exits 2.
  path.Add("docker",
           {.capture_stdin = true,
            .then = "case \"$1\" in\n"
                    "info) exit 0 ;;\n"
                    "image) grep -qxF \"$3\" " + list + " || { echo \"Error: No such image: $3\" >&2; exit 1; }\n"
                    "  case \"$5\" in '{{.Id}}'*) printf 'sha256:77\\t2026\\t1\\n' ;; *) echo '[{}]' ;; esac\n"
                    "  exit 0 ;;\n"
                    "pull) echo \"Status: Downloaded newer image for $2\"; echo \"$2\" >> " + list + "; exit 0 ;;\n"
                    "load) echo 'Loaded image: " + kTunedTag + "'; echo '" + kTunedTag + "' >> " + list + "; exit 0 ;;\n"
                    "run) exit 0 ;;\n"
                    "esac\n"
                    "exit 2\n"});
}

// Drops the "docker info" lines from the journal, so that tests can compare the remaining commands
// exactly without depending on whether a route asks for the daemon first.
std::vector<std::string> DockerWork(const testkit::FakePath& path) {
  std::vector<std::string> out;
  for (auto& line : path.Journal()) {
    if (line != "docker info") out.push_back(line);
  }
  return out;
}

// The deps hold pointers to the fixture's own runner and client, and the handler captures this, so
// a fixture has to stay where it was built. The tar is declared before gz because gz is made from
// it during initialisation.
struct AcquireFixture {
  testkit::TempDir home;
  testkit::FakePath path;
  ExecImageRunner runner;
  std::string tar = Noise(300000, 5);
  std::string gz = Gzip(tar);
  FakeHTTP http;
  AcquireDeps deps;

  explicit AcquireFixture(const std::vector<std::string>& present = {}) {
    AddDocker(path, present);
    deps.Images = &runner;
    deps.Loader = &runner;
    deps.HTTP = &http;
    deps.Paths = {.StateRoot = home.Path("varnex"), .ModelRoot = home.Path("varnex-models")};
    deps.TunedImageURL = kBase;
    // The probe creates the folder and accepts it if that worked, which keeps staging inside the
    // temporary home whatever space the machine has.
    deps.Staging = StagingChoice{{home.Path("stage")}, [](const std::string& dir) {
                                   return sys::MkdirAll(dir).ok();
                                 }};
    // The digest and size are worked out from gz at request time, so the manifest and the archive
    // agree unless a test replaces the handler.
    http.handler = [this](const sys::HttpRequest& req) {
      if (req.url == kBase + kManifestPath) {
        return FakeReply{200, ManifestJSON({.url = kBase + "/images/tuned.tar.gz",
                                            .sha256 = Sha256Hex(gz),
                                            .size = int64_t(gz.size())})};
      }
      if (req.url == kBase + "/images/tuned.tar.gz") return FakeReply{200, gz};
      return FakeReply{404, ""};
    };
  }
  // A null lines pointer passes an empty line callback, so most tests also exercise the call
  // without one.
  AcquireResult Ensure(const std::string& ref, std::vector<std::string>* lines = nullptr) {
    return EnsureImageAvailable(
        kBg, deps, ref, "20260301-102030",
        lines ? sys::LineFunc([lines](std::string_view l) { lines->emplace_back(l); }) : nullptr,
        nullptr);
  }
};

// One reference of each route is tried, since presence has to win over all of them: the local-only
// tag succeeds here, though it is refused when absent.
TEST(EnsureImageAvailable, PresentImagesAreLeftAlone) {
  for (const std::string& ref : {kTunedTag, kEager, kRegistryRef}) {
    AcquireFixture f({ref});
    AcquireResult r = f.Ensure(ref);
    EXPECT_TRUE(r.AlreadyPresent) << ref;
    EXPECT_TRUE(r.Success) << ref;
    EXPECT_EQ(r.Err, "") << ref;
    EXPECT_TRUE(f.http.requests.empty()) << ref;
    // One inspect and nothing more: no pull, no load and no metadata probe.
    EXPECT_EQ(DockerWork(f.path), std::vector<std::string>{"docker image inspect " + ref}) << ref;
    EXPECT_FALSE(r.R2.has_value());
    EXPECT_FALSE(r.Pull.has_value());
  }
}

TEST(EnsureImageAvailable, APresenceTheCallerFoundIsNotAskedAgain) {
  {
    AcquireFixture f({kTunedTag});
    f.deps.KnownPresence = ImagePresence{true, ""};
    AcquireResult r = f.Ensure(kTunedTag);
    EXPECT_TRUE(r.AlreadyPresent);
    EXPECT_TRUE(r.Success);
    EXPECT_TRUE(f.http.requests.empty());
    // The raw journal is checked rather than DockerWork, so not even a "docker info" may have run.
    EXPECT_TRUE(f.path.Journal().empty());
  }
  {
    AcquireFixture f;
    // An empty Err beside false means that Docker answered and has no such image; with an Err the
    // acquisition would stop instead.
    f.deps.KnownPresence = ImagePresence{false, ""};
    AcquireResult r = f.Ensure(kTunedTag);
    EXPECT_TRUE(r.Success) << r.Err;
    EXPECT_FALSE(r.AlreadyPresent);
    // Straight to the route: the load, then the install's own look at the
    // loaded tag.
    EXPECT_EQ(DockerWork(f.path),
              (std::vector<std::string>{"docker load", "docker image inspect " + kTunedTag}));
  }
}

// The two refusals fall on either side of the presence look. A ":latest" reference is turned away
// before Docker is asked, so its command list is empty, while a local-only tag is inspected first
// because it may already be loaded.
TEST(EnsureImageAvailable, RefusalsBeforeAnythingIsFetched) {
  struct Case {
    std::string ref;
    std::string err;
    ImageAcquisitionSource source;
    std::vector<std::string> docker;
  } cases[] = {
      {" intel/llm-scaler-vllm:latest ",
       "refused: ':latest' must not be pinned \u2014 use an exact version tag",
       kAcquireFromRegistry, {}},
      {kEager,
       "image " + kEager +
           " is a local-only tag (local/*) and cannot be pulled from a registry; build or load it "
           "locally before launch",
       kAcquireLocalOnly, {"docker image inspect " + kEager}},
  };
  for (const auto& c : cases) {
    AcquireFixture f;
    AcquireResult r = f.Ensure(c.ref);
    // The reference is reported with its surrounding spaces, although the check ran on the trimmed
    // text.
    EXPECT_EQ(r.Ref, c.ref);
    EXPECT_EQ(r.Source, c.source) << c.ref;
    EXPECT_FALSE(r.Success) << c.ref;
    EXPECT_EQ(r.Err, c.err);
    EXPECT_EQ(DockerWork(f.path), c.docker) << c.ref;
    EXPECT_TRUE(f.http.requests.empty()) << c.ref;
  }
}

// Follows the whole tuned route with nothing given in advance: presence look, manifest, archive,
// load, then the cache entry.
TEST(EnsureImageAvailable, TunedTagInstalledFromTheRowsManifest) {
  AcquireFixture f;
  std::vector<std::string> lines;
  std::vector<std::pair<int64_t, int64_t>> progress;
  AcquireResult r = EnsureImageAvailable(
      kBg, f.deps, kTunedTag, "20260301-102030",
      [&](std::string_view l) { lines.emplace_back(l); },
      [&](int64_t d, int64_t t) { progress.emplace_back(d, t); });
  EXPECT_EQ(r.Err, "");
  EXPECT_TRUE(r.Success);
  EXPECT_FALSE(r.AlreadyPresent);
  EXPECT_EQ(r.Source, kAcquireTunedR2);
  ASSERT_TRUE(r.R2.has_value());
  EXPECT_TRUE(r.R2->Success);
  EXPECT_EQ(r.Output, "Loaded image: " + kTunedTag);
  EXPECT_EQ(lines, std::vector<std::string>{"Loaded image: " + kTunedTag});
  EXPECT_EQ(r.LogPath, f.home.Path("varnex/logs/archive/r2-image-load-20260301-102030.log"));
  EXPECT_EQ(r.CachePath, "");  // only a pull reports its cache file here
  EXPECT_FALSE(progress.empty());
  // Order matters as well as number: the archive's address is known only from the manifest.
  ASSERT_EQ(f.http.requests.size(), 2u);
  EXPECT_EQ(f.http.requests[0].url, kBase + kManifestPath);
  EXPECT_EQ(f.http.requests[1].url, kBase + "/images/tuned.tar.gz");
  // Docker is fed the unpacked tar, while the digest recorded in the cache below is that of the
  // compressed download.
  EXPECT_TRUE(f.path.Stdin("docker") == f.tar);
  EXPECT_EQ(readImageCacheValue(f.deps.Paths, kTunedTag, "R2_MANIFEST_URL"), kBase + kManifestPath);
  EXPECT_EQ(ReadImageCacheR2ArchiveSHA(f.deps.Paths, kTunedTag), Sha256Hex(f.gz));
  // Never pulled.
  for (const auto& line : DockerWork(f.path)) EXPECT_FALSE(line.starts_with("docker pull")) << line;
}

TEST(EnsureImageAvailable, AManifestTheCallerFetchedIsNotFetchedAgain) {
  AcquireFixture f;
  f.deps.KnownPresence = ImagePresence{false, ""};
  // Parsed from the same values the handler would serve, so the archive request still finds a
  // matching body.
  auto known = ParseR2Manifest(ManifestJSON({.url = kBase + "/images/tuned.tar.gz",
                                             .sha256 = Sha256Hex(f.gz),
                                             .size = int64_t(f.gz.size())}));
  ASSERT_TRUE(known.ok());
  f.deps.KnownManifest = *known;
  AcquireResult r = f.Ensure(kTunedTag);
  EXPECT_TRUE(r.Success) << r.Err;
  ASSERT_EQ(f.http.requests.size(), 1u);
  // The only request is the archive's, which shows that the manifest step was skipped and not
  // merely repeated with the same answer.
  EXPECT_EQ(f.http.requests[0].url, kBase + "/images/tuned.tar.gz");
  EXPECT_TRUE(f.path.Stdin("docker") == f.tar);
  // Still checked as any fetched manifest is: a given one that fails its
  // checks installs nothing.
  AcquireFixture bad;
  bad.deps.KnownPresence = ImagePresence{false, ""};
  bad.deps.KnownManifest = *known;
  bad.deps.KnownManifest->Archive.SHA256 = "not-a-digest";
  AcquireResult refused = bad.Ensure(kTunedTag);
  EXPECT_FALSE(refused.Success);
  EXPECT_NE(refused.Err, "");
  // The bad digest is caught before the archive is requested, so a large download is not spent on
  // a manifest that cannot be met.
  EXPECT_TRUE(bad.http.requests.empty());
  EXPECT_TRUE(DockerWork(bad.path).empty());
}

TEST(EnsureImageAvailable, GivenManifestURLIsUsedTrimmed) {
  AcquireFixture f;
  f.deps.ManifestURL = "  https://mirror.example.test/m.json ";
  // Every address gets a 404 here, so the requested URL below is what proves that the given one
  // was used.
  f.http.handler = [](const sys::HttpRequest&) { return FakeReply{404, ""}; };
  AcquireResult r = f.Ensure(kTunedTag);
  EXPECT_EQ(r.Err,
            "could not fetch the tuned-image manifest from Cloudflare R2: manifest fetch returned "
            "HTTP 404");
  ASSERT_EQ(f.http.requests.size(), 1u);
  EXPECT_EQ(f.http.requests[0].url, "https://mirror.example.test/m.json");
  // The install never started, so there is neither a result of its own nor a log to name.
  EXPECT_FALSE(r.R2.has_value());
  EXPECT_EQ(r.LogPath, "");
}

// A setting that is given, even a blank one, wins over the environment: " \t" reports an
// unconfigured host although the variable holds an address. Only nullopt lets the variable be
// read, and then its plain http address is refused for a host that is not loopback.
TEST(EnsureImageAvailable, UnusableHostReportedWithoutARequest) {
  struct Case {
    std::optional<std::string> setting;
    std::optional<std::string> env;
    std::string err;
  } cases[] = {
      {"", std::nullopt, kNotConfigured},
      {" \t", "https://ignored.example.test", kNotConfigured},
      {std::nullopt, std::nullopt, kNotConfigured},
      {std::nullopt, "http://r2.example.test",
       "could not fetch the tuned-image manifest from Cloudflare R2: tuned-image address "
       "\"http://r2.example.test\" refused: it must be https (plain http only for a loopback host)"},
  };
  for (const auto& c : cases) {
    testkit::ScopedEnv env("VARNEX_TUNED_IMAGE_URL", c.env);
    AcquireFixture f;
    // Replaces the address the fixture put there; left in place, it would hide the environment in
    // the nullopt cases.
    f.deps.TunedImageURL = c.setting;
    AcquireResult r = f.Ensure(kTunedTag);
    EXPECT_EQ(r.Err, c.err);
    EXPECT_TRUE(f.http.requests.empty()) << c.err;
    EXPECT_FALSE(r.R2.has_value());
    EXPECT_FALSE(r.Success);
  }
}

TEST(EnsureImageAvailable, ManifestFetchBoundToThirtySeconds) {
  AcquireFixture f;
  std::optional<sys::Clock::duration> left;
  f.http.handler = [&](const sys::HttpRequest&) {
    // The timeout is returned as a ready-made transport error, so the test does not have to wait
    // for it.
    return FakeReply{.transport_error = "Get \"x\": context deadline exceeded"};
  };
  // The fake's handler is given only the request, so this wrapper notes the time left on the
  // context before passing the call on.
  struct Spy final : sys::HTTPDoer {
    FakeHTTP* inner;
    std::optional<sys::Clock::duration>* left;
    sys::Result<sys::HttpResponse> Do(const sys::Context& ctx, const sys::HttpRequest& req,
                                      const sys::HttpOptions& opts) override {
      *left = ctx.Remaining();
      return inner->Do(ctx, req, opts);
    }
  } spy;
  spy.inner = &f.http;
  spy.left = &left;
  f.deps.HTTP = &spy;
  AcquireResult r = f.Ensure(kTunedTag);
  ASSERT_TRUE(left.has_value());
  // A request sent 0.2 seconds after the limit was set would see 29.8 seconds left. The lower
  // bound allows five seconds for a slow machine and still tells this limit from the 12 seconds of
  // the presence look.
  EXPECT_LE(*left, std::chrono::seconds(30));
  EXPECT_GT(*left, std::chrono::seconds(25));
  EXPECT_EQ(r.Err,
            "could not fetch the tuned-image manifest from Cloudflare R2: manifest unreachable: Get "
            "\"x\": context deadline exceeded");
  EXPECT_EQ(r.LogPath, "");
}

TEST(EnsureImageAvailable, InstallFailureCarriesTheInstallsResult) {
  AcquireFixture f;
  const std::string good = f.gz;
  // Copied out before the handler is replaced; the new one calls this copy, where calling
  // f.http.handler would call itself without end.
  auto serve = f.http.handler;
  f.http.handler = [&](const sys::HttpRequest& req) {
    FakeReply r = serve(req);
    // The body keeps the length the manifest promises and changes only its bytes, so it is the
    // checksum that fails and not the size.
    if (req.url.ends_with(".tar.gz")) r.body = std::string(good.size(), 'z');
    return r;
  };
  AcquireResult r = f.Ensure(kTunedTag);
  ASSERT_TRUE(r.R2.has_value());
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.Err, r.R2->Err);
  EXPECT_TRUE(r.Err.starts_with("downloaded archive checksum does not match the manifest; removed "))
      << r.Err;
  // A failed install still hands on its log path, so the caller can point to it.
  EXPECT_EQ(r.LogPath, r.R2->LogPath);
}

TEST(EnsureImageAvailable, RegistryReferencesArePulled) {
  AcquireFixture f;
  AcquireResult r = f.Ensure(kRegistryRef);
  EXPECT_EQ(r.Source, kAcquireFromRegistry);
  EXPECT_TRUE(r.Success) << r.Err;
  ASSERT_TRUE(r.Pull.has_value());
  EXPECT_EQ(r.LogPath, r.Pull->LogPath);
  EXPECT_EQ(r.CachePath, r.Pull->CachePath);
  // Compared with the empty string as well, since two blank paths would also be equal.
  EXPECT_NE(r.CachePath, "");
  EXPECT_EQ(r.Output, r.Pull->Output);
  EXPECT_TRUE(f.http.requests.empty());

  // Without a runner there is no presence look, so the call goes on to the pull, which reports the
  // missing runner. The pull's result is set even though it failed.
  AcquireFixture none;
  none.deps.Images = nullptr;
  AcquireResult n = none.Ensure(kRegistryRef);
  EXPECT_FALSE(n.Success);
  EXPECT_EQ(n.Err, "no docker runner available");
  ASSERT_TRUE(n.Pull.has_value());
}

// ---- a real transfer over the loopback HTTPS server ----

TEST(EnsureImageAvailable, ResumesAStagedPartOverHTTPS) {
  testkit::TestCA ca;
  testkit::HttpServer srv(ca);
  AcquireFixture f;
  // The manifest is built when the request arrives, so srv.url() is read from the running server.
  srv.Route("GET", kManifestPath, [&](const testkit::HttpServer::Request&) {
    return testkit::HttpServer::Response{
        200, ManifestJSON({.url = srv.url() + "/r2/tuned.tar.gz",
                           .sha256 = Sha256Hex(f.gz),
                           .size = int64_t(f.gz.size())})};
  });
  srv.Reply("GET", "/r2/tuned.tar.gz", {200, f.gz, "application/gzip"});
  srv.Start();
  auto client = NewR2HTTPClient();
  // The server's certificate comes from the test's own authority, which the client has to be told
  // about for the TLS handshake to succeed.
  client->set_ca_file(ca.ca_file());
  f.deps.HTTP = client.get();
  f.deps.TunedImageURL = srv.url();
  // A third of the archive counts as already downloaded. If gz were 300000 bytes, 100000 would be
  // staged and the Range header below would read "bytes=100000-".
  const size_t staged = f.gz.size() / 3;
  ASSERT_TRUE(sys::MkdirAll(f.home.Path("stage")).ok());
  // The staged part is found by name: it has to match the last part of the archive's URL, inside
  // the folder the fixture offers for staging.
  f.home.Write("stage/tuned.tar.gz", f.gz.substr(0, staged));

  std::vector<std::pair<int64_t, int64_t>> progress;
  AcquireResult r = EnsureImageAvailable(kBg, f.deps, kTunedTag, "s", nullptr,
                                         [&](int64_t d, int64_t t) { progress.emplace_back(d, t); });
  EXPECT_TRUE(r.Success) << r.Err;
  auto seen = srv.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].headers["Range"], "bytes=" + std::to_string(staged) + "-");
  ASSERT_FALSE(progress.empty());
  // Progress counts from the start of the archive, staged bytes included, so the first report is
  // already past them.
  EXPECT_GT(progress.front().first, int64_t(staged));
  // The finished archive stays in the staging folder after the load, and matches the original byte
  // for byte across the join.
  EXPECT_TRUE(sys::ReadFile(f.home.Path("stage/tuned.tar.gz")).value_or("") == f.gz);
  EXPECT_TRUE(f.path.Stdin("docker") == f.tar);
  EXPECT_EQ(readImageCacheValue(f.deps.Paths, kTunedTag, "R2_MANIFEST_URL"), srv.url() + kManifestPath);
}

}  // namespace acquire_test
}  // namespace
}  // namespace varnex::installer
