#pragma once

// The edit profile screen: one launch setting of one generated profile at a
// time. A profile from the list, one of seven fields, a typed value, its
// normalised form in a y/N question, then the save, which rewrites the file
// in place. Never touches the server or the active-profile marker.

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

/// The screen "edit", serving `edit_profiles`, with the text input
/// "edit_input".
Screen editScreen();

void openEditProfiles(Model& m);
Lines renderEditProfiles(const Model& m, int width);

}  // namespace varnex::frontend
