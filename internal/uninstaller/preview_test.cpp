/*
 * Runs the uninstall preview over throwaway home folders and scripted command runners, and
 * compares the inventory, tier rows, counts, notes, status and reason with exact expected values.
 * Most tests lay out a state root, with or without an install manifest, call Preview, then read
 * the returned struct; one also calls DiscoverRuntime directly. Tests that pass no runner see the
 * runtime part skipped with a warning, so only files on disk shape their result. Positions in
 * Items and Tiers are part of what is checked: Tiers[n] is tier n + 1, and a found tmux session
 * comes after the manifest or reconstructed items.
 */
#include "internal/uninstaller/preview.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "internal/sys/files.hpp"
#include "internal/uninstaller/fakes_test.hpp"

namespace varnex::uninstaller {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace preview_test {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeRunner;
using testing::HostRunner;
using testing::StateRoot;

// The ten-second deadline bounds the whole preview, so a call that hangs fails the test instead of
// stalling the run.
sys::Context Ctx() { return sys::Context::Background().WithTimeout(10s); }

// These three open the notes with and without a manifest, in this order. The full-list checks
// below put them first and the case-specific notes after them.
const char* const kPreviewNotes[] = {"Preview only — no files will be removed.",
                                     "Default scope is Tier 1 + Tier 2 only.",
                                     "Models, HF cache, Docker, system: never default."};

// Keeps the order of Items, so an ElementsAre on the result checks order as well as membership.
// `pick` is a plain function pointer: a lambda passed here must capture nothing.
std::vector<std::string> Ids(const UninstallPreview& p, bool (*pick)(const InventoryItem&)) {
  std::vector<std::string> out;
  for (const auto& i : p.Items) {
    if (pick(i)) out.push_back(i.ID);
  }
  return out;
}

// Joins tier number and note, as in "6 system: read-only; nothing is removed", so one list
// comparison covers the order of the tiers, their count and their wording.
std::vector<std::string> TierNotes(const UninstallPreview& p) {
  std::vector<std::string> out;
  for (const auto& t : p.Tiers) out.push_back(std::to_string(t.Tier) + " " + t.Note);
  return out;
}

// With an empty home the inventory is built from the known state paths alone. Every row is
// therefore checkable but absent, and the model row is blocked because nothing records who owns
// it.
TEST(Preview, NoManifestAndNoStateRoot) {
  testkit::TempDir home;
  UninstallPreview p = Preview(Ctx(), {.Home = home.path()});
  EXPECT_EQ(p.Status, installer::kStatusWarn);
  EXPECT_EQ(p.Reason,
            "No install manifest; inventory reconstructed and unproven (Tier 4 blocked).");
  EXPECT_FALSE(p.ManifestPresent);
  EXPECT_EQ(p.ManifestPath, home.Path("varnex/install-manifest.json"));
  // Must stop the test on a mismatch: back() and the fixed indexes below would read outside a
  // shorter vector.
  ASSERT_EQ(p.Items.size(), 15u);
  for (const auto& i : p.Items) {
    EXPECT_FALSE(i.Present) << i.ID;
    EXPECT_TRUE(i.Checkable) << i.ID;
  }
  const InventoryItem& model = p.Items.back();
  EXPECT_EQ(model.ID, "md_model_root");
  EXPECT_TRUE(model.Blocked);
  EXPECT_EQ(model.Source, "blocked");
  // With ModelRoot left blank, the default model folder sits beside the state root in the home
  // folder, not inside it.
  EXPECT_EQ(model.Ref, home.Path("varnex-models"));
  EXPECT_TRUE(model.Destructive);
  EXPECT_EQ(model.BlockReason,
            "no manifest proof; destructive tier disabled until ownership is recorded");
  EXPECT_THAT(Ids(p, [](const InventoryItem& i) { return i.Protected; }),
              ElementsAre("as_config_env", "as_backups", "as_manifest"));
  EXPECT_EQ(p.Items[9].Notes, "preserved by default; not auto-removed");
  EXPECT_EQ(p.Items[0].Ref, home.Path("varnex/logs/current.log"));
  EXPECT_EQ(p.Items[2].Ref, home.Path("varnex"));
  // The inventory counts its own items; the preview counts the rows it
  // shows: what the tiers would take (nothing, on an empty host) and the
  // protected and blocked items.
  const UninstallPreview inventory = PreviewInventory({.Home = home.path()});
  // The inventory counts items by class even when they are absent, hence 9 and 5 here. The
  // preview's own counts below come from the tier plans, which find nothing to act on.
  EXPECT_EQ(inventory.DefaultSelected, 9);
  EXPECT_EQ(inventory.OptIn, 5);
  EXPECT_EQ(p.DefaultSelected, 0);
  EXPECT_EQ(p.OptIn, 0);
  EXPECT_EQ(p.Blocked, 1);
  EXPECT_EQ(p.Protected, 3);
  // Stays 0 although all 15 paths are absent: absence counts as missing only when a valid manifest
  // says the thing should be there.
  EXPECT_EQ(p.MissingCount, 0);
  EXPECT_THAT(TierNotes(p), ElementsAre("1 default cleanup scope", "2 default cleanup scope",
                                        "3 opt-in: generated/curated profiles",
                                        "4 blocked: needs manifest proof of ownership",
                                        "5 destructive: opt-in, never default",
                                        "6 system: read-only; nothing is removed"));
  // A tier's row is its own plan: with nothing on the host, app state has
  // nothing to remove or copy, and lists its seven kept rows as protected.
  EXPECT_EQ(p.Tiers[1].Total, 0);
  EXPECT_EQ(p.Tiers[1].DefaultSelected, 0);
  EXPECT_EQ(p.Tiers[1].Protected, 7);
  EXPECT_TRUE(p.Tiers[0].InDefaultScope);
  // Index 3 is tier 4, whose screen may plan removals only with a valid manifest.
  EXPECT_FALSE(p.Tiers[3].Eligible);
  EXPECT_EQ(p.Tiers[3].Label, "Model/data cleanup");
  EXPECT_THAT(p.Notes, ElementsAre(kPreviewNotes[0], kPreviewNotes[1], kPreviewNotes[2],
                                   "No manifest: inventory is reconstructed/unproven.",
                                   "Model data (Tier 4) is blocked without manifest proof.",
                                   "Runtime: no runner available; runtime discovery skipped"));
  EXPECT_EQ(p.NextAction,
            "Record a manifest first: Installer / Setup → Install / repair preview → Enter → type "
            "BOOTSTRAP.");
  EXPECT_THAT(p.Runtime.Warnings, ElementsAre("no runner available; runtime discovery skipped"));
}

// A file reports its byte count, while a folder reports 0 even when present. The folder's own
// st_size, often 4096, must not leak into the row, and its contents are not added up.
TEST(Preview, ReconstructedSizesOfFilesOnly) {
  StateRoot fx;
  fx.Write("hardware.env", std::string(123, 'x'));
  fx.Write("logs/current.log", "");
  UninstallPreview p = Preview(Ctx(), {.Home = fx.Home()});
  EXPECT_EQ(p.Items[3].ID, "as_hardware_env");
  EXPECT_EQ(p.Items[3].Size, 123);
  EXPECT_TRUE(p.Items[3].Present);
  EXPECT_EQ(p.Items[7].ID, "as_logs");
  EXPECT_TRUE(p.Items[7].Present);
  EXPECT_EQ(p.Items[7].Size, 0);
}

// A manifest that exists but cannot be used gives status BAD, and no inventory item is selected by
// default. Three ways to get there are covered: an unsupported schema, malformed JSON and a path
// that cannot be read as a file.
TEST(Preview, BrokenManifestsSelectNothing) {
  struct Case {
    const char* what;
    std::string content;  ///< "" makes the manifest a folder, which cannot be read
    std::string reason_prefix;
  };
  const Case cases[] = {
      {"schema 2", R"({"schemaVersion": 2, "artifacts": []})",
       "invalid manifest: unsupported manifest schema version 2"},
      {"bad JSON", "{oops", "invalid manifest JSON: "},
      {"unreadable", "", "manifest unreadable: "},
  };
  // Each case gets a fresh state root, so a folder standing at the manifest path in one case
  // cannot collide with a file in another.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StateRoot fx;
    if (c.content.empty()) {
      fx.Mkdir("install-manifest.json");
    } else {
      fx.Write("install-manifest.json", c.content);
    }
    UninstallPreview p = Preview(Ctx(), {.Home = fx.Home()});
    EXPECT_EQ(p.Status, installer::kStatusBad);
    EXPECT_THAT(p.Reason, ::testing::StartsWith(c.reason_prefix));
    EXPECT_TRUE(p.ManifestPresent);
    EXPECT_FALSE(p.ManifestValid);
    // One fewer than the 15 rows without a manifest: the tier 4 model row is left out altogether
    // here, not listed as blocked.
    ASSERT_EQ(p.Items.size(), 14u);
    for (const auto& i : p.Items) {
      EXPECT_TRUE(i.OptInRequired && !i.DefaultSelected && !i.Protected) << i.ID;
    }
    EXPECT_EQ(PreviewInventory({.Home = fx.Home()}).OptIn, 14);
    // The rows shown: App-state's copy of what stands where the manifest
    // is, and nothing else.
    EXPECT_EQ(p.OptIn, 0);
    EXPECT_EQ(p.DefaultSelected, 1);
    ASSERT_EQ(p.Tiers[1].Planned.size(), 1u);
    EXPECT_EQ(p.Tiers[1].Planned[0].Label, "install-manifest.json");
    EXPECT_EQ(p.NextAction, "Back up and review the manifest manually; do not proceed.");
    EXPECT_THAT(p.Notes, ::testing::Contains("Manifest is invalid; it was not modified."));
    EXPECT_THAT(p.Notes, ::testing::Contains("No destructive reconstruction was performed."));
  }
}

// One artifact per rule. Things recorded as created in tier 2 become default, except config.env,
// which stays protected. A preexisting folder is protected, a preexisting package is blocked, and
// created things in tiers 4 to 6 are opt-in.
TEST(Preview, ValidManifestInventoryIsClassified) {
  StateRoot fx;
  fx.Write("config.env", "MODEL_ROOT_HOST=/m\n");
  fx.Mkdir("logs");
  const std::string s = fx.State();
  fx.Write("install-manifest.json", R"({"schemaVersion": 1, "artifacts": [
    {"kind": "dir", "path": ")" + s + R"(", "tier": 2, "createdByUs": true},
    {"kind": "file", "path": ")" + s + R"(/config.env", "tier": 2, "createdByUs": true},
    {"kind": "dir", "path": ")" + s + R"(/logs", "tier": 2, "createdByUs": true},
    {"kind": "dir", "path": ")" + s + R"(/old", "tier": 2, "preexisted": true},
    {"kind": "docker-image", "ref": "local/llm-scaler-vllm:b8.3.1-eager-v3", "tier": 5, "builtByUs": true},
    {"kind": "package", "name": "docker.io", "tier": 6, "preexisted": true},
    {"kind": "group", "name": "render", "tier": 6, "createdByUs": true},
    {"kind": "model", "path": ")" + fx.Models() +
                                        R"(", "tier": 4, "createdByUs": true}
  ]})");
  UninstallPreview p = Preview(Ctx(), {.Home = fx.Home()});
  ASSERT_EQ(p.Items.size(), 8u);
  EXPECT_TRUE(p.ManifestValid && p.ManifestProven);
  std::vector<std::string> rows;
  // Flags are printed only when set, so each expected string also proves that the flags it lacks
  // are false. "mf_5 package docker.io blocked opt-in", for example, shows that the package is
  // neither checkable nor protected.
  for (const auto& i : p.Items) {
    rows.push_back(i.ID + " " + i.Label + " " + i.Ref + (i.Checkable ? " checkable" : "") +
                   (i.Present ? " present" : "") + (i.DefaultSelected ? " default" : "") +
                   (i.Protected ? " protected" : "") + (i.Blocked ? " blocked" : "") +
                   (i.OptInRequired ? " opt-in" : ""));
  }
  EXPECT_THAT(rows,
              ElementsAre("mf_0 state root " + s + " checkable present default",
                          "mf_1 config.env " + s + "/config.env checkable present protected opt-in",
                          "mf_2 dir " + s + "/logs checkable present default",
                          "mf_3 dir " + s + "/old checkable protected opt-in",
                          "mf_4 docker-image local/llm-scaler-vllm:b8.3.1-eager-v3 opt-in",
                          "mf_5 package docker.io blocked opt-in", "mf_6 group render opt-in",
                          "mf_7 model root " + fx.Models() + " checkable opt-in"));
  EXPECT_EQ(p.Items[1].Notes, "config.env is preserved / backup-only");
  EXPECT_EQ(p.Items[3].Notes, "preexisted Varnex; protected, not default");
  EXPECT_EQ(p.Items[5].BlockReason,
            "preexisted Varnex; system artifact protected, never removed by default");
  EXPECT_TRUE(p.Items[7].Destructive);
  // Five items have a path to test: mf_0, mf_1, mf_2, mf_3 and mf_7. The first three exist,
  // leaving /old and the model root missing. Protection does not exempt /old from the count, and
  // the image, package and group are not checkable.
  EXPECT_EQ(p.MissingCount, 2);
  EXPECT_EQ(p.Status, installer::kStatusWarn);
  EXPECT_EQ(p.Reason, "Valid manifest; some referenced local artifacts are missing.");
  EXPECT_EQ(p.Blocked, 1);
  EXPECT_THAT(p.Notes, ElementsAre(kPreviewNotes[0], kPreviewNotes[1], kPreviewNotes[2],
                                   "Some referenced local artifacts are missing.",
                                   "Some system artifacts are protected/blocked.",
                                   "Runtime: no runner available; runtime discovery skipped"));
  EXPECT_EQ(p.NextAction, "");
  EXPECT_THAT(TierNotes(p), ElementsAre("1 default cleanup scope", "2 default cleanup scope",
                                        "3 opt-in: generated/curated profiles",
                                        "4 destructive: opt-in, never default",
                                        "5 destructive: opt-in, never default",
                                        "6 system: read-only; nothing is removed"));
  // The system tier removes nothing, whatever the manifest records.
  EXPECT_EQ(p.Tiers[5].Total, 0);
  EXPECT_EQ(p.Tiers[5].OptIn, 0);
  EXPECT_EQ(p.Tiers[5].Protected, 6);
}

