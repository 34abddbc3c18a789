// Every screen that acquires an image asks Docker first, by one route: a
// Docker that cannot be asked ends the pull or the archive install with
// Docker's error, nothing pulled, downloaded or loaded; Docker's own "No such
// image" lets it go on. The engine is the stateful fake on PATH, the archive
// comes from the loopback download host.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/core/test_support.hpp"
#include "internal/frontend/images/image_manager.hpp"
#include "internal/frontend/images/tuned_update.hpp"
#include "internal/frontend/wizard/wizard.hpp"
#include "internal/frontend/wizard/wizard_test_support.hpp"
#include "internal/installer/images/acquire.hpp"
#include "internal/installer/images/tuned_manifest.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/http.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/journey.hpp"
#include "internal/testkit/testkit.hpp"
#include "uikit/style/text.hpp"

namespace varnex::frontend {
namespace {
namespace acquire_answers_test {

using testing::Key;
using uikit::term::Cmd;

const std::string kDown =
    "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon "
    "running?";
const std::string kRegistryRef = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
const std::string kTuned = testkit::kTunedImageTag;

// Runs a command and every command its messages lead to, a stream's reads
// included, one after another; ticks and hand-offs are left alone.
void Drain(Model& m, const Cmd& first) {
  std::deque<Cmd> todo{first};
  for (int n = 0; !todo.empty(); ++n) {
    ASSERT_LT(n, 2000) << "commands without end";
    const Cmd c = todo.front();
    todo.pop_front();
    if (c.kind() == Cmd::Kind::kRun) {
      todo.push_back(m.Update(c.run()()));
    } else if (c.kind() == Cmd::Kind::kBatch) {
      for (const auto& b : c.batch()) todo.push_back(b);
    }
  }
}

void Keys(Model& m, const std::vector<std::string>& keys) {
  for (const auto& k : keys) Drain(m, m.Update(Key(k)));
}

void Type(Model& m, const std::string& text) {
  for (char c : text) Keys(m, {std::string(1, c)});
}

// The frame as running text: borders dropped, lines trimmed and joined by
// one blank, so a sentence wrapped over two rows reads whole.
std::string Prose(const Model& m) {
  std::vector<std::string> parts;
  for (const auto& l : sys::Split(uikit::style::StripEscapes(m.render()), "\n")) {
    std::string_view v = l;
    if (v.starts_with("│")) v.remove_prefix(std::string_view("│").size());
    if (v.ends_with("│")) v.remove_suffix(std::string_view("│").size());
    v = sys::TrimSpace(v);
    if (!v.empty()) parts.emplace_back(v);
  }
  return sys::Join(parts, " ");
}

// The fake engine on PATH, the loopback download host and the program's own
// image runner and HTTP client.
struct Host {
  testkit::TempDir home;
  testkit::FakePath path;
  testkit::FakeDocker docker{path, home.Path("docker-state")};
  testkit::TunedImageServer r2;
  testkit::ScopedEnv setting{std::string(installer::kTunedImageURLEnv), r2.url()};
  std::shared_ptr<installer::ExecImageRunner> images =
      std::make_shared<installer::ExecImageRunner>();
  std::shared_ptr<sys::HTTPDoer> http = std::make_shared<sys::HttpClient>();

