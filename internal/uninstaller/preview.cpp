#include "internal/uninstaller/preview.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "internal/installer/runners/call_limit.hpp"
#include "internal/installer/runners/docker_route.hpp"
#include "internal/installer/runners/tmux_listing.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/uninstaller/tiers_more.hpp"
#include "internal/uninstaller/tiers_runtime.hpp"

namespace varnex::uninstaller {
namespace {

struct knownRow {
  std::string_view ID;
  std::string_view Label;
  std::string_view Kind;
  installer::Tier Tier;
  bool Preserve;
};

// The state paths the system knows, in order; the path of each is given by
// knownPath.
constexpr knownRow knownLocalState[] = {
    {"rt_current_log", "logs/current.log", installer::kKindFile, 1, false},
    {"rt_last_launch", "logs/last_launch.env", installer::kKindFile, 1, false},
    {"as_state_root", "state root", installer::kKindDir, 2, false},
    {"as_hardware_env", "hardware.env", installer::kKindFile, 2, false},
    {"as_current_profile", ".current_profile", installer::kKindFile, 2, false},
    {"as_cache", "cache/", installer::kKindDir, 2, false},
    {"as_cache_images", "cache/images/", installer::kKindDir, 2, false},
    {"as_logs", "logs/", installer::kKindDir, 2, false},
    {"as_recipes", "recipes/", installer::kKindDir, 2, false},
    {"as_config_env", "config.env", installer::kKindFile, 2, true},
    {"as_backups", "backups/", installer::kKindDir, 2, true},
    {"as_manifest", "install-manifest.json", installer::kKindFile, 2, true},
    {"pf_profiles", "profiles/", installer::kKindDir, 3, false},
    {"pf_generated", "profiles/generated/", installer::kKindDir, 3, false},
    {"md_model_root", "model root", installer::kKindModel, 4, false},
};

std::string knownPath(std::string_view id, const installer::Paths& roots) {
  const std::string& s = roots.StateRoot;
  if (id == "rt_current_log") return roots.LogsDir() + "/current.log";
  if (id == "rt_last_launch") return roots.LogsDir() + "/last_launch.env";
  if (id == "as_state_root") return s;
  if (id == "as_hardware_env") return sys::JoinPath(s, "hardware.env");
  if (id == "as_current_profile") return sys::JoinPath(s, ".current_profile");
  if (id == "as_cache") return sys::JoinPath(s, "cache");
  if (id == "as_cache_images") return sys::JoinPath(s, "cache/images");
  if (id == "as_logs") return sys::JoinPath(s, "logs");
  if (id == "as_recipes") return sys::JoinPath(s, "recipes");
  if (id == "as_config_env") return sys::JoinPath(s, "config.env");
  if (id == "as_backups") return sys::JoinPath(s, "backups");
  if (id == "as_manifest") return sys::JoinPath(s, "install-manifest.json");
  if (id == "pf_profiles") return sys::JoinPath(s, "profiles");
  if (id == "pf_generated") return roots.GeneratedProfilesDir();
  return roots.ModelRoot;  // md_model_root
}

bool statable(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

void classifyReconstructed(InventoryItem& item, bool preserve) {
  item.Destructive = item.Tier > 3;
  if (item.Blocked) {
    item.OptInRequired = true;
  } else if ((item.Tier == 1 || item.Tier == 2) && preserve) {
    item.Protected = true;
    item.OptInRequired = true;
    item.Notes = "preserved by default; not auto-removed";
  } else if (item.Tier == 1 || item.Tier == 2) {
    item.DefaultSelected = true;
  } else {
    item.OptInRequired = true;
  }
}

std::string artifactLabel(const installer::Artifact& a, const installer::Paths& roots) {
  if (a.Path == roots.StateRoot) return "state root";
  if (a.Path == roots.ModelRoot) return "model root";
  if (a.Path == sys::JoinPath(roots.StateRoot, "config.env")) return "config.env";
  if (a.Path == sys::JoinPath(roots.StateRoot, "backups")) return "backups/";
  if (a.Path == sys::JoinPath(roots.StateRoot, "install-manifest.json")) {
    return "install-manifest.json";
  }
  return a.Kind;
}

void classifyManifest(InventoryItem& item, const installer::Artifact& a, bool proven,
                      const installer::Paths& roots) {
  item.Destructive = item.Tier > 3;
  if (item.Tier == installer::kTierSystem && !(proven && a.OwnedByUs() && !a.Preexisted)) {
    item.Blocked = true;
    item.BlockReason =
        a.Preexisted ? "preexisted Varnex; system artifact protected, never removed by default"
                     : "manifest does not prove Varnex ownership; system cleanup blocked";
  }
  if (!item.Blocked && (item.Tier == 1 || item.Tier == 2)) {
    if (a.Preexisted) {
      item.Protected = true;
      item.OptInRequired = true;
      item.Notes = "preexisted Varnex; protected, not default";
    } else if (auto kept = installer::KeptByCleanup(a, roots.StateRoot); !kept.empty()) {
      item.Protected = true;
      item.OptInRequired = true;
      item.Notes = std::move(kept);
    } else {
      item.DefaultSelected = true;
    }
    return;
  }
  item.OptInRequired = true;
}

// A tier's row says what its own screen will plan. The Docker tier finds
// its containers and images by their exact names, with or without a
// manifest; model data needs the manifest's proof; the system tier is a
// read-only notice that removes nothing, manifest or not.
bool tierEligible(Tier tier, bool valid) {
  if (tier == installer::kTierSystem) return false;
  if (tier == installer::kTierModelData) return valid;
  return true;
}

std::string tierNote(Tier tier, bool valid) {
  switch (tier) {
    case installer::kTierSystem:
      return "system: read-only; nothing is removed";
    case 1:
    case 2:
      return "default cleanup scope";
    case 3:
      return "opt-in: generated/curated profiles";
    default:
      return tierEligible(tier, valid) ? "destructive: opt-in, never default"
                                       : "blocked: needs manifest proof of ownership";
  }
}

// Counts one inventory item into `c` (a tier's row or the whole preview):
// blocked, else default, else opt-in; protected besides.
template <class Counts>
void tally(Counts& c, const InventoryItem& item) {
  if (item.Blocked) {
    ++c.Blocked;
  } else if (item.DefaultSelected) {
    ++c.DefaultSelected;
  } else {
    ++c.OptIn;
  }
  if (item.Protected) ++c.Protected;
}

std::vector<TierSummary> summarizeTiers(const std::vector<InventoryItem>& items, bool valid) {
  std::vector<TierSummary> tiers;
  for (Tier t = 1; t <= 6; ++t) {
    TierSummary s;
    s.Tier = t;
    s.Label = TierLabel(t);
    s.InDefaultScope = t == 1 || t == 2;
    s.Eligible = tierEligible(t, valid);
    s.Note = tierNote(t, valid);
    for (const auto& item : items) {
      if (item.Tier != t) continue;
      ++s.Total;
      tally(s, item);
    }
    tiers.push_back(std::move(s));
  }
  return tiers;
}

// A tier's row as its own screen plans it (PlanTier, over the same roots
// and runner): the profile row thus never offers a cleanup that finds
// nothing, and the Docker row lists the tuned images the Docker tier would
// remove.
// Why a blocked plan may not act, as its row and its items say it: what went
// unseen in its short words (the words Docker or tmux gave are said once,
// in the verdict, for every tier they block), else the plan's reason.
std::string blockWords(const CleanupPlan& plan) {
  if (plan.BlockUnseen.empty()) return plan.BlockReason;
  std::vector<std::string> facts;
  for (const auto& u : plan.BlockUnseen) {
    std::string fact = u.substr(0, u.find(" ("));
    if (std::find(facts.begin(), facts.end(), fact) == facts.end()) facts.push_back(fact);
  }
  return sys::Join(facts, "; ");
}

void countPlan(TierSummary& row, const CleanupPlan& plan) {
  row.Planned = plan.Selected();
  row.Total = static_cast<int>(row.Planned.size());
  row.DefaultSelected = row.InDefaultScope ? row.Total : 0;
  row.OptIn = row.InDefaultScope ? 0 : row.Total;
  row.Protected = static_cast<int>(plan.ProtectedItems().size());
  if (!plan.BlockReason.empty() && row.Eligible) {
    // Its screen says why it may not act; so does its row.
    row.Eligible = false;
    row.Note = "blocked: " + blockWords(plan);
  }
  row.Blocked = row.Eligible ? 0 : static_cast<int>(plan.KeptItems().size());
}

// Texts, each with the tiers it was said of, in the order first said.
using Said = std::vector<std::pair<std::string, std::vector<std::string>>>;

void addTo(Said& said, const std::string& text, const std::string& tier) {
  for (auto& [t, tiers] : said) {
    if (t != text) continue;
    if (std::find(tiers.begin(), tiers.end(), tier) == tiers.end()) tiers.push_back(tier);
    return;
  }
  said.push_back({text, {tier}});
}

// "A", "A and B", "A, B and C".
std::string listed(const std::vector<std::string>& words) {
  if (words.size() < 2) return words.empty() ? std::string() : words.front();
  return sys::Join(std::vector<std::string>(words.begin(), words.end() - 1), ", ") + " and " +
         words.back();
}

// The verdict's words on what went unseen: each fact once, with every tier
// it blocks and the way out.
std::string unseenVerdict(const Said& unseen) {
  std::vector<std::string> out;
  for (const auto& [fact, tiers] : unseen) {
    const std::string program = fact.substr(0, fact.find(' '));
    out.push_back(fact + ": " + listed(tiers) + (tiers.size() > 1 ? " are" : " is") +
                  " blocked; press r once " + program + " answers.");
  }
  return sys::Join(out, " ");
}

// The session item's words on its windows, as the runtime tier plans them:
// a window the user opened there keeps the session.
void describeSession(InventoryItem& s, const RuntimeInventory& rt) {
  s.Notes = "Varnex tmux session";
  if (!rt.TmuxUnseen.empty()) {
    s.Notes += " (windows unseen: " + rt.TmuxUnseen + ")";
    return;
  }
  if (!rt.TmuxWindows.empty()) {
    s.Notes += " (" + std::to_string(rt.TmuxWindows.size()) + " window(s))";
  }
  std::vector<std::string> others;
  for (const auto& line : rt.TmuxWindows) {
    std::string name = installer::WindowNameOf(line);
    if (!installer::IsVarnexWindow(name)) others.push_back(std::move(name));
  }
  if (others.empty()) return;
  s.DefaultSelected = false;
  s.Protected = true;
  s.OptInRequired = true;
  s.Notes += "; kept: it holds windows Varnex did not open (" + sys::Join(others, ", ") + ")";
}

// The preview's counts over its inventory.
void countSelections(UninstallPreview& p) {
  p.DefaultSelected = p.OptIn = p.Protected = p.Blocked = 0;
  for (const auto& item : p.Items) tally(p, item);
}

// The preview's counts over the rows it shows: what the tiers would take
// (the tier rows, default scope or not) and the inventory's protected and
// blocked items (the protected / blocked rows).
void countShownRows(UninstallPreview& p) {
  p.DefaultSelected = p.OptIn = p.Protected = p.Blocked = 0;
  for (const auto& row : p.Tiers) (row.InDefaultScope ? p.DefaultSelected : p.OptIn) += row.Total;
  for (const auto& item : p.Items) {
    if (item.Blocked) {
      ++p.Blocked;
    } else if (item.Protected) {
      ++p.Protected;
    }
  }
}

}  // namespace

int64_t cheapSize(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
  return static_cast<int64_t>(st.st_size);
}

std::vector<InventoryItem> reconstructInventory(const installer::Paths& roots,
                                                bool with_destructive) {
  std::vector<InventoryItem> items;
  for (const auto& row : knownLocalState) {
    if (row.Tier > 3 && !with_destructive) continue;
    InventoryItem item;
    item.ID = std::string(row.ID);
    item.Label = std::string(row.Label);
    item.Kind = std::string(row.Kind);
    item.Tier = row.Tier;
    item.Ref = knownPath(row.ID, roots);
    item.Source = std::string(kSourceReconstructed);
    item.Checkable = true;
    item.Present = statable(item.Ref);
    item.Size = cheapSize(item.Ref);
    if (row.Tier > 3) {
      item.Blocked = true;
      item.Source = std::string(kSourceBlocked);
      item.BlockReason = "no manifest proof; destructive tier disabled until ownership is recorded";
    }
    classifyReconstructed(item, row.Preserve);
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<InventoryItem> manifestInventory(const installer::Manifest& m,
                                             const installer::Paths& roots) {
  std::vector<InventoryItem> items;
  const bool proven = m.SchemaVersion == 1;
  for (size_t i = 0; i < m.Artifacts.size(); ++i) {
    const auto& a = m.Artifacts[i];
    InventoryItem item;
    item.ID = "mf_" + std::to_string(i);
    item.Label = artifactLabel(a, roots);
    item.Kind = a.Kind;
    item.Tier = a.Tier;
    item.Preexisted = a.Preexisted;
    item.Ref = installer::artifactRef(a);
    item.Source = std::string(kSourceManifest);
    item.Proven = proven;
    const bool path_kind = a.Kind == installer::kKindDir || a.Kind == installer::kKindFile ||
                           a.Kind == installer::kKindModel || a.Kind == installer::kKindProfile;
    if (path_kind && !sys::TrimSpace(a.Path).empty()) {
      item.Checkable = true;
      item.Present = statable(a.Path);
      item.Size = cheapSize(a.Path);
    }
    classifyManifest(item, a, proven, roots);
    items.push_back(std::move(item));
  }
  return items;
}

RuntimeInventory DiscoverRuntime(const sys::Context& ctx, const installer::Runner* read) {
  RuntimeInventory rt;
  if (read == nullptr) {
    rt.Warnings.emplace_back("no runner available; runtime discovery skipped");
    return rt;
  }
  if (!read->Look("tmux").ok()) {
    rt.Warnings.emplace_back("tmux not installed; skipped session discovery");
  } else if (const auto ls = installer::ListTmuxSessions(ctx, *read); ls.Absent()) {
    rt.Warnings.emplace_back("tmux server not running; no Varnex session");
  } else if (ls.Unseen()) {
    // Not "no session": tmux may hold one nobody can see.
    rt.TmuxUnseen = ls.Said();
    rt.Warnings.push_back("tmux did not answer (" + ls.Said() +
                          "); the session \"vllm\" is unseen");
  } else {
    rt.TmuxAvailable = true;
    if (installer::ListsVllmSession(*ls.Lines())) {
      const auto windows = installer::ListVllmWindows(ctx, *read);
      // A session the window listing no longer finds has closed since.
      rt.TmuxSession = !windows.Absent();
      if (windows.Unseen()) {
        rt.TmuxUnseen = windows.Said();
        rt.Warnings.push_back("tmux did not list the windows of \"vllm\" (" + windows.Said() +
                              "); they are unseen");
      } else if (const auto* lines = windows.Lines()) {
        rt.TmuxWindows = *lines;
      }
    }
  }
  // Docker is reached the way the tiers reach it: directly, else through
  // the docker group.
  const installer::DockerAccess docker = installer::ProbeDockerAccess(ctx, *read);
  rt.Docker = docker;
  if (!docker.Present) {
    rt.Warnings.emplace_back("docker not installed; skipped image/container discovery");
    return rt;
  }
  if (!docker.Reachable) {
    rt.Warnings.emplace_back("docker daemon unreachable; skipped image/container discovery");
    return rt;
  }
  // A listing that failed is not an empty one: Docker counts as silent,
  // as the tiers count it, and the rows of its tiers are blocked.
  auto unseen = [&rt](const installer::DockerListing& listing) {
    rt.DockerReachable = false;
    rt.Docker.Reachable = false;
    rt.Docker.Err = listing.Err();
    rt.Containers.clear();
    rt.Images.clear();
    rt.Warnings.push_back("docker did not answer its listing (" + listing.Err() +
                          "); skipped image/container discovery");
    return rt;
  };
  rt.DockerReachable = true;
  const installer::DockerListing ps = installer::ListDocker(
      ctx, *read, docker, {"ps", "-a", "--format", std::string(installer::kContainerListFormat)});
  if (!ps.Seen()) return unseen(ps);
  for (const auto& line : ps.Rows()) {
    auto f = sys::Split(line, "|");
    if (f.size() < 4) continue;
    rt.Containers.push_back(f[1] + " (" + f[2] + ") [" + f[3] + "]");
  }
  const installer::DockerListing images = installer::ListDocker(
      ctx, *read, docker, {"images", "--format", std::string(installer::kImageListFormat)});
  if (!images.Seen()) return unseen(images);
  for (const auto& line : images.Rows()) {
    auto f = sys::Split(line, "|");
    if (f.size() < 3) continue;
    rt.Images.push_back(f[0] + " " + f[2]);
  }
  return rt;
}

UninstallPreview PreviewInventory(const PreviewOptions& opts) {
  UninstallPreview p;
  const auto roots = installer::ResolveWith(opts.Home, opts.StateRoot, opts.ModelRoot);
  p.StateRoot = roots.StateRoot;
  p.ModelRoot = roots.ModelRoot;
  p.ManifestPath = sys::JoinPath(roots.StateRoot, "install-manifest.json");

  enum { kMissing, kInvalid, kValid } state = kMissing;
  auto data = sys::ReadFile(p.ManifestPath);
  installer::Manifest manifest;
  if (!data.ok() && installer::manifestNotExist(data.error())) {
    state = kMissing;
  } else {
    p.ManifestPresent = true;
    state = kInvalid;
    if (!data.ok()) {
      p.Reason = "manifest unreadable: " + data.error().message();
    } else if (auto m = installer::Unmarshal(*data); !m.ok()) {
      p.Reason = "invalid manifest JSON: " + m.error().message();
    } else if (auto v = m->Validate(); !v.ok()) {
      p.Reason = "invalid manifest: " + v.error().message();
    } else {
      state = kValid;
      manifest = std::move(m).value();
    }
  }

  if (state == kMissing) {
    p.Status = installer::kStatusWarn;
    p.Reason = "No install manifest; inventory reconstructed and unproven (Tier 4 blocked).";
    p.Items = reconstructInventory(roots, true);
  } else if (state == kInvalid) {
    p.Status = installer::kStatusBad;
    p.Items = reconstructInventory(roots, false);
    // Nothing is a default in a broken install.
    for (auto& item : p.Items) {
      item.DefaultSelected = false;
      item.Protected = false;
      item.OptInRequired = true;
    }
  } else {
    p.ManifestValid = true;
    p.ManifestProven = manifest.SchemaVersion == 1;
    p.Items = manifestInventory(manifest, roots);
    for (const auto& item : p.Items) {
      if (item.Checkable && !item.Present) ++p.MissingCount;
    }
    if (p.MissingCount == 0) {
      p.Status = installer::kStatusOK;
      p.Reason = "Valid manifest; inventory reconciled from recorded provenance.";
    } else {
      p.Status = installer::kStatusWarn;
      p.Reason = "Valid manifest; some referenced local artifacts are missing.";
    }
  }

  p.Tiers = summarizeTiers(p.Items, p.ManifestValid);
  countSelections(p);
  p.Notes = {"Preview only — no files will be removed.", "Default scope is Tier 1 + Tier 2 only.",
             "Models, HF cache, Docker, system: never default."};
  if (state == kMissing) {
    p.Notes.emplace_back("No manifest: inventory is reconstructed/unproven.");
    p.Notes.emplace_back("Model data (Tier 4) is blocked without manifest proof.");
    p.NextAction = "Record a manifest first: " + std::string(installer::kRecordManifestRoad) + ".";
  } else if (state == kValid) {
    if (p.MissingCount > 0) p.Notes.emplace_back("Some referenced local artifacts are missing.");
    // Of the system tier alone: a runtime item blocked while Docker is
    // silent is not a system artifact.
    const bool system_blocked = std::any_of(p.Items.begin(), p.Items.end(), [](const auto& item) {
      return item.Tier == installer::kTierSystem && item.Blocked;
    });
    if (system_blocked) p.Notes.emplace_back("Some system artifacts are protected/blocked.");
  } else {
    p.Notes.emplace_back("Manifest is invalid; it was not modified.");
    p.Notes.emplace_back("No destructive reconstruction was performed.");
    p.NextAction = "Back up and review the manifest manually; do not proceed.";
  }
  return p;
}

UninstallPreview Preview(const sys::Context& ctx, const PreviewOptions& options) {
  // One preview asks each question once: every tier's plan and the runtime
  // discovery see the same answer, and a command that hangs costs its
  // limit once.
  std::optional<installer::AskOnceRunner> once;
  PreviewOptions opts = options;
  if (options.Read != nullptr) {
    once.emplace(*options.Read, options.ReadLimit);
    opts.Read = &*once;
  }
  UninstallPreview p = PreviewInventory(opts);
  p.Runtime = DiscoverRuntime(ctx, opts.Read);
  if (p.Runtime.TmuxSession) {
    InventoryItem s;
    s.ID = "rt_tmux_vllm";
    s.Label = "tmux session: vllm";
    s.Kind = std::string(installer::kKindTmuxSession);
    s.Ref = "vllm";
    s.Tier = installer::kTierRuntime;
    s.Source = std::string(kSourceRuntime);
    s.Present = true;
    s.DefaultSelected = true;
    describeSession(s, p.Runtime);
    p.Items.push_back(std::move(s));
  }

  const CleanupOptions tier_opts{.Home = opts.Home,
                                 .StateRoot = opts.StateRoot,
                                 .ModelRoot = opts.ModelRoot,
                                 .Read = opts.Read,
                                 .Engines = opts.Engines,
                                 .ReadLimit = opts.ReadLimit};
  // Each block's way out with the tiers it frees, and what went unseen with
  // the tiers it blocks.
  Said ways;
  Said unseen;
  for (TierSummary& row : p.Tiers) {
    const CleanupPlan plan = PlanTier(ctx, row.Tier, tier_opts);
    // A tier its screen may not act on anyway (model data without the
    // manifest's proof) is not freed by what frees its plan.
    const bool eligible = row.Eligible;
    countPlan(row, plan);
    if (plan.BlockReason.empty()) continue;
    if (eligible && !plan.BlockWay.empty()) addTo(ways, plan.BlockWay, row.Label);
    if (eligible) {
      for (const auto& fact : plan.BlockUnseen) addTo(unseen, fact, row.Label);
    }
    // A tier that may not act says so of its items too, in its own words.
    for (auto& item : p.Items) {
      if (item.Tier != row.Tier || item.Blocked || item.Protected) continue;
      item.Blocked = true;
      item.BlockReason = blockWords(plan);
      item.DefaultSelected = false;
      item.OptInRequired = true;
    }
  }
  countShownRows(p);
  // A tier blocked by what went unseen is a preview that cannot say what
  // that tier would do: never OK, and the words are said once.
  if (!unseen.empty()) {
    p.Status = installer::worst(p.Status, installer::kStatusWarn);
    p.Reason += (p.Reason.empty() ? "" : " ") + unseenVerdict(unseen);
  }
  // What to do next: what the manifest asks first, then the way out of
  // each block with the tiers it frees. A manifest that failed its
  // validation stops everything.
  if (p.ManifestValid || !p.ManifestPresent) {
    std::vector<std::string> steps;
    if (!p.NextAction.empty()) steps.push_back(p.NextAction);
    for (const auto& [way, tiers] : ways) {
      // The manifest's own road is already the first step.
      if (!p.NextAction.empty() && sys::Contains(way, installer::kRecordManifestRoad)) continue;
      steps.push_back(sys::Join(tiers, ", ") + ": " + way + ".");
    }
    p.NextAction = sys::Join(steps, " ");
  }
  for (const auto& w : p.Runtime.Warnings) p.Notes.push_back("Runtime: " + w);
  return p;
}

}  // namespace varnex::uninstaller
