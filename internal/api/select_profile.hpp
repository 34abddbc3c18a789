#pragma once

// The verb "select-profile": lists the generated launch profiles with the
// active one ("--list"), or makes one of them active ("--path").

#include <string>
#include <vector>

#include "internal/api/deps.hpp"
#include "internal/runtimeops/profile_select.hpp"
#include "internal/sys/json.hpp"

namespace varnex::api {

/// One listed profile.
struct apiProfileListRow {
  std::string name;
  std::string path;
  bool active = false;

  bool operator==(const apiProfileListRow&) const = default;
};

/// The data of "--list".
struct apiProfileListData {
  std::string active_profile;  ///< the path the marker names; "" when none
  std::vector<apiProfileListRow> profiles;

  bool operator==(const apiProfileListData&) const = default;
};
sys::Json ToJson(const apiProfileListData& d);
apiProfileListData profileListData(const runtimeops::SelectProfilePlan& plan);

/// The data of "--path".
struct apiProfileApplyData {
  bool applied = false;
  /// The profile now active: the path selected when it was applied, else
  /// the one the marker still names ("" when none): a refused path is never
  /// named as the active profile.
  std::string active_profile;
  bool conflict = false;
  std::string reason;  ///< redacted
  std::vector<std::string> notes;

  bool operator==(const apiProfileApplyData&) const = default;
};
sys::Json ToJson(const apiProfileApplyData& d);
/// The data of a selection that gave `r`; `marked` is the path the marker
/// names after it, reported when the selection was not applied.
apiProfileApplyData profileApplyData(const runtimeops::ApplyResult& r, const std::string& marked);

/// The note of a selection that changed nothing.
inline constexpr const char* kAlreadyActiveNote = "already active; no change written";

/// The handler of "select-profile". The activation's container query is
/// bounded by 56 s.
int apiSelectProfile(const sys::Context& ctx, const std::string& home, const std::string& now,
                     int port, const apiDeps& deps, const std::vector<std::string>& args);

}  // namespace varnex::api
