#pragma once

// The tuned-image update screen ("Check for Varnex update"): is the newest
// tuned runtime image installed and is it the archive published now; on
// "u" and "y" its install as a streamed job; after a real install, on "y",
// the removal of the older tuned images that no running container uses.
// Nothing is downloaded, loaded or removed without a "y".
//
// The install runs on the streaming kit (room for 32 events, no tick): its
// messages carry the stream's identity, closing or reopening the screen
// abandons the channel (the job runs to its end without waiting, and none
// of its events reach the screen again), and an install of a tag that
// another job is still installing is refused.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/jobs/events.hpp"
#include "internal/installer/images/acquire.hpp"

namespace varnex::frontend {

/// The phases of `tunedUpdatePhase`.
inline constexpr int tunedPhaseReview = 0;
inline constexpr int tunedPhaseConfirm = 1;
inline constexpr int tunedPhaseInstalling = 2;
inline constexpr int tunedPhaseRemovePrompt = 3;
inline constexpr int tunedPhaseRemoving = 4;
inline constexpr int tunedPhaseDone = 5;

/// Room of the install's channel.
inline constexpr size_t kTunedUpdateRoom = 32;
/// The action that opens the screen.
inline constexpr const char* kTunedUpdateAction = "inst_check_tuned_image_update";

struct tunedPlanMsg {
  installer::TunedUpdatePlan plan;
};
struct tunedUpdateLineMsg {
  uint64_t stream = 0;
  std::string line;
};
struct tunedUpdateDoneMsg {
  uint64_t stream = 0;
  installer::R2InstallResult result;
};
struct tunedRemoveDoneMsg {
  uninstaller::TunedImageRemovalReport report;
};

/// Clears every field of the screen (the install's channel abandoned).
void closeTunedUpdate(Model& m);
/// Opens on a clean slate with a check running; returns the check.
uikit::term::Cmd openTunedUpdate(Model& m);
uikit::term::Cmd handleTunedUpdateKey(Model& m, const std::string& key);
Hints tunedUpdateFooter(const Model& m);

/// The update check (50 s).
uikit::term::Cmd runTunedPlanCmd(const std::string& home,
                                 std::shared_ptr<const installer::Runner> runner,
                                 std::shared_ptr<const installer::ImageRunner> images,
                                 std::shared_ptr<sys::HTTPDoer> fetcher);
/// The removal of `refs` (90 s), never of `current`; through the docker
/// group when `via_group` (the check listed them that way).
uikit::term::Cmd runTunedRemoveCmd(std::shared_ptr<const uninstaller::CleanupRunner> cleanup,
                                   const std::string& current, const std::vector<std::string>& refs,
                                   bool via_group = false);
/// The references of the plan's old images that are removable and not
/// blocked, in the plan's order; none without a plan.
std::vector<std::string> tunedRemovableRefs(const std::optional<installer::TunedUpdatePlan>& plan);
/// Whether an install result is of a real archive install (downloaded,
/// verified and loaded), not the success of a tag that was already there.
bool tunedArchiveInstalled(const installer::R2InstallResult& r);
/// The install's final result from the acquisition's: its archive install
/// when it ran one, else a result naming `tag` with the acquisition's
/// success, error, output and log.
installer::R2InstallResult tunedInstallResult(const installer::AcquireResult& a,
                                              const std::string& tag);

/// Starts the install of the held plan's newest tag: phase Installing, a new
/// channel of room 32 in `tunedUpdateCh`, and the command that starts the
/// task and reads its first event. `deps` gives the runners and the client
/// (its Paths are filled by the task from `home`).
uikit::term::Cmd startTunedUpdateInstall(Model& m, installer::AcquireDeps deps);

/// The card as data and as lines.
struct tunedCard {
  Lines body;
  int tone = 0;
};
tunedCard tunedUpdateCard(const Model& m, int width);
Lines renderTunedUpdate(const Model& m, int width);

/// The screen "tuned_update", serving `inst_check_tuned_image_update`.
Screen tunedUpdateScreen();

}  // namespace varnex::frontend
