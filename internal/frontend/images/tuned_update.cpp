#include "internal/frontend/images/tuned_update.hpp"

#include <algorithm>
#include <chrono>

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/jobs/job_helpers.hpp"
#include "internal/frontend/jobs/running.hpp"
#include "internal/frontend/jobs/stream.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/text.hpp"
#include "uikit/components/card.hpp"
#include "uikit/layout/layout.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

namespace term = uikit::term;
namespace layout = uikit::layout;

namespace {

constexpr std::chrono::seconds kPlanLimit{50};
constexpr std::chrono::seconds kRemoveLimit{90};
constexpr const char* kTitle = "Installer — Check for Varnex update";
constexpr const char* kInstallQuestion = "Download & load? (y/N) — default is No.";
constexpr const char* kRemoveQuestion = "Remove? (y/N) — default is No.";
constexpr const char* kCurrentStatus = "Your tuned runtime image is current.";
constexpr const char* kAlreadyPresent =
    "The tag is already present; nothing was downloaded or verified.";

bool isBack(const std::string& key) { return key == "esc" || key == "backspace"; }

// The install streams without a tick: this type only fills the kit's slot
// and is never sent.
struct tunedUpdateNoTick {
  uint64_t stream = 0;
};

// The kit's spinner and seconds have nowhere to go on this screen, so they
// live only for the call that is handed them.
struct tunedStream {
  int spin = 0;
  int elapsed = 0;
  StreamFields<tunedUpdateEvent> fields(Model& m) {
    return {m.tunedUpdateLines, spin, elapsed, m.tunedUpdateCh};
  }
};

term::Cmd startCheck(Model& m) {
  m.tunedUpdateRunning = true;
  m.tunedUpdatePlan.reset();
  m.tunedUpdateResult.reset();
  m.tunedRemoveReport.reset();
  m.tunedUpdatePhase = tunedPhaseReview;
  return runTunedPlanCmd(m.resolveHome(), m.instRunner, m.instImageRunner, m.r2Fetcher);
}

term::Cmd startInstall(Model& m) {
  installer::AcquireDeps deps;
  deps.Images = m.instImageRunner.get();
  deps.Loader = m.instImageLoadRunner.get();
  deps.HTTP = m.r2Fetcher.get();
  return startTunedUpdateInstall(m, deps);
}

bool tunedIsCurrent(const installer::TunedUpdatePlan& p) {
  return p.State == installer::kTunedCurrent;
}

void append(Lines& b, const Lines& more) { b.insert(b.end(), more.begin(), more.end()); }

// The download host is not set or did not answer: an install would fail on
// the same manifest, so none is offered.
bool tunedHostUnavailable(const installer::TunedUpdatePlan& p) {
  return p.State == installer::kTunedUnavailable;
}

// Docker did not say whether the tag is there: an install would end at a
// docker load that cannot run either.
bool tunedDockerUnknown(const installer::TunedUpdatePlan& p) {
  return p.State == installer::kTunedUnknown;
}

// "u" leads to the install question only when an install can work.
bool tunedOffersUpdate(const std::optional<installer::TunedUpdatePlan>& p) {
  return p && !tunedIsCurrent(*p) && !tunedHostUnavailable(*p) && !tunedDockerUnknown(*p);
}

// Why no update is offered and how to have one: the setting when it is
// missing or refused (no manifest address came of it), the host otherwise.
Lines unavailableLines(const installer::TunedUpdatePlan& p, int iw) {
  const std::string setting(installer::kTunedImageURLEnv);
  if (sys::TrimSpace(p.ManifestURL).empty()) {
    Lines b = layout::wrapTextLines(
        "No update can be checked or installed: the tuned-image download host is not configured.",
        iw, 0);
    append(b,
           layout::wrapTextLines(
               "Set " + setting + " to the host's https address and start varnex again.", iw, 0));
    return b;
  }
  Lines b = layout::wrapTextLines(
      "No update can be checked or installed: the tuned-image download host could not be reached.",
      iw, 0);
  append(b, layout::wrapTextLines(
                "Check the network and " + setting + ", then press r to check again.", iw, 0));
  return b;
}

int planTone(const installer::TunedUpdatePlan& p) {
  if (p.State == installer::kTunedCurrent) return 1;
  if (tunedHostUnavailable(p) || tunedDockerUnknown(p)) return 3;
  return 2;
}

// A reference and what is said of it: one line "<prefix><ref> — <rest>"
// when it fits the body width. Otherwise the reference on lines of its own
// (after the prefix, or hard-wrapped below it when even that does not fit)
// and "— rest" word-wrapped below, so neither is cut off. Texts are safe.
void appendRefRow(Lines& b, const std::string& prefix, const std::string& ref,
                  const std::string& rest, int iw) {
  const std::string one = prefix + ref + (rest.empty() ? "" : " — " + rest);
  if (layout::Width(one) <= iw) {
    b.push_back(one);
    return;
  }
  if (layout::Width(prefix + ref) <= iw) {
    b.push_back(prefix + ref);
  } else {
    const std::string label(sys::TrimRight(prefix, " "));
    if (!sys::TrimSpace(label).empty()) b.push_back(label);
    append(b, layout::wrapValueLines(ref, iw, label.empty() ? 2 : 4));
  }
  if (!rest.empty()) append(b, layout::wrapTextLines("— " + rest, iw, 4));
}

void appendOldTuned(Lines& b, const installer::TunedUpdatePlan& p, int iw) {
  b.push_back("Older tuned images:");
  if (!p.OldImagesErr.empty()) {
    // Docker did not list them: "none" would be a guess.
    b.push_back("  could not be listed:");
    append(b, layout::wrapTextLines(safeText(p.OldImagesErr), iw, 4));
    return;
  }
  if (p.OldImages.empty()) {
    b.push_back("  none");
    return;
  }
  for (const auto& o : p.OldImages) {
    appendRefRow(b, "  ", safeText(o.Ref), o.Blocked ? safeText(o.Reason) : "", iw);
  }
}

Lines renderTunedPlan(const installer::TunedUpdatePlan& p, int iw) {
  // A plan without a status line (the host unreachable and the tag absent)
  // starts with what it can say.
  Lines b;
  if (!sys::TrimSpace(p.Status).empty()) b = {safeText(p.Status), ""};
  if (tunedHostUnavailable(p)) {
    append(b, unavailableLines(p, iw));
  } else if (tunedDockerUnknown(p)) {
    append(b, layout::wrapTextLines(
                  "No update can be installed while Docker does not answer: the image could "
                  "not be loaded.",
                  iw, 0));
    append(b, layout::wrapTextLines(
                  "Check that Docker is running and that you may use it, then press r to check "
                  "again.",
                  iw, 0));
  } else if (!tunedIsCurrent(p)) {
    b.push_back("A newer tuned runtime image is available.");
    b.push_back("Press u to review the update.");
  }
  b.push_back("");
  b.push_back("Details:");
  b.push_back("  latest tag: " + layout::orDash(safeText(p.LatestTag)));
  b.push_back("  local image id: " + layout::orDash(safeText(p.LocalImageID)));
  if (p.ManifestFetched) {
    b.push_back("  archive sha: " + layout::checksumPrefix(safeText(p.Manifest.Archive.SHA256)));
  }
  b.push_back("  cached sha: " + layout::checksumPrefix(safeText(p.CachedSHA256)));
  if (!p.Err.empty()) {
    b.push_back("");
    append(b, layout::wrapTextLines(safeText(p.Err), iw, 2));
  }
  if (!p.DockerErr.empty()) {
    append(b, {"", "Docker did not answer:"});
    append(b, layout::wrapTextLines(safeText(p.DockerErr), iw, 2));
  }
  b.push_back("");
  appendOldTuned(b, p, iw);
  append(b,
         {"",
          "If there is not enough disk space, use guarded remove after reviewing exact image refs.",
          "", tunedOffersUpdate(p) ? "u update, r refresh, esc back." : "r refresh, esc back."});
  return b;
}

Lines renderTunedRemovePrompt(const std::optional<installer::TunedUpdatePlan>& p, int iw) {
  Lines b{"Newest image installed and verified.", "", "Remove older tuned images?", "",
          "These exact refs would be removed:"};
  const auto refs = tunedRemovableRefs(p);
  if (refs.empty()) b.push_back("  none");
  for (const auto& r : refs) appendRefRow(b, "  ", safeText(r), "", iw);
  if (p) {
    for (const auto& o : p->OldImages) {
      if (o.Blocked) appendRefRow(b, "  blocked: ", safeText(o.Ref), safeText(o.Reason), iw);
    }
  }
  append(b, {"", kRemoveQuestion});
  return b;
}

bool tunedRemovalFailed(const uninstaller::TunedImageRemovalReport& report) {
  return std::any_of(report.Items.begin(), report.Items.end(),
                     [](const auto& it) { return it.Result == uninstaller::kOutcomeFailed; });
}

tunedCard renderTunedDone(const Model& m, int iw) {
  Lines b;
  int tone = 1;
  if (m.tunedUpdateResult) {
    const auto& r = *m.tunedUpdateResult;
    const std::string tag = "  tag: " + safeText(r.Manifest.Docker.ExpectedLocalTag);
    if (tunedArchiveInstalled(r)) {
      append(b, {"Newest image installed and verified.", tag});
    } else if (r.Success) {
      // The tag was there before: nothing was installed, so nothing may be
      // called verified.
      append(b, {kAlreadyPresent, tag});
      tone = 2;
    } else {
      b.push_back("Update did not complete.");
      append(b, layout::wrapTextLines(safeText(r.Err), iw, 2));
      tone = 3;
    }
    if (!r.LogPath.empty()) b.push_back("  log: " + safeText(r.LogPath));
    // What the install made after the yes is named.
    if (!r.Created.empty()) {
      b.push_back("  created for the archive:");
      for (const auto& f : r.Created) append(b, layout::wrapValueLines(safeText(f), iw, 4));
    }
  }
  if (m.tunedRemoveReport) {
    append(b, {"", "Older image removal:"});
    for (const auto& it : m.tunedRemoveReport->Items) {
      appendRefRow(b, "  ", safeText(it.Ref),
                   safeText(it.Result) + " (" + safeText(it.Reason) + ")", iw);
    }
    // The card's tone follows every row: an image that was to go and is
    // still there is no success.
    if (tunedRemovalFailed(*m.tunedRemoveReport)) tone = std::max(tone, 2);
  } else if (m.tunedUpdateResult && tunedArchiveInstalled(*m.tunedUpdateResult) &&
             !tunedRemovableRefs(m.tunedUpdatePlan).empty()) {
    // Declined on the question; with nothing removable it was not asked.
    append(b, {"", "Older image removal skipped."});
  }
  b.push_back("");
  appendOldTuned(b, *m.tunedUpdatePlan, iw);
  append(b, {"", "r refresh, esc back."});
  return {b, tone};
}

std::vector<MessageHook> tunedUpdateMessages() {
  return {
      OnMessage<tunedPlanMsg>([](Model& m, const tunedPlanMsg& msg) {
        // Only a running check takes a plan: a late one cannot pull an
        // install or a removal back to the review.
        if (!m.tunedUpdateActive || !m.tunedUpdateRunning ||
            m.tunedUpdatePhase != tunedPhaseReview) {
          return term::Cmd{};
        }
        m.tunedUpdatePlan = msg.plan;
        m.tunedUpdateRunning = false;
        m.tunedUpdatePhase = tunedPhaseReview;
        return term::Cmd{};
      }),
      OnMessage<tunedUpdateLineMsg>([](Model& m, const tunedUpdateLineMsg& msg) {
        if (!m.tunedUpdateActive || m.tunedUpdatePhase != tunedPhaseInstalling) return term::Cmd{};
        tunedStream s;
        return acceptStreamLine<tunedUpdateLineMsg, tunedUpdateDoneMsg>(s.fields(m), msg.stream,
                                                                        msg.line);
      }),
      OnMessage<tunedUpdateDoneMsg>([](Model& m, const tunedUpdateDoneMsg& msg) {
        tunedStream s;
        if (!m.tunedUpdateActive || !acceptStreamFinal(s.fields(m), msg.stream)) return term::Cmd{};
        m.tunedUpdateResult = msg.result;
        m.tunedUpdateRunning = false;
        if (!tunedArchiveInstalled(msg.result)) {
          // A failure, or a tag that was already there: the plan keeps its
          // state and no removal is offered.
          m.tunedUpdatePhase = tunedPhaseDone;
          return term::Cmd{};
        }
        if (m.tunedUpdatePlan) {
          m.tunedUpdatePlan->LatestPresent = true;
          m.tunedUpdatePlan->CachedSHA256 = msg.result.Manifest.Archive.SHA256;
          m.tunedUpdatePlan->State = std::string(installer::kTunedCurrent);
          m.tunedUpdatePlan->Status = kCurrentStatus;
        }
        // The removal question only when it has something to remove.
        m.tunedUpdatePhase =
            tunedRemovableRefs(m.tunedUpdatePlan).empty() ? tunedPhaseDone : tunedPhaseRemovePrompt;
        return term::Cmd{};
      }),
      OnMessage<tunedRemoveDoneMsg>([](Model& m, const tunedRemoveDoneMsg& msg) {
        // Only a running removal takes a report.
        if (!m.tunedUpdateActive || m.tunedUpdatePhase != tunedPhaseRemoving) return term::Cmd{};
        m.tunedRemoveReport = msg.report;
        m.tunedUpdateRunning = false;
        m.tunedUpdatePhase = tunedPhaseDone;
        return term::Cmd{};
      }),
  };
}

}  // namespace

