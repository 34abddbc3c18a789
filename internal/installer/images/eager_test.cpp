#include "internal/installer/images/eager.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace eager_test {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A plain background context, without the timeout the real-engine tests add: the docker reached
// from here is a short script or a scripted object.
const sys::Context kCtx = sys::Context::Background();
// kBase and kTag belong together: the text after the colon is 0.14.0-b8.3.1, its last hyphen part
// is b8.3.1, and the fixed suffix follows. Some tests below spell both out again, and the
// Dockerfile's default base is compared with the same reference, so a new base has to be changed
// in all of these places.
constexpr const char* kBase = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
constexpr const char* kTag = "local/llm-scaler-vllm:b8.3.1-eager-v3";

// The seven files of the build context, relative to its root.
const std::vector<std::string> kContextFiles = {
    "Dockerfile",          "patch/eager_profile.py",   "patch/eager_xpu_graph.cpp",
    "patch/xpu.py",        "patch/xpu_graph_shims.py", "patch/xpu_model_runner.py",
    "patch/xpu_worker.py",
};

// The embedded bytes of one context file.
std::string Embedded(const std::string& rel) {
  for (const auto& f : EmbeddedEagerContextFiles()) {
    if (f.Name == "eagerctx/" + rel) return std::string(f.Data);
  }
  // Recorded without stopping the test, because an ASSERT cannot be used in a function that
  // returns a value; the caller goes on with an empty text.
  ADD_FAILURE() << "no embedded " << rel;
  return "";
}

// Every entry under `dir` as "rel" (folders end in "/"), sorted.
void ListTree(const std::string& dir, const std::string& rel, std::vector<std::string>& out) {
  // The ASSERT is why the list is an out parameter: it needs a void function. A failure leaves
  // only this call, so the caller still gets the entries found so far.
  auto names = sys::ListDir(dir);
  ASSERT_TRUE(names.ok());
  // A folder goes into the list ahead of its contents and each level keeps the order of ListDir,
  // which the expected lists rely on: "a/", "a/b/", "a/b/deep", "top".
  for (const auto& n : *names) {
    const std::string path = sys::JoinPath(dir, n);
    const std::string r = rel.empty() ? n : rel + "/" + n;
    // A link to a folder is listed as a plain entry and not entered, so the walk stays inside the
    // tree.
    if (sys::IsDir(path) && !sys::IsSymlink(path)) {
      out.push_back(r + "/");
      ListTree(path, r, out);
    } else {
      out.push_back(r);
    }
  }
}

// Starts with an empty prefix, so names are relative to the folder and the folder itself is not in
// the list.
std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> out;
  ListTree(dir, "", out);
  return out;
}

TEST(EagerImageTag, DerivedFromTheBaseTag) {
  // A row sets either the tag or the error; an empty error text means that the call must succeed.
  struct Case {
    const char* what;
    std::string base;
    std::string tag;  ///< the tag
    std::string err;  ///< or the error
  };
  // The part is found in two cuts. "registry:5000/repo:1.2-rc1" is cut at its last colon to
  // "1.2-rc1", then at the last hyphen to "rc1". "repo:2.0-" passes the first cut but leaves
  // nothing after the second, which is the "cannot derive" error, while "repo:a b" leaves a part
  // that is refused for its characters.
  const Case cases[] = {
      {"the stock image", kBase, kTag, ""},
      {"blanks around the base", "  intel/llm-scaler-vllm:0.14.0-b8.3.1\t", kTag, ""},
      {"a tag without a hyphen", "repo:2.0", "local/llm-scaler-vllm:2.0-eager-v3", ""},
      {"no colon: the whole text after its last hyphen", "my-image-v2",
       "local/llm-scaler-vllm:v2-eager-v3", ""},
      {"no colon and no hyphen", "plain", "local/llm-scaler-vllm:plain-eager-v3", ""},
      {"only the last colon counts", "registry:5000/repo:1.2-rc1",
       "local/llm-scaler-vllm:rc1-eager-v3", ""},
      {"empty", "", "", "base image reference is empty"},
      {"blank", " \t\n", "", "base image reference is empty"},
      {"ending in a hyphen after the colon", "repo:2.0-", "",
       "cannot derive an eager tag from base \"repo:2.0-\""},
      {"ending in a colon", "repo:", "", "cannot derive an eager tag from base \"repo:\""},
      {"the base quoted with escapes", "re\"po\x01:-", "",
       "cannot derive an eager tag from base \"re\\\"po\\x01:-\""},
      {"a blank in the part", "repo:a b", "", "image reference contains disallowed characters"},
      {"shell punctuation in the part", "repo:$(id)", "",
       "image reference contains disallowed characters"},
      {"a non-ASCII letter", "repo:caf\xc3\xa9", "",
       "image reference contains disallowed characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = EagerImageTag(c.base);
    // The outcome is asserted before the value or the error is read, since a result holds only one
    // of the two.
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, c.tag);
      EXPECT_FALSE(got->ends_with(":latest"));
    } else {
      ASSERT_FALSE(got.ok()) << *got;
      EXPECT_EQ(got.error().message(), c.err);
    }
  }
}

