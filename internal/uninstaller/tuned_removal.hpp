#pragma once

// Removal of superseded tuned images, one exact reference at a time: never
// the current image and never a reference that is not a known tuned tag.

#include <string>
#include <vector>

#include "internal/sys/context.hpp"
#include "internal/uninstaller/cleanup.hpp"
#include "internal/uninstaller/cleanup_runner.hpp"

namespace varnex::uninstaller {

/// One row per distinct reference handled, in the order given.
struct TunedImageRemovalReport {
  std::vector<ReportItem> Items;

  bool operator==(const TunedImageRemovalReport&) const = default;
};

/// For each reference, trimmed (blanks and repeats skipped): the current
/// reference (compared trimmed) and any reference that is not a known tuned
/// tag are "protected"; every other one gets "docker rmi <ref>" through
/// `mut` (may be null): "removed", or "failed" with "removal failed" when
/// there is no runner, and "removal failed: " and sys::FailureWords of the
/// command (Docker's own complaint, or the time waited) when it did not
/// succeed. Never an error.
/// `via_group`: the images were listed through the docker group
/// (installer::TunedUpdatePlan::OldImagesViaGroup), so they are removed
/// that way too (`RunDockerVia`).
TunedImageRemovalReport RemoveExactTunedImages(const sys::Context& ctx, const CleanupRunner* mut,
                                               const std::string& current,
                                               const std::vector<std::string>& refs,
                                               bool via_group = false);

}  // namespace varnex::uninstaller