  // The program's model on this host (a wizard's, when given).
  void Wire(Model& m) const {
    m.width = 120;
    m.height = 200;
    m.homeDir = home.path();
    m.instRunner = nullptr;  // host facts and old images: nothing read from this host
    m.instImageRunner = images;
    m.instImageLoadRunner = images;
    m.r2Fetcher = http;
  }
  // Where an archive is staged: the test's folder, never the host's /mnt.
  installer::StagingChoice Staging() const {
    return {{home.Path("stage")}, [](const std::string& dir) { return sys::MkdirAll(dir).ok(); }};
  }
  bool Downloaded() const {
    for (const auto& r : r2.requests()) {
      if (r.path != testkit::kTunedManifestPath) return true;
    }
    return false;
  }
};

void Open(Model& m, const std::string& action) {
  Drain(m, m.activateItem(item{.key = "x", .label = "x", .action = action}));
}

// Each screen's acquisition, run on `m` up to its result card. `down` is
// applied once the screen has had Docker's answer on the image, as when the
// daemon stops between the look and the key that acquires.
using Acquire = std::function<void(Host&, Model&, bool down)>;

void ImageManagerPull(Host& h, Model& m, bool down) {
  Open(m, "im_pull_exact_pinned_tag");
  Type(m, "0.14.0-b8.3.1");
  Keys(m, {"enter"});
  if (down) h.docker.Down();
  Keys(m, {"y"});
}

void ImageManagerArchive(Host& h, Model& m, bool down) {
  Open(m, "im_install_tuned_from_cloudflare");
  auto manifest = installer::FetchR2Manifest(sys::Context::Background(), h.http.get(),
                                             h.r2.url() + testkit::kTunedManifestPath);
  ASSERT_TRUE(manifest.ok()) << manifest.error().message();
  if (down) h.docker.Down();
  // What "y" on the manifest's card runs, with the test's staging folder.
  Drain(m, runR2InstallCmd(m.resolveHome(), h.http, h.images, h.images, *manifest,
                           "20261216-101500", h.Staging()));
}

void WizardPull(Host& h, Model& m, bool down) {
  Keys(m, {"enter", "1"});
  ASSERT_EQ(m.wizardImagePhase, wizardImageMissing) << Prose(m);
  if (down) h.docker.Down();
  Keys(m, {"y"});
}

void TunedUpdate(Host& h, Model& m, bool down) {
  Open(m, kTunedUpdateAction);
  ASSERT_TRUE(m.tunedUpdatePlan);
  ASSERT_EQ(m.tunedUpdatePlan->State, installer::kTunedMissing) << Prose(m);
  Keys(m, {"u"});
  ASSERT_EQ(m.tunedUpdatePhase, tunedPhaseConfirm) << Prose(m);
  if (down) h.docker.Down();
  // What "y" runs, with the test's staging folder.
  installer::AcquireDeps deps;
  deps.Images = h.images.get();
  deps.Loader = h.images.get();
  deps.HTTP = h.http.get();
  deps.Staging = h.Staging();
  Drain(m, startTunedUpdateInstall(m, deps));
}

TEST(AcquireAnswers, EveryAcquisitionStopsAtADockerThatCannotBeAsked) {
  struct Case {
    const char* screen;
    bool wizard;
    Acquire acquire;
    std::string ref;
    std::vector<std::string> done;     // what the card says once the image came
    std::vector<std::string> stopped;  // and when Docker could not be asked
    bool pulls;                        // the route pulls; else it downloads and loads
  } cases[] = {
      {"image manager pull",
       false,
       ImageManagerPull,
       kRegistryRef,
       {"Pull complete — the image is present."},
       {"Pull did not complete."},
       true},
      {"image manager archive install",
       false,
       ImageManagerArchive,
       kTuned,
       {"Install complete — the tuned image is present."},
       {"Install did not complete.", "downloaded: no   checksum verified: no   loaded: no"},
       false},
      {"wizard image step",
       true,
       WizardPull,
       kRegistryRef,
       {"Image pulled:"},
       {"Image pull failed:"},
       true},
      {"tuned-image update",
       false,
       TunedUpdate,
       kTuned,
       {"Newest image installed and verified."},
       {"Update did not complete."},
       false},
  };
  for (const auto& c : cases) {
    for (const bool down : {true, false}) {
      SCOPED_TRACE(std::string(c.screen) + (down ? ", daemon down" : ", no such image"));
      Host h;
      Model m =
          c.wizard
              ? testing::WizardWith(testing::Plan({testing::Choice("r", "AVAILABLE", c.ref)}, "r"))
              : NewWithConfig(config::Config{});
      h.Wire(m);
      c.acquire(h, m, down);
      const std::string text = Prose(m);
      const std::string unasked = installer::DockerUnaskedErr(c.ref, kDown);
      for (const auto& s : down ? c.stopped : c.done) {
        EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
      }
      for (const auto& s : down ? c.done : c.stopped) {
        EXPECT_EQ(text.find(s), std::string::npos) << s << "\n" << text;
      }
      EXPECT_EQ(text.find(unasked) != std::string::npos, down) << text;
      EXPECT_EQ(text.find("failed after 5/5 pull attempts"), std::string::npos) << text;
      EXPECT_EQ(!h.docker.Calls("pull").empty(), !down && c.pulls);
      EXPECT_EQ(h.Downloaded(), !down && !c.pulls);
      EXPECT_EQ(!h.docker.Calls("load").empty(), !down && !c.pulls);
      EXPECT_EQ(h.docker.HasImage(c.ref), !down);
    }
  }
}

}  // namespace acquire_answers_test
}  // namespace
}  // namespace varnex::frontend
