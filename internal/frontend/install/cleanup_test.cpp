/*
 * Checks the cleanup cards at two levels. The first tests hand-build plans and reports and compare
 * the rendered text line by line. The later ones drive the screen's model over a temporary home:
 * activating a tier returns a command, running that command yields a message, and Update turns the
 * message into a plan or a report. A plan with work leads through enter to a gate word, and the
 * right word returns the command that does the removal. Because each test decides when a command
 * runs, plans that arrive late and files that change between preview and run can be staged in
 * order.
 */
#include "internal/frontend/install/cleanup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "internal/frontend/install/install_test_support_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace cleanup_test {

using Strings = std::vector<std::string>;
using insttest::section;
using uninstaller::CleanupPlan;
using uninstaller::CleanupReport;
using uninstaller::PlanItem;

// A removal row for the formatting tests, made without building a plan. Selected, protected and
// reason are the parameters because they decide which section a row lands in and what follows its
// label.
PlanItem planItem(const std::string& label, bool selected, bool prot = false,
                  const std::string& reason = "") {
  PlanItem it;
  it.Kind = "file";
  it.Label = label;
  it.Path = "/s/" + label;
  it.Operation = "remove";
  it.Selected = selected;
  it.Protected = prot;
  it.Reason = reason;
  return it;
}

// Twelve rows are shown in full; beyond that one summary row stands for the rest. So 13 and 20
// items both give 13 rows, 12 items plus the summary, which counts 13 - 12 = 1 and 20 - 12 = 8
// hidden ones.
TEST(CleanupRows, CappedAtTwelve) {
  const struct {
    int items;
    int rows;
    std::string last;
  } cases[] = {{0, 1, "  (nothing)"},
               {12, 12, "  remove   f11"},
               {13, 13, "  …(1 more; a shows all)"},
               {20, 13, "  …(8 more; a shows all)"}};
  for (const auto& c : cases) {
    std::vector<PlanItem> items;
    CleanupReport rep;
    for (int i = 0; i < c.items; i++) {
      items.push_back(planItem("f" + std::to_string(i), true));
      rep.Items.push_back({.Label = "f" + std::to_string(i), .Operation = "remove", .Result = "removed"});
    }
    const auto rows = cleanupItemLines(items, "  (nothing)");
    EXPECT_EQ(static_cast<int>(rows.size()), c.rows) << c.items;
    EXPECT_EQ(rows.back(), c.last) << c.items;
    const auto report = section(cleanupResultBody(rep), "Report:");
    // An empty plan list still has its placeholder row, while a report without items has no rows
    // at all, hence 0 here where c.rows is 1.
    EXPECT_EQ(report.size(), c.items == 0 ? 0u : static_cast<size_t>(c.rows)) << c.items;
    // Only the summary row reads the same in both lists: a report row also carries a result
    // column, so "  remove   f11" would not match there.
    if (c.items > 12) {
      EXPECT_EQ(report.back(), c.last);
    }
  }
  // A terminal escape sequence inside a reason is dropped before display, so text in a plan cannot
  // restyle the card: "gone", the bold code and " now" come out as "gone now".
  EXPECT_EQ(cleanupItemLines({planItem("x", true, false, "gone\x1b[1m now")}, "")[0],
            "  remove   x — gone now");
}