void closeTunedUpdate(Model& m) {
  m.tunedUpdateActive = false;
  m.tunedUpdateRunning = false;
  m.tunedUpdatePlan.reset();
  m.tunedUpdatePhase = tunedPhaseReview;
  m.tunedUpdateResult.reset();
  m.tunedRemoveReport.reset();
  m.tunedUpdateLines.clear();
  // The install goes on; its sends no longer wait and are dropped.
  abandonStream(m.tunedUpdateCh);
}

term::Cmd openTunedUpdate(Model& m) {
  closeTunedUpdate(m);
  m.tunedUpdateActive = true;
  return startCheck(m);
}

std::vector<std::string> tunedRemovableRefs(const std::optional<installer::TunedUpdatePlan>& plan) {
  std::vector<std::string> out;
  if (!plan) return out;
  for (const auto& o : plan->OldImages) {
    if (o.Removable && !o.Blocked) out.push_back(o.Ref);
  }
  return out;
}

bool tunedArchiveInstalled(const installer::R2InstallResult& r) {
  return r.Success && r.Downloaded && r.Verified && r.Loaded;
}

installer::R2InstallResult tunedInstallResult(const installer::AcquireResult& a,
                                              const std::string& tag) {
  if (a.R2) return *a.R2;
  installer::R2InstallResult r;
  r.Manifest.Docker.ExpectedLocalTag = tag;
  r.Present = a.Success;
  r.Success = a.Success;
  r.Err = a.Err;
  r.Output = a.Output;
  r.LogPath = a.LogPath;
  return r;
}

