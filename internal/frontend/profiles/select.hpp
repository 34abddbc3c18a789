#pragma once

// The select profile screen: the generated launch profiles with their
// validity, the active one marked; enter makes the highlighted profile active,
// "d" deletes one after a y/N question. Everything is local file work done
// while the key is handled; the running server is never touched.

#include <utility>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

/// The screen "select", serving `select_profile`.
Screen selectScreen();

void openSelectProfile(Model& m);
/// Lists again, keeping the cursor's index (clamped) in view.
void reloadSelectProfile(Model& m);
void handleSelectProfileKey(Model& m, const std::string& key);
/// The card: the intro, every profile's block (the cursor's is the
/// selected row the frame keeps in view) and the key line. Only the blocks
/// the frame draws are made, each when it is drawn.
Body selectProfileBody(const Model& m, int width);
Lines renderSelectProfile(const Model& m, int width);

/// The block of one profile at `innerWidth`: its head (the cursor mark
/// when `cursor`), wrapped, and the detail lines of a selectable one.
Lines selectProfileBlock(const runtimeops::ProfileInfo& p, bool cursor, int innerWidth);


}  // namespace varnex::frontend
