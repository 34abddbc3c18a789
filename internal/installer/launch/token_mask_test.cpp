// The token in text that leaves the program: every form a writer may print
// it in is masked, once the process knows the token from its environment,
// a profile it read or a job it was handed.

#include "internal/installer/launch/token_mask.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

struct Form {
  const char* what;
  std::vector<std::string> texts;  ///< handed over one by one
  std::vector<std::string> want;
};

// The forms a writer prints token `t` in, and what each becomes.
std::vector<Form> FormsOf(const std::string& t) {
  const std::string head = t.substr(0, 11);
  const std::string rest = t.substr(11);
  return {
      {"KEY=value", {"env: HF_TOKEN=" + t + " set"}, {"env: HF_TOKEN=[redacted] set"}},
      {"the older name's KEY=value", {"HUGGING_FACE_HUB_TOKEN=" + t}, {"HUGGING_FACE_HUB_TOKEN=[redacted]"}},
      {"bare", {"401 for token " + t + ", retrying"}, {"401 for token [redacted], retrying"}},
      {"quoted", {"token='" + t + "' \"" + t + "\""}, {"token='[redacted]' \"[redacted]\""}},
      {"quoted after its key", {"HF_TOKEN=\"" + t + "\" x"}, {"HF_TOKEN=[redacted] x"}},
      {"twice, back to back", {t + t}, {"[redacted][redacted]"}},
      {"split across a line in one text",
       {"token " + head + "\n" + rest + " ok"},
       {"token [redacted]\n ok"}},
      {"split across a CRLF line in one text", {head + "\r\n" + rest}, {"[redacted]\r\n"}},
      {"split across two lines handed over one by one",
       {"token " + head, rest + " ok"},
       {"token [redacted]", "[redacted] ok"}},
  };
}

void ExpectMasked(const std::string& token) {
  for (const auto& f : FormsOf(token)) {
    SCOPED_TRACE(f.what);
    ASSERT_EQ(f.texts.size(), f.want.size());
    for (size_t i = 0; i < f.texts.size(); ++i) {
      const std::string got = MaskTokens(f.texts[i]);
      EXPECT_EQ(got, f.want[i]);
      EXPECT_EQ(got.find(token.substr(0, 8)), std::string::npos) << got;
    }
  }
}

TEST(TokenMask, EveryFormOfATokenFromTheEnvironment) {
  const std::string token = "hf_EnvironmentToken0123456789abcdef";
  const std::string older = "hf_OlderNameToken0123456789abcdefgh";
  RememberEnvTokens([&](std::string_view name) {
    if (name == "HF_TOKEN") return token;
    if (name == "HUGGING_FACE_HUB_TOKEN") return "  " + older + "\n";
    return std::string("ignored_value_xyz");
  });
  ExpectMasked(token);
  ExpectMasked(older);
  EXPECT_EQ(MaskTokens("ignored_value_xyz"), "ignored_value_xyz");
}

TEST(TokenMask, EveryFormOfATokenAProfileHolds) {
  const std::string in_envs = "hf_ProfileEnvsToken0123456789abcdef";
  const std::string as_key = "hf_ProfileKeyToken0123456789abcdefg";
  testkit::TempDir dir;
  const std::string path =
      dir.Write("p.env", "MODEL=\"m\"\nEXTRA_DOCKER_ENVS=\"A=1 HUGGING_FACE_HUB_TOKEN=" + in_envs +
                             " B=2\"\nHF_TOKEN=\"" + as_key + "\"\n");
  // Nothing is masked before the profile is read, except after a key.
  EXPECT_EQ(MaskTokens("x " + in_envs), "x " + in_envs);
  ASSERT_TRUE(LoadProfileEnv(path).ok());
  ExpectMasked(in_envs);
  ExpectMasked(as_key);
}

TEST(TokenMask, AJobsTokenAndTheLimitsOfWhatIsATokenValue) {
  const std::string handed = "hf_HandedToAJob0123456789abcdefghij";
  RememberToken(handed);
  ExpectMasked(handed);
  // A token given only to one call.
  const std::string extra = "hf_OnlyForThisCall0123456789abcdefgh";
  EXPECT_EQ(MaskTokens("a " + extra, {extra}), "a [redacted]");
  EXPECT_EQ(MaskTokens("a " + extra), "a " + extra);
  // Short values would hide ordinary words: not remembered, not masked.
  RememberToken("hf_1234");
  RememberToken("");
  EXPECT_EQ(MaskTokens("hf_1234 and the rest"), "hf_1234 and the rest");
  EXPECT_EQ(MaskTokens("x", {"short"}), "x");
  // A token that "[redacted]" itself holds is hidden by another marker.
  EXPECT_EQ(MaskTokens("see redacted", {"redacted"}), "see [hidden]");
  // An unknown value after its key goes whatever it is, empty included.
  EXPECT_EQ(MaskTokens("HF_TOKEN= next"), "HF_TOKEN=[redacted] next");
}

TEST(TokenMask, ATokenThatHoldsALineBreakIsMaskedAsItStands) {
  // Values read from outside may hold a carriage return or a line feed of
  // their own; the token is hidden whether the text keeps that break or not.
  struct Case {
    const char* what;
    std::string token;
    std::string text;
    std::string want;
  } cases[] = {
      {"a CR inside, printed as it is", "hf_setoke)_tFcre_tt\rke)",
       "key hf_setoke)_tFcre_tt\rke) end", "key [redacted]\r end"},
      {"a CR inside, printed without it", "hf_setoke)_tFcre_tt\rke)",
       "key hf_setoke)_tFcre_ttke) end", "key [redacted] end"},
      {"an LF inside, split elsewhere too", "hf_LineFeed01\n23456789",
       "hf_Line\nFeed01\n23456789 x", "[redacted]\n\n x"},
      {"mostly breaks: only as it stands", "\r\n\r\n\r\n\r\nab1234",
       "ab1234 and \r\n\r\n\r\n\r\nab1234", "ab1234 and [redacted]\r\n\r\n\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MaskTokens(c.text, {c.token}), c.want);
  }
}

}  // namespace
}  // namespace varnex::installer
