/*
 * Pins down how a profile becomes a launch, from reading and validating it to the final shell
 * line. Most tests start from WorkedProfile, change a few keys and compare exact words, warnings
 * or error texts. The quoting is checked twice: against expected strings, and by giving the
 * rendered line to a real shell and comparing the words docker receives with the vectors that were
 * built. A change of wording, order or spacing in the builder therefore shows up here and has to
 * be made in both places.
 */
#include "internal/installer/launch/launch.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/installer/launch/worked_profile_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

using Words = std::vector<std::string>;

using testing::WorkedProfile;

// None of these words needs quotes, which lets the tests below compare the line with the plainly
// joined vectors and wrap it without further escapes. The model root /m is a placeholder that
// Line() replaces.
constexpr const char* kWorkedLine =
    "docker run --name vllm-a --device=/dev/dri --label org.varnex.managed=true --label "
    "org.varnex.profile_name=a --label org.varnex.profile_path=a.env --label "
    "org.varnex.container_name=vllm-a --label org.varnex.model=/models/m --label "
    "org.varnex.port=8000 --group-add 992 --group-add 44 --ipc=host --shm-size=32g -e "
    "HF_HOME=/work/hf-cache -p 8000:8000 -v /s:/work -v /m:/models:ro --entrypoint vllm "
    "intel/llm-scaler-vllm:x serve /models/m --host 0.0.0.0 --port 8000 --tensor-parallel-size 1 "
    "--quantization fp8 --dtype float16 --max-model-len 8192 --max-num-batched-tokens 8192 "
    "--gpu-memory-utilization 0.9 --enforce-eager";

// A host model root that exists: the worked example's /m, made real.
class WorkedExample : public ::testing::Test {
 protected:
  // The default group ids are the 992 and 44 of the worked line. The model root has to be a real
  // directory, because the builder mounts it only after finding it on the host.
  LaunchPreview Build(const ProfileEnv& env, bool direct, const std::string& render = "992",
                      const std::string& video = "44") {
    return BuildLaunchPreview(env, "/s/profiles/generated/a.env", "/s", models_.path(), render,
                              video, direct);
  }
  // The worked line with the temporary model root in place of /m.
  std::string Line() const {
    // The whole mount is searched for and not just "/m", whose first occurrence is inside the
    // label org.varnex.model=/models/m.
    std::string line = kWorkedLine;
    const std::string from = "-v /m:/models:ro";
    line.replace(line.find(from), from.size(), "-v " + models_.path() + ":/models:ro");
    return line;
  }
  // Lives as long as the fixture, so the directory still exists whenever a test calls Build.
  testkit::TempDir models_;
};

TEST_F(WorkedExample, DirectLineByteForByte) {
  LaunchPreview p = Build(WorkedProfile(), true);
  EXPECT_EQ(p.Command, Line());
  // The worked profile holds no token, so the shown line and the run line are the same.
  EXPECT_EQ(p.RunCommand, Line());
  // An empty list also proves that both groups, the model root and the state root /s were
  // accepted.
  EXPECT_TRUE(p.Warnings.empty()) << sys::FormatList(p.Warnings);
  EXPECT_TRUE(p.LocalModel);
  EXPECT_EQ(p.ModelKind, "local-path");
  EXPECT_TRUE(p.ModelMounted);
  EXPECT_EQ(p.Host, "0.0.0.0");
  EXPECT_EQ(p.ModelRootContainer, "/models");
  EXPECT_EQ(p.SnapshotEnvPath, "/s/logs/last_launch.env");
  EXPECT_EQ(p.SnapshotCommandPath, "/s/logs/last_launch_command.txt");
  EXPECT_EQ(p.SnapshotProfilePathPath, "/s/logs/last_launch_profile_path.txt");
}

TEST_F(WorkedExample, WrappedInSgDockerByteForByte) {
  LaunchPreview p = Build(WorkedProfile(), false);
  // One pair of quotes is enough here because Line() has no single quote inside;
  // renderLaunchCommand's own tests cover the nested case.
  EXPECT_EQ(p.Command, "sg docker -c '" + Line() + "'");
  EXPECT_EQ(p.RunCommand, p.Command);
  EXPECT_FALSE(p.DockerDirect);
}

