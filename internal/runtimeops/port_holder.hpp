#pragma once

// Who serves a port, and the way that frees the active profile's port: the
// words the Start screen, Status and the smoke prompt share. Who serves it
// comes from Docker's labelled container listing; the way comes from a fresh
// stop plan, so that what a screen advises is what Stop / unload model does.

#include <string>
#include <string_view>

#include "internal/installer/runners/runner.hpp"
#include "internal/runtimeops/stop_plan.hpp"
#include "internal/sys/context.hpp"

namespace varnex::runtimeops {

/// The running container that publishes `port` (dockerContainer::
/// publishesPort), read through the labelled container listing of `read`:
/// the active profile's when it is named `active_container` or the launch
/// of the profile file `active_file` (installer::ProfilePathLabel) labelled
/// it; another profile's when it is ours (varnexManagedOrLikely); with none,
/// kOther when `served` (a listener or an answer was seen on the port), else
/// kNone. No runner, or a Docker that did not answer: kUnknown with why.
PortHolder ReadPortHolder(const sys::Context& ctx, const installer::Runner* read, int port,
                          std::string_view active_container, std::string_view active_file,
                          bool served);

/// The holder in words: "the active profile's container X", "Varnex
/// container X (profile P)", "a server that is not Varnex's (no Varnex
/// container publishes port N)", "nothing (no server answers on port N)",
/// "unknown (Docker did not answer: …)".
std::string PortHolderWords(const PortHolder& holder, int port);

/// Who serves `port`, in words, for a screen that asked the server there
/// (`served`: it answered): PortHolderWords of ReadPortHolder with the active
/// profile of `home`'s state root; a Varnex container of another profile is
/// said to be not the active profile's, and with no active profile that
/// none is set. "" without a runner: nothing was asked.
std::string ServedBy(const sys::Context& ctx, const std::string& home,
                     const installer::Runner* read, int port, bool served);

/// The way to free the active profile's port that works, by what the fresh
/// stop plan `plan` would do: Stop / unload model when the plan takes the
/// runtime there (naming it); otherwise that Stop will not touch it, whose
/// it is, and the ways that do work: selecting its profile and stopping it
/// there, stopping a server that is not Varnex's by its own means, or giving
/// this profile another port (Edit profiles → PORT).
std::string StopAdvice(const StopPlan& plan);

}  // namespace varnex::runtimeops