// The status is OK even though the group is blocked: only missing paths would lower it here. The
// group records neither creation nor preexistence, so its block reason is the lack of proven
// ownership.
TEST(Preview, ValidManifestWithNothingMissingIsOK) {
  StateRoot fx;
  fx.Mkdir("logs");
  fx.Write(
      "install-manifest.json",
      R"({"schemaVersion": 1, "artifacts": [{"kind": "dir", "path": ")" + fx.Path("logs") +
          R"(", "tier": 2, "createdByUs": true}, {"kind": "group", "name": "video", "tier": 6}]})");
  UninstallPreview p = Preview(Ctx(), {.Home = fx.Home()});
  EXPECT_EQ(p.Status, installer::kStatusOK);
  EXPECT_EQ(p.Reason, "Valid manifest; inventory reconciled from recorded provenance.");
  EXPECT_EQ(p.Items[1].BlockReason,
            "manifest does not prove Varnex ownership; system cleanup blocked");
  // An artifact without a path or ref is identified by its name.
  EXPECT_EQ(p.Items[1].Ref, "video");
}

// A live session becomes an extra inventory item in tier 1, while a container whose name is
// foreign is listed under Runtime but stays out of the tier's plan, even though its image is a
// vLLM one.
TEST(Preview, LiveSessionAndRuntimeLines) {
  StateRoot fx;
  FakeRunner read = HostRunner("vllm: 2 windows (created Mon Dec 14 13:37:44 2026)\n",
                               {"web-foreign|intel/llm-scaler-vllm:0.14.0-b8.3.1|running"},
                               {"intel/llm-scaler-vllm:0.14.0-b8.3.1|2.75MB"});
  // The "=" makes tmux match the session name exactly, not by prefix. The reply ends with an empty
  // line, which must not become a third window.
  read.results["tmux list-windows -t =vllm -F #{window_index}:#{window_name}"] =
      testing::OkResult("0:shell\n1:vllm-server\n\n");
  UninstallPreview p = Preview(Ctx(), {.Home = fx.Home(), .Read = &read});
  const InventoryItem& s = p.Items.back();
  EXPECT_EQ(s.ID, "rt_tmux_vllm");
  EXPECT_EQ(s.Notes, "Varnex tmux session (2 window(s))");
  EXPECT_EQ(s.Source, "runtime-discovered");
  EXPECT_TRUE(s.Present && s.DefaultSelected);
  EXPECT_EQ(s.Tier, 1);
  // One row shown under the default tiers: the session.
  EXPECT_EQ(p.DefaultSelected, 1);
  // The runtime row is the runtime tier's plan: the session only (the
  // container is foreign, the log pointers absent).
  EXPECT_EQ(p.Tiers[0].Total, 1);
  ASSERT_EQ(p.Tiers[0].Planned.size(), 1u);
  EXPECT_EQ(p.Tiers[0].Planned[0].Label, "tmux session: vllm");
  EXPECT_TRUE(p.Runtime.TmuxAvailable);
  EXPECT_THAT(p.Runtime.TmuxWindows, ElementsAre("0:shell", "1:vllm-server"));
  EXPECT_TRUE(p.Runtime.DockerReachable);
  EXPECT_THAT(p.Runtime.Containers,
              ElementsAre("web-foreign (intel/llm-scaler-vllm:0.14.0-b8.3.1) [running]"));
  EXPECT_THAT(p.Runtime.Images, ElementsAre("intel/llm-scaler-vllm:0.14.0-b8.3.1 2.75MB"));
  EXPECT_TRUE(p.Runtime.Warnings.empty());
  EXPECT_EQ(p.Notes.back(), "Model data (Tier 4) is blocked without manifest proof.");
}

