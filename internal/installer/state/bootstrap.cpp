/*
 * Lays out the state and model folders and records who made each item in the install manifest.
 * Bootstrap resolves the roots, loads the manifest, and stops there if it is unusable. Otherwise
 * it runs the item table through bootstrapOne, merges the resulting artifacts into the manifest
 * and writes it last. The note kept by NoteMadeByVarnex feeds into this: a path listed there is
 * recorded as varnex's own even though it already exists.
 */
#include "internal/installer/state/bootstrap.hpp"

#include <algorithm>
#include <chrono>
#include <set>

#include "internal/installer/state/verify.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

// Compares the action text exactly, so plan entries, whose action is empty, count in none of the
// four totals.
int countAction(const std::vector<ItemResult>& results, std::string_view action) {
  return static_cast<int>(std::count_if(results.begin(), results.end(),
                                        [&](const ItemResult& r) { return r.Action == action; }));
}

}  // namespace

int BootstrapResult::CreatedCount() const { return countAction(Results, kBootstrapCreated); }
int BootstrapResult::ExistedCount() const { return countAction(Results, kBootstrapExisted); }
int BootstrapResult::SkippedCount() const { return countAction(Results, kBootstrapSkipped); }
int BootstrapResult::FailedCount() const { return countAction(Results, kBootstrapFailed); }

// The order matters: a folder comes before those inside it. MkdirAll also makes parents, so with
// "profiles/generated/" ahead of "profiles/", the latter would be found existing and recorded as
// preexisting. "config.env" is last because its folder must be there first.
std::vector<bootstrapItem> bootstrapItems(const Paths& roots) {
  const std::string& s = roots.StateRoot;
  return {
      {"state root", s, kTierAppState, false},
      {"model root", roots.ModelRoot, kTierModelData, false},
      {"profiles/", sys::JoinPath(s, "profiles"), kTierAppState, false},
      {"profiles/generated/", sys::JoinPath(s, "profiles/generated"), kTierProfiles, false},
      {"recipes/", sys::JoinPath(s, "recipes"), kTierAppState, false},
      {"cache/", sys::JoinPath(s, "cache"), kTierAppState, false},
      {"cache/images/", sys::JoinPath(s, "cache/images"), kTierAppState, false},
      {"logs/", sys::JoinPath(s, "logs"), kTierAppState, false},
      {"backups/", sys::JoinPath(s, "backups"), kTierAppState, false},
      {"config.env", sys::JoinPath(s, "config.env"), kTierAppState, true},
  };
}

// The action tells what this run did, while the artifact tells whose the path is. The two can
// differ: a folder noted as varnex's own gives "existed" together with CreatedByUs.
std::pair<ItemResult, Artifact> bootstrapOne(const bootstrapItem& item,
                                             const std::string& state_root,
                                             const std::string& model_root, bool made_by_us) {
  ItemResult res{item.label, item.path, "", ""};
  // Changes the shared result and pairs it with an empty artifact, which the caller must not
  // record.
  auto fail = [&](std::string err) {
    res.Action = kBootstrapFailed;
    res.Err = std::move(err);
    return std::pair{res, Artifact{}};
  };
  Artifact art;
  art.Path = item.path;
  art.Tier = item.tier;

  if (item.isConfig) {
    art.Kind = kKindFile;
    // Anything at the path counts, even a folder named "config.env". The artifact's kind is still
    // "file", as it comes from the item and not from the disk.
    if (sys::PathExists(item.path)) {
      // Whatever is there is not read, changed or backed up; it is the
      // user's unless varnex noted it as its own (the install wizard writes
      // it before any manifest exists).
      res.Action = kBootstrapSkipped;
      art.CreatedByUs = made_by_us;
      art.Preexisted = !made_by_us;
      art.Notes = "config.env present; left untouched";
      return {res, art};
    }
    // Exclusive creation: a file that appeared since the look above is
    // never overwritten.
    if (auto w = sys::CreateExclusive(item.path, defaultConfigEnv(state_root, model_root), 0644);
        !w.ok()) {
      return fail(w.error().message());
    }
    res.Action = kBootstrapCreated;
    art.CreatedByUs = true;
    return {res, art};
  }

  art.Kind = kKindDir;
  if (isDir(item.path)) {
    res.Action = kBootstrapExisted;
    // What varnex made before this record existed is still its own.
    art.CreatedByUs = made_by_us;
    art.Preexisted = !made_by_us;
    return {res, art};
  }
  // Names the conflict for a plain file in a folder's place, and leaves that file alone.
  if (!item.path.empty() && sys::PathExists(item.path)) {
    return fail("path exists and is not a directory");
  }
  if (auto m = sys::MkdirAll(item.path, 0755); !m.ok()) return fail(m.error().message());
  res.Action = kBootstrapCreated;
  art.CreatedByUs = true;
  return {res, art};
}

// Only the valid state uses `existing`, and only the other branch uses `version` and
// `installed_at`. A rerun with a newer version therefore keeps the version and time first
// recorded.
Manifest mergeBootstrapManifest(ManifestLoadState state, const std::string& state_root,
                                const std::string& model_root,
                                const std::vector<Artifact>& artifacts, const Manifest& existing,
                                const std::string& version, const std::string& installed_at) {
  Manifest m;
  if (state == kManifestValid) {
    m = existing;
    m.SchemaVersion = 1;
    // Recorded roots are kept even when they differ from the resolved ones.
    if (sys::TrimSpace(m.StateRoot).empty()) m.StateRoot = state_root;
    if (sys::TrimSpace(m.ModelRoot).empty()) m.ModelRoot = model_root;
  } else {
    m = NewManifest(version, installed_at, state_root, model_root);
  }
  // Keys of the old records go in first, then each new artifact is appended only if its key is
  // new. Two old records, one of them for "logs/", and ten items give eleven records. A key
  // repeated within `artifacts` is dropped in the same way.
  std::set<std::string> seen;
  for (const auto& a : m.Artifacts) seen.insert(artifactKey(a));
  for (const auto& a : artifacts) {
    // An existing record always wins, so a later run never turns "created"
    // into "preexisted".
    if (seen.insert(artifactKey(a)).second) m.Artifacts.push_back(a);
  }
  return m;
}

