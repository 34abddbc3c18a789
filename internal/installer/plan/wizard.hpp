#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/hostfacts/hwfacts.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/installer/hostfacts/recipe.hpp"
#include "internal/installer/runners/runner.hpp"
#include "internal/installer/state/status.hpp"
#include "internal/installer/state/verify.hpp"
#include "internal/sys/context.hpp"

namespace varnex::installer {

/// Input of the install wizard's plan. The wizard sets only Home and Runner;
/// the other fields are those of HWOptions.
struct WizardOptions {
  std::string Home;
  /// The read-only runner; null means no command runs.
  const installer::Runner* Runner = nullptr;
  std::string SysRoot;  ///< blank for "/sys"
  std::string DevDri;   ///< blank after trimming for "/dev/dri"
  /// B70 device ids; nullopt for the default set (see HWOptions).
  std::optional<std::vector<std::string>> B70IDs;
  /// The environment the docker client reads (DOCKER_HOST) and USER; empty:
  /// the process environment.
  std::function<std::string(std::string_view name)> Getenv;
  std::string DockerSocket;  ///< the system engine's socket; blank for "/var/run/docker.sock"
};

/// The outcome of one preflight check: one of the three values below.
using PreflightStatus = std::string;
inline constexpr std::string_view kPreflightPass = "PASS";
inline constexpr std::string_view kPreflightWarn = "WARN";
inline constexpr std::string_view kPreflightFail = "FAIL";

/// One row of the preflight.
struct PreflightCheck {
  std::string Name;
  PreflightStatus Status;
  std::string Detail;

  bool operator==(const PreflightCheck&) const = default;
};

/// The checks a launch depends on: nine rows, ten with "XPU path".
struct Preflight {
  std::vector<PreflightCheck> Checks;
  int HardFailures = 0;  ///< hard checks that failed (at most three)
  /// The docker program is there but its socket refused this user, who is
  /// not root and not in the group that socket lets in: joining the docker
  /// group is the fix.
  bool DockerAccessFail = false;
  /// The docker program is there but its daemon did not answer for another
  /// reason: what Docker said ("" otherwise). Starting the engine is the fix,
  /// never the group.
  std::string DockerDaemonDown;
  /// The verification's facts behind the docker rows (InspectDocker), read
  /// when Docker did not answer directly; Docker.Fix is the fix shown.
  DockerReport Docker;

  bool operator==(const Preflight&) const = default;
};

/// A built-in recipe with its grade on this host.
struct RecipeChoice {
  installer::Recipe Recipe;
  RecipeStatusKind StatusKind;
  std::string StatusReason;

  bool operator==(const RecipeChoice&) const = default;
};

/// The install wizard's read-only first screen.
struct WizardPlan {
  installer::Paths Paths;  ///< the default roots of Home ("config.env" not read)
  HWFacts HW;
  installer::Preflight Preflight;
  std::string RecommendedRecipe;      ///< RecommendedRecipeID of the host class
  std::string RollbackRecipe;         ///< RollbackRecipeID; "" when none
  std::vector<RecipeChoice> Choices;  ///< every built-in recipe, in catalogue order

  /// Position in Choices of the first recipe whose id is RecommendedRecipe;
  /// 0 when none is.
  int RecommendedIndex() const;
};

/// Resolves the default roots, gathers the host facts, runs the preflight
/// and grades every built-in recipe. Runs commands only through o.Runner
/// under `ctx` and changes nothing; never fails.
WizardPlan BuildWizardPlan(const sys::Context& ctx, const WizardOptions& o);

/// The preflight rows in their fixed order; a hard row that fails counts in
/// HardFailures.
Preflight RunPreflight(const sys::Context& ctx, const std::string& state_root,
                       const std::string& model_root, const WizardOptions& o, const HWFacts& hw);

/// "PASS" when the runner finds `program` at a non-empty path; "WARN"
/// otherwise and without a runner. Never "FAIL".
PreflightStatus presenceCheck(const Runner* runner, std::string_view program);

/// "WARN" for a disk status of WARN or BAD, "PASS" for every other value.
PreflightStatus preflightFromStatus(installer::Status status);

}  // namespace varnex::installer