// The wording of each tier, number by number. Tier 9 is no real tier: it shows the fallback, a
// plain "Cleanup" title with the runtime tier's policy and preservation lines.
TEST(CleanupCards, EachTier) {
  const struct {
    int tier;
    std::string title;
    std::string policyFirst;
    std::string preserve;
    std::string confirmPreserve;
  } cases[] = {
      {1, "Runtime cleanup", "  Runtime artifacts are transient; no backup is taken.",
       "  Models, HF cache, Docker images, system: not touched.",
       "Models, HF cache, Docker images, system packages: not touched."},
      {2, "App-state cleanup", "  Backups are written before any delete.",
       "  Models, HF cache, Docker images, system: not touched.",
       "Models, HF cache, Docker images, system packages: not touched."},
      {3, "Profile cleanup", "  Backups are written before any delete.",
       "  Models, Docker, and host enablement are not touched.",
       "Models, Docker, and host enablement: not touched."},
      {4, "Model/data cleanup", "  Model data is large; no backup is taken.",
       "  Profiles, Docker, and host enablement are not touched.",
       "Profiles, Docker, and host enablement: not touched."},
      {5, "Docker cleanup", "  Containers and images are not backed up.",
       "  Shared upstream images are preserved. Host Intel and Docker enablement is preserved.",
       "Shared upstream images are preserved. Host Intel and Docker enablement is preserved."},
      {6, "System components", "  Nothing is removed; this screen only explains preservation.",
       "  Host Intel and Docker enablement is preserved.",
       "Models, HF cache, Docker images, system packages: not touched."},
      {9, "Cleanup", "  Runtime artifacts are transient; no backup is taken.",
       "  Models, HF cache, Docker images, system: not touched.",
       "Models, HF cache, Docker images, system packages: not touched."},
  };
  for (const auto& c : cases) {
    CleanupPlan p;
    p.Tier = c.tier;
    p.BackupDir = "/s/backups/uninstall-unknown";
    EXPECT_EQ(cleanupTitle(c.tier), c.title);
    EXPECT_EQ(cleanupBackupPolicyLines(p)[0], c.policyFirst) << c.tier;
    EXPECT_EQ(cleanupPreservationLine(c.tier), c.preserve) << c.tier;
    EXPECT_EQ(confirmPreservationLine(c.tier), c.confirmPreserve) << c.tier;
    // These are the tiers whose policy promises a backup before any delete, so their second line
    // must name the directory it goes to.
    if (c.tier == 2 || c.tier == 3) {
      EXPECT_EQ(cleanupBackupPolicyLines(p)[1], "  Backup dir: /s/backups/uninstall-unknown");
    }
  }

  // The whole body is compared, which pins the order of the sections and the blank lines between
  // them. The gate word is set, yet it must not appear, since an empty plan has nothing to
  // confirm.
  CleanupPlan empty;
  empty.Tier = 1;
  empty.Gate = "RUNTIME";
  empty.StateRoot = "/s";
  EXPECT_EQ(cleanupPreviewBody(empty),
            (Strings{"Verdict: nothing to clean.", "Preview only. No changes have been made.", "",
                     "Scope:", "  Tier      : Runtime cleanup", "  State root: /s", "",
                     "Will touch:", "  (nothing)", "", "Protected (never touched):", "  (none)", "",
                     "Backup policy:", "  Runtime artifacts are transient; no backup is taken.",
                     "  Only runtime log pointers and owned runtime are removed.", "",
                     "Confirmation:", "  Nothing to confirm.",
                     "  Models, HF cache, Docker images, system: not touched."}));
  // One row of each kind: selected, protected, and neither. The selected one alone makes the
  // verdict "ready"; the protected one must stay out of the skipped section, which is compared in
  // full.
  CleanupPlan work = empty;
  work.Items = {planItem("logs/", true), planItem("recipes/", false, true, "preserved"),
                planItem("gone", false, false, "absent")};
  work.Notes = {"n1"};
  const auto body = cleanupPreviewBody(work);
  EXPECT_EQ(body[0], "Verdict: ready — review the plan, then confirm.");
  EXPECT_EQ(section(body, "Skipped (absent / foreign):"), (Strings{"  remove   gone — absent"}));
  EXPECT_EQ(section(body, "Confirmation:"),
            (Strings{"  Press enter to confirm; you will type RUNTIME.",
                     "  Models, HF cache, Docker images, system: not touched."}));
  EXPECT_EQ(section(body, "Notes:"), (Strings{"  • n1"}));

  // The verdict and the counts come from the rows alone.
  CleanupReport rep;
  rep.StateRoot = "/s";
  rep.SafetyViolation = true;  // a flag with no row behind it says nothing
  // The blocked row alone produces both the safety verdict and the "blocked 1" count.
  rep.Items = {{.Label = "x", .Operation = "remove", .Result = "blocked"}};
  EXPECT_EQ(cleanupResultBody(rep),
            (Strings{"Verdict: BAD — a safety violation was blocked", "", "State root: /s",
                     "Removed 0 · backed up 0 · kept 0 · skipped 0 · failed 0 · protected 0 · "
                     "blocked 1",
                     "", "Report:", "  remove   blocked    x"}));
  // The safety flag is still set from above, so a verdict that drops to "some items failed", and
  // then to OK below, proves that the flag is not consulted.
  rep.Items = {{.Label = "x", .Operation = "remove", .Result = "failed"}};
  EXPECT_EQ(cleanupResultState(rep), "Verdict: BAD — some items failed");
  rep.Items = {{.Label = "x", .Operation = "remove", .Result = "removed"}};
  rep.BackupPath = "/s/backups/uninstall-20260105-100000";
  EXPECT_EQ(cleanupResultBody(rep)[0], "Verdict: OK — cleanup completed");
  // The backup line follows the counts at index 4. In the body compared above, where no backup
  // path was set, that index holds the blank line before the report.
  EXPECT_EQ(cleanupResultBody(rep)[4], "Backup    : /s/backups/uninstall-20260105-100000");
  EXPECT_EQ(cleanupReportLine({.Label = "logs/", .Operation = "remove", .Result = "backed-up",
                               .Reason = "copied"}),
            "  remove   backed-up  logs/ — copied");
  // The card follows the terminal's width up to a cap of 110 columns.
  EXPECT_EQ(cleanupCardWidth(150), 110);
  EXPECT_EQ(cleanupCardWidth(80), 80);
}