TEST(EagerStatus, ReasonTexts) {
  struct Case {
    // An int rather than the enum, so that the rows can hold 5 and -1, which no enumerator names.
    int status;
    std::string_view reason;
  };
  const Case cases[] = {
      {0, "the eager image can be built"},
      {1, "the eager build context is not available"},
      {2, "the base image is not installed locally (it is never auto-pulled)"},
      {3, "launch is disabled (no-launch mode)"},
      {4, "you declined the eager image build"},
      {5, "unknown"},
      {-1, "unknown"},
  };
  for (const auto& c : cases) {
    // The enum has int as its fixed underlying type, so the cast is well defined for every int and
    // the "unknown" rows really reach Reason.
    EXPECT_EQ(Reason(static_cast<EagerStatus>(c.status)), c.reason) << c.status;
  }
}

TEST(EmbeddedEagerContext, HoldsTheSevenFilesUnderEagerctx) {
  std::vector<std::string> names;
  for (const auto& f : EmbeddedEagerContextFiles()) {
    names.push_back(std::string(f.Name));
    EXPECT_FALSE(f.Data.empty()) << f.Name;
  }
  // The comparison covers order too: the generated table has to list the files as kContextFiles
  // does, by path in byte order, where "xpu.py" comes before "xpu_graph_shims.py" because a dot
  // sorts before an underscore.
  std::vector<std::string> want;
  for (const auto& f : kContextFiles) want.push_back("eagerctx/" + f);
  EXPECT_EQ(names, want);
}

class EagerContextTest : public ::testing::Test {
 protected:
  testkit::TempDir state_;
  // Has to stay below state_: members are initialised in the order they are declared, and this one
  // reads the temporary folder's path.
  Paths paths_{state_.path(), state_.Path("models")};
  // Gives a full path inside the context folder, for calls on the file system. The Read and Write
  // helpers of state_ take a path relative to the state root instead, hence the "eager/" in front
  // of their names.
  std::string Ctx(const std::string& rel) const { return state_.Path("eager/" + rel); }
};

TEST_F(EagerContextTest, CopyOutWritesTheNineEntriesOnce) {
  // The process's umask takes bits away from the mode a file is created with. With 022 the modes
  // 0755 and 0644 come through whole, while 077 would turn them into 0700 and 0600 and fail the
  // checks below. The old mask is put back before the first ASSERT, so a failing test does not
  // leave it changed for later ones.
  const mode_t old_umask = ::umask(022);
  auto first = EnsureEagerContext(paths_);
  ::umask(old_umask);
  ASSERT_TRUE(first.ok()) << first.error().message();

  // "patch/" is added by hand because kContextFiles names files only. That makes eight entries
  // inside the folder, and the folder itself is the ninth.
  std::vector<std::string> want = {"Dockerfile", "patch/"};
  for (const auto& f : kContextFiles) {
    if (f != "Dockerfile") want.push_back(f);
  }
  EXPECT_EQ(Tree(state_.Path("eager")), want) << "the root, patch/ and seven files";
  EXPECT_EQ(sys::FileMode(state_.Path("eager")), 0755);
  EXPECT_EQ(sys::FileMode(Ctx("patch")), 0755);
  for (const auto& f : kContextFiles) {
    SCOPED_TRACE(f);
    EXPECT_EQ(state_.Read("eager/" + f), Embedded(f));
    EXPECT_EQ(sys::FileMode(Ctx(f)), 0644);
  }
  EXPECT_TRUE(EagerBuildContextReady(paths_));

  // Every file replaced by the user's own: a second copy-out keeps them all.
  for (const auto& f : kContextFiles) state_.Write("eager/" + f, "mine: " + f, 0600);
  ASSERT_TRUE(EnsureEagerContext(paths_).ok());
  for (const auto& f : kContextFiles) {
    EXPECT_EQ(state_.Read("eager/" + f), "mine: " + f) << f;
    // The mode 0600 differs from the 0644 of a fresh copy, so a file that was deleted and written
    // again would show here as well as in its content.
    EXPECT_EQ(sys::FileMode(Ctx(f)), 0600) << f;
  }

  // One deleted file comes back; nothing else is touched.
  ASSERT_TRUE(sys::RemovePath(Ctx("patch/xpu_worker.py")).ok());
  ASSERT_TRUE(EnsureEagerContext(paths_).ok());
  for (const auto& f : kContextFiles) {
    EXPECT_EQ(state_.Read("eager/" + f), f == "patch/xpu_worker.py" ? Embedded(f) : "mine: " + f)
        << f;
  }
}

