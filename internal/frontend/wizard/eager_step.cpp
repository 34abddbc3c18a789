/*
 * Carries the wizard from a chosen base image to the model step: it asks whether an eager variant
 * can be built, offers the build, runs it as a streamed job and shows the outcome.
 * wizardEagerPhase drives it all: checking leads to an offer or a skip card, the offer to building
 * or skipped, and building to built. The Docker work runs inside a command or the stream's job, on
 * copied values, and comes back as messages. Each hook first tests that the wizard is still at the
 * phase its message belongs to, so late messages change nothing. The render functions only read
 * the Model.
 */
#include "internal/frontend/wizard/eager_step.hpp"

#include <algorithm>

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/jobs/job_helpers.hpp"
#include "internal/frontend/wizard/steps.hpp"
#include "internal/frontend/wizard/wizard.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/text.hpp"
#include "uikit/layout/layout.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

namespace term = uikit::term;
namespace layout = uikit::layout;

namespace {

// Picks the Model members that the shared stream helpers work on, so startStream and the accept
// functions act on this step's output, spinner, elapsed time and channel and not on those of
// another job.
StreamFields<eagerEvent> eagerFields(Model& m) {
  return {m.wizardEagerLines, m.wizardEagerSpin, m.wizardEagerElapsed, m.wizardEagerCh};
}

// Text width inside a card: four columns less than the card, but at least 8. A width of 80 gives
// 76; a width of 10 would give 6 and is raised to 8, so wrapping and truncation never get a zero
// or negative width.
int innerWidth(int width) { return std::max(width - 4, 8); }

// Passes the value through safeText before wrapping it, so callers hand over raw Model or result
// strings. Lines are appended, so the order of calls is the order on the card.
void appendValue(Lines& body, const std::string& value, int w) {
  for (auto& l : layout::wrapValueLines(safeText(value), w, 2)) body.push_back(std::move(l));
}

// A reference made only of spaces counts as missing and gives the dash. Any other is returned as
// it is, untrimmed and without safeText, which stays the caller's job.
std::string baseOrDash(const Model& m) {
  return sys::TrimSpace(m.wizardImageRef).empty() ? std::string("—") : m.wizardImageRef;
}

// The keys named here have to match the default branch of handleWizardEagerKey. At 81 characters
// the text is longer than the 76 columns inside an 80-column card, so the cards wrap it instead of
// pushing it as one line.
const char* kPressContinue =
    "Press enter to continue to model storage, or esc to return to the installer menu.";

}  // namespace

// The command runs after this function has returned, so it holds copies; the copied shared_ptr
// keeps the runner alive while the installer calls use its raw pointer. The one 12-second context
// covers both Docker questions together, not 12 seconds each.
term::Cmd runWizardEagerCheckCmd(const std::string& home,
                                 std::shared_ptr<const installer::ImageRunner> runner,
                                 const std::string& base) {
  return term::Cmd([home, runner, base]() -> term::Msg {
    auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(12));
    const auto paths = installer::ResolveWith(home, "", "");
    // Only a look: the build context is written by the build, after its yes.
    wizardEagerCheckMsg msg;
    // The base goes back with the answer so that the hook can compare it with the reference
    // selected by then.
    msg.base = base;
    msg.status =
        installer::EagerBuildEligibility(ctx, runner.get(), paths, false, base, &msg.dockerErr);
    // When no tag can be derived, eagerTag stays empty and the presence question is skipped. A
    // buildable base is then still offered, and startWizardEagerBuild names the base instead of
    // the tag in its job note.
    auto tag = installer::EagerImageTag(base);
    if (tag.ok()) msg.eagerTag = *tag;
    // An eager image already built is not offered again as if it were not.
    if (msg.status == installer::kEagerBuildable && tag.ok()) {
      msg.present = installer::CheckImagePresence(ctx, runner.get(), *tag).Present;
    }
    return msg;
  });
}