// Joining with single blanks reproduces the line only because no worked word is quoted. The last
// two checks fix the border between the vectors: the image ends docker's part and "serve" begins
// vLLM's.
TEST_F(WorkedExample, ArgumentVectorsAreTheLineUnquoted) {
  LaunchPreview p = Build(WorkedProfile(), true);
  Words all = {"docker"};
  all.insert(all.end(), p.DockerArgs.begin(), p.DockerArgs.end());
  all.insert(all.end(), p.VLLMArgs.begin(), p.VLLMArgs.end());
  EXPECT_EQ(sys::Join(all, " "), Line());
  EXPECT_EQ(p.VLLMArgs.front(), "serve");
  EXPECT_EQ(p.DockerArgs.back(), "intel/llm-scaler-vllm:x");
}

TEST(previewQuote, Words) {
  struct Case {
    std::string word, want;
  };
  // A single quote cannot stand inside single quotes, so the word is closed, an escaped quote is
  // added and the quotes are opened again: it's becomes 'it'\''s'. Backslash, newline and dollar
  // sign are literal inside the quotes and stay unchanged. The non-ASCII letter is quoted because
  // the bare set is ASCII only.
  const Case cases[] = {
      {"", "''"},
      {"plain-_./:=@,+09azAZ", "plain-_./:=@,+09azAZ"},
      {"two words", "'two words'"},
      {"it's", "'it'\\''s'"},
      {"'", "''\\'''"},
      {"$HOME", "'$HOME'"},
      {"`id`", "'`id`'"},
      {"a\nb", "'a\nb'"},
      {R"({"image":0,"video":0})", R"('{"image":0,"video":0}')"},
      {"back\\slash", "'back\\slash'"},
      {"*", "'*'"},
      {"ü", "'ü'"},
  };
  for (const auto& c : cases) EXPECT_EQ(previewQuote(c.word), c.want) << c.word;
}

// The direct word 'it'\''s' holds five single quotes. In the wrapped form each of them becomes
// '\'' while the backslash between them is kept, and the outer pair closes around the whole line.
TEST(renderLaunchCommand, SingleQuoteInBothForms) {
  const Words docker = {"run", "--name", "vllm-a"};
  const Words vllm = {"serve", "it's"};
  EXPECT_EQ(renderLaunchCommand(docker, vllm, true), "docker run --name vllm-a serve 'it'\\''s'");
  // Inside the wrapper each quote of the direct line is escaped once more.
  EXPECT_EQ(renderLaunchCommand(docker, vllm, false),
            "sg docker -c 'docker run --name vllm-a serve '\\''it'\\''\\'\\'''\\''s'\\'''");
}

// Hands a rendered line to /bin/sh and returns what docker received.
Words DockerArgvThroughShell(const std::string& line, bool wrapped) {
  // Unwrapped, one program is called; wrapped, the shell calls sg, which in turn runs docker, so
  // two calls are recorded. sg must get three arguments, "docker", "-c" and the line; more would
  // mean that the line had been split.
  testkit::ShellRun run = testkit::RunShellLine(line, {"docker"});
  EXPECT_EQ(run.status, 0) << run.output;
  if (wrapped) {
    EXPECT_EQ(run.calls.size(), 2u);
    // EXPECT does not stop the function, so the list is checked before its first entry is read.
    if (!run.calls.empty()) {
      EXPECT_EQ(run.calls[0].name, "sg");
      EXPECT_EQ(run.calls[0].args.size(), 3u);
    }
  } else {
    EXPECT_EQ(run.calls.size(), 1u);
  }
  // If docker did not run exactly once, a marker word comes back, and the caller's comparison
  // fails with a readable text.
  return run.ArgsOf("docker").value_or(Words{"<docker did not run exactly once>"});
}

TEST(renderLaunchCommand, TheShellDeliversEveryWordExactly) {
  // Each word is one that a shell could drop, split, expand or take as syntax if it stood bare:
  // the empty word, blanks, quotes, substitutions, a trailing backslash, globs, operators and a
  // comment sign.
  const Words hard = {"",        "two words", "it's",  "'",          "''",    "\"dq\"",
                      "$HOME",   "${X:-y}",   "`id`",  "$(id)",      "a\nb",  "tab\there",
                      "trail\\", "\\'",       "*",     "semi;colon", "a|b&c", "#hash",
                      "~",       "<>",        "!bang", "ü-日本"};
  for (bool direct : {true, false}) {
    for (const auto& w : hard) {
      const Words docker = {"run", w};
      const Words vllm = {"serve", w, "x"};
      // The word stands once in each vector and "x" follows it. If the empty word were lost,
      // docker would get three words and not five, and a trailing backslash would spoil the blank
      // before the next word.
      Words want = {"run", w, "serve", w, "x"};
      EXPECT_EQ(DockerArgvThroughShell(renderLaunchCommand(docker, vllm, direct), !direct), want)
          << (direct ? "direct: " : "wrapped: ") << sys::Quote(w);
    }
  }
}

