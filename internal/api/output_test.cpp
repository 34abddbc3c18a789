/*
 * Checks the text helpers against tables of input and expected output, and the line writers
 * against the exact bytes they hand to stdout. Tests that need an environment or an output use a
 * Harness: its env is what secretValue and secretValues read through deps.getenv, and its out
 * records the writes and flushes. Recorded writes pile up in call order, so the expected lists
 * follow the order of the calls before them.
 */
#include "internal/api/output.hpp"

#include <gtest/gtest.h>

#include "internal/api/fakes_test.hpp"

namespace varnex::api {
namespace {

using testfakes::Harness;

// redactSecrets is given no environment, so these values go because of the key in front of them,
// even one as short as "a". The key also counts inside a longer name: "MY_HF_TOKEN=abc d" loses
// "abc". A quoted value goes together with its quotes and blanks, while a quote opened before the
// key stays.
TEST(RedactSecrets, ValuesAfterTheKeyAreReplaced) {
  const struct {
    std::string name, in, want;
  } cases[] = {
      {"empty", "", ""},
      {"no key", "docker pull x", "docker pull x"},
      {"value then a blank keeps the rest", "env HF_TOKEN=hf_abc rest of it",
       "env HF_TOKEN=[redacted] rest of it"},
      {"value at the very end", "HF_TOKEN=hf_abc", "HF_TOKEN=[redacted]"},
      {"two occurrences", "HF_TOKEN=a HF_TOKEN=b", "HF_TOKEN=[redacted] HF_TOKEN=[redacted]"},
      {"double-quoted value with blanks", "-e HF_TOKEN=\"a b c\" next",
       "-e HF_TOKEN=[redacted] next"},
      {"single-quoted value", "x HF_TOKEN='s e' y", "x HF_TOKEN=[redacted] y"},
      {"unclosed quote runs to the end", "HF_TOKEN=\"abc def", "HF_TOKEN=[redacted]"},
      {"value ends before a quote that is kept", "'HF_TOKEN=abc' x", "'HF_TOKEN=[redacted]' x"},
      {"tab, LF and CR end the value", "HF_TOKEN=a\tb HF_TOKEN=c\nd HF_TOKEN=e\rf",
       "HF_TOKEN=[redacted]\tb HF_TOKEN=[redacted]\nd HF_TOKEN=[redacted]\rf"},
      {"empty value still redacted", "HF_TOKEN= next", "HF_TOKEN=[redacted] next"},
      {"no = is left alone", "HF_TOKEN is set", "HF_TOKEN is set"},
      {"lower case is left alone", "hf_token=abc", "hf_token=abc"},
      {"key inside a longer name", "MY_HF_TOKEN=abc d", "MY_HF_TOKEN=[redacted] d"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactSecrets(c.in), c.want) << c.name;
}

TEST(RedactValue, EveryOccurrenceOfTheTokenGoes) {
  EXPECT_EQ(redactValue("a hf_secret123 b hf_secret123", "hf_secret123"),
            "a [redacted] b [redacted]");
  // An empty secret has to return early: replaceAll would find it at the same position again and
  // again and not end.
  EXPECT_EQ(redactValue("nothing here", ""), "nothing here");
  // Strings inside a list are reached too, while the number and the null must come through with
  // their JSON types intact.
  sys::Json j = {{"a", "x hf_secret123"}, {"list", {"hf_secret123", 3, nullptr}}};
  redactJsonStrings(j, "hf_secret123");
  EXPECT_EQ(sys::DumpJson(j), R"({"a":"x [redacted]","list":["[redacted]",3,null]})");
}

TEST(SecretValue, OnlyTokensOfEightCharactersOrMore) {
  Harness h;
  const struct {
    std::string token, want;
  } cases[] = {
      {"", ""},
      {"1234567", ""},
      {"12345678", "12345678"},
      {"ééééééé", ""},  // 7 characters in 14 bytes
      {"éééééééé", "éééééééé"},
  };
  for (const auto& c : cases) {
    // secretValue asks getenv on each call, so one Harness serves all rows. The count skips UTF-8
    // continuation bytes: "é" is C3 A9 and counts once, so eight of them pass with 16 bytes.
    h.env["HF_TOKEN"] = c.token;
    EXPECT_EQ(secretValue(h.deps), c.want) << c.token;
  }
}

TEST(NormalizeLabel, Table) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"port busy", "port-busy"},
      {"  Stale_Stopped   container ", "stale-stopped-container"},
      {"", ""},
      {"   ", ""},
      {"ambiguous runtime", "ambiguous-runtime"},
      {"last-launch", "last-launch"},
  };
  // The second row shows the order of steps: trimming and lowering give "stale_stopped
  // container", "_" becomes "-", and splitting on blanks and joining with "-" gives
  // "stale-stopped-container".
  for (const auto& c : cases) EXPECT_EQ(normalizeLabel(c.in), c.want) << c.in;
}

