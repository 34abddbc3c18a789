/*
 * Checks the manifest code from JSON text up to the inspection screen's data. Golden() and
 * GoldenManifest() are the same record as bytes and as a struct, and the writing, reading, loading
 * and inspection tests hold one against the other. Most other tests run a table of cases whose
 * first member names the case in failure messages. Tests that need a host work in temporary
 * directories, and BadFiles() feeds the same broken contents to the loader and the inspection so
 * that their verdicts stay in step.
 */
#include "internal/installer/state/manifest.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/sys/files.hpp"
#include "internal/sys/json.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

using testkit::TempDir;
using testkit::TempHome;

// The bytes as they stand on disk. Marshal ends at the closing brace, so a newline added to the
// end of the golden file by an editor would fail the comparison.
std::string Golden() {
  return sys::ReadFile(testkit::TestdataPath("golden/install-manifest.json")).value();
}

// The record the golden file holds.
Manifest GoldenManifest() {
  // Must change together with the golden file, and with the counts and rows that the ValidFiles
  // test expects from it.
  Manifest m;
  m.SchemaVersion = 1;
  m.VarnexVersion = "0.3.1";
  m.InstalledAt = "2025-01-02T03:04:05Z";
  m.StateRoot = "/home/ana/varnex";
  m.ModelRoot = "/home/ana/varnex-models";
  // Fields not named here keep their defaults, so this artifact has no ref, name or notes, and the
  // file must not contain those keys for it.
  Artifact root{.Kind = "dir", .Path = "/home/ana/varnex", .Tier = 2, .CreatedByUs = true};
  // Preexisting and not owned, so it counts as recorded but not as ours.
  Artifact config{.Kind = "file",
                  .Path = "/home/ana/varnex/config.env",
                  .Tier = 2,
                  .Preexisted = true,
                  .Notes = "config.env present; left untouched"};
  // No path, and two ownership flags at once: one artifact that counts as pulled and as built, but
  // once as owned.
  Artifact image{.Kind = "docker-image",
                 .Ref = "intel/llm-scaler-vllm:1.0",
                 .Tier = 5,
                 .PulledByUs = true,
                 .BuiltByUs = true};
  // Has just a name to show, and is owned by flags while also preexisting, so it is not
  // destructible.
  Artifact group{.Kind = "group",
                 .Name = "docker",
                 .Tier = 6,
                 .Preexisted = true,
                 .InstalledByUs = true,
                 .UserAddedByUs = true};
  // Packs the escaping rules into one artifact: HTML-sensitive characters, quotes, a backslash,
  // control bytes, two- and three-byte UTF-8 and the two line separators. The blanks after \x1f
  // and \x7f matter: a hex escape takes in as many hex digits as follow, so "\x1fdel" would
  // swallow the "d" and "e".
  Artifact odd{.Kind = "profile",
               .Path = "/home/ana/varnex/profiles/generated/a<b>&c \"q\" \\ \u00e9 \u2014 x.env",
               .Ref = "r\tt\nn\rr\bb\ff",
               .Name = "ctl\x01\x1f del\x7f sep\u2028\u2029",
               .Tier = 3,
               .CreatedByUs = true,
               .Preexisted = true,
               .Notes = "<tag> & 'single' quotes"};
  // The order shows in the bytes and in the rows, which ValidFiles looks up by index: 0 is the
  // directory, 2 the image, 3 the group.
  m.Artifacts = {root, config, image, group, odd};
  return m;
}

// Uses EXPECT because ASSERT needs a function returning void. On failure the empty string lets the
// caller's own comparison fail as well.
std::string MarshalOrDie(const Manifest& m) {
  auto out = m.Marshal();
  EXPECT_TRUE(out.ok());
  return out.ok() ? out.value() : "";
}

TEST(ManifestMarshal, MatchesTheGoldenByteForByte) {
  EXPECT_EQ(MarshalOrDie(GoldenManifest()), Golden());
}

// Covers the reader too: a key it dropped or misread would show in the struct comparison or be
// lost from the second writing.
TEST(ManifestMarshal, UnmarshalThenMarshalGivesTheSameBytes) {
  auto m = Unmarshal(Golden());
  ASSERT_TRUE(m.ok()) << m.error().message();
  // The defaulted operator== compares all fields, including the artifacts in order.
  EXPECT_EQ(m.value(), GoldenManifest());
  EXPECT_EQ(MarshalOrDie(m.value()), Golden());
}

