// What each image screen says when Docker itself fails, beside what it says
// when Docker answers that the image is not there: a Docker that cannot be
// asked is never taken for an answer about an image.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/core/test_support.hpp"
#include "internal/frontend/images/image_manager.hpp"
#include "internal/frontend/images/tuned_update.hpp"
#include "internal/frontend/models/mm_test_support.hpp"
#include "internal/frontend/models/mm.hpp"
#include "internal/frontend/models/mm_builtin.hpp"
#include "internal/frontend/wizard/wizard.hpp"
#include "internal/frontend/wizard/wizard_test_support.hpp"
#include "internal/installer/images/fake_http_test.hpp"
#include "internal/installer/images/tuned.hpp"
#include "internal/installer/images/tuned_fixture_test.hpp"
#include "internal/installer/images/tuned_manifest.hpp"
#include "internal/runtimeops/recipe_profiles.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"
#include "uikit/style/text.hpp"

namespace varnex::frontend {
namespace {
namespace docker_answers_test {

using testing::Key;
using uikit::term::Cmd;

const std::string kDown =
    "Cannot connect to the Docker daemon at unix:///run/no-daemon.sock. Is the docker daemon "
    "running?";

// Docker as a screen meets it: every command fails, either as a daemon that
// cannot be reached or as an engine that has no such image.
class Docker final : public installer::ImageRunner {
 public:
  explicit Docker(bool down) : down_(down) {}
  sys::Result<std::string> Look(std::string_view name) const override {
    return "/usr/bin/" + std::string(name);
  }
  installer::CmdResult Run(const sys::Context&, const std::string& name,
                           const std::vector<std::string>& args) const override {
    installer::CmdResult r;
    r.Command = sys::CommandText(name, args);
    r.ExitCode = 1;
    r.Err = name + " exited with status 1";
    if (down_) {
      r.Stderr = kDown + "\n";
    } else {
      r.Stdout = "[]\n";
      r.Stderr = "Error response from daemon: No such image: " + args.back() + "\n";
    }
    return r;
  }
  installer::CmdResult Stream(const sys::Context& ctx, const sys::LineFunc&,
                              const std::string& name,
                              const std::vector<std::string>& args) const override {
    return Run(ctx, name, args);
  }

