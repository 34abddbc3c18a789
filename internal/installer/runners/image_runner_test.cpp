/*
 * Checks a command runner that admits a fixed set of docker command lines, picks a route to the
 * daemon, either docker directly or docker through sg, and reports what the process did. The
 * allowlist tests pass bare argument lists and start no process, while the runner tests put
 * shell-script fakes of docker and sg in a FakePath and compare the result with the journal of
 * what really ran. An admitted command makes the runner try "docker info" first, and the answer is
 * remembered as the route for later commands. So the fakes have to be in place before a runner's
 * first command, and a test that changes the setting also starts a new runner.
 */
#include "internal/installer/runners/image_runner.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace image_runner_test {

using namespace std::chrono_literals;

// Each call builds a new context, so the 20 s limit applies to one runner call and not to a whole
// test.
sys::Context Ctx() { return sys::Context::Background().WithTimeout(20s); }

// Pinned by a version tag, so the same reference passes for pull, inspect, probe and build; a case
// refused while using it is refused for something else in its arguments.
const std::string kRef = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
const std::string kMeta(kImageMetadataFormat);
const std::string kEntry(kImageEntrypointFormat);
const std::string kVersion(kVLLMVersionScript);
const std::string kQuant(kQuantMethodsScript);
// What a refusal says is admitted, after the verb and the argument refused.
const std::string kFormText =
    " (image: info, image inspect, pull <pinned>, load, run --rm metadata probe, build eager)";

// The allowlist counts arguments from 1 in its refusals, so here the entrypoint is argument 4, the
// reference 5 and the script 7. Reordering this list changes the numbers expected in RefusedForms.
std::vector<std::string> Probe(const std::string& ref, const std::string& script) {
  return {"run", "--rm", "--entrypoint", "bash", ref, "-lc", script};
}

// Counted from 1 as in the refusals, the Dockerfile is argument 4, BASE= is 6, the tag 8 and the
// context directory 9. The directory is a parameter only so that a test can pass a wrong one.
std::vector<std::string> Build(const std::string& base, const std::string& tag,
                               const std::string& dir = "eager/") {
  return {"build", "--force-rm", "-f", "eager/Dockerfile", "--build-arg", "BASE=" + base,
          "-t",    tag,          dir};
}

// A docker that answers "info" with the daemon down and exits with
// `status` for every other command after printing `complaint` on standard
// error; every run is logged.
void AddUnreachableDocker(testkit::FakePath& path, int status = 0,
                          const std::string& complaint = "") {
  // The info branch has to come first and exit by itself; otherwise the reachability test would
  // print the complaint and end with `status`, and with status 0 docker would count as reachable.
  std::string then =
      "if [ \"$1\" = info ]; then echo 'Cannot connect to the Docker daemon' >&2; exit 1; fi\n";
  // Quoting the complaint keeps it one shell word, so printf writes it as a single line even when
  // it holds blanks.
  if (!complaint.empty()) then += "printf '%s\\n' " + sys::ShellQuote(complaint) + " >&2\n";
  then += "exit " + std::to_string(status) + "\n";
  path.Add("docker", {.then = then});
}

// An sg that, like the real one, hands its command text to a shell.
void AddSg(testkit::FakePath& path) { path.Add("sg", {.then = "exec /bin/sh -c \"$3\""}); }

// The docker calls other than the reachability test.
std::vector<testkit::FakeCall> DockerWork(const testkit::FakePath& path) {
  std::vector<testkit::FakeCall> out;
  for (auto& c : path.Calls("docker")) {
    // The whole argument list is compared, so only a bare "info" is left out; an info call with
    // more arguments would still be counted as work.
    if (c.argv != std::vector<std::string>{"info"}) out.push_back(c);
  }
  return out;
}

// Collects streamed lines; the runner calls it from its own line reader.
struct Lines {
  // Guards `got` while lines are arriving. The tests read `got` without it, which is sound only
  // because they do so after the streaming call has returned.
  std::mutex mu;
  std::vector<std::string> got;
  // The returned function holds a pointer to this object, so a Lines has to outlive the call it is
  // passed to. Each line is copied into a string, and nothing depends on the view once the
  // callback is over.
  sys::LineFunc fn() {
    return [this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu);
      got.emplace_back(line);
    };
  }
};

