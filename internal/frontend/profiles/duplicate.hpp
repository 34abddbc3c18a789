#pragma once

// The duplicate profile screen: copies the active launch profile under a
// typed name, shows beforehand the file, profile name and container name the
// copy gets, and afterwards offers to make the copy active (y/N).

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

/// The screen "duplicate", serving `duplicate_current_profile`, with the
/// text input "duplicate_name".
Screen duplicateScreen();

void openDuplicate(Model& m);
Lines renderDuplicate(const Model& m, int width);

}  // namespace varnex::frontend