 private:
  bool down_;
};

// Runs a command and every command its message leads to; ticks and
// hand-offs are left alone.
void Deliver(Model& m, const Cmd& cmd, int depth = 0) {
  ASSERT_LT(depth, 8) << "commands without end";
  switch (cmd.kind()) {
    case Cmd::Kind::kRun:
      Deliver(m, m.Update(cmd.run()()), depth + 1);
      break;
    case Cmd::Kind::kBatch:
      for (const auto& c : cmd.batch()) Deliver(m, c, depth + 1);
      break;
    default:
      break;
  }
}

void Keys(Model& m, const std::vector<std::string>& keys) {
  for (const auto& k : keys) Deliver(m, m.Update(Key(k)));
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

// The tone word on the card's top border ("ok", "warn", "bad"; "" neutral).
std::string Tone(const Model& m) {
  for (const auto& l : sys::Split(uikit::style::StripEscapes(m.render()), "\n")) {
    if (l.find("╭") == std::string::npos) continue;
    const size_t dot = l.find("● ");
    if (dot == std::string::npos) continue;
    std::string word = l.substr(dot + std::string("● ").size());
    return word.substr(0, word.find(' '));
  }
  return "";
}

struct Host {
  testkit::TempDir home;
  testkit::ScopedEnv host{std::string(installer::kTunedImageURLEnv), "https://r2.example.test"};
  Model m = NewWithConfig(config::Config{});

  explicit Host(bool down) {
    m.width = 120;
    m.height = 200;
    m.homeDir = home.path();
    m.instRunner = nullptr;  // host facts and old images: nothing read from this host
    m.instImageRunner = std::make_shared<Docker>(down);
    m.r2Fetcher = std::make_shared<installer::testing::FakeHTTP>([](const sys::HttpRequest&) {
      return installer::testing::FakeReply{
          200, installer::testing::ManifestJSON({.tag = installer::testing::kTunedTag})};
    });
  }
  void Open(const std::string& action) {
    Deliver(m, m.activateItem(item{.key = "x", .label = "x", .action = action}));
  }
};

TEST(DockerAnswers, EachImageScreenSaysDockersErrorNotThatTheImageIsMissing) {
  struct Case {
    const char* screen;
    bool down;  // the daemon cannot be reached; else the engine has no such image
    std::function<void(Host&)> open;
    std::vector<std::string> says;
    std::vector<std::string> never;
    std::string tone;
  };
  const auto inspect = [](const std::string& action) {
    return [action](Host& h) {
      h.Open(action);
      for (char c : std::string("0.14.0-b8.3.1")) Keys(h.m, {std::string(1, c)});
      Keys(h.m, {"enter"});
    };
  };
  const auto tuned = [](Host& h) { h.Open(kTunedUpdateAction); };
  const Case cases[] = {
      {"inspect, daemon down", true, inspect("im_inspect_installed_image"),
       {"Docker could not be asked about that image:", "intel/llm-scaler-vllm:0.14.0-b8.3.1", kDown,
        "Whether it is installed is not known. Nothing was pulled or changed."},
       {"not installed locally", "Use Pull exact pinned tag"},
       "bad"},
      {"inspect, no such image", false, inspect("im_inspect_installed_image"),
       {"That image is not installed locally:", "intel/llm-scaler-vllm:0.14.0-b8.3.1"},
       {"Docker could not be asked"},
       "warn"},
      {"verify fp8, daemon down", true, inspect("im_verify_image_supports_fp8"),
       {"Docker could not be asked about that image:", kDown},
       {"not installed locally", "result:"},
       "bad"},
      {"verify sym_int4, no such image", false, inspect("im_verify_image_supports_sym_int4"),
       {"That image is not installed locally:"},
       {"Docker could not be asked"},
       "warn"},
      {"recipe status, daemon down", true,
       [](Host& h) { h.Open("im_recipe_image_status"); },
       {"Docker did not answer, so whether these images are installed is unknown:", kDown,
        "[unknown]"},
       {"[missing]", "[present]"},
       "warn"},
      {"recipe status, no such image", false,
       [](Host& h) { h.Open("im_recipe_image_status"); },
       {"[missing]"},
       {"[unknown]", "Docker did not answer"},
       ""},
      {"tuned update, daemon down", true, tuned,
       {"Docker could not be asked whether the latest tuned image is installed.",
        "Docker did not answer:", kDown, "r refresh, esc back."},
       {"Latest tuned image is not installed.", "A newer tuned runtime image is available.",
        "u update"},
       "bad"},
      {"tuned update, no such image", false, tuned,
       {"Latest tuned image is not installed.", "u update, r refresh, esc back."},
       {"Docker could not be asked", "Docker did not answer"},
       "warn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen);
    Host h(c.down);
    c.open(h);
    const std::string text = Prose(h.m);
    for (const auto& s : c.says) EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
    for (const auto& s : c.never) EXPECT_EQ(text.find(s), std::string::npos) << s << "\n" << text;
    EXPECT_EQ(Tone(h.m), c.tone) << text;
  }
}

// The tuned-image screen offers no install while Docker does not answer:
// "u" does nothing and no footer names it.
TEST(DockerAnswers, TheTunedUpdateOffersNoInstallWhileDockerDoesNotAnswer) {
  Host h(true);
  h.Open(kTunedUpdateAction);
  ASSERT_TRUE(h.m.tunedUpdatePlan);
  EXPECT_EQ(h.m.tunedUpdatePlan->State, installer::kTunedUnknown);
  Keys(h.m, {"u"});
  EXPECT_EQ(h.m.tunedUpdatePhase, tunedPhaseReview);
  for (const auto& hint : tunedUpdateFooter(h.m)) EXPECT_NE(hint.Key, "u");
}

// The two steps that gate on an image: the install wizard's image step and
// the tested-model installer's detail.
TEST(DockerAnswers, TheWizardAndTheBuiltinInstallerOfferNoPullForAnUnaskedImage) {
  for (const bool down : {true, false}) {
    SCOPED_TRACE(down ? "daemon down" : "no such image");
    {
      Model m = testing::WizardWith(
          testing::Plan({testing::Choice("r", "AVAILABLE", "intel/llm-scaler-vllm:1.0")}, "r"));
      m.instImageRunner = std::make_shared<Docker>(down);
      m.Update(Key("enter"));
      Deliver(m, m.Update(Key("1")));
      const std::string text = Prose(m);
      if (down) {
        EXPECT_EQ(m.wizardImagePhase, wizardImageUnknown);
        EXPECT_NE(text.find("Docker could not be asked whether the recipe image is installed: " +
                            kDown),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("Pull it now"), std::string::npos) << text;
        Hints want = {{"r", "check again"}, {"c/enter", "continue"}, {"esc", "back"}, {"?", "help"},
                      {"q", "quit"}};
        const Hints got = wizardFooter(m);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); i++) {
          EXPECT_EQ(got[i].Key + " " + got[i].Label, want[i].Key + " " + want[i].Label);
        }
        // "y" pulls nothing; "r" asks again; enter goes on without it.
        Keys(m, {"y"});
        EXPECT_EQ(m.wizardImagePhase, wizardImageUnknown);
        const Cmd again = m.Update(Key("r"));
        EXPECT_EQ(m.wizardImagePhase, wizardImageChecking);
        Deliver(m, again);
        EXPECT_EQ(m.wizardImagePhase, wizardImageUnknown);
      } else {
        EXPECT_EQ(m.wizardImagePhase, wizardImageMissing);
        EXPECT_NE(text.find("Recipe image not installed:"), std::string::npos) << text;
        EXPECT_EQ(text.find("Docker could not be asked"), std::string::npos) << text;
      }
    }
    {
      testing::MMHome home;
      Model m = home.at();
      m.instImageRunner = std::make_shared<Docker>(down);
      (void)openModelManager(m, "mm_install_builtin_model");
      const installer::HWFacts hw = testing::DualB70();
      (void)m.Update(biListMsg{hw, runtimeops::ListBuiltinModelOptions(hw)});
      ASSERT_FALSE(m.biList.empty());
      Keys(m, {"enter"});
      ASSERT_EQ(m.biPhase, biPhaseDetail);
      const std::string text = Prose(m);
      if (down) {
        EXPECT_NE(text.find("image:   unknown ("), std::string::npos) << text;
        EXPECT_NE(text.find(kDown), std::string::npos) << text;
        EXPECT_EQ(text.find("MISSING"), std::string::npos) << text;
      } else {
        EXPECT_NE(text.find("image:   MISSING ("), std::string::npos) << text;
        EXPECT_EQ(text.find("Docker could not be asked"), std::string::npos) << text;
      }
      // Either way nothing is generated or downloaded from here.
      EXPECT_FALSE(m.handleKey("g"));
      EXPECT_FALSE(m.handleKey("d"));
    }
  }
}

// The wizard's eager step gates the build on the base image: a Docker that
// could not be asked skips it with Docker's error as the reason, not with
// "the base image is not installed".
TEST(DockerAnswers, TheEagerStepNamesDockersErrorNotAMissingBase) {
  const struct {
    bool down;
    std::vector<std::string> to_eager;  // from the image step's card
    std::vector<std::string> says, never;
    std::string tone;
  } cases[] = {
      {true,
       {"enter"},
       {"Skipping the eager image build — continuing without it.",
        "Docker could not be asked whether the base image is installed:", kDown},
       {"not installed locally", "Press y to build"},
       "warn"},
      {false,
       {"n", "enter"},
       {"Skipping the eager image build — continuing without it.",
        "the base image is not installed locally (it is never auto-pulled)"},
       {"Docker could not be asked", "Press y to build"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.down ? "daemon down" : "no such image");
    testkit::TempDir home;
    Model m = testing::WizardWith(
        testing::Plan({testing::Choice("r", "AVAILABLE", "intel/llm-scaler-vllm:1.0")}, "r"));
    m.homeDir = home.path();  // the build context is copied under it
    m.height = 200;
    m.instImageRunner = std::make_shared<Docker>(c.down);
    m.Update(Key("enter"));
    Deliver(m, m.Update(Key("1")));
    Keys(m, c.to_eager);
    ASSERT_EQ(m.wizardScreen, wizardScreenEager) << Prose(m);
    EXPECT_EQ(m.wizardEagerPhase, wizardEagerSkipped);
    const std::string text = Prose(m);
    for (const auto& s : c.says) EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
    for (const auto& s : c.never) EXPECT_EQ(text.find(s), std::string::npos) << s << "\n" << text;
    EXPECT_EQ(Tone(m), c.tone) << text;
  }
}

}  // namespace docker_answers_test
}  // namespace
}  // namespace varnex::frontend
