// The token never survives the API's output, whatever the text around it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/api/fakes_test.hpp"
#include "internal/api/output.hpp"
#include "internal/sys/text.hpp"

namespace varnex::api {
namespace {

using testfakes::Harness;

// Every line written: valid UTF-8 and JSON, and no string from outside (one
// not held under a field of the program's own) holds `token`.
void ExpectClean(const Harness& h, const std::string& token) {
  ASSERT_FALSE(h.out->writes.empty());
  for (const auto& line : h.out->writes) {
    EXPECT_TRUE(sys::ValidUTF8(line)) << line;
    auto j = sys::ParseJson(line);
    ASSERT_TRUE(j.ok()) << line;
    std::function<void(const sys::Json&, bool)> walk = [&](const sys::Json& v, bool own) {
      if (v.is_string() && !own) {
        EXPECT_EQ(v.get<std::string>().find(token), std::string::npos) << line;
      }
      if (v.is_object()) {
        for (const auto& [key, item] : v.items()) walk(item, programField(key));
      }
      if (v.is_array()) {
        for (const auto& item : v) walk(item, own);
      }
    };
    walk(*j, false);
  }
}

TEST(ApiRedaction, TheTokenLeavesNoTraceInAnyLine) {
  const std::string token = "hf_secret_token";
  const struct {
    std::string why;
    sys::Json data;
  } cases[] = {
      {"in a value under an object key", {{"x", {{"n", "a hf_secret_token"}}}}},
      {"in a value", {{"line", "pull with hf_secret_token now"}}},
      {"in a list", {{"notes", {"a", "hf_secret_token"}}}},
      // A replacement must not join with what follows into the token again.
      {"spelled again after a replacement", {{"v", "hf_secret_hf_secret_tokentoken"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Harness h;
    h.env["HF_TOKEN"] = token;
    writeEnvelope(h.deps, "start", true, "", c.data);
    ExpectClean(h, token);
  }
}

TEST(ApiRedaction, KeysAndTheProgramsFieldsAreWrittenAsGiven) {
  // Keys and the program's own words are the program's: a token's letters
  // in them are no token, and masking them would change the record. A path
  // is no word of the program's: it may hold the user's token.
  const std::string token = "hf_secret_token";
  Harness h;
  h.env["HF_TOKEN"] = token;
  writeEnvelope(h.deps, "start", true, "",
                {{"hf_secret_token", 1},
                 {"status", "hf_secret_token"},
                 {"log_path", "/s/hf_secret_token/x.log"},
                 {"notes", {"a hf_secret_token"}}});
  ASSERT_EQ(h.out->writes.size(), 1u);
  EXPECT_EQ(h.out->writes[0],
            R"({"ok":true,"command":"start","error":null,"data":{"hf_secret_token":1,)"
            R"("status":"hf_secret_token","log_path":"/s/[redacted]/x.log",)"
            R"("notes":["a [redacted]"]}})"
            "\n");
}

TEST(ApiRedaction, InvalidBytesAreJudgedAsTheyAreWritten) {
  // The token holds U+FFFD; the text holds an invalid byte where it stands,
  // which the writer turns into U+FFFD.
  const std::string token = "hf_ab\xEF\xBF\xBD" "cdefgh";
  Harness h;
  h.env["HF_TOKEN"] = token;
  writeEnvelope(h.deps, "start", false, "", {{"line", "x hf_ab\xFF" "cdefgh y"},
                                            {"hf_ab\xFE" "cdefgh", "key"}});
  ExpectClean(h, token);
}

TEST(ApiRedaction, TheOlderNameIsTheSameSecret) {
  const std::string token = "hf_older_name_value_123";
  Harness h;
  h.env["HUGGING_FACE_HUB_TOKEN"] = token;
  writeEnvelope(h.deps, "start", true, "", {{"line", "got " + token}});
  ExpectClean(h, token);
  EXPECT_EQ(redactSecrets("-e HUGGING_FACE_HUB_TOKEN=abc rest"),
            "-e HUGGING_FACE_HUB_TOKEN=[redacted] rest");
}

TEST(ApiRedaction, KeyValuesPairTheirQuotesSoNoValueLeaks) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"HF_TOKEN=\" HF_TOKEN=\"hf_secret_token\"", "HF_TOKEN=[redacted]"},
      {"a HF_TOKEN='x HF_TOKEN='hf_secret_token' b", "a HF_TOKEN=[redacted] b"},
      {"HF_TOKEN=\"a\" HF_TOKEN=\"hf_secret_token\" c",
       "HF_TOKEN=[redacted] HF_TOKEN=[redacted] c"},
      {"HUGGING_FACE_HUB_TOKEN=\" HF_TOKEN=\"hf_secret_token\"", "HUGGING_FACE_HUB_TOKEN=[redacted]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redactSecrets(c.in), c.want) << c.in;
    EXPECT_EQ(redactSecrets(c.in).find("hf_secret_token"), std::string::npos) << c.in;
  }
}

TEST(ApiRedaction, AStringWhoseEncodingSpellsTheTokenIsHiddenWhole) {
  // The token starts inside an escape of the written text.
  const std::string token = "nabcdefgh";
  Harness h;
  h.env["HF_TOKEN"] = token;
  writeEnvelope(h.deps, "start", true, "", {{"v", "x\nabcdefgh y"}, {"w", "kept"}});
  ExpectClean(h, token);
  auto j = sys::ParseJson(h.out->writes.at(0));
  ASSERT_TRUE(j.ok());
  EXPECT_EQ((*j)["data"]["v"], "[redacted]");
  EXPECT_EQ((*j)["data"]["w"], "kept");
  // A secret that "[redacted]" itself contains is hidden another way.
  EXPECT_EQ(redactValue("see [redacted] here", "redacted"), "see [[hidden]] here");
}

}  // namespace
}  // namespace varnex::api
