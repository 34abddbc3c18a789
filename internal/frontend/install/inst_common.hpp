#pragma once

// What the installer result screens share: the grade words and tones and
// the card they draw. The one-shot wiring is the check screens' (checks/).

#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"
#include "internal/installer/state/status.hpp"
#include "internal/installer/state/verify.hpp"

namespace varnex::frontend {

/// "OK", "WARN", "BAD"; "—" for any other value.
std::string instStatusWord(installer::Status s);
/// The card tone of a grade: 1, 2 or 3 unchanged, any other value 0.
int instVerifyState(installer::Status s);
/// The one-line meaning of a verification's overall grade, told by its
/// manifest: "not installed yet" only without one; with a valid manifest a
/// WARN is an install with warnings to read; an invalid manifest is said.
std::string instOverallSummary(const installer::Report& r);
/// 1, 2 or 3 unchanged, any other value 0.
int instRank(installer::Status s);
/// The worst grade of the disks, starting from OK (an empty list is OK).
installer::Status instDisksStatus(const std::vector<installer::DiskReport>& disks);
std::string presentWord(bool b);
std::string yesNo(bool b);
std::string xpuOkWord(bool b);

/// A card of the installer screens: as wide as the terminal but at most 110
/// columns, the body lines joined by line feeds.
Lines instCard(const Model& m, int width, const std::string& title, const Lines& body, int tone);
/// The plain card of a screen still gathering its result: the state and
/// model roots, then the `waiting` line.
Lines instWaitingCard(const Model& m, int width, const std::string& title,
                      const std::string& waiting);

}  // namespace varnex::frontend
