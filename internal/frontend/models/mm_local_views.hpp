#pragma once

// The model manager's views of the models under the model root: the list
// (mode 5), the choice of a model (modes 6 to 9), the verification, the
// update or resume confirmation, the typed-name deletion and the copy of
// the active profile pointed at a local model.

#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

/// Local models listed at most.
inline constexpr int kMMRowsShown = 40;

/// The rows of at most the first 40 of `models`, the entry at `cursor`
/// marked (a negative cursor, or one past the fortieth, marks none); more
/// than 40 end with "  … and more not shown.".
Lines mmModelRows(const std::vector<installer::LocalModel>& models, int cursor);

/// The names of the generated profiles of `home` whose trimmed MODEL is
/// exactly `path`, in the listing's order. Reads every profile.
std::vector<std::string> profilesReferencing(const std::string& home, const std::string& path);

/// The choice of a local model under `heading`, modes 6 to 9.
Lines renderMMSelect(const Model& m, const std::string& title, int width, int inner,
                     const std::string& heading, int tone);

Lines renderMMList(const Model& m, const std::string& title, int width, int inner);
Lines renderMMVerify(const Model& m, const std::string& title, int width, int inner);
Lines renderMMUpdate(const Model& m, const std::string& title, int width, int inner);
Lines renderMMDelete(const Model& m, const std::string& title, int width, int inner);
Lines renderMMSetProfile(const Model& m, const std::string& title, int width, int inner);
Lines renderMMSetProfileConfirm(const Model& m, const std::string& title, int width, int inner);
Lines renderMMSetProfileDone(const Model& m, const std::string& title, int width, int inner);

}  // namespace varnex::frontend
