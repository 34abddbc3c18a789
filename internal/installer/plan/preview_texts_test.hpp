/*
 * Fixed wording for tests to compare against, kept in one header so that including files share a
 * single definition through inline constexpr. These are char arrays, so comparing two with ==
 * compares addresses; wrap one in a std::string or std::string_view to compare the text.
 */
#pragma once

// What the install preview says, as the preview tests expect it.

namespace varnex::installer::testing {

// The escape is an em dash, so text with a plain hyphen does not match.
inline constexpr char kPreviewOnly[] = "Preview only \u2014 no changes were made.";
inline constexpr char kConfirmSlice[] = "Changes run only after a typed confirmation.";
inline constexpr char kNotInstalled[] = "Varnex is not installed yet.";
inline constexpr char kInstalled[] = "Varnex appears installed; repair/verify mode.";
inline constexpr char kInvalid[] = "Install manifest is invalid; fix it first.";
inline constexpr char kDockerNote[] = "Docker access blocks image/model/run steps.";
inline constexpr char kGPUNote[] = "GPU/xpu-smi blocks hardware detection.";
inline constexpr char kReview[] =
    "Review this plan, then press Enter and type BOOTSTRAP to record the install manifest.";
inline constexpr char kUseVerify[] =
    "Use Verify install or Show install manifest; repair re-applies the layout.";
inline constexpr char kFixManifest[] = "Fix the invalid manifest; do not proceed yet.";

}  // namespace varnex::installer::testing