// Opens a tier's screen but does not run the command, which is handed back through cmd. The caller
// can so look at the waiting screen first, or deliver the plan late or twice. The home and runners
// are set before the activation that creates the command.
Model openTier(const std::string& home, const std::string& action, uikit::term::Cmd* cmd) {
  Model m = insttest::InstModel(150);
  m.homeDir = home;
  m.instRunner = nullptr;
  m.cleanupRunner = nullptr;
  *cmd = m.activateItem(item{.key = "x", .label = "tier", .action = action});
  return m;
}

TEST(CleanupScreen, SystemTierIsReadOnly) {
  testkit::TempDir home;
  uikit::term::Cmd cmd;
  Model m = openTier(home.path(), "uninst_tier_system", &cmd);
  ASSERT_TRUE(cmd);
  EXPECT_TRUE(m.cleanupRunning);
  EXPECT_EQ(insttest::CardBody(renderCleanup(m, 150)).back(),
            "Preview only — building the cleanup plan… please wait.");
  m.Update(insttest::RunCmd(cmd));
  ASSERT_TRUE(m.cleanupPlan);
  const auto lines = renderCleanup(m, 150);
  EXPECT_EQ(insttest::FirstWidth(lines), 110);
  EXPECT_TRUE(insttest::Shows(lines, "System cleanup"));
  const auto body = insttest::CardBody(lines);
  EXPECT_EQ(body[0], "Verdict: read-only — host enablement is preserved.");
  EXPECT_NE(std::find(body.begin(), body.end(), "  Tier      : System components"), body.end());
  EXPECT_NE(std::find(body.begin(), body.end(), "  Nothing to confirm."), body.end());
  EXPECT_FALSE(section(body, "Protected (never touched):").empty());
  // With a read-only plan enter does not open the confirmation, and the hints below accordingly
  // offer no "confirm cleanup".
  m.handleKey("enter");
  EXPECT_FALSE(m.cleanupConfirm);
  EXPECT_EQ(m.screenHints(), (Hints{{"r", "rerun"}, {"esc", "back"}, {"?", "help"}, {"q", "quit"}}));
}

// Runs the first tier's command twice, once after the screen was closed and once after another
// tier was opened. Accepting either result would show, and let the user confirm, a plan for a tier
// they are not looking at.
TEST(CleanupScreen, PlanOfAnotherTierIsDropped) {
  testkit::TempDir home;
  uikit::term::Cmd first;
  Model m = openTier(home.path(), "uninst_tier_profiles", &first);
  m.handleKey("esc");
  EXPECT_EQ(m.cleanupAction, "");
  m.Update(insttest::RunCmd(first));
  EXPECT_FALSE(m.cleanupPlan) << "a plan after closing is dropped";
  auto second = m.activateItem(item{.key = "x", .label = "t", .action = "uninst_tier_appstate"});
  m.Update(insttest::RunCmd(first));
  EXPECT_FALSE(m.cleanupPlan) << "another tier's plan is dropped";
  // The dropped message must not end the wait either: the second tier's own plan is still to come.
  EXPECT_TRUE(m.cleanupRunning);
  m.Update(insttest::RunCmd(second));
  ASSERT_TRUE(m.cleanupPlan);
  EXPECT_EQ(m.cleanupPlan->Tier, 2);
  // The preview names the backup directory of the stamp the run will use.
  EXPECT_EQ(m.cleanupStamp.size(), 15u);
  // The last path component is "uninstall-" plus the stamp held in the model. The preview and the
  // run must share that one stamp, or the files would land in a folder other than the one
  // announced.
  EXPECT_EQ(sys::Split(m.cleanupPlan->BackupDir, "/").back(), "uninstall-" + m.cleanupStamp);
}

