#pragma once

// The model manager's work on the models under the model root and on the
// manual downloads: choosing a local model (modes 6 to 9), the y/n
// confirmations (modes 3, 7 and 9), the manual download job, the result
// keys of every mode but 4 and 10, and the recovery after a failed manual
// download with its shortcut into the typed-name deletion.

#include <chrono>
#include <memory>
#include <string>

#include "internal/frontend/core/model.hpp"
#include "internal/installer/state/oplock.hpp"

namespace varnex::frontend {

/// The manual download's answer.
struct mmDownloadDoneMsg {
  installer::DownloadResult result;
};

/// Phase 2 of modes 6 to 9: move, rescan, choose, close.
uikit::term::Cmd handleMMSelectKey(Model& m, const std::string& key);
/// Enter on the chosen local model; nothing without one.
void chooseMMModel(Model& m);
/// Mode 9: the active profile must load before the confirmation.
void prepareMMSetProfile(Model& m);
/// Phase 3 of modes 3, 7 and 9: "y" acts, "n", esc and backspace close.
uikit::term::Cmd handleMMConfirmKey(Model& m, const std::string& key);
/// Mode 9 after "y": a copy of the active profile with MODEL set to the
/// chosen model's container path; the active profile is not changed.
void applyMMSetProfile(Model& m);
/// Mode 9's result asks whether to make the copy active: the copy and its
/// MODEL written, no answer yet.
bool mmAsksSetActive(const Model& m);
/// Phase 5 of modes 0 to 3 and 5 to 9: the question of mode 9 ("y", "n",
/// esc, backspace), else the keys of a result (`resultKeyOf`; "r" reads
/// mode 0's disk and mode 5's scan again).
uikit::term::Cmd handleMMDoneKey(Model& m, const std::string& key);
/// Phase 5 after a failed manual download (modes 3 and 7): r, v, l, d, esc,
/// backspace; no other key does anything.
uikit::term::Cmd handleMMRecoveryKey(Model& m, const std::string& key);
/// "v", "d" and "l" on a failed download's recovery card (manual and known
/// downloads): each acts only when the card offers it (recoveryOffer).
uikit::term::Cmd handleRecoveryFolderKey(Model& m, const std::string& key);
/// Switches to the typed-name deletion of the model directory `slug`
/// (mode 8, phase 3) with a fresh scan. No scanned model of that slug (an
/// empty slug included, or a folder gone meanwhile) opens the choice of
/// the local models instead (phase 2, cursor on the first).
void openDeleteForSlug(Model& m, const std::string& slug);
/// The typed deletion of the chosen model: its input emptied and the
/// generated profiles that point at it read, once.
void openMMDeleteConfirm(Model& m);

/// "20261214-193005" and "2026-12-14T19:30:05Z" of `t` in UTC.
std::string utcLogStamp(std::chrono::system_clock::time_point t);
std::string utcRFC3339(std::chrono::system_clock::time_point t);

/// The manual download (6 hours) of `repo` at `revision`, stamped with
/// `logStamp` and `downloadedAt`; it waits `lockWait` for another operation
/// holding the model folder's lock, then refuses, changing nothing.
uikit::term::Cmd runMMDownloadCmd(
    const std::string& home, std::shared_ptr<const installer::ImageRunner> images,
    const std::string& preferred, const std::string& repo, const std::string& revision,
    std::shared_ptr<const installer::ModelDeleteRunner> deleter,
    std::shared_ptr<const installer::ModelRunner> models, const std::string& logStamp,
    const std::string& downloadedAt,
    std::chrono::milliseconds lockWait = installer::kOperationLockWait);

}  // namespace varnex::frontend