// Pull needs a tag other than latest or a digest. The word is compared as a whole tag: "latest-b8"
// passes although it begins with latest.
TEST(ImageAllowlist, AdmittedForms) {
  const std::vector<std::vector<std::string>> cases = {
      {"info"},
      {"image", "inspect", kRef},
      {"image", "inspect", "local/llm-scaler-vllm:0.14.0-b8.3.1-eager-v3"},
      {"image", "inspect", "intel/llm-scaler-vllm:latest"},  // only pull and the build tag test it
      {"image", "inspect", "intel/llm-scaler-vllm@sha256:0123abcd"},
      {"image", "inspect", kRef, "--format", kMeta},
      {"image", "inspect", kRef, "--format", kEntry},
      {"pull", kRef},
      {"pull", "intel/llm-scaler-vllm@sha256:0123abcd"},
      {"pull", "intel/llm-scaler-vllm:latest-b8"},
      {"pull", "registry.local:5000/ubuntu:24.04"},  // a port is not a tag; the tag pins it
      {"load"},
      Probe(kRef, kVersion),
      Probe(kRef, kQuant),
      Probe("intel/llm-scaler-vllm:latest", kQuant),
      Build(kRef, "local/llm-scaler-vllm:0.14.0-b8.3.1-eager-v3"),
      Build("intel/llm-scaler-vllm@sha256:0123abcd", "local/llm-scaler-vllm:x-eager-v3"),
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(sys::FormatList(args));
    auto allowed = AllowImageCommand("docker", args);
    // The streamed message is evaluated only when the expectation fails, so error() is never asked
    // of an admitted command.
    EXPECT_TRUE(allowed.ok()) << allowed.error().message();
  }
}