// Spells the text out instead of using the golden file, because that one has artifacts and cannot
// show the "[]" form.
TEST(ManifestMarshal, FreshManifestHasAnEmptyArrayAndNoTrailingNewline) {
  Manifest m = NewManifest("", "2025-01-02T03:04:05Z", "/s", "/m");
  EXPECT_EQ(MarshalOrDie(m),
            "{\n"
            "  \"schemaVersion\": 1,\n"
            "  \"varnexVersion\": \"dev\",\n"
            "  \"installedAt\": \"2025-01-02T03:04:05Z\",\n"
            "  \"stateRoot\": \"/s\",\n"
            "  \"modelRoot\": \"/m\",\n"
            "  \"artifacts\": []\n"
            "}");
  // A given version is kept, and an empty date stays empty instead of being replaced by the
  // current time.
  EXPECT_EQ(NewManifest("1.2", "", "", "").VarnexVersion, "1.2");
  EXPECT_EQ(NewManifest("1.2", "", "", "").InstalledAt, "");
}

TEST(ManifestMarshal, StringEscapes) {
  struct Case {
    std::string in;
    std::string want;  // the JSON text of the string
  } cases[] = {
      {"plain /path-1.0_x", "\"plain /path-1.0_x\""},
      {"<>&", "\"\\u003c\\u003e\\u0026\""},
      {"\"\\", "\"\\\"\\\\\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\x7f", "\"\x7f\""},
      {"\u00e9\u2014\U0001F600", "\"\u00e9\u2014\U0001F600\""},
      {"\u2028\u2029", "\"\\u2028\\u2029\""},
      {"bad\xff\xc3(", "\"bad\\ufffd\\ufffd(\""},
      {"'single'", "\"'single'\""},
  };
  for (const auto& c : cases) {
    Manifest m = NewManifest("v", "", "", "");
    m.StateRoot = c.in;
    std::string out = MarshalOrDie(m);
    // The indentation and the trailing comma belong to the search text, so a stray byte on either
    // side of the value would fail the match.
    std::string line = "  \"stateRoot\": " + c.want + ",\n";
    EXPECT_NE(out.find(line), std::string::npos) << "input " << c.in << "\n" << out;
    // Whatever went in, the file is JSON our own reader accepts.
    EXPECT_TRUE(Unmarshal(out).ok()) << c.in;
  }
}

TEST(ManifestValidate, FirstFailureWins) {
  // Builds a manifest that is valid but for what the case puts in; `schema` defaults to the
  // accepted number so that most cases can leave it out.
  auto with = [](std::vector<Artifact> arts, int schema = 1) {
    Manifest m = NewManifest("v", "", "", "");
    m.SchemaVersion = schema;
    m.Artifacts = std::move(arts);
    return m;
  };
  // A valid filler that moves the bad artifact along: three of them in front make the message say
  // "artifact 3".
  Artifact good{.Kind = "dir", .Path = "/x", .Tier = 2};
  // Some cases carry two faults to pin the order of the checks: schema 3 with kind "socket" must
  // report the schema, and kind "socket" with tier 9 must report the kind.
  struct Case {
    const char* why;
    Manifest m;
    std::string want;  // "" for valid
  } cases[] = {
      {"schema 2", with({}, 2), "unsupported manifest schema version 2 (want 1)"},
      {"schema missing", with({}, 0), "unsupported manifest schema version 0 (want 1)"},
      {"schema before artifacts", with({Artifact{.Kind = "socket"}}, 3),
       "unsupported manifest schema version 3 (want 1)"},
      {"kind socket at 3", with({good, good, good, Artifact{.Kind = "socket", .Tier = 2}}),
       "artifact 3: invalid kind \"socket\""},
      {"first artifact without a kind", with({Artifact{.Tier = 2}}),
       "artifact 0: invalid kind \"\""},
      {"kind is quoted with escapes", with({Artifact{.Kind = "a\"b\n", .Tier = 2}}),
       "artifact 0: invalid kind \"a\\\"b\\n\""},
      {"kinds are exact", with({Artifact{.Kind = "Dir", .Tier = 2}}),
       "artifact 0: invalid kind \"Dir\""},
      {"tier 7", with({Artifact{.Kind = "dir", .Tier = 7}}), "artifact 0: tier 7 out of range 1-6"},
      {"tier missing", with({Artifact{.Kind = "file"}}), "artifact 0: tier 0 out of range 1-6"},
      {"negative tier", with({good, Artifact{.Kind = "file", .Tier = -1}}),
       "artifact 1: tier -1 out of range 1-6"},
      {"kind before tier", with({Artifact{.Kind = "socket", .Tier = 9}}),
       "artifact 0: invalid kind \"socket\""},
      {"no artifacts", with({}), ""},
      {"duplicates and empty fields are accepted",
       with({good, good, Artifact{.Kind = "group", .Tier = 6}}), ""},
      {"every kind and tier 1 and 6",
       with({Artifact{.Kind = "systemd-unit", .Tier = 1},
             Artifact{.Kind = "tmux-session", .Tier = 6},
             Artifact{.Kind = "docker-container", .Tier = 1},
             Artifact{.Kind = "package", .Tier = 6}, Artifact{.Kind = "model", .Tier = 4},
             Artifact{.Kind = "profile", .Tier = 3}}),
       ""},
  };
  for (const auto& c : cases) {
    auto r = c.m.Validate();
    if (c.want.empty()) {
      // The streamed message is evaluated just on failure, so error() is not called on a
      // successful result.
      EXPECT_TRUE(r.ok()) << c.why << ": " << r.error().message();
    } else {
      // Stops the test here, because the next line needs an error to read.
      ASSERT_FALSE(r.ok()) << c.why;
      EXPECT_EQ(r.error().message(), c.want) << c.why;
    }
  }
}

