/*
 * Drives the cleanup tier screens from a read-only plan through a typed confirmation to a report,
 * with all shared state held in the Model's cleanup fields. Opening a tier or asking for a rerun
 * takes a new stamp and returns a command that builds the plan. The plan comes back as a message,
 * which the handlers registered in cleanupScreen store. Enter then opens the confirmation, and the
 * gate word starts a second command that carries the same stamp and the identities of the items
 * shown. Rendering looks for a report first, then an open confirmation, and otherwise draws the
 * preview. Commands work on captured copies and reach the Model only through their messages, each
 * tagged with its action.
 */
#include "internal/frontend/install/cleanup.hpp"

#include <chrono>
#include <ctime>
#include <optional>

#include "internal/frontend/checks/check_common.hpp"
#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/jobs/running.hpp"
#include "internal/installer/images/docker_root.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/runners/call_limit.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/text.hpp"
#include "internal/uninstaller/tiers_more.hpp"
#include "internal/uninstaller/tiers_runtime.hpp"
#include "uikit/layout/layout.hpp"

namespace varnex::frontend {

using uikit::layout::PadRight;
using uninstaller::CleanupPlan;
using uninstaller::CleanupReport;

namespace {

std::string n(int v) { return std::to_string(v); }

// Changes ASCII letters only, so the bytes of any other character pass through as they are:
// "Model/data cleanup" becomes "MODEL/DATA CLEANUP".
std::string upper(std::string s) {
  for (auto& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Fills what planning and execution have in common. The options borrow `read` as a plain pointer,
// so the caller must keep that runner alive for as long as the options are used; it may be null.
uninstaller::CleanupOptions baseOptions(const std::string& home, const installer::Runner* read) {
  uninstaller::CleanupOptions opts;
  opts.Home = home;
  opts.ModelRoot = installer::ResolveForHome(home).ModelRoot;
  opts.Read = read;
  return opts;
}

}  // namespace

// Looks the action up in tierTable, the same table that cleanupScreen registers its actions from,
// so both follow a new row. runCleanupExecCmd compares literal ids instead and needs its own
// branch for a new removing tier.
bool isCleanupTierAction(const std::string& action) {
  for (const auto& t : uninstaller::tierTable) {
    if (t.Action == action) return true;
  }
  return false;
}

uikit::term::Cmd runCleanupPlanCmd(const std::string& home,
                                   std::shared_ptr<const installer::Runner> read,
                                   const std::string& action, const std::string& stamp,
                                   const std::string& containerdConfig,
                                   const std::string& dockerConfig) {
  // Everything is captured by value, so the command does not depend on the caller's strings, and
  // the shared pointer keeps the runner alive.
  return uikit::term::Cmd([home, read, action, stamp, containerdConfig,
                           dockerConfig]() -> uikit::term::Msg {
    // One 90-second limit covers both the engine lookup and the planning, because both receive
    // this context.
    auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(90));
    // Each question asked once, each within its own share of the time.
    std::optional<installer::AskOnceRunner> once;
    if (read) once.emplace(*read, installer::kReadCallLimit);
    // opts.Read points into `once`, so `once` has to stay in scope until planning has finished.
    // Without a read runner the pointer is null.
    auto opts = baseOptions(home, once ? &*once : nullptr);
    // The stamp the run will use, so the preview names its backup folder.
    opts.Now = stamp;
    CleanupPlan plan;
    // An action with no row in the table leaves the plan default-constructed, and the message is
    // still sent. The loop does not stop at a match, so it counts on each action having a single
    // row.
    for (const auto& t : uninstaller::tierTable) {
      if (t.Action != action) continue;
      // The engine folders are looked up for the model-data tier alone, and before PlanTier
      // because they travel to it inside opts.
      if (t.Tier == installer::kTierModelData) {
        opts.Engines = installer::EngineDataRoots(ctx, opts.Read, containerdConfig, dockerConfig);
      }
      // The one planning of each tier, which the uninstall preview's rows
      // run as well.
      plan = uninstaller::PlanTier(ctx, t.Tier, opts);
    }
    // The action goes along with the plan so that the handler can tell whether that tier is still
    // the open one.
    return cleanupPlanMsg{action, plan};
  });
}

// The captured copy of `in` owns the runners through its shared pointers. The options below take
// only raw pointers from them, so that copy must last through the whole run.
uikit::term::Cmd runCleanupExecCmd(const CleanupExecInput& in) {
  return uikit::term::Cmd([in]() -> uikit::term::Msg {
    auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(90));
    // Every fact is read before anything is changed, each question once and
    // within its own share of the time.
    std::optional<installer::AskOnceRunner> once;
    if (in.read) once.emplace(*in.read, installer::kReadCallLimit);
    auto opts = baseOptions(in.home, once ? &*once : nullptr);
    opts.Now = in.stamp;
    opts.Mut = in.mut.get();
    opts.Confirmed = in.confirmed;
    CleanupReport report;
    // The branches are exclusive, so one run executes at most one tier. An action that matches
    // none of the five ids executes nothing and sends back a default-constructed report.
    if (in.action == "uninst_tier_runtime") {
      report = uninstaller::ExecuteRuntime(ctx, opts);
    } else if (in.action == "uninst_tier_appstate") {
      report = uninstaller::ExecuteAppState(ctx, opts);
    } else if (in.action == "uninst_tier_profiles") {
      report = uninstaller::ExecuteProfiles(ctx, opts);
    } else if (in.action == "uninst_tier_modeldata") {
      opts.ModelDelete = in.modelDelete.get();
      // The same configurations serve the execution should it ask again.
      opts.ContainerdConfig = in.containerdConfig;
      opts.DockerConfig = in.dockerConfig;
      // Looked up again rather than taken from the preview, since CleanupExecInput carries the
      // configuration paths but not the folders found. It must be set before ExecuteModelData
      // receives the options.
      opts.Engines =
          installer::EngineDataRoots(ctx, opts.Read, in.containerdConfig, in.dockerConfig);
      opts.LockWait = in.lockWait;
      // When no image is picked, opts.Image keeps its default and the tier is executed all the
      // same.
      auto image = installer::PickDownloaderImage(ctx, in.image.get(), "", "");
      if (image) opts.Image = *image;
      report = uninstaller::ExecuteModelData(ctx, opts);
    } else if (in.action == "uninst_tier_docker") {
      report = uninstaller::ExecuteDocker(ctx, opts);
    }
    return cleanupReportMsg{in.action, report};
  });
}

// UTC keeps stamps in time order across daylight-saving changes, and the fixed-width fields make
// them sort as text. The resolution is one second, so two calls within the same second return the
// same stamp.
std::string cleanupStamp() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  // gmtime_r writes into the local `tm` instead of a static buffer shared with other threads.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Returns the fields to their state before a tier was opened. It does not stop a command already
// started; while cleanupAction is empty, the message handlers drop whatever plan or report still
// arrives.
void closeCleanup(Model& m) {
  m.cleanupAction.clear();
  m.cleanupRunning = false;
  m.cleanupPlan.reset();
  m.cleanupConfirm = false;
  m.cleanupInput.clear();
  m.cleanupWarn = false;
  m.cleanupExecuting = false;
  m.cleanupReport.reset();
  m.cleanupStamp.clear();
}

// Keeps cleanupAction, so the same tier is planned again, but drops the old plan, the report and
// any typed text. From the result card, this is the way back to a preview.
uikit::term::Cmd rerunCleanupPreview(Model& m) {
  // A plan is already being built, so a repeated "r" does not start a second one.
  if (m.cleanupRunning) return {};
  m.cleanupRunning = true;
  m.cleanupPlan.reset();
  m.cleanupReport.reset();
  m.cleanupConfirm = false;
  m.cleanupInput.clear();
  m.cleanupWarn = false;
  // A fresh stamp, stored before the command is made: the plan names its backup folder with it,
  // and handleCleanupConfirmKey later hands the same one to the execution.
  m.cleanupStamp = cleanupStamp();
  return runCleanupPlanCmd(m.resolveHome(), m.instRunner, m.cleanupAction, m.cleanupStamp,
                           m.instHostRoots.ContainerdConfig, m.instHostRoots.DockerConfig);
}

// `action` must not refer to m.cleanupAction itself, because closeCleanup clears that field before
// `action` is read. Closing first keeps the plan, report and typed text of an earlier tier from
// showing under the new one.
uikit::term::Cmd openCleanup(Model& m, const std::string& action) {
  closeCleanup(m);
  m.cleanupAction = action;
  m.cleanupRunning = true;
  m.cleanupStamp = cleanupStamp();
  return runCleanupPlanCmd(m.resolveHome(), m.instRunner, action, m.cleanupStamp,
                           m.instHostRoots.ContainerdConfig, m.instHostRoots.DockerConfig);
}

// Serves the preview and the result card; the confirmation has its own handler. An empty command
// means there is nothing to run.
uikit::term::Cmd handleCleanupKey(Model& m, const std::string& key) {
  if (key == "r") return rerunCleanupPreview(m);
  if (key == "esc" || key == "backspace") {
    closeCleanup(m);
    return {};
  }
  // The confirmation opens only on a finished plan that has work, and not on top of a report.
  // Input and warning are reset so that each confirmation starts with an empty word.
  if (key == "enter" && !m.cleanupReport && !m.cleanupRunning && m.cleanupPlan &&
      m.cleanupPlan->HasWork()) {
    m.cleanupConfirm = true;
    m.cleanupInput.clear();
    m.cleanupWarn = false;
  }
  return {};
}

// The word checked comes from tierTable, while the preview and confirmation cards print the plan's
// own Gate. The two must be the same word, or the user is told to type one that does not match.
std::string cleanupGate(const Model& m) {
  for (const auto& t : uninstaller::tierTable) {
    if (t.Action == m.cleanupAction) return std::string(t.Gate);
  }
  return "";
}

// Passes the key to typedConfirmKey together with the fields it works on, and goes further only
// when that reports a confirmed word. The execution's whole input is then copied out of the Model,
// so the command does not read the Model while it runs.
uikit::term::Cmd handleCleanupConfirmKey(Model& m, const std::string& key) {
  const std::string gate = cleanupGate(m);
  bool open = m.cleanupConfirm;
  const auto got =
      typedConfirmKey(key, gate, open, m.cleanupInput, m.cleanupWarn, m.cleanupExecuting);
  // `open` is a local copy, so it has to be written back before any return; otherwise a cancel
  // would not close the card.
  m.cleanupConfirm = open;
  // A tier without a word (the system tier) never confirms.
  if (got != ConfirmKey::kConfirmed) return {};
  // No command follows from here, so no report would arrive to end the executing state. Left set,
  // the flag would keep the card on "Cleanup in progress…".
  if (gate.empty() || !m.cleanupPlan) {
    m.cleanupExecuting = false;
    return {};
  }
  CleanupExecInput in;
  in.home = m.resolveHome();
  // The stamp of the preview that was confirmed: its backup folder is the
  // one the preview named.
  in.stamp = m.cleanupStamp.empty() ? cleanupStamp() : m.cleanupStamp;
  in.action = m.cleanupAction;
  in.read = m.instRunner;
  in.mut = m.cleanupRunner;
  in.modelDelete = m.instModelDeleteRunner;
  in.image = m.instImageRunner;
  in.containerdConfig = m.instHostRoots.ContainerdConfig;
  in.dockerConfig = m.instHostRoots.DockerConfig;
  in.lockWait = m.modelLockWait;
  // Only what was shown is removed.
  in.confirmed = uninstaller::Identities(m.cleanupPlan->Selected());
  // An action without a label is tracked as "the cleanup".
  const std::string label = lookupAction(m.registry, m.cleanupAction).label;
  return trackJob({"the " + (label.empty() ? std::string("cleanup") : label),
                   "Uninstall stack → Preview uninstall inventory"},
                  runCleanupExecCmd(in));
}

// The wording functions below switch on the same tier numbers. A tier missing from one of them
// gets its default text, which for the backup policy is the runtime tier's, so a new tier needs a
// case in each.
std::string cleanupTitle(int tier) {
  switch (tier) {
    case 1:
      return "Runtime cleanup";
    case 2:
      return "App-state cleanup";
    case 3:
      return "Profile cleanup";
    case 4:
      return "Model/data cleanup";
    case 5:
      return "Docker cleanup";
    case 6:
      return "System components";
    default:
      return "Cleanup";
  }
}

// Widths up to 110 are kept and wider ones are capped: 80 stays 80, 200 becomes 110. card() and
// the body function in cleanupScreen write the same 110 out themselves, so a change has to reach
// all three.
int cleanupCardWidth(int width) { return std::min(width, 110); }

// Operations are padded to 8 columns after safeText, so the padding fits the text actually shown:
// "stop" gives "  stop     container vllm-a — absent". `empty` is returned exactly as passed and
// must bring its own indent; callers that pass "" have already checked that there are items.
Lines cleanupItemLines(const std::vector<uninstaller::PlanItem>& items, const std::string& empty,
                       bool all) {
  if (items.empty()) return {empty};
  Lines out;
  for (const auto& it : items) {
    std::string line = "  " + PadRight(safeText(it.Operation), 8) + " " + safeText(it.Label);
    if (!it.Reason.empty()) line += " — " + safeText(it.Reason);
    out.push_back(line);
  }
  return cutRows(std::move(out), 12, all);
}

Lines cleanupScopeLines(const CleanupPlan& p, bool all) {
  // Each item under one heading: removed, copied and kept, or untouched.
  std::vector<uninstaller::PlanItem> touch, kept, untouched;
  // The order of the tests decides the heading. An item both selected and protected must be caught
  // before the plain selected case, or it would be listed as removed although it is only copied.
  // An item with none of the three flags falls through and is left to cleanupSkippedLines. The
  // local `kept` holds backed-up items, not those whose Kept flag is set.
  for (const auto& it : p.Items) {
    // What the tier may not act on now is listed apart (cleanupKeptLines).
    if (it.Kept) continue;
    if (it.Selected && it.Protected) {
      kept.push_back(it);
    } else if (it.Selected) {
      touch.push_back(it);
    } else if (it.Protected) {
      untouched.push_back(it);
    }
  }
  Lines out = {"Will touch:"};
  // The first and last headings always appear, with "(nothing)" or "(none)" when their list is
  // empty, whereas the backed-up heading is left out altogether.
  for (auto& l : cleanupItemLines(touch, "  (nothing)", all)) out.push_back(std::move(l));
  if (!kept.empty()) {
    out.insert(out.end(), {"", "Backed up and kept (copied, never deleted):"});
    for (auto& l : cleanupItemLines(kept, "", all)) out.push_back(std::move(l));
  }
  out.insert(out.end(), {"", "Protected (never touched):"});
  for (auto& l : cleanupItemLines(untouched, "  (none)", all)) out.push_back(std::move(l));
  return out;
}

// Apart from the backup folder, this is fixed wording chosen by tier, not worked out from the
// plan's items. A change in what a tier removes or backs up has to be repeated here.
Lines cleanupBackupPolicyLines(const CleanupPlan& p) {
  switch (p.Tier) {
    case 2:
      return {"  Backups are written before any delete.", "  Backup dir: " + safeText(p.BackupDir),
              "  config.env and the manifest are backed up, not deleted."};
    case 3:
      return {"  Backups are written before any delete.", "  Backup dir: " + safeText(p.BackupDir),
              "  Only generated profiles and the active marker are removed."};
    case 4:
      return {"  Model data is large; no backup is taken.",
              "  Only direct children of the model root are removed.",
              "  The model root is removed only if empty afterwards."};
    case 5:
      return {"  Containers and images are not backed up.",
              "  Only exact vllm- containers, local eager images and known tuned runtime images "
              "are removed."};
    case 6:
      return {"  Nothing is removed; this screen only explains preservation."};
    default:
      return {"  Runtime artifacts are transient; no backup is taken.",
              "  Only runtime log pointers and owned runtime are removed."};
  }
}

// Indented wording for the preview card. Tiers 1 and 2 share the default line.
std::string cleanupPreservationLine(int tier) {
  switch (tier) {
    case 3:
      return "  Models, Docker, and host enablement are not touched.";
    case 4:
      return "  Profiles, Docker, and host enablement are not touched.";
    case 5:
      return "  Shared upstream images are preserved. Host Intel and Docker enablement is "
             "preserved.";
    case 6:
      return "  Host Intel and Docker enablement is preserved.";
    default:
      return "  Models, HF cache, Docker images, system: not touched.";
  }
}

// The confirmation card's counterpart of cleanupPreservationLine, without the indent. The two
// texts are separate, so a change to one has to be made in the other as well.
std::string confirmPreservationLine(int tier) {
  switch (tier) {
    case 3:
      return "Models, Docker, and host enablement: not touched.";
    case 4:
      return "Profiles, Docker, and host enablement: not touched.";
    case 5:
      return "Shared upstream images are preserved. Host Intel and Docker enablement is preserved.";
    default:
      return "Models, HF cache, Docker images, system packages: not touched.";
  }
}

// Turns the run's summarized state into a line and a tone: 3 for unsafe or failed, 2 for blocked
// or partly done, 1 for done or nothing to do. The cards that carry no result use 0 for the
// preview and 2 for the confirmation.
CleanupVerdict cleanupResultVerdict(const CleanupReport& r) {
  using State = uninstaller::RunState;
  const uninstaller::RunSummary sum = uninstaller::SummarizeRun(r.Items);
  CleanupVerdict v;
  switch (sum.State) {
    case State::kUnsafe:
      v = {"Verdict: BAD — a safety violation was blocked", 3};
      break;
    case State::kFailed:
      v = {"Verdict: BAD — some items failed", 3};
      break;
    case State::kBlocked:
      v = {"Verdict: blocked — nothing was done: " + safeText(sum.Why), 2};
      break;
    case State::kPartly:
      v = {"Verdict: partly done — " + n(sum.Kept) + " item(s) kept: " + safeText(sum.Why), 2};
      break;
    case State::kDone:
      v = {"Verdict: OK — cleanup completed", 1};
      break;
    case State::kNothing:
      v = {"Verdict: OK — nothing to clean; everything was already done", 1};
      break;
  }
  // Has to come after the switch: each case assigns a whole new verdict, which leaves `counts`
  // empty.
  v.counts = "Removed " + n(sum.Removed) + " · backed up " + n(sum.BackedUp) + " · kept " +
             n(sum.Kept) + " · skipped " + n(sum.Skipped) + " · failed " + n(sum.Failed) +
             " · protected " + n(sum.Protected) + " · blocked " + n(sum.Blocked);
  return v;
}

std::string cleanupResultState(const CleanupReport& r) { return cleanupResultVerdict(r).line; }

// With an operation of up to 8 columns, the result starts after 11 columns (2 + 8 + 1). With a
// result of up to 10, the label starts after 22, so the rows line up.
std::string cleanupReportLine(const uninstaller::ReportItem& it) {
  std::string line = "  " + PadRight(safeText(it.Operation), 8) + " " +
                     PadRight(safeText(it.Result), 10) + " " + safeText(it.Label);
  if (!it.Reason.empty()) line += " — " + safeText(it.Reason);
  return line;
}

// The section brings its own leading blank line, so an empty list adds neither a gap nor a bare
// heading. That blank line also ends the section before it, which is how the tests find where a
// section stops.
Lines cleanupKeptLines(const CleanupPlan& p, bool all) {
  const auto kept = p.KeptItems();
  if (kept.empty()) return {};
  Lines out = {"", "Kept (not acted on now):"};
  for (auto& l : cleanupItemLines(kept, "", all)) out.push_back(std::move(l));
  return out;
}

Lines cleanupSkippedLines(const CleanupPlan& p, bool all) {
  const auto skipped = p.SkippedItems();
  if (skipped.empty()) return {};
  Lines out = {"", "Skipped (absent / foreign):"};
  for (auto& l : cleanupItemLines(skipped, "", all)) out.push_back(std::move(l));
  return out;
}

// The order matters. The system tier answers first, then a block on the whole plan, and only then
// whether there is work. With work and two kept items, the line ends in "2 item(s) kept:" and the
// first one's reason. With no work but something kept, it says blocked rather than "nothing to
// clean", because items were found that may not be acted on.
std::string cleanupPreviewVerdict(const CleanupPlan& p) {
  if (p.Tier == 6) return "Verdict: read-only — host enablement is preserved.";
  if (!p.BlockReason.empty()) return "Verdict: blocked — " + safeText(p.BlockReason) + ".";
  const auto kept = p.KeptItems();
  if (p.HasWork()) {
    if (kept.empty()) return "Verdict: ready — review the plan, then confirm.";
    return "Verdict: ready — review the plan, then confirm; " + n(static_cast<int>(kept.size())) +
           " item(s) kept: " + safeText(kept.front().Reason) + ".";
  }
  if (!kept.empty()) return "Verdict: blocked — " + safeText(kept.front().Reason) + ".";
  return "Verdict: nothing to clean.";
}

// The verdict has to stay the first line; the tests read it from the front of the body.
Lines cleanupPreviewBody(const CleanupPlan& p, bool all) {
  Lines out = {cleanupPreviewVerdict(p)};
  out.push_back("Preview only. No changes have been made.");
  out.insert(out.end(), {"", "Scope:", "  Tier      : " + cleanupTitle(p.Tier),
                         "  State root: " + safeText(p.StateRoot), ""});
  for (auto& l : cleanupScopeLines(p, all)) out.push_back(std::move(l));
  for (auto& l : cleanupKeptLines(p, all)) out.push_back(std::move(l));
  for (auto& l : cleanupSkippedLines(p, all)) out.push_back(std::move(l));
  out.insert(out.end(), {"", "Backup policy:"});
  for (auto& l : cleanupBackupPolicyLines(p)) out.push_back(std::move(l));
  out.insert(out.end(), {"", "Confirmation:"});
  // Uses the same HasWork test as handleCleanupKey and cleanupFooter, so enter is offered only
  // where it opens the confirmation.
  out.push_back(p.HasWork() ? "  Press enter to confirm; you will type " + safeText(p.Gate) + "."
                            : "  Nothing to confirm.");
  out.push_back(cleanupPreservationLine(p.Tier));
  if (!p.Notes.empty()) {
    out.insert(out.end(), {"", "Notes:"});
    for (const auto& note : p.Notes) out.push_back("  • " + safeText(note));
  }
  return out;
}

Lines cleanupResultBody(const CleanupReport& r, bool all) {
  const CleanupVerdict v = cleanupResultVerdict(r);
  Lines out = {v.line, "", "State root: " + safeText(r.StateRoot), v.counts};
  if (!r.BackupPath.empty()) out.push_back("Backup    : " + safeText(r.BackupPath));
  out.insert(out.end(), {"", "Report:"});
  // Rows are gathered in a list of their own so that the limit of 12 counts report rows and not
  // the header lines. The verdict and its counts come from all of r.Items, including rows that are
  // cut from view.
  Lines report;
  for (const auto& it : r.Items) report.push_back(cleanupReportLine(it));
  for (auto& l : cutRows(std::move(report), 12, all)) out.push_back(std::move(l));
  if (!r.Notes.empty()) {
    out.insert(out.end(), {"", "Notes:"});
    for (const auto& note : r.Notes) out.push_back("  • " + safeText(note));
  }
  return out;
}

namespace {

Lines card(const Model& m, int width, const std::string& title, const Lines& body, int tone) {
  return checkCard(m, width, 110, title, body, tone);
}

Lines renderCleanupPreview(const Model& m, int width) {
  const std::string title = actionLabel(m, m.cleanupAction);
  // Covers both a plan still being built and one that has not arrived. The state root shown here
  // is fixed text, since the real one comes with the plan.
  if (m.cleanupRunning || !m.cleanupPlan) {
    return card(
        m, width, title,
        {"State root: ~/varnex", "", "Preview only — building the cleanup plan… please wait."}, 0);
  }
  return card(m, width, title, cleanupPreviewBody(*m.cleanupPlan, m.allRows), 0);
}

// The confirmation card's title and body; `input` is set to the body line
// of the typed word (-1 while the tier runs).
Lines cleanupConfirmBody(const Model& m, std::string* title, int* input) {
  // An empty plan to refer to when the Model has none, so the rest of the function needs no null
  // checks. It is static so that the reference stays valid without copying a plan on each draw.
  static const CleanupPlan none;
  const CleanupPlan& p = m.cleanupPlan ? *m.cleanupPlan : none;
  const std::string tier = cleanupTitle(p.Tier);
  *title = "Confirm — " + tier;
  *input = -1;
  Lines body = {"CONFIRM " + upper(tier), "",
                "Preview first. This is the only screen that can change state.", ""};
  // Every item is named where the word is typed: the input takes "a", so
  // no list here is cut.
  for (auto& l : cleanupScopeLines(p, true)) body.push_back(std::move(l));
  // What the preview said the tier leaves alone is said again where the
  // word is typed.
  for (auto& l : cleanupKeptLines(p, true)) body.push_back(std::move(l));
  for (auto& l : cleanupSkippedLines(p, true)) body.push_back(std::move(l));
  body.push_back("");
  for (auto& l : cleanupBackupPolicyLines(p)) body.push_back(std::move(l));
  body.insert(body.end(), {"", confirmPreservationLine(p.Tier), ""});
  // While the tier runs there is no input row, so `input` keeps the -1 set above.
  if (m.cleanupExecuting) {
    body.push_back("Cleanup in progress… please wait.");
  } else {
    const std::string gate = safeText(p.Gate);
    body.insert(body.end(), {"Type " + gate + " then press Enter to proceed.",
                             "Backspace edits · Ctrl+U clears · Esc cancels.", ""});
    *input = static_cast<int>(body.size());
    // `input` was taken from the body's size just before this push, so it is this row's zero-based
    // index: with 30 lines above, it is 30. Nothing may be inserted between the two steps. The
    // warning goes after the row and so does not shift it.
    body.push_back("Confirmation: " + safeText(m.cleanupInput) + "_");
    if (m.cleanupWarn) body.push_back("! Type " + gate + " to confirm.");
  }
  return body;
}

// The plain card has no use for the input row's index; the body function in cleanupScreen builds
// the same text and passes the index on.
Lines renderCleanupConfirm(const Model& m, int width) {
  std::string title;
  int input = -1;
  const Lines body = cleanupConfirmBody(m, &title, &input);
  return card(m, width, title, body, 2);
}

// Dereferences the report without a check, so it may be called only when there is one, as
// renderCleanup ensures.
Lines renderCleanupResult(const Model& m, int width) {
  const auto& r = *m.cleanupReport;
  return card(m, width, actionLabel(m, m.cleanupAction) + " — result",
              cleanupResultBody(r, m.allRows), cleanupResultVerdict(r).tone);
}

}  // namespace

// A report wins over an open confirmation, and both win over the preview. cleanupFooter and the
// screen's body function follow the same order and must change together with this one, or the
// hints would not fit the card.
Lines renderCleanup(const Model& m, int width) {
  if (m.cleanupReport) return renderCleanupResult(m, width);
  if (m.cleanupConfirm) return renderCleanupConfirm(m, width);
  return renderCleanupPreview(m, width);
}

Hints cleanupFooter(const Model& m) {
  if (m.cleanupReport) return withPair({{"r", "rerun preview"}, {"esc", "back"}});
  if (m.cleanupConfirm) {
    return inputHints(cleanupGate(m), "submit", "cancel");
  }
  Hints h = {{"r", "rerun"}};
  // The enter hint depends on the plan having work, as the key itself does.
  if (m.cleanupPlan && m.cleanupPlan->HasWork()) h.push_back({"enter", "confirm cleanup"});
  h.push_back({"esc", "back"});
  return withPair(h);
}

Screen cleanupScreen() {
  Screen s;
  s.name = "cleanup";
  s.keys = handleCleanupKey;
  s.render = renderCleanup;
  // The typed confirmation keeps its input and warning in view.
  s.body = [](const Model& m, int width) {
    // Anything but an open confirmation without a report uses the normal rendering. The
    // confirmation takes the other path because inputCardBody needs to know which line holds the
    // typed word.
    if (m.cleanupReport || !m.cleanupConfirm) return plainBody(renderCleanup(m, width));
    std::string title;
    int input = -1;
    const Lines body = cleanupConfirmBody(m, &title, &input);
    return inputCardBody(m, title, body, std::min(width, 110), 2, input);
  };
  s.footer = cleanupFooter;
  // Registers every tier in the table with this one screen; openCleanup receives the chosen action
  // and so knows which tier to plan.
  for (const auto& t : uninstaller::tierTable) s.actions.push_back(std::string(t.Action));
  s.activate = openCleanup;
  s.inputs.push_back(TextInput{"cleanup_confirm",
                               [](const Model& m) {
                                 // The typed input is active exactly while the confirmation card
                                 // is the one drawn for an open tier. Once a report exists, keys
                                 // belong to handleCleanupKey again.
                                 return !m.cleanupAction.empty() && m.cleanupConfirm &&
                                        !m.cleanupReport;
                               },
                               handleCleanupConfirmKey});
  s.messages.push_back(
      OnMessage<cleanupPlanMsg>([](Model& m, const cleanupPlanMsg& msg) -> uikit::term::Cmd {
        // A plan for a tier that has since been closed or swapped for another is dropped instead
        // of being shown under the wrong title.
        if (msg.action.empty() || msg.action != m.cleanupAction) return {};
        m.cleanupPlan = std::make_shared<const CleanupPlan>(msg.result);
        // Ends the waiting state, after which "r" and enter are accepted again.
        m.cleanupRunning = false;
        return {};
      }));
  s.messages.push_back(
      OnMessage<cleanupReportMsg>([](Model& m, const cleanupReportMsg& msg) -> uikit::term::Cmd {
        // The same check as for plans: a report whose tier is no longer open is not shown.
        if (msg.action.empty() || msg.action != m.cleanupAction) return {};
        m.cleanupReport = std::make_shared<const CleanupReport>(msg.result);
        m.cleanupRunning = false;
        m.cleanupExecuting = false;
        // The report already hides the confirmation, but the flag and typed word are cleared too,
        // so that no finished confirmation remains behind the result.
        m.cleanupConfirm = false;
        m.cleanupInput.clear();
        return {};
      }));
  return s;
}

}  // namespace varnex::frontend
