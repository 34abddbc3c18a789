#pragma once

#include <string>

#include "internal/probe/health.hpp"
#include "internal/sys/context.hpp"

namespace varnex::probe {

/// The verdict of a launch verification.
using VerifyVerdict = int;
inline constexpr VerifyVerdict kVerifyMatch = 1;         ///< the live model is the launched one
inline constexpr VerifyVerdict kVerifyMismatch = 2;      ///< the live model is another one
inline constexpr VerifyVerdict kVerifyNoLaunch = 3;      ///< no launch recorded
inline constexpr VerifyVerdict kVerifyUndetermined = 4;  ///< nothing to compare
inline constexpr VerifyVerdict kVerifyError = 5;  ///< the snapshot or the server could not be read

/// The live model compared with the last launch.
struct VerifyResult {
  std::string SnapshotPath;    ///< the snapshot file that was read
  bool SnapshotFound = false;  ///< it exists and was read
  /// It is a dry-run preview's (LaunchSnapshot::Preview): nothing was
  /// launched from it, so it holds no launch to compare with and the launch
  /// fields below stay empty.
  bool SnapshotPreview = false;
  std::string PreviewProfile;  ///< with SnapshotPreview: the previewed profile
  std::string Expected;        ///< MODEL
  std::string ServedName;      ///< SERVED_MODEL_NAME
  std::string LiveModel;       ///< the first id the server lists; "" when not asked or none listed
  std::string Profile;         ///< PROFILE_NAME
  std::string Container;       ///< CONTAINER_NAME
  std::string Image;           ///< IMAGE
  std::string Port;            ///< PORT as written
  std::string TPSize;          ///< TP_SIZE
  std::string Quantization;    ///< QUANTIZATION
  std::string DType;           ///< DTYPE
  std::string EnforceEager;    ///< ENFORCE_EAGER
  Result Models;               ///< the model-list check; empty when the server was not asked
  VerifyVerdict Verdict = 0;
  std::string Note;  ///< the verdict's sentence

  bool operator==(const VerifyResult&) const = default;
};

/// Reads the last-launch snapshot at `snapshotPath` and compares its MODEL
/// (or SERVED_MODEL_NAME) with the first model the server at `baseURL` lists,
/// exactly and case-sensitively. Never fails: every outcome is a verdict
/// with its note. A missing snapshot is verdict 3, and so is a preview's
/// snapshot (nothing was launched from it), whose note says so; the server
/// is asked all the same, and the note asks for a start only when nothing
/// answers there (LiveModel says what a server that answered serves).
VerifyResult VerifyLaunchedModel(const sys::Context& ctx, const std::string& snapshotPath,
                                 const std::string& baseURL);

}  // namespace varnex::probe
