/*
 * Turns one command line into either a listing of the profiles or the activation of one of them.
 * Arguments are checked in full before a callback in deps runs, so a usage error neither plans nor
 * applies anything. The callbacks do the real work. Their results pass through a plain data
 * struct, then ToJson, then a single envelope.
 */
#include "internal/api/select_profile.hpp"

#include <chrono>

#include "internal/api/api.hpp"
#include "internal/api/output.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/runtimeops/profile_files.hpp"

namespace varnex::api {

sys::Json ToJson(const apiProfileListData& d) {
  sys::Json rows = sys::Json::array();
  for (const auto& p : d.profiles) {
    sys::Json r;
    r["name"] = p.name;
    r["path"] = p.path;
    r["active"] = p.active;
    rows.push_back(std::move(r));
  }
  sys::Json j;
  j["active_profile"] = d.active_profile;
  j["profiles"] = std::move(rows);
  return j;
}

apiProfileListData profileListData(const runtimeops::SelectProfilePlan& plan) {
  apiProfileListData d;
  d.active_profile = plan.ActivePath;
  for (const auto& p : plan.Profiles) d.profiles.push_back({p.Name, p.Path, p.Active});
  return d;
}

sys::Json ToJson(const apiProfileApplyData& d) {
  sys::Json j;
  j["applied"] = d.applied;
  j["active_profile"] = d.active_profile;
  j["conflict"] = d.conflict;
  j["reason"] = d.reason;
  j["notes"] = jsonList(d.notes);
  return j;
}

// Wrote and AlreadyActive both count as applied, and only then does r.ProfilePath become the
// active profile. A conflict does not undo that: Wrote with a Conflict text gives applied true,
// conflict true and one note.
apiProfileApplyData profileApplyData(const runtimeops::ApplyResult& r, const std::string& marked) {
  apiProfileApplyData d;
  d.applied = r.Wrote || r.AlreadyActive;
  d.active_profile = d.applied ? r.ProfilePath : marked;
  d.conflict = !r.Conflict.empty();
  d.reason = redactSecrets(r.Err);
  if (!r.Conflict.empty()) d.notes.push_back(redactSecrets(r.Conflict));
  if (!r.ConflictUnchecked.empty()) d.notes.push_back(redactSecrets(r.ConflictUnchecked));
  if (r.AlreadyActive) d.notes.push_back(kAlreadyActiveNote);
  return d;
}

int apiSelectProfile(const sys::Context& ctx, const std::string& home, const std::string& /*now*/,
                     int /*port*/, const apiDeps& deps, const std::vector<std::string>& args) {
  bool list = false;
  std::string path;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--list") {
      list = true;
    } else if (a == "--path") {
      // The next argument is taken as the value even when it looks like a flag: "--path --list"
      // selects the path "--list", which the absolute-path check then turns down.
      if (i + 1 >= args.size()) return apiUsage(deps, "--path requires a value");
      path = args[++i];
    } else if (a.starts_with("--path=")) {
      // 7 is the length of "--path=". An empty remainder leaves path empty, which counts as not
      // given.
      path = a.substr(7);
    } else {
      return apiUsage(deps, "select-profile does not accept flag " + a);
    }
  }
  // True when both or neither were given: with "--list" and a path it compares true with true,
  // with no arguments false with false.
  if (list == !path.empty()) {
    return apiUsage(deps, "select-profile requires exactly one of --list or --path");
  }
  if (list) {
    return writeEnvelope(deps, "select-profile", true, "",
                         ToJson(profileListData(deps.planProfiles(home))));
  }
  // These two checks look at the text alone. Whether the file exists and where it leads is left to
  // applyProfile.
  if (!path.starts_with("/")) return apiUsage(deps, "--path must be an absolute .env path");
  if (!path.ends_with(".env")) return apiUsage(deps, "--path must point to a .env profile");
  // The port-conflict check lists containers; it must not hang the verb.
  const sys::Context run = ctx.WithTimeout(std::chrono::seconds(56));
  const runtimeops::ApplyResult r = deps.applyProfile(run, home, path, deps.readRunner.get());
  // A refused selection changed nothing: the active profile is still the
  // one the marker names.
  const bool applied = r.Wrote || r.AlreadyActive;
  // Read after the attempt, and only when it was not applied. A marker that cannot be read gives
  // "".
  const std::string marked =
      applied ? std::string() : runtimeops::readMarker(installer::Resolve(home)).value_or("");
  const apiProfileApplyData d = profileApplyData(r, marked);
  // Success follows Err alone, so a selection applied despite a port conflict still reports ok.
  return writeEnvelope(deps, "select-profile", r.Err.empty(), r.Err, ToJson(d));
}

}  // namespace varnex::api