// An independent reference for the stamp, computed by calendar arithmetic on the system clock,
// which counts in UTC, so the TZ variable has no say in it. 10:00:00 on 5 January 2026 gives
// "20260105-100000": eight digits, a dash and six digits, 15 characters. Flooring to whole days
// keeps the remainder between 0 and 24 hours.
std::string utcStamp(std::chrono::system_clock::time_point t) {
  const auto days = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd(days);
  const std::chrono::hh_mm_ss hms(std::chrono::floor<std::chrono::seconds>(t - days));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02u-%02ld%02ld%02ld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                static_cast<long>(hms.seconds().count()));
  return buf;
}

TEST(CleanupStamp, UTCWhateverTheTimeZone) {
  const char* old = std::getenv("TZ");
  // The value is copied before setenv, which may invalidate the pointer getenv returned.
  // Afterwards old serves only to tell whether TZ was set at all.
  const std::string saved = old ? old : "";
  // In POSIX notation this zone lies 5 hours 45 minutes east of UTC, so a stamp taken from local
  // time would differ in its minutes as well as its hours.
  setenv("TZ", "XST-5:45", 1);
  tzset();
  // The clock may tick over between two calls. Taking the reference on both sides lets the stamp
  // equal either one, so crossing a single second boundary does not fail the test.
  const auto before = utcStamp(std::chrono::system_clock::now());
  const std::string stamp = cleanupStamp();
  const auto after = utcStamp(std::chrono::system_clock::now());
  // The zone belongs to the whole process and other tests share it, so it is put back before the
  // checks. An unset TZ is unset again, as an empty value would mean something else.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_EQ(stamp.size(), 15u);
  EXPECT_TRUE(stamp == before || stamp == after) << stamp << " " << before;
}