// One wrong value per text. Syntax cases expect a fragment of the parser's wording, while most
// type cases expect the full message with the field's place in the document.
TEST(ManifestUnmarshal, FailsOnAnythingButOneObjectOfTheRightTypes) {
  std::string golden = Golden();
  struct Case {
    const char* why;
    std::string text;
    std::string want_in_error;
  } cases[] = {
      {"an array", "[]", "want a JSON object"},
      {"not JSON", "schemaVersion: 1", "syntax error"},
      {"empty file", "", "unexpected end of input"},
      {"truncated at half", golden.substr(0, golden.size() / 2), "parse error"},
      {"truncated by one byte", golden.substr(0, golden.size() - 1), "unexpected end of input"},
      {"trailing garbage", golden + "x", "syntax error"},
      {"two objects", "{}{}", "syntax error"},
      {"a string", "\"manifest\"", "want a JSON object, got string"},
      {"a number", "1", "want a JSON object, got a number"},
      {"schema as text", R"({"schemaVersion": "1"})",
       "field \"schemaVersion\": want a whole number, got string"},
      {"schema as fraction", R"({"schemaVersion": 1.5})",
       "field \"schemaVersion\": want a whole number, got a fraction"},
      {"schema out of range", R"({"schemaVersion": 99999999999})", "out of range"},
      {"negative schema out of range", R"({"schemaVersion": -99999999999})", "out of range"},
      {"artifacts as object", R"({"schemaVersion": 1, "artifacts": {}})",
       "field \"artifacts\": want a list, got object"},
      {"artifact as text", R"({"artifacts": ["dir"]})",
       "field \"artifacts[0]\": want an object, got string"},
      {"tier as text", R"({"artifacts": [{"kind": "dir"}, {"kind": "dir", "tier": "2"}]})",
       "field \"artifacts[1].tier\": want a whole number, got string"},
      {"flag as text", R"({"artifacts": [{"createdByUs": "true"}]})",
       "field \"artifacts[0].createdByUs\": want true or false, got string"},
      {"kind as number", R"({"artifacts": [{"kind": 5}]})",
       "field \"artifacts[0].kind\": want a string, got a number"},
      {"root as list", R"({"stateRoot": ["/a"]})", "field \"stateRoot\": want a string, got array"},
      {"invalid UTF-8", "{\"stateRoot\": \"\xff\"}", "invalid"},
  };
  for (const auto& c : cases) {
    auto m = Unmarshal(c.text);
    ASSERT_FALSE(m.ok()) << c.why;
    EXPECT_NE(m.error().message().find(c.want_in_error), std::string::npos)
        << c.why << ": " << m.error().message();
    // Shows that parseErrorText has taken the library's exception id off the front.
    EXPECT_FALSE(m.error().message().starts_with("[json.exception")) << m.error().message();
  }
}

