// A verdict says what was done: the result card's verdict, tone and counts
// come from the report's rows alone (OK only when nothing was kept, failed
// or refused), the tier preview lists what a block keeps apart from what is
// absent, and the uninstall preview's counts are the rows it shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <memory>
#include <string>
#include <vector>

#include "internal/frontend/install/cleanup.hpp"
#include "internal/frontend/install/install_test_support_test.hpp"
#include "internal/frontend/install/uninst.hpp"
#include "internal/installer/fake_runner_test.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace install_verdict_test {
namespace {

using installer::testing::OkResult;
using insttest::RunCmd;
using uninstaller::CleanupReport;
using uninstaller::ReportItem;
using Strings = std::vector<std::string>;

// Label and operation are fixed, so the cases differ only in result, reason and the two flags.
// BackedUp is separate from the result: a "removed" row may carry it and then counts under both.
ReportItem Row(const std::string& result, const std::string& reason = "", bool is_protected = false,
               bool backed_up = false) {
  return {.Label = "x",
          .Operation = "remove",
          .Result = result,
          .Protected = is_protected,
          .Reason = reason,
          .BackedUp = backed_up};
}

// The counts are not a partition of the rows: Row("backed-up", "", true) adds one to backed up and
// one to protected, and three removed rows with BackedUp set read as Removed 3 and backed up 3.
// The verdict follows an order of severity: a blocked row outweighs a failed one, a failed row
// outweighs a kept one, and a kept row beside a removed one makes it partly done.
TEST(CleanupVerdict, TheVerdictToneAndCountsComeFromTheRows) {
  // Also decides the headline check at the end of the loop, where the nothing-to-clean verdict
  // counts as a different line although it is OK too.
  const std::string ok = "Verdict: OK — cleanup completed";
  const struct {
    const char* why;
    std::vector<ReportItem> rows;
    std::string line;
    // In these cases 1 goes with OK, 2 with blocked or partly done, and 3 with BAD.
    int tone;
    std::string counts;
  } cases[] = {
      {"everything done",
       {Row("removed"), Row("backed-up", "", true)},
       ok,
       1,
       "Removed 1 · backed up 1 · kept 0 · skipped 0 · failed 0 · protected 1 · blocked 0"},
      {"removed after their backups: each copy counted",
       {Row("removed", "backed up, then removed", false, true),
        Row("removed", "backed up, then removed", false, true),
        Row("removed", "backed up, then removed", false, true)},
       ok,
       1,
       "Removed 3 · backed up 3 · kept 0 · skipped 0 · failed 0 · protected 0 · blocked 0"},
      {"nothing left to do",
       {Row("skipped", "already absent"), Row("protected", "", true)},
       "Verdict: OK — nothing to clean; everything was already done",
       1,
       "Removed 0 · backed up 0 · kept 0 · skipped 1 · failed 0 · protected 1 · blocked 0"},
      {"a blocked tier",
       {Row("kept", "kept while tmux does not answer (lost server)"),
        Row("kept", "kept while tmux does not answer (lost server)")},
       "Verdict: blocked — nothing was done: kept while tmux does not answer (lost server)",
       2,
       "Removed 0 · backed up 0 · kept 2 · skipped 0 · failed 0 · protected 0 · blocked 0"},
      {"partly done",
       {Row("removed"), Row("kept", "read by the running server vllm-a")},
       "Verdict: partly done — 1 item(s) kept: read by the running server vllm-a",
       2,
       "Removed 1 · backed up 0 · kept 1 · skipped 0 · failed 0 · protected 0 · blocked 0"},
      {"a failure beside a kept item",
       {Row("failed", "removal failed"), Row("kept", "held")},
       "Verdict: BAD — some items failed",
       3,
       "Removed 0 · backed up 0 · kept 1 · skipped 0 · failed 1 · protected 0 · blocked 0"},
      {"a refusal outweighs a failure",
       {Row("failed"), Row("blocked", "outside")},
       "Verdict: BAD — a safety violation was blocked",
       3,
       "Removed 0 · backed up 0 · kept 0 · skipped 0 · failed 1 · protected 0 · blocked 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    CleanupReport r;
    r.Items = c.rows;
    // Counters and flags that disagree with the rows say nothing.
    r.Removed = 7;
    r.Failed = 0;
    // The last case holds a blocked row while this flag denies it, so its verdict has to come from
    // the row.
    r.SafetyViolation = false;
    const CleanupVerdict v = cleanupResultVerdict(r);
    EXPECT_EQ(v.line, c.line);
    EXPECT_EQ(v.tone, c.tone);
    EXPECT_EQ(v.counts, c.counts);
    EXPECT_EQ(cleanupResultState(r), c.line);
    const Strings body = cleanupResultBody(r, true);
    EXPECT_EQ(body[0], c.line);
    EXPECT_EQ(body[3], c.counts);
    // The report's own headline agrees.
    uninstaller::recount(r);
    // The counters were set wrong on purpose above, so the recount has to come before the notes
    // are asked for.
    const auto notes = uninstaller::executionNotes(r);
    // Comparing two truth values checks both directions: the headline must appear for the plain OK
    // line and must be absent for the other verdicts.
    EXPECT_EQ(notes.front() == "Cleanup completed.", c.line == ok) << notes.front();
  }
}

// The plan is filled in by hand, with no runner or disk behind it, so the test covers just how the
// body sorts items into sections.
TEST(CleanupVerdict, AKeptItemIsListedAsKeptNotAsSkipped) {
  uninstaller::CleanupPlan p;
  p.Tier = 1;
  p.Gate = "RUNTIME";
  p.StateRoot = "/s";
  p.BlockReason = "tmux did not answer (lost server)";
  p.Items = {
      {.Kind = "tmux-session",
       .Label = "tmux session: vllm",
       .Operation = "close",
       .Kept = true,
       .Reason = "kept while tmux does not answer (lost server)"},
      {.Kind = "file",
       .Label = "logs/current.log",
       .Operation = "remove",
       .Protected = false,
       .Kept = true,
       .Reason = "kept while tmux does not answer (lost server)"},
      {.Kind = "file", .Label = "logs/last_launch.env", .Operation = "remove", .Reason = "absent"},
      {.Kind = "file",
       .Label = "config.env",
       .Operation = "backup",
       .Protected = true,
       .Kept = true,
       .Reason = "kept while tmux does not answer (lost server)"},
  };
  const Strings body = cleanupPreviewBody(p, true);
  EXPECT_EQ(body[0], "Verdict: blocked — tmux did not answer (lost server).");
  EXPECT_EQ(
      insttest::section(body, "Kept (not acted on now):"),
      (Strings{"  close    tmux session: vllm — kept while tmux does not answer (lost server)",
               "  remove   logs/current.log — kept while tmux does not answer (lost server)",
               "  backup   config.env — kept while tmux does not answer (lost server)"}));
  // This item has neither Kept nor Protected set, so it stays under skipped even though the tier
  // as a whole is blocked.
  EXPECT_EQ(insttest::section(body, "Skipped (absent / foreign):"),
            (Strings{"  remove   logs/last_launch.env — absent"}));
  // config.env is both Protected and Kept. Kept wins: the item is listed once, above, and this
  // section shows its placeholder.
  EXPECT_EQ(insttest::section(body, "Protected (never touched):"), (Strings{"  (none)"}));
}

// The cast throws std::bad_any_cast when the command answers with another message type, so a wrong
// message fails the test instead of yielding a default value.
template <class T>
T Result(const uikit::term::Cmd& cmd) {
  return std::any_cast<T>(RunCmd(cmd));
}

// The number after `label` in the line that begins with it.
int CountIn(const Strings& body, const std::string& label) {
  for (const auto& l : body) {
    // The label includes its column padding, so the rest starts at the number; stoi stops at the
    // first character that is not a digit, and later text on the line does no harm.
    if (l.starts_with(label)) return std::stoi(l.substr(label.size()));
  }
  // Records the failure and goes on; the -1 returned next cannot equal a row count, so the
  // caller's comparison fails too.
  ADD_FAILURE() << "no line " << label;
  return -1;
}

// The number after `word` and a blank in the line that begins with `label`.
int CountAfter(const Strings& body, const std::string& label, const std::string& word) {
  for (const auto& l : body) {
    if (!l.starts_with(label)) continue;
    const size_t at = l.find(word + " ");
    // For "protected 4" the offset is the match plus 9 for the word plus 1 for the blank, and stoi
    // reads 4. A line with the label but without the word does not end the search.
    if (at != std::string::npos) return std::stoi(l.substr(at + word.size() + 1));
  }
  ADD_FAILURE() << "no " << word << " in " << label;
  return -1;
}

// Runs the preview command on a scripted host and counts the rows in the printed text, not in the
// plan, so the summary numbers are held against what the user sees.
TEST(UninstallCounts, TheCountsAreTheRowsShown) {
  const std::string tuned = "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-gdnfix";
  const struct {
    const char* why;
    bool manifest;
    bool serving;  ///< vllm-a is a Varnex server that runs
  } cases[] = {
      {"no manifest, nothing serving", false, false},
      {"a manifest, nothing serving", true, false},
      {"a manifest, A serving", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::TempDir home;
    if (c.manifest) {
      home.Write("varnex/install-manifest.json",
                 R"({"schemaVersion": 1, "artifacts": [{"kind": "dir", "path": ")" +
                     home.Path("varnex/logs") + R"(", "tier": 2, "createdByUs": true}]})");
    }
    home.Write("varnex/config.env", "MODEL_ROOT_HOST=" + home.Path("varnex-models") + "\n");
    home.Write("varnex/logs/current.log", "x\n");
    home.Write("varnex/hardware.env", "X=1\n");
    home.Write("varnex/profiles/generated/a.env", "MODEL=a\n");
    home.Write("varnex-models/org__model/config.json", "{}");
    auto read = std::make_shared<installer::testing::FakeRunner>();
    read->tools = {{"docker", "/usr/bin/docker"}, {"tmux", "/usr/bin/tmux"}};
    read->results["tmux ls"] = OkResult("vllm: 2 windows\n");
    // The fake runner's answers are keyed by the whole command line, so the keys are built from
    // the installer's own format constants and follow them when they change.
    read->results["tmux list-windows -t =vllm -F " + std::string(installer::kWindowListFormat)] =
        OkResult("0:shell\n1:vllm-server\n");
    read->results["docker info"] = OkResult("Server Version: 28\n");
    // The container runs in all three cases; with the image "img" and empty label fields it does
    // not pass for a Varnex server.
    const std::string image = c.serving ? "intel/llm-scaler-vllm:0.14.0-b8.3.1" : "img";
    read->results["docker ps -a --format " + std::string(installer::kContainerListFormat)] =
        OkResult("c0|vllm-a|" + image + "|running\n");
    read->results["docker ps -a --format " + std::string(installer::kOwnedContainerListFormat)] =
        OkResult("c0|vllm-a|" + image + "|running|||\n");
    // Read through the mount, the labelled path /models/org__model is varnex-models/org__model in
    // the temporary home, the model written above.
    read->results["docker container inspect --format " +
                  std::string(installer::kServerInspectFormat) + " vllm-a"] =
        OkResult(R"({"labels":{"org.varnex.model":"/models/org__model"},"mounts":[{"Source":")" +
                 home.Path("varnex-models") + R"(","Destination":"/models"}]})");
    read->results["docker images --format " + std::string(installer::kImageListFormat)] =
        OkResult(tuned + "|i1|9GB\n");
    const std::shared_ptr<const installer::Runner> runner = read;
    const auto p = Result<uninstResultMsg>(runUninstPreviewCmd(home.path(), runner,
                                                               home.Path("no/config.toml"),
                                                               home.Path("no/daemon.json")))
                       .result;
    const Strings body = uninstBody(p, true);

    // The rows under the tiers, default scope (t1, t2) and the others.
    int in_default = 0, others = 0;
    // Holds the digit of the last tier row seen, so the deeper-indented rows after it are credited
    // to that tier. In "  t5 " the digit is at index 3, which works for one-digit tiers.
    std::string tier;
    for (const auto& l : insttest::section(body, "Tier summary:")) {
      if (l.starts_with("  t")) {
        tier = l.substr(3, 1);
      } else if (l.starts_with("      ")) {
        (tier == "1" || tier == "2" ? in_default : others)++;
      }
    }
    EXPECT_EQ(CountIn(body, "  Default-selected : "), in_default);
    EXPECT_EQ(CountIn(body, "  Opt-in           : "), others);
    int is_protected = 0, blocked = 0;
    for (const auto& l : insttest::section(body, "Protected / blocked:")) {
      if (l.starts_with("  protected")) ++is_protected;
      if (l.starts_with("  blocked")) ++blocked;
    }
    EXPECT_EQ(CountAfter(body, "  Opt-in           : ", "protected"), is_protected);
    EXPECT_EQ(CountAfter(body, "  Opt-in           : ", "blocked"), blocked);
    // A running server blocks the tiers that would strand it, and the next
    // action says the way out.
    const Strings notes = insttest::section(body, "Notes / next action:");
    // Fatal on purpose: back() on an empty vector below would be undefined behaviour.
    ASSERT_FALSE(notes.empty());
    if (c.serving) {
      // No profile is active: Stop / unload model would not reach vllm-a.
      EXPECT_EQ(notes.back(),
                "  → App-state cleanup, Profile cleanup: stop the server first: Runtime cleanup "
                "(no profile is active, so Stop / unload model does not reach it).");
      // Without this, a preview that blocked nothing would still pass the equality above as 0
      // against 0.
      EXPECT_GT(blocked, 0);
    }
  }
}

}  // namespace
}  // namespace install_verdict_test
}  // namespace varnex::frontend
