/*
 * Works out which server holds a port and turns that, or a stop plan, into sentences for the user.
 * ReadPortHolder lists the containers through Docker and leaves the choice to portHolderIn,
 * PortHolderWords phrases the result, and ServedBy joins the two for the active profile.
 * StopAdvice is separate: it reads only a finished StopPlan and returns the first advice that
 * fits, so the order of its branches is part of its meaning.
 */
#include "internal/runtimeops/port_holder.hpp"

#include "internal/installer/launch/launch.hpp"
#include "internal/installer/runners/serving.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/runtimeops/active_profile.hpp"
#include "internal/runtimeops/containers.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {

// Has no leading "or" and no full stop, because OrOtherPort adds the first and its callers the
// second.
constexpr std::string_view kOtherPort = "give this profile another port: Edit profiles → PORT";

// For example, vllm-a with profile a gives "Varnex container vllm-a (profile a)"; with an empty
// profile the brackets are left out.
std::string Named(const std::string& container, const std::string& profile) {
  std::string words = "Varnex container " + container;
  if (!profile.empty()) words += " (profile " + profile + ")";
  return words;
}

}  // namespace

// When Docker cannot be asked or does not answer, only Why is filled in, and PortHolderWords later
// shows it as the reason for "unknown".
PortHolder ReadPortHolder(const sys::Context& ctx, const installer::Runner* read, int port,
                          std::string_view active_container, std::string_view active_file,
                          bool served) {
  PortHolder out;
  if (read == nullptr) {
    out.Why = "Docker was not asked";
    return out;
  }
  const ContainerListing listing = gatherContainers(ctx, read);
  // This has to come before the return below, which dereferences listing.Containers.
  if (!listing.DockerReachable()) {
    out.Why = listing.DockerErr.empty() ? std::string("Docker did not answer") : listing.DockerErr;
    return out;
  }
  return portHolderIn(*listing.Containers, port, active_container, active_file, served);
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
    // Leaves the switch for the shared "unknown" sentence at the end. With no default label, a
    // compiler can warn when a new kind is not handled.
    case PortHolder::Kind::kUnknown:
      break;
  }
  return "unknown (" + (h.Why.empty() ? std::string("Docker did not answer") : h.Why) + ")";
}

std::string ServedBy(const sys::Context& ctx, const std::string& home,
                     const installer::Runner* read, int port, bool served) {
  // An empty string means there is nothing to say, unlike the "unknown (...)" sentence given when
  // Docker was asked and failed.
  if (read == nullptr) return "";
  const ActiveProfile active = ReadActiveProfile(installer::Resolve(home));
  const PortHolder h = ReadPortHolder(ctx, read, port, active.Get("CONTAINER_NAME"),
                                      installer::ProfilePathLabel(active.Path), served);
  std::string words = PortHolderWords(h, port);
  // Returns before the next suffix, since "not the active profile's" would make no sense when no
  // profile is active.
  if (active.Path.empty()) return words + "; no active profile is set";
  if (h.Holder == PortHolder::Kind::kVarnex) words += ", not the active profile's";
  return words;
}

namespace {

// Nothing but the port would refuse a start of the active profile: no open
// window (its own or another's), no container of its name that is up or is
// another profile's, and Docker and tmux answered. Only then does another
// port let it start.
bool portOnlyBlock(const StopPlan& plan) {
  if (runtimeUnanswered(plan) || plan.NameHeldBy) return false;
  if (plan.TmuxWindowFound && !plan.WindowLeftover) return false;
  return !(plan.ContainerFound && installer::ContainerUp(plan.ContainerState));
}

// The result starts with a comma so that callers can put it straight before their full stop. It is
// empty when changing the port would not let the profile start.
std::string OrOtherPort(const StopPlan& plan) {
  return portOnlyBlock(plan) ? ", or " + std::string(kOtherPort) : std::string();
}

}  // namespace

std::string StopAdvice(const StopPlan& plan) {
  // Comes first because every later branch relies on what Docker and tmux reported. If neither
  // answers, Docker is the one named.
  if (dockerUnanswered(plan) || tmuxUnanswered(plan)) {
    return "Whose server it is cannot be told while " +
           std::string(dockerUnanswered(plan) ? "Docker" : "tmux") +
           " does not answer; press r to re-check once it does.";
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
  // The blocks are tried as window, container name, port, since a new port cures only the last. If
  // none of them is set, control falls through to the branches below.
  if (plan.State == kStopHeldByOther) {
    // Another profile's server: Stop acts on the active profile's only.
    if (plan.TmuxWindowFound && !plan.WindowOwned && !plan.WindowLeftover) {
      // The window is the block whatever port this profile takes.
      return "Stop / unload model will not touch it: the server window runs another profile's "
             "server, " +
             windowServerName(plan.WindowLaunch) + "." +
             (plan.WindowWay.empty() ? std::string() : " To stop it, " + plan.WindowWay + ".");
    }
    // Offers a new container name and not a new port: portOnlyBlock is false whenever the name is
    // held by another server.
    if (plan.NameHeldBy) {
      return "Stop / unload model will not touch it: this profile's container name " +
             plan.Container + " is " + otherServerWords(*plan.NameHeldBy) + ". To stop it, " +
             plan.NameHeldBy->Way +
             "; or give this profile a container name of its own: Edit profiles → "
             "CONTAINER_NAME.";
    }
    if (plan.PortHeldBy) {
      return "It is " + otherServerWords(*plan.PortHeldBy) +
             ": Stop / unload model will not touch it. To stop it, " + plan.PortHeldBy->Way +
             OrOtherPort(plan) + ".";
    }
  }
  // Stoppable alone does not mean that Stop would free the port, so the text names what would be
  // removed and then how to deal with the actual server.
  if (plan.Stoppable && !plan.ContainerRunning) {
    // What Stop would remove is the profile's own leftover, not the server.
    const std::string own =
        "Stop / unload model would remove only the active profile's own "
        "container " +
        plan.Container + " (" +
        (plan.ContainerState.empty() ? "not running" : plan.ContainerState) +
        ") or its window, not the server on this port";
    if (plan.PortHeldBy) {
      return own + ", which is " + otherServerWords(*plan.PortHeldBy) + ". To stop it, " +
             plan.PortHeldBy->Way + OrOtherPort(plan) + ".";
    }
    return own + ": stop that by its own means" + OrOtherPort(plan) + ".";
  }
  if (plan.State == kStopAmbiguousRuntime) {
    std::vector<std::string> names;
    for (const auto& c : plan.Candidates) names.push_back(c.Name);
    return "Stop / unload model will not pick one of the Varnex servers that run (" +
           sys::Join(names, ", ") +
           "). Select the profile of the one on this port (Select active model profile to load) "
           "and stop it there" +
           OrOtherPort(plan) + ".";
  }
  // The fallback for plans that matched nothing above, worded for a server Varnex does not manage.
  return "It is not a Varnex server, so Stop / unload model will not touch it: stop it by its own "
         "means" +
         OrOtherPort(plan) + ".";
}

}  // namespace varnex::runtimeops
