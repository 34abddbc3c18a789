#include "internal/frontend/wizard/profile_step.hpp"

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/jobs/job_helpers.hpp"
#include "internal/frontend/jobs/running.hpp"
#include "internal/frontend/runtime/commands.hpp"
#include "internal/frontend/wizard/card_text.hpp"
#include "internal/frontend/wizard/model_check_step.hpp"
#include "internal/frontend/wizard/steps.hpp"
#include "internal/frontend/wizard/wizard.hpp"
#include "internal/runtimeops/profile_files.hpp"
#include "internal/sys/context.hpp"

namespace varnex::frontend {

namespace term = uikit::term;
namespace card = wizardcard;

namespace {

constexpr int kProfileGenSeconds = 12;
const char* const kTitle = "Install / repair stack — profile generation";

// The options generation gets for the typed name, as far as the name goes.
installer::ProfileGenOptions nameOptions(const Model& m) {
  installer::ProfileGenOptions o;
  o.Recipe = selectedRecipe(m);
  o.HW = m.wizardPlan ? m.wizardPlan->HW : installer::HWFacts{};
  o.Paths = installer::ResolveForHome(m.resolveHome());
  o.ProfileName = m.wizardProfileName;
  o.Override = m.wizardOverride;
  return o;
}

// Why no profile can be written under the typed name (the rule of every
// typed name, CheckTypedProfileName), or "". A name with nothing left after
// cleaning takes the recipe's own, as generation does.
std::string nameRefusal(const installer::ProfileGenOptions& o) {
  const installer::TypedProfileName typed = installer::CheckTypedProfileName(o.ProfileName);
  return typed.Name.empty() ? std::string() : typed.Refusal;
}

// The name prompt; `input` is set to the body line of the typed name.
Lines namingBody(const Model& m, int w, int* input) {
  Lines body = {"Profile generation:", "", "Recipe:"};
  card::value(body, m.wizardSelectedID, w);
  body.insert(body.end(), {"", "Profile name:"});
  *input = static_cast<int>(body.size());
  card::value(body, m.wizardProfileName + "_", w);
  // The file the profile gets: the name cleaned, and a number added when
  // a profile of that name exists; a hidden file is refused.
  const installer::ProfileGenOptions o = nameOptions(m);
  std::string base;
  const std::string name = installer::PreviewProfileName(o, &base);
  if (const std::string refusal = nameRefusal(o); !refusal.empty()) {
    body.insert(body.end(), {"", "This name cannot be used:"});
    card::prose(body, refusal, w, 2);
  } else {
    body.insert(body.end(), {"", "Will be written as:"});
    card::value(body, sys::JoinPath(o.Paths.GeneratedProfilesDir(), name + ".env"), w);
    if (name != base) {
      card::prose(body, "(a profile named " + base + " exists, so a number is added)", w, 2);
    }
    const std::string cleaned =
        runtimeops::CleanedNameNote(runtimeops::CheckTypedProfileName(m.wizardProfileName), name);
    if (!cleaned.empty()) card::prose(body, cleaned, w, 2);
  }
  if (m.wizardProfileName.size() >= kWizardProfileNameLimit) {
    card::prose(body, "(a name holds at most 64 characters; more are not taken)", w, 2);
  }
  body.insert(body.end(), {"", "Press enter to generate, or edit the name.",
                           "Backspace edits · ctrl+u clears · esc goes back."});
  return body;
}

Lines generatingBody(const Model& m, int w) {
  Lines body = {"Profile generation:", "", "Profile name:"};
  card::value(body, m.wizardProfileName, w);
  body.insert(body.end(), {"", "Generating the launch profile… please wait."});
  return body;
}

// Why the profile references the remote model, from where the model step
// was left: the step keeps its phase while the profile step runs.
std::string remoteModelReason(const Model& m) {
  if (m.wizardModelCheckPhase == wizardCheckDownloadFailed) {
    return "The local model download failed, so the profile references the remote model.";
  }
  if (m.wizardModelCheckPhase == wizardCheckDownloaded && m.wizardDownloadResult &&
      m.wizardDownloadResult->AllowHFFallback) {
    return "The downloaded model did not verify, so the profile references the remote model.";
  }
  return "You chose to skip the local model download.";
}

Lines renderWizardProfileDone(const Model& m, int width, int w) {
  static const installer::ProfileGenResult kNone;
  const auto& r = m.wizardProfileResult ? *m.wizardProfileResult : kNone;
  Lines body = {"Profile generated:"};
  card::value(body, r.ProfilePath, w);
  body.insert(body.end(), {"", "Model source:"});
  if (r.LocalModel) {
    body.push_back("  local model");
    card::value(body, r.Model, w);
  } else {
    body.push_back("  remote model reference");
    card::value(body, sys::TrimSpace(r.ModelSource).empty() ? r.Model : r.ModelSource, w);
    body.insert(body.end(), {"", "Local model:", "  not downloaded"});
  }
  body.insert(body.end(), {"", "Image:"});
  card::value(body, r.Image, w);
  if (!r.LocalModel) {
    body.insert(body.end(), {"", "Note:"});
    card::prose(body, remoteModelReason(m), w, 2);
    card::prose(body, "Download the model before launch for fully local/offline startup.", w, 2);
  }
  if (r.Overridden) {
    body.insert(body.end(),
                {"", "OVERRIDE: hardware requirements were not met — verify before launch."});
  }
  body.push_back("");
  card::prose(body,
              "Press enter to continue to the DRY_RUN launch preview, or esc to return to the "
              "installer menu.",
              w, 0);
  return wizardCard(m, width, kTitle, body, r.Overridden ? 2 : 1);
}

Lines renderWizardProfileRefused(const Model& m, int width, int w) {
  Lines body = {"Profile generation refused:", "", "Recipe:"};
  card::value(body, m.wizardSelectedID, w);
  body.insert(body.end(), {"", "Reason:"});
  card::prose(body, m.wizardProfileResult ? m.wizardProfileResult->RefusalMsg : std::string(), w,
              2);
  body.insert(body.end(), {"", "No profile was written.", ""});
  card::prose(body,
              wizardProfileOverridable(m)
                  ? "Press o to be asked about the unsafe override, or esc to return to "
                    "the installer menu."
                  : "Press esc to return to the installer menu.",
              w, 0);
  return wizardCard(m, width, kTitle, body, 2);
}

Lines renderWizardProfileOverride(const Model& m, int width) {
  return wizardCard(
      m, width, kOverrideTitle,
      overrideConfirmLines(
          safeText(m.wizardSelectedID),
          safeText(m.wizardProfileResult ? m.wizardProfileResult->RefusalMsg : std::string()),
          kOverrideQuant),
      2);
}

}  // namespace

bool wizardProfileOverridable(const Model& m) {
  return m.wizardProfileResult && !m.wizardOverride &&
         m.wizardProfileResult->Refusal == installer::kRefusalQuantUnsupported;
}

term::Cmd enterProfileName(Model& m) {
  m.wizardScreen = wizardScreenProfile;
  m.wizardProfilePhase = wizardProfileNaming;
  m.wizardProfileName = "from_" + m.wizardSelectedID;
  m.wizardProfileResult.reset();
  return {};
}

term::Cmd handleWizardProfileNameKey(Model& m, const std::string& key) {
  if (key == "esc") {
    // Back to the model check as the user left it.
    m.wizardScreen = wizardScreenModelCheck;
    return {};
  }
  if (key == "enter") {
    // A refused name stays for editing; the prompt says why.
    if (!nameRefusal(nameOptions(m)).empty()) return {};
    return startProfileGen(m);
  }
  editTextInput(m.wizardProfileName, key, kWizardProfileNameLimit);
  return {};
}

term::Cmd startProfileGen(Model& m) {
  m.wizardProfilePhase = wizardProfileGenerating;
  m.wizardProfileResult.reset();
  const installer::HWFacts hw = m.wizardPlan ? m.wizardPlan->HW : installer::HWFacts{};
  return trackJob({"the profile generation from " + m.wizardSelectedID, kProfilesPlace},
                  tagWizardRequest<wizardProfileMsg>(
                      m, runWizardProfileGenCmd(m.resolveHome(), selectedRecipe(m), hw,
                                                m.wizardProfileName, m.wizardOverride,
                                                m.wizardAllowHF, m.instImageRunner, nowRFC3339())));
}

term::Cmd runWizardProfileGenCmd(const std::string& home, const installer::Recipe& recipe,
                                 const installer::HWFacts& hw, const std::string& name,
                                 bool override_, bool allowRemote,
                                 std::shared_ptr<const installer::ImageRunner> images,
                                 const std::string& generatedAt) {
  return term::Cmd([=]() -> term::Msg {
    auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(kProfileGenSeconds));
    const auto roots = installer::ResolveForHome(home);
    installer::RunnerImageProber prober(ctx, images.get(), roots);
    installer::ProfileGenOptions o;
    o.Recipe = recipe;
    o.HW = hw;
    o.Paths = roots;
    o.ProfileName = name;
    o.Override = override_;
    o.AllowRemoteModel = allowRemote;
    o.AllowMissingImage = false;
    // The wizard's model step offers the skip, except for a recipe that
    // runs offline (which needs the local model).
    if (!installer::recipeForcesOffline(recipe)) {
      o.ModelMissingWay =
          "Download the model first, or choose to skip the local model download (s on the "
          "model step) to reference the remote model repo id.";
    }
    o.Prober = &prober;
    o.GeneratedAt = generatedAt;
    return wizardProfileMsg{installer::GenerateProfile(o)};
  });
}