TEST(BuildLaunchPreview, LaunchOfHostileValuesRunsAsBuilt) {
  // These values are hostile to the shell, not to the builder: without quoting, the backticks and
  // $(reboot) would be run and $HOME and $B replaced. MODEL is no local path here, so the empty
  // host model root adds no mount and no warning.
  ProfileEnv env = WorkedProfile();
  env["PROFILE_NAME"] = "it's my `profile`";
  env["MODEL"] = "org/model $HOME";
  env["SERVED_MODEL_NAME"] = "name with 'quotes' and \"more\"\nand a line";
  env["CHAT_TEMPLATE"] = "{% if x %}$(reboot){% endif %}";
  env["EXTRA_DOCKER_ENVS"] = "A=$B C='d'";
  for (bool direct : {true, false}) {
    LaunchPreview p = BuildLaunchPreview(env, "/s/profiles/a b.env", "/s", "", "1", "2", direct);
    // The vectors are the truth, and both forms of the line have to deliver them word for word.
    Words want = p.DockerArgs;
    want.insert(want.end(), p.VLLMArgs.begin(), p.VLLMArgs.end());
    EXPECT_EQ(DockerArgvThroughShell(p.RunCommand, !direct), want) << direct;
    // The shown line equals the run line in effect, since none of these values is a token.
    EXPECT_EQ(DockerArgvThroughShell(p.Command, !direct), want) << direct;
  }
}

TEST(BuildLaunchPreview, HFTokenIsRedactedInTheShownLineOnly) {
  ProfileEnv env = WorkedProfile();
  // The list holds one token with a value and one without; the empty one is no secret and has to
  // come through unchanged.
  env["EXTRA_DOCKER_ENVS"] = "FOO=1 HF_TOKEN=hf_s3cret HF_TOKEN= OTHER=2";
  for (bool direct : {true, false}) {
    LaunchPreview p = BuildLaunchPreview(env, "/s/profiles/a.env", "/s", "", "1", "2", direct);
    EXPECT_EQ(p.Command.find("hf_s3cret"), std::string::npos) << p.Command;
    // The quotes come from the brackets, which are not plain characters. The search also succeeds
    // in the wrapped form, because the escape '\'' both begins and ends with a quote.
    EXPECT_NE(p.Command.find("'HF_TOKEN=[redacted]'"), std::string::npos) << p.Command;
    EXPECT_EQ(p.SnapshotEnv.find("hf_s3cret"), std::string::npos);
    // What runs keeps the value, in the argument vector and the run line.
    EXPECT_NE(p.RunCommand.find("HF_TOKEN=hf_s3cret"), std::string::npos);
    // Both lines go through the shell, so the comparison is made on the words docker would get and
    // does not depend on the quoting.
    Words run = DockerArgvThroughShell(p.RunCommand, !direct);
    Words shown = DockerArgvThroughShell(p.Command, !direct);
    // The sizes must agree before the words are compared by index; masking may change a word but
    // not add or drop one.
    ASSERT_EQ(run.size(), shown.size());
    for (size_t i = 0; i < run.size(); ++i) {
      if (run[i] == "HF_TOKEN=hf_s3cret") {
        EXPECT_EQ(shown[i], "HF_TOKEN=[redacted]");
      } else {
        EXPECT_EQ(shown[i], run[i]);
      }
    }
    // Shows that masking worked on copies: the preview's own vectors still carry the real value
    // that is run.
    Words want = p.DockerArgs;
    want.insert(want.end(), p.VLLMArgs.begin(), p.VLLMArgs.end());
    EXPECT_EQ(run, want);
  }
}

