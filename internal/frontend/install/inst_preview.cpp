/*
 * Runs the install preview screen and its two confirmed actions, the local state bootstrap and the
 * hardware snapshot. openInstPreview clears the screen's fields and starts the preview, whose
 * result decides which actions are offered. A key then opens a confirmation, the typed word starts
 * a command, and the message it returns replaces the confirmation with a final result card. The
 * renderer, the footer and the key handlers all choose by the same model fields, so a change to
 * one of these states has to be made in each of them.
 */
#include "internal/frontend/install/inst_preview.hpp"

#include <chrono>
#include <ctime>

#include "internal/frontend/checks/check_common.hpp"
#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/install/inst_common.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/text.hpp"
#include "uikit/layout/layout.hpp"

namespace varnex::frontend {

using uikit::layout::PadRight;

namespace {

std::string n(int v) { return std::to_string(v); }

// gmtime_r fills a local tm, so no static buffer is shared between threads. The result of strftime
// must fit 31 characters plus the terminator, because the buffer is undefined when it does not;
// the formats used here give 20 and 15.
std::string utcNow(const char* format) {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// Changes ASCII letters only and ignores the locale: "repair" becomes "REPAIR", other bytes stay.
std::string upper(std::string s) {
  for (auto& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// A running preview or no preview offers nothing.
const installer::PreviewReport* shownPreview(const Model& m) {
  if (m.instPreviewRunning || !m.instPreviewResult) return nullptr;
  // Points into the model, so the pointer must not be kept past a reset of instPreviewResult.
  return &*m.instPreviewResult;
}

// One note makes one row, so the cap counts notes. The rows are gathered apart from `out`, which
// keeps the lines already there out of the cut.
void appendNotes(Lines& out, const std::vector<std::string>& notes, size_t cap, bool all) {
  Lines rows;
  for (const auto& note : notes) rows.push_back("  • " + safeText(note));
  for (auto& l : cutRows(std::move(rows), cap, all)) out.push_back(std::move(l));
}

}  // namespace

uikit::term::Cmd runInstPreviewCmd(const std::string& home,
                                   std::shared_ptr<const installer::Runner> runner,
                                   const InstHostRoots& roots) {
  // Everything is captured by value. The options below take only the runner's raw pointer, so the
  // captured shared_ptr is what keeps the runner alive until Preview returns.
  return uikit::term::Cmd([home, runner, roots]() -> uikit::term::Msg {
    // The limit of 48 seconds covers the whole preview and starts when the command runs, because
    // the context is made inside the lambda.
    auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(48));
    installer::VerifyOptions opts;
    opts.Home = home;
    // The model root config.env names, as every other screen reads it.
    opts.ModelRoot = installer::ResolveForHome(home).ModelRoot;
    opts.DevDri = roots.DevDri;
    opts.Runner = runner.get();
    opts.Getenv = roots.Getenv;
    opts.DockerSocket = roots.DockerSocket;
    return instPreviewResultMsg{installer::Preview(ctx, opts)};
  });
}

// The model root is resolved when the command runs, so it follows the configuration of that
// moment. The install time comes from the caller; the lambda reads no clock.
uikit::term::Cmd runInstBootstrapCmd(const std::string& home, const std::string& installedAt) {
  return uikit::term::Cmd([home, installedAt]() -> uikit::term::Msg {
    return instBootstrapResultMsg{
        installer::Bootstrap(home, "", installer::ResolveForHome(home).ModelRoot, "", installedAt)};
  });
}

// Captures by value for the same reason as the preview command. snapshotAt and backupStamp are
// both plain strings, so swapping them would compile; the order is the timestamp first, then the
// stamp for the backup.
uikit::term::Cmd runInstHardwareCmd(const std::string& home,
                                    std::shared_ptr<const installer::Runner> runner,
                                    const std::string& snapshotAt, const std::string& backupStamp,
                                    const InstHostRoots& roots) {
  return uikit::term::Cmd([home, runner, snapshotAt, backupStamp, roots]() -> uikit::term::Msg {
    auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(48));
    installer::CaptureOptions opts;
    opts.Home = home;
    opts.DevDri = roots.DevDri;
    opts.SysRoot = roots.SysRoot;
    opts.OSReleasePath = roots.OSReleasePath;
    opts.KernelReleasePath = roots.KernelReleasePath;
    opts.Runner = runner.get();
    opts.SnapshotAt = snapshotAt;
    opts.BackupStamp = backupStamp;
    return instHardwareResultMsg{installer::CaptureHardware(ctx, opts)};
  });
}

// Resets the fields of this screen; openInstPreview relies on it for a fresh start. A field added
// to the screen must be cleared here too, or its value carries over to the next opening. Clearing
// a running flag does not stop the command; its message is dropped while the screen is closed.
void closeInstPreview(Model& m) {
  m.instPreviewActive = false;
  m.instPreviewRunning = false;
  m.instPreviewResult.reset();
  m.instBootstrapConfirm = false;
  m.instBootstrapInput.clear();
  m.instBootstrapWarn = false;
  m.instBootstrapRunning = false;
  m.instBootstrapResult.reset();
  m.instHardwareConfirm = false;
  m.instHardwareInput.clear();
  m.instHardwareWarn = false;
  m.instHardwareRunning = false;
  m.instHardwareResult.reset();
}

namespace {

// The flag is set and the old result dropped before the command is handed back. The waiting card
// therefore shows at once, and neither action is offered until the new preview arrives.
uikit::term::Cmd rerunPreview(Model& m) {
  m.instPreviewRunning = true;
  m.instPreviewResult.reset();
  return runInstPreviewCmd(m.resolveHome(), m.instRunner, m.instHostRoots);
}

}  // namespace

uikit::term::Cmd openInstPreview(Model& m) {
  // Must come before the flag is set, as closeInstPreview turns instPreviewActive off again.
  closeInstPreview(m);
  m.instPreviewActive = true;
  return rerunPreview(m);
}

// False while a preview runs or none is held. The key handler and the footer both ask this
// function, so a key is announced exactly when it works.
bool bootstrapOffered(const Model& m) {
  const auto* p = shownPreview(m);
  return p && p->LocalBootstrap.Offered;
}

bool hardwareOffered(const Model& m) {
  const auto* p = shownPreview(m);
  return p && p->Hardware.Offered;
}

// Without a held preview the verb falls back to "bootstrap", and hardwareVerb likewise to
// "capture", so titles can be built at any time.
std::string bootstrapVerb(const Model& m) {
  return m.instPreviewResult && m.instPreviewResult->LocalBootstrap.Repair ? "repair" : "bootstrap";
}

std::string hardwareVerb(const Model& m) {
  return m.instPreviewResult && m.instPreviewResult->Hardware.Refresh ? "refresh" : "capture";
}

std::string bootstrapActionLabel(const Model& m) { return bootstrapVerb(m) + " local state"; }
std::string hardwareActionLabel(const Model& m) { return hardwareVerb(m) + " hardware snapshot"; }

// Handles the keys outside the confirmations, which have handlers of their own registered in
// instPreviewScreen.
uikit::term::Cmd handleInstPreviewKey(Model& m, const std::string& key) {
  if (m.instBootstrapResult || m.instHardwareResult) {
    // A result is final: only closing is left.
    if (key == "esc" || key == "backspace") closeInstPreview(m);
    return {};
  }
  if (key == "r") {
    // Ignored during a run, so that r can't start a second preview whose result would race with
    // the first.
    if (m.instPreviewRunning) return {};
    return rerunPreview(m);
  }
  if (key == "h") {
    // Only an offered action opens its confirmation. Text and warning are cleared first, so an
    // earlier cancelled attempt leaves nothing typed.
    if (hardwareOffered(m)) {
      m.instHardwareConfirm = true;
      m.instHardwareInput.clear();
      m.instHardwareWarn = false;
    }
    return {};
  }
  if (key == "enter" || key == "x") {
    // Same steps as for h. Nothing is written yet; the command starts only from
    // handleBootstrapConfirmKey.
    if (bootstrapOffered(m)) {
      m.instBootstrapConfirm = true;
      m.instBootstrapInput.clear();
      m.instBootstrapWarn = false;
    }
    return {};
  }
  if (key == "esc" || key == "backspace") closeInstPreview(m);
  return {};
}

uikit::term::Cmd handleBootstrapConfirmKey(Model& m, const std::string& key) {
  // typedConfirmKey gets the four fields by reference and keeps them up to date. Nothing here sets
  // instBootstrapRunning to true, so the progress line depends on the helper doing so. Any outcome
  // but kConfirmed starts no command.
  if (typedConfirmKey(key, "BOOTSTRAP", m.instBootstrapConfirm, m.instBootstrapInput,
                      m.instBootstrapWarn, m.instBootstrapRunning) != ConfirmKey::kConfirmed) {
    return {};
  }
  // The literal Z in the format is right only because utcNow gives UTC.
  return runInstBootstrapCmd(m.resolveHome(), utcNow("%Y-%m-%dT%H:%M:%SZ"));
}

uikit::term::Cmd handleHardwareConfirmKey(Model& m, const std::string& key) {
  if (typedConfirmKey(key, "HARDWARE", m.instHardwareConfirm, m.instHardwareInput,
                      m.instHardwareWarn, m.instHardwareRunning) != ConfirmKey::kConfirmed) {
    return {};
  }
  // The same moment in two forms, such as 2026-12-14T10:00:00Z and 20261214-100000; the second has
  // no colons. The clock is read twice, so the two can differ by a second and must not be
  // compared.
  const std::string at = utcNow("%Y-%m-%dT%H:%M:%SZ");
  const std::string stamp = utcNow("%Y%m%d-%H%M%S");
  return runInstHardwareCmd(m.resolveHome(), m.instRunner, at, stamp, m.instHostRoots);
}

// Returns an empty string when there is nothing to report, which callers must test for. A written
// manifest decides the wording even if no path was created; three created paths without a manifest
// give the "folders created" text. Failed is not consulted, so a partly failed run still reports
// what it changed.
std::string bootstrapChange(const installer::BootstrapResult& r) {
  if (r.Blocked || (r.CreatedCount() == 0 && !r.ManifestWritten)) return "";
  return r.ManifestWritten ? "local state bootstrapped (install-manifest.json written)"
                           : "local state folders created";
}

// Written is what counts: a run that is blocked or wrote no file yields an empty string, as in
// bootstrapChange.
std::string hardwareChange(const installer::HardwareResult& r) {
  if (r.Blocked || !r.Written) return "";
  return "hardware snapshot captured (hardware.env written)";
}

// Joins the entries with "; " and closes with a full stop, so "a" and "b" end the line as
// "changed: a; b.".
std::string changesLine(const std::vector<std::string>& changed) {
  if (changed.empty()) return "This screen is preview-only. No changes were made.";
  std::string line = "This screen is preview-only; typed confirmations changed: ";
  for (size_t i = 0; i < changed.size(); i++) {
    if (i > 0) line += "; ";
    line += changed[i];
  }
  return line + ".";
}

std::string instPreviewSummary(const installer::PreviewReport& r) {
  // Invalid is tested first, so a broken manifest is reported even when the report also says
  // installed.
  if (r.ManifestInvalid) return "install manifest is invalid; fix before proceeding";
  if (r.Installed) return "already installed; repair/verify mode";
  return "not installed yet; review the plan";
}

std::string instManifestWord(const installer::PreviewReport& r) {
  if (r.ManifestInvalid) return "invalid";
  if (r.ManifestValid) return "valid";
  return "absent";
}

// The underscore stands as a drawn cursor, so an empty input still shows where typing goes: "BOOT"
// reads "BOOT_".
std::string bootstrapInputEcho(const std::string& input) { return input + "_"; }

std::string capitalizeFirst(const std::string& s) {
  // The emptiness test must come first, since s[0] is read right after it. Text that does not
  // start with an ASCII lower-case letter comes back unchanged.
  if (s.empty() || s[0] < 'a' || s[0] > 'z') return s;
  std::string out = s;
  out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// Gives the card tone, 3 as for BAD or 1 as for OK. There is no middle tone: one failed artifact
// that sets Failed makes the card BAD.
int bootstrapResultState(const installer::BootstrapResult& r) {
  return r.Blocked || r.Failed ? 3 : 1;
}

int hardwareResultState(const installer::HardwareResult& r) {
  return r.Blocked || r.Failed ? 3 : 1;
}

std::string manifestWrittenWord(bool written) { return written ? "written" : "not written"; }

// Built from the report alone, without the model. Text from the report goes through safeText
// before it reaches the card; the fixed words and grades don't need it.
Lines instPreviewBody(const installer::PreviewReport& r, bool all) {
  auto W = [](installer::Status s) { return instStatusWord(s); };
  Lines out;
  out.push_back("Preview verdict: " + W(r.Verdict) + " — " + instPreviewSummary(r));
  out.push_back("");
  out.push_back("State roots:");
  out.push_back("  State root : " + safeText(r.StateRoot) + " — " +
                presentWord(r.Verify.StateRootExists));
  out.push_back("  Model root : " + safeText(r.ModelRoot) + " — " +
                presentWord(r.Verify.ModelRootExists));
  out.push_back("");
  out.push_back("Readiness summary:");
  out.push_back("  Verify overall : " + W(r.Verify.Overall));
  // The grade comes from the verification and the word from the flags of the preview report, two
  // separate sources for one line.
  out.push_back("  Manifest       : " + W(r.Verify.Manifest.Status) + " — " + instManifestWord(r));
  out.push_back("  Docker access  : " + W(r.Verify.Docker.Status));
  out.push_back("  GPU access     : " + W(r.Verify.GPU.Status));
  out.push_back("  Disk           : " + W(instDisksStatus(r.Verify.Disks)));
  out.push_back("");
  out.push_back("Planned steps (" + safeText(r.PlanName) + "):");
  for (const auto& s : r.Steps) {
    // The brackets count towards the 17 columns, so a class has room for 15 characters before
    // PadRight cuts it.
    out.push_back("  " + PadRight("[" + safeText(s.Class) + "]", 17) + " " + safeText(s.Title) +
                  " — " + safeText(s.Detail));
  }
  out.push_back("");
  out.push_back("Blockers:");
  if (r.Blockers.empty()) out.push_back("  (none)");
  for (const auto& b : r.Blockers) out.push_back("  ! " + safeText(b));
  out.push_back("");
  // The preview card shows only before an action: a confirmed one ends in
  // its result card, so this opening of the screen has changed nothing.
  out.push_back(changesLine({}));
  out.push_back("");
  out.push_back("Local state:");
  // Blocked is tested before Repair, so a blocked state shows its reason and no key. These texts
  // only describe; whether enter or x works is decided by bootstrapOffered.
  if (r.LocalBootstrap.Blocked) {
    out.push_back("  blocked — " + safeText(r.LocalBootstrap.Reason));
  } else if (r.LocalBootstrap.Repair) {
    out.insert(out.end(), {"  repair available — re-applies the local state layout.",
                           "  Repair is safe to re-run.", "  Existing paths are left as-is.",
                           "  config.env is not overwritten.",
                           "  Press enter/x to repair local state (asks to confirm)."});
  } else {
    out.insert(out.end(), {"  available — creates the local state root, model root,",
                           "  subdirectories, config.env (if missing), and manifest.",
                           "  Press enter/x to bootstrap local state (asks to confirm)."});
  }
  out.push_back("Image, model, and runtime steps are in Install / repair stack.");
  out.push_back("");
  out.push_back("Hardware snapshot:");
  // Same order as for the local state: the blocked reason first, then refresh, then first capture.
  if (r.Hardware.Blocked) {
    out.push_back("  blocked — " + safeText(r.Hardware.Reason));
  } else if (r.Hardware.Refresh) {
    out.insert(out.end(), {"  hardware.env present — refresh re-captures the facts.",
                           "  The previous snapshot is backed up before replacement.",
                           "  Press h to refresh hardware snapshot (asks to confirm)."});
  } else {
    out.insert(out.end(), {"  available — captures read-only hardware/runtime facts",
                           "  to hardware.env and merges the install manifest.",
                           "  Press h to capture hardware snapshot (asks to confirm)."});
  }
  out.push_back("Capture touches no Docker, models, profiles, or runtime.");
  out.push_back("");
  out.push_back("Notes / next action:");
  // At most eight notes unless all rows are asked for. The next action is added after the cut, so
  // it can't be cut away with them.
  appendNotes(out, r.Notes, 8, all);
  out.push_back("  → " + safeText(r.NextAction));
  return out;
}

// A blocked run shows its reason and the two roots, without counts, manifest line or artifact
// list. Failed is looked at only when the run was not blocked.
Lines bootstrapResultBody(const installer::BootstrapResult& r, bool all) {
  Lines out;
  if (r.Blocked) {
    out.push_back("Verdict: BAD — bootstrap blocked");
    out.push_back("");
    out.push_back("Reason: " + safeText(r.BlockReason));
  } else {
    out.push_back(r.Failed ? "Verdict: BAD — some artifacts failed"
                           : "Verdict: OK — local state bootstrap completed");
  }
  out.push_back("");
  out.push_back("State root : " + safeText(r.StateRoot));
  out.push_back("Model root : " + safeText(r.ModelRoot));
  if (!r.Blocked) {
    out.push_back("");
    out.push_back("Created " + n(r.CreatedCount()) + " · existed " + n(r.ExistedCount()) +
                  " · skipped " + n(r.SkippedCount()) + " · failed " + n(r.FailedCount()));
    out.push_back("Manifest   : " + manifestWrittenWord(r.ManifestWritten) + " (" +
                  safeText(r.ManifestPath) + ")");
    out.push_back("");
    out.push_back("Artifacts:");
    // Rows are collected apart from `out`, so the limit of 12 applies to artifacts only and the
    // verdict lines above can't be cut.
    Lines rows;
    for (const auto& it : r.Results) {
      std::string line = "  " + PadRight(safeText(it.Action), 8) + " " +
                         PadRight(safeText(it.Label), 20) + " " + safeText(it.Path);
      // The error text is added only where there is one, so successful rows end at the path.
      if (!it.Err.empty()) line += "  — " + safeText(it.Err);
      rows.push_back(line);
    }
    for (auto& l : cutRows(std::move(rows), 12, all)) out.push_back(std::move(l));
  }
  if (!r.Notes.empty()) {
    out.push_back("");
    out.push_back("Notes:");
    // Unlike in the other bodies, these notes are listed without a cap.
    for (const auto& note : r.Notes) out.push_back("  • " + safeText(note));
  }
  return out;
}

// The report lines appear in both outcomes, but a blocked capture leaves out the probe summary.
// Notes are capped at ten unless `all` is set.
Lines hardwareResultBody(const installer::HardwareResult& r, bool all) {
  Lines out;
  if (r.Blocked) {
    out.push_back("Verdict: BAD — capture blocked");
    out.push_back("");
    out.push_back("Reason: " + safeText(r.BlockReason));
  } else {
    out.push_back(r.Failed ? "Verdict: BAD — capture failed"
                           : "Verdict: OK — hardware snapshot captured");
  }
  out.push_back("");
  out.push_back("Result report:");
  out.push_back("  hardware.env     : " + safeText(r.HardwarePath));
  // The line is left out when the result names no backup.
  if (!r.BackupPath.empty()) out.push_back("  backup           : " + safeText(r.BackupPath));
  out.push_back("  manifest updated : " + yesNo(r.ManifestUpdated));
  out.push_back("  state root       : " + safeText(r.StateRoot));
  if (!r.Blocked) {
    const auto& s = r.Snapshot;
    out.push_back("");
    out.push_back("Probe summary:");
    out.push_back("  GPUs   : " + safeText(s.GPUSummary()));
    out.push_back("  Docker : " + safeText(s.DockerSummary()));
    out.push_back("  tmux   : " + presentWord(s.TmuxPresent));
    out.push_back("  Host   : " + safeText(s.Hostname) + " (" + safeText(s.OSID) + " " +
                  safeText(s.OSVersionID) + ")");
  }
  out.push_back("");
  out.push_back("Protected / not touched:");
  out.push_back("  Docker, system, models, HF cache, profiles, runtime.");
  if (!r.Notes.empty()) {
    out.push_back("");
    out.push_back("Notes:");
    appendNotes(out, r.Notes, 10, all);
  }
  return out;
}

// The body of the local-state confirmation; `input` is set to the line of
// the typed word (-1 while the bootstrap runs).
Lines bootstrapConfirmBody(const Model& m, int* input) {
  *input = -1;
  const std::string verb = bootstrapVerb(m);
  Lines body = {"CONFIRM LOCAL STATE " + upper(verb),
                "",
                "This applies local state on disk (idempotent). Nothing else —",
                "no Docker, no model download, no image, no launch.",
                "",
                "Applies (idempotent; existing paths are left as-is):"};
  // Home and model root are resolved just as runInstBootstrapCmd does it, so the list names the
  // paths the run will be given. Change one and the other has to follow. It is computed on each
  // draw, not stored.
  const std::string home = m.resolveHome();
  for (const auto& it :
       installer::BootstrapPlanPaths(home, "", installer::ResolveForHome(home).ModelRoot)) {
    std::string line = "  • " + PadRight(it.Label, 20) + " " + safeText(it.Path);
    if (it.Label == "config.env") line += "  (only if missing; never overwritten)";
    body.push_back(line);
  }
  body.insert(body.end(), {"", "An existing valid manifest is merged, not replaced.",
                           "An existing invalid manifest blocks this and is preserved.", ""});
  // During the run the prompt is left out and `input` stays -1, as there is no typed line to keep
  // in view.
  if (m.instBootstrapRunning) {
    body.push_back(capitalizeFirst(verb) + " in progress… please wait.");
  } else {
    body.insert(body.end(), {"Type BOOTSTRAP then press Enter to proceed.",
                             "Backspace edits · Ctrl+U clears · Esc cancels.", ""});
    *input = static_cast<int>(body.size());
    // The index was taken just before this push, so it is the position of this very line. A line
    // added between the two would make `input` point at the wrong one.
    body.push_back("Confirmation: " + bootstrapInputEcho(m.instBootstrapInput));
    if (m.instBootstrapWarn) body.push_back("! Type BOOTSTRAP to confirm.");
  }
  return body;
}

std::string bootstrapConfirmTitle(const Model& m) {
  return "Confirm " + bootstrapVerb(m) + " — local state";
}

Lines renderBootstrapConfirm(const Model& m, int width) {
  int input = -1;
  // The index is needed only by the screen's body function and is ignored here. Tone 2 is the one
  // a WARN grade has.
  return instCard(m, width, bootstrapConfirmTitle(m), bootstrapConfirmBody(m, &input), 2);
}

Lines renderBootstrapResult(const Model& m, int width) {
  // Dereferences the result without a test, so the caller must know that one is held;
  // renderInstPreview checks before calling.
  return instCard(m, width, "Local state bootstrap — result",
                  bootstrapResultBody(*m.instBootstrapResult, m.allRows),
                  bootstrapResultState(*m.instBootstrapResult));
}

// The body of the hardware snapshot confirmation; `input` is set to the
// line of the typed word (-1 while the capture runs).
Lines hardwareConfirmBody(const Model& m, int* input) {
  *input = -1;
  const std::string verb = hardwareVerb(m);
  // Used for display only: the capture command is given the home, not this path, and resolves its
  // own state root.
  const std::string stateRoot = installer::ResolveWith(m.resolveHome(), "", "").StateRoot;
  Lines body = {"CONFIRM HARDWARE SNAPSHOT " + upper(verb),
                "",
                "Scope:",
                "  Reads read-only hardware/runtime facts. Nothing else —",
                "  no Docker, no model, no image, no profile, no launch.",
                "  State root: " + safeText(stateRoot),
                "",
                "Will write:",
                "  • hardware.env  " + safeText(sys::JoinPath(stateRoot, "hardware.env"))};
  // Taken from the held preview, like the verb in the heading, so the two backup lines appear
  // exactly when the title says "refresh".
  if (m.instPreviewResult && m.instPreviewResult->Hardware.Refresh) {
    body.push_back("  • replaces the existing hardware.env");
    body.push_back("  • previous copy backed up under backups/ first");
  }
  body.insert(body.end(), {"  • merges the hardware.env artifact into the manifest", "",
                           "Protected / not touched:",
                           "  Docker, system packages, models, the HF cache,",
                           "  profiles, .current_profile, and runtime are not touched.",
                           "  An invalid manifest is never overwritten.", "", "Confirmation:"});
  if (m.instHardwareRunning) {
    body.push_back("  " + capitalizeFirst(verb) + " in progress… please wait.");
  } else {
    body.insert(body.end(), {"  Type HARDWARE then press Enter to proceed.",
                             "  Backspace edits · Ctrl+U clears · Esc cancels.", ""});
    *input = static_cast<int>(body.size());
    // Without the refresh lines the body holds 20 lines at this point, 9 + 8 + 3, so `input` is
    // 20, counted from zero; with them it is 22.
    body.push_back("  Confirmation: " + bootstrapInputEcho(m.instHardwareInput));
    if (m.instHardwareWarn) body.push_back("  ! Type HARDWARE to confirm.");
  }
  return body;
}

std::string hardwareConfirmTitle(const Model& m) {
  return "Confirm " + hardwareVerb(m) + " — hardware snapshot";
}

Lines renderHardwareConfirm(const Model& m, int width) {
  int input = -1;
  return instCard(m, width, hardwareConfirmTitle(m), hardwareConfirmBody(m, &input), 2);
}

Lines renderHardwareResult(const Model& m, int width) {
  // Needs a held result, just as renderBootstrapResult does.
  return instCard(m, width, "Hardware snapshot — result",
                  hardwareResultBody(*m.instHardwareResult, m.allRows),
                  hardwareResultState(*m.instHardwareResult));
}

// The order decides which card is in front: each action's result comes before its confirmation,
// and the preview is reached only when no action is open. Testing the preview earlier would hide a
// confirmation, because the preview result stays held behind it.
Lines renderInstPreview(const Model& m, int width) {
  if (m.instHardwareResult) return renderHardwareResult(m, width);
  if (m.instHardwareConfirm) return renderHardwareConfirm(m, width);
  if (m.instBootstrapResult) return renderBootstrapResult(m, width);
  if (m.instBootstrapConfirm) return renderBootstrapConfirm(m, width);
  const std::string title = actionLabel(m, "inst_install_repair");
  // Both tests are needed: the result is dereferenced below, and a run in progress must show the
  // waiting card.
  if (!m.instPreviewRunning && m.instPreviewResult) {
    return instCard(m, width, title, instPreviewBody(*m.instPreviewResult, m.allRows),
                    instVerifyState(m.instPreviewResult->Verdict));
  }
  return instWaitingCard(m, width, title,
                         "Preview only — gathering readiness and the dry-run plan… please wait.");
}

Hints instPreviewFooter(const Model& m) {
  // A result leaves only closing, in line with handleInstPreviewKey, which ignores every key but
  // esc and backspace then.
  if (m.instBootstrapResult || m.instHardwareResult) return withPair({{"esc", "back"}});
  if (m.instHardwareConfirm) {
    return inputHints("HARDWARE", "submit", "cancel");
  }
  if (m.instBootstrapConfirm) {
    return inputHints("BOOTSTRAP", "submit", "cancel");
  }
  Hints h = {{"r", "rerun"}};
  // Added only while offered, so during a preview run the footer holds just rerun and back next to
  // what withPair adds.
  if (bootstrapOffered(m)) h.push_back({"enter/x", bootstrapActionLabel(m)});
  if (hardwareOffered(m)) h.push_back({"h", hardwareActionLabel(m)});
  h.push_back({"esc", "back"});
  return withPair(h);
}

// Ties the parts together: keys, drawing, footer, the two typed inputs and the three result
// messages. A new action would need an entry in each of these, besides its fields in
// closeInstPreview.
Screen instPreviewScreen() {
  Screen s;
  s.name = "inst_preview";
  s.keys = handleInstPreviewKey;
  s.render = renderInstPreview;
  // A typed confirmation keeps its input and warning in view.
  s.body = [](const Model& m, int width) {
    int input = -1;
    // Width and tone repeat those of instCard, 110 columns and tone 2, because this path builds
    // the card without it. With `input` at -1, during a run, no line is marked as the typed one.
    if (m.instHardwareConfirm && !m.instHardwareResult) {
      const Lines body = hardwareConfirmBody(m, &input);
      return inputCardBody(m, hardwareConfirmTitle(m), body, std::min(width, 110), 2, input);
    }
    // The extra test for a hardware result keeps that result in front, as renderInstPreview does.
    if (m.instBootstrapConfirm && !m.instBootstrapResult && !m.instHardwareResult) {
      const Lines body = bootstrapConfirmBody(m, &input);
      return inputCardBody(m, bootstrapConfirmTitle(m), body, std::min(width, 110), 2, input);
    }
    return plainBody(renderInstPreview(m, width));
  };
  s.footer = instPreviewFooter;
  s.actions = {kInstPreviewAction};
  s.activate = [](Model& m, const std::string&) { return openInstPreview(m); };
  // The condition does not look at the running flag, so the input stays in force while the
  // bootstrap runs and ends when its result is stored.
  s.inputs.push_back(TextInput{
      "inst_bootstrap_confirm",
      [](const Model& m) {
        return m.instPreviewActive && m.instBootstrapConfirm && !m.instBootstrapResult;
      },
      handleBootstrapConfirmKey});
  s.inputs.push_back(TextInput{
      "inst_hardware_confirm",
      [](const Model& m) {
        return m.instPreviewActive && m.instHardwareConfirm && !m.instHardwareResult;
      },
      handleHardwareConfirmKey});
  s.messages.push_back(OnMessage<instPreviewResultMsg>(
      [](Model& m, const instPreviewResultMsg& msg) -> uikit::term::Cmd {
        // A late message is dropped, or a closed screen would hold a result again.
        if (!m.instPreviewActive) return {};
        // Result and flag change together: shownPreview and renderInstPreview both need a held
        // result and a finished run before they use it.
        m.instPreviewResult = msg.result;
        m.instPreviewRunning = false;
        return {};
      }));
  s.messages.push_back(OnMessage<instBootstrapResultMsg>(
      [](Model& m, const instBootstrapResultMsg& msg) -> uikit::term::Cmd {
        if (!m.instPreviewActive) return {};
        m.instBootstrapResult = msg.result;
        // The change is noted only while the wizard is active and only if something was written; a
        // blocked run gives an empty string and adds no entry.
        if (auto change = bootstrapChange(msg.result); m.wizardActive && !change.empty()) {
          m.wizardChanges.push_back(std::move(change));
        }
        // Closes the confirmation now that the result is stored. From here on handleInstPreviewKey
        // sees the result and allows only closing, so the word can't be submitted twice.
        m.instBootstrapConfirm = false;
        m.instBootstrapInput.clear();
        // The run is over: the flag goes with its result.
        m.instBootstrapRunning = false;
        return {};
      }));
  s.messages.push_back(OnMessage<instHardwareResultMsg>(
      [](Model& m, const instHardwareResultMsg& msg) -> uikit::term::Cmd {
        if (!m.instPreviewActive) return {};
        m.instHardwareResult = msg.result;
        // Works as for the bootstrap, with hardwareChange telling whether hardware.env was
        // written.
        if (auto change = hardwareChange(msg.result); m.wizardActive && !change.empty()) {
          m.wizardChanges.push_back(std::move(change));
        }
        // Confirmation, typed text and running flag go together, so the next state drawn is the
        // result card alone.
        m.instHardwareConfirm = false;
        m.instHardwareInput.clear();
        m.instHardwareRunning = false;
        return {};
      }));
  return s;
}

}  // namespace varnex::frontend