term::Cmd handleWizardProfileKey(Model& m, const std::string& key) {
  const bool back = key == "esc" || key == "backspace";
  switch (m.wizardProfilePhase) {
    case wizardProfileNaming:
      return handleWizardProfileNameKey(m, key);
    case wizardProfileGenerating:
      return {};
    case wizardProfileWritten:
      if (key == "c" || key == "enter") return enterLaunchPreview(m);
      if (back) closeWizard(m);
      return {};
    case wizardProfileOverrideAsk:
      // Only "y" proceeds: Enter, as "n", takes the default and cancels.
      if (answerOf(key) == Answer::kYes) {
        m.wizardOverride = true;
        return startProfileGen(m);
      }
      if (answerOf(key) == Answer::kNo || key == "esc") m.wizardProfilePhase = wizardProfileRefused;
      return {};
    default:
      if (key == "o" && wizardProfileOverridable(m)) {
        m.wizardProfilePhase = wizardProfileOverrideAsk;
        return {};
      }
      if (back) closeWizard(m);
      return {};
  }
}

Lines renderWizardProfile(const Model& m, int width) {
  const int w = card::innerWidth(width);
  switch (m.wizardProfilePhase) {
    case wizardProfileNaming: {
      int input = -1;
      return wizardCard(m, width, kTitle, namingBody(m, w, &input), 0);
    }
    case wizardProfileGenerating:
      return wizardCard(m, width, kTitle, generatingBody(m, w), 0);
    case wizardProfileWritten:
      return renderWizardProfileDone(m, width, w);
    case wizardProfileOverrideAsk:
      return renderWizardProfileOverride(m, width);
    default:
      return renderWizardProfileRefused(m, width, w);
  }
}