// Rewrites the whole note with the new path at its end. Both sides of the comparison are cleaned,
// so another spelling of a noted path adds no second line.
sys::Result<void> NoteMadeByVarnex(const std::string& state_root, const std::string& path) {
  const std::string cleaned = sys::CleanPath(path);
  std::vector<std::string> noted = MadeByVarnex(state_root);
  if (std::find(noted.begin(), noted.end(), cleaned) != noted.end()) return sys::Ok();
  noted.push_back(cleaned);
  std::string text;
  for (const auto& line : noted) text += line + "\n";
  return sys::WriteFileAtomic(sys::JoinPath(state_root, kMadeByVarnexNote), text, 0644);
}

// Skips blank lines, among them the empty piece after the final line end.
std::vector<std::string> MadeByVarnex(const std::string& state_root) {
  std::vector<std::string> out;
  auto text = sys::ReadFile(sys::JoinPath(state_root, kMadeByVarnexNote));
  if (!text.ok()) return out;
  for (const auto& line : sys::Split(*text, "\n")) {
    std::string_view path = sys::TrimSpace(line);
    if (path.empty()) continue;
    out.push_back(sys::CleanPath(path));
  }
  return out;
}

// Uses the same table and root resolution as Bootstrap, so the plan shows the paths a run would
// work on.
std::vector<ItemResult> BootstrapPlanPaths(const std::string& home,
                                           const std::string& state_override,
                                           const std::string& model_override) {
  std::vector<ItemResult> out;
  for (const auto& item : bootstrapItems(ResolveWith(home, state_override, model_override))) {
    out.push_back(ItemResult{item.label, item.path, "", ""});
  }
  return out;
}

BootstrapResult Bootstrap(const std::string& home, const std::string& state_override,
                          const std::string& model_override, const std::string& version,
                          const std::string& installed_at) {
  Paths roots = ResolveWith(home, state_override, model_override);
  BootstrapResult r;
  r.StateRoot = roots.StateRoot;
  r.ModelRoot = roots.ModelRoot;
  r.ManifestPath = roots.InstallManifest();

  // Has to come before any item: a blocked run must return with no folder made and no results.
  LoadedManifest loaded = loadExistingManifest(r.ManifestPath);
  if (loaded.State == kManifestUnusable) {
    r.Blocked = true;
    r.BlockReason = loaded.Reason;
    r.Notes.push_back("Existing install manifest is invalid; bootstrap blocked.");
    r.Notes.push_back("The manifest was left untouched. Fix or remove it first.");
    return r;
  }

  // The note is read once, before the items. An empty path never counts as noted.
  const std::vector<std::string> made = MadeByVarnex(roots.StateRoot);
  auto noted = [&made](const std::string& path) {
    return !path.empty() && std::find(made.begin(), made.end(), sys::CleanPath(path)) != made.end();
  };
  std::vector<Artifact> artifacts;
  // A failed item does not end the loop. The later ones are still tried, and only the failed one
  // is left out of the artifacts.
  for (const auto& item : bootstrapItems(roots)) {
    auto [res, art] = bootstrapOne(item, roots.StateRoot, roots.ModelRoot, noted(item.path));
    if (res.Action == kBootstrapFailed) {
      r.Failed = true;
    } else {
      artifacts.push_back(std::move(art));
    }
    r.Results.push_back(std::move(res));
  }

  // The manifest lives in the state root, so without that folder there is nowhere to write it. The
  // item results gathered so far are still returned.
  if (!isDir(roots.StateRoot)) {
    r.Notes.push_back("State root is missing; manifest was not written.");
    return r;
  }

  // Temporary files of writes that were cut off stay only while they might
  // still be finishing.
  if (CheckRootPath(roots.StateRoot).ok()) {
    // A root that CheckRootPath refuses is not swept, but the run goes on to the manifest either
    // way.
    sys::SweepStaleTemporaries(roots.StateRoot, std::chrono::minutes(1));
  }

  // Merges even after some items failed, so that whatever was created is still on record.
  Manifest m = mergeBootstrapManifest(loaded.State, roots.StateRoot, roots.ModelRoot, artifacts,
                                      loaded.Manifest, version, installed_at);
  auto data = m.Marshal();
  if (!data.ok()) {
    r.Failed = true;
    r.Notes.push_back("Could not serialise the install manifest.");
  } else if (auto w = sys::ReplaceFileKeepingMode(r.ManifestPath, data.value(), 0644); !w.ok()) {
    r.Failed = true;
    r.Notes.push_back("Failed to write the install manifest: " + w.error().message());
  } else {
    r.ManifestWritten = true;
  }

  r.Notes.push_back(r.Failed ? "Some artifacts failed; see the list above."
                             : "Local state bootstrap completed.");
  if (r.ManifestWritten) r.Notes.push_back("Install manifest written.");
  r.Notes.push_back("Re-running is safe; existing paths are left as-is.");
  return r;
}

}  // namespace varnex::installer