TEST(RedactHFToken, Texts) {
  struct Case {
    std::string in, want;
  };
  // "HF_TOKEN= next" keeps its text because the value ends at the blank and is empty. The tab
  // between two tokens survives, and "HF_TOKEN" without "=" is not a key.
  const Case cases[] = {
      {"", ""},
      {"HF_TOKEN=abc", "HF_TOKEN=[redacted]"},
      {"-e HF_TOKEN=abc -e X=1", "-e HF_TOKEN=[redacted] -e X=1"},
      {"HF_TOKEN= next", "HF_TOKEN= next"},
      {"a HF_TOKEN=x\tHF_TOKEN=y", "a HF_TOKEN=[redacted]\tHF_TOKEN=[redacted]"},
      {"HF_TOKEN", "HF_TOKEN"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactHFToken(c.in), c.want) << c.in;
}

TEST(LoadProfileEnv, ReadsByTheProfileRule) {
  testkit::TempDir dir;
  // One line for each reading rule: a comment, a line with an empty key and a line without "=" are
  // dropped. Blanks and the carriage return around a value go, then one matching pair of quotes.
  // The value 'x" keeps its quotes because they differ, and the second PORT line replaces the
  // first.
  const std::string p = dir.Write("a.env",
                                  "# generated\n"
                                  "=orphan\n"
                                  "NO_EQUALS_HERE\n"
                                  "  SERVED_MODEL_NAME = 'two words'  \r\n"
                                  "MIXED='x\"\n"
                                  "EMPTY=\"\"\n"
                                  "PORT=8000\n"
                                  "PORT=8001\n");
  auto env = LoadProfileEnv(p);
  ASSERT_TRUE(env.ok()) << env.error().message();
  // The whole map is compared, so a key made from one of the dropped lines would fail the test as
  // well.
  EXPECT_EQ(
      *env,
      (ProfileEnv{
          {"SERVED_MODEL_NAME", "two words"}, {"MIXED", "'x\""}, {"EMPTY", ""}, {"PORT", "8001"}}));
}

TEST(LoadProfileEnv, FailuresAndNoPartialMap) {
  testkit::TempDir dir;
  dir.Mkdir("dir.env");
  // The long line holds "X=" and 1,048,576 more characters, which is over the limit. The good
  // MODEL line before it shows that a late failure does not hand back what was already read.
  dir.Write("long.env", "MODEL=m\nX=" + std::string(1 << 20, 'x') + "\n");
  struct Case {
    const char* name;
    std::string path;
    std::string err;
  };
  // The missing file fails on opening and says "could not read"; the directory opens, fails on
  // reading and says "could not parse".
  const Case cases[] = {
      {"missing", dir.Path("none.env"),
       "could not read profile: open " + dir.Path("none.env") + ": no such file or directory"},
      {"a directory", dir.Path("dir.env"),
       "could not parse profile: read " + dir.Path("dir.env") + ": is a directory"},
      {"a line of 1 MiB", dir.Path("long.env"),
       "could not parse profile: line too long (1 MiB or more)"},
  };
  for (const auto& c : cases) {
    auto env = LoadProfileEnv(c.path);
    ASSERT_FALSE(env.ok()) << c.name;
    EXPECT_EQ(env.error().message(), c.err) << c.name;
    // The underlying error has to stay attached as the cause and not only be copied into the text.
    EXPECT_NE(env.error().cause(), nullptr) << c.name;
  }
}

TEST(ValidateLaunchProfile, FirstFaultWins) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::string>>> edits;  // nullopt erases
    std::string err;  // "" for a valid profile
  };
  // Several cases carry two faults to fix the order. IMAGE comes before DTYPE in the list of
  // required keys, so it is the one named; a missing PORT wins over a MODEL that starts with a
  // dash. The last two cases record what validation leaves alone: neither the port's number nor
  // the container name's form is judged.
  const Case cases[] = {
      {"the worked profile", {}, ""},
      {"TP_SIZE only blanks",
       {{"TP_SIZE", "   "}},
       "required profile field \"TP_SIZE\" is missing or empty"},
      {"GPU_MEMORY_UTILIZATION absent",
       {{"GPU_MEMORY_UTILIZATION", std::nullopt}},
       "required profile field \"GPU_MEMORY_UTILIZATION\" is missing or empty"},
      {"the first missing key is named",
       {{"DTYPE", std::nullopt}, {"IMAGE", ""}},
       "required profile field \"IMAGE\" is missing or empty"},
      {"MODEL taken for an option",
       {{"MODEL", "--help"}},
       "profile field \"MODEL\" must not begin with \"-\"; it would be read as an option"},
      {"IMAGE taken for an option",
       {{"IMAGE", "-v=/:/host"}},
       "profile field \"IMAGE\" must not begin with \"-\"; it would be read as an option"},
      {"a missing key outranks a dash",
       {{"MODEL", "-x"}, {"PORT", std::nullopt}},
       "required profile field \"PORT\" is missing or empty"},
      {"extra args: option and number", {{"EXTRA_VLLM_ARGS", "--max-num-seqs 8"}}, ""},
      {"extra args: dollar sign",
       {{"EXTRA_VLLM_ARGS", "--x $HOME"}},
       "EXTRA_VLLM_ARGS token \"$HOME\" contains unsupported character '$'; only plain vLLM "
       "arguments are allowed"},
      {"extra args: environment assignment",
       {{"EXTRA_VLLM_ARGS", "--a=1 FOO=bar"}},
       "EXTRA_VLLM_ARGS token \"FOO=bar\" looks like an environment assignment, not a vLLM "
       "argument"},
      {"the port is not parsed here", {{"PORT", "eighty"}}, ""},
      {"the container name is not judged here", {{"CONTAINER_NAME", "x y"}}, ""},
  };
  for (const auto& c : cases) {
    ProfileEnv env = WorkedProfile();
    // An empty string sets the key to nothing, while nullopt removes it; both count as missing to
    // the validator.
    for (const auto& [k, v] : c.edits) {
      if (v) {
        env[k] = *v;
      } else {
        env.erase(k);
      }
    }
    auto got = ValidateLaunchProfile(env);
    EXPECT_EQ(got.ok() ? "" : got.error().message(), c.err) << c.name;
  }
}