// The offset is subtracted to reach UTC, which can move the date: 01:04:05+02:00 is 23:04:05 on
// the day before, and 23:30 at -01:00 on 31 December falls in the next year. Rejected rows include
// a day the calendar lacks, a time without a zone, a dot with no digits after it and an offset
// without its colon.
TEST(StampFromNow, Table) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"2026-01-02T03:04:05Z", "20260102-030405Z"},
      {"2026-01-02T03:04:05.123456Z", "20260102-030405Z"},
      {"2026-01-02T01:04:05+02:00", "20260101-230405Z"},
      {"2025-12-31T23:30:00-01:00", "20260101-003000Z"},
      {"2024-02-29T12:00:00Z", "20240229-120000Z"},
      {"2026-01-02", "ts"},
      {"2026-02-29T00:00:00Z", "ts"},
      {"2026-01-02T24:00:00Z", "ts"},
      {"2026-01-02T03:04:05", "ts"},
      {"2026-01-02 03:04:05Z", "ts"},
      {"2026-01-02T03:04:05.Z", "ts"},
      {"2026-01-02T03:04:05+0200", "ts"},
      {"", "ts"},
  };
  for (const auto& c : cases) EXPECT_EQ(stampFromNow(c.in), c.want) << c.in;
}

TEST(FormatRFC3339UTC, WholeSecondsAndZ) {
  // The extra 999 milliseconds must be floored away; rounding would give second 06.
  const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1767323045)) +
                 std::chrono::milliseconds(999);
  EXPECT_EQ(formatRFC3339UTC(t), "2026-01-02T03:04:05Z");
}

TEST(ParsePortString, Table) {
  const struct {
    std::string in;
    int want;
  } cases[] = {
      {"8011", 8011}, {" 8011 ", 8011}, {"1", 1},      {"65535", 65535}, {"0", 7},
      {"70000", 7},   {"-5", 7},        {"abc", 7},    {"", 7},          {"80x", 7},
  };
  // No row holds 7 as its text, so a result of 7 can come from the fallback alone.
  for (const auto& c : cases) EXPECT_EQ(parsePortString(c.in, 7), c.want) << c.in;
}

TEST(CleanNotes, RedactsAndKeepsEmptyNotes) {
  EXPECT_EQ(cleanNotes({}), std::vector<std::string>{});
  // The result keeps the order and number of the notes, so an empty note still takes its place.
  EXPECT_EQ(cleanNotes({"a HF_TOKEN=x b", "", "plain"}),
            (std::vector<std::string>{"a HF_TOKEN=[redacted] b", "", "plain"}));
  // jsonList starts from an explicit array, because a default JSON value would be written as null
  // when there are no items.
  EXPECT_EQ(sys::DumpJson(jsonList({})), "[]");
}

