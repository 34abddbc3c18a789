#pragma once

#include <string>
#include <string_view>

#include "internal/installer/launch.hpp"
#include "internal/installer/paths.hpp"

namespace varnex::runtimeops {

/// The profile status texts shared by the start and stop plans.
inline constexpr std::string_view kProfileNoActive = "no active profile set";
inline constexpr std::string_view kProfileMissingFile = "marker points to a missing file";
inline constexpr std::string_view kProfileUnparsable = "invalid (could not parse profile)";
inline constexpr std::string_view kProfileInvalid = "invalid (required launch keys missing)";
inline constexpr std::string_view kProfileUnsafeName = "found (unsafe container name)";
inline constexpr std::string_view kProfileFound = "found";

/// How far reading the active profile got.
enum class ProfileRead {
  kNoMarker,     ///< the marker is missing, unreadable or blank
  kMissingFile,  ///< the marker names a path that does not exist
  kUnparsable,   ///< the profile could not be read or parsed (Err holds why)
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

  /// The value of `key` as loaded, "" when absent.
  std::string Get(std::string_view key) const;
};

/// Reads the marker of the state root, then the profile it names: existence
/// (any kind of file), LoadProfileEnv, ValidateLaunchProfile. Never fails;
/// stops at the first step that does not pass. Changes nothing.
ActiveProfile ReadActiveProfile(const installer::Paths& paths);

/// The profile's PORT as a port number: the trimmed text as a decimal integer
/// from 1 to 65535 (an optional sign allowed), else 0.
int ParseProfilePort(std::string_view port);

}  // namespace varnex::runtimeops