// Several of these results would fail Validate, such as schema 0 or an artifact without a kind.
// Decoding and validating are separate steps, and this test covers the first alone.
TEST(ManifestUnmarshal, MissingKeysAndNullsAreZeroAndUnknownKeysIgnored) {
  struct Case {
    const char* why;
    std::string text;
    Manifest want;
  } cases[] = {
      {"empty object", "{}", Manifest{}},
      {"null document", "null", Manifest{}},
      {"nulls", R"({"schemaVersion": null, "stateRoot": null, "artifacts": null})", Manifest{}},
      {"unknown keys", R"({"schemaVersion": 1, "extra": {"a": [1, 2]}, "Zzz": true})",
       Manifest{.SchemaVersion = 1}},
      {"artifact with missing and null keys",
       R"({"artifacts": [{"kind": "dir", "tier": null, "notes": null, "future": 1}, null]})",
       Manifest{.Artifacts = {Artifact{.Kind = "dir"}, Artifact{}}}},
      {"later duplicate wins", R"({"schemaVersion": 2, "schemaVersion": 1})",
       Manifest{.SchemaVersion = 1}},
      {"escapes decode", R"({"stateRoot": "\u003c\u0026\u003e\ud83d\ude00"})",
       Manifest{.StateRoot = "<&>\U0001F600"}},
  };
  for (const auto& c : cases) {
    auto m = Unmarshal(c.text);
    ASSERT_TRUE(m.ok()) << c.why << ": " << m.error().message();
    EXPECT_EQ(m.value(), c.want) << c.why;
  }
}

TEST(ManifestUnmarshal, DeepNestingIsAnErrorNotACrash) {
  // Balanced brackets, so the text does not fail for ending early; the unclosed text below covers
  // that way of failing. At this depth, code that recursed once per level could exhaust the stack,
  // and an error has to come back instead.
  std::string deep =
      "{\"schemaVersion\": " + std::string(200000, '[') + std::string(200000, ']') + "}";
  auto m = Unmarshal(deep);
  EXPECT_FALSE(m.ok());
  std::string open_only(200000, '[');
  EXPECT_FALSE(Unmarshal(open_only).ok());
}

TEST(ManifestProvenance, CountsFlagsTiersAndKinds) {
  Manifest m = NewManifest("v", "", "", "");
  m.Artifacts = {
      Artifact{.Kind = "dir", .Path = "/a", .Tier = 2, .CreatedByUs = true},
      Artifact{.Kind = "dir", .Path = "/b", .Tier = 2, .CreatedByUs = true, .Preexisted = true},
      Artifact{.Kind = "file", .Path = "/c", .Tier = 2, .Preexisted = true},
      Artifact{.Kind = "docker-image", .Ref = "r", .Tier = 5, .PulledByUs = true},
      Artifact{.Kind = "docker-image", .Ref = "s", .Tier = 5, .BuiltByUs = true},
      Artifact{.Kind = "package", .Name = "p", .Tier = 6, .InstalledByUs = true},
      Artifact{.Kind = "group", .Name = "g", .Tier = 6, .UserAddedByUs = true},
  };
  // No artifact here lies under "/state", so the rule for kept files takes nothing off the
  // destructible count.
  ProvenanceSummary p = m.Provenance("/state");
  EXPECT_EQ(p.Total, 7);
  EXPECT_EQ(p.CreatedByUs, 2);
  EXPECT_EQ(p.Preexisted, 2);
  EXPECT_EQ(p.InstalledByUs, 1);
  EXPECT_EQ(p.PulledByUs, 1);
  EXPECT_EQ(p.BuiltByUs, 1);
  EXPECT_EQ(p.UserAddedByUs, 1);
  // Two created plus one each installed, pulled, built and added make 6. The preexisting file "/c"
  // has no ownership flag and is the seventh.
  EXPECT_EQ(p.OwnedByUs, 6);
  // One less than owned: "/b" was created by us but also preexisted.
  EXPECT_EQ(p.DestructibleByUs, 5);
  EXPECT_EQ(p.ByTier, (std::map<Tier, int>{{2, 3}, {5, 2}, {6, 2}}));
  EXPECT_EQ(p.ByKind,
            (std::map<Kind, int>{
                {"dir", 2}, {"file", 1}, {"docker-image", 2}, {"package", 1}, {"group", 1}}));

  // An unproven manifest destroys nothing, whatever the flags say.
  m.SchemaVersion = 2;
  // The schema affects what may be destroyed, not who owns it, so the owned count below stays at
  // 6.
  EXPECT_FALSE(m.Proven());
  EXPECT_EQ(m.Provenance("/state").DestructibleByUs, 0);
  EXPECT_EQ(m.Provenance("/state").OwnedByUs, 6);
}