TEST(ImageAllowlist, RefusedForms) {
  struct Case {
    std::string why;
    std::string program;
    std::vector<std::string> args;
    std::string refused;  ///< the verb and the argument refused, on one line
  };
  // Same length as the real script with only the last byte changed, so a check by length or by
  // prefix would let it through.
  std::string near_version = kVersion;
  near_version.back() = 'X';
  // Cuts the 12 bytes of " 2>/dev/null" from the end, which leaves the 109 bytes that the expected
  // message reports.
  std::string quant_no_redirect(
      kQuant.substr(0, kQuant.size() - std::string(" 2>/dev/null").size()));
  // Each row departs from an admitted form, and the message names the first argument that does not
  // fit. Long arguments are shown up to 96 bytes and followed by their full length: the altered
  // version script shows everything up to "2>/", and the 8 bytes after it make 104.
  const Case cases[] = {
      {"pull of latest",
       "docker",
       {"pull", "intel/llm-scaler-vllm:latest"},
       "docker pull: argument 2 \"intel/llm-scaler-vllm:latest\" is not allowed there"},
      {"pull of bare latest",
       "docker",
       {"pull", "ubuntu:latest"},
       "docker pull: argument 2 \"ubuntu:latest\" is not allowed there"},
      {"pull without a reference", "docker", {"pull"}, "docker pull: argument 2 is missing"},
      {"pull with a flag",
       "docker",
       {"pull", "--all-tags", kRef},
       "docker pull: argument 2 \"--all-tags\" is not allowed there"},
      {"inspect with another format",
       "docker",
       {"image", "inspect", kRef, "--format", "{{.Id}}"},
       "docker image: argument 5 \"{{.Id}}\" is not allowed there"},
      {"inspect with a format differing by a blank",
       "docker",
       {"image", "inspect", kRef, "--format", kEntry + " "},
       "docker image: argument 5 \"{{json .Config.Entrypoint}} \" is not allowed there"},
      {"inspect with --format and no value",
       "docker",
       {"image", "inspect", kRef, "--format"},
       "docker image: argument 5 is missing"},
      {"inspect of two images",
       "docker",
       {"image", "inspect", kRef, kRef},
       "docker image: argument 4 \"intel/llm-scaler-vllm:0.14.0-b8.3.1\" is one too many"},
      {"reference with a blank",
       "docker",
       {"image", "inspect", "intel/llm scaler"},
       "docker image: argument 3 \"intel/llm scaler\" is not allowed there"},
      {"reference with a non-ASCII letter",
       "docker",
       {"pull", "intel/llm-sc\xc3\xa4ler:1"},
       "docker pull: argument 2 \"intel/llm-scäler:1\" is not allowed there"},
      {"reference with a shell word",
       "docker",
       {"pull", "x;id"},
       "docker pull: argument 2 \"x;id\" is not allowed there"},
      {"empty reference",
       "docker",
       {"image", "inspect", ""},
       "docker image: argument 3 \"\" is not allowed there"},
      {"probe script one character off", "docker", Probe(kRef, near_version),
       "docker run: argument 7 \"python -c \\\"import "
       "vllm;print(getattr(vllm,'__version__','no_version'));print(vllm.__file__)\\\" 2>/\"… (104 "
       "bytes) is not allowed there"},
      {"probe script without its redirect", "docker", Probe(kRef, quant_no_redirect),
       "docker run: argument 7 \"python -c \\\"from vllm.model_executor.layers.quantization import "
       "QUANTIZATION_METHODS as q; print(\"… (109 bytes) is not allowed there"},
      {"probe with another entrypoint",
       "docker",
       {"run", "--rm", "--entrypoint", "sh", kRef, "-lc", kVersion},
       "docker run: argument 4 \"sh\" is not allowed there"},
      {"run without --rm",
       "docker",
       {"run", "--entrypoint", "bash", kRef, "-lc", kVersion},
       "docker run: argument 2 \"--entrypoint\" is not allowed there"},
      {"build tagged latest", "docker", Build(kRef, "local/llm-scaler-vllm:latest"),
       "docker build: argument 8 \"local/llm-scaler-vllm:latest\" is not allowed there"},
      {"build with an empty base", "docker", Build("", "local/llm-scaler-vllm:x-eager-v3"),
       "docker build: argument 6 \"BASE=\" is not allowed there"},
      {"build with a base holding a blank", "docker",
       Build("a b", "local/llm-scaler-vllm:x-eager-v3"),
       "docker build: argument 6 \"BASE=a b\" is not allowed there"},
      {"build context without the slash", "docker",
       Build(kRef, "local/llm-scaler-vllm:x-eager-v3", "eager"),
       "docker build: argument 9 \"eager\" is not allowed there"},
      {"build with another Dockerfile",
       "docker",
       {"build", "--force-rm", "-f", "Dockerfile", "--build-arg", "BASE=" + kRef, "-t", "x:1",
        "eager/"},
       "docker build: argument 4 \"Dockerfile\" is not allowed there"},
      // A failed step of a build without it leaves its container behind.
      {"build without --force-rm",
       "docker",
       {"build", "-f", "eager/Dockerfile", "--build-arg", "BASE=" + kRef, "-t",
        "local/llm-scaler-vllm:x-eager-v3", "eager/"},
       "docker build: argument 2 \"-f\" is not allowed there"},
      {"load with a file",
       "docker",
       {"load", "-i", "image.tar"},
       "docker load: argument 2 \"-i\" is one too many"},
      {"image removal",
       "docker",
       {"rmi", kRef},
       "docker rmi: argument 1 \"rmi\" is not allowed there"},
      {"info with a flag",
       "docker",
       {"info", "-f", "json"},
       "docker info: argument 2 \"-f\" is one too many"},
      {"no arguments", "docker", {}, "docker without arguments is not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto allowed = AllowImageCommand(c.program, c.args);
    // ASSERT rather than EXPECT, because the next line reads error(), which only a refusal has.
    ASSERT_FALSE(allowed.ok());
    EXPECT_EQ(allowed.error().message(), c.refused + kFormText);
  }
  // The arguments are an admitted pull, so only the program name can be the reason. It has to be
  // exactly "docker": a full path or a capital letter is refused too, and this message does not
  // list the admitted forms.
  for (const char* program : {"sg", "sh", "/usr/bin/docker", "Docker", "podman"}) {
    auto allowed = AllowImageCommand(program, {"pull", kRef});
    ASSERT_FALSE(allowed.ok());
    EXPECT_EQ(allowed.error().message(),
              "command " + sys::Quote(program) + " is not on the image allowlist");
  }
}

TEST(ImageRunner, RefusalsRunNothingNotEvenTheDockerTest) {
  testkit::FakePath path;
  // Both programs exist and would succeed, so an empty journal at the end means that they were not
  // called, not that they could not be found.
  path.Add("docker", {});
  path.Add("sg", {});
  ExecImageRunner runner;
  const std::vector<std::string> latest = {"pull", "intel/llm-scaler-vllm:latest"};
  const std::string latest_err =
      "docker pull: argument 2 \"intel/llm-scaler-vllm:latest\" is not allowed there" + kFormText;
  Lines lines;
  // The same refused pull goes through all four entry points, since each of them has to apply the
  // allowlist before it starts anything.
  const CmdResult results[] = {
      runner.Run(Ctx(), "docker", latest),
      runner.Stream(Ctx(), lines.fn(), "docker", latest),
      runner.LoadStream(
          Ctx(), [](char*, size_t) -> size_t { return 0; }, lines.fn(), "docker", latest),
      runner.BuildStream(Ctx(), path.bin(), lines.fn(), latest),
  };
  // Exit code -1 with a zero duration is how a result tells that no process was started; Command
  // is filled in all the same, so that the caller can show what was refused.
  for (const auto& r : results) {
    EXPECT_EQ(r.Command, "docker pull intel/llm-scaler-vllm:latest");
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.ExitCode, -1);
    EXPECT_EQ(r.Duration.count(), 0);
    EXPECT_EQ(r.Err, latest_err);
    EXPECT_EQ(r.Stdout, "");
  }
  // sg is resolved by Look but never runs through the runner.
  CmdResult sg = runner.Run(Ctx(), "sg", {"docker", "-c", "'docker' 'info'"});
  EXPECT_EQ(sg.Err, "command \"sg\" is not on the image allowlist");
  EXPECT_EQ(sg.ExitCode, -1);
  // Here the pull rules play no part: the build is well formed up to its tag, and the tag alone
  // has it refused.
  CmdResult build = runner.BuildStream(Ctx(), path.bin(), lines.fn(),
                                       Build(kRef, "local/llm-scaler-vllm:latest"));
  EXPECT_EQ(build.Command, "docker " + sys::Join(Build(kRef, "local/llm-scaler-vllm:latest"), " "));
  EXPECT_EQ(build.ExitCode, -1);
  EXPECT_EQ(lines.got, std::vector<std::string>{});
  // Covers every call above, the reachability test included: a "docker info" run before the
  // allowlist check would show up here.
  EXPECT_EQ(path.Journal(), std::vector<std::string>{});
}

