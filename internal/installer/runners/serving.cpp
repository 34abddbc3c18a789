#include "internal/installer/runners/serving.hpp"

#include "internal/installer/launch/container.hpp"
#include "internal/installer/runners/call_limit.hpp"
#include "internal/installer/runners/docker_route.hpp"
#include "internal/installer/runners/server_owner.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

std::string field(const std::vector<std::string>& fields, size_t i) {
  return i < fields.size() ? std::string(sys::TrimSpace(fields[i])) : std::string();
}

// A string member of a JSON object; "" when absent or of another type.
std::string member(const sys::Json& j, const char* key) {
  if (!j.is_object()) return "";
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Reads the inspection of one server into `c`; the error says what was
// missing.
sys::Result<void> readInspection(std::string_view out, ServingContainer& c) {
  auto parsed = sys::ParseJson(sys::TrimSpace(out));
  if (!parsed.ok()) return parsed.error();
  const sys::Json& j = *parsed;
  if (!j.is_object() || !j.contains("mounts")) return sys::Error("no labels and mounts in it");
  c.Model = std::string(sys::TrimSpace(member(j["labels"], "org.varnex.model")));
  const sys::Json& mounts = j["mounts"];
  if (!mounts.is_null() && !mounts.is_array()) return sys::Error("its mounts are not a list");
  if (mounts.is_array()) {
    for (const auto& m : mounts) {
      c.Mounts.push_back({member(m, "Source"), member(m, "Destination")});
    }
  }
  c.Inspected = true;
  return sys::Ok();
}

// Where `path` lies against `root`, both with their links followed.
enum class Place { kApart, kRoot, kBelow, kAbove };

Place placeOf(const std::string& path, const std::string& root, std::string* first) {
  const std::string p = sys::ResolveLinks(sys::CleanPath(path));
  const std::string r = sys::ResolveLinks(sys::CleanPath(root));
  if (p == r) return Place::kRoot;
  if (p.starts_with(r == "/" ? r : r + "/")) {
    const std::string rest = p.substr(r == "/" ? 1 : r.size() + 1);
    *first = rest.substr(0, rest.find('/'));
    return Place::kBelow;
  }
  if (r.starts_with(p == "/" ? p : p + "/")) return Place::kAbove;
  return Place::kApart;
}

// The mount that holds `path` inside the container (the deepest one), or
// null.
const ServerMount* mountHolding(const ServingContainer& c, const std::string& path) {
  const ServerMount* best = nullptr;
  size_t depth = 0;
  for (const auto& m : c.Mounts) {
    const std::string d = sys::CleanPath(m.Destination);
    if (d.empty() || d[0] != '/') continue;
    const bool holds = path == d || path.starts_with(d == "/" ? d : d + "/");
    if (holds && (best == nullptr || d.size() > depth)) {
      best = &m;
      depth = d.size();
    }
  }
  return best;
}

}  // namespace

std::optional<OwnedContainerRow> ParseOwnedContainerRow(std::string_view line) {
  const auto fields = sys::Split(line, "|");
  if (fields.size() < 4) return std::nullopt;
  OwnedContainerRow row;
  row.ID = field(fields, 0);
  row.Name = field(fields, 1);
  row.Image = field(fields, 2);
  row.State = field(fields, 3);
  row.Ports = field(fields, 4);
  row.Managed = sys::EqualFold(field(fields, 5), "true");
  row.LabelPort = field(fields, 6);
  row.LabelProfilePath = field(fields, 7);
  row.LabelProfileName = field(fields, 8);
  return row;
}

bool VarnexManagedOrLikely(std::string_view name, std::string_view image, bool managed) {
  if (!SafeContainerName(name)) return false;
  return managed || image.find("llm-scaler-vllm") != std::string_view::npos;
}

bool ContainerUp(std::string_view state) {
  const std::string_view s = sys::TrimSpace(state);
  return !sys::EqualFold(s, "created") && !sys::EqualFold(s, "exited") &&
         !sys::EqualFold(s, "dead");
}

std::string ServingRuntime::Names() const {
  std::vector<std::string> names;
  for (const auto& s : Servers) names.push_back(s.Name);
  return sys::Join(names, ", ");
}

