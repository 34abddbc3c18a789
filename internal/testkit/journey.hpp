#pragma once

// Fakes for end-to-end journeys through the installer screens: a Docker
// engine that remembers its images and containers, xpu-smi with two B70
// cards, the real tmux on a socket folder of its own, a loopback download
// host for the tuned image, and a pane whose program sees a private /mnt.
//
//   VarnexPane pane(testkit::WithPrivateMnt({.width = 120, .height = 50}));
//   testkit::FakeDocker docker(pane.path(), pane.home().Path("docker-state"));
//   docker.AddImage("intel/llm-scaler-vllm:0.14.0-b8.3.1");
//   testkit::AddFakeXpuSmi(pane.path());
//   testkit::TunedImageServer r2;          // serves the current tuned image
//   // ... options.env gets r2.SettingEnv(); then pane.Start() ...
//   EXPECT_TRUE(docker.HasImage(testkit::kTunedImageTag));
//
// The fakes are shell scripts on the pane's PATH: they keep their state in
// files, so every run of the program (and every child it starts) sees the
// same engine.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/testkit/e2e.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::testkit {

/// The tag and manifest path of the tuned image the download host serves.
inline constexpr const char* kTunedImageTag =
    "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-mmtools-gemma31fp8ct-gdnfix";
inline constexpr const char* kTunedManifestPath =
    "/images/manifest-gemma4-mmtools-gemma31fp8ct.json";

/// A Docker engine as a stateful fake "docker" on a FakePath. It answers the
/// forms the program uses, as the real engine prints them:
///   info (with "Docker Root Dir:"), ps -a --format <either list format>,
///   images --format (either listing: "|"-separated, or tab-separated with
///   the age), volume ls --format, image inspect R [--format F],
///   pull R, load (standard input: an archive made by TunedImageServer),
///   build -f F --build-arg BASE=B -t T C (F must exist), rm -f N, rmi R,
///   run --rm --entrypoint bash R -lc <probe> (the vLLM version and the
///   quantisation methods), run ... -v H:/models ... (a model container: a
///   download writes a small model under H, a delete removes one, the token
///   check and the size estimate answer; a download named with --name N is
///   listed as a running container N while it writes, is refused while
///   another N is listed, writes its first file before a Hold("run") and,
///   removed by "rm -f N" meanwhile, exits 137 without writing more),
///   run ... -v H:/parent (the empty root removal), and run --name N ...
///   otherwise (a server container that runs in the foreground until
///   "rm -f N").
/// A run of an image it does not hold fails as docker's does (exit 125).
/// Every run is recorded with its arguments and whether HF_TOKEN was in its
/// environment; the token's value is never written anywhere.
class FakeDocker {
 public:
  /// One recorded run.
  struct Call {
    std::vector<std::string> argv;  ///< the arguments after "docker"
    bool hf_token = false;          ///< HF_TOKEN was set in its environment
  };

  /// Installs "docker" into `path`; the engine's state lives under
  /// `state_dir` (created), which must outlive every run of the fake.
  FakeDocker(FakePath& path, std::string state_dir);

  /// An image the engine holds; `bytes` is its size.
  void AddImage(const std::string& ref, int64_t bytes = 2750485) const;
  bool HasImage(const std::string& ref) const;
  /// The references held, sorted.
  std::vector<std::string> Images() const;

  /// A container the engine lists; `port` "" for none, `managed` the value
  /// of its "org.varnex.managed" label.
  void AddContainer(const std::string& name, const std::string& image,
                    const std::string& state = "running", const std::string& port = "",
                    const std::string& managed = "") const;
  /// The container names, sorted.
  std::vector<std::string> Containers() const;

  /// While on, every run whose first argument is `verb` ("pull", "load",
  /// "build", "run", "image", "info", "ps", "images", "rm", "rmi") prints
  /// docker's error on standard error and exits 1 (after reading its input).
  void Fail(const std::string& verb, bool on = true) const;
  /// While on, the daemon cannot be reached: every run prints what the
  /// client prints then ("Cannot connect to the Docker daemon at
  /// unix:///var/run/docker.sock. Is the docker daemon running?") on
  /// standard error and exits 1 (after reading its input).
  void Down(bool on = true) const;
  /// While on, a run of `verb` prints its first line and then waits until
  /// the hold is taken off (or the run is killed).
  void Hold(const std::string& verb, bool on = true) const;
  /// The "Docker Root Dir" that info reports ("/var/lib/docker" unless set).
  void SetRootDir(const std::string& dir) const;

