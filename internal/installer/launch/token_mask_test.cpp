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
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

using testing::AllUnicodeEscapes;
using testing::Base64;
using testing::JsonInside;
using testing::PercentEncoded;
using testing::PieceIn;
using testing::PrintedForms;
using testing::ShownOf;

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
  const std::string token = "hf_EnvironmentTokenQm3Xv8Rb2Tk5Wd7Ns";
  const std::string older = "hf_OlderNameTokenJy4Pc9Lh1Fz6Gu3Ea8";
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
  const std::string in_envs = "hf_ProfileEnvsTokenVx2Kd7Mq4Ho9Bt6Y";
  const std::string as_key = "hf_KeyOfAProfileSw5Nf1Rj8Cz3Ap7Ui";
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
  const std::string handed = "hf_HandedToAJobTq6Ld2Xm9Ev4Kb1Zo5Gr";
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

TEST(TokenMask, TheWholeTokenGoesBeforeTheValueAfterItsKey) {
  // A quote, a blank, a backslash or a percent sign ends a value after its
  // key; inside a known token they end nothing.
  const std::string t = "hf_a\"b%c d\\e_SecretLongTail9876x";
  struct Case {
    const char* what;
    std::string text, want;
  } cases[] = {
      {"as the container prints it", "HF_TOKEN=" + t, "HF_TOKEN=[redacted]"},
      {"with more after it", "env HUGGING_FACE_HUB_TOKEN=" + t + " next=1",
       "env HUGGING_FACE_HUB_TOKEN=[redacted] next=1"},
      {"in single quotes", "HF_TOKEN='" + t + "' ok", "HF_TOKEN=[redacted] ok"},
      {"JSON-escaped after its key", "\"HF_TOKEN=" + JsonInside(t) + "\"",
       "\"HF_TOKEN=[redacted]\""},
      {"bare", "token " + t + " end", "token [redacted] end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MaskTokens(c.text, {t}), c.want);
  }
}

TEST(TokenMask, NothingInvisibleKeepsATokenInOnePieceApart) {
  const std::string t = "hf_InvisibleInside0123456789abcdefgh";
  std::string bold;
  for (char c : t) bold += std::string{c, '\b', c};
  std::string underlined;
  for (char c : t) underlined += std::string{'_', '\b', c};
  struct Case {
    const char* what;
    std::string text, want;
  } cases[] = {
      {"a zero-width space", "token " + t.substr(0, 10) + "\u200b" + t.substr(10) + " ok",
       "token [redacted] ok"},
      {"a soft hyphen", t.substr(0, 20) + "\u00ad" + t.substr(20), "[redacted]"},
      {"a byte order mark and a direction mark",
       t.substr(0, 3) + "\ufeff" + t.substr(3, 4) + "\u200f" + t.substr(7), "[redacted]"},
      {"a tag character", t.substr(0, 9) + "\U000E0041" + t.substr(9), "[redacted]"},
      {"colour escapes",
       "\x1b[1mtoken\x1b[0m " + t.substr(0, 5) + "\x1b[31m" + t.substr(5) + "\x1b[0m",
       "token [redacted]"},
      {"a title sequence", t.substr(0, 6) + "\x1b]0;title\x07" + t.substr(6), "[redacted]"},
      {"bold by overstrikes", "token " + bold, "token [redacted]"},
      {"underlined by overstrikes", underlined + "!", "[redacted]!"},
      {"a character written and backspaced out", t.substr(0, 12) + "X\b" + t.substr(12),
       "[redacted]"},
      {"a bell and a delete", t.substr(0, 4) + "\a" + t.substr(4, 10) + "\x7f" + t.substr(14),
       "[redacted]"},
      {"a C1 control", t.substr(0, 8) + "\u0085" + t.substr(8), "[redacted]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MaskTokens(c.text, {t}), c.want);
  }
}

TEST(TokenMask, NoPieceOfEightCharactersOrMoreIsLeft) {
  const std::string t = "hf_AbCdEfGhIjKlMnOpQrStUvWxYz0123456789";  // 39 characters
  const std::string u =
      "hf_\u00dcn\u00efc\u00f6d\u00e9_T\u00f6k\u00e9n_0123";  // letters beyond ASCII
  struct Case {
    const char* what;
    std::string token;
    std::vector<std::string> texts;  ///< handed over one by one
    std::vector<std::string> want;
  } cases[] = {
      {"over three lines",
       t,
       {"token: " + t.substr(0, 4), t.substr(4, 29), t.substr(33) + " end"},
       {"token: hf_A", "[redacted]", "456789 end"}},
      {"the continuation after a prefix",
       t,
       {"INFO: token=" + t.substr(0, 19), "INFO: " + t.substr(19)},
       {"INFO: token=[redacted]", "INFO: [redacted]"}},
      {"a piece inside a word", t, {"abc" + t.substr(5, 9) + "xyz"}, {"abc[redacted]xyz"}},
      {"two pieces on one line",
       t,
       {t.substr(0, 10) + " and " + t.substr(25)},
       {"[redacted] and [redacted]"}},
      {"seven characters stay", t, {"x " + t.substr(3, 7) + " y"}, {"x " + t.substr(3, 7) + " y"}},
      {"a piece percent-encoded",
       t,
       {"q=" + PercentEncoded(t.substr(2, 10), true, true) + "&"},
       {"q=[redacted]&"}},
      {"a piece JSON-escaped",
       t,
       {"\"" + AllUnicodeEscapes(t.substr(20, 8)) + "\""},
       {"\"[redacted]\""}},
      {"a piece split over an indented line",
       t,
       {"x " + t.substr(10, 5) + "\n    " + t.substr(15, 5) + " y"},
       {"x [redacted]\n y"}},
      {"eight characters beyond ASCII", u, {"a " + u.substr(5, 11) + " b"}, {"a [redacted] b"}},
      {"seven characters beyond ASCII stay",
       u,
       {"a " + u.substr(5, 10) + " b"},
       {"a " + u.substr(5, 10) + " b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.texts.size(), c.want.size());
    for (size_t i = 0; i < c.texts.size(); ++i) {
      const std::string got = MaskTokens(c.texts[i], {c.token});
      EXPECT_EQ(got, c.want[i]);
      EXPECT_TRUE(sys::ValidUTF8(got)) << got;
    }
  }
}

TEST(TokenMask, TheBase64FormsOfAToken) {
  const std::string t = "hf_Base64FormsToken0123456789abcdefghi";
  // The three places the token can start in the encoded bytes: after 3, 4
  // and 5 bytes of "user:".
  for (const std::string user : {"ab", "abc", "user"}) {
    SCOPED_TRACE(user);
    const std::string b64 = Base64(user + ":" + t);
    const std::string got = MaskTokens("Authorization: Basic " + b64, {t});
    EXPECT_TRUE(got.starts_with("Authorization: Basic " + b64.substr(0, 4))) << got;
    EXPECT_NE(got.find("[redacted]"), std::string::npos) << got;
    // What is left of the encoded form: the characters its neighbours share.
    EXPECT_LE(got.size(), std::string("Authorization: Basic [redacted]").size() + 12) << got;
    EXPECT_EQ(PieceIn(got, b64.substr(8, b64.size() - 12)), "") << got;
  }
  {
    SCOPED_TRACE("the token alone, and in the URL-safe alphabet");
    const std::string alone = Base64(t);
    EXPECT_EQ(PieceIn(MaskTokens("x " + alone, {t}), alone.substr(4, alone.size() - 8)), "");
    // "~~~" and "???" are "fn5+" and "Pz8/" in base64.
    const std::string odd = "hf_url~~~???safe0123456789abcdefgh";
    std::string url = Base64("user:" + odd);
    for (char& c : url) c = c == '+' ? '-' : c == '/' ? '_' : c;
    ASSERT_NE(url.substr(8, url.size() - 12).find_first_of("-_"), std::string::npos) << url;
    EXPECT_EQ(PieceIn(MaskTokens(url, {odd}), url.substr(8, url.size() - 12)), "");
  }
  {
    SCOPED_TRACE("a base64 form cut short: a piece of 11 characters holds 8 bytes");
    const std::string b64 = Base64("user:" + t);
    const std::string cut = "Authorization: Basic " + b64.substr(0, 21) + "...";
    const std::string got = MaskTokens(cut, {t});
    EXPECT_EQ(PieceIn(got, b64.substr(7, 14), 11), "") << got;
    EXPECT_NE(got.find("[redacted]..."), std::string::npos) << got;
    // Ten characters hold less than 8 bytes: they stay.
    const std::string short_cut = "Basic " + b64.substr(0, 17) + ".";
    EXPECT_EQ(MaskTokens(short_cut, {t}), short_cut);
  }
  {
    SCOPED_TRACE("the base64 of other credentials stays");
    const std::string other = "Authorization: Basic " + Base64("user:another-password-123");
    EXPECT_EQ(MaskTokens(other, {t}), other);
  }
}

TEST(TokenMask, EveryPrintedFormLeavesNothingOfTheToken) {
  for (const auto& t : testing::PrintedTokens()) {
    for (const auto& f : PrintedForms(t)) {
      SCOPED_TRACE(t + ": " + f.what);
      std::string all;
      for (const auto& line : f.lines) {
        const std::string got = MaskTokens(line, {t});
        EXPECT_EQ(ShownOf(got, t), "") << got;
        all += got + "\n";
      }
      EXPECT_NE(all.find("[redacted]"), std::string::npos) << all;
    }
  }
}

TEST(TokenMask, TheMarkerNeverShowsAPieceOfItsToken) {
  struct Case {
    const char* what;
    std::string token, text, want;
  } cases[] = {
      {"a token that ends like the marker", "xredacted]", "a xredacted] b", "a [hidden] b"},
      {"a token that holds both markers", "redacted[hidden]", "redacted[hidden]!", "[…]!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MaskTokens(c.text, {c.token}), c.want);
    EXPECT_EQ(PieceIn(c.want, c.token), "");
  }
}

TEST(TokenMask, ALongLineIsMaskedWhole) {
  // A 70 000-byte line of near misses and pieces: each piece goes, each
  // near miss stays.
  const std::string t = "hf_LongLineToken0123456789abcdefghijk";
  std::string line, want;
  for (int i = 0; line.size() < 70000; ++i) {
    const std::string near = t.substr(i % 20, 7) + " ";
    const std::string piece = t.substr(i % 25, 8 + i % 5);
    line += near + piece + " ";
    want += near + "[redacted] ";
  }
  EXPECT_EQ(MaskTokens(line, {t}), want);
}

}  // namespace
}  // namespace varnex::installer