// Walks the full path twice: preview, gate word, run. The first run is refused because a file
// appeared after the preview; the second, from a fresh preview, goes through.
TEST(CleanupScreen, OnlyTheConfirmedItemsAreRemoved) {
  testkit::TempDir home;
  home.Write("varnex/profiles/generated/qwen.env", "MODEL=q\n");
  home.Write("varnex/profiles/curated.env", "MODEL=c\n");
  uikit::term::Cmd cmd;
  Model m = openTier(home.path(), "uninst_tier_profiles", &cmd);
  m.Update(insttest::RunCmd(cmd));
  ASSERT_TRUE(m.cleanupPlan && m.cleanupPlan->HasWork());
  EXPECT_EQ(m.screenHints(), (Hints{{"r", "rerun"}, {"enter", "confirm cleanup"}, {"esc", "back"},
                                       {"?", "help"}, {"q", "quit"}}));
  m.handleKey("enter");
  ASSERT_TRUE(m.cleanupConfirm);
  EXPECT_EQ(m.screenHints(), (Hints{{"type", "PROFILES"},
                                    {"enter", "submit"},
                                    {"backspace", "edit"},
                                    {"ctrl+u", "clear"},
                                    {"esc", "cancel"}}));
  auto body = insttest::CardBody(renderCleanup(m, 150));
  EXPECT_EQ(body[0], "CONFIRM PROFILE CLEANUP");
  // Lower case is typed on purpose, since the gate accepts it for PROFILES. The doubled last
  // letter makes nine characters, so a check for a mere prefix would wrongly pass.
  for (const std::string k : {"p", "r", "o", "f", "i", "l", "e", "s", "s"}) m.handleKey(k);
  EXPECT_FALSE(m.handleKey("enter")) << "one extra letter runs nothing";
  EXPECT_TRUE(m.cleanupWarn);
  EXPECT_EQ(insttest::CardBody(renderCleanup(m, 150)).back(), "! Type PROFILES to confirm.");
  // Removing the extra letter leaves "profiles", and the same enter key now returns the command.
  m.handleKey("backspace");
  auto exec = m.handleKey("enter");
  ASSERT_TRUE(exec);
  EXPECT_TRUE(m.cleanupExecuting);
  EXPECT_EQ(insttest::CardBody(renderCleanup(m, 150)).back(), "Cleanup in progress… please wait.");
  m.handleKey("esc");
  EXPECT_TRUE(m.cleanupConfirm) << "the screen cannot be left while the cleanup runs";

  // A profile generated between the confirmation and the execution: the
  // run does nothing and says what changed.
  home.Write("varnex/profiles/generated/late.env", "MODEL=l\n");
  m.Update(insttest::RunCmd(exec));
  ASSERT_TRUE(m.cleanupReport);
  EXPECT_FALSE(m.cleanupExecuting || m.cleanupConfirm);
  body = insttest::CardBody(renderCleanup(m, 150));
  // The words of the card, however it wrapped them.
  const std::string told = sys::Join(sys::Fields(sys::Join(body, " ")), " ");
  EXPECT_TRUE(
      told.starts_with("Verdict: blocked — nothing was done: the plan changed since the "
                       "preview (new: profiles/generated/late.env)"))
      << told;
  EXPECT_TRUE(sys::PathExists(home.Path("varnex/profiles/generated/late.env")));
  EXPECT_TRUE(sys::PathExists(home.Path("varnex/profiles/generated/qwen.env")));
  // A refused run reports no backup path.
  EXPECT_EQ(m.cleanupReport->BackupPath, "");

  // Previewed again and confirmed, it removes both.
  const auto replan = m.handleKey("r");
  ASSERT_TRUE(replan);
  m.Update(insttest::RunCmd(replan));
  ASSERT_TRUE(m.cleanupPlan && m.cleanupPlan->HasWork());
  m.handleKey("enter");
  // The gate word has to be typed in full again; nothing carries over from the first confirmation.
  for (const std::string k : {"p", "r", "o", "f", "i", "l", "e", "s"}) m.handleKey(k);
  exec = m.handleKey("enter");
  ASSERT_TRUE(exec);
  m.Update(insttest::RunCmd(exec));
  ASSERT_TRUE(m.cleanupReport);
  body = insttest::CardBody(renderCleanup(m, 150));
  EXPECT_EQ(body[0], "Verdict: OK — cleanup completed");
  EXPECT_FALSE(sys::PathExists(home.Path("varnex/profiles/generated/late.env")));
  EXPECT_FALSE(sys::PathExists(home.Path("varnex/profiles/generated/qwen.env")));
  // Only generated profiles belong to this tier's work: the curated one outlives a completed run.
  EXPECT_TRUE(sys::PathExists(home.Path("varnex/profiles/curated.env")));
  // The 2 is the first digit of the stamp's year, which rules out a folder without a real stamp
  // such as "uninstall-unknown".
  EXPECT_NE(m.cleanupReport->BackupPath.find("uninstall-2"), std::string::npos)
      << "the backup is named by the run's stamp: " << m.cleanupReport->BackupPath;
  ASSERT_TRUE(m.cleanupPlan);
  EXPECT_EQ(m.cleanupReport->BackupPath, m.cleanupPlan->BackupDir)
      << "the run backs up into the folder its preview named";
  EXPECT_EQ(m.screenHints(), (Hints{{"r", "rerun preview"}, {"esc", "back"}, {"?", "help"}, {"q", "quit"}}));
  // On the result screen enter starts nothing, so a second press cannot repeat the cleanup. Only r
  // goes on, by dropping the report and building a new plan.
  EXPECT_FALSE(m.handleKey("enter"));
  EXPECT_TRUE(m.handleKey("r"));
  EXPECT_FALSE(m.cleanupReport);
  EXPECT_TRUE(m.cleanupRunning);
}

}  // namespace cleanup_test
}  // namespace
}  // namespace varnex::frontend
