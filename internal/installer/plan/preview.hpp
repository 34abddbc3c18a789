#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/state/manifest.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/installer/state/status.hpp"
#include "internal/installer/state/verify.hpp"
#include "internal/sys/context.hpp"

namespace varnex::installer {

/// How much a plan step can disturb the host: one of the three values below.
using RiskLevel = std::string;
inline constexpr std::string_view kRiskSafe = "safe";
inline constexpr std::string_view kRiskLow = "low";
inline constexpr std::string_view kRiskModerate = "moderate";

/// One step of the installation as the dry-run plan lists it. In the plan
/// Blocked is always false and BlockReason empty; the preview decides.
struct Step {
  std::string ID;
  std::string Title;
  std::string Description;
  installer::Tier Tier = 0;  ///< cleanup tier; 0 for the read-only steps
  RiskLevel Risk;
  bool Mutates = false;
  bool RequiresConfirm = false;
  bool DefaultSelected = false;
  bool Blocked = false;
  std::string BlockReason;
  std::vector<std::string> Artifacts;  ///< host paths the step touches

  bool operator==(const Step&) const = default;
};

/// The dry-run plan: its name and the eleven steps in their fixed order.
struct DryRunPlan {
  std::string Name;  ///< "Installer dry-run (<version>)"
  std::vector<Step> Steps;

  bool operator==(const DryRunPlan&) const = default;
};

/// The eleven installation steps for these roots, as a fresh list the caller
/// may change. The version is used as given in the name.
DryRunPlan InstallerDryRunPlan(const std::string& state_root, const std::string& model_root,
                               const std::string& version);

/// What the preview says of one step on this host: one of the values below.
using StepClass = std::string;
inline constexpr std::string_view kStepOK = "OK";
inline constexpr std::string_view kStepWouldCreate = "WOULD CREATE";
inline constexpr std::string_view kStepWouldWrite = "WOULD WRITE";
inline constexpr std::string_view kStepWouldPullBuild = "WOULD PULL/BUILD";
inline constexpr std::string_view kStepWouldDownload = "WOULD DOWNLOAD";
inline constexpr std::string_view kStepOptional = "OPTIONAL";
inline constexpr std::string_view kStepBlocked = "BLOCKED";
inline constexpr std::string_view kStepNeedsSetup = "NEEDS SETUP";

/// One plan step classified against the host.
struct PreviewStep {
  std::string ID;
  std::string Title;
  StepClass Class;
  bool Mutates = false;
  bool RequiresConfirm = false;
  bool Optional = false;  ///< the step is not selected by default
  bool Blocked = false;   ///< only for the class BLOCKED
  std::string BlockReason;
  std::string Detail;

  bool operator==(const PreviewStep&) const = default;
};

/// Whether the local-state bootstrap may be offered, and as what.
struct BootstrapAvailability {
  bool Offered = false;
  bool Repair = false;  ///< everything is in place already: offered as a repair
  bool Blocked = false;
  std::string Reason;  ///< why it is blocked; "" when offered

  /// "repair" when Repair is set, else "bootstrap".
  std::string Verb() const;
  /// Verb() and " local state".
  std::string ActionLabel() const;

  bool operator==(const BootstrapAvailability&) const = default;
};

/// Whether the hardware snapshot may be offered, and as what.
struct HardwareAvailability {
  bool Offered = false;
  bool Refresh = false;  ///< "hardware.env" exists already
  bool Blocked = false;
  std::string Reason;  ///< why it is blocked; "" when offered

  /// "refresh" when Refresh is set, else "capture".
  std::string Verb() const;
  /// Verb() and " hardware snapshot".
  std::string ActionLabel() const;

  bool operator==(const HardwareAvailability&) const = default;
};

/// What an installation would do on this host, and what may be offered.
struct PreviewReport {
  std::string StateRoot;  ///< as in the verification report
  std::string ModelRoot;
  Report Verify;
  std::string PlanName;
  std::vector<PreviewStep> Steps;  ///< in plan order
  bool Installed = false;          ///< the manifest is present and valid
  bool ManifestValid = false;      ///< the same as Installed
  bool ManifestInvalid = false;    ///< the manifest is present and not valid
  installer::Status Verdict = kStatusUnknown;
  std::vector<std::string> Blockers;  ///< "<title>: <reason>" per blocked step
  std::vector<std::string> Notes;
  std::string NextAction;
  BootstrapAvailability LocalBootstrap;
  HardwareAvailability Hardware;
};

/// The facts the preview decides on, computed once from the disk and the
/// verification report.
struct PreviewFacts {
  bool LayoutPresent = false;         ///< the six state directories all exist
  bool ConfigPresent = false;         ///< something is at "config.env"
  bool ActiveProfilePresent = false;  ///< something is at ".current_profile"
  /// Docker answers neither directly nor through sg docker (or is absent):
  /// what blocks the image, model and launch steps.
  bool DockerBlocked = false;
  bool GPUBlocked = false;       ///< the GPU's status is not OK
  bool Installed = false;        ///< the manifest is present and valid
  bool ManifestInvalid = false;  ///< the manifest is present and not valid
  bool DockerWarn = false;       ///< Docker's status is not OK, blocked or not
  /// The verification's sentence naming Docker's fix (DockerFixNote); "" for none.
  std::string DockerFix;

  bool operator==(const PreviewFacts&) const = default;
};

/// Runs the host verification and classifies the dry-run plan against it,
/// with a verdict, notes, a next action and what may be offered. Hands the
/// whole options record to Verify; Version names the plan ("dev" when empty).
/// Never fails and changes nothing; `ctx` bounds only the verification's
/// commands.
PreviewReport Preview(const sys::Context& ctx, const VerifyOptions& opts);

/// The facts for the roots and the report.
PreviewFacts previewFacts(const Paths& roots, const Report& report);

/// One plan step classified by its id and the facts; an unknown id is
/// "NEEDS SETUP" with "classification pending".
PreviewStep classifyStep(const PreviewFacts& facts, const Step& step);

/// Not offered and blocked for an invalid manifest or an empty state root;
/// else offered, as a repair when both roots, the layout, "config.env" and a
/// valid manifest are all present.
BootstrapAvailability bootstrapAvailability(const PreviewFacts& facts, const Report& report);

/// Not offered and blocked for an invalid manifest, or until the state root
/// exists and a valid manifest is present; then offered, as a refresh when
/// "hardware.env" exists under `state_root`.
HardwareAvailability hardwareAvailability(const PreviewFacts& facts, const Report& report,
                                          const std::string& state_root,
                                          const std::string& model_root);

/// BAD for an invalid manifest, OK when installed with Docker's status OK
/// and the GPU not blocked, else WARN.
installer::Status previewVerdict(const PreviewFacts& facts);

/// The two preview notes, one line on the installation state, then one line
/// each for blocked Docker and a blocked GPU.
std::vector<std::string> previewNotes(const PreviewFacts& facts);

/// What the user should do next, by the manifest's state; Enter is named
/// only while `bootstrap` is offered, else its reason is given.
std::string previewNextAction(const PreviewFacts& facts, const BootstrapAvailability& bootstrap);

}  // namespace varnex::installer
