/*
 * Tests the fix run through its four outcomes: blocked, sudo failed, all applied, and commands run
 * with failures. Most cases hand ExecuteFix a plan built by hand and a fake runner that records
 * passwords and command lines, so they can prove what was not run as well as what was. The
 * password test goes through the real runner and a scripted sudo on PATH instead. It follows the
 * typed password through standard input, arguments and report texts.
 */
#include "internal/pciefix/execute.hpp"

#include <gtest/gtest.h>

#include <map>

#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::pciefix {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace execute_test {

using namespace std::chrono_literals;

sys::Context Ctx() { return sys::Context::Background().WithTimeout(20s); }

// Passed in as the start stamp and expected back unchanged in both stamps of the report, so no
// clock is involved.
const std::string kStamp = "2026-01-05T10:00:00Z";

// Spelled out here instead of shared with the code, so a change of the sentence shown to the user
// fails a test.
const std::string kApplyNote =
    "PCIe downgrade flag applied. A full shutdown / cold boot may be required.";
const std::string kFailNote =
    "one or more devices failed; see the per-device details above. No cold power-cycle should be "
    "performed until the failure is resolved.";

// A ready plan whose cards "0", "1" and "2" are selectable; "3" is listed
// but did not answer its query.
Plan ReadyPlan() {
  Plan p;
  p.XPUSmiPresent = true;
  p.State = std::string(kStateReady);
  for (const std::string id : {"0", "1", "2", "3"}) {
    Device d;
    d.ID = id;
    d.ConfigQueried = true;
    // Card "3" stays in Devices but not in Selectable, which lets the tests tell a listed card
    // from an allowed one.
    d.ConfigOK = id != "3";
    p.Devices.push_back(d);
    if (d.ConfigOK) p.Selectable.push_back(id);
  }
  return p;
}

CmdResult Ok() {
  CmdResult r;
  r.Success = true;
  r.ExitCode = 0;
  return r;
}

// Success keeps its default value. The case with neither error text nor standard error depends on
// that to count as a failure.
CmdResult Failed(int code, const std::string& err, const std::string& stderr_text) {
  CmdResult r;
  r.ExitCode = code;
  r.Err = err;
  r.Stderr = stderr_text;
  return r;
}

// Records what it was asked; the answers are scripted by card id.
class FakeRunner final : public Runner {
 public:
  // Authentication succeeds unless a test replaces this.
  CmdResult auth = Ok();
  std::map<std::string, CmdResult> by_id;  // unknown ids succeed
  // Mutable because the overridden methods are const but still have to record their calls.
  mutable std::vector<std::string> passwords;
  mutable std::vector<std::string> runs;

  CmdResult Authenticate(const sys::Context&, std::string_view password) const override {
    passwords.emplace_back(password);
    CmdResult r = auth;
    // Set on the copy after the scripted answer is taken, so a case need not fill in the command
    // text.
    r.Command = std::string(kAuthCommandText);
    return r;
  }
  CmdResult Run(const sys::Context&, const std::string& name,
                const std::vector<std::string>& args) const override {
    runs.push_back(sys::CommandText(name, args));
    CmdResult r = Ok();
    // The downgrade call has seven arguments: -n, xpu-smi, config, -d, the id, --pciedowngrade and
    // 0. The id is therefore args[4]. A call of another length falls through to success, so a
    // changed argument list would make the scripted failures vanish.
    if (args.size() == 7) {
      if (auto it = by_id.find(args[4]); it != by_id.end()) r = it->second;
    }
    r.Command = sys::CommandText(name, args);
    return r;
  }
};

