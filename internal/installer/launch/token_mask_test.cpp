// The token in text that leaves the program: every form a writer may print
// it in is masked, once the process knows the token from its environment,
// a profile it read or a job it was handed.

#include "internal/installer/launch/token_mask.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "internal/installer/launch/token_forms_test.hpp"
#include "internal/sys/json.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

using testing::AllUnicodeEscapes;
using testing::JsonInside;
using testing::PercentEncoded;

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

TEST(TokenMask, TheFormsOtherProgramsPrintATokenIn) {
  // Characters that JSON and percent-encoding change: a quote, a backslash,
  // a percent sign, a dollar, a blank, a slash and a non-ASCII letter.
  const std::string t = "hf_Qu\"ot\\e%d$ sp/ace\xC3\xA9x9";
  const std::string ascii = "hf_PlainAsciiToken0123456789";
  const std::string head = "hf_Indented0";
  const std::string rest = "123456789abcdefgh";
  const std::string indented = head + rest;
  struct Case {
    const char* what;
    std::string token;
    std::vector<std::string> texts;  ///< handed over one by one
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"JSON-escaped by the program's writer", t, {"x " + JsonInside(t) + " y"}, {"x [redacted] y"}},
      {"JSON-escaped with \\/ and \\u for the non-ASCII letter", t,
       {"{\"token\":\"hf_Qu\\\"ot\\\\e%d$ sp\\/ace\\u00e9x9\"}"}, {"{\"token\":\"[redacted]\"}"}},
      {"JSON with upper-case \\u escapes", t, {"hf_Qu\\u0022ot\\u005Ce%d$ sp/ace\\u00E9x9"},
       {"[redacted]"}},
      {"JSON with every character a \\u escape", ascii, {"a " + AllUnicodeEscapes(ascii) + " b"},
       {"a [redacted] b"}},
      {"a character beyond the first plane as a surrogate pair", "hf_Emoji\xF0\x9F\x98\x80x1234",
       {"hf_Emoji\\ud83d\\ude00x1234!"}, {"[redacted]!"}},
      {"percent-encoded, upper-case hex", t, {"GET /?token=" + PercentEncoded(t, true) + "&a=1"},
       {"GET /?token=[redacted]&a=1"}},
      {"percent-encoded, lower-case hex", t, {"GET /?token=" + PercentEncoded(t, false) + " HTTP"},
       {"GET /?token=[redacted] HTTP"}},
      {"form-encoded, the blank a +", t, {"token=" + PercentEncoded(t, true, false, true)},
       {"token=[redacted]"}},
      {"every byte percent-encoded", ascii, {PercentEncoded(ascii, false, true) + "\n"},
       {"[redacted]\n"}},
      {"split over two lines, the continuation indented with blanks", indented,
       {"token " + head + "\n    " + rest + " ok"}, {"token [redacted]\n ok"}},
      {"split over two lines, the continuation indented with a tab", indented,
       {"token " + head + "\n\t" + rest}, {"token [redacted]\n"}},
      {"split over a CRLF, the continuation indented", indented,
       {head + "\r\n  " + rest + "\r\n"}, {"[redacted]\r\n\r\n"}},
      {"handed over one by one, the second line indented", indented,
       {"Error: invalid token " + head, "        " + rest, "\t" + rest + "  "},
       {"Error: invalid token [redacted]", "        [redacted]", "\t[redacted]  "}},
      {"JSON-escaped and split by an escaped line break", ascii,
       {"\"" + ascii.substr(0, 10) + "\\n  " + ascii.substr(10) + "\""}, {"\"[redacted]\\n\""}},
      {"escapes that spell no token stay", t,
       {"50%25 done, C:\\temp\\new %zz \\u12 \\ud800 " + PercentEncoded(t.substr(0, 6), true)},
       {"50%25 done, C:\\temp\\new %zz \\u12 \\ud800 " + PercentEncoded(t.substr(0, 6), true)}},
      {"an indented line that only starts like the token stays", indented,
       {"  " + head.substr(0, 6) + " and more"}, {"  " + head.substr(0, 6) + " and more"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.texts.size(), c.want.size());
    for (size_t i = 0; i < c.texts.size(); ++i) {
      const std::string got = MaskTokens(c.texts[i], {c.token});
      EXPECT_EQ(got, c.want[i]);
    }
  }
}

}  // namespace
}  // namespace varnex::installer
