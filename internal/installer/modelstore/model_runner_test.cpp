/*
 * Checks which docker argument lists the model runner admits, how it hides secrets, and what a
 * streamed run reports. Form and With build argument lists that the allowlist tests pass straight
 * to AllowModelCommand, so nothing is started there. The runner tests first put fake docker and sg
 * scripts on PATH through testkit::FakePath, then call ExecModelRunner and compare three views of
 * the same run: the CmdResult, the lines collected by the callback, and the journal of programs
 * started. The fakes have to be in place before RunStream, because the route is chosen by asking
 * docker at each run.
 */
#include "internal/installer/modelstore/model_runner.hpp"

#include <gtest/gtest.h>

#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/installer/runners/image_runner.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace model_runner_test {

using testing::Lines;
using testing::TestCtx;

const std::string kImg = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
// Must stay at eight bytes or longer: shorter secrets are not masked, and the checks that this
// value is absent from output would then fail.
const std::string kToken = "hf_SecretTokenValue123";
// Written out again because the runner's own text sits in an anonymous namespace. A change to the
// admitted forms there must be repeated here, including the leading blank and the brackets that
// join it to a refusal.
const std::string kAllowed =
    " (model: run --rm [--name varnex-dl-<folder>] --user <uid>:<gid> -e "
    "HOME=<home> -v <root>:/models [-v <hf>:/hf-cache -e HF_HOME=/hf-cache] [-e HF_TOKEN] "
    "--entrypoint bash <img> -lc <script>, ps -a --format <list>, rm -f varnex-dl-<folder>)";

// The downloader form: the head, the optional groups as asked, the tail.
std::vector<std::string> Form(bool cache, bool token, const std::string& script = "echo hi",
                              const std::string& root = "/srv/models") {
  // The tests replace arguments by index, so positions matter. Indexes 0 to 7 are the same in
  // every variant: 3 is the user, 5 is HOME, 7 is the models mount. With no optional group the
  // tail follows at 8, which puts bash at 9, the image at 10, "-lc" at 11 and the script at 12.
  std::vector<std::string> a = {"run", "--rm",      "--user", "1000:1000",
                                "-e",  "HOME=/tmp", "-v",     root + ":/models"};
  // The cache group takes indexes 8 to 11 and moves whatever follows by four. It has to come
  // before the token pair, since the admitted forms are joined in that order.
  if (cache) a.insert(a.end(), {"-v", "/srv/hf-cache:/hf-cache", "-e", "HF_HOME=/hf-cache"});
  if (token) a.insert(a.end(), {"-e", "HF_TOKEN"});
  a.insert(a.end(), {"--entrypoint", "bash", kImg, "-lc", script});
  return a;
}

// `base` with the argument at `i` replaced.
std::vector<std::string> With(std::vector<std::string> base, size_t i, std::string arg) {
  // The list was taken by value, so one changed case does not leak into the next. The index is not
  // checked and must lie inside the list.
  base[i] = std::move(arg);
  return base;
}

TEST(ModelAllowlist, AdmitsTheDownloaderFormWithAndWithoutItsGroups) {
  // Form adds no "--name", so the first four entries are the four joins of cache and token without
  // a container name. The others vary a free slot: an empty script, a script of several lines, an
  // image given by digest, and root's numeric ids.
  const std::vector<std::vector<std::string>> cases = {
      Form(false, false),
      Form(true, false),
      Form(false, true),
      Form(true, true),
      Form(true, true, ""),  // the script is any text, even none
      Form(false, false, "python - <<'PY'\nprint('x; y')\nPY\n"),
      With(Form(false, false), 10, "intel/llm-scaler-vllm@sha256:0123abcd"),
      With(Form(false, false), 3, "0:0"),
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(sys::FormatList(args));
    auto allowed = AllowModelCommand("docker", args);
    // The streamed message is evaluated only on failure, so error() is not called on an admitted
    // result.
    EXPECT_TRUE(allowed.ok()) << allowed.error().message();
  }
}