TEST_F(EagerContextTest, ALinkAtAFilePathStaysALink) {
  // The folder is made first so that the links have a place to go, which also has the copy meet a
  // folder that already exists.
  ASSERT_TRUE(sys::MkdirAll(Ctx("patch")).ok());
  const std::string elsewhere = state_.Write("elsewhere.py", "theirs");
  ASSERT_EQ(::symlink(elsewhere.c_str(), Ctx("patch/xpu.py").c_str()), 0);
  // The harder of the two links: a check that follows links finds nothing at this path, and an
  // ordinary create would then make the file at the link's target.
  ASSERT_EQ(::symlink(state_.Path("nowhere").c_str(), Ctx("patch/xpu_worker.py").c_str()), 0);
  ASSERT_TRUE(EnsureEagerContext(paths_).ok());
  EXPECT_TRUE(sys::IsSymlink(Ctx("patch/xpu.py")));
  EXPECT_EQ(state_.Read("elsewhere.py"), "theirs") << "nothing written through the link";
  EXPECT_TRUE(sys::IsSymlink(Ctx("patch/xpu_worker.py")));
  EXPECT_FALSE(state_.Exists("nowhere")) << "a dangling link is not followed";
  // A link that is kept does not end the copy: the files around it are still written.
  EXPECT_EQ(state_.Read("eager/patch/xpu_model_runner.py"), Embedded("patch/xpu_model_runner.py"));
}

TEST_F(EagerContextTest, FirstFileSystemErrorIsReturned) {
  state_.Write("eager", "a file where the folder goes");
  // The very first step fails, as no folder can be made where a file stands, and that file must
  // come out unchanged.
  auto r = EnsureEagerContext(paths_);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().message().empty());
  EXPECT_EQ(state_.Read("eager"), "a file where the folder goes");

  // Here the error comes midway. "Dockerfile" sorts before "patch" and is already written when the
  // sub-folder fails, and it stays: a copy that fails is not rolled back.
  testkit::TempDir other;
  other.Write("eager/patch", "a file where the sub-folder goes");
  auto sub = EnsureEagerContext(Paths{other.path(), ""});
  ASSERT_FALSE(sub.ok());
  EXPECT_TRUE(other.Exists("eager/Dockerfile")) << "the walk went in lexical order up to patch/";
  EXPECT_FALSE(other.Exists("eager/patch/xpu.py"));
}

TEST_F(EagerContextTest, CopiesAnyEmbeddedTreeInLexicalOrder) {
  // "other/x" lies outside the root and must not be copied. "ctx/a/b/deep" has no entries for its
  // folders, so "a/" and "a/b/" have to be worked out from the file's name.
  const EmbeddedFile files[] = {
      {"other/x", "no"},
      {"ctx/a/b/deep", "deep"},
      {"ctx/top", "top"},
  };
  ASSERT_TRUE(copyEmbeddedTree(files, "ctx", state_.Path("out")).ok());
  EXPECT_THAT(Tree(state_.Path("out")), ElementsAre("a/", "a/b/", "a/b/deep", "top"));
  EXPECT_EQ(state_.Read("out/a/b/deep"), "deep");
  // A root that matches no entry is an error, not an empty copy, and it is found before the target
  // folder is made.
  EXPECT_FALSE(copyEmbeddedTree(files, "missing", state_.Path("none")).ok());
  EXPECT_FALSE(state_.Exists("none"));
}

TEST_F(EagerContextTest, ReadyOnlyForARegularDockerfile) {
  EXPECT_FALSE(EagerBuildContextReady(paths_)) << "nothing there";
  state_.Mkdir("eager/Dockerfile");
  EXPECT_FALSE(EagerBuildContextReady(paths_)) << "a folder";
  ASSERT_TRUE(sys::RemovePath(Ctx("Dockerfile")).ok());
  // The link is made before its target exists, so the same link is first dangling and then, once
  // the target is written, counts as ready.
  ASSERT_EQ(::symlink(state_.Path("missing").c_str(), Ctx("Dockerfile").c_str()), 0);
  EXPECT_FALSE(EagerBuildContextReady(paths_)) << "a dangling link";
  state_.Write("missing", "FROM x\n");
  EXPECT_TRUE(EagerBuildContextReady(paths_)) << "a link to a file";
  ASSERT_TRUE(sys::RemovePath(Ctx("Dockerfile")).ok());
  state_.Write("eager/Dockerfile", "FROM x\n");
  EXPECT_TRUE(EagerBuildContextReady(paths_));
}

