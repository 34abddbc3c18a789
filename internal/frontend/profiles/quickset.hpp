#pragma once

// The quick-set screen: a pending MODEL (a Hugging Face id, or a path under
// the model root in the container's "/models/…" form) typed and stored in the
// interface state, then written into the active profile or into a new copy
// of it. Four modes, one per action id; no menu item opens them.

#include <string>
#include <utility>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

/// The screen "qs", serving the four `qsm_` ids, with the text input
/// "qs_input".
Screen quickSetScreen();

void openQuickSet(Model& m, const std::string& action);
Lines renderQuickSet(const Model& m, int width);

/// A path typed in the local-path mode in the container's form: (path, "")
/// or ("", the error text), by installer::CheckLocalModelPath. `modelRoot`
/// is the host's model root.
std::pair<std::string, std::string> toContainerModelPath(const std::string& v,
                                                         const std::string& modelRoot);

}  // namespace varnex::frontend
