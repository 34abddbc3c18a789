#include "internal/runtimeops/profile_select.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "internal/installer/launch/launch.hpp"
#include "internal/installer/launch/profile_read.hpp"
#include "internal/installer/launch/snapshots.hpp"
#include "internal/installer/runners/server_owner.hpp"
#include "internal/installer/runners/serving.hpp"
#include "internal/installer/state/oplock.hpp"
#include "internal/probe/launch_snapshot.hpp"
#include "internal/runtimeops/containers.hpp"
#include "internal/runtimeops/profile_files.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {

std::string Value(const installer::ProfileEnv& env, const char* key) {
  auto it = env.find(key);
  return it == env.end() ? std::string() : it->second;
}

std::string Trimmed(const installer::ProfileEnv& env, const char* key) {
  return std::string(sys::TrimSpace(Value(env, key)));
}

// The text from the last "." of the path's last element; "" without one.
std::string Extension(const std::string& path) {
  const std::string base = sys::BaseName(path);
  const size_t dot = base.rfind('.');
  return dot == std::string::npos ? std::string() : base.substr(dot);
}

}  // namespace

std::string selectRefusal(std::string_view reason) {
  return "this profile is " + std::string(reason) + " and cannot be selected";
}

bool withinGeneratedProfiles(const std::string& dir, const std::string& path) {
  if (sys::TrimSpace(dir).empty() || sys::TrimSpace(path).empty()) return false;
  const std::string d = sys::CleanPath(dir);
  const std::string p = sys::CleanPath(path);
  return p != d && sys::DirName(p) == d;
}

std::string profileDisplayName(const std::string& path) {
  std::string base = sys::BaseName(path);
  const std::string ext = Extension(path);
  base.resize(base.size() - ext.size());
  if (base.empty() || base == "." || base == "/") return path;
  return base;
}

SelectProfilePlan PlanSelectProfile(const std::string& home) {
  const installer::Paths paths = installer::Resolve(home);
  SelectProfilePlan plan;
  plan.GeneratedDir = paths.GeneratedProfilesDir();
  plan.MarkerPath = paths.CurrentProfile();
  plan.ActiveState = "none";
  if (auto marker = readMarker(paths)) {
    plan.ActivePath = *marker;
    if (!plan.ActivePath.empty()) {
      struct stat st {};
      plan.ActiveState = ::stat(plan.ActivePath.c_str(), &st) == 0 ? "found" : "missing";
    }
  }
  auto names = profileFileNames(plan.GeneratedDir);
  if (!names.ok()) return plan;
  for (const auto& name : *names) {
    ProfileInfo info;
    info.Path = sys::JoinPath(plan.GeneratedDir, name);
    info.Name = name.substr(0, name.size() - std::string_view(".env").size());
    // A link that leads out of the profile folder is no profile of ours: it
    // is not offered, and selecting it by its path is refused.
    installer::ProfileInRoot read = installer::LoadProfileInRoot(info.Path, paths.ProfilesDir());
    if (read.Outside) continue;
    if (!read.Env) {
      info.Reason = std::string(kProfileUnreadable);
    } else {
      const installer::ProfileEnv* env = &*read.Env;
      if (std::string n = Trimmed(*env, "PROFILE_NAME"); !n.empty()) info.Name = n;
      info.Model = Value(*env, "MODEL");
      info.Image = Value(*env, "IMAGE");
      info.Container = Value(*env, "CONTAINER_NAME");
      info.Port = Value(*env, "PORT");
      info.TPSize = Value(*env, "TP_SIZE");
      info.ZEAffinity = Value(*env, "ZE_AFFINITY_MASK");
      if (installer::ValidateLaunchProfile(*env).ok()) {
        info.Selectable = true;
      } else {
        info.Reason = std::string(kProfileInvalidKeys);
      }
    }
    info.Active =
        !plan.ActivePath.empty() && sys::CleanPath(info.Path) == sys::CleanPath(plan.ActivePath);
    plan.Profiles.push_back(std::move(info));
  }
  std::sort(plan.Profiles.begin(), plan.Profiles.end(),
            [](const ProfileInfo& a, const ProfileInfo& b) { return a.Path < b.Path; });
  return plan;
}

