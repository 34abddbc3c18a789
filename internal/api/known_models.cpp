/*
 * Answers the verb with one envelope that lists the known models and their local state, or hands
 * one chosen model on to the preparation. The flags are parsed first, so a usage error is returned
 * before the model root is looked at. For the list, knownModelStatus settles each model's state on
 * disk, which is joined with the model's fixed facts into a row and then turned into JSON. The
 * preparation calls the same knownModelStatus, so both share one meaning of a complete model.
 */
#include "internal/api/known_models.hpp"

#include "internal/api/api.hpp"
#include "internal/api/known_models_prepare.hpp"
#include "internal/api/output.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::api {

knownModelLocal knownModelStatus(const std::string& model_root, const VerifyModelFunc& verify,
                                 const installer::KnownModel& km) {
  const installer::ModelCheck check = installer::GatherModelCheck(model_root, km.RepoID, km.Revision);
  knownModelLocal s;
  // The path from the check wins; when it is blank, the model root joined with the slug stands in,
  // so a missing model still gets a path to show.
  s.host_path = sys::TrimSpace(check.LocalPath).empty() ? sys::JoinPath(model_root, km.Slug)
                                                        : check.LocalPath;
  s.container_path = "/models/" + (sys::TrimSpace(check.Slug).empty() ? km.Slug : check.Slug);
  s.exists = check.Err.empty() && check.Exists;
  // Keeps the default status "missing" and leaves verification unset, so verify never runs on a
  // directory that is absent or whose check had an error.
  if (!s.exists) return s;
  s.verification = verify(s.host_path);
  if (s.verification->Status == installer::kVerifyFail ||
      !sys::PathExists(sys::JoinPath(s.host_path, "model.json"))) {
    s.status = "incomplete";
    return s;
  }
  s.status = "present";
  s.complete = true;
  return s;
}

sys::Json ToJson(const apiKnownModelRow& r) {
  sys::Json j;
  j["id"] = r.id;
  j["label"] = r.label;
  j["repo"] = r.repo;
  j["revision"] = r.revision;
  j["recipe_id"] = r.recipe_id;
  j["slug"] = r.slug;
  j["host_path"] = r.host_path;
  j["container_path"] = r.container_path;
  j["hardware_note"] = r.hardware_note;
  j["runtime_note"] = r.runtime_note;
  j["status"] = r.status;
  j["complete"] = r.complete;
  return j;
}

apiKnownModelRow knownModelRow(const std::string& model_root, const VerifyModelFunc& verify,
                               const installer::KnownModel& km) {
  const knownModelLocal s = knownModelStatus(model_root, verify, km);
  // Filled by position: the first eleven members are all strings, so swapping two here or in the
  // struct still compiles and puts values under the wrong keys.
  return {km.ID,          km.Label,         km.RepoID,       km.Revision,
          km.RecipeID,    km.Slug,          s.host_path,     s.container_path,
          km.HardwareNote, km.RuntimeNote, s.status,        s.complete};
}

std::vector<apiKnownModelRow> knownModelRows(const std::string& model_root,
                                             const std::vector<installer::KnownModel>& list,
                                             const VerifyModelFunc& verify) {
  std::vector<apiKnownModelRow> rows;
  for (const auto& km : list) rows.push_back(knownModelRow(model_root, verify, km));
  return rows;
}

std::optional<installer::KnownModel> knownModelByID(std::string_view id) {
  const std::string_view want = sys::TrimSpace(id);
  for (auto& km : installer::KnownWorkingModels()) {
    if (km.ID == want) return km;
  }
  return std::nullopt;
}

sys::Result<knownModelFlags> parseKnownModelFlags(const std::vector<std::string>& args) {
  knownModelFlags f;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--list") {
      f.list = true;
    } else if (a == "--prepare") {
      // The next argument is taken whatever it looks like: "--prepare --list" makes "--list" the
      // id and leaves f.list false.
      if (i + 1 >= args.size()) return sys::Error("--prepare requires a value");
      f.prepare = args[++i];
    } else if (a.starts_with("--prepare=")) {
      // 10 is the length of "--prepare="; with nothing after it the id is empty and counts as not
      // given below.
      f.prepare = a.substr(10);
    } else if (a == "--make-active") {
      f.make_active = true;
    } else {
      return sys::Error("known-models does not accept flag " + a);
    }
  }
  const bool has_id = !sys::TrimSpace(f.prepare).empty();
  // Equal means both or neither were given. "--make-active" alone stops here (false == false), so
  // the check after this one only catches it beside "--list".
  if (f.list == has_id) {
    return sys::Error("known-models requires exactly one of --list or --prepare <id>");
  }
  if (f.make_active && !has_id) return sys::Error("--make-active is valid only with --prepare");
  return f;
}

namespace {

int knownModelList(const std::string& home, const apiDeps& deps) {
  const installer::Paths roots = installer::ResolveForHome(home);
  sys::Json models = sys::Json::array();
  for (const auto& row : knownModelRows(roots.ModelRoot, installer::KnownWorkingModels(),
                                        deps.verifyModel)) {
    models.push_back(ToJson(row));
  }
  sys::Json data;
  data["models"] = std::move(models);
  return writeEnvelope(deps, "known-models", true, "", data);
}

}  // namespace

int apiKnownModels(const sys::Context& ctx, const std::string& home, const std::string& now,
                   int port, const apiDeps& deps,
                   const std::vector<std::string>& args) {
  auto flags = parseKnownModelFlags(args);
  if (!flags.ok()) return apiUsage(deps, flags.error().message());
  if (flags->list) return knownModelList(home, deps);
  auto km = knownModelByID(flags->prepare);
  if (!km) return apiUsage(deps, "unknown known model id: " + flags->prepare);
  return apiKnownModelPrepare(ctx, home, now, port, flags->make_active, deps, *km);
}

}  // namespace varnex::api