TEST(ImageRunner, DirectRouteRunsDockerAsGiven) {
  testkit::FakePath path;
  // The fake prints this for every call, info included. That Stdout below holds it once shows that
  // the output of the reachability test is not mixed into the command's result.
  path.Add("docker", {.out = "sha256:9476\t2026-12-14T13:25:22Z\t2750485\n"});
  path.Add("sg", {});
  ExecImageRunner runner;
  const std::vector<std::string> args = {"image", "inspect", kRef, "--format", kMeta};
  CmdResult r = runner.Run(Ctx(), "docker", args);
  EXPECT_TRUE(r.Success) << r.Err;
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Command, sys::CommandText("docker", args));
  EXPECT_EQ(r.Stdout, "sha256:9476\t2026-12-14T13:25:22Z\t2750485\n");
  // One reachability test before the command, then the command itself.
  EXPECT_EQ(path.Journal(),
            (std::vector<std::string>{"docker info", sys::CommandText("docker", args)}));
  // The journal joins words with blanks and so cannot show where one argument ends; the recorded
  // argv can.
  EXPECT_EQ(path.Calls("docker").back().argv, args);
}

// The docker-group route: docker's info fails, so every command goes through
// sg, whose shell must hand docker back exactly the argument list.
TEST(ImageRunner, GroupRouteHandsDockerTheExactArguments) {
  // The fake docker refuses info and accepts everything else, which is what sends the runner to
  // sg.
  testkit::FakePath path;
  AddUnreachableDocker(path);
  AddSg(path);
  testkit::TempDir state;
  ExecImageRunner runner;
  const std::vector<std::vector<std::string>> cases = {
      {"pull", kRef},
      {"image", "inspect", kRef},
      {"image", "inspect", kRef, "--format", kMeta},
      {"image", "inspect", kRef, "--format", kEntry},
      {"image", "inspect", "intel/llm-scaler-vllm@sha256:0123abcd"},
      Probe(kRef, kVersion),
      Probe(kRef, kQuant),
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(sys::FormatList(args));
    // The fakes keep their log through all the cases, so the count taken before each one shows
    // that it added exactly one docker call.
    const size_t before = DockerWork(path).size();
    CmdResult r = runner.Run(Ctx(), "docker", args);
    EXPECT_TRUE(r.Success) << r.Err;
    EXPECT_EQ(r.Command, sys::CommandText("docker", args));
    auto sg_calls = path.Calls("sg");
    ASSERT_FALSE(sg_calls.empty());
    // The program name is the first quoted word of the text given to sg. For a pull the text is
    // 'docker' 'pull' followed by the quoted reference, and sg's shell takes the quotes off again.
    std::vector<std::string> words = {"docker"};
    words.insert(words.end(), args.begin(), args.end());
    EXPECT_EQ(sg_calls.back().argv,
              (std::vector<std::string>{"docker", "-c", shellQuoteArgs(words)}));
    auto work = DockerWork(path);
    ASSERT_EQ(work.size(), before + 1);
    EXPECT_EQ(work.back().argv, args);
  }
  // The pull as the journal sees it: the test, sg, and docker run by sg's shell.
  const auto journal = path.Journal();
  const std::vector<std::string> pull_tail = {
      "docker info", "sg docker -c 'docker' 'pull' '" + kRef + "'", "docker pull " + kRef};
  // The three entries have to be next to each other. The pull is the first case for this reason:
  // only the runner's first command is sure to follow directly on the reachability test.
  EXPECT_TRUE(std::search(journal.begin(), journal.end(), pull_tail.begin(), pull_tail.end()) !=
              journal.end());

  // Streamed forms take the same road, the build in its own directory.
  Lines lines;
  const auto build_args = Build(kRef, "local/llm-scaler-vllm:0.14.0-b8.3.1-eager-v3");
  // The build names its Dockerfile and context by relative paths, so the working directory has to
  // reach docker through sg and its shell; both recorded directories are compared below.
  CmdResult build = runner.BuildStream(Ctx(), state.path(), lines.fn(), build_args);
  EXPECT_TRUE(build.Success) << build.Err;
  EXPECT_EQ(build.Command, sys::CommandText("docker", build_args));
  EXPECT_EQ(DockerWork(path).back().argv, build_args);
  EXPECT_EQ(DockerWork(path).back().cwd, state.path());
  EXPECT_EQ(path.Calls("sg").back().cwd, state.path());
}

