#include "internal/runtimeops/port_holder.hpp"

#include "internal/installer/launch/launch.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/runtimeops/active_profile.hpp"
#include "internal/runtimeops/containers.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {

constexpr std::string_view kOtherPort = "give this profile another port: Edit profiles → PORT";

std::string Named(const std::string& container, const std::string& profile) {
  std::string words = "Varnex container " + container;
  if (!profile.empty()) words += " (profile " + profile + ")";
  return words;
}

}  // namespace

PortHolder ReadPortHolder(const sys::Context& ctx, const installer::Runner* read, int port,
                          std::string_view active_container, std::string_view active_file,
                          bool served) {
  PortHolder out;
  if (read == nullptr) {
    out.Why = "Docker was not asked";
    return out;
  }
  const ContainerListing listing = gatherContainers(ctx, read);
  if (!listing.DockerReachable()) {
    out.Why = listing.DockerErr.empty() ? std::string("Docker did not answer") : listing.DockerErr;
    return out;
  }
  const std::string p = std::to_string(port);
  const std::string_view own = sys::TrimSpace(active_container);
  for (const auto& c : *listing.Containers) {
    if (!c.Running || !c.publishesPort(p)) continue;
    const bool active = (!own.empty() && c.Name == own) || c.launchedFrom(active_file);
    if (!active && !c.varnexManagedOrLikely()) continue;
    out.Holder = active ? PortHolder::Kind::kActive : PortHolder::Kind::kVarnex;
    out.Container = c.Name;
    out.Profile = c.LabelProfileName;
    return out;
  }
  out.Holder = served ? PortHolder::Kind::kOther : PortHolder::Kind::kNone;
  return out;
}

std::string PortHolderWords(const PortHolder& h, int port) {
  const std::string p = std::to_string(port);
  switch (h.Holder) {
    case PortHolder::Kind::kActive:
      return "the active profile's container " + h.Container;
    case PortHolder::Kind::kVarnex:
      return Named(h.Container, h.Profile);
    case PortHolder::Kind::kOther:
      return "a server that is not Varnex's (no Varnex container publishes port " + p + ")";
    case PortHolder::Kind::kNone:
      return "nothing (no server answers on port " + p + ")";
    case PortHolder::Kind::kUnknown:
      break;
  }
  return "unknown (" + (h.Why.empty() ? std::string("Docker did not answer") : h.Why) + ")";
}

std::string ServedBy(const sys::Context& ctx, const std::string& home,
                     const installer::Runner* read, int port, bool served) {
  if (read == nullptr) return "";
  const ActiveProfile active = ReadActiveProfile(installer::Resolve(home));
  const PortHolder h = ReadPortHolder(ctx, read, port, active.Get("CONTAINER_NAME"),
                                      installer::ProfilePathLabel(active.Path), served);
  std::string words = PortHolderWords(h, port);
  if (active.Path.empty()) return words + "; no active profile is set";
  if (h.Holder == PortHolder::Kind::kVarnex) words += ", not the active profile's";
  return words;
}

std::string StopAdvice(const StopPlan& plan) {
  if (dockerUnanswered(plan) || tmuxUnanswered(plan)) {
    return "Whose server it is cannot be told while " +
           std::string(dockerUnanswered(plan) ? "Docker" : "tmux") +
           " does not answer; press r to re-check once it does, or " + std::string(kOtherPort) +
           ".";
  }
  if (plan.Stoppable &&
      (plan.TargetSource == kSourcePortOwner || plan.TargetSource == kSourceLastLaunch)) {
    return "It is " + Named(plan.TargetContainer, plan.TargetProfile) +
           ": Stop / unload model will stop it; then start this profile.";
  }
  if (plan.Stoppable && plan.TargetSource == kSourceEarlierLaunch) {
    // The profile's own server, launched before the profile was edited.
    return "It is the active profile's own server (container " + plan.TargetContainer +
           "), launched before the profile was edited: Restart current model stops it and starts "
           "the profile as it is now.";
  }
  if (plan.Stoppable && !plan.ContainerRunning) {
    // What Stop would remove is the profile's own leftover, not the server.
    return "Stop / unload model would remove only the active profile's own container " +
           plan.Container + " (" +
           (plan.ContainerState.empty() ? "not running" : plan.ContainerState) +
           ") or its window, not the server on this port: stop that by its own means, or " +
           std::string(kOtherPort) + ".";
  }
  if (plan.State == kStopHeldByOther) {
    return "Stop / unload model will not touch it: the server window runs another profile's "
           "server, " +
           windowServerName(plan.WindowLaunch) +
           ". Select that profile (Select active model profile to load) and stop it there, or " +
           std::string(kOtherPort) + ".";
  }
  if (plan.State == kStopAmbiguousRuntime) {
    std::vector<std::string> names;
    for (const auto& c : plan.Candidates) names.push_back(c.Name);
    return "Stop / unload model will not pick one of the Varnex servers that run (" +
           sys::Join(names, ", ") +
           "). Select the profile of the one on this port (Select active model profile to load) "
           "and stop it there, or " +
           std::string(kOtherPort) + ".";
  }
  return "It is not a Varnex server, so Stop / unload model will not touch it: stop it by its own "
         "means, or " +
         std::string(kOtherPort) + ".";
}

}  // namespace varnex::runtimeops
