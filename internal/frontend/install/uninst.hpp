#pragma once

// The uninstall preview: the read-only inventory of what the system put on
// this host, per cleanup tier, with what a default cleanup would take.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/frontend/core/model.hpp"
#include "internal/uninstaller/preview.hpp"

namespace varnex::frontend {

struct uninstResultMsg {
  uninstaller::UninstallPreview result;
};

/// The uninstall preview of `home` (its model root read from "config.env")
/// through `runner`, under 48 seconds; the engines' folders are learned from
/// Docker, else the two configurations ("" for their usual places), as the
/// model-data tier's screen learns them.
uikit::term::Cmd runUninstPreviewCmd(const std::string& home,
                                     std::shared_ptr<const installer::Runner> runner,
                                     const std::string& containerdConfig = "",
                                     const std::string& dockerConfig = "");

std::string uninstManifestWord(const uninstaller::UninstallPreview& p);
std::string uninstSourceWord(const uninstaller::UninstallPreview& p);
std::string uninstTierLine(const uninstaller::TierSummary& t);
/// The tier's line, then the rows of what its plan would act on
/// (cleanupItemLines of `Planned`, indented under it; cut after twelve rows
/// unless `all`).
Lines uninstTierRows(const uninstaller::TierSummary& t, bool all = false);
/// A list past its cap ends in "…(N more; a shows all)", or is shown whole
/// when `all`.
Lines uninstProtectedBlockedLines(const uninstaller::UninstallPreview& p, bool all = false);
Lines uninstRuntimeLines(const uninstaller::RuntimeInventory& r, bool all = false);
std::string uninstItemTag(const uninstaller::InventoryItem& it);
std::string uninstItemLine(const uninstaller::InventoryItem& it);
/// Default-selected items first, then the others that are not blocked, then
/// the rest (each in inventory order); the first `n` and the count left out.
std::pair<std::vector<uninstaller::InventoryItem>, int> uninstSample(
    const std::vector<uninstaller::InventoryItem>& items, int n);
Lines uninstBody(const uninstaller::UninstallPreview& p, bool all = false);
Lines renderUninstPreview(const Model& m, int width);

Screen uninstScreen();

}  // namespace varnex::frontend
