/*
 * Gathers the read-only uninstall inventory in a command and turns it into the lines of a card.
 * The command returns an uninstaller::UninstallPreview inside a uninstResultMsg; the screen stores
 * it in the model's uninstResult, and renderUninstPreview passes it to uninstBody, which joins the
 * parts the smaller helpers build. Those helpers work from their arguments alone, so tests can
 * call them without a model. While uninstRunning is set the waiting text is drawn, and a message
 * that arrives after the screen has closed is dropped.
 */
#include "internal/frontend/install/uninst.hpp"

#include <chrono>
#include <optional>

#include "internal/frontend/checks/check_common.hpp"
#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/install/cleanup.hpp"
#include "internal/frontend/install/inst_common.hpp"
#include "internal/installer/images/docker_root.hpp"
#include "internal/installer/runners/call_limit.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/context.hpp"
#include "uikit/layout/layout.hpp"

namespace varnex::frontend {

using uikit::layout::PadRight;

namespace {
std::string n(int v) { return std::to_string(v); }
std::string n(size_t v) { return std::to_string(v); }
}  // namespace

// The lambda captures copies of the strings and of the shared pointer, so the command can run
// after the caller's arguments are gone and the runner stays alive until it ends.
uikit::term::Cmd runUninstPreviewCmd(const std::string& home,
                                     std::shared_ptr<const installer::Runner> runner,
                                     const std::string& containerdConfig,
                                     const std::string& dockerConfig) {
  return uikit::term::Cmd([home, runner, containerdConfig, dockerConfig]() -> uikit::term::Msg {
    // One deadline covers both the engine-folder questions and the preview, so a slow answer to
    // the first leaves less time for the second.
    auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(48));
    // Each question asked once, each within its own share of the time.
    std::optional<installer::AskOnceRunner> once;
    // Without a runner this stays empty and opts.Read becomes null.
    if (runner) once.emplace(*runner, installer::kReadCallLimit);
    uninstaller::PreviewOptions opts;
    opts.Home = home;
    opts.ModelRoot = installer::ResolveForHome(home).ModelRoot;
    // Points into the local optional above, so `once` must outlive the Preview call. It is set
    // before EngineDataRoots, which asks through the same pointer.
    opts.Read = once ? &*once : nullptr;
    // The engines' folders as the model-data tier's screen learns them, so
    // its row plans what that screen plans.
    opts.Engines = installer::EngineDataRoots(ctx, opts.Read, containerdConfig, dockerConfig);
    return uninstResultMsg{uninstaller::Preview(ctx, opts)};
  });
}

// The checks go from weakest to strongest, and the first that fails decides the word: validity is
// looked at only for a manifest that is present, proof only for one that is valid.
std::string uninstManifestWord(const uninstaller::UninstallPreview& p) {
  if (!p.ManifestPresent) return "absent (not installed / not bootstrapped)";
  if (!p.ManifestValid) return "invalid (present but failed validation)";
  if (p.ManifestProven) return "valid (ownership proof available)";
  return "valid";
}

std::string uninstSourceWord(const uninstaller::UninstallPreview& p) {
  if (p.ManifestValid) return "manifest-proven (reconciled by stat)";
  return "reconstructed / unproven (Tier 4 blocked)";
}

// Eligibility is tested first, so a tier in the default scope still reads "blocked" while it is
// not eligible.
std::string uninstTierLine(const uninstaller::TierSummary& t) {
  const std::string scope = !t.Eligible ? "blocked" : t.InDefaultScope ? "default" : "opt-in";
  return "  t" + n(t.Tier) + " " + PadRight(safeText(t.Label), 18) + " — " + n(t.Total) +
         " item(s) [" + scope + "] · " + safeText(t.Note);
}

// An item that is both blocked and protected gets one row, as "blocked". The block reason is
// preferred over the item's notes, and with neither the row ends after the ref. Eleven such items
// give ten rows and "…(1 more; a shows all)".
Lines uninstProtectedBlockedLines(const uninstaller::UninstallPreview& p, bool all) {
  Lines out;
  for (const auto& it : p.Items) {
    if (!it.Blocked && !it.Protected) continue;
    std::string line = "  " + PadRight(it.Blocked ? "blocked" : "protected", 9) + " t" +
                       n(it.Tier) + " " + safeText(it.Ref);
    const std::string why = it.BlockReason.empty() ? it.Notes : it.BlockReason;
    if (!why.empty()) line += " — " + safeText(why);
    out.push_back(line);
  }
  return cutRows(std::move(out), 10, all);
}

