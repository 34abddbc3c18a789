#pragma once

// Duplication of the active profile under a new name: the plan that shows the
// source and the names already taken, the name preview, and the copy itself,
// which rewrites only PROFILE_NAME and CONTAINER_NAME and never overwrites.

#include <map>
#include <set>
#include <string>

#include "internal/sys/error.hpp"

namespace varnex::runtimeops {

/// The source of a duplicate and the names already taken.
struct DuplicatePlan {
  std::string GeneratedDir;
  std::string MarkerPath;
  std::string ActivePath;   ///< the marker's trimmed content; "" when unreadable
  std::string ActiveState;  ///< "none", "missing" or "found"
  bool Loaded = false;      ///< the active profile was read and is valid
  std::string RefusalMsg;   ///< why nothing can be duplicated; "" when Loaded
  std::string ProfileName;  ///< trimmed PROFILE_NAME, else the file name without ".env"
  std::string Model;
  std::string Image;
  std::string Port;
  std::string TPSize;
  std::string ZEAffinity;
  std::string Container;
  /// Internal to the name resolution: every profile file name in lower case,
  /// every trimmed non-blank CONTAINER_NAME of a file that loads, and every
  /// name a profile goes by (installer::TakenNames::Names).
  std::set<std::string> existingFiles;
  std::set<std::string> existingContainers;
  std::map<std::string, std::string> existingNames;

  bool operator==(const DuplicatePlan&) const = default;
};

/// Reads the active profile and the generated-profiles folder of the default
/// state root of `home`. Changes nothing.
DuplicatePlan PlanDuplicateProfile(const std::string& home);

/// The names a duplicate gets.
struct DuplicateNames {
  std::string Name;       ///< sanitized, with "-N" when another profile has the name or its file
  std::string FileName;   ///< Name + ".env"
  std::string Path;       ///< in GeneratedDir
  std::string Container;  ///< sanitized "vllm-" + Name, with "-N" when taken
  bool Unusable = false;  ///< nothing was left of the raw name; the rest is empty
  bool Suffixed = false;  ///< a suffix was added to the file or the container name

  bool operator==(const DuplicateNames&) const = default;
};

/// Resolves the names for `raw_name` against the plan alone; the name (taken
/// when a profile goes by it or has its file, ignoring case) and the
/// container each take the first free suffix 2 to 1000, and keep the plain
/// form when none is free (the duplicate then refuses).
DuplicateNames ResolveDuplicateNames(const std::string& raw_name, const DuplicatePlan& plan);

/// The outcome of a duplicate; on failure only Err is set.
struct DuplicateResult {
  std::string ProfilePath;  ///< the copy's path
  std::string ProfileName;  ///< the copy's PROFILE_NAME
  std::string Container;    ///< the copy's CONTAINER_NAME
  std::string Model;        ///< the source's MODEL
  std::string Image;        ///< the source's IMAGE
  std::string Port;         ///< the source's PORT
  bool Wrote = false;
  std::string Err;

  bool operator==(const DuplicateResult&) const = default;
};

/// Copies the active profile into a new file of the generated-profiles folder
/// (created exclusively, mode 0644) with a new name and container. A failed
/// write leaves no file behind. The copy is not made active.
DuplicateResult DuplicateProfile(const std::string& home, const std::string& raw_name);

/// `content` with PROFILE_NAME and CONTAINER_NAME set by
/// installer::SetProfileValues (the line each is read from replaced by
/// KEY="value", earlier lines of the key removed, a missing one appended),
/// ended by a line feed. Errors: SetProfileValues's.
sys::Result<std::string> rewriteIdentity(const std::string& content,
                                         const std::string& profile_name,
                                         const std::string& container_name);

}  // namespace varnex::runtimeops