// Tells apart a tool that is not installed, one that does not answer, and a session whose windows
// could not be listed. Each gets its own warning, so unseen things are not reported as absent.
TEST(Preview, DiscoveryWarnings) {
  struct Case {
    const char* what;
    FakeRunner read;
    std::vector<std::string> warnings;
  };
  FakeRunner no_server = HostRunner("", {});
  no_server.results["docker info"] = testing::FailResult(1);
  FakeRunner session_without_windows = HostRunner("vllm: 1 windows\n", {});
  CmdResult died = testing::FailResult(1);
  // The trailing newline is there to be trimmed: the warning and TmuxUnseen carry tmux's words
  // without it.
  died.Stderr = "server exited unexpectedly\n";
  session_without_windows.results[testing::kListWindows] = died;
  Case cases[] = {
      {"nothing installed",
       FakeRunner{},
       {"tmux not installed; skipped session discovery",
        "docker not installed; skipped image/container discovery"}},
      {"no tmux server, daemon down",
       no_server,
       {"tmux server not running; no Varnex session",
        "docker daemon unreachable; skipped image/container discovery"}},
      {"window listing fails",
       session_without_windows,
       {"tmux did not list the windows of \"vllm\" (server exited unexpectedly); they are "
        "unseen"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    RuntimeInventory rt = DiscoverRuntime(Ctx(), &c.read);
    EXPECT_EQ(rt.Warnings, c.warnings);
  }
  // The third case again: the session still counts as running although its windows are unknown.
  // The empty window list must be read together with TmuxUnseen.
  RuntimeInventory rt = DiscoverRuntime(Ctx(), &cases[2].read);
  EXPECT_TRUE(rt.TmuxSession);
  EXPECT_TRUE(rt.TmuxWindows.empty());
  EXPECT_EQ(rt.TmuxUnseen, "server exited unexpectedly");
  StateRoot fx;
  UninstallPreview p = Preview(Ctx(), {.Home = fx.Home(), .Read = &cases[2].read});
  // The item's note gives tmux's words in place of a window count, since "0 window(s)" would claim
  // something nobody saw.
  EXPECT_EQ(p.Items.back().Notes,
            "Varnex tmux session (windows unseen: server exited unexpectedly)");
}

// Uses an unsupported schema, where a rewrite or upgrade would be most tempting. The preview must
// leave the content, the inode and the permission bits as they were.
TEST(Preview, ManifestIsNeverWritten) {
  StateRoot fx;
  const std::string text = R"({"schemaVersion": 2})";
  fx.Write("install-manifest.json", text, 0600);
  struct stat before {};
  ASSERT_EQ(::stat(fx.Path("install-manifest.json").c_str(), &before), 0);
  (void)Preview(Ctx(), {.Home = fx.Home()});
  struct stat after {};
  ASSERT_EQ(::stat(fx.Path("install-manifest.json").c_str(), &after), 0);
  EXPECT_EQ(fx.Read("install-manifest.json"), text);
  // Equal text alone would not notice a copy renamed over the original; that would give the path a
  // different inode.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0600u);
}

}  // namespace preview_test
}  // namespace
}  // namespace varnex::uninstaller