TEST(EagerBuildEligibility, OneTwoThreeZeroAndNeverAPull) {
  testkit::TempDir state;
  const Paths paths{state.path(), ""};
  // The script below compares its first three arguments as one text. "docker info" has no second
  // or third, which gives "info" and two blanks and exit status 0. An inspect of "present:1"
  // succeeds too; anything else falls through to the "No such image" text and exit status 1.
  testkit::FakePath path;
  // docker answers directly and knows only the base "present:1".
  path.Add("docker", {.exit_code = 1,
                      .then = "case \"$1 $2 $3\" in\n"
                              "  'info  ') exit 0 ;;\n"
                              "  'image inspect present:1') echo '[{}]'; exit 0 ;;\n"
                              "esac\n"
                              "echo '[]'; echo 'Error: No such image' >&2\n"});
  ExecImageRunner runner;

  // Nothing written under the state root yet: the compiled-in context is
  // what the build will write, so the check asks Docker and writes nothing.
  EXPECT_EQ(EagerBuildEligibility(kCtx, &runner, paths, false, "present:1"), kEagerBuildable);
  EXPECT_FALSE(EagerBuildContextReady(paths)) << "the check writes no context";

  // From here on the context is on disk, so the rows differ only in the runner, the launch switch
  // and the base.
  state.Write("eager/Dockerfile", "FROM x\n");
  struct Case {
    const char* what;
    const ImageRunner* runner;
    bool no_launch;
    std::string base;
    EagerStatus want;
  };
  // The third row fixes the order of the checks: with launching disabled and the base missing as
  // well, the missing base is reported. Launching is looked at only once the base is known to be
  // installed.
  const Case cases[] = {
      {"no runner", nullptr, false, "present:1", kEagerNoBase},
      {"the base is not installed", &runner, false, "absent:1", kEagerNoBase},
      {"not installed, no-launch", &runner, true, "absent:1", kEagerNoBase},
      {"installed, no-launch", &runner, true, "present:1", kEagerNoLaunch},
      {"installed", &runner, false, "present:1", kEagerBuildable},
      {"a reference the runner refuses", &runner, false, "present:1;id", kEagerNoBase},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EagerBuildEligibility(kCtx, c.runner, paths, c.no_launch, c.base), c.want) << c.what;
  }
  // Holds the docker calls of the check before the table as well as those of its rows.
  const auto journal = path.Journal();
  EXPECT_THAT(journal, ::testing::Contains("docker image inspect absent:1"));
  EXPECT_THAT(journal, ::testing::Contains("docker image inspect present:1"));
  // A list of what is allowed: a docker command other than info and image inspect fails the test,
  // even one that pulls under another name.
  for (const auto& line : journal) {
    EXPECT_TRUE(line == "docker info" || line.starts_with("docker image inspect ")) << line;
    EXPECT_THAT(line, ::testing::Not(HasSubstr("pull")));
  }
}

TEST(EagerBuildLogPath, StampOrTs) {
  // Only text is joined here, so the folders need not exist.
  const Paths paths{"/s", "/m"};
  EXPECT_EQ(EagerBuildLogPath(paths, "20261214-190102"),
            "/s/logs/archive/eager-build-20261214-190102.log");
  EXPECT_EQ(EagerBuildLogPath(paths, ""), "/s/logs/archive/eager-build-ts.log");
  EXPECT_EQ(EagerBuildLogPath(paths, " \t"), "/s/logs/archive/eager-build-ts.log");
  EXPECT_EQ(EagerBuildLogPath(paths, " x"), "/s/logs/archive/eager-build- x.log")
      << "a stamp is used as given";
}

TEST(EagerBuildArgs, TheNineArguments) {
  // The Dockerfile and the context folder are given as relative paths, so these arguments only
  // work when docker runs in the state root. The stream tests below check that folder for this
  // reason.
  EXPECT_THAT(EagerBuildArgs(kBase, kTag),
              ElementsAre("build", "--force-rm", "-f", "eager/Dockerfile", "--build-arg",
                          "BASE=intel/llm-scaler-vllm:0.14.0-b8.3.1", "-t",
                          "local/llm-scaler-vllm:b8.3.1-eager-v3", "eager/"));
  // The fourth header line is empty and sets the build's own output apart from the header.
  EXPECT_EQ(eagerLogHeader(kBase, kTag),
            "=== Eager image build ===\n"
            "  base image : intel/llm-scaler-vllm:0.14.0-b8.3.1\n"
            "  eager tag  : local/llm-scaler-vllm:b8.3.1-eager-v3\n"
            "\n");
}

// A build runner that records its call, hands scripted lines to the line
// callback and returns a scripted result.
class ScriptedBuild : public EagerRunner {
 public:
  std::vector<std::string> lines;
  CmdResult result;
  // Mutable because BuildStream is const in the interface and still has to record the folder and
  // the arguments of each call.
  mutable std::vector<std::pair<std::string, std::vector<std::string>>> calls;

  CmdResult BuildStream(const sys::Context&, const std::string& dir, const sys::LineFunc& onLine,
                        const std::vector<std::string>& args) const override {
    calls.emplace_back(dir, args);
    // The lines are handed over before the call returns and whatever the result is, so a row can
    // pair any output with any outcome. The callback may be empty and is tested first.
    for (const auto& l : lines) {
      if (onLine) onLine(l);
    }
    return result;
  }
  // Finds whatever name it is asked for, so a lookup cannot be what stops a scripted build.
  sys::Result<std::string> Look(std::string_view name) const override {
    return "/usr/bin/" + std::string(name);
  }
};

