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
Lines renderSelectProfile(const Model& m, int width);

/// The one-line blocks of every profile at `innerWidth`, in list order.
std::vector<Lines> selectProfileBlocks(const Model& m, int innerWidth);
/// The rows left for the body between header, footer and card; 0 when the
/// height is unknown.
int selectProfileBodyBudget(const Model& m, int width);
/// The rows left for profile blocks; 0 without profiles.
int selectProfileRowBudget(const Model& m, int cardWidth, int innerWidth);
/// The shown blocks [start, end) for the cursor and the scroll.
std::pair<int, int> selectProfileWindow(const Model& m, const std::vector<Lines>& blocks,
                                        int rowBudget);
/// Moves the scroll so the cursor's block is in view.
void ensureSelectCursorVisible(Model& m);
/// The number of profiles one page moves.
int selectPageSize(const Model& m);

}  // namespace varnex::frontend
