/*
 * Takes the wizard from a generated profile to an active one: it builds a dry-run launch preview
 * with its snapshot files, then writes the active-profile marker on Enter, and then hands over to
 * the launch screen. Both steps have a running phase in which a command works on captured copies
 * and answers with a message, and the hooks drop answers that are out of date. The profile's path
 * links the screens: launchProfilePath supplies it to the cards and to the marker. No container is
 * started by these two steps.
 */
#include "internal/frontend/wizard/launch_step.hpp"

#include "internal/frontend/jobs/running.hpp"
#include "internal/frontend/wizard/card_text.hpp"
#include "internal/frontend/wizard/steps.hpp"
#include "internal/frontend/wizard/wizard.hpp"
#include "internal/installer/launch/snapshots.hpp"

namespace varnex::frontend {

namespace term = uikit::term;
namespace card = wizardcard;

namespace {

const char* const kLaunchTitle = "Install / repair stack — launch preview";
const char* const kSetActiveTitle = "Install / repair stack — set active profile";

Lines renderWizardLaunchDone(const Model& m, int width, int w) {
  // Stands in when no preview is stored, so the card is drawn with empty values instead of
  // dereferencing an empty optional.
  static const installer::LaunchPreview kNone;
  const auto& p = m.wizardLaunchPreview ? *m.wizardLaunchPreview : kNone;
  Lines body = {"Launch preview generated:", "", "Profile:"};
  card::value(body, p.ProfilePath, w);
  body.insert(body.end(), {"", "Container:"});
  card::value(body, p.Container, w);
  body.insert(body.end(), {"", "Image:"});
  card::value(body, p.Image, w);
  body.insert(body.end(), {"", "Model:"});
  card::value(body, p.Model, w);
  body.insert(body.end(), {"", "Preview:"});
  card::command(body, p.Command, w);
  body.insert(body.end(), {"", "Snapshots:"});
  card::value(body, p.SnapshotEnvPath, w);
  card::value(body, p.SnapshotCommandPath, w);
  card::value(body, p.SnapshotProfilePathPath, w);
  body.push_back("");
  card::prose(body, "Press Enter to continue to setting the active profile.", w, 0);
  body.insert(body.end(), {"", "Press esc to return to the installer menu."});
  return wizardCard(m, width, kLaunchTitle, body, 1);
}

Lines renderWizardSetActiveDone(const Model& m, int width, int w) {
  static const SetActiveResult kNone;
  // The path and the marker come from what the command reported, not from the path that was asked
  // for.
  const auto& r = m.wizardSetActiveResult ? *m.wizardSetActiveResult : kNone;
  Lines body = {"Active profile set:", "", "Active profile:"};
  card::value(body, r.ProfilePath, w);
  body.insert(body.end(), {"", "Marker written:"});
  card::value(body, r.MarkerPath, w);
  body.push_back("");
  card::prose(body,
              "Press Enter to continue to the optional launch, or esc to return to the installer "
              "menu.",
              w, 0);
  return wizardCard(m, width, kSetActiveTitle, body, 1);
}

}  // namespace

// The preview's path is preferred, since it names the profile the preview was made from. An empty
// one counts as absent and the profile result's path is used. With neither the answer is "", and
// callers have to expect that.
std::string launchProfilePath(const Model& m) {
  if (m.wizardLaunchPreview && !m.wizardLaunchPreview->ProfilePath.empty()) {
    return m.wizardLaunchPreview->ProfilePath;
  }
  if (m.wizardProfileResult) return m.wizardProfileResult->ProfilePath;
  return "";
}

term::Cmd runWizardLaunchPreviewCmd(const std::string& home, const std::string& profilePath,
                                    const installer::HWFacts& hw) {
  // The closure copies the home, the path and the hardware facts, so a later change to the Model
  // cannot alter a command already on its way.
  return term::Cmd([=]() -> term::Msg {
    const auto roots = installer::ResolveForHome(home);
    // True only when Docker is reachable without the group detour. Reachable and not via SG gives
    // true; reachable via SG gives false, and so does not reachable at all.
    const bool direct = hw.DockerReachable && !hw.DockerReachableViaSG;
    auto gen = installer::GenerateLaunchPreview(profilePath, roots.StateRoot, roots.ModelRoot,
                                                hw.RenderGID, hw.VideoGID, direct);
    // An error travels as text, and an empty text means success; the hook relies on that. The
    // preview is sent along in either case.
    return wizardLaunchMsg{gen.Preview, gen.Err ? gen.Err->message() : std::string()};
  });
}

term::Cmd enterLaunchPreview(Model& m) {
  // Without a generated profile nothing happens: the check comes before the first change, so the
  // screen and phase stay as they were.
  if (!m.wizardProfileResult || m.wizardProfileResult->ProfilePath.empty()) return {};
  m.wizardScreen = wizardScreenLaunch;
  m.wizardLaunchPhase = wizardLaunchRunning;
  // Must be cleared before the new run, because launchProfilePath prefers the preview's path and
  // the running card would otherwise name the profile of an earlier preview.
  m.wizardLaunchPreview.reset();
  m.wizardLaunchErr.clear();
  // Without a plan, default facts are used, so the preview is still attempted.
  const installer::HWFacts hw = m.wizardPlan ? m.wizardPlan->HW : installer::HWFacts{};
  return tagWizardRequest<wizardLaunchMsg>(
      m, runWizardLaunchPreviewCmd(m.resolveHome(), m.wizardProfileResult->ProfilePath, hw));
}

// The marker is written when the returned command runs, not when this function is called. As with
// the preview, an empty error text stands for success.
term::Cmd runWizardSetActiveCmd(const std::string& home, const std::string& profilePath) {
  return term::Cmd([=]() -> term::Msg {
    const auto roots = installer::ResolveWith(home, "", "");
    auto r = installer::SetActiveProfile(roots.StateRoot, roots.ModelRoot, profilePath);
    return wizardSetActiveMsg{{r.ProfilePath, r.MarkerPath},
                              r.Err ? r.Err->message() : std::string()};
  });
}

// Only puts the question on screen and returns an empty command; the marker is not touched until
// Enter leads to startSetActive. Earlier results are cleared so that none shows up in the new
// round.
term::Cmd enterSetActive(Model& m) {
  m.wizardScreen = wizardScreenSetActive;
  m.wizardSetActivePhase = wizardSetActivePrompt;
  m.wizardSetActiveResult.reset();
  m.wizardSetActiveErr.clear();
  return {};
}

term::Cmd startSetActive(Model& m) {
  // The phase changes before the command goes out, so a second Enter is ignored while the marker
  // is being written.
  m.wizardSetActivePhase = wizardSetActiveRunning;
  m.wizardSetActiveResult.reset();
  m.wizardSetActiveErr.clear();
  return tagWizardRequest<wizardSetActiveMsg>(
      m, runWizardSetActiveCmd(m.resolveHome(), launchProfilePath(m)));
}

// Moves on only from the finished preview. While it is being generated every key is ignored, and
// after a failure just esc and backspace do something: they close the wizard.
term::Cmd handleWizardLaunchKey(Model& m, const std::string& key) {
  const bool back = key == "esc" || key == "backspace";
  switch (m.wizardLaunchPhase) {
    case wizardLaunchRunning:
      return {};
    case wizardLaunchDone:
      if (key == "c" || key == "enter") {
        // Guards the next screen, which would have no profile to make active. The key is then
        // simply ignored, and esc still works.
        if (launchProfilePath(m).empty()) return {};
        return enterSetActive(m);
      }
      break;
    default:
      break;
  }
  if (back) closeWizard(m);
  return {};
}

// Enter writes the marker and "s" skips it, and the two ways part here. Only a finished write
// leads on to the launch screen, since that one starts the active profile; after a skip, that
// would still be another one. From the skipped and failed phases the remaining keys close the
// wizard.
term::Cmd handleWizardSetActiveKey(Model& m, const std::string& key) {
  const bool back = key == "esc" || key == "backspace";
  switch (m.wizardSetActivePhase) {
    case wizardSetActivePrompt:
      if (key == "enter") return startSetActive(m);
      if (key == "s") {
        m.wizardSetActivePhase = wizardSetActiveSkipped;
        return {};
      }
      break;
    case wizardSetActiveRunning:
      // Ignoring esc as well keeps the wizard open until the result is known, so the user learns
      // whether the marker was written.
      return {};
    case wizardSetActiveDone:
      if (key == "c" || key == "enter") return enterInstallLaunch(m);
      break;
    default:
      break;
  }
  if (back) closeWizard(m);
  return {};
}

Lines renderWizardLaunch(const Model& m, int width) {
  const int w = card::innerWidth(width);
  switch (m.wizardLaunchPhase) {
    case wizardLaunchRunning: {
      Lines body = {"Launch preview (DRY_RUN):", "", "Profile:"};
      // The preview was cleared on entry, so this path comes from the profile result.
      card::value(body, launchProfilePath(m), w);
      body.insert(body.end(), {"", "Assembling the launch command and writing the snapshot files…",
                               "(no container is started)"});
      return wizardCard(m, width, kLaunchTitle, body, 0);
    }
    case wizardLaunchDone:
      return renderWizardLaunchDone(m, width, w);
    // Takes the failed phase and any without a case of its own. The reason is the text the hook
    // stored.
    default: {
      Lines body = {"Launch preview failed:", "", "Profile:"};
      card::value(body, launchProfilePath(m), w);
      body.insert(body.end(), {"", "Reason:"});
      card::prose(body, m.wizardLaunchErr, w, 2);
      body.insert(body.end(), {"", "No container was started and no active profile was set.", "",
                               "Press esc to return to the installer menu."});
      return wizardCard(m, width, kLaunchTitle, body, 2);
    }
  }
}

// Each phase shows the profile in question, so the user can see which one a key press or a result
// refers to. While asking, running or after a failure it comes from launchProfilePath; once done,
// from the command's result.
Lines renderWizardSetActive(const Model& m, int width) {
  const int w = card::innerWidth(width);
  Lines body;
  switch (m.wizardSetActivePhase) {
    case wizardSetActivePrompt:
      body = {"Set active profile:", "", "Generated profile:"};
      card::value(body, launchProfilePath(m), w);
      body.push_back("");
      card::prose(body, "This makes Varnex use this profile by default.", w, 0);
      body.insert(body.end(), {"", "Press Enter to set active profile.", "Press s to skip for now.",
                               "Press esc to abort."});
      return wizardCard(m, width, kSetActiveTitle, body, 0);
    case wizardSetActiveRunning:
      body = {"Setting active profile:", "", "Generated profile:"};
      card::value(body, launchProfilePath(m), w);
      body.insert(body.end(), {"", "Writing the active-profile marker…"});
      return wizardCard(m, width, kSetActiveTitle, body, 0);
    case wizardSetActiveDone:
      return renderWizardSetActiveDone(m, width, w);
    case wizardSetActiveSkipped:
      body = {"Active profile not changed.", "", "Generated profile:"};
      card::value(body, launchProfilePath(m), w);
      body.push_back("");
      // Start / load model starts the active profile, which is still
      // another one: this profile is selected first.
      card::prose(body,
                  "Start / load model starts the active profile. To start this one later, "
                  "select it first (" +
                      std::string(kProfilesPlace) + "), then Start / load model.",
                  w, 0);
      body.insert(body.end(), {"", "Press esc to return to the installer menu."});
      return wizardCard(m, width, kSetActiveTitle, body, 1);
    // Reached when the command reported an error, and for a phase without a case of its own.
    default:
      body = {"Set active profile failed:", "", "Generated profile:"};
      card::value(body, launchProfilePath(m), w);
      body.insert(body.end(), {"", "Reason:"});
      card::prose(body, m.wizardSetActiveErr, w, 2);
      body.insert(body.end(), {"", "The active profile was not changed.", "",
                               "Press esc to return to the installer menu."});
      return wizardCard(m, width, kSetActiveTitle, body, 2);
  }
}

std::vector<MessageHook> wizardLaunchMessages() {
  return {
      OnMessage<wizardLaunchMsg>([](Model& m, const wizardLaunchMsg& msg) {
        // An answer is taken only on the launch screen, in the running phase and for the current
        // request. This drops one that arrives after the wizard was closed or the preview was
        // started again.
        if (!wizardAt(m, wizardScreenLaunch, wizardLaunchRunning) ||
            !wizardRequestCurrent(m, msg.request)) {
          return term::Cmd{};
        }
        // Stored even when there was an error, so the failed card names the preview's path if it
        // has one and falls back to the profile result's if not.
        m.wizardLaunchPreview = msg.preview;
        if (!msg.err.empty()) {
          m.wizardLaunchErr = msg.err;
          m.wizardLaunchPhase = wizardLaunchFailed;
        } else {
          m.wizardLaunchPhase = wizardLaunchDone;
        }
        return term::Cmd{};
      }),
      OnMessage<wizardSetActiveMsg>([](Model& m, const wizardSetActiveMsg& msg) {
        if (!wizardAt(m, wizardScreenSetActive, wizardSetActiveRunning) ||
            !wizardRequestCurrent(m, msg.request)) {
          return term::Cmd{};
        }
        // The result goes in before the phase changes to done, since that card is drawn from it.
        // On an error the card uses the error text instead.
        m.wizardSetActiveResult = msg.result;
        if (!msg.err.empty()) {
          m.wizardSetActiveErr = msg.err;
          m.wizardSetActivePhase = wizardSetActiveFailed;
        } else {
          m.wizardSetActivePhase = wizardSetActiveDone;
        }
        return term::Cmd{};
      }),
  };
}

}  // namespace varnex::frontend