term::Cmd handleTunedUpdateKey(Model& m, const std::string& key) {
  if (m.tunedUpdateRunning) {
    // The running job goes on.
    if (isBack(key)) closeTunedUpdate(m);
    return {};
  }
  switch (m.tunedUpdatePhase) {
    case tunedPhaseConfirm: {
      const Answer a = answerOf(key);
      if (a == Answer::kYes && m.tunedUpdatePlan) return startInstall(m);
      if (a == Answer::kNo || a == Answer::kBack) closeTunedUpdate(m);
      return {};
    }
    case tunedPhaseRemovePrompt: {
      const Answer a = answerOf(key);
      if (a == Answer::kYes) {
        const auto refs = tunedRemovableRefs(m.tunedUpdatePlan);
        if (refs.empty()) {
          m.tunedUpdatePhase = tunedPhaseDone;
          return {};
        }
        m.tunedUpdateRunning = true;
        m.tunedUpdatePhase = tunedPhaseRemoving;
        return runTunedRemoveCmd(m.cleanupRunner, m.tunedUpdatePlan->LatestTag, refs,
                                 m.tunedUpdatePlan->OldImagesViaGroup);
      }
      // Going back means keep here; the screen stays open.
      if (a == Answer::kNo || a == Answer::kBack) m.tunedUpdatePhase = tunedPhaseDone;
      return {};
    }
    case tunedPhaseReview:
    case tunedPhaseDone:
      if (isBack(key)) {
        closeTunedUpdate(m);
      } else if (key == "r") {
        return startCheck(m);
      } else if (key == "u" && tunedOffersUpdate(m.tunedUpdatePlan)) {
        m.tunedUpdatePhase = tunedPhaseConfirm;
      }
      return {};
    default:
      return {};
  }
}