TEST(ImageRunner, GroupRouteFailureNamesSg) {
  testkit::FakePath path;
  // Info fails with 1 and the pull with 3, so the status in the result shows which of the two it
  // came from.
  AddUnreachableDocker(path, 3, "manifest unknown");
  AddSg(path);
  ExecImageRunner runner;
  const std::vector<std::string> pull = {"pull", kRef};
  CmdResult r = runner.Run(Ctx(), "docker", pull);
  EXPECT_EQ(r.Command, "docker pull " + kRef);
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.ExitCode, 3);
  // Command still shows the docker call that was asked for, while the error names sg, the process
  // that the runner started. The 3 is docker's own status, passed on by sg's shell.
  EXPECT_EQ(r.Err, "sg exited with status 3");
  EXPECT_EQ(r.Stderr, "manifest unknown\n");

  Lines lines;
  CmdResult s = runner.Stream(Ctx(), lines.fn(), "docker", pull);
  EXPECT_EQ(s.Command, "docker pull " + kRef);
  EXPECT_EQ(s.ExitCode, 3);
  EXPECT_EQ(s.Err, "sg exited with status 3");
  // Run keeps the two outputs apart, but a streamed command joins them: what docker wrote to
  // standard error arrives as a line and in Stdout, and Stderr stays empty.
  EXPECT_EQ(s.Stdout, "manifest unknown\n");
  EXPECT_EQ(s.Stderr, "");
  EXPECT_EQ(lines.got, std::vector<std::string>{"manifest unknown"});
}

// Without sg there is no second route, so the command goes to docker although info failed. The
// caller then gets docker's own complaint and exit status in place of a general message about
// reachability.
TEST(ImageRunner, UnreachableWithoutSgRunsDockerDirectly) {
  testkit::FakePath path;
  AddUnreachableDocker(path, 1, "permission denied while trying to connect");
  ExecImageRunner runner;
  CmdResult r = runner.Run(Ctx(), "docker", {"image", "inspect", kRef});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, "docker exited with status 1");
  EXPECT_EQ(r.Stderr, "permission denied while trying to connect\n");
  EXPECT_EQ(path.Journal(),
            (std::vector<std::string>{"docker info", "docker image inspect " + kRef}));
}

// The docker lines of the journal (sg's own lines left out).
std::vector<std::string> DockerLines(const testkit::FakePath& path) {
  std::vector<std::string> out;
  for (const auto& line : path.Journal()) {
    // The match has to be at the start of the line, since sg's entries begin with "sg docker -c"
    // and also hold the word docker.
    if (line.starts_with("docker ")) out.push_back(line);
  }
  return out;
}

// Image inspect, pull and load share one runner, and the journal may hold one info call before the
// three of them, on either route.
TEST(ImageRunner, AsksWhetherDockerAnswersOnceForAllItsCommands) {
  for (bool via_group : {false, true}) {
    SCOPED_TRACE(via_group ? "through sg" : "direct");
    testkit::FakePath path;
    // Directly, a failing command does not make the runner ask again.
    path.Add("docker", {.then = via_group ? "if [ \"$1\" = info ]; then exit 1; fi\nexit 0"
                                          : "if [ \"$1\" = image ]; then exit 1; fi\nexit 0"});
    AddSg(path);
    ExecImageRunner runner;
    Lines lines;
    // The direct fake fails on "image" and the other one succeeds. Through sg a failure would make
    // the runner ask again, which has a test of its own below.
    EXPECT_EQ(runner.Run(Ctx(), "docker", {"image", "inspect", kRef}).Success, via_group);
    EXPECT_TRUE(runner.Stream(Ctx(), lines.fn(), "docker", {"pull", kRef}).Success);
    EXPECT_TRUE(runner
                    .LoadStream(
                        Ctx(), [](char*, size_t) -> size_t { return 0; }, lines.fn(), "docker",
                        {"load"})
                    .Success);
    EXPECT_EQ(DockerLines(path), (std::vector<std::string>{"docker info",
                                                           "docker image inspect " + kRef,
                                                           "docker pull " + kRef, "docker load"}));
    // Three commands give three sg calls; the info test itself goes straight to docker and never
    // through sg.
    EXPECT_EQ(path.Calls("sg").size(), via_group ? 3u : 0u);
  }
}

