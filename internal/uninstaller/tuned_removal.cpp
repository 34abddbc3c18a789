#include "internal/uninstaller/tuned_removal.hpp"

#include <algorithm>

#include "internal/installer/images/tuned.hpp"
#include "internal/sys/runner.hpp"
#include "internal/sys/text.hpp"

namespace varnex::uninstaller {

TunedImageRemovalReport RemoveExactTunedImages(const sys::Context& ctx, const CleanupRunner* mut,
                                               const std::string& current,
                                               const std::vector<std::string>& refs,
                                               bool via_group) {
  TunedImageRemovalReport report;
  // A current tag handed over with blanks around it is still the current
  // image: compare the trimmed texts, so it never reaches docker.
  const std::string_view current_ref = sys::TrimSpace(current);
  std::vector<std::string> handled;
  for (const auto& raw : refs) {
    const std::string ref(sys::TrimSpace(raw));
    if (ref.empty() || std::find(handled.begin(), handled.end(), ref) != handled.end()) continue;
    handled.push_back(ref);
    ReportItem row;
    row.Kind = std::string(installer::kKindDockerImage);
    row.Label = "image " + ref;
    row.Ref = ref;
    row.Operation = std::string(kOpImageRm);
    if (!current_ref.empty() && ref == current_ref) {
      row.Result = std::string(kOutcomeProtected);
      row.Protected = true;
      row.Reason = "current/latest tuned image is preserved";
    } else if (!installer::IsKnownTunedImageTag(ref)) {
      row.Result = std::string(kOutcomeProtected);
      row.Protected = true;
      row.Reason = "Skipped: not a Varnex-tuned image.";
    } else if (mut == nullptr) {
      row.Result = std::string(kOutcomeFailed);
      row.Reason = "removal failed";
    } else if (const CmdResult r = RunDockerVia(ctx, *mut, via_group, {"rmi", ref}); r.Success) {
      row.Result = std::string(kOutcomeRemoved);
      row.Reason = "image removed";
    } else {
      // Docker's own words say why: a container still using the image, or a
      // Docker that did not answer in time.
      row.Result = std::string(kOutcomeFailed);
      row.Reason = "removal failed: " + sys::FailureWords(r);
    }
    report.Items.push_back(std::move(row));
  }
  return report;
}

}  // namespace varnex::uninstaller
