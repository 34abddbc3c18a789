// Texts that hold in their state: the tuned image's install is offered only
// where its download host is usable, and said to be unavailable up front
// where it is not, also where a screen sends the user to install it.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/images/image_manager.hpp"
#include "internal/frontend/models/mm.hpp"
#include "internal/frontend/models/mm_builtin.hpp"
#include "internal/frontend/models/mm_test_support.hpp"
#include "internal/frontend/runtime/ready.hpp"
#include "internal/frontend/wizard/image_step.hpp"
#include "internal/frontend/wizard/wizard.hpp"
#include "internal/frontend/wizard/wizard_test_support.hpp"
#include "internal/installer/images/tuned.hpp"
#include "internal/installer/images/tuned_manifest.hpp"
#include "internal/runtimeops/recipe_profiles.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"
#include "uikit/style/text.hpp"

namespace varnex::frontend {
namespace {
namespace fit_texts_test {

std::string FrameText(const Model& m) { return uikit::style::StripEscapes(m.render()); }

uikit::term::Cmd Press(Model& m, const std::string& key) {
  uikit::term::KeyMsg msg;
  msg.text = key;
  return m.Update(msg);
}

// The keys the footer names.
std::vector<std::string> FooterKeys(const Model& m) {
  std::vector<std::string> keys;
  for (const auto& h : m.footerCommands()) keys.push_back(h.Key);
  return keys;
}

// Whether a footer names `key`, alone or in a shared cap ("y/enter").
bool Names(const std::vector<std::string>& keys, const std::string& key) {
  for (const auto& cap : keys) {
    if (cap == key) return true;
    for (const auto& part : sys::Split(cap, "/")) {
      if (part == key) return true;
    }
  }
  return false;
}

// The wizard at its image step, the recipe's tuned image found missing.
Model WizardAtTunedOffer() {
  const std::string tuned(installer::r2TunedImages[0].Tag);
  Model m = testing::WizardWith(testing::Plan({testing::Choice("r", "AVAILABLE", tuned)}, "r"), 80);
  m.height = 200;
  (void)Press(m, "enter");
  (void)Press(m, "1");
  (void)m.Update(wizardImageCheckMsg{m.wizardImageRef, false});
  return m;
}

// The image manager's tuned-image install, opened as its menu item opens it.
Model ImageManagerAtTunedInstall() {
  Model m = NewWithConfig(config::Config{});
  m.width = 80;
  m.height = 200;
  testing::Activate(m, "im_install_tuned_from_cloudflare");
  return m;
}

// The tested-model installer's detail of a recipe whose tuned image the
// image check found missing.
Model TestedInstallerAtMissingTunedImage() {
  Model m = NewWithConfig(config::Config{});
  m.width = 200;
  m.height = 200;
  testing::Activate(m, "mm_install_builtin_model");
  const installer::HWFacts hw = testing::DualB70();
  (void)m.Update(biListMsg{hw, runtimeops::ListBuiltinModelOptions(hw)});
  for (size_t i = 0; i < m.biList.size(); i++) {
    if (installer::ClassifyImageAcquisition(m.biList[i].Image) == installer::kAcquireTunedR2) {
      m.biCursor = static_cast<int>(i);
      break;
    }
  }
  const std::string image = m.biList.at(m.biCursor).Image;
  EXPECT_EQ(installer::ClassifyImageAcquisition(image), installer::kAcquireTunedR2) << image;
  (void)Press(m, "enter");
  (void)m.Update(biImageCheckMsg{m.biJob, image, false});
  return m;
}

// Download host settings none of which a download can use.
struct Setting {
  const char* what;
  std::optional<std::string> value;  ///< nullopt: unset
};
const Setting kUnusable[] = {
    {"unset", std::nullopt},
    {"blank", "  "},
    {"plain http to a host that is not this one", "http://r2.example.test"},
};
const std::string kSetting(installer::kTunedImageURLEnv);

TEST(FitTexts, TheWizardOffersNoTunedInstallWithoutADownloadHost) {
  for (const auto& s : kUnusable) {
    SCOPED_TRACE(s.what);
    testkit::ScopedEnv env(kSetting, s.value);
    Model m = WizardAtTunedOffer();
    ASSERT_EQ(m.wizardImagePhase, wizardImageR2Offer);
    const std::string frame = FrameText(m);
    // Said up front, with the setting to mend it.
    EXPECT_NE(frame.find("Cloudflare R2 install is not available"), std::string::npos) << frame;
    EXPECT_NE(frame.find(kSetting), std::string::npos) << frame;
    // Offered neither in the footer nor in the card, and not taken.
    EXPECT_FALSE(Names(FooterKeys(m), "y")) << frame;
    EXPECT_EQ(frame.find("Press y"), std::string::npos) << frame;
    EXPECT_EQ(frame.find("y install"), std::string::npos) << frame;
    for (const char* key : {"y", "enter"}) {
      EXPECT_FALSE(Press(m, key)) << key;
      EXPECT_EQ(m.wizardImagePhase, wizardImageR2Offer) << key;
    }
    // What the footer does name acts.
    EXPECT_TRUE(Names(FooterKeys(m), "n"));
    (void)Press(m, "n");
    EXPECT_EQ(m.wizardImagePhase, wizardImageContinuing);
  }
  // With a usable host the install is offered and starts on "y".
  testkit::ScopedEnv env(kSetting, "https://r2.example.test");
  Model m = WizardAtTunedOffer();
  EXPECT_TRUE(Names(FooterKeys(m), "y"));
  EXPECT_EQ(FrameText(m).find("not available"), std::string::npos) << FrameText(m);
  EXPECT_TRUE(Press(m, "y"));
  EXPECT_EQ(m.wizardImagePhase, wizardImageAcquiring);
}

TEST(FitTexts, TheImageManagerOffersNoTunedInstallWithoutADownloadHost) {
  for (const auto& s : kUnusable) {
    SCOPED_TRACE(s.what);
    testkit::ScopedEnv env(kSetting, s.value);
    Model m = ImageManagerAtTunedInstall();
    ASSERT_TRUE(m.imgActive);
    ASSERT_EQ(m.imgMode, imgModeR2);
    const std::string frame = FrameText(m);
    EXPECT_NE(frame.find("Cloudflare R2 install is not available"), std::string::npos) << frame;
    EXPECT_NE(frame.find(kSetting), std::string::npos) << frame;
    // Only going back is offered, and nothing else starts a fetch.
    const auto keys = FooterKeys(m);
    for (const char* key : {"y", "enter", "↑", "j"}) EXPECT_FALSE(Names(keys, key)) << key;
    EXPECT_TRUE(Names(keys, "esc"));
    EXPECT_EQ(frame.find("enter fetches"), std::string::npos) << frame;
    for (const char* key : {"y", "enter", "down", "r"}) {
      EXPECT_FALSE(Press(m, key)) << key;
      EXPECT_EQ(m.imgR2Phase, imgR2Choose) << key;
      EXPECT_FALSE(m.imgRunning) << key;
    }
    (void)Press(m, "esc");
    EXPECT_FALSE(m.imgActive);
  }
  // With a usable host the choice is offered and fetches its manifest.
  testkit::ScopedEnv env(kSetting, "https://r2.example.test");
  Model m = ImageManagerAtTunedInstall();
  EXPECT_TRUE(Names(FooterKeys(m), "enter"));
  EXPECT_TRUE(Press(m, "enter"));
  EXPECT_EQ(m.imgR2Phase, imgR2Fetching);
}

// The tested-model installer sends a missing tuned image to Check for
// Varnex update only while that screen can install it; without a usable
// download host it says so, with the setting, as the install screens do.
TEST(FitTexts, TheTestedModelInstallerNamesTheMissingDownloadHost) {
  const std::string road = "Run Check for Varnex update under Installer / Setup";
  for (const auto& s : kUnusable) {
    SCOPED_TRACE(s.what);
    testkit::ScopedEnv env(kSetting, s.value);
    Model m = TestedInstallerAtMissingTunedImage();
    ASSERT_EQ(m.biPhase, biPhaseDetail);
    const std::string frame = FrameText(m);
    EXPECT_NE(frame.find("MISSING"), std::string::npos) << frame;
    EXPECT_NE(frame.find("Cloudflare R2 install is not available"), std::string::npos) << frame;
    EXPECT_NE(frame.find("Set " + kSetting + " to the host's https address"), std::string::npos)
        << frame;
    // Not sent, unconditionally, to a screen that must fail.
    EXPECT_EQ(frame.find(road), std::string::npos) << frame;
    EXPECT_EQ(frame.find("Check for Varnex update under Installer / Setup; the tuned image"),
              std::string::npos)
        << frame;
    EXPECT_NE(frame.find("Once it is set, Check for Varnex update under Installer / Setup installs"),
              std::string::npos)
        << frame;
  }
  testkit::ScopedEnv env(kSetting, "https://r2.example.test");
  Model m = TestedInstallerAtMissingTunedImage();
  const std::string flat = FrameText(m);
  EXPECT_NE(flat.find(road), std::string::npos) << FrameText(m);
  EXPECT_EQ(flat.find("not available"), std::string::npos) << FrameText(m);
}

// A frame's words in one line: card borders and line breaks gone, so a
// sentence broken over lines reads whole.
std::string Flat(std::string frame) {
  for (size_t at = frame.find("│"); at != std::string::npos; at = frame.find("│", at)) {
    frame.replace(at, std::string("│").size(), " ");
  }
  return sys::Join(sys::Fields(frame), " ");
}

// Every other screen that finds a tuned image missing sends the user to
// Check for Varnex update only while it can install it: the wizard going on
// without the image, the wizard's model check and the start's confirmation.
TEST(FitTexts, NoScreenSendsAMissingTunedImageToAnUpdateThatCannotInstallIt) {
  const std::string tuned(installer::r2TunedImages[0].Tag);
  const std::string road = "Check for Varnex update under Installer / Setup; the tuned image";
  struct State {
    const char* name;
    std::function<std::string()> frame;
  };
  const State states[] = {
      {"the wizard going on without the image",
       [] {
         Model m = WizardAtTunedOffer();
         (void)Press(m, "n");
         EXPECT_EQ(m.wizardImagePhase, wizardImageContinuing);
         return FrameText(m);
       }},
      {"the wizard's model check",
       [tuned] {
         Model m = WizardAtTunedOffer();
         m.wizardScreen = wizardScreenModelCheck;
         m.wizardModelCheckPhase = wizardCheckNotFound;
         m.wizardModelCheck.emplace();
         m.wizardModelCheck->Source = "org/model";
         m.wizardRecipeImageAbsent = tuned;
         return FrameText(m);
       }},
      {"the start's confirmation",
       [tuned] {
         runtimeops::StartPlan p;
         p.Startable = true;
         p.ActiveProfilePath = "/home/u/varnex/profiles/generated/p.env";
         p.Container = "vllm-p";
         p.Image = tuned;
         p.Port = "8000";
         return sys::Join(startConfirmBody(p, 76), "\n");
       }},
  };
  for (const auto& st : states) {
    SCOPED_TRACE(st.name);
    for (const auto& s : kUnusable) {
      SCOPED_TRACE(s.what);
      testkit::ScopedEnv env(kSetting, s.value);
      const std::string flat = Flat(st.frame());
      EXPECT_EQ(flat.find(road), std::string::npos) << flat;
      EXPECT_NE(flat.find(kSetting), std::string::npos) << flat;
      EXPECT_NE(flat.find("Once it is set, Check for Varnex update under Installer / Setup installs"),
                std::string::npos)
          << flat;
    }
    testkit::ScopedEnv env(kSetting, "https://r2.example.test");
    const std::string flat = Flat(st.frame());
    EXPECT_NE(flat.find(road), std::string::npos) << flat;
    EXPECT_EQ(flat.find(kSetting), std::string::npos) << flat;
  }
}

}  // namespace fit_texts_test
}  // namespace
}  // namespace varnex::frontend
