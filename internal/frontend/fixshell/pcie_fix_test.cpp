/*
 * Drives the PCIe fix screen by keys and messages on a Model, then checks the drawn card, the
 * footer and the model's own fields. A hand-made two-card plan is delivered as a message, so the
 * planning command is not run, and a recording runner stands in for sudo, so no card is touched.
 * Where the fix command is run, the test calls it directly and looks at the state before and
 * after. The password's buffer is followed from typing to wiping, since its bytes must not outlive
 * their use.
 */
#include "internal/frontend/fixshell/pcie_fix.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "internal/frontend/checks/checks_test_support_test.hpp"
#include "internal/frontend/core/screen_helpers.hpp"

namespace varnex::frontend {
namespace {

using testing::CardBody;

// Records what reaches the fix runner; authentication succeeds unless
// `reject` is set.
class RecordingFixRunner : public pciefix::Runner {
 public:
  bool reject = false;
  // Mutable because the runner's interface is const, yet each call has to be recorded.
  mutable std::vector<std::string> passwords;
  mutable std::vector<std::string> commands;

  // The view is copied into a string of the recorder's own, so the value can still be compared
  // after the command has wiped its buffer.
  pciefix::CmdResult Authenticate(const sys::Context&, std::string_view password) const override {
    passwords.emplace_back(password);
    pciefix::CmdResult r;
    r.Command = std::string(pciefix::kAuthCommandText);
    r.Success = !reject;
    r.ExitCode = reject ? 1 : 0;
    if (reject) r.Err = "sudo exited with status 1";
    return r;
  }
  // Reports success for whatever it is given and keeps name and arguments as one line. A failing
  // card is therefore not reached through this runner; ResultBodies builds that report by hand.
  pciefix::CmdResult Run(const sys::Context&, const std::string& name,
                         const std::vector<std::string>& args) const override {
    commands.push_back(name + " " + sys::Join(args, " "));
    pciefix::CmdResult r;
    r.Success = true;
    return r;
  }
};

// Card 0 can be fixed. Card 1 was queried without success: it carries a note and neither ConfigOK
// nor SupportsDowngrade.
pciefix::Plan twoCards() {
  pciefix::Plan p;
  p.DiscoverCommand = "xpu-smi discovery -j";
  p.XPUSmiPresent = true;
  p.Devices = {{.ID = "0", .Name = "Intel(R) Arc(TM) Pro B70", .ConfigQueried = true, .ConfigOK = true,
                .SupportsDowngrade = true, .CurrentLink = "Gen4 x16", .ExpectedLink = "Gen5 x16",
                .LinkStatus = "appears downgraded"},
               {.ID = "1", .Name = "Intel(R) Arc(TM) Pro B70", .ConfigQueried = true,
                .Note = "xpu-smi exited with status 1"}};
  // Set by hand, so it has to agree with the flags above; a test that makes card 1 eligible
  // changes both.
  p.Selectable = {"0"};
  p.State = std::string(pciefix::kStateReady);
  return p;
}

// Opens the screen the way the menu does and drops the planning command that activation returns.
// The plan has to follow the activation, because a plan that arrives while the screen is closed is
// ignored. Without a runner the model keeps the one it had.
Model opened(std::shared_ptr<RecordingFixRunner> runner = nullptr, int width = 120) {
  Model m = testing::CheckModel(width);
  m.activateItem({.key = "15", .label = "Apply PCIe downgrade fix", .action = "apply_pcie_downgrade_fix"});
  m.Update(pcieFixPlanMsg{twoCards()});
  if (runner) m.pcieFixRunner = runner;
  return m;
}

// Matches inside single lines, so text wrapped over two lines is not found. Leading spaces in `s`
// check the indentation too.
bool contains(const std::vector<std::string>& lines, const std::string& s) {
  for (const auto& l : lines) {
    if (l.find(s) != std::string::npos) return true;
  }
  return false;
}

// Every byte the password's buffer owns is zero.
bool bufferZero(const std::string& s) {
  const char* p = s.data();
  // Runs to capacity() rather than size(): a cleared string has size 0, and a loop bound by that
  // would pass without looking at one byte.
  for (size_t i = 0; i < s.capacity(); i++) {
    if (p[i] != '\0') return false;
  }
  return true;
}

TEST(PCIeFixScreen, TicksOnlyEligibleCardsThenAsksForThePassword) {
  Model m = opened();
  auto body = CardBody(renderPCIeFix(m, 120));
  EXPECT_TRUE(contains(body, "  [ ] card 0: Intel(R) Arc(TM) Pro B70"));
  EXPECT_TRUE(contains(body, "   -  card 1: Intel(R) Arc(TM) Pro B70 (not eligible — config query unavailable)"));
  EXPECT_TRUE(contains(body, "Selected: none"));
  EXPECT_TRUE(contains(body, "  (none — select at least one card)"));
  m.handleKey("1");
  // Both forms mean "not ticked": no entries at all, or an entry for card 1 that holds false.
  EXPECT_TRUE(m.pcieFixSelected.empty() || !m.pcieFixSelected["1"]);
  m.handleKey("0");
  body = CardBody(renderPCIeFix(m, 120));
  EXPECT_TRUE(contains(body, "  [x] card 0: Intel(R) Arc(TM) Pro B70"));
  EXPECT_TRUE(contains(body, "Selected: card 0"));
  // The tick alone puts the command on the plan, with the card's id after -d, before a password is
  // asked for.
  EXPECT_TRUE(contains(body, "  $ sudo xpu-smi config -d 0 --pciedowngrade 0"));
  m.handleKey("y");
  EXPECT_TRUE(m.pcieFixSudo);
  body = CardBody(renderPCIeFix(m, 120));
  EXPECT_TRUE(contains(body, "  (empty)"));
  // The password card keeps to 72 columns although the terminal has 120.
  EXPECT_EQ(testing::FirstWidth(renderPCIeFix(m, 120)), 72);
}

TEST(PCIeFixScreen, AllThenClearThenContinueWarns) {
  Model m = opened();
  m.handleKey("a");
  // "a" takes the selectable cards, not all devices, so card 1 stays out.
  EXPECT_EQ(pcieFixSelectedIDs(m), (std::vector<std::string>{"0"}));
  m.handleKey("c");
  m.handleKey("y");
  EXPECT_FALSE(m.pcieFixSudo);
  EXPECT_TRUE(m.pcieFixSelectWarn);
  EXPECT_TRUE(contains(CardBody(renderPCIeFix(m, 120)), "Select at least one card before applying."));
  // A tick clears the warning.
  m.handleKey("0");
  EXPECT_FALSE(m.pcieFixSelectWarn);
}

TEST(PCIeFixScreen, PasswordIsTypedMaskedCappedAndWiped) {
  Model m = opened();
  m.handleKey("0");
  m.handleKey("y");
  // Compared again after the long input below. A reallocation while typing would leave password
  // bytes in freed memory, where the wipe cannot reach them.
  const char* buffer = m.pcieFixPassword.data();
  // "?" and "q" are password characters here, not the global keys.
  m.handleKey("?");
  m.handleKey("q");
  EXPECT_FALSE(m.help);
  EXPECT_EQ(m.pcieFixPassword, "?q");
  EXPECT_TRUE(contains(CardBody(renderPCIeFix(m, 120)), "  **"));
  // Looks at the whole frame, since the text could leak outside the card as well.
  EXPECT_EQ(m.render().find("?q"), std::string::npos);
  m.handleKey("space");  // a key name, not a character
  m.handleKey("é");
  EXPECT_EQ(m.pcieFixPassword, "?qé");
  // "é" is two bytes in UTF-8, and backspace has to remove both; taking one would leave half a
  // character in the password.
  m.handleKey("backspace");
  EXPECT_EQ(m.pcieFixPassword, "?q");

  // Esc returns to the plan with the tick kept; the buffer holds only zeros.
  m.handleKey("esc");
  EXPECT_FALSE(m.pcieFixSudo);
  EXPECT_TRUE(m.pcieFixActive);
  EXPECT_EQ(pcieFixSelectedIDs(m), (std::vector<std::string>{"0"}));
  EXPECT_TRUE(bufferZero(m.pcieFixPassword));

  // 255 bytes take one more character (here two bytes); 256 and more nothing.
  m.handleKey("y");
  for (int i = 0; i < 255; i++) m.handleKey("x");
  m.handleKey("é");
  // The limit is tested before the character is added: 255 is under 256, so 255 + 2 = 257. A
  // four-byte character would end at 259, which is why the reserved capacity must be larger than
  // 256.
  EXPECT_EQ(m.pcieFixPassword.size(), 257u);
  m.handleKey("z");
  EXPECT_EQ(m.pcieFixPassword.size(), 257u);
  // Typing never moved the buffer.
  EXPECT_EQ(m.pcieFixPassword.data(), buffer);
  m.handleKey("ctrl+u");
  EXPECT_TRUE(bufferZero(m.pcieFixPassword));
  for (const char* k : {"s", "e", "c"}) m.handleKey(k);
  // The first esc leaves the password step and the second closes the plan.
  m.handleKey("esc");
  m.handleKey("esc");  // closes the screen
  EXPECT_FALSE(m.pcieFixActive);
  EXPECT_TRUE(bufferZero(m.pcieFixPassword));
}

// Follows one password from the keys to the runner. Enter only returns the command, so the waiting
// state can be checked before anything has run.
TEST(PCIeFixScreen, FixRunsWithThePasswordOnlyInTheRunner) {
  auto runner = std::make_shared<RecordingFixRunner>();
  Model m = opened(runner);
  m.handleKey("0");
  m.handleKey("y");
  for (const char* k : {"p", "?", "q", "w"}) m.handleKey(k);
  auto cmd = m.handleKey("enter");
  ASSERT_TRUE(cmd);
  EXPECT_TRUE(m.pcieFixExecuting);
  // The model's buffer is already zero before the command runs, so the command must hold a copy of
  // its own.
  EXPECT_TRUE(bufferZero(m.pcieFixPassword));
  EXPECT_TRUE(m.footerCommands().empty());
  EXPECT_EQ(CardBody(renderPCIeFix(m, 120)),
            (std::vector<std::string>{"Authenticating with sudo and applying the PCIe downgrade fix…", "",
                                      "Please wait."}));
  // Keys do nothing while the fix runs, esc included.
  m.handleKey("esc");
  EXPECT_TRUE(m.pcieFixActive);
  // The fix runs here, on the test's thread; up to this line the runner has seen nothing.
  auto msg = cmd.run()();
  EXPECT_EQ(runner->passwords, (std::vector<std::string>{"p?qw"}));
  // The plan shows plain sudo, but the run adds -n: sudo then fails instead of prompting, so it
  // depends on the authentication done just before.
  EXPECT_EQ(runner->commands, (std::vector<std::string>{"sudo -n xpu-smi config -d 0 --pciedowngrade 0"}));
  m.Update(msg);
  ASSERT_NE(m.pcieFixReport, nullptr);
  const std::string frame = m.render();
  EXPECT_NE(frame.find("PCIe downgrade fix — complete"), std::string::npos);
  EXPECT_NE(frame.find("Next — cold power-cycle (required):"), std::string::npos);
  EXPECT_EQ(frame.find("p?qw"), std::string::npos);
  // Every key the report takes is named: enter, esc, and the help and quit
  // that hold everywhere.
  EXPECT_EQ(m.footerCommands(), withPair({{"enter", "acknowledge"}, {"esc", "back"}}));
  m.handleKey("enter");
  EXPECT_FALSE(m.pcieFixActive);
}

// Calls the command without a screen and keeps a share of the password, so the buffer can still be
// read afterwards. Authentication is rejected, which shows that the wipe does not depend on
// success.
TEST(PCIeFixScreen, TheCommandWipesItsOwnCopy) {
  auto runner = std::make_shared<RecordingFixRunner>();
  runner->reject = true;
  auto password = std::make_shared<std::string>();
  // Reserved before the append, so the password is written once, into the same buffer that is
  // examined at the end.
  password->reserve(kPCIeFixPasswordCapacity);
  password->append("hunter22");
  auto msg = std::any_cast<pcieFixReportMsg>(
      runPCIeFixExecCmd(twoCards(), {"0"}, password, runner, "2026-12-14T10:00:00Z").run()());
  EXPECT_TRUE(msg.report.SudoFailed);
  EXPECT_TRUE(runner->commands.empty());
  EXPECT_TRUE(bufferZero(*password));
  EXPECT_EQ(pcieFixResultBody(80, msg.report).front(),
            "Sudo authentication failed. No PCIe fix commands were run.");
}

TEST(PCIeFixScreen, RefusalsAndCancel) {
  // Enter on a ready plan cancels and closes.
  Model m = opened();
  m.handleKey("enter");
  EXPECT_FALSE(m.pcieFixActive);

  // A refusal card: enter does nothing, esc closes.
  m = testing::CheckModel(120);
  m.activateItem({.key = "15", .label = "Apply PCIe downgrade fix", .action = "apply_pcie_downgrade_fix"});
  // Until the plan arrives there is nothing to choose, and esc is the one key offered.
  EXPECT_EQ(m.footerCommands(), withPair({{"esc", "back"}}));
  pciefix::Plan none;
  none.State = std::string(pciefix::kStateMissingXPUSmi);
  m.Update(pcieFixPlanMsg{none});
  EXPECT_EQ(CardBody(renderPCIeFix(m, 120)).front(), "xpu-smi not found on PATH.");
  // Enter cancels a ready plan only. On a refusal neither it nor "y" may close the screen or lead
  // to the password.
  m.handleKey("enter");
  m.handleKey("y");
  EXPECT_TRUE(m.pcieFixActive);
  EXPECT_FALSE(m.pcieFixSudo);
  m.handleKey("esc");
  EXPECT_FALSE(m.pcieFixActive);
  // A late plan after closing is dropped.
  m.Update(pcieFixPlanMsg{twoCards()});
  EXPECT_EQ(m.pcieFixPlan, nullptr);
}

TEST(PCIeFixScreen, Footers) {
  // The cards are named by the ids that can be chosen: card 1 answered no
  // config query, so only "0" ticks a card.
  Model m = opened();
  EXPECT_EQ(m.footerCommands(), withPair({{"0", "toggle card"},
                                          {"a/c", "all / clear"},
                                          {"y", "continue"},
                                          {"n/enter", "cancel"},
                                          {"esc", "back"}}));
  EXPECT_TRUE(
      contains(pcieFixPlanBody(m, 100), "Select cards: press 0 (card number) or click a card"))
      << sys::Join(pcieFixPlanBody(m, 100), "\n");
  // Eligibility is changed in the flags and in Selectable together. The new plan then replaces the
  // one on the open screen, and the key hint grows from "0" to "0/1".
  pciefix::Plan both = twoCards();
  both.Devices[1].ConfigOK = both.Devices[1].SupportsDowngrade = true;
  both.Selectable = {"0", "1"};
  Model two = opened();
  two.Update(pcieFixPlanMsg{both});
  EXPECT_EQ(two.footerCommands().front(), (Command{"0/1", "toggle card"}));
  EXPECT_TRUE(contains(pcieFixPlanBody(two, 100), "press 0 / 1 (card number)"));
  m.handleKey("0");
  m.handleKey("y");
  EXPECT_EQ(m.footerCommands(), (Hints{{"type", "sudo password"},
                                       {"enter", "authenticate"},
                                       {"backspace", "edit"},
                                       {"ctrl+u", "clear"},
                                       {"esc", "cancel"}}));
}

// Draws bodies from hand-made reports, without a model. One applied and one failed card give the
// "1 ok, 1 failed" heading.
TEST(PCIeFixScreen, ResultBodies) {
  pciefix::Report partial;
  partial.Applied = 1;
  partial.Failed = 1;
  partial.Devices = {{.ID = "0", .Command = "sudo xpu-smi config -d 0 --pciedowngrade 0", .Outcome = "applied"},
                     {.ID = "1", .Command = "sudo xpu-smi config -d 1 --pciedowngrade 0", .Outcome = "failed",
                      .Detail = "xpu-smi exited with status 1"}};
  Lines body = pcieFixResultBody(100, partial);
  EXPECT_EQ(body.front(), "PCIe downgrade fix partially applied (1 ok, 1 failed).");
  EXPECT_TRUE(contains(body, "    output/error:"));
  EXPECT_TRUE(contains(body, "One or more commands failed"));
  // With one card failed, the body must not carry the required power-cycle heading that a complete
  // fix shows.
  EXPECT_FALSE(contains(body, "cold power-cycle (required)"));
  pciefix::Report blocked;
  blocked.Blocked = true;
  // A blocked report without a reason still draws its third line, with a dash in place of the
  // text.
  EXPECT_EQ(pcieFixResultBody(100, blocked)[2], "Reason: —");
}

}  // namespace
}  // namespace varnex::frontend
