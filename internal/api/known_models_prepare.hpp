#pragma once

// "known-models --prepare <id>": a known model made ready to run in one go,
// streamed as status and progress events and ended by one result event.

#include <string>
#include <vector>

#include "internal/api/deps.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/installer/models/profilegen.hpp"
#include "internal/installer/runners/image_runner.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/json.hpp"

namespace varnex::api {

/// The data of "--prepare".
struct apiKnownPrepareData {
  std::string id, label, repo, revision, slug, host_path, container_path;
  bool downloaded = false;
  bool resumed = false;
  bool verified = false;
  std::string verify_status;
  bool profile_created = false;
  std::string profile_path;
  bool active_requested = false;
  bool active_applied = false;
  std::string active_profile;
  std::string reason;  ///< redacted
  std::vector<std::string> notes;

  bool operator==(const apiKnownPrepareData&) const = default;
};
sys::Json ToJson(const apiKnownPrepareData& d);

/// The status messages of the three steps.
inline constexpr const char* kCheckingMessage = "checking local model";
inline constexpr const char* kProfileMessage = "creating ready-to-run profile";
/// The way past a refusal an override would lift: the verb has no override.
inline constexpr const char* kOverrideInVarnex =
    "The scripting API does not force it; in varnex, Model Manager → Install tested model asks "
    "about the unsafe override for this recipe (g, then o).";
inline constexpr const char* kActiveMessage = "making profile active";

/// Checks the local copy, downloads or resumes it when incomplete (6 hours
/// with the image look-up), makes the model directory writable (30 minutes
/// with a second look-up), gathers the hardware facts (12 s), creates the
/// profile and, with `make_active`, activates it (56 s).
int apiKnownModelPrepare(const sys::Context& ctx, const std::string& home, const std::string& now,
                         int port, bool make_active, const apiDeps& deps,
                         const installer::KnownModel& km);

}  // namespace varnex::api