// The error text and the output are set apart because a failed build prefers the first and falls
// back to the second. Success keeps its default.
CmdResult Failed(std::string err, std::string out = "") {
  CmdResult r;
  r.ExitCode = 1;
  r.Err = std::move(err);
  r.Stdout = std::move(out);
  return r;
}

TEST(BuildEagerImageStream, OutcomesOutputAndLog) {
  std::vector<std::string> many;
  // Two lines more than the outcome keeps, so its output has to begin at "Step 3/14".
  for (int i = 1; i <= 14; ++i) many.push_back("Step " + std::to_string(i) + "/14");
  CmdResult ok;
  ok.Success = true;
  ok.ExitCode = 0;
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    CmdResult result;
    bool success;
    std::string err;
    std::string trailer;  ///< what the log ends with after the lines
  };
  // The failure rows go down the order in which a reason is chosen. An error text comes first,
  // with the last build line added: "docker exited with status 1" and "boom" are joined by a
  // colon. Without one, the trimmed combined output is used, then the last line, then the fixed
  // fallback. Only an error text gives the log a trailer, and without "boom", which the log
  // already holds as a build line.
  const Case cases[] = {
      {"success keeps the last twelve lines", many, ok, true, "", ""},
      {"a failure with an error text",
       {"Step 1/9 : FROM base", "boom"},
       Failed("docker exited with status 1"),
       false,
       "docker exited with status 1: boom",
       "\n[build error] docker exited with status 1\n"},
      {"no error text: the combined output",
       {"Step 1/9"},
       Failed("", "  out of space\n"),
       false,
       "out of space",
       ""},
      {"no error text and no output: the last line says why",
       {"Step 3/9 : RUN x", "returned a non-zero code: 127"},
       Failed(""),
       false,
       "returned a non-zero code: 127",
       ""},
      {"nothing at all", {}, Failed(""), false, "docker build failed", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir state;
    const Paths paths{state.path(), ""};
    ScriptedBuild runner;
    runner.lines = c.lines;
    runner.result = c.result;
    std::vector<std::string> seen;
    EagerBuildResult r = BuildEagerImageStream(
        kCtx, &runner, paths, [&](std::string_view l) { seen.emplace_back(l); }, kBase,
        "20261214-190102");

    EXPECT_EQ(r.Base, kBase);
    EXPECT_EQ(r.EagerTag, kTag);
    EXPECT_EQ(r.Success, c.success);
    EXPECT_EQ(r.Err, c.err);
    EXPECT_EQ(r.LogPath, state.Path("logs/archive/eager-build-20261214-190102.log"));
    // The size is checked first because end() - 12 on a shorter list would point before its start.
    const std::vector<std::string> kept =
        c.lines.size() > 12 ? std::vector<std::string>(c.lines.end() - 12, c.lines.end()) : c.lines;
    EXPECT_EQ(r.Output, sys::Join(kept, "\n"));
    EXPECT_EQ(seen, c.lines) << "every line reaches the callback";
    // Fatal, since the next lines read calls[0]; it also shows that a failed build is not tried
    // again.
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(runner.calls[0].first, state.path()) << "the build runs in the state root";
    EXPECT_EQ(runner.calls[0].second, EagerBuildArgs(kBase, kTag));

    // The log keeps every line, so the first row has fourteen here against twelve in the outcome's
    // output.
    std::string log = eagerLogHeader(kBase, kTag);
    for (const auto& l : c.lines) log += l + "\n";
    log += c.trailer;
    EXPECT_EQ(state.Read("logs/archive/eager-build-20261214-190102.log"), log);
  }
}