// Clears what an earlier visit left behind, so no old result, tag, output or log path shows up on
// the new cards. wizardImageRef must already be set: it is the base to check and also the value
// the answer is matched against.
term::Cmd enterEagerCheck(Model& m) {
  m.wizardScreen = wizardScreenEager;
  m.wizardEagerPhase = wizardEagerChecking;
  m.wizardEagerStatus = installer::kEagerBuildable;
  m.wizardEagerDockerErr.clear();
  m.wizardEagerResult.reset();
  m.wizardEagerLines.clear();
  m.wizardEagerTag.clear();
  m.wizardEagerPresent = false;
  m.wizardEagerLogPath.clear();
  return runWizardEagerCheckCmd(m.resolveHome(), m.instImageRunner, m.wizardImageRef);
}

// Enters the building phase before the stream starts, because the line, tick and final hooks drop
// whatever arrives outside it. What the job needs is copied into locals first, so the job itself
// never reads the Model.
term::Cmd startWizardEagerBuild(Model& m) {
  m.wizardEagerPhase = wizardEagerBuilding;
  const std::string home = m.resolveHome();
  // One stamp serves both the path shown on the card and the job. Reading the clock again inside
  // the job could give a second name, and the card would then point at the wrong log.
  const std::string stamp = fileNameStamp(std::chrono::system_clock::now());
  m.wizardEagerLogPath = installer::EagerBuildLogPath(installer::ResolveWith(home, "", ""), stamp);
  const std::string base = m.wizardImageRef;
  const std::string tag = m.wizardEagerTag;
  auto runner = m.instEagerRunner;
  return startStream<wizardEagerLineMsg, wizardEagerMsg, wizardEagerTickMsg>(
      eagerFields(m), tag.empty() ? std::string() : "image " + tag,
      imageJobNote("the eager image build of " + (tag.empty() ? base : tag)),
      [home, runner, base, stamp](const StreamEmit& emit) {
        // The limit is half an hour, and it starts counting when the job runs, not when y is
        // pressed.
        auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(1800));
        const auto paths = installer::ResolveWith(home, "", "");
        // The build context is written now, after the yes.
        if (auto written = installer::EnsureEagerContext(paths); !written.ok()) {
          // Returning here keeps the build from starting without its context. The result is filled
          // in by hand so that the failure card still has a base, a log path and a reason; a tag
          // that cannot be derived becomes an empty string.
          installer::EagerBuildResult r;
          r.Base = base;
          r.EagerTag = installer::EagerImageTag(base).value_or("");
          r.LogPath = installer::EagerBuildLogPath(paths, stamp);
          r.Err = "could not write the build context " + paths.EagerContextDir() + ": " +
                  written.error().message();
          return r;
        }
        return installer::BuildEagerImageStream(ctx, runner.get(), paths, emit, base, stamp);
      },
      [base, tag, logPath = m.wizardEagerLogPath](const std::string& refusal) {
        // A refusal is turned into an ordinary result with Err set and the same base, tag and log
        // path, so the result card needs no separate case for it.
        installer::EagerBuildResult r;
        r.Base = base;
        r.EagerTag = tag;
        r.Err = refusal;
        r.LogPath = logPath;
        return r;
      });
}

// Keys are ignored while a check or a build is running, so a second build cannot be started over
// the first. In the other phases esc and backspace both close the wizard.
term::Cmd handleWizardEagerKey(Model& m, const std::string& key) {
  const bool back = key == "esc" || key == "backspace";
  switch (m.wizardEagerPhase) {
    case wizardEagerChecking:
    case wizardEagerBuilding:
      return {};
    case wizardEagerOffer:
      // Only "y" builds: Enter, pressed through from the previous card,
      // starts nothing.
      if (key == "y") return startWizardEagerBuild(m);
      // Declining does not move on by itself: it shows the skipped card with kEagerDeclined as the
      // reason, and enter on that card continues.
      if (key == "n") {
        m.wizardEagerStatus = installer::kEagerDeclined;
        m.wizardEagerPhase = wizardEagerSkipped;
      }
      if (back) closeWizard(m);
      return {};
    // Reached in the skipped and built phases. A build that failed continues just like one that
    // worked, because the eager image is optional for the rest of the wizard.
    default:
      if (key == "c" || key == "enter") return enterModelInfo(m);
      if (back) closeWizard(m);
      return {};
  }
}