// Each case breaks one rule of the form and states which argument gets the blame. Messages count
// arguments from 1 while the code indexes from 0, so a change at index 9 is reported as argument
// 10.
TEST(ModelAllowlist, RefusesEveryOtherList) {
  struct Case {
    std::string why;
    std::vector<std::string> args;
    std::string what;  ///< the verb and the argument refused
  };
  auto token_value = Form(false, true);
  // With the token group, index 8 is "-e" and index 9 the bare variable name. Putting a value
  // there must be refused, and the refusal must show the value masked.
  token_value[9] = "HF_TOKEN=" + kToken;
  auto after_script = Form(false, false);
  // The plain form has 13 arguments, so this one is the 14th and is reported as one too many;
  // removing the script below leaves 12 and the 13th is reported as absent.
  after_script.push_back("extra");
  auto no_script = Form(false, false);
  no_script.pop_back();
  auto cache_wrong_target = Form(true, false);
  // A well-formed mount, but its target belongs to the models slot. The cache slot accepts just
  // ":/hf-cache" as the ending.
  cache_wrong_target[9] = "/srv/hf-cache:/models";
  auto cache_half = Form(false, false);
  // The mount without its HF_HOME pair. After the mount at index 9 the form demands "-e", so the
  // blame falls on "--entrypoint" at index 10, which is argument 11.
  cache_half.insert(cache_half.begin() + 8, {"-v", "/srv/hf-cache:/hf-cache"});
  auto cache_home_other = Form(true, false);
  cache_home_other[11] = "HF_HOME=/tmp";
  auto token_then_cache = Form(false, false);
  // Both groups are complete but swapped. Once the token pair has matched, only the tail may
  // follow, so the "-v" at index 10 is refused.
  token_then_cache.insert(
      token_then_cache.begin() + 8,
      {"-e", "HF_TOKEN", "-v", "/srv/hf-cache:/hf-cache", "-e", "HF_HOME=/hf-cache"});
  const Case cases[] = {
      {"a token value after -e", token_value,
       "run: argument 10 \"HF_TOKEN=[redacted]\" is not allowed there"},
      {"an argument after the script", after_script,
       "run: argument 14 \"extra\" is one too many"},
      {"no script", no_script, "run: argument 13 is missing"},
      {"an empty image", With(Form(false, false), 10, ""),
       "run: argument 11 \"\" is not allowed there"},
      {"an image with a blank", With(Form(false, false), 10, "intel/llm scaler:1"),
       "run: argument 11 \"intel/llm scaler:1\" is not allowed there"},
      {"HOME= empty", With(Form(false, false), 5, "HOME="),
       "run: argument 6 \"HOME=\" is not allowed there"},
      {"HOME with a blank", With(Form(false, false), 5, "HOME=/t mp"),
       "run: argument 6 \"HOME=/t mp\" is not allowed there"},
      {"a user without a group", With(Form(false, false), 3, "1000"),
       "run: argument 4 \"1000\" is not allowed there"},
      {"a user with an empty group", With(Form(false, false), 3, "1000:"),
       "run: argument 4 \"1000:\" is not allowed there"},
      {"a user with a second colon", With(Form(false, false), 3, "1000:1000:1"),
       "run: argument 4 \"1000:1000:1\" is not allowed there"},
      {"a user by name", With(Form(false, false), 3, "root:root"),
       "run: argument 4 \"root:root\" is not allowed there"},
      {"a mount holding a colon", With(Form(false, false), 7, "/srv/a:b:/models"),
       "run: argument 8 \"/srv/a:b:/models\" is not allowed there"},
      {"a mount holding a blank", With(Form(false, false), 7, "/srv/my models:/models"),
       "run: argument 8 \"/srv/my models:/models\" is not allowed there"},
      {"a relative mount (a named volume)", With(Form(false, false), 7, "models:/models"),
       "run: argument 8 \"models:/models\" is not allowed there"},
      {"an empty host path", With(Form(false, false), 7, ":/models"),
       "run: argument 8 \":/models\" is not allowed there"},
      {"/models where /hf-cache is due", cache_wrong_target,
       "run: argument 10 \"/srv/hf-cache:/models\" is not allowed there"},
      {"half a cache group", cache_half, "run: argument 11 \"--entrypoint\" is not allowed there"},
      {"another HF_HOME", cache_home_other,
       "run: argument 12 \"HF_HOME=/tmp\" is not allowed there"},
      {"the token pair before the cache group", token_then_cache,
       "run: argument 11 \"-v\" is not allowed there"},
      {"another entrypoint", With(Form(false, false), 9, "sh"),
       "run: argument 10 \"sh\" is not allowed there"},
      {"-c instead of -lc", With(Form(false, false), 11, "-c"),
       "run: argument 12 \"-c\" is not allowed there"},
      {"no --rm", With(Form(false, false), 1, "--privileged"),
       "run: argument 2 \"--privileged\" is not allowed there"},
      {"no arguments", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto allowed = AllowModelCommand("docker", c.args);
    // An assertion rather than an expectation, because the next lines read error(), which exists
    // only for a refusal.
    ASSERT_FALSE(allowed.ok());
    // One line naming the verb and the argument refused, never the list.
    EXPECT_EQ(allowed.error().message(), c.what.empty()
                                             ? "docker without arguments is not allowed" + kAllowed
                                             : "docker " + c.what + kAllowed);
    EXPECT_FALSE(sys::Contains(allowed.error().message(), kToken));
    // The script may be long or private, so a refusal about another argument must not quote it.
    EXPECT_FALSE(sys::Contains(allowed.error().message(), "echo hi"));
  }
  // The program name is compared exactly, so even a full path to docker is refused with arguments
  // that would otherwise pass. "sg" is refused too: the runner may choose that route itself after
  // admission, but a caller cannot ask for it.
  for (const char* program : {"sg", "bash", "/usr/bin/docker", "podman"}) {
    auto allowed = AllowModelCommand(program, Form(false, false));
    ASSERT_FALSE(allowed.ok());
    EXPECT_EQ(allowed.error().message(),
              "command " + sys::Quote(program) + " is not on the model allowlist");
  }
}

TEST(ModelAllowlist, MountsAreAbsoluteFolders) {
  struct Case {
    std::string arg, target;
    bool ok;
  };
  // The target is stripped from the end and the rest is judged as the host path. "/:/parent"
  // leaves "/", which is accepted; "/srv/mo:dels:/models" leaves a path with a colon, which is
  // not. A trailing ":ro" fails earlier, since the argument no longer ends with the target. The
  // accented letter fails because its UTF-8 bytes are not ASCII.
  const Case cases[] = {
      {"/srv/models:/models", "/models", true},
      {"/:/parent", "/parent", true},
      {"/a/b-c_d.e:/hf-cache", "/hf-cache", true},
      {"models:/models", "/models", false},
      {"./models:/models", "/models", false},
      {"/srv/models:/models:ro", "/models", false},
      {"/srv/models:/hf-cache", "/models", false},
      {"/srv/mo:dels:/models", "/models", false},
      {"/srv/mod\xc3\xa9ls:/models", "/models", false},
      {":/models", "/models", false},
      {"/srv/models", "/models", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validMount(c.arg, c.target), c.ok) << c.arg << " for " << c.target;
  }
}

TEST(Redaction, OnlySecretsOfEightBytesOrMore) {
  struct Case {
    std::string text, secret, want;
  };
  // The two sides of the length limit: "abc1234" has seven bytes and stays, "12345678" has eight
  // and is masked. An empty secret leaves the text as it was.
  const Case cases[] = {
      {"token hf_abcdefgh in hf_abcdefgh", "hf_abcdefgh", "token [redacted] in [redacted]"},
      {"short abc1234 stays", "abc1234", "short abc1234 stays"},
      {"nothing here", "hf_abcdefgh", "nothing here"},
      {"anything", "", "anything"},
      {"12345678", "12345678", "[redacted]"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactSecret(c.text, c.secret), c.want) << c.text;
  // An entry without "=" has no value to hide and is skipped, without disturbing the masking for
  // the others.
  EXPECT_EQ(redactEnvValues("x hf_abcdefgh y", {"HF_TOKEN=hf_abcdefgh", "BROKEN"}),
            "x [redacted] y");
}

TEST(ModelRunner, RefusalRunsNothingAndNeverCallsBack) {
  testkit::FakePath path;
  path.Add("docker", {});
  path.Add("sg", {});
  ExecModelRunner runner;
  Lines lines;
  auto args = Form(false, true);
  args[9] = "HF_TOKEN=" + kToken;
  // The token is given both in the environment and, against the rules, in the arguments, so the
  // refusal and Command have to mask a value the caller misplaced.
  CmdResult r = runner.RunStream(TestCtx(), lines.fn(), {"HF_TOKEN=" + kToken}, "docker", args);
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.ExitCode, -1);
  EXPECT_EQ(r.Duration.count(), 0);
  EXPECT_EQ(r.Stdout, "");
  EXPECT_EQ(r.Err, "docker run: argument 10 \"HF_TOKEN=[redacted]\" is not allowed there" + kAllowed);
  EXPECT_FALSE(sys::Contains(r.Err, kToken));
  EXPECT_FALSE(sys::Contains(r.Command, kToken));
  EXPECT_TRUE(sys::Contains(r.Command, "HF_TOKEN=[redacted]")) << r.Command;
  EXPECT_EQ(lines.got, std::vector<std::string>{});
  // An empty journal shows that admission comes before routing: not even the "docker info" probe
  // was started.
  EXPECT_EQ(path.Journal(), std::vector<std::string>{});

  CmdResult other = runner.RunStream(TestCtx(), lines.fn(), {}, "sg", {"docker", "-c", "x"});
  EXPECT_EQ(other.Err, "command \"sg\" is not on the model allowlist");
  EXPECT_EQ(other.ExitCode, -1);
  EXPECT_EQ(path.Journal(), std::vector<std::string>{});
}

// Docker reachable only through the docker group: the token reaches the
// docker client sg starts through the environment, never through any
// argument, Command, journal line or output line.
TEST(ModelRunner, TokenTravelsThroughTheGroupRouteByEnvironmentOnly) {
  testkit::FakePath path;
  // The failing "info" pushes the runner to the sg route. For the real command the script saves
  // the token it received to a file, without a newline so it can be compared exactly, and then
  // echoes it to test the masking of output.
  path.Add("docker",
           {.then = "if [ \"$1\" = info ]; then echo 'permission denied' >&2; exit 1; fi\n"
                    "printf '%s' \"$HF_TOKEN\" > \"$VARNEX_FAKE_LOG/seen-token\"\n"
                    "echo \"pulling files\"\necho \"echoed: $HF_TOKEN\"\n"});
  // Called as "sg docker -c <command>", so the third argument is the command line. Running it
  // through a shell undoes the quoting as the real program would, and exec hands docker's exit
  // status back.
  path.Add("sg", {.then = "exec /bin/sh -c \"$3\""});
  ExecModelRunner runner;
  Lines lines;
  const auto args = Form(true, true, "hf download 'org/model' --local-dir '/models/org__model'");
  CmdResult r = runner.RunStream(TestCtx(), lines.fn(), {"HF_TOKEN=" + kToken}, "docker", args);
  ASSERT_TRUE(r.Success) << r.Err;
  EXPECT_EQ(r.Command, sys::CommandText("docker", args));
  EXPECT_EQ(sys::ReadFile(path.log_dir() + "/seen-token").value_or(""), kToken);

  auto sg_calls = path.Calls("sg");
  ASSERT_EQ(sg_calls.size(), 1u);
  std::vector<std::string> words = {"docker"};
  words.insert(words.end(), args.begin(), args.end());
  // The whole docker command must arrive as one quoted string. The script here holds quotes and
  // blanks of its own, so wrong quoting would show up in the next check, where docker's last call
  // must equal the original arguments.
  EXPECT_EQ(sg_calls[0].argv, (std::vector<std::string>{"docker", "-c", shellQuoteArgs(words)}));
  EXPECT_EQ(path.Calls("docker").back().argv, args);
  for (const auto& entry : path.Journal()) EXPECT_FALSE(sys::Contains(entry, kToken)) << entry;
  EXPECT_EQ(lines.got, (std::vector<std::string>{"pulling files", "echoed: [redacted]"}));
  EXPECT_EQ(r.Stdout, "pulling files\nechoed: [redacted]\n");
}

TEST(ModelRunner, WithoutATokenTheClientSeesNone) {
  testkit::FakePath path;
  path.Add("docker", {.then = "if [ \"$1\" = info ]; then exit 0; fi\n"
                              "echo \"token=[${HF_TOKEN-unset}]\""});
  // The docker client inherits the environment of the test process, so a token set on the
  // developer's machine would otherwise reach the fake. The "-unset" default in the script tells
  // an absent variable from an empty one.
  testkit::ScopedEnv outer("HF_TOKEN", std::nullopt);
  ExecModelRunner runner;
  Lines lines;
  CmdResult r = runner.RunStream(TestCtx(), lines.fn(), {}, "docker", Form(false, false));
  ASSERT_TRUE(r.Success) << r.Err;
  EXPECT_EQ(lines.got, std::vector<std::string>{"token=[unset]"});
  // When the probe succeeds, docker is called directly: one "info", then the command itself, with
  // no sg between them.
  EXPECT_EQ(path.Journal(), (std::vector<std::string>{
                                "docker info", sys::CommandText("docker", Form(false, false))}));
}

TEST(ModelRunner, GroupRouteFailureNamesSgWhileCommandStaysDocker) {
  testkit::FakePath path;
  path.Add("docker", {.then = "if [ \"$1\" = info ]; then exit 1; fi\n"
                              "echo 'repository not found' >&2\nexit 2"});
  path.Add("sg", {.then = "exec /bin/sh -c \"$3\""});
  ExecModelRunner runner;
  Lines lines;
  CmdResult r = runner.RunStream(TestCtx(), lines.fn(), {}, "docker", Form(false, false));
  EXPECT_EQ(r.Command, sys::CommandText("docker", Form(false, false)));
  // Status 2 comes from docker and passes through sg unchanged. Err names sg because that is the
  // program actually started, while docker's own message, written to standard error, lands in the
  // merged Stdout.
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(r.Err, "sg exited with status 2");
  EXPECT_EQ(r.Stdout, "repository not found\n");
  EXPECT_EQ(lines.got, std::vector<std::string>{"repository not found"});
}

// The runner's children have no controlling terminal: an sg that would ask
// for a group password on the terminal fails at once instead of waiting.
TEST(ModelRunner, AnSgReadingTheTerminalFailsAtOnce) {
  testkit::FakePath path;
  path.Add("docker", {.then = "if [ \"$1\" = info ]; then exit 1; fi\nexit 0"});
  path.AddScript("sg", "printf 'Password: ' >&2\nIFS= read -r pw < /dev/tty || exit 7\nexit 0\n");
  ExecModelRunner runner;
  Lines lines;
  CmdResult r = runner.RunStream(TestCtx(), lines.fn(), {}, "docker", Form(false, false));
  EXPECT_FALSE(r.Success);
  // Only the failed read from the terminal exits with 7, so this status shows that the script got
  // that far and did not wait for input.
  EXPECT_EQ(r.ExitCode, 7);
  EXPECT_EQ(r.Err, "sg exited with status 7");
}

TEST(ModelRunner, MissingDocker) {
  testkit::FakePath path;
  ExecModelRunner runner;
  Lines lines;
  // The arguments are an admitted form, so the failure comes from the search for docker and not
  // from the allowlist, though both give exit code -1 and no duration.
  CmdResult r = runner.RunStream(TestCtx(), lines.fn(), {}, "docker", Form(false, false));
  EXPECT_EQ(r.ExitCode, -1);
  EXPECT_EQ(r.Duration.count(), 0);
  EXPECT_EQ(r.Err, "docker not found on PATH");
  EXPECT_EQ(lines.got, std::vector<std::string>{});
}

TEST(ModelRunner, LookFindsOnlyDockerAndSg) {
  testkit::FakePath path;
  path.Add("sg", {});
  path.Add("python", {});
  ExecModelRunner runner;
  ASSERT_TRUE(runner.Look("sg").ok());
  EXPECT_EQ(*runner.Look("sg"), path.bin() + "/sg");
  // "docker" passes the name check but was not added to the fake PATH, so here the search fails.
  // "python" below is the opposite case: it is on PATH and still refused, because the name is
  // checked first.
  EXPECT_FALSE(runner.Look("docker").ok());
  for (const char* name : {"sh", "python", "hf"}) {
    auto found = runner.Look(name);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().message(),
              "command " + sys::Quote(name) + " is not on the model look-up allowlist");
  }
}

}  // namespace model_runner_test
}  // namespace
}  // namespace varnex::installer
