// The runtime tier closes only what varnex made and nothing it cannot see:
// a window the user opened in "vllm" keeps the session, and only varnex's
// windows close; a tmux listing that failed for any reason but "no server"
// or "no such session" closes nothing and counts nothing absent, in the
// tier's plan, its execution and the uninstall preview. And the preview's
// tier rows are the tiers' own plans, item for item.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/uninstaller/fakes_test.hpp"
#include "internal/uninstaller/preview.hpp"
#include "internal/uninstaller/tiers_more.hpp"
#include "internal/uninstaller/tiers_runtime.hpp"

namespace varnex::uninstaller {
namespace {
namespace unseen_tmux_test {

using namespace std::chrono_literals;
using testing::FailResult;
using testing::FakeRunner;
using testing::kListWindows;
using testing::kNoTmuxServer;
using testing::OkResult;
using testing::RecordingCleanupRunner;
using testing::StateRoot;
using testing::TmuxSaid;

// Each call starts a new 30 second deadline, so a plan, its execution and a preview each get their
// own time and a slow step cannot use up the next one's.
sys::Context Ctx() { return sys::Context::Background().WithTimeout(30s); }

// A failure that is neither "no server" nor "no such session", so it must read as unseen and never
// as absent. The fakes send it with a trailing newline; the expected rows hold it without one.
const std::string kDenied = "error connecting to /tmp/tmux-1000/default (Permission denied)";

/// Answers the window listing of "vllm" from `windows` in turn, the last
/// one ever after: the windows change between the plan the user saw, the
/// execution's fresh plan and the close itself.
class ChangingWindows final : public FakeRunner {
 public:
  // When this is empty the listing falls through to the base runner and whatever its `results`
  // hold.
  std::vector<CmdResult> windows;
  // Counts only the listings answered from `windows`, so a test can check how often tmux was
  // asked. It is mutable because Run is const.
  mutable size_t asked = 0;