ServingRuntime ReadServing(const sys::Context& ctx, const Runner* read, bool mounts) {
  ServingRuntime rt;
  if (read == nullptr) return rt;
  rt.Asked = true;
  const DockerAccess docker = ProbeDockerAccess(ctx, *read);
  // A host without docker runs no container.
  if (!docker.Present) return rt;
  rt.ViaGroup = docker.ViaGroup;
  const DockerListing ps = ListDocker(
      ctx, *read, docker, {"ps", "-a", "--format", std::string(kOwnedContainerListFormat)});
  if (!ps.Seen()) {
    rt.Unseen = ps.Err();
    return rt;
  }
  for (const auto& line : ps.Rows()) {
    const auto row = ParseOwnedContainerRow(line);
    if (!row || !VarnexManagedOrLikely(row->Name, row->Image, row->Managed) ||
        !ContainerUp(row->State)) {
      continue;
    }
    ServingContainer c;
    c.Name = row->Name;
    c.Image = row->Image;
    c.State = row->State;
    c.ProfileFile = row->LabelProfilePath;
    rt.Servers.push_back(std::move(c));
  }
  if (!mounts) return rt;
  for (auto& c : rt.Servers) {
    const CmdResult r = RunDockerVia(
        ctx, *read, rt.ViaGroup,
        {"container", "inspect", "--format", std::string(kServerInspectFormat), c.Name});
    if (!r.Success) {
      rt.Unseen = "the inspection of " + c.Name + " failed: " + sys::FailureWords(r);
    } else if (auto got = readInspection(r.Stdout, c); !got.ok()) {
      rt.Unseen = "the inspection of " + c.Name + " could not be read: " + got.error().message();
    }
    if (!rt.Unseen.empty()) {
      rt.Servers.clear();
      return rt;
    }
  }
  return rt;
}

ModelRootUse ModelRootInUse(const ServingRuntime& rt, const std::string& model_root) {
  ModelRootUse use;
  auto unknown = [&use](std::string why) {
    if (use.Unknown.empty()) use.Unknown = std::move(why);
  };
  for (const auto& c : rt.Servers) {
    if (!c.Inspected) {
      unknown("the mounts of " + c.Name + " were not read");
      continue;
    }
    if (c.Model.empty()) {
      // Nothing says which model it serves: any mount that shows part of
      // the root may be the one it reads.
      for (const auto& m : c.Mounts) {
        if (m.Source.empty() || m.Source[0] != '/') continue;
        std::string first;
        if (placeOf(m.Source, model_root, &first) != Place::kApart) {
          unknown(c.Name + " mounts " + m.Source +
                  " and names no model to tell which folder it reads");
        }
      }
      continue;
    }
    // A model that is not a path is fetched by name, not read from the root.
    if (c.Model[0] != '/') continue;
    const std::string model = sys::CleanPath(c.Model);
    const ServerMount* m = mountHolding(c, model);
    if (m == nullptr || m->Source.empty() || m->Source[0] != '/') continue;
    const std::string dest = sys::CleanPath(m->Destination);
    const std::string host =
        sys::CleanPath(sys::JoinPath(m->Source, model.substr(dest == "/" ? 0 : dest.size())));
    std::string first;
    switch (placeOf(host, model_root, &first)) {
      case Place::kBelow:
        use.Folders.emplace(first, c.Name);
        break;
      case Place::kRoot:
      case Place::kAbove:
        unknown(c.Name + " reads " + host + ", which holds the whole model root");
        break;
      case Place::kApart:
        break;
    }
  }
  return use;
}

std::string ModelInUseRefusal(const sys::Context& ctx, const Runner* read, const Paths& paths,
                              const std::string& slug) {
  if (read == nullptr) return "";
  const CallLimitRunner limited(*read, kReadCallLimit);
  const ServingRuntime rt = ReadServing(ctx, &limited, true);
  if (!rt.Unseen.empty()) {
    return "Docker did not answer (" + rt.Unseen + "), so whether a running server reads " + slug +
           " cannot be seen; nothing was deleted";
  }
  const ModelRootUse use = ModelRootInUse(rt, paths.ModelRoot);
  if (!use.Unknown.empty()) {
    return use.Unknown + "; which model folder it reads cannot be told, so nothing was deleted; " +
           StopServersFirst(paths, rt);
  }
  if (auto it = use.Folders.find(slug); it != use.Folders.end()) {
    return slug + " is read by the running server " + it->second + "; " +
           StopServerFirst(paths, rt, it->second);
  }
  return "";
}

}  // namespace varnex::installer