// False has more than one meaning: nothing has been asked yet, docker was reached through sg, or
// info failed and there was no sg to try. In the last case the command still runs directly, yet
// the answer stays false.
TEST(ImageRunner, TellsWhetherDockerAnsweredDirectly) {
  struct Case {
    const char* shows;
    std::string docker;  // the fake docker's script
    bool sg;
    bool want;
  } cases[] = {
      {"docker answers", "exit 0", true, true},
      {"only through the docker group", "if [ \"$1\" = info ]; then exit 1; fi\nexit 0", true,
       false},
      {"down, and no sg to try", "if [ \"$1\" = info ]; then exit 1; fi\nexit 0", false, false},
  };
  for (const auto& c : cases) {
    testkit::FakePath path;
    path.Add("docker", {.then = c.docker});
    if (c.sg) AddSg(path);
    ExecImageRunner runner;
    EXPECT_FALSE(runner.DockerAnsweredDirectly()) << c.shows << ": nothing asked yet";
    // The result is not looked at; the call is there because the first command is what makes the
    // runner ask.
    runner.Run(Ctx(), "docker", {"image", "inspect", kRef});
    EXPECT_EQ(runner.DockerAnsweredDirectly(), c.want) << c.shows;
  }
}

TEST(ImageRunner, AFailureThroughTheDockerGroupHasTheNextCommandAskAgain) {
  // Docker did not answer directly when asked (its daemon may only have been
  // starting); a command that then fails through sg does not fix the route.
  testkit::FakePath path;
  // Both info and image fail while anything else succeeds, so the first command fails through sg
  // and the pulls after it succeed.
  path.Add("docker", {.then = "case \"$1\" in info|image) exit 1 ;; esac\nexit 0"});
  AddSg(path);
  ExecImageRunner runner;
  EXPECT_FALSE(runner.Run(Ctx(), "docker", {"image", "inspect", kRef}).Success);
  EXPECT_TRUE(runner.Run(Ctx(), "docker", {"pull", kRef}).Success);
  EXPECT_TRUE(runner.Run(Ctx(), "docker", {"pull", kRef}).Success);
  // The failed inspect drops the remembered route, which puts a second "docker info" before the
  // first pull. That pull succeeds through sg and so keeps the route, and the second pull runs
  // without asking.
  EXPECT_EQ(DockerLines(path),
            (std::vector<std::string>{"docker info", "docker image inspect " + kRef, "docker info",
                                      "docker pull " + kRef, "docker pull " + kRef}));
}

TEST(ImageRunner, MissingDocker) {
  // No fakes are added, so neither docker nor sg can be found.
  testkit::FakePath path;
  ExecImageRunner runner;
  CmdResult r = runner.Run(Ctx(), "docker", {"info"});
  EXPECT_EQ(r.ExitCode, -1);
  // The command is an admitted one, so this is the look-up failing and not the allowlist. As with
  // a refusal, the exit code is -1 because no process ran.
  EXPECT_EQ(r.Err, "docker not found on PATH");
  Lines lines;
  CmdResult s = runner.Stream(Ctx(), lines.fn(), "docker", {"pull", kRef});
  EXPECT_EQ(s.Command, "docker pull " + kRef);
  EXPECT_EQ(s.ExitCode, -1);
  EXPECT_EQ(s.Duration.count(), 0);
  EXPECT_EQ(s.Err, "docker not found on PATH");
  EXPECT_EQ(lines.got, std::vector<std::string>{});
}

