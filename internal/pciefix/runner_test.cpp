/*
 * Tests the allowlist, the command builders and the secret wiping directly, then runs ExecRunner
 * against fake programs set up through testkit::FakePath, so the real sudo is not involved. The
 * fakes have to be added before the runner is called; without one, sudo counts as not found. The
 * later tests cover exit codes, the timeout, the output cap and the path of the password.
 */
#include "internal/pciefix/runner.hpp"

#include <gtest/gtest.h>

#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::pciefix {
namespace {

using namespace std::chrono_literals;

// Bounds each run, so a child that hangs ends as a failed test and does not stall the suite.
sys::Context Ctx() { return sys::Context::Background().WithTimeout(20s); }

TEST(AllowCommand, TheOneDowngradeForm) {
  struct Case {
    std::string name;
    std::string program;
    std::vector<std::string> args;
    std::string refusal;  // "" when admitted
  };
  // One line: the verb and the argument refused, then what is admitted.
  const std::string form_refusal = " (mutation: -n xpu-smi config -d <id> --pciedowngrade 0 only)";
  // Positions in the refusals count from 1 and leave out the program: in -n, xpu-smi, config, -d,
  // 0 the id is argument 5. The prefix repeats the first argument, hence "sudo -n:" for most cases
  // and "sudo xpu-smi:" where -n is left out. Seven arguments are admitted, so an eighth is "one
  // too many".
  const std::vector<Case> cases = {
      {"the form", "sudo", {"-n", "xpu-smi", "config", "-d", "0", "--pciedowngrade", "0"}, ""},
      {"a two-digit id",
       "sudo",
       {"-n", "xpu-smi", "config", "-d", "12", "--pciedowngrade", "0"},
       ""},
      {"another program",
       "xpu-smi",
       {"config", "-d", "0", "--pciedowngrade", "0"},
       "command \"xpu-smi\" is not on the pcie-fix mutation allowlist (sudo -n xpu-smi config … "
       "only)"},
      {"program name quoted with escapes",
       "su\"do",
       {},
       "command \"su\\\"do\" is not on the pcie-fix mutation allowlist (sudo -n xpu-smi config … "
       "only)"},
      {"without -n (could prompt)",
       "sudo",
       {"xpu-smi", "config", "-d", "0", "--pciedowngrade", "0"},
       "sudo xpu-smi: argument 1 \"xpu-smi\" is not allowed there" + form_refusal},
      {"a PCI address is no id",
       "sudo",
       {"-n", "xpu-smi", "config", "-d", "0000:03:00.0", "--pciedowngrade", "0"},
       "sudo -n: argument 5 \"0000:03:00.0\" is not allowed there" + form_refusal},
      {"an id with a shell word",
       "sudo",
       {"-n", "xpu-smi", "config", "-d", "0;reboot", "--pciedowngrade", "0"},
       "sudo -n: argument 5 \"0;reboot\" is not allowed there" + form_refusal},
      {"an empty id",
       "sudo",
       {"-n", "xpu-smi", "config", "-d", "", "--pciedowngrade", "0"},
       "sudo -n: argument 5 \"\" is not allowed there" + form_refusal},
      {"switching the setting on",
       "sudo",
       {"-n", "xpu-smi", "config", "-d", "0", "--pciedowngrade", "1"},
       "sudo -n: argument 7 \"1\" is not allowed there" + form_refusal},
      {"an extra argument",
       "sudo",
       {"-n", "xpu-smi", "config", "-d", "0", "--pciedowngrade", "0", "-j"},
       "sudo -n: argument 8 \"-j\" is one too many" + form_refusal},
      {"another sudo command", "sudo", {"-n", "reboot"}, "sudo -n: argument 2 \"reboot\" is not allowed there" + form_refusal},
      {"the authentication is no Run form",
       "sudo",
       {"-S", "-p", "", "-v"},
       "sudo -S: argument 1 \"-S\" is not allowed there" + form_refusal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = allowCommand(c.program, c.args);
    if (c.refusal.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on an admitted command.
      EXPECT_TRUE(r.ok()) << r.error().message();
    } else {
      // Has to be an ASSERT: the next line reads the error, which exists only for a refusal.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.refusal);
    }
  }
}

// The shown command lacks "-n", while the arguments that are run have it and drop the leading
// "sudo".
TEST(CommandForms, ShownAndRun) {
  EXPECT_EQ(DowngradeArgv("1"), (std::vector<std::string>{"sudo", "xpu-smi", "config", "-d", "1",
                                                          "--pciedowngrade", "0"}));
  EXPECT_EQ(execArgv("1"), (std::vector<std::string>{"-n", "xpu-smi", "config", "-d", "1",
                                                     "--pciedowngrade", "0"}));
  EXPECT_EQ(CommandString("1"), "sudo xpu-smi config -d 1 --pciedowngrade 0");
  // Ties the builder to the allowlist: if one changes without the other, the fix would refuse its
  // own command.
  EXPECT_TRUE(allowCommand("sudo", execArgv("7")).ok());
  // The last entry is a full-width digit one, several bytes in UTF-8 and none of them an ASCII
  // digit. Blanks are not trimmed, so " 1" fails too.
  for (const std::string id : {"", "1a", "-1", " 1", "１"}) EXPECT_FALSE(isNumericID(id)) << id;
  // Only the characters are checked, so leading zeros pass.
  for (const std::string id : {"0", "10", "007"}) EXPECT_TRUE(isNumericID(id)) << id;
}

TEST(WipeSecret, ZeroesEveryByteItOwns) {
  std::string s = "a longer secret that once filled the buffer";
  s = "short";  // the old tail still sits past the end
  // Taken before the wipe, because the loop below reads through this pointer; that is valid only
  // while the string keeps the same buffer, which the later checks on data and capacity confirm
  // first.
  const char* data = s.data();
  const size_t cap = s.capacity();
  // The first text has 43 characters. This makes sure the shorter assignment kept that buffer,
  // since otherwise there would be no old tail to test.
  ASSERT_GE(cap, 40u);
  WipeSecret(s);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.data(), data);
  EXPECT_EQ(s.capacity(), cap);
  // Runs to the capacity, not the size: after "short" and its terminator, the bytes from index 6
  // on still held the earlier text.
  for (size_t i = 0; i < cap; ++i) ASSERT_EQ(data[i], '\0') << "byte " << i;
}

TEST(ExecRunner, RunsOnlyTheAdmittedForm) {
  testkit::FakePath path;
  path.Add("sudo", {.out = "Successfully set PCIe downgrade\n"});
  // Present so that a refused xpu-smi call would succeed and show up in the journal if the runner
  // started it anyway.
  path.Add("xpu-smi", {});
  ExecRunner runner;

  CmdResult ok = runner.Run(Ctx(), "sudo", execArgv("3"));
  EXPECT_TRUE(ok.Success) << ok.Err;
  EXPECT_EQ(ok.ExitCode, 0);
  EXPECT_EQ(ok.Command, "sudo -n xpu-smi config -d 3 --pciedowngrade 0");
  EXPECT_EQ(ok.Stdout, "Successfully set PCIe downgrade\n");

  CmdResult refused = runner.Run(Ctx(), "xpu-smi", {"config", "-d", "3"});
  EXPECT_FALSE(refused.Success);
  EXPECT_EQ(refused.ExitCode, -1);
  EXPECT_EQ(refused.Duration.count(), 0);
  EXPECT_EQ(refused.Command, "xpu-smi config -d 3");
  EXPECT_NE(refused.Err.find("is not on the pcie-fix mutation allowlist"), std::string::npos);

  // A single entry proves that the refused command was never started, which its result alone could
  // not show.
  EXPECT_EQ(path.Journal(),
            (std::vector<std::string>{"sudo -n xpu-smi config -d 3 --pciedowngrade 0"}));
}

// Err is built from the exit status; what sudo printed on standard error does not replace it. A
// program that never started has exit code -1.
TEST(ExecRunner, FailureTexts) {
  struct Case {
    std::string name;
    std::optional<testkit::FakeProgram> sudo;  // nullopt: not on PATH
    std::string err;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"sudo missing", std::nullopt, "sudo not found on PATH", -1},
      {"exit status", testkit::FakeProgram{.err = "sudo: a password is required\n", .exit_code = 1},
       "sudo exited with status 1", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::FakePath path;
    if (c.sudo) path.Add("sudo", *c.sudo);
    CmdResult r = ExecRunner().Run(Ctx(), "sudo", execArgv("0"));
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.Err, c.err);
    EXPECT_EQ(r.ExitCode, c.exit_code);
  }
}