TEST(splitExtraVLLMArgs, Tokens) {
  struct Case {
    const char* name;
    std::string text;
    Words want;
    std::string err;
  };
  // The word with every plain character holds "=" but starts with a dash, so it is not taken for
  // an assignment. "=x" passes because "=" is looked for only after the first character. For 'ü'
  // the error shows the whole letter, not its first byte.
  const Case cases[] = {
      {"nothing", "  \t ", {}, ""},
      {"option and number", " --max-num-seqs   8 ", {"--max-num-seqs", "8"}, ""},
      {"attached value", "--kv-cache-dtype=fp8", {"--kv-cache-dtype=fp8"}, ""},
      {"every plain character", "-_./:=@,+aZ9", {"-_./:=@,+aZ9"}, ""},
      {"a leading = passes", "=x", {"=x"}, ""},
      {"assignment",
       "A=b",
       {},
       "EXTRA_VLLM_ARGS token \"A=b\" looks like an environment assignment, not a vLLM argument"},
      {"quote",
       "--x 'y'",
       {},
       "EXTRA_VLLM_ARGS token \"'y'\" contains unsupported character '\\''; only plain vLLM "
       "arguments are allowed"},
      {"semicolon",
       "--x;reboot",
       {},
       "EXTRA_VLLM_ARGS token \"--x;reboot\" contains unsupported character ';'; only plain vLLM "
       "arguments are allowed"},
      {"non-ASCII",
       "--name=ü",
       {},
       "EXTRA_VLLM_ARGS token \"--name=ü\" contains unsupported character 'ü'; only plain vLLM "
       "arguments are allowed"},
  };
  for (const auto& c : cases) {
    auto got = splitExtraVLLMArgs(c.text);
    // An empty err marks a case that must succeed; the words are compared only then, so want stays
    // empty in the failing cases.
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().message(), c.err) << c.name;
    }
  }
}

// The vLLM words after the nineteen fixed slots.
Words OptionalVLLMArgs(const ProfileEnv& extra) {
  // The extra keys are laid over the worked profile, so a case may replace a value as well as add
  // one.
  ProfileEnv env = WorkedProfile();
  for (const auto& [k, v] : extra) env[k] = v;
  LaunchPreview p = BuildLaunchPreview(env, "/s/profiles/a.env", "/s", "", "1", "2", true);
  EXPECT_GE(p.VLLMArgs.size(), 19u);
  // Nineteen is "serve" and the model, eight flags with their values, and "--enforce-eager": 2 +
  // 16 + 1. A new fixed argument in the builder moves this border and the indexes used further
  // below.
  return Words(p.VLLMArgs.begin() + 19, p.VLLMArgs.end());
}

