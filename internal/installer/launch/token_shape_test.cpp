// What the server prints is shown without any word shaped like a Hugging
// Face token, known or not; the words it prints that only begin like one
// stay.

#include "internal/installer/launch/token_shape.hpp"

#include <gtest/gtest.h>

#include <string>

#include "internal/installer/launch/token_mask.hpp"

namespace varnex::installer {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace token_shape_test {

// Known to the process from here on, as the environment's HF_TOKEN is.
const std::string kKnown = "hf_ShapeTestKnownTokenZyXwVuTsRqPoNmLkJi";
// Shaped like a token, and known to nobody.
const std::string kShaped = "hf_Q7xShapeTestNobodyKnowsHgFeDcBaZz0918";

TEST(TokenShapes, OnlyWordsShapedLikeATokenAreMasked) {
  const std::string thirty(30, 'a');
  struct Case {
    const char* what;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"a dict the server prints", "{'hf_token': '" + kShaped + "', 'seed': 0}",
       "{'hf_token': '[redacted]', 'seed': 0}"},
      {"after a key", "token=" + kShaped + " ok", "token=[redacted] ok"},
      {"alone on its line", kShaped, "[redacted]"},
      {"two of them", kShaped + "," + kShaped, "[redacted],[redacted]"},
      {"30 letters after hf_", "hf_" + thirty, "[redacted]"},
      {"after an underscore", "x_hf_" + thirty, "x_[redacted]"},
      {"29 letters after hf_ stay", "hf_" + thirty.substr(1), "hf_" + thirty.substr(1)},
      {"hf_transfer stays", "HF_HUB_ENABLE_HF_TRANSFER=1 uses hf_transfer",
       "HF_HUB_ENABLE_HF_TRANSFER=1 uses hf_transfer"},
      {"hf_hub_download stays", "in hf_hub_download(repo_id=...)",
       "in hf_hub_download(repo_id=...)"},
      {"a short hf_ word stays", "hf_abc hf_ hf_x1", "hf_abc hf_ hf_x1"},
      {"letters right before hf_ keep none of it", "pkghf_" + thirty, "pkg[redacted]"},
      {"upper case is not a token's", "HF_" + thirty, "HF_" + thirty},
      {"the program's paths stay", "/work/hf-cache/hub", "/work/hf-cache/hub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MaskTokenShapes(c.text), c.want);
    EXPECT_EQ(HasTokenShape(c.text), c.want != c.text);
  }
}

// Whatever stands right before "hf_" (what a URL, a header or a JSON
// escape puts there), the token goes and what stands before stays.
TEST(TokenShapes, WhateverStandsBeforeTheTokenItGoes) {
  struct Case {
    const char* before;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"a letter", "tok" + kShaped, "tok[redacted]"},
      {"a digit", "0" + kShaped, "0[redacted]"},
      {"an encoded =", "GET /api?access_token%3D" + kShaped + "&x=1",
       "GET /api?access_token%3D[redacted]&x=1"},
      {"an encoded blank", "Authorization: Bearer%20" + kShaped,
       "Authorization: Bearer%20[redacted]"},
      {"a JSON-escaped =", R"({"auth": "token\u003d)" + kShaped + R"("})",
       R"({"auth": "token\u003d[redacted]"})"},
      {"encoded quotes", "q=%22" + kShaped + "%22", "q=%22[redacted]%22"},
      {"a quote", "'" + kShaped + "'", "'[redacted]'"},
      {"nothing", kShaped, "[redacted]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    EXPECT_EQ(MaskTokenShapes(c.text), c.want);
    EXPECT_EQ(MaskOutsideText(c.text), c.want);
  }
  // Ordinary words after the same characters stay, being short.
  for (const std::string plain :
       {"%3Dhf_transfer", "0hf_hub_download", "\\u003dhf_x1", "xhf_abc"}) {
    EXPECT_EQ(MaskOutsideText(plain), plain);
  }
}

TEST(ServerOutput, KnownAndUnknownTokensGoOrdinaryWordsStay) {
  RememberToken(kKnown);
  struct Case {
    const char* what;
    std::string line;
    std::string want;
  };
  const Case cases[] = {
      {"a known token, bare", "using " + kKnown + " for the Hub", "using [redacted] for the Hub"},
      {"a known token in pieces", "tok " + kKnown.substr(0, 12), "tok [redacted]"},
      {"an unknown token-shaped word in the args dict",
       "non-default args: {'model': 'Qwen/Qwen3-8B', 'hf_token': '" + kShaped + "'}",
       "non-default args: {'model': 'Qwen/Qwen3-8B', 'hf_token': '[redacted]'}"},
      {"an unknown token-shaped word after a key", "token=" + kShaped, "token=[redacted]"},
      {"an unknown token-shaped word inside colours", "\x1b[33m" + kShaped + "\x1b[0m",
       "[redacted]"},
      {"ordinary words stay",
       "INFO hf_transfer enabled; hf_hub_download took 2s; hf_x=1; HF_HOME=/work/hf-cache",
       "INFO hf_transfer enabled; hf_hub_download took 2s; hf_x=1; HF_HOME=/work/hf-cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MaskOutsideText(c.line), c.want);
  }
}

}  // namespace token_shape_test
}  // namespace
}  // namespace varnex::installer