TEST(ExecuteFix, Blocked) {
  Plan unsupported = ReadyPlan();
  unsupported.State = std::string(kStateUnsupported);
  Plan ready_without_cards = ReadyPlan();
  // The state still says ready, but Ready() also wants a selectable card. The report's reason is
  // then the plain state, "ready".
  ready_without_cards.Selectable.clear();
  struct Case {
    std::string name;
    Plan plan;
    std::vector<std::string> selected;
    bool with_runner;
    std::string reason, note;
  };
  // Each case passes the checks before the one it aims at. The ids "0 " and "00" show that the
  // match is exact, with no trimming and no numeric compare; "3" is listed in the plan and "9" is
  // unknown to it.
  const std::vector<Case> cases = {
      {"unsupported plan",
       unsupported,
       {"0"},
       true,
       "unsupported",
       "no eligible target devices; nothing was changed."},
      {"ready state but nothing selectable",
       ready_without_cards,
       {"0"},
       true,
       "ready",
       "no eligible target devices; nothing was changed."},
      {"empty selection",
       ReadyPlan(),
       {},
       true,
       "no cards selected",
       "select at least one card; nothing was changed."},
      {"only ids the plan does not allow",
       ReadyPlan(),
       {"3", "9", "0 ", "00"},
       true,
       "no cards selected",
       "select at least one card; nothing was changed."},
      {"no runner",
       ReadyPlan(),
       {"0"},
       false,
       "no mutation runner",
       "no mutation runner; nothing was changed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRunner runner;
    Report rep =
        ExecuteFix(Ctx(), c.plan, c.selected, "pw", c.with_runner ? &runner : nullptr, kStamp);
    EXPECT_TRUE(rep.Blocked);
    EXPECT_FALSE(rep.SudoFailed);
    EXPECT_EQ(rep.Reason, c.reason);
    EXPECT_EQ(rep.Notes, std::vector<std::string>{c.note});
    EXPECT_EQ(rep.StartedAt, kStamp);
    EXPECT_EQ(rep.CompletedAt, kStamp);
    EXPECT_TRUE(rep.Devices.empty());
    EXPECT_FALSE(rep.Mutated);
    EXPECT_FALSE(rep.AllApplied());
    // A blocked run must not hand over the password, not just skip the card commands.
    EXPECT_TRUE(runner.passwords.empty());
    EXPECT_TRUE(runner.runs.empty());
  }
}

TEST(ExecuteFix, SudoFailed) {
  struct Case {
    std::string name;
    CmdResult auth;
    bool answered;       // sudo ran to its end and refused
    std::string detail;  // why, in sudo's or the runner's words
  };
  CmdResult success_with_text = Ok();
  // Success with an error text: ExecuteFix looks at both, and the exit code 0 leaves SudoAnswered
  // false.
  success_with_text.Err = "sudo timed out after 3m0s";
  const std::vector<Case> cases = {
      {"wrong password", Failed(1, "sudo exited with status 1", "Sorry, try again.\n"), true,
       "Sorry, try again."},
      // Only a sudo that answered has judged the password.
      {"sudo missing", Failed(-1, "sudo not found on PATH", ""), false, "sudo not found on PATH"},
      {"sudo hung", Failed(-1, "sudo timed out after 3m0s", ""), false,
       "sudo timed out after 3m0s"},
      {"an error text outranks success", success_with_text, false, "sudo timed out after 3m0s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRunner runner;
    runner.auth = c.auth;
    Report rep = ExecuteFix(Ctx(), ReadyPlan(), {"0", "1"}, "pw", &runner, kStamp);
    EXPECT_TRUE(rep.SudoFailed);
    EXPECT_FALSE(rep.Blocked);
    EXPECT_EQ(rep.Reason, "sudo authentication failed");
    EXPECT_EQ(rep.SudoAnswered, c.answered);
    // Sudo's own complaint is preferred where there is one: "Sorry, try again." replaces "sudo
    // exited with status 1". With an empty standard error the runner's text is used.
    EXPECT_EQ(rep.SudoDetail, c.detail);
    EXPECT_EQ(rep.Notes, std::vector<std::string>{
                             "Sudo authentication failed. No PCIe fix commands were run."});
    EXPECT_TRUE(rep.Devices.empty());
    EXPECT_EQ(rep.Applied, 0);
    EXPECT_EQ(rep.Failed, 0);
    EXPECT_FALSE(rep.AllApplied());
    // One entry means a single attempt; a refused password is not sent again.
    EXPECT_EQ(runner.passwords, std::vector<std::string>{"pw"});
    EXPECT_TRUE(runner.runs.empty());
  }
}

TEST(ExecuteFix, AllApplied) {
  FakeRunner runner;
  // The selection's order is kept; ids the plan does not allow are dropped.
  Report rep = ExecuteFix(Ctx(), ReadyPlan(), {"2", "3", "0", "7"}, "pw", &runner, kStamp);
  // One authentication serves both cards.
  EXPECT_EQ(runner.passwords, std::vector<std::string>{"pw"});
  // The commands really run carry -n, so sudo fails instead of asking for a password. The command
  // stored in the report below leaves -n out, and the two forms are checked separately.
  EXPECT_EQ(runner.runs, (std::vector<std::string>{
                             "sudo -n xpu-smi config -d 2 --pciedowngrade 0",
                             "sudo -n xpu-smi config -d 0 --pciedowngrade 0",
                         }));
  EXPECT_EQ(rep.Devices, (std::vector<DeviceResult>{
                             {"2", "sudo xpu-smi config -d 2 --pciedowngrade 0", "applied", ""},
                             {"0", "sudo xpu-smi config -d 0 --pciedowngrade 0", "applied", ""},
                         }));
  EXPECT_EQ(rep.Applied, 2);
  EXPECT_EQ(rep.Failed, 0);
  EXPECT_TRUE(rep.Mutated);
  EXPECT_FALSE(rep.Blocked);
  EXPECT_FALSE(rep.SudoFailed);
  EXPECT_EQ(rep.Reason, "");
  EXPECT_TRUE(rep.AllApplied());
  EXPECT_EQ(rep.Notes, std::vector<std::string>{kApplyNote});
}

TEST(ExecuteFix, PartlyApplied) {
  struct Case {
    std::string name;
    CmdResult second;
    std::string detail;
  };
  // The four cases walk through the branches of failureDetail: both texts joined, either one
  // alone, and the fixed fallback. Padding and the final newline must be trimmed away.
  const std::vector<Case> cases = {
      {"error and standard error",
       Failed(1, "sudo exited with status 1", "  Error: device is busy\n"),
       "sudo exited with status 1: Error: device is busy"},
      {"error only", Failed(-1, "sudo timed out after 3m0s", ""), "sudo timed out after 3m0s"},
      {"standard error only", Failed(2, "", "no such device\n"), "no such device"},
      {"neither", Failed(2, "", ""), "command failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRunner runner;
    // The failing card is the middle one, so the test sees a success before it and another after
    // it.
    runner.by_id["1"] = c.second;
    Report rep = ExecuteFix(Ctx(), ReadyPlan(), {"0", "1", "2"}, "pw", &runner, kStamp);
    // A failure does not stop the cards after it.
    EXPECT_EQ(runner.runs.size(), 3u);
    ASSERT_EQ(rep.Devices.size(), 3u);
    EXPECT_EQ(rep.Devices[0].Outcome, "applied");
    EXPECT_EQ(rep.Devices[1], (DeviceResult{"1", "sudo xpu-smi config -d 1 --pciedowngrade 0",
                                            "failed", c.detail}));
    EXPECT_EQ(rep.Devices[2].Outcome, "applied");
    EXPECT_EQ(rep.Applied, 2);
    EXPECT_EQ(rep.Failed, 1);
    // Changed and fully applied are separate facts: two cards succeeded, so Mutated holds while
    // AllApplied does not.
    EXPECT_TRUE(rep.Mutated);
    EXPECT_FALSE(rep.AllApplied());
    EXPECT_EQ(rep.Reason, "");
    EXPECT_EQ(rep.Notes, std::vector<std::string>{kFailNote});
  }
}

TEST(ExecuteFix, NothingApplied) {
  FakeRunner runner;
  runner.by_id["0"] = Failed(1, "sudo exited with status 1", "");
  Report rep = ExecuteFix(Ctx(), ReadyPlan(), {"0"}, "pw", &runner, kStamp);
  EXPECT_EQ(rep.Applied, 0);
  EXPECT_EQ(rep.Failed, 1);
  // The command was run, but without a success nothing counts as changed. The closing note is the
  // same as for a partial failure.
  EXPECT_FALSE(rep.Mutated);
  EXPECT_FALSE(rep.AllApplied());
  EXPECT_EQ(rep.Notes, std::vector<std::string>{kFailNote});
}

// Every text of a report, to look for a secret in.
std::vector<std::string> ReportTexts(const Report& rep) {
  std::vector<std::string> out = {rep.StartedAt, rep.CompletedAt, rep.Reason};
  out.insert(out.end(), rep.Notes.begin(), rep.Notes.end());
  for (const auto& d : rep.Devices) {
    out.insert(out.end(), {d.ID, d.Command, d.Outcome, d.Detail});
  }
  return out;
}

// The whole road with the real runner and a fake sudo on PATH that accepts
// only the right password on its standard input and fails card 1.
TEST(ExecuteFix, PasswordOnlyOnSudoStandardInput) {
  // Spaces and characters outside ASCII make sure the bytes reach sudo unaltered.
  const std::string password = "correct horse-Ünï €";
  struct Case {
    std::string name;
    std::string typed;
    bool sudo_failed;
    std::vector<std::string> journal;
  };
  // The wrong password is the beginning of the right one, so a comparison by prefix would wrongly
  // accept it. Its journal ends after the authentication, while the right one goes on to both
  // cards.
  const std::vector<Case> cases = {
      {"right password",
       password,
       false,
       {"sudo -S -p  -v", "sudo -n xpu-smi config -d 0 --pciedowngrade 0",
        "sudo -n xpu-smi config -d 1 --pciedowngrade 0"}},
      {"wrong password", "correct horse", true, {"sudo -S -p  -v"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::FakePath path;
    testkit::TempDir dir;
    const std::string expected = dir.Write("expected", password + "\n");
    // The script reads back its captured standard input and compares it with the expected file.
    // Each $(cat) drops trailing newlines, so the newline after the password does not matter. The
    // comparison is limited to calls with -S, the authentication. In a downgrade call the fifth
    // argument is the card id, so card 1 exits with status 3 and card 0 succeeds.
    path.Add("sudo",
             {.capture_stdin = true,
              .then = "if [ \"$1\" = -S ]; then\n"
                      "  cmp=$(cat " +
                      sys::ShellQuote(expected) +
                      ")\n"
                      "  got=$(cat \"$VARNEX_FAKE_LOG/sudo.stdin\")\n"
                      "  [ \"$got\" = \"$cmp\" ] || { echo 'Sorry, try again.' >&2; exit 1; }\n"
                      "fi\n"
                      "if [ \"$5\" = 1 ]; then echo 'Error: device is busy' >&2; exit 3; fi\n"});
    ExecRunner runner;
    Report rep = ExecuteFix(Ctx(), ReadyPlan(), {"0", "1"}, c.typed, &runner, kStamp);
    EXPECT_EQ(rep.SudoFailed, c.sudo_failed);
    EXPECT_EQ(path.Journal(), c.journal);
    // What reached sudo's standard input over all runs: the typed password
    // once, for the authentication; the downgrade runs got nothing.
    EXPECT_EQ(path.Stdin("sudo"), c.typed + "\n");
    // Arguments can be seen in a process listing, so the typed password must not appear in any of
    // them.
    for (const auto& call : path.Calls("sudo")) {
      for (const auto& arg : call.argv) EXPECT_EQ(arg.find(c.typed), std::string::npos) << arg;
    }
    for (const auto& text : ReportTexts(rep)) {
      EXPECT_EQ(text.find(c.typed), std::string::npos) << text;
    }
    if (!c.sudo_failed) {
      EXPECT_EQ(rep.Applied, 1);
      EXPECT_EQ(rep.Failed, 1);
      ASSERT_EQ(rep.Devices.size(), 2u);
      // The script's exit status and its standard error both arrive, joined by failureDetail.
      EXPECT_EQ(rep.Devices[1].Detail, "sudo exited with status 3: Error: device is busy");
    }
  }
  // The authentication's own result carries no trace of the password either.
  testkit::FakePath path;
  path.Add("sudo", {.capture_stdin = true});
  // Calls the runner directly, because ExecuteFix does not pass the authentication result itself
  // on to its caller.
  CmdResult auth = ExecRunner().Authenticate(Ctx(), password);
  for (const auto& field : {auth.Command, auth.Stdout, auth.Stderr, auth.Err}) {
    EXPECT_EQ(field.find(password), std::string::npos) << field;
  }
}

}  // namespace execute_test
}  // namespace
}  // namespace varnex::pciefix