// Calls CanDestroy directly, which needs neither a state root nor membership in the manifest. The
// artifacts therefore carry flags alone, with no kind, path or tier.
TEST(ManifestProvenance, OwnershipAndDestructibility) {
  Manifest m = NewManifest("v", "", "", "");
  // Each of the five ownership flags is tried by itself, so dropping one from OwnedByUs would fail
  // its case.
  struct Case {
    const char* why;
    Artifact a;
    bool owned, destructible;
  } cases[] = {
      {"created", Artifact{.CreatedByUs = true}, true, true},
      {"created and preexisted", Artifact{.CreatedByUs = true, .Preexisted = true}, true, false},
      {"only preexisted", Artifact{.Preexisted = true}, false, false},
      {"no flags", Artifact{}, false, false},
      {"installed", Artifact{.InstalledByUs = true}, true, true},
      {"pulled", Artifact{.PulledByUs = true}, true, true},
      {"built", Artifact{.BuiltByUs = true}, true, true},
      {"user added", Artifact{.UserAddedByUs = true}, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.OwnedByUs(), c.owned) << c.why;
    EXPECT_EQ(m.CanDestroy(c.a), c.destructible) << c.why;
  }
}

TEST(ManifestIdentity, KeyAndDisplayReference) {
  Artifact base{.Kind = "dir", .Path = "/a/b", .Tier = 2, .CreatedByUs = true};
  // Changes fields that are not part of the identity; merging must still see the same item.
  Artifact other_flags = base;
  other_flags.Tier = 4;
  other_flags.CreatedByUs = false;
  other_flags.Preexisted = true;
  other_flags.Notes = "n";
  EXPECT_EQ(artifactKey(base), artifactKey(other_flags)) << "tier, flags and notes do not count";

  // No path clean-up takes place, so a trailing slash makes a different item.
  Artifact slash = base;
  slash.Path = "/a/b/";
  EXPECT_NE(artifactKey(base), artifactKey(slash)) << "paths are compared exactly";
  Artifact kind = base;
  kind.Kind = "file";
  EXPECT_NE(artifactKey(base), artifactKey(kind));
  // The separator keeps the fields apart.
  EXPECT_NE(artifactKey(Artifact{.Kind = "dir", .Path = "a"}),
            artifactKey(Artifact{.Kind = "dir", .Ref = "a"}));
  // Without separators both keys would read "dirab".
  EXPECT_NE(artifactKey(Artifact{.Kind = "dir", .Path = "ab"}),
            artifactKey(Artifact{.Kind = "dir", .Path = "a", .Ref = "b"}));

  // Takes away the preferred field one case at a time, which walks through the fallbacks in order.
  struct Case {
    Artifact a;
    std::string want;
  } refs[] = {
      {Artifact{.Path = "/p", .Ref = "r", .Name = "n"}, "/p"},
      {Artifact{.Ref = "r", .Name = "n"}, "r"},
      {Artifact{.Name = "n"}, "n"},
      {Artifact{}, "(unspecified)"},
  };
  for (const auto& c : refs) EXPECT_EQ(artifactRef(c.a), c.want);
}

TEST(ManifestReconcile, CheckablePathsAgainstTheHost) {
  TempDir dir;
  std::string file = dir.Write("file", "x");
  std::string sub = dir.Mkdir("sub");
  // The target does not exist, so this case passes just when the lookup sees the link itself
  // instead of following it.
  ASSERT_EQ(::symlink(dir.Path("gone").c_str(), dir.Path("dangling").c_str()), 0);
  // `exists` is false for uncheckable cases even where the path is real, as with the image
  // recorded at an existing directory.
  struct Case {
    const char* why;
    Artifact a;
    bool checkable, exists;
  } cases[] = {
      {"dir that exists", Artifact{.Kind = "dir", .Path = sub}, true, true},
      {"dir whose path holds a file", Artifact{.Kind = "dir", .Path = file}, true, true},
      {"missing file", Artifact{.Kind = "file", .Path = dir.Path("none")}, true, false},
      {"model", Artifact{.Kind = "model", .Path = sub}, true, true},
      {"profile", Artifact{.Kind = "profile", .Path = dir.Path("p.env")}, true, false},
      {"dangling link still is something", Artifact{.Kind = "file", .Path = dir.Path("dangling")},
       true, true},
      {"dir without path", Artifact{.Kind = "dir"}, false, false},
      {"image with a path", Artifact{.Kind = "docker-image", .Path = sub}, false, false},
      {"unknown kind", Artifact{.Kind = "socket", .Path = sub}, false, false},
      {"relative path used as recorded", Artifact{.Kind = "dir", .Path = "no/such/rel"}, true,
       false},
  };
  // Copied in table order, so the index of a check is also the index of its case.
  std::vector<Artifact> arts;
  for (const auto& c : cases) arts.push_back(c.a);
  auto checks = reconcile(arts);
  // Ends the test on a wrong size, before the loop indexes both lists.
  ASSERT_EQ(checks.size(), arts.size());
  for (size_t i = 0; i < arts.size(); ++i) {
    EXPECT_EQ(checks[i].Kind, cases[i].a.Kind) << cases[i].why;
    EXPECT_EQ(checks[i].Ref, artifactRef(cases[i].a)) << cases[i].why;
    EXPECT_EQ(checks[i].Checkable, cases[i].checkable) << cases[i].why;
    EXPECT_EQ(checks[i].Exists, cases[i].exists) << cases[i].why;
  }
}

