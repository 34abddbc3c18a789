#include "internal/frontend/wizard/image_step.hpp"

#include <algorithm>

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/wizard/steps.hpp"
#include "internal/frontend/wizard/wizard.hpp"
#include "internal/installer/images/imageref.hpp"
#include "internal/installer/images/pull.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/text.hpp"
#include "uikit/layout/layout.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

namespace term = uikit::term;
namespace layout = uikit::layout;

namespace {

std::string imageOrDash(const Model& m) {
  if (sys::TrimSpace(m.wizardImageRef).empty()) return "—";
  return safeText(m.wizardImageRef);
}

void appendWrapped(Lines& body, const std::string& value, int w) {
  for (auto& l : layout::wrapValueLines(safeText(value), w, 2)) body.push_back(std::move(l));
}

int bodyWidth(int width) { return std::max(width - 4, 8); }

const char* kPressContinue =
    "Press enter to continue to the eager image build, or esc to return to the installer menu.";

// The card of a reference that could not be resolved: its error, its
// class's remedy, no log.
Lines renderResolveFailure(const Model& m, int width) {
  const int w = bodyWidth(width);
  const bool tuned = m.wizardImageSource == installer::kAcquireTunedR2;
  const auto sel = selectedRecipeRef(m, m.wizardSelectedID);
  Lines body = {tuned ? "Cloudflare R2 install failed:" : "Image pull failed:"};
  appendWrapped(body, m.wizardImageRef, w);
  body.insert(body.end(), {"", "Error:"});
  appendWrapped(body, sel.err, w);
  body.insert(body.end(), {"", "Log:"});
  appendWrapped(body, "", w);
  body.insert(body.end(), {"", "Acquire it before launch:"});
  const std::string image = sys::TrimSpace(m.wizardImageRef).empty() ? "—" : m.wizardImageRef;
  appendWrapped(body, installer::AcquireRemediation(image), w);
  body.push_back("");
  body.push_back(layout::Truncate(kPressContinue, w));
  return wizardCard(m, width,
                    tuned ? "Install / repair stack — tuned image install failed"
                          : "Install / repair stack — image pull failed",
                    body, 2);
}

}  // namespace

SelectedRecipeRef selectedRecipeRef(const Model& m, const std::string& recipeID) {
  SelectedRecipeRef out;
  if (!m.wizardPlan) {
    out.err = "no plan";
    return out;
  }
  for (const auto& c : m.wizardPlan->Choices) {
    if (c.Recipe.ID != recipeID) continue;
    out.recipe = c.Recipe;
    auto ref = installer::ResolveImageRef("", c.Recipe.Image);
    if (ref.ok()) {
      out.ref = *ref;
    } else {
      out.err = ref.error().message();
    }
    return out;
  }
  out.err = "unknown recipe " + recipeID;
  return out;
}

term::Cmd runWizardImageCheckCmd(const std::string& ref,
                                 std::shared_ptr<const installer::ImageRunner> runner) {
  return term::Cmd([ref, runner]() -> term::Msg {
    auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(12));
    return wizardImageCheckMsg{ref, installer::ImageExists(ctx, runner.get(), ref)};
  });
}

term::Cmd enterImageCheck(Model& m, const std::string& recipeID) {
  m.wizardSelectedID = recipeID;
  m.wizardScreen = wizardScreenImage;
  const auto sel = selectedRecipeRef(m, recipeID);
  if (!sel.err.empty()) {
    m.wizardImageRef = sel.recipe.Image;
    m.wizardImageSource = installer::ClassifyImageAcquisition(sel.recipe.Image);
    m.wizardImagePhase = wizardImageAcquired;
    return {};
  }
  m.wizardImageRef = sel.ref;
  m.wizardImageSource = installer::ClassifyImageAcquisition(sel.ref);
  m.wizardImagePhase = wizardImageChecking;
  return runWizardImageCheckCmd(sel.ref, m.instImageRunner);
}