TEST(ImageRunner, StreamedLines) {
  struct Case {
    std::string why;
    std::string printed;  // by the fake docker, standard output then standard error
    std::string printed_err;
    std::vector<std::string> lines;
    std::string stdout_text;
  };
  // A carriage return and a line feed each end a line, and empty lines are dropped. So
  // "a\r\nb\r\n" splits into "a", "", "b" and "", of which "a" and "b" remain. Stdout is put
  // together from the delivered lines with a line feed after each, hence "a\nb\n" and not the
  // bytes that were printed.
  const Case cases[] = {
      {"a carriage return and a last line without a line feed",
       "first\rsecond",
       "",
       {"first", "second"},
       "first\nsecond\n"},
      {"only empty lines", "\n\n\r\n\r", "", {}, ""},
      {"CR LF gives one line and an empty one", "a\r\nb\r\n", "", {"a", "b"}, "a\nb\n"},
      {"a line of blanks is kept", "  \nx\n", "", {"  ", "x"}, "  \nx\n"},
      {"standard error joins the lines", "out\n", "err\n", {"out", "err"}, "out\nerr\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::FakePath path;
    // Standard error only after standard output has been written, so the
    // merged order is fixed.
    std::string then = "if [ \"$1\" = info ]; then exit 0; fi\n";
    // The %s format prints the text as it is and adds no line feed, so a case decides for itself
    // whether its last line is ended.
    then += "printf '%s' " + sys::ShellQuote(c.printed) + "\n";
    if (!c.printed_err.empty()) then += "printf '%s' " + sys::ShellQuote(c.printed_err) + " >&2\n";
    path.Add("docker", {.then = then});
    ExecImageRunner runner;
    Lines lines;
    CmdResult r = runner.Stream(Ctx(), lines.fn(), "docker", {"pull", kRef});
    EXPECT_TRUE(r.Success) << r.Err;
    EXPECT_EQ(lines.got, c.lines);
    EXPECT_EQ(r.Stdout, c.stdout_text);
    EXPECT_EQ(r.Stderr, "");
  }
}

TEST(ImageRunner, StreamKeepsTheHeadWhileEveryLineArrives) {
  testkit::FakePath path;
  // 600 lines of 1,023 characters and a line feed: 600 KiB.
  path.Add("docker", {.then = "if [ \"$1\" = info ]; then exit 0; fi\n"
                              "i=0; while [ $i -lt 600 ]; do printf '%04d%01019d\\n' $i 0; "
                              "i=$((i+1)); done"});
  std::string want;
  std::vector<std::string> want_lines;
  // The same lines as the script prints: four digits of line number and 1,019 zeros. The number
  // makes a lost or misplaced line show up in the comparison.
  for (int i = 0; i < 600; ++i) {
    want_lines.push_back(fmt::format("{:04d}", i) + std::string(1019, '0'));
    want += want_lines.back() + "\n";
  }
  ASSERT_EQ(want.size(), 600u * 1024u);
  ExecImageRunner runner;
  Lines lines;
  CmdResult r = runner.Stream(Ctx(), lines.fn(), "docker", {"pull", kRef});
  EXPECT_TRUE(r.Success) << r.Err;
  // The kept head is 524,288 bytes, here exactly the first 512 of the 600 lines. The other 88 are
  // missing from Stdout but still have to reach the callback, as the checks on `lines.got` show.
  ASSERT_EQ(r.Stdout.size(), 524288u);
  EXPECT_EQ(r.Stdout, want.substr(0, 524288));
  EXPECT_EQ(lines.got.size(), 600u);
  EXPECT_EQ(lines.got, want_lines);
}

TEST(ImageRunner, CapturedRunKeepsHalfAMebibytePerStream) {
  testkit::FakePath path({"sh", "head"});
  // The script treats info like any other command, so the reachability test ends with 4 as well.
  // With no sg in the path the runner then calls docker directly, and the 4 below is docker's own.
  path.Add("docker", {.then = "head -c 600000 /dev/zero; head -c 700000 /dev/zero >&2; exit 4"});
  ExecImageRunner runner;
  CmdResult r = runner.Run(Ctx(), "docker", {"image", "inspect", kRef});
  EXPECT_EQ(r.ExitCode, 4);
  // The limit holds for each stream by itself: 600,000 and 700,000 bytes are both cut to 524,288,
  // and cutting them does not change the reported exit status.
  EXPECT_EQ(r.Stdout.size(), 524288u);
  EXPECT_EQ(r.Stderr.size(), 524288u);
}

TEST(ImageRunner, LoadFeedsItsInputThroughEitherRoute) {
  // The control bytes and the line feed show that the input is passed on unchanged, and the length
  // of 200,013 bytes is meant to take more than one read.
  const std::string archive = "tar bytes \x01\x02\n" + std::string(200000, 'a');
  for (bool via_group : {false, true}) {
    SCOPED_TRACE(via_group ? "through sg" : "direct");
    testkit::FakePath path;
    std::string then = via_group ? "if [ \"$1\" = info ]; then exit 1; fi\n" : "";
    // The file is appended to, so a load that ran twice would leave the archive in it twice and
    // fail the comparison. In the direct case info matches no branch and ends with 0, which counts
    // as docker answering.
    then +=
        "if [ \"$1\" = load ]; then /bin/cat >> \"$VARNEX_FAKE_LOG/load.stdin\"; "
        "echo 'Loaded image: x:1'; fi";
    path.Add("docker", {.then = then});
    AddSg(path);
    size_t offset = 0;
    // Copies at most `cap` bytes and moves on. Once everything has been handed out, n is 0, and
    // that return value tells the runner that the input has ended; `offset` can never pass the end
    // of the archive.
    sys::StdinReader reader = [&](char* buf, size_t cap) -> size_t {
      size_t n = std::min(cap, archive.size() - offset);
      std::memcpy(buf, archive.data() + offset, n);
      offset += n;
      return n;
    };
    ExecImageRunner runner;
    Lines lines;
    CmdResult r = runner.LoadStream(Ctx(), reader, lines.fn(), "docker", {"load"});
    EXPECT_TRUE(r.Success) << r.Err;
    EXPECT_EQ(r.Command, "docker load");
    EXPECT_EQ(lines.got, std::vector<std::string>{"Loaded image: x:1"});
    EXPECT_EQ(path.Stdin("load"), archive);
    EXPECT_EQ(path.Calls("sg").size(), via_group ? 1u : 0u);
  }
}

TEST(ImageRunner, DeadlineKillsAStreamedCommand) {
  testkit::FakePath path;
  path.Add("docker", {.then = "if [ \"$1\" = info ]; then exit 0; fi\necho started\nsleep 30"});
  ExecImageRunner runner;
  Lines lines;
  // The limit has to leave room for the info call and for "started" to be printed, and still run
  // out long before the 30 s sleep does.
  auto ctx = sys::Context::Background().WithTimeout(1500ms);
  CmdResult r = runner.Stream(ctx, lines.fn(), "docker", {"pull", kRef});
  EXPECT_EQ(r.ExitCode, -1);
  // Only the beginning is compared, so the test does not depend on how the time after it is
  // written.
  EXPECT_TRUE(r.Err.starts_with("docker timed out after ")) << r.Err;
  EXPECT_EQ(lines.got, std::vector<std::string>{"started"});
  // What was printed before the kill is kept in the result as well as delivered as a line.
  EXPECT_EQ(r.Stdout, "started\n");
}

TEST(ImageRunner, DirectDockerTest) {
  struct Case {
    std::string why;
    std::optional<int> info_status;  // nullopt: no docker at all
    bool want;
  };
  const Case cases[] = {
      {"answers", 0, true},
      {"daemon down", 1, false},
      {"not on PATH", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::FakePath path;
    // With no status given no docker is added at all, which is how the "not on PATH" case comes
    // about. The other two differ only in exit status, so that and not the printed text decides
    // the answer.
    if (c.info_status) path.Add("docker", {.out = "Server: x\n", .exit_code = *c.info_status});
    EXPECT_EQ(directDockerOK(Ctx()), c.want);
    if (c.info_status) {
      EXPECT_EQ(path.Journal(), std::vector<std::string>{"docker info"});
    }
  }
}

TEST(ImageRunner, Look) {
  testkit::FakePath path;
  path.Add("docker", {});
  path.Add("sg", {});
  path.Add("xpu-smi", {});
  ExecImageRunner runner;
  // Look is also called through the EagerRunner interface, which has to give the same path as the
  // class itself.
  const EagerRunner& eager = runner;
  for (const char* name : {"docker", "sg"}) {
    auto found = runner.Look(name);
    ASSERT_TRUE(found.ok()) << found.error().message();
    EXPECT_EQ(*found, path.bin() + "/" + name);
    EXPECT_EQ(eager.Look(name).value(), *found);
  }
  // A fake xpu-smi is in the path, so its refusal comes from the list and not from a failed
  // search. A full path to docker is refused too, since the names are compared as they stand.
  for (const char* name : {"xpu-smi", "sh", "tmux", "/usr/bin/docker"}) {
    auto r = runner.Look(name);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "command " + sys::Quote(name) + " is not on the image look-up allowlist");
  }
}

TEST(ShellQuoteArgs, Table) {
  struct Case {
    std::vector<std::string> words;
    std::string want;
  };
  // A single quote cannot stand inside single quotes, so a'b is written as 'a', an escaped quote
  // and 'b' in one word. An empty word has to become '' or the shell would drop it and docker
  // would get one argument fewer.
  const Case cases[] = {
      {{"docker", "pull", "R"}, "'docker' 'pull' 'R'"},
      {{"docker", ""}, "'docker' ''"},
      {{"a'b"}, R"('a'\''b')"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shellQuoteArgs(c.words), c.want);
}

}  // namespace image_runner_test
}  // namespace
}  // namespace varnex::installer