// The loader and the inspection on every kind of file.
struct BadFile {
  const char* why;
  std::string content;
  // The loader's and the inspection's prefixes differ in the capital letter alone; both are
  // spelled out so that a change to either is noticed.
  std::string loader_prefix;
  std::string inspection_prefix;
  std::string detail;  // expected in the reason after the prefix; "" for any
};

// Contents that can be read as bytes but not used. The first five fail in Unmarshal and leave
// `detail` empty; the last three decode and fail in Validate, whose message is compared whole.
std::vector<BadFile> BadFiles() {
  // The truncated case keeps the first 200 bytes, which ends inside the document.
  std::string golden = Golden();
  return {
      {"not JSON", "this is not json", "invalid manifest JSON: ", "Invalid manifest JSON: ", ""},
      {"truncated", golden.substr(0, 200),
       "invalid manifest JSON: ", "Invalid manifest JSON: ", ""},
      {"empty file", "", "invalid manifest JSON: ", "Invalid manifest JSON: ", ""},
      {"an array", "[]", "invalid manifest JSON: ", "Invalid manifest JSON: ", ""},
      {"binary noise", std::string("\x00\xff\xfe{", 4),
       "invalid manifest JSON: ", "Invalid manifest JSON: ", ""},
      {"wrong schema", R"({"schemaVersion": 2, "artifacts": []})", "invalid manifest: ",
       "Invalid manifest: ", "unsupported manifest schema version 2 (want 1)"},
      {"no schema", "{}", "invalid manifest: ", "Invalid manifest: ",
       "unsupported manifest schema version 0 (want 1)"},
      {"bad kind", R"({"schemaVersion": 1, "artifacts": [{"kind": "socket", "tier": 2}]})",
       "invalid manifest: ", "Invalid manifest: ", "artifact 0: invalid kind \"socket\""},
  };
}

TEST(ManifestLoad, StatesAndReasons) {
  TempDir dir;
  std::string path = dir.Path("install-manifest.json");
  // Runs before anything is written to the directory, so the file is truly absent.
  auto absent = loadExistingManifest(path);
  EXPECT_EQ(absent.State, kManifestAbsent);
  EXPECT_EQ(absent.Reason, "");

  // Each round overwrites the same file, so `path` stays valid for the whole loop.
  for (const auto& c : BadFiles()) {
    dir.Write("install-manifest.json", c.content);
    auto got = loadExistingManifest(path);
    EXPECT_EQ(got.State, kManifestUnusable) << c.why;
    EXPECT_TRUE(got.Reason.starts_with(c.loader_prefix)) << c.why << ": " << got.Reason;
    if (!c.detail.empty()) {
      EXPECT_EQ(got.Reason, c.loader_prefix + c.detail) << c.why;
    }
    // Also holds for contents that decoded and then failed validation: what was decoded must not
    // leak out.
    EXPECT_EQ(got.Manifest, Manifest{}) << c.why;
    EXPECT_EQ(dir.Read("install-manifest.json"), c.content) << c.why << ": the reader wrote";
  }

  dir.Write("install-manifest.json", Golden());
  auto valid = loadExistingManifest(path);
  EXPECT_EQ(valid.State, kManifestValid);
  EXPECT_EQ(valid.Reason, "");
  EXPECT_EQ(valid.Manifest, GoldenManifest());
}

// Something is at the path, so this must not pass for a missing manifest, which a writer could
// take as leave to start afresh.
TEST(ManifestLoad, ADirectoryInItsPlaceIsUnreadable) {
  TempDir dir;
  dir.Mkdir("install-manifest.json");
  auto got = loadExistingManifest(dir.Path("install-manifest.json"));
  EXPECT_EQ(got.State, kManifestUnusable);
  EXPECT_TRUE(got.Reason.starts_with("manifest unreadable: ")) << got.Reason;
}