Lines uninstTierRows(const uninstaller::TierSummary& t, bool all) {
  Lines out = {uninstTierLine(t)};
  if (t.Planned.empty()) return out;
  // What the tier's own screen lists under "Will touch:", row for row.
  for (auto& l : cleanupItemLines(t.Planned, "", all)) out.push_back("    " + l);
  return out;
}

// TmuxUnseen is looked at before TmuxAvailable, so a tmux that failed to answer is never reported
// as merely unavailable or as having no session. If the session was found but its windows were not
// read, the line says so instead of giving a window count of 0.
Lines uninstRuntimeLines(const uninstaller::RuntimeInventory& r, bool all) {
  Lines out;
  if (!r.TmuxUnseen.empty() && !r.TmuxSession) {
    out.push_back("  tmux: did not answer — " + safeText(r.TmuxUnseen) +
                  " (the 'vllm' session is unseen)");
  } else if (!r.TmuxUnseen.empty()) {
    out.push_back("  tmux: 'vllm' session present (windows unseen: " + safeText(r.TmuxUnseen) +
                  ")");
  } else if (!r.TmuxAvailable) {
    out.push_back("  tmux: unavailable (skipped)");
  } else if (r.TmuxSession) {
    out.push_back("  tmux: 'vllm' session present (" + n(r.TmuxWindows.size()) + " window(s))");
  } else {
    out.push_back("  tmux: no Varnex session present");
  }
  if (!r.DockerReachable) {
    out.push_back("  docker: unreachable/absent — inventory skipped (WARN)");
    // Containers and images are left out here, since counts without a reachable Docker would read
    // as a real zero.
    return out;
  }
  // The counts come from the whole lists, so they stay right when the container rows below are
  // cut.
  out.push_back("  docker: reachable — " + n(r.Containers.size()) + " container(s), " +
                n(r.Images.size()) + " image(s)");
  Lines containers;
  for (const auto& c : r.Containers) containers.push_back("    container " + safeText(c));
  // The last argument indents the "more" line by four spaces to match the container rows; six
  // containers give four rows and "    …(2 more; a shows all)".
  for (auto& l : cutRows(std::move(containers), 4, all, 4)) out.push_back(std::move(l));
  return out;
}

// The order of the checks is the priority of the tags: a blocked item says so even if it is also
// missing or default-selected, and a default-selected one hides that it is protected. MISSING
// needs Checkable, so an item that cannot be checked is not called missing.
std::string uninstItemTag(const uninstaller::InventoryItem& it) {
  if (it.Blocked) return "blocked";
  if (it.Checkable && !it.Present) return "MISSING";
  if (it.DefaultSelected) return "default";
  if (it.Protected) return "protected";
  return "opt-in";
}

std::string uninstItemLine(const uninstaller::InventoryItem& it) {
  return "  [" + PadRight(safeText(it.Kind), 8) + "] t" + n(it.Tier) + " " +
         PadRight(uninstItemTag(it), 9) + " " + safeText(it.Ref);
}

// Sorts by walking the items three times, which keeps inventory order inside each group. For b1
// (blocked), o1, d1 (default), b2 (default and blocked), o2, d2 the order is d1, b2, d2, o1, o2,
// b1; a limit of 2 returns d1 and b2 with 4 left out.
std::pair<std::vector<uninstaller::InventoryItem>, int> uninstSample(
    const std::vector<uninstaller::InventoryItem>& items, int limit) {
  std::vector<const uninstaller::InventoryItem*> order;
  std::vector<bool> taken(items.size(), false);
  // `taken` keeps an item that matches several predicates from being listed twice, so the order of
  // the calls below decides its group. The pointers refer to the caller's vector and are copied
  // out before returning.
  auto pass = [&](auto pred) {
    for (size_t i = 0; i < items.size(); i++) {
      if (taken[i] || !pred(items[i])) continue;
      taken[i] = true;
      order.push_back(&items[i]);
    }
  };
  pass([](const auto& it) { return it.DefaultSelected; });
  pass([](const auto& it) { return !it.Blocked; });
  pass([](const auto&) { return true; });
  // A negative limit counts as zero: no rows, and every item is reported as left out.
  if (limit < 0) limit = 0;
  std::vector<uninstaller::InventoryItem> out;
  for (size_t i = 0; i < order.size() && static_cast<int>(i) < limit; i++) out.push_back(*order[i]);
  return {out, static_cast<int>(order.size() - out.size())};
}

