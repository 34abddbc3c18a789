/*
 * Shows the install manifest as one read-only card. Opening or rerunning the screen starts
 * runInstManifestCmd, whose inspection comes back as a message and is stored in the model by the
 * handler that instManifestScreen registers. Until then renderInstManifest draws a waiting card;
 * afterwards instManifestBody builds the text in one of three forms, for a valid, an invalid or an
 * absent manifest.
 */
#include "internal/frontend/install/inst_manifest.hpp"

#include "internal/frontend/checks/check_common.hpp"
#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/install/inst_common.hpp"
#include "uikit/layout/layout.hpp"

namespace varnex::frontend {

using uikit::layout::PadRight;

namespace {

// Uses find because operator[] would insert and does not compile on a const map. An absent key
// counts as 0, so a tier or kind without artifacts still prints a number.
template <class K>
int countOf(const std::map<K, int>& m, const K& k) {
  auto it = m.find(k);
  return it == m.end() ? 0 : it->second;
}

std::string n(int v) { return std::to_string(v); }

}  // namespace

uikit::term::Cmd runInstManifestCmd(const std::string& home) {
  // The home path is captured by value, since the command can run after the caller's string is
  // gone.
  return uikit::term::Cmd([home]() -> uikit::term::Msg {
    installer::VerifyOptions opts;
    opts.Home = home;
    return instManifestResultMsg{installer::InspectManifest(opts)};
  });
}

std::string instManifestRowTag(const installer::ArtifactRow& row) {
  // The first match wins, so the order of these tests is the precedence: a removable row that is
  // also missing reads MISSING, and a preexisted row that is removable reads removable. A
  // checkable row that neither is missing nor exists falls through to tracked.
  if (row.Missing) return "MISSING";
  if (row.Destructible) return "removable";
  if (row.Preexisted) return "preserved";
  if (row.Checkable && row.Exists) return "present";
  return "tracked";
}

std::string instManifestRowLine(const installer::ArtifactRow& row) {
  // PadRight pads and also cuts to its width, which keeps the columns aligned: "file" gets two
  // spaces, "profile" becomes "profi…". Nine columns fit the longest tags, removable and
  // preserved.
  return "  [" + PadRight(safeText(row.Kind), 6) + "] t" + n(row.Tier) + " " +
         PadRight(instManifestRowTag(row), 9) + " " + safeText(row.Ref);
}

std::string tiersRepresentedText(const std::vector<installer::Tier>& tiers) {
  if (tiers.empty()) return "(none)";
  std::string out;
  for (size_t i = 0; i < tiers.size(); i++) {
    if (i > 0) out += ", ";
    out += "t" + n(tiers[i]);
  }
  return out;
}

// Only a truly empty value is replaced; a single space is printed as it is.
std::string orNone(const std::string& value) { return value.empty() ? "(none)" : safeText(value); }

Lines instManifestBody(const installer::ManifestInspection& in, bool all) {
  Lines out;
  out.push_back("Verdict: " + instStatusWord(in.Status) + " — " + safeText(in.Reason));
  out.push_back("Manifest path: " + safeText(in.Path));
  // Identity, counts and sample are read only from a manifest that is both present and valid. A
  // present but invalid one gets the backup advice, and the last branch is left for an absent one.
  if (in.Present && in.Valid) {
    const auto& p = in.Provenance;
    out.push_back("");
    out.push_back("Manifest identity:");
    out.push_back("  Schema version : " + n(in.SchemaVersion));
    out.push_back("  Varnex version : " + orNone(in.VarnexVersion));
    out.push_back("  Installed at   : " + orNone(in.InstalledAt));
    out.push_back("  State root     : " + orNone(in.StateRoot));
    out.push_back("  Model root     : " + orNone(in.ModelRoot));
    out.push_back("");
    out.push_back("Ownership summary:");
    out.push_back("  Artifacts            : " + n(in.ArtifactCount) + " total");
    out.push_back("  Owned                : " + n(p.OwnedByUs) + " (created " + n(p.CreatedByUs) +
                  ", preexisted " + n(p.Preexisted) + ")");
    out.push_back("  installed " + n(p.InstalledByUs) + " · pulled " + n(p.PulledByUs) +
                  " · built " + n(p.BuiltByUs) + " · user-added " + n(p.UserAddedByUs));
    out.push_back("  Destructive eligible : " + n(p.DestructibleByUs));
    out.push_back("  Missing local        : " + n(in.MissingCount));
    // The tier and kind helpers hold p by reference, so they must not be used outside this branch.
    auto tier = [&p](installer::Tier t) { return n(countOf(p.ByTier, t)); };
    out.push_back("");
    out.push_back("Tier summary:");
    out.push_back("  T1 runtime " + tier(1) + " · T2 app-state " + tier(2) + " · T3 profiles " +
                  tier(3));
    out.push_back("  T4 model/data " + tier(4) + " · T5 docker " + tier(5) + " · T6 system " +
                  tier(6));
    out.push_back("  Tiers represented: " + tiersRepresentedText(in.TiersRepresented));
    // The lookup is by exact kind name. An artifact of a kind not named in the lines below has no
    // cell here.
    auto kind = [&p](const char* k) { return n(countOf(p.ByKind, installer::Kind(k))); };
    out.push_back("");
    out.push_back("Kind summary:");
    out.push_back("  file " + kind("file") + " · dir " + kind("dir") + " · profile " +
                  kind("profile") + " · model " + kind("model"));
    out.push_back("  docker-image " + kind("docker-image") + " · docker-container " +
                  kind("docker-container") + " · tmux-session " + kind("tmux-session"));
    out.push_back("  package " + kind("package") + " · group " + kind("group") +
                  " · systemd-unit " + kind("systemd-unit"));
    out.push_back("");
    out.push_back("Artifact sample (missing → removable → preserved):");
    // Sample returns the rows to show and the number left out. With fifteen artifacts the limit of
    // 10 gives ten rows and left = 5; with `all` the limit is the row count itself.
    const auto [rows, left] = in.Sample(all ? static_cast<int>(in.Rows.size()) : 10);
    if (rows.empty()) {
      out.push_back("  (no artifacts recorded)");
    } else {
      for (const auto& r : rows) out.push_back(instManifestRowLine(r));
      if (left > 0) out.push_back(moreRowsLine(left));
    }
    out.push_back("");
    out.push_back("Notes / next action:");
    if (in.MissingCount < 1) {
      out.push_back("  • All referenced local artifacts reconcile.");
      out.push_back("  → No action required; manifest is consistent.");
    } else {
      out.push_back("  • Some referenced local artifacts are missing.");
      out.push_back("  → Run Install / repair stack to restore local state.");
    }
  } else if (in.Present) {
    out.push_back("");
    out.push_back("Notes / next action:");
    out.push_back("  • The manifest is present but failed validation.");
    out.push_back("  • It was not modified, repaired, or overwritten.");
    out.push_back("  → Back up the file and review it manually.");
  } else {
    out.push_back("");
    out.push_back("Notes / next action:");
    out.push_back("  • Varnex local state may not be bootstrapped yet.");
    out.push_back("  → Record it: " + std::string(installer::kRecordManifestRoad) + ".");
  }
  return out;
}

Lines renderInstManifest(const Model& m, int width) {
  const std::string title = actionLabel(m, "inst_show_manifest");
  // The stored result is dereferenced only after this test. While a run is on, the waiting card
  // below is drawn with tone 0, as there is no grade yet.
  if (!m.instManifestRunning && m.instManifestResult) {
    return instCard(m, width, title, instManifestBody(*m.instManifestResult, m.allRows),
                    instVerifyState(m.instManifestResult->Status));
  }
  return instCard(m, width, title,
                  {"State root: ~/varnex", "Manifest:   ~/varnex/install-manifest.json", "",
                   "Reading and reconciling the install manifest… please wait."},
                  0);
}

// oneShotScreen gets the flags to keep, how to drop the old result and how to start the command.
// The render function and the message handler are added on top, and the handler takes the same two
// flags, so both sides must name the same fields.
Screen instManifestScreen() {
  Screen s = oneShotScreen(OneShot{
      "inst_manifest", "inst_show_manifest", &Model::instManifestActive,
      &Model::instManifestRunning, [](Model& m) { m.instManifestResult.reset(); },
      [](const Model& m) { return runInstManifestCmd(m.resolveHome()); }});
  s.render = renderInstManifest;
  s.messages.push_back(storeWhileOpen<instManifestResultMsg>(
      &Model::instManifestActive, &Model::instManifestRunning,
      [](Model& m, const instManifestResultMsg& msg) { m.instManifestResult = msg.result; }));
  return s;
}

}  // namespace varnex::frontend
