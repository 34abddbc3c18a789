#pragma once

// The verb "known-models": the known working models with their local state
// ("--list"), or one of them made ready to run ("--prepare <id>": download,
// profile, and with "--make-active" the activation).

#include <optional>
#include <string>
#include <vector>

#include "internal/api/deps.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/sys/json.hpp"

namespace varnex::api {

/// The local state of one known model.
struct knownModelLocal {
  std::string status = "missing";  ///< "missing", "incomplete" or "present"
  std::string host_path;
  std::string container_path;
  bool exists = false;  ///< the directory is there and the check had no error
  bool complete = false;
  std::optional<installer::VerifyResult> verification;  ///< only when it exists
};

/// The model check of the model root, then the verification of an existing
/// directory: FAIL or no "model.json" is "incomplete", else "present".
knownModelLocal knownModelStatus(const std::string& model_root, const VerifyModelFunc& verify,
                                 const installer::KnownModel& km);

/// One row of "--list".
struct apiKnownModelRow {
  std::string id, label, repo, revision, recipe_id, slug, host_path, container_path,
      hardware_note, runtime_note, status;
  bool complete = false;

  bool operator==(const apiKnownModelRow&) const = default;
};
sys::Json ToJson(const apiKnownModelRow& r);
apiKnownModelRow knownModelRow(const std::string& model_root, const VerifyModelFunc& verify,
                               const installer::KnownModel& km);
std::vector<apiKnownModelRow> knownModelRows(const std::string& model_root,
                                             const std::vector<installer::KnownModel>& list,
                                             const VerifyModelFunc& verify);

/// The known model whose ID equals the trimmed `id`.
std::optional<installer::KnownModel> knownModelByID(std::string_view id);

/// The flags of "known-models".
struct knownModelFlags {
  bool list = false;
  std::string prepare;  ///< the id as typed
  bool make_active = false;
};
/// The usage message as the error.
sys::Result<knownModelFlags> parseKnownModelFlags(const std::vector<std::string>& args);

/// The handler of "known-models".
int apiKnownModels(const sys::Context& ctx, const std::string& home, const std::string& now,
                   int port, const apiDeps& deps, const std::vector<std::string>& args);

}  // namespace varnex::api