TEST(ExecRunner, TimedOut) {
  testkit::FakePath path;
  // Sleeps far longer than the 200 ms limit, so only the timeout can end the run in time.
  path.Add("sudo", {.then = "sleep 30"});
  CmdResult r =
      ExecRunner().Run(sys::Context::Background().WithTimeout(200ms), "sudo", execArgv("0"));
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.ExitCode, -1);
  // Only the start is compared; the text after it is not pinned down.
  EXPECT_TRUE(r.Err.starts_with("sudo timed out after ")) << r.Err;
}

TEST(ExecRunner, OutputKeptUpTo64KiB) {
  // Lists the tools the script below calls by name.
  testkit::FakePath path({"sh", "head", "tr"});
  // Both amounts exceed 65536 bytes, and by different margins, so each stream has to be capped
  // separately. The runner must also keep reading past the cap, or the script could not write the
  // rest and end with success.
  path.AddScript("sudo",
                 "head -c 100000 /dev/zero | tr '\\0' a\n"
                 "head -c 70000 /dev/zero | tr '\\0' b >&2\n");
  CmdResult r = ExecRunner().Run(Ctx(), "sudo", execArgv("0"));
  EXPECT_TRUE(r.Success) << r.Err;
  EXPECT_EQ(r.Stdout, std::string(64 * 1024, 'a'));
  EXPECT_EQ(r.Stderr, std::string(64 * 1024, 'b'));
}