Hints tunedUpdateFooter(const Model& m) {
  if (m.tunedUpdateRunning) return withPair({{"esc", "back"}});
  if (m.tunedUpdatePhase == tunedPhaseConfirm) {
    return questionHints("install", "cancel", "back");
  }
  if (m.tunedUpdatePhase == tunedPhaseRemovePrompt) {
    return questionHints("remove old", "keep", "back");
  }
  // "u" is offered only where it opens the install question.
  if (!tunedOffersUpdate(m.tunedUpdatePlan)) return withPair({{"r", "refresh"}, {"esc", "back"}});
  return withPair({{"u", "update"}, {"r", "refresh"}, {"esc", "back"}});
}

term::Cmd runTunedPlanCmd(const std::string& home, std::shared_ptr<const installer::Runner> runner,
                          std::shared_ptr<const installer::ImageRunner> images,
                          std::shared_ptr<sys::HTTPDoer> fetcher) {
  return term::Cmd([home, runner, images, fetcher]() -> term::Msg {
    const auto ctx = sys::Context::Background().WithTimeout(kPlanLimit);
    tunedPlanMsg msg{
        installer::GatherTunedUpdatePlan(ctx, home, runner.get(), images.get(), fetcher.get())};
    ctx.Cancel();
    return msg;
  });
}

