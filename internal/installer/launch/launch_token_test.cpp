// A token under any name: the launch shows and records it masked, writes
// its files for their owner alone and never takes it into an argument.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/installer/launch/launch.hpp"
#include "internal/installer/launch/snapshots.hpp"
#include "internal/installer/launch/token_mask.hpp"
#include "internal/installer/launch/worked_profile_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace launch_token_test {

// Known to the process from here on, as the environment's HF_TOKEN is.
const std::string kKnown = "hf_KnownLaunchToken7QxAbCdEfGhIjKlMnOpQr";
// Shaped like a token, and known to nobody.
const std::string kShaped = "hf_Q7xUnknownToTheProgramStUvWxYz9876543";

void Remember() { RememberToken(kKnown); }

// The worked profile, serving a repository.
ProfileEnv Profile() {
  ProfileEnv p = testing::WorkedProfile();
  p["MODEL"] = "Qwen/Qwen3-8B";
  return p;
}

TEST(LaunchWords, AWordHoldsATokenUnderAnyName) {
  Remember();
  struct Case {
    const char* what;
    std::string word;
    bool holds;
    std::string shown;
  };
  const Case cases[] = {
      {"HF_TOKEN", "HF_TOKEN=" + kKnown, true, "HF_TOKEN=[redacted]"},
      {"HF_TOKEN, any value", "HF_TOKEN=short", true, "HF_TOKEN=[redacted]"},
      {"the older name", "HUGGING_FACE_HUB_TOKEN=" + kKnown, true,
       "HUGGING_FACE_HUB_TOKEN=[redacted]"},
      {"another name, a known token", "HUGGINGFACEHUB_API_TOKEN=" + kKnown, true,
       "HUGGINGFACEHUB_API_TOKEN=[redacted]"},
      {"another name, a token nobody knows", "HUGGINGFACEHUB_API_TOKEN=" + kShaped, true,
       "HUGGINGFACEHUB_API_TOKEN=[redacted]"},
      {"inside a vLLM argument", "--api-key=" + kKnown, true, "--api-key=[redacted]"},
      {"inside a URL", "https://u:" + kKnown + "@hub.example/x", true,
       "https://u:[redacted]@hub.example/x"},
      {"an ordinary word", "HF_HOME=/work/hf-cache", false, "HF_HOME=/work/hf-cache"},
      {"an empty token is no secret", "HF_TOKEN=", false, "HF_TOKEN="},
      {"hf_transfer", "HF_HUB_ENABLE_HF_TRANSFER=1", false, "HF_HUB_ENABLE_HF_TRANSFER=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LaunchWordHoldsToken(c.word), c.holds);
    EXPECT_EQ(ShownLaunchWord(c.word), c.shown);
  }
}

TEST(LaunchArgs, ATokenInAnArgumentIsRefusedNamingItsKey) {
  Remember();
  struct Case {
    const char* what;
    const char* key;
    std::string value;
    std::string refusal;  ///< "" when the profile passes
  };
  const std::string how = "pass it as an environment variable in EXTRA_DOCKER_ENVS instead";
  const Case cases[] = {
      {"the api key", "EXTRA_VLLM_ARGS", "--seed 1 --api-key=" + kKnown,
       "profile field \"EXTRA_VLLM_ARGS\" holds a Hugging Face token, and the launch would put it "
       "on a command line that every user of the host can read; " +
           how + " (vLLM reads its API key from VLLM_API_KEY)"},
      {"another extra argument", "EXTRA_VLLM_ARGS", "--hf-token " + kShaped,
       "profile field \"EXTRA_VLLM_ARGS\" holds a Hugging Face token, and the launch would put it "
       "on a command line that every user of the host can read; " +
           how},
      {"a vLLM flag's value", "HF_OVERRIDES", "{\"token\": \"" + kKnown + "\"}",
       "profile field \"HF_OVERRIDES\" holds a Hugging Face token, and the launch would put it on "
       "a command line that every user of the host can read; " +
           how},
      {"a served name", "SERVED_MODEL_NAME", kKnown,
       "profile field \"SERVED_MODEL_NAME\" holds a Hugging Face token, and the launch would put "
       "it on a command line that every user of the host can read; " +
           how},
      {"a docker argument", "PROFILE_NAME", kShaped,
       "profile field \"PROFILE_NAME\" holds a Hugging Face token, and the launch would put it on "
       "a command line that every user of the host can read; " +
           how},
      {"the environment may carry it", "EXTRA_DOCKER_ENVS", "HUGGINGFACEHUB_API_TOKEN=" + kKnown,
       ""},
      {"so may the affinity mask's variable", "ZE_AFFINITY_MASK", kKnown, ""},
      {"a key the launch does not use", "MODEL_SOURCE", kKnown, ""},
      {"plain arguments pass", "EXTRA_VLLM_ARGS", "--seed 1 --enable-prefix-caching", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProfileEnv env = Profile();
    env[c.key] = c.value;
    auto got = CheckLaunchArgTokens(env);
    EXPECT_EQ(got.ok() ? std::string() : got.error().message(), c.refusal);
    if (!got.ok()) {
      EXPECT_FALSE(ShowsToken(got.error().message(), {kKnown, kShaped}));
    }
  }
}

TEST(LaunchPreviewTokens, TheShownLineAndTheSnapshotsMaskATokenUnderAnyName) {
  Remember();
  testkit::TempDir dir;
  const std::string state = dir.Mkdir("state");
  dir.Write("state/profiles/a.env", "");
  ProfileEnv env = Profile();
  env["EXTRA_DOCKER_ENVS"] =
      "HUGGINGFACEHUB_API_TOKEN=" + kKnown + " OTHER_TOKEN=" + kShaped + " FOO=bar";
  env["MODEL_SOURCE"] = kKnown;  // recorded by the snapshot, used by nothing
  const LaunchPreview p =
      BuildLaunchPreview(env, state + "/profiles/a.env", state, "", "992", "44", true);
  // What runs still carries the values; the start moves them into a file.
  EXPECT_NE(p.RunCommand.find("HUGGINGFACEHUB_API_TOKEN=" + kKnown), std::string::npos);
  EXPECT_NE(p.Command.find("-e 'HUGGINGFACEHUB_API_TOKEN=[redacted]' -e 'OTHER_TOKEN=[redacted]' "
                           "-e FOO=bar"),
            std::string::npos)
      << p.Command;
  ASSERT_TRUE(WriteLaunchSnapshots(state, "", p).ok());
  for (const char* f :
       {"last_launch.env", "last_launch_command.txt", "last_launch_profile_path.txt"}) {
    const std::string path = state + "/logs/" + f;
    const std::string text = sys::ReadFile(path).value_or("");
    EXPECT_FALSE(ShowsToken(text, {kKnown, kShaped})) << f << ":\n" << text;
    EXPECT_EQ(sys::FileMode(path).value_or(0), 0600u) << f;
  }
  EXPECT_NE(sys::ReadFile(state + "/logs/last_launch.env")
                .value_or("")
                .find("\nMODEL_SOURCE=\"[redacted]\"\n"),
            std::string::npos);
}

TEST(LaunchPreviewTokens, TheDryRunRefusesATokenInAnArgumentAndWritesNothing) {
  Remember();
  testkit::TempDir dir;
  const std::string state = dir.Mkdir("state");
  std::string text;
  for (const auto& [k, v] : Profile()) text += k + "=\"" + v + "\"\n";
  text += "EXTRA_VLLM_ARGS=\"--api-key=" + kKnown + "\"\n";
  const std::string profile = dir.Write("state/profiles/a.env", text);
  const GeneratedPreview g = GenerateLaunchPreview(profile, state, "", "992", "44", true);
  ASSERT_TRUE(g.Err.has_value());
  EXPECT_NE(g.Err->message().find("profile field \"EXTRA_VLLM_ARGS\" holds a Hugging Face token"),
            std::string::npos)
      << g.Err->message();
  EXPECT_TRUE(g.Preview.Command.empty());
  EXPECT_FALSE(sys::PathExists(state + "/logs"));
}

// Every word of the launch goes through the same check, the profile file's
// name in its label and the state root in its mount too, and the marker that
// would record such a path is not written.
TEST(LaunchWords, APathThatHoldsATokenIsRefusedInTheLabelTheMountAndTheMarker) {
  Remember();
  const std::string file_refusal =
      " holds a Hugging Face token, and the launch would put it into the container label "
      "org.varnex.profile_path and the server window's command, which every user of the host can "
      "read; duplicate the profile under a name without it and start that one";
  struct Case {
    const char* what;
    std::string folder;   ///< the state root's folder under the temp folder
    std::string file;     ///< the profile's file name
    std::string refusal;  ///< CheckLaunchWords' refusal, the temp folder as "<tmp>"; "" passes
  };
  const Case cases[] = {
      {"a known token", "state", kKnown + ".env",
       "the profile's file name \"[redacted].env\"" + file_refusal},
      {"a token nobody knows", "state", kShaped + ".env",
       "the profile's file name \"[redacted].env\"" + file_refusal},
      {"glued to a word", "state", "prof" + kShaped + ".env",
       "the profile's file name \"prof[redacted].env\"" + file_refusal},
      {"in the state root's path", kShaped, "a.env",
       "the launch word \"<tmp>/[redacted]/state:/work\" holds a Hugging Face token, and the "
       "launch would put it on a command line that every user of the host can read"},
      {"an ordinary name", "state", "from_hf_transfer.env", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir dir;
    const std::string state = dir.Mkdir(c.folder + "/state");
    std::string text;
    for (const auto& [k, v] : Profile()) text += k + "=\"" + v + "\"\n";
    const std::string profile = dir.Write(c.folder + "/state/profiles/" + c.file, text);
    const std::string other = dir.Write(c.folder + "/state/profiles/other.env", text);
    const std::string marker = dir.Write(c.folder + "/state/.current_profile", other + "\n");
    const std::string marked = sys::ReadFile(marker).value_or("");

    const LaunchPreview p = BuildLaunchPreview(Profile(), profile, state, "", "992", "44", true);
    auto checked = CheckLaunchWords(p);
    std::string got = checked.ok() ? std::string() : checked.error().message();
    for (size_t at = got.find(dir.path()); at != std::string::npos; at = got.find(dir.path())) {
      got.replace(at, dir.path().size(), "<tmp>");
    }
    EXPECT_EQ(got, c.refusal);
    EXPECT_FALSE(ShowsToken(got, {kKnown, kShaped})) << got;

    const GeneratedPreview g = GenerateLaunchPreview(profile, state, "", "992", "44", true);
    const ActiveProfileResult set = SetActiveProfile(state, "", profile);
    if (c.refusal.empty()) {
      EXPECT_FALSE(g.Err.has_value()) << g.Err->message();
      EXPECT_FALSE(set.Err.has_value()) << set.Err->message();
      continue;
    }
    // The dry run writes nothing; the marker stays as it was.
    ASSERT_TRUE(g.Err.has_value());
    EXPECT_FALSE(sys::PathExists(state + "/logs"));
    ASSERT_TRUE(set.Err.has_value());
    EXPECT_TRUE(set.Err->message().starts_with(
        "refusing to set an active profile whose path holds a Hugging Face token: "))
        << set.Err->message();
    EXPECT_FALSE(ShowsToken(set.Err->message(), {kKnown, kShaped})) << set.Err->message();
    EXPECT_FALSE(CheckActiveProfilePath(state, profile).ok());
    EXPECT_EQ(sys::ReadFile(marker).value_or(""), marked);
    EXPECT_EQ(sys::FileMode(marker).value_or(0), 0644u);
  }
}

}  // namespace launch_token_test
}  // namespace
}  // namespace varnex::installer
