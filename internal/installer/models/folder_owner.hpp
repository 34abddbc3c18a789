#pragma once

// Whose a model folder is. Two repositories can share one folder name
// (org/model and org__model, a/b__c and a__b/c), so a folder says whose it
// is in its records: "model.json" once a download of it finished, and the
// owner record (kOwnerRecordName) a download writes before its first
// container starts, so a download that never finished names its owner too.
// A record that exists but cannot be read as naming a repository holds the
// folder for an owner nobody knows: no download writes into it and no check
// takes it for a model's own.

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/installer/models/model_marks.hpp"

namespace varnex::installer {

/// The owner record's "status": a download that has not finished.
inline constexpr std::string_view kOwnerRecordStatus = "downloading";

/// The most of a record that is read: ours are far smaller, and a larger
/// one is not ours.
inline constexpr size_t kMaxOwnerRecord = 64 * 1024;

/// What one record of a model folder says of its owner.
struct OwnerRecord {
  bool Exists = false;   ///< something is at the record's name (a link, a folder …)
  std::string Repo;      ///< "repo_id" as the slug rule reads it: trimmed, one trailing "/" dropped
  std::string Revision;  ///< "revision", "" when it has none
  /// Why the record cannot be read as naming a repository, as the end of a
  /// sentence ("is not valid JSON", "names the key \"repo_id\" twice"); ""
  /// when it can, and when it does not exist.
  std::string Unread;
};

/// Reads the record `name` of `dir` as the owner check reads it: a regular
/// file (not a link) of at most kMaxOwnerRecord bytes, holding one JSON
/// object with no key written twice, whose "repo_id", "revision" and
/// "status" are texts or null where present, and whose "repo_id" names a
/// repository. Anything else is Unread with the reason.
OwnerRecord ReadOwnerRecord(const std::string& dir, std::string_view name);

/// Why the model folder `dir` is not `repo`'s to write into or to take for
/// its own; nothing set when it is `repo`'s, or nobody's (no record).
struct FolderHold {
  std::string HeldBy;        ///< the other repository a record names
  std::string OwnerUnknown;  ///< why a record cannot be read: "its model.json is not valid JSON"
  std::string Text;          ///< FolderHeldText or UnknownOwnerText; "" when not held

  bool Held() const { return !Text.empty(); }
};

/// Judges `dir` for `repo` by "model.json" and then the owner record, the
/// first that holds it deciding: one that names another repository (both
/// read as the slug rule reads a source) holds it for that one; one that
/// exists but cannot be read (ReadOwnerRecord) holds it for an unknown
/// owner. Missing records hold nothing.
FolderHold FolderHoldFor(const std::string& dir, std::string_view repo);

/// "the model folder <dir> holds <held>, not <repo>": why the folder of
/// `repo` is not its own.
std::string FolderHeldText(const std::string& dir, std::string_view held, std::string_view repo);

/// "the model folder <dir> is held by an unknown owner: <why>", `why` as
/// FolderHold::OwnerUnknown says it.
std::string UnknownOwnerText(const std::string& dir, std::string_view why);

}  // namespace varnex::installer