term::Cmd runTunedRemoveCmd(std::shared_ptr<const uninstaller::CleanupRunner> cleanup,
                            const std::string& current, const std::vector<std::string>& refs,
                            bool via_group) {
  return term::Cmd([cleanup, current, refs, via_group]() -> term::Msg {
    const auto ctx = sys::Context::Background().WithTimeout(kRemoveLimit);
    tunedRemoveDoneMsg msg{
        uninstaller::RemoveExactTunedImages(ctx, cleanup.get(), current, refs, via_group)};
    ctx.Cancel();
    return msg;
  });
}

term::Cmd startTunedUpdateInstall(Model& m, installer::AcquireDeps deps) {
  if (!m.tunedUpdatePlan) return {};
  m.tunedUpdateRunning = true;
  m.tunedUpdatePhase = tunedPhaseInstalling;
  deps.ManifestURL = m.tunedUpdatePlan->ManifestURL;
  const std::string home = m.resolveHome();
  const std::string tag = m.tunedUpdatePlan->LatestTag;
  const std::string stamp = fileNameStamp(std::chrono::system_clock::now());
  // The task holds copies of the runners' owners, so they outlive a closed
  // screen while the job runs to its end.
  auto images = m.instImageRunner;
  auto loader = m.instImageLoadRunner;
  auto http = m.r2Fetcher;
  tunedStream s;
  return startStream<tunedUpdateLineMsg, tunedUpdateDoneMsg, tunedUpdateNoTick>(
      s.fields(m), "image " + tag, imageJobNote("the install of " + tag),
      [deps, home, tag, stamp, images, loader, http](const StreamEmit& emit) mutable {
        deps.Paths = installer::ResolveWith(home, "", "");
        const auto acquired = installer::EnsureImageAvailable(
            sys::Context::Background(), deps, tag, stamp, emit,
            [&emit](int64_t done, int64_t total) { emit(r2ProgressLine(done, total)); });
        return tunedInstallResult(acquired, tag);
      },
      [tag](const std::string& refusal) {
        installer::R2InstallResult r;
        r.Manifest.Docker.ExpectedLocalTag = tag;
        r.Err = refusal;
        return r;
      },
      /*withTick=*/false, kTunedUpdateRoom);
}