TEST(BuildEagerImageStream, NothingRunsWithoutATagOrARunner) {
  struct Case {
    const char* what;
    std::string base;
    bool with_runner;
    std::string tag;
    std::string err;
  };
  // The tag is derived before the runner is looked at: without a runner the outcome still carries
  // the tag, while a bad base leaves it empty although a runner is there.
  const Case cases[] = {
      {"blank base", "  ", true, "", "base image reference is empty"},
      {"no tag part", "repo:2.0-", true, "", "cannot derive an eager tag from base \"repo:2.0-\""},
      {"a disallowed tag", "repo:a;b", true, "", "image reference contains disallowed characters"},
      {"no runner", kBase, false, kTag, "no docker runner available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir state;
    ScriptedBuild runner;
    EagerBuildResult r = BuildEagerImageStream(kCtx, c.with_runner ? &runner : nullptr,
                                               Paths{state.path(), ""}, nullptr, c.base, "");
    // The comparison covers all fields. Those not named here keep their defaults, so Success must
    // be false and Output empty, and the log path is filled in even though no log is written.
    EXPECT_EQ(r, (EagerBuildResult{.Base = c.base,
                                   .EagerTag = c.tag,
                                   .Err = c.err,
                                   .LogPath = state.Path("logs/archive/eager-build-ts.log")}));
    EXPECT_THAT(runner.calls, IsEmpty());
    EXPECT_FALSE(state.Exists("logs")) << "the log is made only when a build runs";
  }
}

TEST(BuildEagerImageStream, LogTruncatedOrMissingNeverStopsTheBuild) {
  testkit::TempDir state;
  ScriptedBuild runner;
  runner.lines = {"done"};
  runner.result.Success = true;
  runner.result.ExitCode = 0;
  // Longer than the new log on purpose: if the file were overwritten without being cut, a tail of
  // "x" would be left after "done".
  state.Write("logs/archive/eager-build-s1.log", std::string(5000, 'x'));
  EagerBuildResult r =
      BuildEagerImageStream(kCtx, &runner, Paths{state.path(), ""}, nullptr, kBase, "s1");
  EXPECT_TRUE(r.Success);
  EXPECT_EQ(state.Read("logs/archive/eager-build-s1.log"), eagerLogHeader(kBase, kTag) + "done\n");

  testkit::TempDir blocked;
  // With a file at this path the log's folder cannot be made. The build must still run and return
  // its output, just without a log.
  blocked.Write("logs/archive", "a file where the folder goes");
  r = BuildEagerImageStream(kCtx, &runner, Paths{blocked.path(), ""}, nullptr, kBase, "s1");
  EXPECT_TRUE(r.Success) << r.Err;
  EXPECT_EQ(r.Output, "done");
  // One runner served both builds, so the second call shows that the blocked log did not stop
  // docker from being started.
  EXPECT_EQ(runner.calls.size(), 2u);
}

TEST(BuildEagerImageStream, ThroughTheImageRunnerInTheStateRoot) {
  struct Case {
    const char* what;
    int exit_code;
    bool success;
    std::string err;
    std::string trailer;
  };
  const Case cases[] = {
      {"a build that works", 0, true, "", ""},
      {"a build that fails", 1, false, "docker exited with status 1: error: step failed",
       "\n[build error] docker exited with status 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir state;
    testkit::FakePath path;
    // The script answers "info" at once and treats any other call as the build. There the sixth
    // argument is "BASE=" and the base, and the shell strips the prefix to print it, so the script
    // depends on the order of EagerBuildArgs. The output has carriage returns, an empty line and
    // one line on standard error.
    path.Add("docker",
             {.then = "[ \"$1\" = info ] && exit 0\n"
                      "printf 'Step 1/9 : ARG BASE\\r\\nStep 2/9 : FROM %s\\n\\n' \"${6#BASE=}\"\n"
                      "echo 'error: step failed' >&2\n"
                      "exit " +
                      std::to_string(c.exit_code)});
    ExecImageRunner runner;
    std::vector<std::string> seen;
    EagerBuildResult r = BuildEagerImageStream(
        kCtx, &runner, Paths{state.path(), ""}, [&](std::string_view l) { seen.emplace_back(l); },
        kBase, "s");
    EXPECT_EQ(r.Success, c.success);
    EXPECT_EQ(r.Err, c.err);
    // What must be left of that output: the carriage returns are gone, the empty line is dropped,
    // and the line from standard error arrives like the others.
    const std::vector<std::string> lines = {
        "Step 1/9 : ARG BASE", "Step 2/9 : FROM " + std::string(kBase), "error: step failed"};
    EXPECT_EQ(seen, lines);
    EXPECT_EQ(r.Output, sys::Join(lines, "\n"));
    // The runner may ask "docker info" before it builds, so the build is looked for as the last
    // call and not as the only one.
    const auto calls = path.Calls("docker");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().argv, EagerBuildArgs(kBase, kTag));
    EXPECT_EQ(calls.back().cwd, state.path());
    EXPECT_EQ(state.Read("logs/archive/eager-build-s.log"),
              eagerLogHeader(kBase, kTag) + sys::Join(lines, "\n") + "\n" + c.trailer);
  }
}

// One instruction of a Dockerfile: its keyword and the rest, continuation
// lines joined.
struct Instruction {
  std::string keyword;
  std::string args;
};

std::vector<Instruction> ParseDockerfile(const std::string& text) {
  std::vector<Instruction> out;
  std::string pending;
  for (const auto& raw : sys::Split(text, "\n")) {
    // A view into this pass's line; text that has to last longer is copied into pending.
    std::string_view line = sys::TrimSpace(raw);
    // Blank lines and comments are dropped only between instructions, when no continuation is
    // open.
    if (pending.empty() && (line.empty() || line.front() == '#')) continue;
    if (line.ends_with("\\")) {
      // The backslash goes and a blank takes its place, so the last word of this line and the
      // first of the next stay apart.
      pending += std::string(line.substr(0, line.size() - 1)) + " ";
      continue;
    }
    pending += line;
    // The first blank ends the keyword: "ARG BASE=x" becomes "ARG" and "BASE=x".
    const size_t sp = pending.find(' ');
    out.push_back({pending.substr(0, sp), std::string(sys::TrimSpace(pending.substr(sp + 1)))});
    pending.clear();
  }
  return out;
}

// The first instruction with `keyword` whose arguments contain `needle`, as an index.
size_t Find(const std::vector<Instruction>& ins, const std::string& keyword,
            const std::string& needle = "") {
  // The first match wins, and an empty needle matches any arguments, so a search by keyword alone
  // gives its first use.
  for (size_t i = 0; i < ins.size(); ++i) {
    if (ins[i].keyword == keyword && sys::Contains(ins[i].args, needle)) return i;
  }
  ADD_FAILURE() << "no " << keyword << " with " << needle;
  return ins.size();
}

class EagerDockerfile : public ::testing::Test {
 protected:
  // Declared before ins_, which is parsed from it when the fixture is built.
  std::string text_ = Embedded("Dockerfile");
  std::vector<Instruction> ins_ = ParseDockerfile(text_);
  const std::string pkg_ = "/usr/local/lib/python3.12/dist-packages/vllm";
};

TEST_F(EagerDockerfile, BuildsFromTheBaseArgument) {
  ASSERT_FALSE(ins_.empty());
  EXPECT_EQ(ins_[0].keyword, "ARG");
  // Only the default: a build passes its own base with --build-arg, which takes its place.
  EXPECT_EQ(ins_[0].args, "BASE=intel/llm-scaler-vllm:0.14.0-b8.3.1");
  EXPECT_EQ(ins_[1].keyword, "FROM");
  EXPECT_EQ(ins_[1].args, "${BASE}");
  // An ARG before FROM is not seen after it: the package folder comes after.
  const size_t pkg = Find(ins_, "ARG", "VLLM_PKG=");
  EXPECT_EQ(ins_[pkg].args, "VLLM_PKG=" + pkg_);
  EXPECT_GT(pkg, 1u);
  // With a single FROM there is one build stage, so comparing instruction indexes, as the tests
  // below do, compares steps of the same image.
  EXPECT_EQ(std::count_if(ins_.begin(), ins_.end(), [](auto& i) { return i.keyword == "FROM"; }),
            1);
}

TEST_F(EagerDockerfile, ReplacesTheThreeModulesKeepingTheOriginals) {
  const size_t move = Find(ins_, "RUN", "mv ");
  struct Module {
    std::string patch;   ///< file of the context
    std::string target;  ///< path inside the package, without ".py"
    std::string stock;   ///< the import of the kept original
  };
  const Module modules[] = {
      {"patch/xpu.py", "platforms/xpu", "from vllm.platforms import xpu_stock as _stock"},
      {"patch/xpu_model_runner.py", "v1/worker/xpu_model_runner",
       "from vllm.v1.worker import xpu_model_runner_stock as _stock"},
      {"patch/xpu_worker.py", "v1/worker/xpu_worker",
       "from vllm.v1.worker import xpu_worker_stock as _stock"},
  };
  for (const auto& m : modules) {
    SCOPED_TRACE(m.patch);
    EXPECT_THAT(ins_[move].args, HasSubstr(m.target));
    const size_t copy = Find(ins_, "COPY", m.patch + " ");
    EXPECT_EQ(ins_[copy].args, m.patch + " ${VLLM_PKG}/" + m.target + ".py");
    // The other way round, the copy would overwrite the stock module, and the move would then keep
    // the patched one under the stock name.
    EXPECT_GT(copy, move) << "the original is moved aside before the copy";
    // The patched module delegates to the original under the name it was moved to.
    const std::string module = Embedded(m.patch);
    // The line end is part of the match, so the import must end in exactly this alias.
    EXPECT_THAT(module, HasSubstr(m.stock + "\n"));
    EXPECT_THAT(module, HasSubstr("globals().update("));
  }

  // Run the move against a package folder: each original ends up as
  // <name>_stock.py; a base without one of them fails the build.
  testkit::FakePath path({"sh", "mv"});
  testkit::TempDir pkg;
  for (const auto& m : modules) pkg.Write(m.target + ".py", "stock " + m.target);
  {
    // In a docker build the variable comes from the ARG; here the environment supplies it to the
    // same shell text. The braces end this setting before the one for the partial package is made.
    testkit::ScopedEnv env("VLLM_PKG", pkg.path());
    testkit::Ran ran = testkit::RunCmd({"/bin/sh", "-c", ins_[move].args});
    ASSERT_EQ(ran.status, 0) << ran.out;
  }
  for (const auto& m : modules) {
    EXPECT_FALSE(pkg.Exists(m.target + ".py")) << m.target;
    EXPECT_EQ(pkg.Read(m.target + "_stock.py"), "stock " + m.target);
  }
  // Only the first of the three modules is there, so a later move fails, and the step must pass
  // that on as its own exit status.
  testkit::TempDir partial;
  partial.Write("platforms/xpu.py", "stock");
  testkit::ScopedEnv env("VLLM_PKG", partial.path());
  EXPECT_NE(testkit::RunCmd({"/bin/sh", "-c", ins_[move].args}).status, 0);
}

TEST_F(EagerDockerfile, SupportFilesEnvironmentAndCompileAtBuildTime) {
  const size_t support = Find(ins_, "COPY", "/opt/eager/");
  EXPECT_EQ(
      ins_[support].args,
      "patch/xpu_graph_shims.py patch/eager_xpu_graph.cpp patch/eager_profile.py /opt/eager/");

  const size_t env_at = Find(ins_, "ENV");
  std::map<std::string, std::string> env;
  // Splitting at blanks works because no value in this instruction holds one; a word without "="
  // stops the test.
  for (const auto& word : sys::Fields(ins_[env_at].args)) {
    const size_t eq = word.find('=');
    ASSERT_NE(eq, std::string::npos) << word;
    env[word.substr(0, eq)] = word.substr(eq + 1);
  }
  std::vector<std::string> sizes;
  // Gives the fifteen sizes from 2 to 16, joined below as "2,3," and so on up to "16".
  for (int n = 2; n <= 16; ++n) sizes.push_back(std::to_string(n));
  // The whole map is compared, so a variable added to the Dockerfile has to be added here too.
  EXPECT_EQ(env, (std::map<std::string, std::string>{
                     {"PYTHONPATH", "/opt/eager"},
                     {"EAGER_PROBE_BUILD", "/opt/eager/build"},
                     {"EAGER_GRAPH", "1"},
                     {"EAGER_GRAPH_SIZES", sys::Join(sizes, ",")},
                     {"CC", "icx"},
                     {"CXX", "icpx"},
                 }));

  // The last step compiles the extension, after the files and the
  // environment are in place.
  const size_t compile = Find(ins_, "RUN", "build_extension");
  EXPECT_EQ(compile, ins_.size() - 1);
  EXPECT_GT(compile, support);
  EXPECT_GT(compile, env_at);

  // Run it with a python that does or does not leave the library behind.
  struct Case {
    const char* what;
    std::string python;
    bool ok;
  };
  // The middle row is the subtle one: python ends with status 0 but leaves no library, so the step
  // has to look for the file itself and not rely on the exit status alone.
  const Case cases[] = {
      {"the library is built", "touch \"$EAGER_PROBE_BUILD/eager_xpu_graph.so\"", true},
      {"the compiler left nothing", "", false},
      {"the compiler failed", "exit 1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The touch command is for the first row's python script, which uses it to leave the library
    // behind.
    testkit::FakePath path({"sh", "mkdir", "touch"});
    path.Add("python", {.then = c.python});
    testkit::TempDir out;
    // This folder does not exist yet: the step has to make it before python runs, or the first
    // row's script could not put its file there.
    testkit::ScopedEnv build("EAGER_PROBE_BUILD", out.Path("build"));
    testkit::Ran ran = testkit::RunCmd({"/bin/sh", "-c", ins_[compile].args});
    EXPECT_EQ(ran.status == 0, c.ok) << ran.out;
    ASSERT_EQ(path.Calls("python").size(), 1u);
    EXPECT_THAT(path.Calls("python")[0].argv, ElementsAre("-c", HasSubstr("build_extension")));
  }
}

TEST(EagerPatches, StockUnlessSwitchedOn) {
  // Each patched module changes behaviour only behind its switch; without
  // it, the module is the image's own.
  struct Case {
    std::string file;
    std::vector<std::string> switches;
  };
  const Case cases[] = {
      {"patch/xpu.py", {"EAGER_GRAPH"}},
      {"patch/xpu_model_runner.py", {"EAGER_GRAPH"}},
      {"patch/xpu_worker.py", {"EAGER_PROBE", "EAGER_PROFILE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = Embedded(c.file);
    // The quotes are part of the match, so "EAGER_GRAPH" is not satisfied by the longer
    // "EAGER_GRAPH_SIZES".
    for (const auto& s : c.switches) EXPECT_THAT(text, HasSubstr("\"" + s + "\""));
    // The class is redefined only inside the switched block.
    const size_t gate = text.find("\nif ");
    const size_t cls = text.find("class XPU");
    ASSERT_NE(gate, std::string::npos);
    ASSERT_NE(cls, std::string::npos);
    EXPECT_LT(gate, cls);
  }
  // Text checks only: the patches are not run here, so these lines pin the names and calls that
  // must be present in them.
  EXPECT_THAT(Embedded("patch/xpu.py"), HasSubstr("def support_static_graph_mode"));
  EXPECT_THAT(Embedded("patch/xpu.py"), HasSubstr("EAGER_GRAPH_SIZES"));
  EXPECT_THAT(Embedded("patch/xpu_model_runner.py"), HasSubstr("xpu_graph_shims.install()"));
  EXPECT_THAT(Embedded("patch/eager_xpu_graph.cpp"), HasSubstr("PYBIND11_MODULE"));
}

}  // namespace eager_test
}  // namespace
}  // namespace varnex::installer