TEST(Lines, EnvelopeAndEventsAsWritten) {
  Harness h;
  h.env["HF_TOKEN"] = "hf_abcdefgh";
  // "path" and "note" are not programField keys, so their strings are masked, and the token goes
  // even in the middle of a path.
  sys::Json data = {{"path", "/m/hf_abcdefgh/x"}, {"note", "<a> & b"}};
  EXPECT_EQ(writeEnvelope(h.deps, "start", true, "", data), 0);
  // "zz" is not the environment's token; it is masked because it follows "HF_TOKEN=". The exit
  // code is 1 although the write succeeds, since ok is false.
  EXPECT_EQ(writeEnvelope(h.deps, "stop", false, "boom HF_TOKEN=zz", sys::Json::object()), 1);
  EXPECT_TRUE(emitProgress(h.deps, "fetch HF_TOKEN=hf_abcdefgh done").ok());
  EXPECT_TRUE(emitPhaseProgress(h.deps, "update", "downloaded 5 bytes").ok());
  EXPECT_TRUE(emitPhaseProgress(h.deps, "", "no phase").ok());
  EXPECT_TRUE(emitStatus(h.deps, "checking", "token hf_abcdefgh").ok());
  EXPECT_EQ(emitResult(h.deps, "download-model", true, "", sys::Json::object()), 0);
  EXPECT_EQ(emitResult(h.deps, "download-model", false, "failed", sys::Json::object()), 1);
  const std::vector<std::string> want = {
      R"({"ok":true,"command":"start","error":null,"data":{"path":"/m/[redacted]/x","note":"<a> & b"}})"
      "\n",
      R"({"ok":false,"command":"stop","error":"boom HF_TOKEN=[redacted]","data":{}})"
      "\n",
      R"({"event":"progress","line":"fetch HF_TOKEN=[redacted] done"})"
      "\n",
      R"({"event":"progress","phase":"update","line":"downloaded 5 bytes"})"
      "\n",
      R"({"event":"progress","line":"no phase"})"
      "\n",
      R"({"event":"status","phase":"checking","message":"token [redacted]"})"
      "\n",
      R"({"event":"result","ok":true,"command":"download-model","error":null,"data":{}})"
      "\n",
      R"({"event":"result","ok":false,"command":"download-model","error":"failed","data":{}})"
      "\n",
  };
  // One entry stands for one Write call, so a newline sent in a write of its own would fail here.
  EXPECT_EQ(h.out->writes, want);
  // Events are flushed, the envelope is not.
  EXPECT_EQ(h.out->flushes_after, (std::vector<int>{0, 0, 1, 1, 1, 1, 1, 1}));
}

TEST(Lines, InvalidUTF8IsWrittenAsReplacementCharacter) {
  Harness h;
  EXPECT_TRUE(emitProgress(h.deps, std::string("bad \xff\xfe byte")).ok());
  // A cut-off lead byte and a lone continuation byte become one U+FFFD each. The 1 comes from ok
  // being false, not from the encoding.
  EXPECT_EQ(writeEnvelope(h.deps, "x", false, std::string("e\xc3"), {{"k", std::string("\x80")}}),
            1);
  ASSERT_EQ(h.out->writes.size(), 2u);
  EXPECT_EQ(h.out->writes[0], "{\"event\":\"progress\",\"line\":\"bad \xEF\xBF\xBD\xEF\xBF\xBD byte\"}\n");
  EXPECT_EQ(h.out->writes[1],
            "{\"ok\":false,\"command\":\"x\",\"error\":\"e\xEF\xBF\xBD\",\"data\":{\"k\":\"\xEF\xBF\xBD\"}}\n");
}

TEST(Lines, FailedWritesAndFlushes) {
  Harness h;
  // The first three writes fail by index, and flushing fails throughout, so the last two calls
  // below write well and fail just in the flush.
  h.out->fail_writes = {0, 1, 2};
  h.out->fail_flush = true;
  EXPECT_FALSE(emitProgress(h.deps, "x").ok());
  EXPECT_EQ(writeEnvelope(h.deps, "start", true, "", sys::Json::object()), 1)
      << "an envelope that could not be written is a failure";
  EXPECT_EQ(emitResult(h.deps, "download-model", true, "", sys::Json::object()), 1);
  // A failed flush after a written line does not count.
  EXPECT_TRUE(emitProgress(h.deps, "y").ok());
  EXPECT_EQ(emitResult(h.deps, "download-model", true, "", sys::Json::object()), 0);
}

}  // namespace
}  // namespace varnex::api
