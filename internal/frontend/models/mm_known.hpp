#pragma once

// The model manager's known-working downloads (mode 4): a model of the
// known-working table is downloaded (or resumed) as a streamed job, checked,
// turned into a ready-to-run profile from its recipe and, on request, made
// the active profile. A model whose files are complete skips the download.
//
// Every stream message carries its channel's identity and every profile
// result the tag of its request; anything not of the current stream or
// request is dropped, so a download or profile job of a closed or reopened
// screen never reaches the new opening.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

/// One output line of the known download.
struct mmKnownDownloadLineMsg {
  uint64_t stream = 0;
  std::string line;
};
/// The known download's final result.
struct mmKnownDownloadDoneMsg {
  uint64_t stream = 0;
  installer::DownloadResult result;
};
/// One second of the known download.
struct mmKnownDownloadTickMsg {
  uint64_t stream = 0;
};
/// The profile created for a known model.
struct mmKnownProfileMsg {
  uint64_t job = 0;
  runtimeops::RecipeProfileResult result;
};

/// What blocks the profile of a known model on this host.
struct mmKnownBlockMsg {
  uint64_t job = 0;
  KnownProfileBlockers blockers;
};

/// How long "y" on the activation question may wait for Docker's answer
/// about the other runtimes on the profile's port.
inline constexpr std::chrono::seconds kActivationBound{15};
/// Deadline of the known download (and of the built-in installer's).
inline constexpr std::chrono::hours kModelDownloadDeadline{6};
/// Deadline of the check of what blocks a known model's profile.
inline constexpr std::chrono::seconds kKnownBlockersDeadline{12};
/// Deadline of a known model's profile creation.
inline constexpr std::chrono::seconds kKnownProfileDeadline{1800};

/// The local state of a known model's directory under `modelRoot`.
struct KnownLocalStatus {
  std::string status;         ///< "needs download", "model is ready", "incomplete (FAIL)", …
  std::string hostPath;       ///< its directory under the model root
  std::string containerPath;  ///< "/models/" and the slug
  bool exists = false;        ///< the directory is there
  bool ready = false;         ///< its files are complete
};

/// Looks at the model's directory: the check's error gives "missing (…)",
/// no directory "needs download", complete files "model is ready", else
/// "incomplete (" + the verification's status + ")".
KnownLocalStatus knownModelLocalStatus(const std::string& modelRoot,
                                       const installer::KnownModel& k);

/// Loads the known models into `mmKnown`; their rows are measured anew.
void loadKnownList(Model& m);

/// Every key of mode 4 once the screen is open in that mode.
uikit::term::Cmd handleKnownKey(Model& m, const std::string& key);
/// The keys of the recovery card after a failed or failing download.
uikit::term::Cmd handleKnownRecoveryKey(Model& m, const std::string& key);

/// Starts the download of the highlighted model: its log path fixed, the
/// earlier outcome cleared, phase 6, a new stream; the stream's start and
/// its first tick. Nothing without a highlighted model.
uikit::term::Cmd startKnownDownload(Model& m);
/// Starts the profile creation for the highlighted model (phase 4,
/// running); nothing without a highlighted model.
uikit::term::Cmd startKnownProfileGen(Model& m);

/// The profile creation (1800 s): the utility image, the model directory
/// made writable under its lock (waiting `lockWait` for a download that
/// holds it), the host facts, then the profile "from_<recipe>". Its message
/// carries `job`.
uikit::term::Cmd runKnownProfileGenCmd(
    const std::string& home, std::shared_ptr<const installer::ImageRunner> images,
    const installer::KnownModel& k, std::shared_ptr<const installer::ModelDeleteRunner> deleter,
    std::shared_ptr<const installer::Runner> read, const std::string& now, uint64_t job,
    std::chrono::milliseconds lockWait = installer::kOperationLockWait);

/// The check of what will keep the profile of `k` from being made here
/// (12 s): the recipe's grade on this host's facts (read through `read`)
/// and whether Docker holds the recipe's image. Changes nothing.
uikit::term::Cmd runKnownBlockersCmd(const installer::KnownModel& k,
                                     std::shared_ptr<const installer::Runner> read,
                                     std::shared_ptr<const installer::ImageRunner> images,
                                     uint64_t job);

/// Makes `profilePath` the active profile, asking Docker about other
/// runtimes on its port for at most `bound`. When Docker does not answer in
/// time, nothing is changed and the runner's time-out text is the error.
runtimeops::ApplyResult activateGeneratedProfile(const std::string& home,
                                                 const std::string& profilePath,
                                                 const installer::Runner* read,
                                                 std::chrono::milliseconds bound);

/// The card of mode 4 when no job of the screen runs: `width` is the card
/// width, `inner` the width of its wrapped lines.
Body renderMMKnown(const Model& m, const std::string& title, int width, int inner);

/// The result messages of mode 4, registered with the screen.
std::vector<MessageHook> knownMessageHooks();

}  // namespace varnex::frontend