// The password travels only on sudo's standard input: not in its argument
// vector, not in the command text, not in the captured output.
TEST(ExecRunner, AuthenticateFeedsThePasswordOnStandardInputOnly) {
  // The blank and the multi-byte characters would show any splitting, quoting or re-encoding on
  // the way to sudo.
  const std::string password = "s3cr3t pw-Ünï €";
  testkit::FakePath path;
  path.Add("sudo", {.capture_stdin = true});
  CmdResult r = ExecRunner().Authenticate(Ctx(), password);
  EXPECT_TRUE(r.Success) << r.Err;
  EXPECT_EQ(r.Command, "sudo -S -p \"\" -v");

  auto calls = path.Calls("sudo");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"-S", "-p", "", "-v"}));
  // Exactly one line feed is added, and nothing else.
  EXPECT_EQ(path.Stdin("sudo"), password + "\n");
  for (const auto& field : {r.Command, r.Stdout, r.Stderr, r.Err}) {
    EXPECT_EQ(field.find(password), std::string::npos) << field;
  }
}

// A wrong password is an ordinary result with sudo's exit code, and neither Err nor the command
// text mentions what was typed.
TEST(ExecRunner, AuthenticateFailure) {
  testkit::FakePath path;
  path.Add("sudo", {.err = "Sorry, try again.\nsudo: 1 incorrect password attempt\n",
                    .exit_code = 1,
                    .capture_stdin = true});
  CmdResult r = ExecRunner().Authenticate(Ctx(), "wrong");
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, "sudo exited with status 1");
  EXPECT_EQ(r.Command, "sudo -S -p \"\" -v");
}

// With nothing on the fake path, the failure comes back as a result like any other, with exit code
// -1.
TEST(ExecRunner, AuthenticateWithoutSudo) {
  testkit::FakePath path;
  CmdResult r = ExecRunner().Authenticate(Ctx(), "pw");
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.ExitCode, -1);
  EXPECT_EQ(r.Err, "sudo not found on PATH");
}

}  // namespace
}  // namespace varnex::pciefix