TEST(buildLaunchVLLMArgs, OptionalFlags) {
  struct Case {
    const char* name;
    ProfileEnv extra;
    Words want;
  };
  // The case with every flag lists its keys in another order on purpose to show that the output
  // order is the builder's; ProfileEnv is a sorted map anyway. In the last case "--a" would be
  // fine alone, but one bad word drops all the extra arguments.
  const Case cases[] = {
      {"none", {}, {}},
      {"TRUST_REMOTE_CODE true adds nothing", {{"TRUST_REMOTE_CODE", "true"}}, {}},
      {"TRUST_REMOTE_CODE 11 adds nothing", {{"TRUST_REMOTE_CODE", "11"}}, {}},
      {"TRUST_REMOTE_CODE 1", {{"TRUST_REMOTE_CODE", "1"}}, {"--trust-remote-code"}},
      {"DISABLE_MM wins over the limit",
       {{"DISABLE_MM", "1"}, {"MM_LIMIT_PER_PROMPT", "{\"image\":2}"}},
       {"--limit-mm-per-prompt", "{\"image\":0,\"video\":0}"}},
      {"the limit alone",
       {{"MM_LIMIT_PER_PROMPT", " {\"image\":2} "}},
       {"--limit-mm-per-prompt", "{\"image\":2}"}},
      {"blank values add nothing", {{"REASONING_PARSER", "  "}, {"CHAT_TEMPLATE", ""}}, {}},
      {"every flag in order",
       {{"EXTRA_VLLM_ARGS", "--seed 7"},
        {"CHAT_TEMPLATE", "/t.jinja"},
        {"TOOL_CALL_PARSER", "hermes"},
        {"MM_LIMIT_PER_PROMPT", "{}"},
        {"SERVED_MODEL_NAME", "m"},
        {"TRUST_REMOTE_CODE", "1"},
        {"DEFAULT_CHAT_TEMPLATE_KWARGS", "{\"t\":1}"},
        {"HF_OVERRIDES", "{\"o\":1}"},
        {"REASONING_PARSER", "qwen3"}},
       {"--reasoning-parser", "qwen3", "--hf-overrides", "{\"o\":1}",
        "--default-chat-template-kwargs", "{\"t\":1}", "--trust-remote-code", "--served-model-name",
        "m", "--limit-mm-per-prompt", "{}", "--enable-auto-tool-choice", "--tool-call-parser",
        "hermes", "--chat-template", "/t.jinja", "--seed", "7"}},
      {"bad extra args are left out", {{"EXTRA_VLLM_ARGS", "--a A=b"}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(OptionalVLLMArgs(c.extra), c.want) << c.name;
}

TEST(BuildLaunchPreview, TheJsonLimitIsQuotedInTheLine) {
  ProfileEnv env = WorkedProfile();
  env["DISABLE_MM"] = "1";
  LaunchPreview p = BuildLaunchPreview(env, "/s/profiles/a.env", "/s", "", "1", "2", true);
  // The limit is the last argument here, as none of the later options is set. Its braces and
  // double quotes are not plain, so the JSON stands in single quotes.
  EXPECT_TRUE(
      p.Command.ends_with(R"(--enforce-eager --limit-mm-per-prompt '{"image":0,"video":0}')"))
      << p.Command;
}

TEST(isLocalModelPath, Cases) {
  struct Case {
    std::string model, root;
    bool want;
  };
  // The cases around the border matter most: "/models" without a slash is no model path, "/dat" is
  // not a parent of "/data/x", and a path under "/models/" is local even if the root is "/data" or
  // empty. Both the model and the root are trimmed first.
  const Case cases[] = {
      {"org/name", "/models", false}, {"/models/m", "/models", true}, {"/models/m", "/data", true},
      {" /models/m ", "", true},      {"/models", "/models", false},  {"/data/x", "/data", true},
      {"/data/x", "/dat", false},     {"/data/x", " /data ", true},   {"", "/models", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isLocalModelPath(c.model, c.root), c.want) << c.model << " in " << c.root;
  }
}

TEST(BuildLaunchPreview, ModelMountAndWarnings) {
  // "a:b" is a real directory, so only its colon can be the reason for refusing it. The plain file
  // exists too, but it is not a directory and counts as not present.
  testkit::TempDir dir;
  const std::string models = dir.Mkdir("models");
  const std::string colon = dir.Mkdir("a:b");
  const std::string file = dir.Write("file", "x");
  const std::string render_warning =
      "render group not found — /dev/dri access may fail in the container";
  const std::string video_warning =
      "video group not found — /dev/dri access may fail in the container";
  struct Case {
    const char* name;
    std::string model, container_root, host_root, render, video;
    std::string kind;
    std::string mount;  // the -v value for the model root, "" for none
    Words warnings;
  };
  // The render id of one blank in the "no group ids" case is trimmed to nothing and warned about
  // like an empty one. The repository id draws no model warning in any case, and the last case
  // fixes the order: model first, then render, then video.
  const Case cases[] = {
      {"repository id mounts nothing", "org/name", "", models, "1", "2", "hf-id", "", {}},
      {"local model mounted",
       "/models/m",
       "",
       models,
       "1",
       "2",
       "local-path",
       models + ":/models:ro",
       {}},
      {"own container root",
       "/data/x",
       "/data",
       models,
       "1",
       "2",
       "local-path",
       models + ":/data:ro",
       {}},
      {"/models/ even with another container root",
       "/models/x",
       "/data",
       models,
       "1",
       "2",
       "local-path",
       models + ":/data:ro",
       {}},
      {"missing host root",
       "/models/m",
       "",
       dir.Path("gone"),
       "1",
       "2",
       "local-path",
       "",
       {"MODEL is a local path (/models/m) but the host model root is not present — vLLM will "
        "not find it"}},
      {"empty host root",
       "/models/m",
       "",
       "",
       "1",
       "2",
       "local-path",
       "",
       {"MODEL is a local path (/models/m) but the host model root is not present — vLLM will "
        "not find it"}},
      {"host root is a file",
       "/models/m",
       "",
       file,
       "1",
       "2",
       "local-path",
       "",
       {"MODEL is a local path (/models/m) but the host model root is not present — vLLM will "
        "not find it"}},
      {"host root with a colon",
       "/models/m",
       "",
       colon,
       "1",
       "2",
       "local-path",
       "",
       {"MODEL is a local path (/models/m) but the host model root cannot be mounted (root " +
        sys::Quote(colon) + " contains \":\") — vLLM will not find it"}},
      {"a system path",
       "/models/m",
       "",
       "/etc",
       "1",
       "2",
       "local-path",
       "",
       {"MODEL is a local path (/models/m) but the host model root cannot be mounted (root "
        "\"/etc\" is a system path (/etc)) — vLLM will not find it"}},
      {"no group ids",
       "org/name",
       "",
       models,
       " ",
       "",
       "hf-id",
       "",
       {render_warning, video_warning}},
      {"all warnings in order",
       "/models/m",
       "",
       "",
       "",
       "",
       "local-path",
       "",
       {"MODEL is a local path (/models/m) but the host model root is not present — vLLM will "
        "not find it",
        render_warning, video_warning}},
  };
  for (const auto& c : cases) {
    ProfileEnv env = WorkedProfile();
    env["MODEL"] = c.model;
    // An empty container_root leaves the profile as it is and so tests the mount at /models.
    if (!c.container_root.empty()) env["MODEL_ROOT_CONTAINER"] = c.container_root;
    LaunchPreview p =
        BuildLaunchPreview(env, "/s/profiles/a.env", "/s", c.host_root, c.render, c.video, true);
    EXPECT_EQ(p.ModelKind, c.kind) << c.name;
    EXPECT_EQ(p.ModelMounted, !c.mount.empty()) << c.name;
    EXPECT_EQ(p.Warnings, c.warnings) << c.name;
    Words mounts;
    // The bound i + 1 < size keeps the look at the following word inside the vector.
    for (size_t i = 0; i + 1 < p.DockerArgs.size(); ++i) {
      if (p.DockerArgs[i] == "-v") mounts.push_back(p.DockerArgs[i + 1]);
    }
    // The state root is mounted in every case and comes before the model root.
    Words want_mounts = {"/s:/work"};
    if (!c.mount.empty()) want_mounts.push_back(c.mount);
    EXPECT_EQ(mounts, want_mounts) << c.name;
  }
}

TEST(BuildLaunchPreview, AnUnusableStateRootIsWarnedAbout) {
  struct Case {
    std::string state_root;
    std::string warning;  // "" for none
  };
  // The relative name would be taken by docker as a volume, and the colon would split the mount
  // into other parts. Both roots still give a preview, as the builder reports them only as
  // warnings.
  const Case cases[] = {
      {"/home/u/varnex", ""},
      {"varnex",
       "the state root cannot be mounted at /work (root \"varnex\" is not an absolute "
       "path) — the launch must not run"},
      {"/srv/a:b",
       "the state root cannot be mounted at /work (root \"/srv/a:b\" contains "
       "\":\") — the launch must not run"},
  };
  for (const auto& c : cases) {
    LaunchPreview p =
        BuildLaunchPreview(WorkedProfile(), "/p/a.env", c.state_root, "", "1", "2", true);
    // The worked MODEL is a local path and no host root is given, so this warning is there in
    // every case. The one about the state root comes last.
    Words want = {
        "MODEL is a local path (/models/m) but the host model root is not present — "
        "vLLM will not find it"};
    if (!c.warning.empty()) want.push_back(c.warning);
    EXPECT_EQ(p.Warnings, want) << c.state_root;
  }
}

TEST(BuildLaunchPreview, DockerArgumentsInOrder) {
  ProfileEnv env = WorkedProfile();
  env["PROFILE_NAME"] = "  two   words ";
  env["HOST"] = "127.0.0.1";
  env["ZE_AFFINITY_MASK"] = " 0,1 ";
  env["EAGER_GRAPH_SIZES"] = "1 2";
  env["EXTRA_DOCKER_ENVS"] = " A=1\tB=2 ";
  // The empty arguments each leave a mark in the expected list: no profile path gives the label
  // value ".", no render group leaves a single "--group-add", and no host model root leaves /work
  // as the only mount.
  LaunchPreview p = BuildLaunchPreview(env, "", "/s", "", "", "44", true);
  // The environment words show the two ways of splitting: "1 2" stays one value of
  // EAGER_GRAPH_SIZES, while " A=1\tB=2 " becomes two variables.
  const Words want = {"run",
                      "--name",
                      "vllm-a",
                      "--device=/dev/dri",
                      "--label",
                      "org.varnex.managed=true",
                      "--label",
                      "org.varnex.profile_name=two_words",
                      "--label",
                      "org.varnex.profile_path=.",
                      "--label",
                      "org.varnex.container_name=vllm-a",
                      "--label",
                      "org.varnex.model=/models/m",
                      "--label",
                      "org.varnex.port=8000",
                      "--group-add",
                      "44",
                      "--ipc=host",
                      "--shm-size=32g",
                      "-e",
                      "HF_HOME=/work/hf-cache",
                      "-e",
                      "ZE_AFFINITY_MASK=0,1",
                      "-e",
                      "EAGER_GRAPH_SIZES=1 2",
                      "-e",
                      "A=1",
                      "-e",
                      "B=2",
                      "-p",
                      "8000:8000",
                      "-v",
                      "/s:/work",
                      "--entrypoint",
                      "vllm",
                      "intel/llm-scaler-vllm:x"};
  EXPECT_EQ(p.DockerArgs, want);
  EXPECT_EQ(p.Host, "127.0.0.1");
  // Words 0 and 1 are "serve" and the model, so the host flag and its value are words 2 and 3.
  EXPECT_EQ((Words(p.VLLMArgs.begin() + 2, p.VLLMArgs.begin() + 4)),
            (Words{"--host", "127.0.0.1"}));
  EXPECT_EQ(p.VLLMArgs[18], "--enforce-eager");
  // With no optional key set, the fixed part is the whole vector and "--enforce-eager" at index 18
  // ends it.
  EXPECT_EQ(p.VLLMArgs.size(), 19u);
}

TEST(labelValue, Values) {
  EXPECT_EQ(labelValue(""), "");
  EXPECT_EQ(labelValue("  "), "");
  EXPECT_EQ(labelValue(" a  b\tc "), "a_b_c");
  ProfileEnv env = WorkedProfile();
  env.erase("PROFILE_NAME");
  LaunchPreview p =
      BuildLaunchPreview(env, "/s/profiles/generated/a.env", "/s", "", "1", "2", true);
  // Index 7 is the second label's value, after "run", the name pair, the device, the first label
  // pair and "--label". A profile without a name keeps the label with an empty value, so the
  // number of labels does not change.
  EXPECT_EQ(p.DockerArgs[7], "org.varnex.profile_name=");
}

}  // namespace
}  // namespace varnex::installer