TEST(ManifestLoad, PermissionDeniedIsUnreadable) {
  // Permission bits do not stop root, so the read would succeed and the test would prove nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  TempDir dir;
  // Mode 0000 takes away the owner's read permission as well.
  std::string path = dir.Write("install-manifest.json", Golden(), 0000);
  auto got = loadExistingManifest(path);
  EXPECT_EQ(got.State, kManifestUnusable);
  EXPECT_TRUE(got.Reason.starts_with("manifest unreadable: ")) << got.Reason;
  // The state root override points at the temporary directory itself, so the inspection meets the
  // same unreadable file as the loader.
  VerifyOptions opts{.Home = dir.path(), .StateRoot = dir.path()};
  auto in = InspectManifest(opts);
  EXPECT_TRUE(in.Present);
  EXPECT_EQ(in.Status, kStatusBad);
  EXPECT_TRUE(in.Reason.starts_with("Manifest unreadable: ")) << in.Reason;
}

TEST(InspectManifest, MissingAndBrokenFiles) {
  TempHome home;
  // No override is given, so the path expected below also checks the default state root, "varnex"
  // under the home directory.
  VerifyOptions opts{.Home = home.path()};
  std::string path = home.Path("varnex/install-manifest.json");

  // Inspected before the loop creates the file. Absence is a warning with Present false, unlike
  // the broken files below.
  auto missing = InspectManifest(opts);
  EXPECT_EQ(missing.Path, path);
  EXPECT_FALSE(missing.Present);
  EXPECT_FALSE(missing.Valid);
  EXPECT_EQ(missing.Status, kStatusWarn);
  EXPECT_EQ(missing.Reason, "No install manifest found.");

  for (const auto& c : BadFiles()) {
    home.dir().Write("varnex/install-manifest.json", c.content);
    auto in = InspectManifest(opts);
    EXPECT_EQ(in.Path, path) << c.why;
    EXPECT_TRUE(in.Present) << c.why;
    EXPECT_FALSE(in.Valid) << c.why;
    EXPECT_EQ(in.Status, kStatusBad) << c.why;
    EXPECT_TRUE(in.Reason.starts_with(c.inspection_prefix)) << c.why << ": " << in.Reason;
    if (!c.detail.empty()) {
      EXPECT_EQ(in.Reason, c.inspection_prefix + c.detail) << c.why;
    }
    // The wrong-schema case decodes a 2, yet the inspection still shows 0, because header fields
    // are copied after validation.
    EXPECT_EQ(in.SchemaVersion, 0) << c.why;
    EXPECT_EQ(in.ArtifactCount, 0) << c.why;
    EXPECT_TRUE(in.Rows.empty()) << c.why;
    EXPECT_EQ(home.dir().Read("varnex/install-manifest.json"), c.content) << c.why;
  }
}