// Returns one string because splitCard takes its body as text behind the step prefix. The base,
// tag and log path are wrapped so they can be read whole, while output lines are truncated so that
// each keeps to one row.
std::string eagerBuildingBody(const Model& m, int width) {
  const int w = innerWidth(width);
  Lines body = {"Building eager image on base:"};
  appendValue(body, baseOrDash(m) == "—" ? "" : m.wizardImageRef, w);
  body.push_back("Eager tag:");
  appendValue(body, m.wizardEagerTag, w);
  body.push_back("Build log:");
  appendValue(body, m.wizardEagerLogPath, w);
  body.push_back("");
  body.push_back(spinnerFrame(m.wizardEagerSpin) + " building… " +
                 std::to_string(m.wizardEagerElapsed) + "s elapsed (streaming live output below)");
  body.push_back("");
  if (m.wizardEagerLines.empty())
    body.push_back(layout::Truncate("  (waiting for docker output…)", w));
  for (const auto& l : m.wizardEagerLines) body.push_back(layout::Truncate("  " + safeText(l), w));
  return sys::Join(body, "\n");
}

// Draws the end of a build, good or bad. If no result is stored, the base and tag come from the
// Model, so the card can still name what was to be built.
Lines renderWizardEagerResult(const Model& m, int width) {
  const int w = innerWidth(width);
  installer::EagerBuildResult r;
  if (m.wizardEagerResult) {
    r = *m.wizardEagerResult;
  } else {
    r.Base = m.wizardImageRef;
    r.EagerTag = m.wizardEagerTag;
  }
  Lines body;
  if (r.Success) {
    body.push_back("Eager image built:");
    appendValue(body, r.EagerTag, w);
    body.insert(body.end(), {"", "Built on base:"});
    appendValue(body, r.Base, w);
    body.insert(body.end(), {"", "Build log:"});
    appendValue(body, r.LogPath, w);
    body.push_back("");
    for (auto& l : layout::wrapTextLines(kPressContinue, w, 0)) body.push_back(std::move(l));
    return wizardCard(m, width, "Install / repair stack — eager image built", body, 1);
  }
  body.push_back("Eager image build failed:");
  appendValue(body, r.EagerTag, w);
  body.insert(body.end(), {"", "Error:"});
  appendValue(body, r.Err, w);
  // Output appears only on the failure card, and its heading is added only when there are lines to
  // put under it.
  const auto recent = layout::recentResultLines(r.Output);
  if (!recent.empty()) {
    body.insert(body.end(), {"", "Recent output:"});
    for (const auto& l : recent) body.push_back(layout::Truncate("  " + safeText(l), w));
  }
  body.insert(body.end(), {"", "Build log:"});
  appendValue(body, r.LogPath, w);
  body.push_back("");
  for (auto& l : layout::wrapTextLines(kPressContinue, w, 0)) body.push_back(std::move(l));
  return wizardCard(m, width, "Install / repair stack — eager image build failed", body, 2);
}

