#pragma once

// The tiers that remove what a running server needs: the state a stop reads
// to reach it (app state, profiles) and the model it reads (model data).
// While a Varnex server runs, or Docker cannot say whether one does, they
// plan no such removal; the way out is to stop the server first.

#include <string>

#include "internal/installer/runners/serving.hpp"
#include "internal/sys/context.hpp"
#include "internal/uninstaller/cleanup.hpp"

namespace varnex::uninstaller {

/// Reads what runs (installer::ReadServing, without mounts) and keeps `plan`
/// from acting while a Varnex server is up ("a Varnex server runs (…): " and
/// `what`, then the way out) or while Docker does not answer. Without a
/// read runner nothing is asked and the plan's notes say so.
void guardRunningServer(const sys::Context& ctx, const CleanupOptions& opts, CleanupPlan& plan,
                        const std::string& what);

/// The model-data tier's guard: reads what runs with the servers' mounts;
/// a model folder a server reads is kept with that server's name, and the
/// whole tier is kept while Docker does not answer or which folder a server
/// reads cannot be told. Without a read runner, as guardRunningServer.
void guardServedModels(const sys::Context& ctx, const CleanupOptions& opts, CleanupPlan& plan);

/// The ways out of a tier blocked by what went unseen.
inline constexpr std::string_view kPreviewOnceDockerAnswers = "preview again once Docker answers";
inline constexpr std::string_view kPreviewOnceTmuxAnswers = "preview again once tmux answers";

/// The note of a plan whose tier asked nothing of Docker for lack of a
/// runner.
inline constexpr std::string_view kServersNotChecked =
    "No runtime runner; whether a Varnex server runs was not checked.";

}  // namespace varnex::uninstaller