TEST(InspectManifest, ValidFiles) {
  TempHome home;
  // Outside the default root, so finding the file here proves that the override is used.
  std::string state = home.dir().Mkdir("elsewhere/state");
  VerifyOptions opts{.Home = home.path(), .StateRoot = state};

  // The smallest valid manifest: the schema alone, with no artifact list at all.
  home.dir().Write("elsewhere/state/install-manifest.json", R"({"schemaVersion": 1})");
  auto empty = InspectManifest(opts);
  EXPECT_TRUE(empty.Present);
  EXPECT_TRUE(empty.Valid);
  // With nothing recorded, nothing can be missing, so the status is OK.
  EXPECT_EQ(empty.Status, kStatusOK);
  EXPECT_EQ(empty.Reason, "Valid manifest; all referenced local artifacts reconcile.");
  EXPECT_TRUE(empty.Rows.empty());
  EXPECT_TRUE(empty.TiersRepresented.empty());

  // The golden names roots that do not exist here: its header is copied as
  // written, and its checkable paths are missing.
  home.dir().Write("elsewhere/state/install-manifest.json", Golden());
  auto in = InspectManifest(opts);
  EXPECT_EQ(in.Path, state + "/install-manifest.json");
  EXPECT_EQ(in.Status, kStatusWarn);
  EXPECT_EQ(in.Reason, "Valid manifest; some referenced local artifacts are missing.");
  EXPECT_EQ(in.SchemaVersion, 1);
  EXPECT_EQ(in.VarnexVersion, "0.3.1");
  EXPECT_EQ(in.InstalledAt, "2025-01-02T03:04:05Z");
  // The root named in the file, which differs from the one inspected; the two are reported as they
  // are and not reconciled.
  EXPECT_EQ(in.StateRoot, "/home/ana/varnex");
  EXPECT_EQ(in.ModelRoot, "/home/ana/varnex-models");
  EXPECT_EQ(in.ArtifactCount, 5);
  // The directory, the config file and the profile have paths that are absent here. The image and
  // the group have no path to look up.
  EXPECT_EQ(in.MissingCount, 3);
  EXPECT_EQ(in.Provenance, GoldenManifest().Provenance(state));
  EXPECT_EQ(in.TiersRepresented, (std::vector<Tier>{2, 3, 5, 6}));
  ASSERT_EQ(in.Rows.size(), 5u);
  EXPECT_EQ(in.Rows[0], (ArtifactRow{.Kind = "dir",
                                     .Ref = "/home/ana/varnex",
                                     .Tier = 2,
                                     .OwnedByUs = true,
                                     .Destructible = true,
                                     .Checkable = true,
                                     .Missing = true}));
  // Uncheckable, so neither Exists nor Missing is set.
  EXPECT_EQ(in.Rows[2], (ArtifactRow{.Kind = "docker-image",
                                     .Ref = "intel/llm-scaler-vllm:1.0",
                                     .Tier = 5,
                                     .OwnedByUs = true,
                                     .Destructible = true}));
  // Owned, but not destructible because it preexisted.
  EXPECT_EQ(
      in.Rows[3],
      (ArtifactRow{
          .Kind = "group", .Ref = "docker", .Tier = 6, .OwnedByUs = true, .Preexisted = true}));

  // Once the recorded paths exist the manifest reconciles.
  Manifest local = NewManifest("", "", state, "");
  // The second artifact is recorded as a file although its path is the state directory; it still
  // counts as existing, since the type of what is there is not compared.
  local.Artifacts = {Artifact{.Kind = "dir", .Path = state, .Tier = 2, .CreatedByUs = true},
                     Artifact{.Kind = "file", .Path = state, .Tier = 2, .Preexisted = true}};
  home.dir().Write("elsewhere/state/install-manifest.json", MarshalOrDie(local));
  auto ok = InspectManifest(opts);
  EXPECT_EQ(ok.Status, kStatusOK);
  EXPECT_EQ(ok.MissingCount, 0);
  // Two artifacts share tier 2, which is listed once.
  EXPECT_EQ(ok.TiersRepresented, std::vector<Tier>{2});
}

TEST(ManifestSample, OrdersMissingRemovablePreservedRest) {
  ManifestInspection in;
  // The groups overlap on purpose: row 20 is missing and removable, row 0 removable and preserved.
  for (int i = 0; i < 25; ++i) {
    ArtifactRow r;
    r.Ref = std::to_string(i);
    r.Missing = i == 4 || i == 11 || i == 20;
    r.Destructible = i % 5 == 0;  // 0, 5, 10, 15, 20
    r.Preexisted = i % 7 == 0;    // 0, 7, 14, 21
    in.Rows.push_back(r);
  }
  auto refs = [](const std::vector<ArtifactRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.Ref);
    return out;
  };
  auto [ten, left] = in.Sample(10);
  // Three missing rows, then four removable ones, then three preserved ones. Row 20 stands with
  // the missing and row 0 with the removable, and neither comes back in a later group.
  EXPECT_EQ(refs(ten),
            (std::vector<std::string>{"4", "11", "20", "0", "5", "10", "15", "7", "14", "21"}));
  EXPECT_EQ(left, 15);

  auto [all, none_left] = in.Sample(100);
  EXPECT_EQ(all.size(), 25u);
  EXPECT_EQ(none_left, 0);
  // The first ten places are taken by the three groups, so index 10 is the first plain row, which
  // is row 1.
  EXPECT_EQ(all[10].Ref, "1") << "the rest follow in row order";

  // A negative limit must act like 0 and report all 25 rows as left out.
  for (int n : {0, -1}) {
    auto [rows, out] = in.Sample(n);
    EXPECT_TRUE(rows.empty()) << n;
    EXPECT_EQ(out, 25) << n;
  }
  // With fewer rows than asked for, the number left out is 0 and not negative.
  EXPECT_EQ(ManifestInspection{}.Sample(10).second, 0);
}

}  // namespace
}  // namespace varnex::installer