std::optional<SwitchConflict> detectActiveSwitchConflict(const sys::Context& ctx,
                                                         const installer::Runner& read,
                                                         const installer::Paths& paths,
                                                         const std::string& profile_path) {
  // Only a profile of the profile folder is read: the port of a file that
  // leads out of it is neither used nor shown.
  const installer::ProfileInRoot read_profile =
      installer::LoadProfileInRoot(profile_path, paths.ProfilesDir());
  if (!read_profile.Env) return std::nullopt;
  const installer::ProfileEnv* env = &*read_profile.Env;
  const std::string port = Trimmed(*env, "PORT");
  if (port.empty()) return std::nullopt;
  const ContainerListing listing = gatherContainers(ctx, &read);
  if (!listing.DockerReachable()) {
    // No docker to ask has no containers; one that did not answer may have.
    if (listing.DockerMissing || listing.DockerErr.empty()) return std::nullopt;
    return SwitchConflict{.Port = port, .Unseen = listing.DockerErr};
  }

  // The model is told only of the last launched container; a dry-run
  // preview's snapshot names none.
  const probe::LaunchSnapshot snap = probe::ReadLaunchSnapshot(paths.LastLaunchEnv());
  const std::string snap_container =
      snap.Preview ? std::string() : std::string(sys::TrimSpace(snap.Get("CONTAINER_NAME")));
  const std::string snap_model(sys::TrimSpace(snap.Get("MODEL")));
  const std::string own = Trimmed(*env, "CONTAINER_NAME");
  // A server this profile's own launch made is its own, whatever it was
  // called then.
  const std::string own_file = installer::ProfilePathLabel(profile_path);

  // Another profile's server under this profile's container name comes
  // first: the profile cannot start while it runs, whatever its port.
  for (const auto& c : *listing.Containers) {
    if (!c.Running || own.empty() || c.Name != own || !c.launchedFromOther(own_file)) continue;
    SwitchConflict found{c.Name, "", port};
    found.NameHeld = true;
    found.Holder = otherServerOf(c, paths, profile_path);
    return found;
  }
  for (const auto& c : *listing.Containers) {
    if (!c.Running || c.launchedFrom(own_file)) continue;
    // Its name makes it the profile's own only when no other profile's
    // launch labelled it.
    if (c.Name == own && !c.launchedFromOther(own_file)) continue;
    if (!c.varnexManagedOrLikely() || !c.publishesPort(port)) continue;
    SwitchConflict found{c.Name, "", port};
    if (c.Name == snap_container) found.Model = snap_model;
    if (c.launchedFromOther(own_file)) {
      found.Holder = otherServerOf(c, paths, profile_path);
    }
    return found;
  }
  return std::nullopt;
}

ApplyResult ApplySelectProfileGuarded(const sys::Context& ctx, const std::string& home,
                                      const std::string& profile_path,
                                      const installer::Runner* read) {
  const installer::Paths paths = installer::Resolve(home);
  ApplyResult r;
  r.ProfilePath = profile_path;
  r.MarkerPath = paths.CurrentProfile();
  auto lock = installer::LockOperation(paths.StateRoot, installer::kStateLock, "select-profile");
  if (!lock.ok()) {
    r.Err = lock.error().message();
    return r;
  }
  // The marker naming it says nothing of where it leads now: it is checked as
  // a new selection would be, and only then left as it is.
  if (auto usable = installer::CheckActiveProfilePath(paths.StateRoot, profile_path);
      !usable.ok()) {
    r.Err = usable.error().message();
    return r;
  }
  // From here the path is the one the marker records: trimmed and cleaned.
  const std::string path = sys::CleanPath(sys::TrimSpace(profile_path));
  // What the chooser does not offer is not selected by its path either: the
  // profile is read from the profile folder and validated, as the listing
  // does.
  const installer::ProfileInRoot chosen = installer::LoadProfileInRoot(path, paths.ProfilesDir());
  if (chosen.Outside) {
    // Led out of the folder since its name was checked: refused as the
    // marker's writer refuses a path outside.
    r.Err = installer::outsideProfileRoot(sys::TrimSpace(profile_path)).message();
    return r;
  }
  if (!chosen.Env) {
    r.Err = selectRefusal(kProfileUnreadable);
    return r;
  }
  if (!installer::ValidateLaunchProfile(*chosen.Env).ok()) {
    r.Err = selectRefusal(kProfileInvalidKeys);
    return r;
  }
  if (markerNames(paths, path)) {
    r.AlreadyActive = true;
    return r;
  }
  if (read != nullptr) {
    if (auto c = detectActiveSwitchConflict(ctx, *read, paths, path); c && !c->Unseen.empty()) {
      r.ConflictUnchecked = std::string(kConflictUncheckedPrefix) + c->Port + ": " + c->Unseen;
    } else if (c && c->NameHeld && c->Holder) {
      r.Conflict = "the container " + c->Container +
                   " that this profile's CONTAINER_NAME names is " + otherServerWords(*c->Holder) +
                   ", held by another profile; this profile cannot start while it runs, and "
                   "Stop will not touch it once this profile is active. To stop it, " +
                   c->Holder->Way +
                   "; or give this profile a container name of its own: Edit profiles → "
                   "CONTAINER_NAME.";
    } else if (c) {
      std::string who = c->Container;
      if (!sys::TrimSpace(c->Model).empty()) who += " serving " + c->Model;
      r.Conflict = "a different Varnex runtime (" + who + ") is currently serving on port " +
                   c->Port +
                   "; Stop it first, or it will keep running after the switch (Stop will then "
                   "target the new profile, not it).";
      if (c->Holder) {
        // Whose it is, and what stops it once the switch is made.
        r.Conflict += " It is " + otherServerWords(*c->Holder) + ": once switched, to stop it, " +
                      c->Holder->Way + ".";
      }
    }
  }
  // A conflict never prevents the switch; the warning travels with the result.
  installer::ActiveProfileResult set =
      installer::SetActiveProfile(paths.StateRoot, paths.ModelRoot, profile_path);
  if (set.Err) {
    r.Err = set.Err->message();
  } else {
    r.Wrote = true;
  }
  return r;
}