// Each part is a heading, its rows and a blank line, except the last, which has no blank after it.
// Tests find a part by its exact heading and read up to the next blank, so keep both when adding
// rows.
Lines uninstBody(const uninstaller::UninstallPreview& p, bool all) {
  Lines out;
  out.push_back("Verdict: " + instStatusWord(p.Status) + " — " + safeText(p.Reason));
  out.push_back("Preview only. No files will be removed.");
  out.push_back("Tier 1 + Tier 2 are the default future cleanup scope.");
  out.push_back("Models, HF cache, Docker images, and system packages are never default.");
  out.push_back("");
  out.push_back("Manifest / provenance:");
  out.push_back("  Manifest path : " + safeText(p.ManifestPath));
  out.push_back("  Manifest      : " + uninstManifestWord(p));
  out.push_back("  State root    : " + safeText(p.StateRoot));
  out.push_back("  Model root    : " + safeText(p.ModelRoot));
  out.push_back("  Inventory src : " + uninstSourceWord(p));
  out.push_back("");
  out.push_back("Default selection:");
  out.push_back("  Default-selected : " + n(p.DefaultSelected) + " (Tier 1 + Tier 2)");
  out.push_back("  Opt-in           : " + n(p.OptIn) + " · protected " + n(p.Protected) +
                " · blocked " + n(p.Blocked));
  if (p.MissingCount > 0) out.push_back("  Missing local    : " + n(p.MissingCount));
  out.push_back("");
  out.push_back("Tier summary:");
  for (const auto& t : p.Tiers) {
    for (auto& l : uninstTierRows(t, all)) out.push_back(std::move(l));
  }
  out.push_back("");
  out.push_back("Protected / blocked:");
  auto pb = uninstProtectedBlockedLines(p, all);
  if (pb.empty()) pb.push_back("  (none — nothing protected or blocked)");
  out.insert(out.end(), pb.begin(), pb.end());
  out.push_back("");
  out.push_back("Runtime discovery:");
  for (auto& l : uninstRuntimeLines(p.Runtime, all)) out.push_back(std::move(l));
  out.push_back("");
  out.push_back("Inventory sample (default → opt-in → blocked):");
  // With `all` the limit is the item count, so `left` is 0 and no "more" line follows.
  const auto [rows, left] = uninstSample(p.Items, all ? static_cast<int>(p.Items.size()) : 10);
  if (rows.empty()) out.push_back("  (no artifacts inventoried)");
  for (const auto& it : rows) out.push_back(uninstItemLine(it));
  if (left > 0) out.push_back(moreRowsLine(left));
  out.push_back("");
  out.push_back("Notes / next action:");
  Lines notes;
  for (const auto& note : p.Notes) notes.push_back("  • " + safeText(note));
  // Only the notes are capped; the next action is added afterwards so that a long list of notes
  // cannot push it out.
  for (auto& l : cutRows(std::move(notes), 8, all)) out.push_back(std::move(l));
  if (!p.NextAction.empty()) out.push_back("  → " + safeText(p.NextAction));
  return out;
}

// A result is drawn only when no run is in progress; both a first run and a rerun fall through to
// the waiting card.
Lines renderUninstPreview(const Model& m, int width) {
  const std::string title = actionLabel(m, "uninst_preview");
  if (!m.uninstRunning && m.uninstResult) {
    return instCard(m, width, title, uninstBody(*m.uninstResult, m.allRows),
                    instVerifyState(m.uninstResult->Status));
  }
  return instWaitingCard(m, width, title,
                         "Preview only — building the read-only uninstall inventory… please wait.");
}

// The reset callback clears the old result, and the command callback reads the home, runner and
// configuration paths from the model when it is called, not when the screen is built.
Screen uninstScreen() {
  Screen s = oneShotScreen(OneShot{"uninst", "uninst_preview", &Model::uninstActive,
                                   &Model::uninstRunning, [](Model& m) { m.uninstResult.reset(); },
                                   [](const Model& m) {
                                     return runUninstPreviewCmd(m.resolveHome(), m.instRunner,
                                                                m.instHostRoots.ContainerdConfig,
                                                                m.instHostRoots.DockerConfig);
                                   }});
  s.render = renderUninstPreview;
  // Ties the message to the open and running flags, so a run that ends after esc leaves
  // uninstResult empty.
  s.messages.push_back(storeWhileOpen<uninstResultMsg>(
      &Model::uninstActive, &Model::uninstRunning, [](Model& m, const uninstResultMsg& msg) {
        m.uninstResult = std::make_shared<uninstaller::UninstallPreview>(msg.result);
      }));
  return s;
}

}  // namespace varnex::frontend