tunedCard tunedUpdateCard(const Model& m, int width) {
  const int iw = uikit::components::cardInnerWidth(std::min(width, 110));
  if (m.tunedUpdateRunning) {
    if (m.tunedUpdatePhase == tunedPhaseRemoving)
      return {{"Removing selected older tuned images..."}, 0};
    if (m.tunedUpdatePhase == tunedPhaseInstalling) {
      Lines b{"Installing newest tuned image...", "",
              "This downloads from Cloudflare R2, verifies SHA256, then runs docker load."};
      if (!m.tunedUpdateLines.empty()) {
        append(b, {"", "Recent progress:"});
        for (const auto& l : layout::lastLines(m.tunedUpdateLines, 8))
          b.push_back("  " + safeText(l));
      }
      append(b,
             {"", jobGoesOnLine(imageJobNote(
                      "the install of " + safeText(m.tunedUpdatePlan ? m.tunedUpdatePlan->LatestTag
                                                                     : std::string())))});
      return {b, 0};
    }
    return {{"Checking tuned image status..."}, 0};
  }
  if (!m.tunedUpdatePlan) return {{"No update status loaded."}, 0};
  const auto& p = *m.tunedUpdatePlan;
  switch (m.tunedUpdatePhase) {
    case tunedPhaseConfirm:
      return {
          {"Install newest tuned image?", "", "  " + safeText(p.LatestTag), "", kInstallQuestion},
          2};
    case tunedPhaseRemovePrompt:
      return {renderTunedRemovePrompt(m.tunedUpdatePlan, iw), 2};
    case tunedPhaseDone:
      return renderTunedDone(m, iw);
    default:
      return {renderTunedPlan(p, iw), planTone(p)};
  }
}

Lines renderTunedUpdate(const Model& m, int width) {
  const tunedCard c = tunedUpdateCard(m, width);
  return m.splitCard(kTitle, sys::Join(c.body, "\n"), std::min(width, 110), c.tone);
}

Screen tunedUpdateScreen() {
  Screen s;
  s.name = "tuned_update";
  s.keys = handleTunedUpdateKey;
  s.render = renderTunedUpdate;
  // The open question stands at the card's end.
  s.held = [](const Model& m) -> std::string {
    if (m.tunedUpdateRunning || !m.tunedUpdatePlan) return "";
    if (m.tunedUpdatePhase == tunedPhaseConfirm) return kInstallQuestion;
    if (m.tunedUpdatePhase == tunedPhaseRemovePrompt) return kRemoveQuestion;
    return "";
  };
  s.footer = tunedUpdateFooter;
  s.actions = {kTunedUpdateAction};
  s.activate = [](Model& m, const std::string&) { return openTunedUpdate(m); };
  s.messages = tunedUpdateMessages();
  return s;
}

}  // namespace varnex::frontend