Body wizardProfileBody(const Model& m, int width) {
  if (m.wizardProfilePhase != wizardProfileNaming) return plainBody(renderWizardProfile(m, width));
  int input = -1;
  const Lines body = namingBody(m, card::innerWidth(width), &input);
  return wizardInputCard(m, width, kTitle, body, 0, input);
}

std::vector<MessageHook> wizardProfileMessages() {
  return {
      OnMessage<wizardProfileMsg>([](Model& m, const wizardProfileMsg& msg) {
        if (!wizardAt(m, wizardScreenProfile, wizardProfileGenerating) ||
            !wizardRequestCurrent(m, msg.request)) {
          return term::Cmd{};
        }
        m.wizardProfileResult = msg.result;
        m.wizardProfilePhase = msg.result.Refused ? wizardProfileRefused : wizardProfileWritten;
        return term::Cmd{};
      }),
  };
}

std::vector<TextInput> wizardProfileInputs() {
  return {TextInput{"wizard_profile_name",
                    [](const Model& m) {
                      return m.wizardActive && !wizardLoading(m) && !m.wizardOverrideConfirm &&
                             m.wizardScreen == wizardScreenProfile &&
                             m.wizardProfilePhase == wizardProfileNaming;
                    },
                    handleWizardProfileNameKey}};
}

}  // namespace varnex::frontend
