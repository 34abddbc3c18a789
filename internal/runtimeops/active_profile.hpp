#pragma once

#include <string>
#include <string_view>

#include "internal/installer/launch/container.hpp"
#include "internal/installer/launch/launch.hpp"
#include "internal/installer/state/paths.hpp"

namespace varnex::runtimeops {

/// The profile status texts shared by the start and stop plans.
inline constexpr std::string_view kProfileNoActive = "no active profile set";
inline constexpr std::string_view kProfileMissingFile = "marker points to a missing file";
inline constexpr std::string_view kProfileUnparsable = "invalid (could not parse profile)";
inline constexpr std::string_view kProfileInvalid = "invalid (required launch keys missing)";
inline constexpr std::string_view kProfileUnsafeName = "found (unsafe container name)";
inline constexpr std::string_view kProfileFound = "found";

/// The plan states both plans give when the active profile stops them.
inline constexpr std::string_view kPlanMissingActiveProfile = "missing active profile";
inline constexpr std::string_view kPlanMissingProfileFile = "missing profile file";
inline constexpr std::string_view kPlanProfileInvalid = "profile invalid";
inline constexpr std::string_view kPlanUnsafeContainerName = "unsafe container name";

/// How far reading the active profile got.
enum class ProfileRead {
  kNoMarker,     ///< the marker is missing, unreadable or blank
  kMissingFile,  ///< the marker names a path that does not exist
  kUnparsable,   ///< the profile could not be read or parsed, or lies outside the profile
                 ///< folder (Err holds why)
  kInvalid,      ///< the profile lacks a launch key or holds a bad value (Err holds why)
  kValid,        ///< loaded and validated
};

/// The active profile as the runtime operations see it.
struct ActiveProfile {
  std::string MarkerPath;  ///< ".current_profile" in the state root
  std::string Path;        ///< the marker's content, trimmed; "" without a marker
  bool Found = false;      ///< something exists at Path
  ProfileRead Outcome = ProfileRead::kNoMarker;
  installer::ProfileEnv Env;  ///< the loaded values (also when invalid); empty before loading
  std::string Err;            ///< the loader's or validator's error text
  bool Outside = false;       ///< refused unread: the file is not in the profile folder
  std::string ReadErr;        ///< the open or read failure's own text, when the bytes failed
  std::string Text;           ///< the bytes Env was parsed from, when asked for

  /// The value of `key` as loaded, "" when absent.
  std::string Get(std::string_view key) const;
};

/// Reads the marker of the state root, then the profile it names: existence
/// (any kind of file), the profile read only from the profile folder
/// ("profiles" of the state root, links followed; LoadProfileInRoot: one
/// outside it is kUnparsable with Outside set and nothing read from it), then
/// ValidateLaunchProfile. Every reader of the active profile goes through
/// here, each time it reads it. Never fails; stops at the first step that
/// does not pass. Changes nothing. `keep_text` keeps the bytes read in Text.
ActiveProfile ReadActiveProfile(const installer::Paths& paths, bool keep_text = false);

/// The profile's PORT as a port number: the trimmed text as a decimal integer
/// from 1 to 65535 (an optional sign allowed), else 0.
int ParseProfilePort(std::string_view port);

/// Fills the profile fields the start and stop plans share (marker, path,
/// profile status, name, container, port, container-name safety) from
/// `active`. Returns false when the plan ends here: `State` and `Notes` then
/// say why. `action` ("started", "stopped") ends the unsafe-name note.
template <typename Plan>
bool FillPlanProfile(Plan& plan, const ActiveProfile& active, std::string_view action) {
  plan.MarkerPath = active.MarkerPath;
  plan.ActiveProfilePath = active.Path;
  plan.ProfileFound = active.Found;
  switch (active.Outcome) {
    case ProfileRead::kNoMarker:
      plan.ProfileStatus = kProfileNoActive;
      plan.State = kPlanMissingActiveProfile;
      return false;
    case ProfileRead::kMissingFile:
      plan.ProfileStatus = kProfileMissingFile;
      plan.State = kPlanMissingProfileFile;
      return false;
    case ProfileRead::kUnparsable:
      plan.ProfileStatus = kProfileUnparsable;
      plan.State = kPlanProfileInvalid;
      plan.Notes.push_back("profile could not be parsed: " + active.Err);
      return false;
    case ProfileRead::kInvalid:
    case ProfileRead::kValid:
      break;
  }
  plan.ProfileName = active.Get("PROFILE_NAME");
  plan.Container = active.Get("CONTAINER_NAME");
  plan.Port = active.Get("PORT");
  if (active.Outcome == ProfileRead::kInvalid) {
    plan.ProfileStatus = kProfileInvalid;
    plan.State = kPlanProfileInvalid;
    plan.Notes.push_back(active.Err);
    return false;
  }
  plan.ProfileStatus = kProfileFound;
  plan.ContainerSafe = installer::SafeContainerName(plan.Container);
  if (!plan.ContainerSafe) {
    plan.ProfileStatus = kProfileUnsafeName;
    plan.State = kPlanUnsafeContainerName;
    plan.Notes.push_back(
        "the active profile's CONTAINER_NAME is empty or outside the Varnex/vLLM naming policy; "
        "nothing will be " +
        std::string(action));
    return false;
  }
  plan.TargetKnown = true;
  return true;
}

}  // namespace varnex::runtimeops
