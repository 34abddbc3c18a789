#pragma once

// The model manager's views of the models under the model root: the list
// (mode 5), the choice of a model (modes 6 to 9), the verification, the
// update or resume confirmation, the typed-name deletion and the copy of
// the active profile pointed at a local model.

#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

/// The row of one local model: its slug and size ("▸ " before it when
/// `cursor`, else two blanks) and its detail lines, indented by six blanks.
Lines mmModelRow(const installer::LocalModel& lm, bool cursor);

/// The rows of `models`, the entry at `cursor` marked (a negative cursor
/// marks none); the frame windows a long list.
/// With `focus` given, the index of the cursor's first line goes there and
/// its line count to `focusRows` (left as they are when no row is marked).
Lines mmModelRows(const std::vector<installer::LocalModel>& models, int cursor,
                  int* focus = nullptr, int* focusRows = nullptr);

/// The names of the generated profiles of `home` whose trimmed MODEL is
/// exactly `path`, in the listing's order. Reads every profile.
std::vector<std::string> profilesReferencing(const std::string& home, const std::string& path);

/// The choice of a local model under `heading`, modes 6 to 9.
Body renderMMSelect(const Model& m, const std::string& title, int width, int inner,
                     const std::string& heading, int tone);

Body renderMMList(const Model& m, const std::string& title, int width, int inner);
Body renderMMVerify(const Model& m, const std::string& title, int width, int inner);
Body renderMMUpdate(const Model& m, const std::string& title, int width, int inner);
Body renderMMDelete(const Model& m, const std::string& title, int width, int inner);
Body renderMMSetProfile(const Model& m, const std::string& title, int width, int inner);
Body renderMMSetProfileConfirm(const Model& m, const std::string& title, int width, int inner);
Body renderMMSetProfileDone(const Model& m, const std::string& title, int width, int inner);

}  // namespace varnex::frontend
