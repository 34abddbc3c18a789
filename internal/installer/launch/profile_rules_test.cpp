// One rule per profile key: an image by the rule of every image reference,
// a model below the model root or a repository id by the
// download's rule, a container the start and the stop may touch, a
// tensor-parallel size the ZE affinity mask can serve, and a profile name
// no other profile goes by.

#include "internal/installer/launch/profile_rules.hpp"

#include <gtest/gtest.h>

#include <string>

#include "internal/installer/images/pull.hpp"
#include "internal/installer/launch/launch.hpp"
#include "internal/installer/launch/profile_names.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
namespace profile_rules_test {

// A profile's IMAGE gives the answer a typed reference gets everywhere.
TEST(CheckProfileValue, AnImageIsJudgedAsEveryTypedReference) {
  // The inputs cover both outcomes: the bare tag and the reference tagged with a broken or moving
  // tag take different branches of ResolveImageRef, as do the untagged names and the one with a
  // ".." part.
  for (const std::string typed : {"0.14.0-b8.3.1", "intel/llm-scaler-vllm", "a/b", ".x",
                                  "intel/llm-scaler-vllm:.x", "a/b/../c:1",
                                  "intel/llm-scaler-vllm:latest"}) {
    // The expected answer is computed here instead of written out, so a change to the image rule
    // or its wording moves both sides together, and the test fails only when the profile's rule
    // departs from it. The empty first argument asks for the default repository.
    auto got = ResolveImageRef("", typed);
    const ProfileValueCheck image = CheckProfileValue("IMAGE", typed);
    // A refusal must leave Value empty, so that a writer which overlooks Err has no refused text
    // at hand to save. The note is left out because ResolveImageRef's result has no counterpart to
    // it here.
    EXPECT_EQ(image.Value, got.ok() ? *got : "") << typed;
    EXPECT_EQ(image.Err, got.ok() ? "" : got.error().message()) << typed;
  }
}

// Table of typed values, each judged through CheckProfileValue so that the choice of rule by key
// is tested along with the rule itself.
TEST(CheckProfileValue, OneRulePerKey) {
  const std::string root = "/srv/models";
  // The root stands on its own line after two blanks. Two cases share this text: "/models/../etc",
  // which leaves the container's root, and "/etc/x", which was never below the host root.
  const std::string outside = "That path is not under the model root:\n  /srv/models";
  struct Case {
    const char* what;
    std::string key, raw;
    // `{root}` fills the first member, ModelRoot, by position, while the other cases name TPSize
    // or ZEMask. Moving ModelRoot from first place would silently hand the root to another fact.
    ProfileRuleFacts facts;
    // Compared in full, unlike the two texts below, because this is exactly what would be saved: "
    // 08080 " must come out as "8080".
    std::string value;  // "" when refused
    // An empty string here demands an accepted value; it does not mean that the refusal goes
    // unchecked.
    std::string err;    // a part of the refusal
    std::string note;   // a part of the note; "" for none
  } cases[] = {
      {"a repository id", "MODEL", " Qwen/Qwen3-8B ", {}, "Qwen/Qwen3-8B", "", ""},
      {"up out of the model root", "MODEL", "../../etc", {}, "",
       "invalid repository id \"../../etc\": it holds more than one \"/\"", ""},
      {"a hidden id", "MODEL", ".hidden/model", {}, "", "the owner starts with \"-\" or \".\"",
       ""},
      {"a non-ASCII id", "MODEL", "org/mödel", {}, "", "the name holds a character other than",
       ""},
      {"the container's form", "MODEL", "/models/org__m", {}, "/models/org__m", "", ""},
      {"the container's form cleaned", "MODEL", "/models//a/./b/", {}, "/models/a/b", "",
       "(written as /models/a/b"},
      {"the model root itself", "MODEL", "/models", {}, "", "Name a model folder", ""},
      {"climbing out of /models", "MODEL", "/models/../etc", {root}, "", outside, ""},
      {"a host path below the root", "MODEL", "/srv/models/x", {root}, "/models/x", "",
       "(written as /models/x"},
      {"a host path outside the root", "MODEL", "/etc/x", {root}, "", outside, ""},
      {"a host path without a root", "MODEL", "/srv/models/x", {}, "", "not under the model root",
       ""},
      {"blanks", "MODEL", "a b", {}, "", "whitespace", ""},
      {"a pinned image", "IMAGE", "intel/llm-scaler-vllm:1", {}, "intel/llm-scaler-vllm:1", "", ""},
      {"a bare tag", "IMAGE", "1.2", {}, "intel/llm-scaler-vllm:1.2", "", "a bare tag"},
      {"latest", "IMAGE", "intel/llm-scaler-vllm:latest", {}, "", "':latest'", ""},
      {"untagged", "IMAGE", "intel/llm-scaler-vllm", {}, "", "without a tag", ""},
      {"a safe container", "CONTAINER_NAME", "vllm-a.b_c-1", {}, "vllm-a.b_c-1", "", ""},
      {"a container without the prefix", "CONTAINER_NAME", "my.box", {}, "", "\"vllm-\"", ""},
      {"the prefix alone", "CONTAINER_NAME", "vllm-", {}, "", "\"vllm-\"", ""},
      {"a slash", "CONTAINER_NAME", "vllm-a/b", {}, "", "\"vllm-\"", ""},
      {"a cleaned name", "PROFILE_NAME", "bé ta/x", {}, "btax", "", "(saved as btax"},
      {"a dot name", "PROFILE_NAME", ".x", {}, "", "must not begin with \".\"", ""},
      {"65 characters", "PROFILE_NAME", std::string(65, 'n'), {}, "", "at most 64 characters",
       ""},
      {"64 characters", "PROFILE_NAME", std::string(64, 'n'), {}, std::string(64, 'n'), "", ""},
      {"TP within the mask", "TP_SIZE", "2", {.ZEMask = "0,1"}, "2", "", ""},
      {"TP beyond the mask", "TP_SIZE", "3", {.ZEMask = "0,1"}, "", "needs 3 cards", ""},
      {"TP below the mask", "TP_SIZE", "1", {.ZEMask = "0,1"}, "1", "", "uses 1 of the 2 cards"},
      {"TP without a mask", "TP_SIZE", "4", {}, "4", "", ""},
      {"a mask for the TP", "ZE_AFFINITY_MASK", "0,1", {.TPSize = "2"}, "0,1", "", ""},
      {"a card twice", "ZE_AFFINITY_MASK", "0,0", {}, "", "names device 0 twice", ""},
      {"a mask short of the TP", "ZE_AFFINITY_MASK", "0,1", {.TPSize = "3"}, "", "Lower TP_SIZE",
       ""},
      {"a mask beyond the TP", "ZE_AFFINITY_MASK", "0,1", {.TPSize = "1"}, "0,1", "",
       "uses 1 of the 2 cards"},
      {"a device number past any card", "ZE_AFFINITY_MASK", std::string(30, '9'), {}, "",
       "too large", ""},
      {"a port", "PORT", " 08080 ", {}, "8080", "", ""},
      {"another key", "HOST", "x", {}, "", "field \"HOST\" is not editable", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProfileValueCheck got = CheckProfileValue(c.key, c.raw, c.facts);
    // The refusal is printed on a mismatch, so a value refused by surprise shows its reason at
    // once.
    EXPECT_EQ(got.Value, c.value) << got.Err;
    // The empty case needs its own comparison: searching for "" succeeds in any string, so a
    // search alone would let an unexpected refusal pass.
    if (c.err.empty()) {
      EXPECT_EQ(got.Err, "");
    } else {
      EXPECT_NE(got.Err.find(c.err), std::string::npos) << got.Err;
    }
    // Split for the same reason as the refusal. It also pins down that trimming goes unmentioned:
    // " Qwen/Qwen3-8B " is accepted with no note.
    if (c.note.empty()) {
      EXPECT_EQ(got.Note, "");
    } else {
      EXPECT_NE(got.Note.find(c.note), std::string::npos) << got.Note;
    }
  }
}

// A name built from another one has to pass the rule for typed names, whatever the length and
// characters of the name it starts from.
TEST(DerivedProfileName, FitsTheNameRule) {
  EXPECT_EQ(DerivedProfileName("run", "_copy"), "run_copy");
  // The blank and the "!" are dropped before the suffix is added, leaving "myrun".
  EXPECT_EQ(DerivedProfileName("my run!", "_copy"), "myrun_copy");
  // The limit is 64 characters and "_local" takes 6 of them, so 58 of the 70 are kept. The stem is
  // cut and the suffix stays whole, since it is what tells the derived name from its source.
  const std::string derived = DerivedProfileName(std::string(70, 'a'), "_local");
  EXPECT_EQ(derived, std::string(58, 'a') + "_local");
  EXPECT_EQ(CheckTypedProfileName(derived).Refusal, "");
}

// Gives a test its own temporary home, so the profiles scanned are just those the test has
// written.
class TakenNamesScan : public ::testing::Test {
 protected:
  // Returns the path of the written file, which a test can pass back to ScanTakenNames as the
  // profile being edited.
  std::string Write(const std::string& file, const std::string& text) {
    return home.Write("varnex/profiles/generated/" + file, text);
  }
  // Must stay declared before `paths`: members are initialized in order of declaration, and the
  // next initializer calls home.path().
  testkit::TempDir home;
  Paths paths = Resolve(home.path());
};

// Every name a profile goes by is taken, its file name and its PROFILE_NAME,
// ignoring case; the profile being edited takes none of its own.
TEST_F(TakenNamesScan, NamesFilesAndContainers) {
  // This profile goes by two names: "gamma" from its file and "delta" from PROFILE_NAME, once
  // trimmed and put in lower case.
  const std::string gamma = Write("gamma.env", "PROFILE_NAME=\" Delta \"\nCONTAINER_NAME=\"vllm-g\"\n");
  Write("b.env", "CONTAINER_NAME=\"vllm-b\"\n");
  // A single line of 2 MiB, over the limit of a profile line. The file still claims the name
  // "broken", because its file name is known without its content, but it adds no container.
  Write("broken.env", std::string(2 << 20, 'x'));
  const TakenNames taken = ScanTakenNames(paths);
  // Keys are in lower case so that lookups can ignore case; the values are file names, which tell
  // the user who holds a name.
  EXPECT_EQ(taken.Names, (std::map<std::string, std::string>{{"b", "b.env"},
                                                             {"broken", "broken.env"},
                                                             {"delta", "gamma.env"},
                                                             {"gamma", "gamma.env"}}));
  EXPECT_EQ(taken.Containers, (std::set<std::string>{"vllm-b", "vllm-g"}));
  EXPECT_EQ(taken.NameHolder("DELTA"), "gamma.env");
  EXPECT_EQ(taken.NameHolder("Gamma"), "gamma.env");
  EXPECT_EQ(taken.NameHolder("free"), "");
  // The three refusals are built to fail for one reason apiece: here the container is unused and
  // the name is taken, while in the last of them "fresh" is unused and "vllm-g" is taken.
  EXPECT_FALSE(taken.Free("delta", "vllm-delta")) << "another profile's name";
  EXPECT_FALSE(taken.Free("GAMMA", "vllm-GAMMA")) << "another profile's file";
  EXPECT_FALSE(taken.Free("fresh", "vllm-g")) << "another profile's container";
  EXPECT_TRUE(taken.Free("fresh", "vllm-fresh"));

  // Leaving out the edited file frees its names and its container together; otherwise saving a
  // profile under its present name would be refused as a clash with itself.
  const TakenNames others = ScanTakenNames(paths, gamma);
  EXPECT_EQ(others.NameHolder("delta"), "") << "the edited profile takes none of its names";
  EXPECT_EQ(others.Containers, (std::set<std::string>{"vllm-b"}));
  // A home without a profile folder gives an empty result, so the first profile can be created
  // there.
  EXPECT_EQ(ScanTakenNames(Resolve(home.Path("nobody"))), TakenNames{});
}

// The rules judge what a writer is given, never what was saved before them:
// a profile holding values every writer now refuses still loads, passes the
// launch's own check and builds its launch line with them as written.
TEST(CheckProfileValue, AProfileSavedBeforeTheRulesStillLaunches) {
  testkit::TempDir home;
  // Six characters over the limit of 64.
  const std::string name(70, 'n');
  // Three saved values break today's rules: the long name, the image without a tag, and a TP_SIZE
  // of 3 against a mask of two devices.
  const std::string path = home.Write(
      "varnex/profiles/generated/old.env",
      "PROFILE_NAME=\"" + name + "\"\nMODEL=\"Qwen/Qwen3-8B\"\n" +
          "IMAGE=\"intel/llm-scaler-vllm\"\nCONTAINER_NAME=\"vllm-old\"\nPORT=\"8000\"\n" +
          "TP_SIZE=\"3\"\nZE_AFFINITY_MASK=\"0,1\"\nQUANTIZATION=\"fp8\"\nDTYPE=\"float16\"\n" +
          "MAX_MODEL_LEN=\"8192\"\nMAX_BATCHED_TOKENS=\"8192\"\n" +
          "GPU_MEMORY_UTILIZATION=\"0.9\"\n");
  // These three assertions establish that the values are refused when typed. If a rule were
  // loosened, the rest of the test would prove nothing, so it stops here.
  ASSERT_NE(CheckProfileValue("PROFILE_NAME", name).Err, "");
  ASSERT_NE(CheckProfileValue("IMAGE", "intel/llm-scaler-vllm").Err, "");
  ASSERT_NE(CheckProfileValue("TP_SIZE", "3", {.ZEMask = "0,1"}).Err, "");

  auto env = LoadProfileEnv(path);
  ASSERT_TRUE(env.ok()) << env.error().message();
  ASSERT_TRUE(ValidateLaunchProfile(*env).ok());
  const Paths paths = Resolve(home.path());
  const LaunchPreview p =
      BuildLaunchPreview(*env, path, paths.StateRoot, paths.ModelRoot, "", "", true);
  // Parts of the command are searched for, so its other options can change without touching this
  // test.
  EXPECT_NE(p.RunCommand.find("intel/llm-scaler-vllm"), std::string::npos) << p.RunCommand;
  EXPECT_NE(p.RunCommand.find("vllm-old"), std::string::npos) << p.RunCommand;
}

}  // namespace profile_rules_test
}  // namespace
}  // namespace varnex::installer