  /// Every run, in order; `verb` keeps only runs whose first argument it is.
  std::vector<Call> Calls(const std::string& verb = "") const;
  const std::string& state_dir() const { return state_; }

 private:
  std::string state_;
};

/// Installs "xpu-smi" into `path`: "discovery -j" and "discovery" report two
/// Arc Pro B70 cards (0000:03:00.0 and 0000:83:00.0) as the real tool prints
/// them; any other form exits 1.
void AddFakeXpuSmi(FakePath& path);

/// The real tmux for the program under test, on a socket folder of its own
/// (apart from the pane's server). Give Env() to the pane's environment and
/// link "tmux" into its PATH; the server is killed at teardown.
class ProgramTmux {
 public:
  ProgramTmux() = default;
  ~ProgramTmux();
  ProgramTmux(const ProgramTmux&) = delete;
  ProgramTmux& operator=(const ProgramTmux&) = delete;

  /// "TMUX_TMPDIR=<folder>", for VarnexPane::Options::env.
  std::string Env() const;
  /// Runs tmux against this server; its standard output, or nullopt on failure.
  std::optional<std::string> Run(const std::vector<std::string>& args) const;
  /// The window names of the session named exactly "vllm", in index order.
  std::vector<std::string> Windows() const;

 private:
  TempDir dir_;
};

/// A loopback download host for the tuned image: the manifest at
/// kTunedManifestPath naming an archive on the same host, and the archive (a
/// gzip of what FakeDocker's load accepts, `archive_bytes` long before
/// compression) with Range support. Serves from construction on.
class TunedImageServer {
 public:
  explicit TunedImageServer(size_t archive_bytes = 256 * 1024,
                            std::string tag = kTunedImageTag);
  TunedImageServer(const TunedImageServer&) = delete;
  TunedImageServer& operator=(const TunedImageServer&) = delete;

  /// "http://127.0.0.1:<port>": the value of VARNEX_TUNED_IMAGE_URL.
  std::string url() const { return server_.url(); }
  /// "VARNEX_TUNED_IMAGE_URL=<url>", for VarnexPane::Options::env.
  std::string SettingEnv() const;
  /// While on, the manifest names a digest the archive does not have.
  void SetWrongDigest(bool on) { wrong_digest_ = on; }
  /// The archive's sha256 (lower-case hex) and its size in bytes.
  const std::string& digest() const { return digest_; }
  size_t archive_size() const { return archive_.size(); }
  /// The requests served so far.
  std::vector<HttpServer::Request> requests() const { return server_.requests(); }

 private:
  std::string tag_;
  std::string archive_;
  std::string digest_;
  std::atomic<bool> wrong_digest_{false};
  HttpServer server_;
};

/// `options` with the program run in a private mount namespace that has a
/// 20 GiB tmpfs on /mnt: what the program makes under /mnt (the staging
/// folder of an image download) never reaches the host. Needs root.
VarnexPane::Options WithPrivateMnt(VarnexPane::Options options);

/// `options` with the program run in a private mount namespace that shows it
/// the same host wherever the test runs: an empty 20 GiB tmpfs on /mnt (no
/// /mnt/docker), no /dev/dri (whatever nodes the host has), and empty
/// /etc/docker and /etc/containerd where the host has them (no daemon.json,
/// no containerd config). Needs root.
VarnexPane::Options WithPrivateHost(VarnexPane::Options options);

/// The account the program's tools describe, instead of the host's:
/// "getent group NAME" prints the line of `groups` (exit 2 for any other
/// name), "id -nG" prints `user_groups`, and "df -Pk PATH" reports
/// `free_kib` free on one file system. The defaults are a user outside the
/// docker group whose render and video groups exist, on a roomy disk.
struct FakeAccount {
  std::vector<std::pair<std::string, std::string>> groups = {
      {"docker", "docker:x:998:"}, {"render", "render:x:992:"}, {"video", "video:x:44:"}};
  std::string user_groups = "tester";
  int64_t free_kib = 500000000;
};

/// Installs "getent", "id" and "df" of `account` into `path`.
void AddFakeAccount(FakePath& path, const FakeAccount& account = {});

}  // namespace varnex::testkit