ApplyResult ApplySelectProfile(const std::string& home, const std::string& profile_path) {
  return ApplySelectProfileGuarded(sys::Context::Background(), home, profile_path, nullptr);
}

std::string ProfileServerRefusal(const sys::Context& ctx, const installer::Paths& paths,
                                 const std::string& profile_path, const installer::Runner* read) {
  if (read == nullptr) return "";
  const installer::ServingRuntime rt = installer::ReadServing(ctx, read, false);
  if (!rt.Unseen.empty()) {
    return "Docker did not answer (" + rt.Unseen +
           "), so whether this profile's server runs cannot be seen; the profile is not deleted "
           "until it answers.";
  }
  const std::string label = installer::ProfilePathLabel(profile_path);
  std::string container;
  if (const installer::ProfileInRoot read_back =
          installer::LoadProfileInRoot(profile_path, paths.ProfilesDir());
      read_back.Env) {
    container = Trimmed(*read_back.Env, "CONTAINER_NAME");
  }
  installer::ServingRuntime own;
  for (const auto& s : rt.Servers) {
    const bool launched_from = !s.ProfileFile.empty() ? s.ProfileFile == label
                                                      : !container.empty() && s.Name == container;
    if (launched_from) own.Servers.push_back(s);
  }
  if (own.Servers.empty()) return "";
  return "The profile's server runs (" + own.Names() +
         "), so the profile is not deleted; " + installer::StopServersFirst(paths, own) + ".";
}

DeleteProfileResult DeleteGeneratedProfile(const std::string& home,
                                           const std::string& profile_path) {
  return DeleteGeneratedProfile(sys::Context::Background(), home, profile_path, nullptr);
}

DeleteProfileResult DeleteGeneratedProfile(const sys::Context& ctx, const std::string& home,
                                           const std::string& profile_path,
                                           const installer::Runner* read) {
  const installer::Paths paths = installer::Resolve(home);
  DeleteProfileResult r;
  r.ProfilePath = profile_path;
  r.ProfileName = profileDisplayName(profile_path);
  auto lock = installer::LockOperation(paths.StateRoot, installer::kStateLock, "profile delete");
  if (!lock.ok()) {
    r.Err = lock.error().message();
    return r;
  }
  const std::string trimmed(sys::TrimSpace(profile_path));
  if (trimmed.empty()) {
    r.Err = "No profile selected.";
    return r;
  }
  if (!trimmed.starts_with('/')) {
    r.Err = "Refusing to delete a profile path that is not absolute.";
    return r;
  }
  const std::string path = sys::CleanPath(trimmed);
  r.ProfilePath = path;
  r.ProfileName = profileDisplayName(path);
  if (!withinGeneratedProfiles(paths.GeneratedProfilesDir(), path)) {
    r.Err = "Refusing to delete a profile outside the generated profiles directory.";
    return r;
  }
  if (Extension(path) != ".env") {
    r.Err = "Refusing to delete a non-.env profile file.";
    return r;
  }
  // A marker that is there but could not be read may name this very file:
  // which profile is active is unknown, and nothing is deleted on that.
  const MarkerRead marker = readMarkerSeen(paths);
  if (!marker.Err.empty()) {
    r.Err = std::string(kActiveUnknownRefusal) + marker.Err;
    return r;
  }
  if (marker.Path && !marker.Path->empty() &&
      sys::CleanPath(*marker.Path) == sys::CleanPath(path)) {
    r.RefusedActive = true;
    r.Err = "Active profile cannot be deleted. Select another profile first.";
    return r;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    r.Err = "The profile could not be inspected: " +
            sys::Error::FromErrno(errno, "lstat " + path).message();
    return r;
  }
  if (S_ISLNK(st.st_mode)) {
    r.Err = "Refusing to delete a symlink profile.";
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
    r.Err = "Refusing to delete a profile path that is not a regular file.";
    return r;
  }
  if (auto env = installer::LoadProfileEnv(path); env.ok()) {
    if (std::string n = Trimmed(*env, "PROFILE_NAME"); !n.empty()) r.ProfileName = n;
  }
  // A server launched from it would be left with no profile to select and
  // stop it by: it goes first.
  if (std::string serving = ProfileServerRefusal(ctx, paths, path, read); !serving.empty()) {
    r.Err = std::move(serving);
    return r;
  }
  if (::unlink(path.c_str()) != 0) {
    r.Err = "The profile could not be deleted: " +
            sys::Error::FromErrno(errno, "remove " + path).message();
    return r;
  }
  r.Deleted = true;
  return r;
}

}  // namespace varnex::runtimeops
