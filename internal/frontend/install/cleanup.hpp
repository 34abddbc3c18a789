#pragma once

// The six cleanup tier screens: each shows its tier's plan read-only and,
// for the five removing tiers, runs the tier behind its typed gate word on
// exactly the items that were shown.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"
#include "internal/uninstaller/cleanup.hpp"

namespace varnex::frontend {

struct cleanupPlanMsg {
  std::string action;
  uninstaller::CleanupPlan result;
};
struct cleanupReportMsg {
  std::string action;
  uninstaller::CleanupReport result;
};

/// Exactly the six tier action ids.
bool isCleanupTierAction(const std::string& action);

/// The plan of `action`'s tier for `home` under 90 seconds, with no stamp.
/// The model-data tier learns the folders Docker and containerd use through
/// `read`, `containerdConfig` (blank: "/etc/containerd/config.toml") and
/// `dockerConfig` (blank: "/etc/docker/daemon.json").
uikit::term::Cmd runCleanupPlanCmd(const std::string& home,
                                   std::shared_ptr<const installer::Runner> read,
                                   const std::string& action, const std::string& stamp = "",
                                   const std::string& containerdConfig = "",
                                   const std::string& dockerConfig = "");

/// What one execution needs: the runners it hands to the uninstaller and the
/// items of the plan the user confirmed.
struct CleanupExecInput {
  std::string home;
  std::string stamp;
  std::string action;
  std::shared_ptr<const installer::Runner> read;
  std::shared_ptr<const uninstaller::CleanupRunner> mut;
  std::shared_ptr<const installer::ModelDeleteRunner> modelDelete;
  std::shared_ptr<const installer::ImageRunner> image;
  /// containerd's configuration for the model-data tier ("" for the real one).
  std::string containerdConfig;
  /// Docker's daemon configuration for the model-data tier ("" for the real one).
  std::string dockerConfig;
  /// How long a model's removal waits for a download holding its folder.
  std::chrono::milliseconds lockWait = installer::kOperationLockWait;
  /// The confirmed plan's selected items: the execution acts on no other.
  std::vector<uninstaller::ItemIdentity> confirmed;
};

/// Runs `in.action`'s tier under 90 seconds; the model-data tier also picks
/// the utility image.
uikit::term::Cmd runCleanupExecCmd(const CleanupExecInput& in);

/// The current time in UTC as "20260105-100000".
std::string cleanupStamp();

void closeCleanup(Model& m);
uikit::term::Cmd rerunCleanupPreview(Model& m);
uikit::term::Cmd openCleanup(Model& m, const std::string& action);
uikit::term::Cmd handleCleanupKey(Model& m, const std::string& key);
uikit::term::Cmd handleCleanupConfirmKey(Model& m, const std::string& key);
/// The gate word of the open tier; "" for the system tier or none.
std::string cleanupGate(const Model& m);

std::string cleanupTitle(int tier);
int cleanupCardWidth(int width);
/// The rows of `items` (`empty` alone when there are none): the first 12
/// and "…(N more; a shows all)", or every row when `all`. So for the lists
/// below.
Lines cleanupItemLines(const std::vector<uninstaller::PlanItem>& items, const std::string& empty,
                       bool all = false);
/// "Will touch:" (selected items that are removed), "Backed up and kept"
/// (selected protected items, only when there are any) and "Protected
/// (never touched):" (protected items not selected): no item under two
/// headings.
Lines cleanupScopeLines(const uninstaller::CleanupPlan& p, bool all = false);
/// A blank line, "Kept (not acted on now):" and the rows of the items the
/// tier would act on but may not now (its block, a running server), each
/// with why; nothing when there are none.
Lines cleanupKeptLines(const uninstaller::CleanupPlan& p, bool all = false);
/// A blank line, "Skipped (absent / foreign):" and the rows of the items
/// neither selected, protected nor kept, on the preview and the
/// confirmation alike; nothing when there are none.
Lines cleanupSkippedLines(const uninstaller::CleanupPlan& p, bool all = false);
Lines cleanupBackupPolicyLines(const uninstaller::CleanupPlan& p);
std::string cleanupPreservationLine(int tier);
std::string confirmPreservationLine(int tier);
/// The preview card's verdict: read-only, blocked (the plan's reason, or
/// with nothing to do the first kept item's), ready (and how many items are
/// kept), or nothing to clean.
std::string cleanupPreviewVerdict(const uninstaller::CleanupPlan& p);
/// The result card's verdict line, tone and counts line, all read from the
/// report's rows (uninstaller::SummarizeRun): OK only when nothing was kept,
/// failed or refused.
struct CleanupVerdict {
  std::string line;
  int tone = 0;
  std::string counts;
};
CleanupVerdict cleanupResultVerdict(const uninstaller::CleanupReport& r);
/// cleanupResultVerdict's line.
std::string cleanupResultState(const uninstaller::CleanupReport& r);
std::string cleanupReportLine(const uninstaller::ReportItem& it);
Lines cleanupPreviewBody(const uninstaller::CleanupPlan& p, bool all = false);
Lines cleanupResultBody(const uninstaller::CleanupReport& r, bool all = false);
Lines renderCleanup(const Model& m, int width);
Hints cleanupFooter(const Model& m);

Screen cleanupScreen();

}  // namespace varnex::frontend