  // Only the exact window listing command is intercepted; every other command goes to the base
  // runner with its canned results.
  CmdResult Run(const sys::Context& ctx, const std::string& name,
                const std::vector<std::string>& args) const override {
    if (sys::CommandText(name, args) == kListWindows && !windows.empty()) {
      // The index stops at the last entry: with two results the first call gets 0, the second 1,
      // and a third gets 1 again. The emptiness test above matters, since size() - 1 would wrap
      // around on an empty vector.
      CmdResult r = windows[std::min(asked, windows.size() - 1)];
      asked++;
      // The base Run is bypassed on this path, so the call is recorded here to keep `calls`
      // complete.
      calls.push_back(kListWindows);
      // `r` is a copy, so stamping the command leaves the stored answer as the test wrote it.
      r.Command = kListWindows;
      return r;
    }
    return FakeRunner::Run(ctx, name, args);
  }
};

/// A host whose Docker answers with no container and whose tmux lists the
/// session "vllm" with `windows` ("0:shell\n…").
void Furnish(FakeRunner& r, const std::string& windows) {
  // Replaces the whole tool table, while the lines below set single results. A test may therefore
  // call this first and then override "tmux ls" or the window listing for its own case.
  r.tools = {{"docker", "/usr/bin/docker"}, {"tmux", "/usr/bin/tmux"}};
  r.results["docker info"] = OkResult("Server Version: 28.2\n");
  // The key has to equal the full command text, so it is built from the installer's own format
  // constant; a copied literal would stop matching once that format changed.
  r.results["docker ps -a --format " + std::string(installer::kContainerListFormat)] = OkResult("");
  r.results["docker images --format " + std::string(installer::kImageListFormat)] = OkResult("");
  // Says 2 windows whatever `windows` holds. The cases with one, three or four windows still
  // expect rows that follow the listing, so this count must not decide anything.
  r.results["tmux ls"] = OkResult("vllm: 2 windows (created Mon Dec 14 13:37:44 2026)\n");
  r.results[kListWindows] = OkResult(windows);
}

/// The rows of what tmux holds: "tmux …" labels only.
template <class Rows>
std::vector<std::string> TmuxRows(const Rows& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    // The trailing space belongs to the match: both "tmux session: …" and "tmux window: …" pass,
    // and the tier's other rows, such as logs, drop out. Order is kept, so comparisons check order
    // too.
    if (row.starts_with("tmux ")) out.push_back(row);
  }
  return out;
}

std::vector<std::string> TmuxCalls(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls) {
    // The prefix covers kill-session and kill-window alike, so an unexpected close of either kind
    // shows up in the comparison.
    if (c.starts_with("tmux kill")) out.push_back(c);
  }
  return out;
}

// Gives the first note that names the session in double quotes. The quotes keep out notes that
// merely mention "vllm-" containers. An empty result means no such note, which the cases use to
// demand silence.
std::string SessionNote(const CleanupPlan& plan) {
  for (const auto& note : plan.Notes) {
    if (sys::Contains(note, "\"vllm\"")) return note;
  }
  return "";
}

// The rule under test: if every window is Varnex's, one kill-session closes them all; one foreign
// window turns that into a kill-window for each of Varnex's, with the session and the rest
// protected. Names must match in full: "debug" is closed while "vllm-server-old" stays, and a
// session holding only "bash" causes no tmux change at all.
TEST(UnseenCleanup, ASessionWithTheUsersWindowsKeepsThemAndClosesVarnexsOnly) {
  const std::string kept =
      "The session \"vllm\" holds windows Varnex did not open (%s): only Varnex's windows are "
      "closed; the session and those windows stay.";
  // Works on a copy, so the template keeps its "%s" for the next case.
  auto keptNote = [&](const std::string& names) {
    std::string note = kept;
    note.replace(note.find("%s"), 2, names);
    return note;
  };
  // In the mixed cases the expected rows have a fixed order: the windows to close, then the
  // preserved session, then the foreign windows in listing order. A change in the order of
  // planning fails here even if the same items are chosen.
  const struct {
    const char* why;
    // One "index:name" line per window. The name is all that follows the colon and may hold a
    // space, as in "3:notes 2".
    std::string windows;
    std::vector<std::string> plan;    ///< its tmux rows
    std::vector<std::string> ran;     ///< what the cleanup runner ran in tmux
    std::vector<std::string> report;  ///< the report's tmux rows
    std::string note;                 ///< the plan's note on the session
  } cases[] = {
      {"the start's two windows",
       "0:shell\n1:vllm-server\n",
       {"tmux session: vllm: close selected (Varnex session (policy-owned); windows: shell, "
        "vllm-server)"},
       {"tmux kill-session -t =vllm"},
       {"tmux session: vllm: removed (session closed)"},
       ""},
      {"and the debug shell's window",
       "0:shell\n1:vllm-server\n2:debug\n",
       {"tmux session: vllm: close selected (Varnex session (policy-owned); windows: shell, "
        "vllm-server, debug)"},
       {"tmux kill-session -t =vllm"},
       {"tmux session: vllm: removed (session closed)"},
       ""},
      {"a window of the user's own",
       "0:shell\n1:vllm-server\n2:mywork\n",
       {"tmux window: vllm:shell: close selected (Varnex window)",
        "tmux window: vllm:vllm-server: close selected (Varnex window)",
        "tmux session: vllm: preserve protected (kept: it holds windows Varnex did not open "
        "(mywork))",
        "tmux window: vllm:mywork: preserve protected (not opened by Varnex; kept)"},
       {"tmux kill-window -t =vllm:=shell", "tmux kill-window -t =vllm:=vllm-server"},
       {"tmux window: vllm:shell: removed (window closed)",
        "tmux window: vllm:vllm-server: removed (window closed)",
        "tmux session: vllm: protected (kept: it holds windows Varnex did not open (mywork))",
        "tmux window: vllm:mywork: protected (not opened by Varnex; kept)"},
       keptNote("mywork")},
      {"two of the user's, one named like ours",
       "0:shell\n1:vllm-server-old\n2:debug\n3:notes 2\n",
       {"tmux window: vllm:shell: close selected (Varnex window)",
        "tmux window: vllm:debug: close selected (Varnex window)",
        "tmux session: vllm: preserve protected (kept: it holds windows Varnex did not open "
        "(vllm-server-old, notes 2))",
        "tmux window: vllm:vllm-server-old: preserve protected (not opened by Varnex; kept)",
        "tmux window: vllm:notes 2: preserve protected (not opened by Varnex; kept)"},
       {"tmux kill-window -t =vllm:=shell", "tmux kill-window -t =vllm:=debug"},
       {"tmux window: vllm:shell: removed (window closed)",
        "tmux window: vllm:debug: removed (window closed)",
        "tmux session: vllm: protected (kept: it holds windows Varnex did not open "
        "(vllm-server-old, notes 2))",
        "tmux window: vllm:vllm-server-old: protected (not opened by Varnex; kept)",
        "tmux window: vllm:notes 2: protected (not opened by Varnex; kept)"},
       keptNote("vllm-server-old, notes 2")},
      {"a session the user made alone",
       "0:bash\n",
       {"tmux session: vllm: preserve protected (kept: it holds windows Varnex did not open "
        "(bash))",
        "tmux window: vllm:bash: preserve protected (not opened by Varnex; kept)"},
       {},
       {"tmux session: vllm: protected (kept: it holds windows Varnex did not open (bash))",
        "tmux window: vllm:bash: protected (not opened by Varnex; kept)"},
       keptNote("bash")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    StateRoot fx;
    FakeRunner read;
    Furnish(read, c.windows);
    // Questions go to `read` and changes go to `mut`, which only records them. Nothing is really
    // closed, and `read` goes on listing the same windows after the run.
    RecordingCleanupRunner mut;
    CleanupOptions opts = fx.Options();
    opts.Read = &read;
    opts.Mut = &mut;

    const CleanupPlan plan = PlanRuntime(Ctx(), opts);
    EXPECT_EQ(TmuxRows(testing::Rows(plan)), c.plan);
    EXPECT_EQ(SessionNote(plan), c.note);
    // Only the selected items are confirmed. Protected rows still have to appear in the report
    // without any confirmation.
    opts.Confirmed = Identities(plan.Selected());
    const CleanupReport rep = ExecuteRuntime(Ctx(), opts);
    // The "=" in the expected targets asks tmux for an exact name. Without it tmux also accepts
    // the start of a name, so "vllm" could reach a session such as "vllm-dev".
    EXPECT_EQ(TmuxCalls(mut.calls), c.ran);
    EXPECT_EQ(TmuxRows(testing::Rows(rep)), c.report);
    EXPECT_EQ(rep.Failed, 0);
  }
}

// Here the host changes between confirmation and execution. An item that appeared since then stops
// the whole run, even work that was confirmed; items that merely vanished do not, and what is left
// of the confirmed plan goes ahead.
TEST(UnseenCleanup, WhatTmuxHoldsIsReadOnceBeforeAnythingIsDone) {
  const std::string own = "0:shell\n1:vllm-server\n";
  const std::string mixed = "0:shell\n1:vllm-server\n2:mywork\n";
  // The confirmed plan held the session as one item. Once "mywork" appears, the fresh plan holds
  // two separate windows instead, and those are the identities reported as new.
  const std::string changed =
      "the plan changed since the preview (new: tmux window: vllm:shell, tmux window: "
      "vllm:vllm-server); preview again, then confirm";
  const struct {
    const char* why;
    std::vector<CmdResult> windows;  ///< the preview's, then the execution's
    std::vector<std::string> ran;
    std::vector<std::string> report;
    // Whether the log file is gone afterwards. It stands for the tier's work outside tmux and
    // shows if the run as a whole was held back or carried on.
    bool removed_log;
  } cases[] = {
      {"a window opened before the execution",
       {OkResult(own), OkResult(mixed)},
       {},
       {"tmux window: vllm:shell: kept (" + changed + ")",
        "tmux window: vllm:vllm-server: kept (" + changed + ")",
        "tmux session: vllm: protected (kept: it holds windows Varnex did not open (mywork))",
        "tmux window: vllm:mywork: protected (not opened by Varnex; kept)"},
       false},
      {"tmux stopped answering before the execution",
       {OkResult(own), TmuxSaid(kDenied + "\n")},
       {},
       {"tmux session: vllm: kept (unseen: tmux did not answer (" + kDenied + "); not closed)"},
       false},
      {"the session closed by hand before the execution",
       {OkResult(own), TmuxSaid("can't find session: vllm\n")},
       {},
       {},
       true},
      {"one of varnex's windows closed by hand",
       {OkResult(mixed), OkResult("0:shell\n2:mywork\n")},
       {"tmux kill-window -t =vllm:=shell"},
       {"tmux window: vllm:shell: removed (window closed)",
        "tmux session: vllm: protected (kept: it holds windows Varnex did not open (mywork))",
        "tmux window: vllm:mywork: protected (not opened by Varnex; kept)"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    StateRoot fx;
    fx.Write("logs/current.log", "served\n");
    ChangingWindows read;
    // The empty listing is never served: `read.windows` is filled next and answers first.
    Furnish(read, "");
    read.windows = c.windows;
    RecordingCleanupRunner mut;
    CleanupOptions opts = fx.Options();
    opts.Read = &read;
    opts.Mut = &mut;
    // This plan uses up the first listing, so the execution below gets the second. Planning once
    // more in between would shift the answers and break the case.
    opts.Confirmed = Identities(PlanRuntime(Ctx(), opts).Selected());
    const CleanupReport rep = ExecuteRuntime(Ctx(), opts);
    EXPECT_EQ(TmuxCalls(mut.calls), c.ran);
    EXPECT_EQ(TmuxRows(testing::Rows(rep)), c.report);
    EXPECT_EQ(rep.Failed, 0);
    EXPECT_EQ(fx.Exists("logs/current.log"), !c.removed_log);
    // The execution asked tmux for the windows once, before any change.
    EXPECT_EQ(read.asked, 2u);
  }
}

// Separates three outcomes: tmux answered, tmux said there is no server or session, and tmux
// failed to answer. The second still lets the rest of the tier run; the third blocks everything.
TEST(UnseenCleanup, ATmuxListingThatFailedClosesNothingAndCountsNothingAbsent) {
  const CmdResult session = OkResult("vllm: 2 windows (created Mon Dec 14 13:37:44 2026)\n");
  CmdResult timed_out = FailResult(-1, "tmux timed out after 48s");
  const std::string unseen_row =
      "tmux session: vllm: close kept (unseen: tmux did not answer (%s); "
      "not closed)";
  const std::string unseen_reason =
      "tmux did not answer (%s), so the session \"vllm\" and its windows cannot be seen; "
      "nothing is stopped, closed or removed until it answers";
  const std::string unseen_note = "Blocked: " + unseen_reason + ".";
  // Takes the template by value, so it can be filled again for each case. The text must contain
  // "%s", as replace throws when the position is not found.
  auto fill = [](std::string text, const std::string& said) {
    return text.replace(text.find("%s"), 2, said);
  };
  const struct {
    const char* why;
    // `windows` is left at its default where `ls` already settles the case, because there is no
    // session seen whose windows could be listed.
    CmdResult ls, windows;
    std::string said;     ///< tmux's words when unseen; "" when it answered
    // False when `ls` itself failed, but true when only the window listing failed, since `ls` had
    // already shown the session.
    bool session;         ///< the session is there (the preview's TmuxSession)
    std::string warning;  ///< the preview's tmux warning; "" for none
  } cases[] = {
      {"answered", session, OkResult("0:shell\n1:vllm-server\n"), "", true, ""},
      {"no server (no socket)",
       TmuxSaid(kNoTmuxServer),
       {},
       "",
       false,
       "tmux server not running; no Varnex session"},
      {"no server (a socket nobody serves)",
       TmuxSaid("no server running on /tmp/tmux-1000/default\n"),
       {},
       "",
       false,
       "tmux server not running; no Varnex session"},
      {"no session named exactly vllm", OkResult("vllm-dev: 1 windows\n"), {}, "", false, ""},
      {"the session closed before its windows were listed", session,
       TmuxSaid("can't find session: vllm\n"), "", false, ""},
      {"ls: a socket this user may not reach",
       TmuxSaid(kDenied + "\n"),
       {},
       kDenied,
       false,
       "tmux did not answer (" + kDenied + "); the session \"vllm\" is unseen"},
      {"ls: timed out",
       timed_out,
       {},
       "tmux timed out after 48s",
       false,
       "tmux did not answer (tmux timed out after 48s); the session \"vllm\" is unseen"},
      {"windows: the server died mid-answer", session, TmuxSaid("server exited unexpectedly\n"),
       "server exited unexpectedly", true,
       "tmux did not list the windows of \"vllm\" (server exited unexpectedly); they are "
       "unseen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    StateRoot fx;
    fx.Write("logs/current.log", "served\n");
    FakeRunner read;
    Furnish(read, "");
    read.results["tmux ls"] = c.ls;
    read.results[kListWindows] = c.windows;
    RecordingCleanupRunner mut;
    CleanupOptions opts = fx.Options();
    opts.Read = &read;
    opts.Mut = &mut;

    const CleanupPlan plan = PlanRuntime(Ctx(), opts);
    const bool unseen = !c.said.empty();
    // A session that is there but whose windows are unseen must not be closed: for the server that
    // died mid-answer this is true && !true, so false.
    const bool closes = c.session && !unseen;
    std::vector<std::string> want;
    if (unseen) want.push_back(fill(unseen_row, c.said));
    if (closes) {
      want.push_back(
          "tmux session: vllm: close selected (Varnex session (policy-owned); windows: shell, "
          "vllm-server)");
    }
    EXPECT_EQ(TmuxRows(testing::Rows(plan)), want);
    EXPECT_EQ(SessionNote(plan), unseen ? fill(unseen_note, c.said) : "");
    // What tmux holds unseen, the server's window may be among it: nothing
    // is done, not even what needs no tmux.
    EXPECT_EQ(plan.HasWork(), !unseen);
    if (unseen) {
      // The same reason appears in the plan's note, wrapped as "Blocked: … .", so a change of
      // wording has to reach both.
      EXPECT_EQ(plan.BlockReason, fill(unseen_reason, c.said));
    }

    // Every row confirmed, as if from a moment before when all was seen.
    opts.Confirmed = Identities(plan.Items);
    const CleanupReport rep = ExecuteRuntime(Ctx(), opts);
    EXPECT_EQ(TmuxCalls(mut.calls), closes ? std::vector<std::string>{"tmux kill-session -t =vllm"}
                                           : std::vector<std::string>{});
    EXPECT_EQ(rep.Failed, 0);
    // The log needs no tmux, yet it survives when tmux is unseen. In all the other cases,
    // including those without a session, it is removed.
    EXPECT_EQ(fx.Exists("logs/current.log"), unseen);
    // Blocked is a state of its own and not a failure, which is why the failed count above is zero
    // here as well.
    EXPECT_EQ(SummarizeRun(rep.Items).State, unseen ? RunState::kBlocked : RunState::kDone);

    const UninstallPreview p = Preview(Ctx(), {.Home = fx.Home(), .Read = &read});
    EXPECT_EQ(p.Runtime.TmuxUnseen, c.said);
    EXPECT_EQ(p.Runtime.TmuxSession, c.session);
    // Follows the success of "tmux ls" alone: false for "no server" although that counts as an
    // answer, and true when only the window listing failed.
    EXPECT_EQ(p.Runtime.TmuxAvailable, c.ls.Success);
    std::vector<std::string> warnings;
    for (const auto& w : p.Runtime.Warnings) {
      // Other parts of the host may add warnings of their own, so only those that mention tmux are
      // compared.
      if (sys::Contains(w, "tmux")) warnings.push_back(w);
    }
    EXPECT_EQ(warnings,
              c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
    // The runtime row is the tier's plan: a session is planned only when seen.
    const TierSummary& t1 = p.Tiers[installer::kTierRuntime - 1];
    bool planned_session = false;
    for (const auto& item : t1.Planned) {
      planned_session = planned_session || item.Kind == installer::kKindTmuxSession;
    }
    EXPECT_EQ(planned_session, closes);
    EXPECT_EQ(t1.Total, static_cast<int>(t1.Planned.size()));
  }
}

// Preview and tiers must not drift apart: each preview row is compared with a plan made separately
// by PlanTier from the same host and state.
TEST(UnseenCleanup, ThePreviewListsWhatEachTierPlansItemForItem) {
  const std::string tuned = "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-gdnfix";
  const std::string eager = "local/llm-scaler-vllm:b8.3.1-eager-v3";
  const struct {
    const char* why;
    bool manifest;
    std::string windows;
  } cases[] = {
      {"no manifest, the start's windows", false, "0:shell\n1:vllm-server\n"},
      {"a valid manifest, a window of the user's own", true, "0:shell\n1:vllm-server\n2:mywork\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    StateRoot fx;
    if (c.manifest) testing::WriteEmptyManifest(fx);
    fx.Write("logs/current.log");
    fx.Write("hardware.env");
    fx.Write("profiles/generated/a.env", "MODEL=a\n");
    fx.Write(".current_profile", fx.Path("profiles/generated/a.env") + "\n");
    fx.dir().Write("varnex-models/org__model/config.json", "{}");
    // Containers are given as "name|image|state" and images as "tag|size". The postgres container
    // and the intel and busybox images are there to be left out: the expected labels below do not
    // include them.
    FakeRunner read = testing::HostRunner(
        "vllm: 3 windows\n", {"vllm-a|img|running", "postgres|postgres:16|running"},
        {tuned + "|9GB", eager + "|2.75MB", "intel/llm-scaler-vllm:0.14.0-b8.3.1|20GB",
         "busybox:latest|4MB"});
    read.results[kListWindows] = OkResult(c.windows);

    const UninstallPreview p = Preview(Ctx(), {.Home = fx.Home(), .Read = &read});
    // An assertion that ends the test, because the Docker row is fetched by index further down.
    ASSERT_EQ(p.Tiers.size(), 6u);
    for (const auto& row : p.Tiers) {
      SCOPED_TRACE("tier " + std::to_string(row.Tier));
      CleanupOptions opts = fx.Options("");
      opts.Read = &read;
      const CleanupPlan plan = PlanTier(Ctx(), row.Tier, opts);
      EXPECT_EQ(row.Planned, plan.Selected());
      // Total counts the selected items only; protected ones are counted apart, so the two numbers
      // never overlap.
      EXPECT_EQ(row.Total, static_cast<int>(plan.Selected().size()));
      EXPECT_EQ(row.Protected, static_cast<int>(plan.ProtectedItems().size()));
    }
    // The case of the report: the Docker row counts the tuned image its
    // tier removes.
    const TierSummary& docker = p.Tiers[installer::kTierDocker - 1];
    std::vector<std::string> labels;
    for (const auto& item : docker.Planned) labels.push_back(item.Label);
    // Checks order and completeness: the container first, then the images as listed, and nothing
    // more.
    EXPECT_THAT(labels,
                ::testing::ElementsAre("container vllm-a", "image " + tuned, "image " + eager));
  }
}

// Contains compares a whole note, so the sentence must match word for word while other notes may
// stand beside it.
TEST(UnseenCleanup, TheDockerTiersNoteNamesEveryKindItRemoves) {
  StateRoot fx;
  const CleanupPlan plan = PlanDocker(Ctx(), fx.Options());
  EXPECT_THAT(plan.Notes, ::testing::Contains("Only exact vllm- containers, local eager images "
                                              "and known tuned runtime images."));
}

}  // namespace unseen_tmux_test
}  // namespace
}  // namespace varnex::uninstaller
