#pragma once

// The wizard's steps after the recipe choice, as the frame sees them: keys,
// drawing, messages and text inputs of screens 2 to 9, dispatched by
// `wizardScreen`.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/jobs/request_tag.hpp"

namespace varnex::frontend {

/// Tags a one-message command of a step with the request the wizard waits
/// for (`wizardRequest`).
template <class M>
uikit::term::Cmd tagWizardRequest(Model& m, uikit::term::Cmd inner) {
  return tagRequest<M>(m.wizardRequest, std::move(inner));
}

/// The result of the request the wizard waits for.
inline bool wizardRequestCurrent(const Model& m, uint64_t request) {
  return requestCurrent(m.wizardRequest, request);
}

/// Enters the runtime image step for the recipe `recipeID`.
uikit::term::Cmd enterImageCheck(Model& m, const std::string& recipeID);

/// Enters the eager image step (after the runtime image step).
uikit::term::Cmd enterEagerCheck(Model& m);

/// Enters the model storage step (after the eager image step).
uikit::term::Cmd enterModelInfo(Model& m);
/// Enters the model check (after the model storage step).
uikit::term::Cmd enterModelCheck(Model& m);
/// Enters the profile step with the name "from_" and the recipe id.
uikit::term::Cmd enterProfileName(Model& m);
/// Enters the dry-run launch preview of the generated profile; nothing
/// without one.
uikit::term::Cmd enterLaunchPreview(Model& m);
/// Enters the optional first launch (after the profile was made active).
uikit::term::Cmd enterInstallLaunch(Model& m);

uikit::term::Cmd wizardStepKey(Model& m, const std::string& key);
Lines renderWizardStep(const Model& m, int width);
std::vector<MessageHook> wizardStepMessages();
std::vector<TextInput> wizardStepInputs();
/// The model check's verification failed (screen 5's footer).
bool wizardVerifyFailed(const Model& m);
/// The profile step can fall back to the remote model reference only for a
/// recipe that lets the container reach the model host; an offline recipe
/// needs the downloaded model, so no route to that fallback (skip, or
/// continue after a failed download) is offered for it.
bool wizardRemoteModelUsable(const Model& m);
/// The recipe's model source is a placeholder (REPLACE_ME/…): no estimate or
/// download of it is offered, only the skip.
bool wizardModelPlaceholder(const Model& m);
/// The estimate card offers the download: the estimate picked a downloader
/// image Docker confirmed (and the model is no placeholder).
bool wizardDownloadOffered(const Model& m);
/// The last download never started for want of a downloader image Docker
/// confirmed: nothing was made, and the card offers a new check, not a
/// resume or verification of files.
bool wizardDownloadNotStarted(const Model& m);

}  // namespace varnex::frontend