Lines renderWizardEager(const Model& m, int width) {
  const int w = innerWidth(width);
  // Cleaned here because it is joined straight into card lines, without passing through
  // appendValue.
  const std::string recipe = safeText(m.wizardSelectedID);
  switch (m.wizardEagerPhase) {
    case wizardEagerChecking:
      return wizardCard(m, width, "Install / repair stack — eager build check",
                        {"Recipe selected: " + recipe, "Base image: " + safeText(baseOrDash(m)), "",
                         "Checking whether the eager image can be built…"},
                        0);
    case wizardEagerOffer: {
      Lines body = {"Build the EAGER image (XPU SYCL command-graph capture)?",
                    "",
                    "Recommended on dual B70: ~1.13x single-stream decode, ~1.4-1.5x at",
                    "concurrency up to 4, graceful fallback above. Pointless on a single",
                    "card. Builds on top of the pinned base (~1-3 min):",
                    "Base image:"};
      appendValue(body, m.wizardImageRef, w);
      body.push_back("Eager tag:");
      appendValue(body, m.wizardEagerTag, w);
      body.push_back("");
      body.push_back("Press y to build, n to skip, or esc to return to the installer menu.");
      return wizardCard(m, width, "Install / repair stack — eager image build", body, 2);
    }
    case wizardEagerSkipped: {
      Lines body = {"Recipe selected: " + recipe, "Base image:"};
      appendValue(body, m.wizardImageRef, w);
      // This test has to come before the reason below. An image that is already built arrives here
      // with the status still kEagerBuildable, which is no reason for skipping.
      if (m.wizardEagerPresent) {
        body.insert(body.end(), {"", "The eager image is already built:"});
        appendValue(body, m.wizardEagerTag, w);
        body.insert(body.end(), {"", "Nothing to build — continuing with it.", ""});
        for (auto& l : layout::wrapTextLines(kPressContinue, w, 0)) body.push_back(std::move(l));
        return wizardCard(m, width, "Install / repair stack — eager image already built", body, 1);
      }
      body.insert(body.end(),
                  {"", "Skipping the eager image build — continuing without it.", "", "Reason:"});
      // Docker failing says nothing about the base: its own words, not
      // "not installed".
      const bool unasked =
          m.wizardEagerStatus == installer::kEagerNoBase && !m.wizardEagerDockerErr.empty();
      // Both halves of the test matter. kEagerNoBase with a Docker message quotes Docker;
      // kEagerNoBase without one means that Docker answered and the base is absent, so Reason is
      // shown, as it is for a declined offer.
      if (unasked) {
        appendValue(body, "Docker could not be asked whether the base image is installed:", w);
        appendValue(body, m.wizardEagerDockerErr, w);
      } else {
        appendValue(body, std::string(installer::Reason(m.wizardEagerStatus)), w);
      }
      body.push_back("");
      for (auto& l : layout::wrapTextLines(kPressContinue, w, 0)) body.push_back(std::move(l));
      return wizardCard(m, width, "Install / repair stack — eager build skipped", body,
                        unasked ? 2 : 0);
    }
    case wizardEagerBuilding:
      return m.splitCard("Install / repair stack — building eager image",
                         wizardStepPrefix(m) + eagerBuildingBody(m, width),
                         std::min(width, kWizardCardWidth), 0);
    default:
      return renderWizardEagerResult(m, width);
  }
}

std::vector<MessageHook> wizardEagerMessages() {
  const auto building = [](const Model& m) {
    return wizardAt(m, wizardScreenEager, wizardEagerBuilding);
  };
  return {
      OnMessage<wizardEagerCheckMsg>([](Model& m, const wizardEagerCheckMsg& msg) {
        // The phase alone does not prove that the answer is current. If the check was for a:1 and
        // wizardImageRef is now b:1, the answer is dropped and the Model stays as it was.
        if (!wizardAt(m, wizardScreenEager, wizardEagerChecking) || msg.base != m.wizardImageRef) {
          return term::Cmd{};
        }
        m.wizardEagerTag = msg.eagerTag;
        m.wizardEagerStatus = msg.status;
        m.wizardEagerDockerErr = msg.dockerErr;
        m.wizardEagerPresent = msg.present;
        // The offer needs both conditions: a buildable base whose tag already exists goes to the
        // skipped card, and so does every other status.
        m.wizardEagerPhase = msg.status == installer::kEagerBuildable && !msg.present
                                 ? wizardEagerOffer
                                 : wizardEagerSkipped;
        return term::Cmd{};
      }),
      OnMessage<wizardEagerLineMsg>([building](Model& m, const wizardEagerLineMsg& msg) {
        if (!building(m)) return term::Cmd{};
        return acceptStreamLine<wizardEagerLineMsg, wizardEagerMsg>(eagerFields(m), msg.stream,
                                                                    msg.line);
      }),
      OnMessage<wizardEagerMsg>([building](Model& m, const wizardEagerMsg& msg) {
        // The phase is tested first, so outside the building phase acceptStreamFinal is not even
        // called on the stream fields. Result and phase then change together, so the built card
        // finds its result in place.
        if (!building(m) || !acceptStreamFinal(eagerFields(m), msg.stream)) return term::Cmd{};
        m.wizardEagerResult = msg.result;
        m.wizardEagerPhase = wizardEagerBuilt;
        return term::Cmd{};
      }),
      OnMessage<wizardEagerTickMsg>([building](Model& m, const wizardEagerTickMsg& msg) {
        if (!building(m)) return term::Cmd{};
        return acceptStreamTick<wizardEagerTickMsg>(eagerFields(m), msg.stream);
      }),
  };
}

}  // namespace varnex::frontend