term::Cmd handleWizardImageKey(Model& m, const std::string& key) {
  const bool go = key == "c" || key == "enter";
  const bool back = key == "esc" || key == "backspace";
  switch (m.wizardImagePhase) {
    case wizardImageInstalled:
    case wizardImageContinuing:
    case wizardImageAcquired:
      if (go) return enterEagerCheck(m);
      if (back) closeWizard(m);
      return {};
    case wizardImageMissing:
    case wizardImageR2Offer:
      if (key == "y" || key == "enter") return startWizardImageAcquire(m);
      if (key == "n") m.wizardImagePhase = wizardImageContinuing;
      if (back) m.wizardScreen = wizardScreenRecipes;
      return {};
    case wizardImageLocalOnly:
      if (go) return enterEagerCheck(m);
      if (back) m.wizardScreen = wizardScreenRecipes;
      return {};
    default:
      // Checking and acquiring take no key.
      return {};
  }
}

Lines renderWizardImage(const Model& m, int width) {
  const std::string recipe = safeText(m.wizardSelectedID);
  const std::string image = imageOrDash(m);
  switch (m.wizardImagePhase) {
    case wizardImageChecking:
      return wizardCard(m, width, "Install / repair stack — image check",
                        {"Recipe selected: " + recipe, "Image: " + image, "",
                         "Checking whether the recipe image is already installed…"},
                        0);
    case wizardImageInstalled:
      return wizardCard(m, width, "Install / repair stack — image installed",
                        {"Recipe selected: " + recipe, "Image: " + image + "  [INSTALLED]", "",
                         "The recipe image is already installed — continuing without a pull.", "",
                         kPressContinue},
                        1);
    case wizardImageMissing:
      return wizardCard(m, width, "Install / repair stack — image missing",
                        {"Recipe selected: " + recipe, "Recipe image not installed:", "  " + image, "",
                         "Pull it now (exact pinned tag)?", "",
                         "Press y to pull, n to continue without it, or esc to go back."},
                        2);
    case wizardImageContinuing:
      return wizardCard(m, width, "Install / repair stack — continuing without image",
                        {"Recipe selected: " + recipe, "Image: " + image, "",
                         "Continuing WITHOUT the image installed. Acquire it before launch:",
                         "  " + safeText(installer::AcquireRemediation(image)), "", kPressContinue},
                        2);
    case wizardImageAcquiring:
      return renderWizardPulling(m, width);
    case wizardImageR2Offer:
      return wizardCard(
          m, width, "Install / repair stack — install tuned image from Cloudflare R2",
          {"Recipe selected: " + recipe, "Tuned runtime image not installed:", "  " + image, "",
           "This is a local-only tag and is NOT registry-pullable. Install it from",
           "Cloudflare R2 now (download → SHA256 verify → docker load)?", "",
           "Press y to install from Cloudflare R2, n to continue without it, or esc to go back."},
          2);
    case wizardImageLocalOnly:
      return wizardCard(
          m, width, "Install / repair stack — local image not pullable",
          {"Recipe selected: " + recipe, "Recipe image not installed:", "  " + image, "",
           safeText(installer::LocalImageNotPullableMsg(sys::TrimSpace(m.wizardImageRef))), "",
           "It is not registry-pullable and Varnex has no install source for it.",
           "Press esc to choose another recipe, or enter to continue without it."},
          2);
    default:
      return renderWizardAcquireResult(m, width);
  }
}

Lines renderWizardAcquireResult(const Model& m, int width) { return renderResolveFailure(m, width); }

term::Cmd startWizardImageAcquire(Model&) { return {}; }

Lines renderWizardPulling(const Model& m, int width) {
  return wizardCard(m, width, "Install / repair stack — pulling image", {}, 0);
}

std::vector<MessageHook> wizardImageMessages() {
  return {OnMessage<wizardImageCheckMsg>([](Model& m, const wizardImageCheckMsg& msg) {
    if (!wizardAt(m, wizardScreenImage, wizardImageChecking) || msg.ref != m.wizardImageRef) {
      return term::Cmd{};
    }
    if (msg.exists) {
      m.wizardImagePhase = wizardImageInstalled;
      return term::Cmd{};
    }
    m.wizardImageSource = installer::ClassifyImageAcquisition(m.wizardImageRef);
    if (m.wizardImageSource == installer::kAcquireTunedR2) {
      m.wizardImagePhase = wizardImageR2Offer;
    } else if (m.wizardImageSource == installer::kAcquireLocalOnly) {
      m.wizardImagePhase = wizardImageLocalOnly;
    } else {
      m.wizardImagePhase = wizardImageMissing;
    }
    return term::Cmd{};
  })};
}

}  // namespace varnex::frontend
