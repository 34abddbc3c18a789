#include "internal/installer/models/models.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "internal/installer/fake_runner_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

using Lines = std::vector<std::string>;

// Replacement goes by character, not by byte: "org/日本x" turns "/" into two underscores and the two
// wide characters into one each, giving the four in "org____x". Dropping a single trailing slash
// leaves "org/model/" from "org/model//", hence the "__" at the end of that slug. A lone "/" is
// empty after the drop and so gets the same reason as a blank source.
TEST(ModelSlug, Table) {
  struct Case {
    const char* what;
    std::string source;
    std::string slug;    // "" when refused
    // An empty reason also selects the success branch in the loop, so a refused case must name
    // one.
    std::string reason;  // the refusal's reason
  } cases[] = {
      {"plain id", "Qwen/Qwen3.6-35B-A3B-FP8", "Qwen__Qwen3.6-35B-A3B-FP8", ""},
      {"blanks and one trailing slash", "  Qwen/Qwen3.6-35B-A3B-FP8/ \t",
       "Qwen__Qwen3.6-35B-A3B-FP8", ""},
      {"only one trailing slash is dropped", "org/model//", "org__model__", ""},
      {"a blank inside", "org/my model", "org__my_model", ""},
      {"a non-ASCII letter is one underscore", "org/mødel", "org__m_del", ""},
      {"a wide character is one underscore", "org/日本x", "org____x", ""},
      {"other punctuation", "org/a:b@c+d", "org__a_b_c_d", ""},
      {"a single dot passes the rule", ".", ".", ""},
      {"lone slash", "/", "", "empty model source"},
      {"only blanks", "   ", "", "empty model source"},
      {"empty", "", "", "empty model source"},
      {"dot-dot element", "org/../x", "", "path traversal not allowed"},
      {"dot-dot inside a name", "org/a..b", "", "path traversal not allowed"},
  };
  for (const auto& c : cases) {
    ModelSlugResult r = ModelSlug(c.source);
    if (c.reason.empty()) {
      // The streamed text is evaluated only when the assertion fails, which is exactly when Err
      // holds a value to dereference.
      ASSERT_TRUE(r.ok()) << c.what << ": " << r.Err->message();
      EXPECT_EQ(r.Value, c.slug) << c.what;
    } else {
      ASSERT_FALSE(r.ok()) << c.what << " gave " << r.Value;
      EXPECT_EQ(r.Err->Reason, c.reason) << c.what;
      // Trimming affects the slug alone; the error keeps the caller's blanks, so "   " is reported
      // with its three spaces.
      EXPECT_EQ(r.Err->Source, c.source) << c.what << ": the source is kept as passed";
      EXPECT_EQ(r.Err->message(), "invalid model source " + sys::Quote(c.source) + ": " + c.reason)
          << c.what;
    }
  }
}

// The source holds a quote, a ".." and a newline. The message shows the quote and the newline as
// escapes, so a hostile or mistyped name cannot break the error over two lines.
TEST(ModelSlug, ErrorTextEscapesTheSource) {
  ModelSlugResult r = ModelSlug("a\"/..\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.Err->message(), "invalid model source \"a\\\"/..\\n\": path traversal not allowed");
}

// Slugs lose information, so the inference proves itself by a round trip. "a__b__" becomes "a/b/",
// which slugs to "a__b" and is refused. "org__my_model" yields "org/my_model", although "org/my
// model" has the same slug. A slug without "__" gives nothing, even though its text would slug to
// itself.
TEST(InferRepoFromSlug, Table) {
  struct Case {
    const char* slug;
    std::optional<std::string> repo;
  } cases[] = {
      {"Qwen__Qwen3.6-27B-FP8", "Qwen/Qwen3.6-27B-FP8"},
      {"  Qwen__Qwen3.6-27B-FP8 ", "Qwen/Qwen3.6-27B-FP8"},
      {"org__my_model", "org/my_model"},
      {"no-double-underscore", std::nullopt},
      {"a__b__", std::nullopt},  // the round trip drops the trailing slash
      {"", std::nullopt},
      {"__", std::nullopt},  // "/" slugs to nothing
      {"a__.__b", "a/./b"},
      {"a____b", "a//b"},  // "a//b" slugs back to a____b
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InferRepoFromSlug(c.slug), c.repo) << sys::Quote(c.slug);
  }
}

// Blanks around the reference are tolerated, as " main " shows, but a blank or newline inside is
// refused along with shell characters. A letter such as "ü" fails because the accepted letters are
// ASCII only.
TEST(safeModelRef, Table) {
  struct Case {
    const char* ref;
    bool safe;
  } cases[] = {
      {"Qwen/Qwen3.6-27B-FP8", true},
      {" main ", true},
      {"", false},
      {"  ", false},
      {"a/../b", false},
      {"a b", false},
      {"a;b", false},
      {"$(id)", false},
      {"rev@1", false},
      {"a\nb", false},
      {"ünï", false},
  };
  for (const auto& c : cases) EXPECT_EQ(safeModelRef(c.ref), c.safe) << sys::Quote(c.ref);
}

TEST(LocalModelPath, JoinsTheSlugUnderTheCleanedRoot) {
  ModelSlugResult r = LocalModelPath("/m//root/", "org/model");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.Value, "/m/root/org__model");

  // "." is a valid slug, yet joining it to the root gives /m/root again, whose parent is /m and
  // not the root. The path check therefore has to catch what the slug rule lets through.
  ModelSlugResult dot = LocalModelPath("/m/root", ".");
  ASSERT_FALSE(dot.ok());
  EXPECT_EQ(dot.Err->Reason, "resolved path escapes the model root");
  EXPECT_EQ(dot.Err->Source, ".");

  // The slug step fails first here, and its reason must arrive unchanged instead of being replaced
  // by the path error.
  ModelSlugResult bad = LocalModelPath("/m/root", "a/../b");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.Err->Reason, "path traversal not allowed");
}

TEST(GatherModelCheck, FillsTheRecord) {
  testkit::TempDir root;
  root.Mkdir("org__present");
  root.Write("org__file", "not a directory");

  ModelCheck present = GatherModelCheck(root.path(), "org/present", "");
  // HeldBy and OwnerUnknown are left out of the initializer and so compare as empty: an existing
  // folder without any record is not treated as held by another repository.
  EXPECT_EQ(present, (ModelCheck{"org/present", "main", "org__present", root.Path("org__present"),
                                 true, ""}));

  // The file sits at the exact path the slug leads to, so Exists must depend on the entry being a
  // directory, not just on its presence.
  ModelCheck file = GatherModelCheck(root.path(), "org/file", " v2 ");
  EXPECT_EQ(file.Revision, "v2");
  EXPECT_FALSE(file.Exists) << "a file is not a model directory";

  ModelCheck blank = GatherModelCheck(root.path(), "   ", "main");
  EXPECT_EQ(blank.Err, "invalid model source \"   \": empty model source");
  EXPECT_FALSE(blank.Exists);
  EXPECT_EQ(blank.Slug, "");

  ModelCheck dot = GatherModelCheck(root.path(), ".", "main");
  // The slug step succeeded before the path step refused, so Slug stays filled in beside the
  // error. For the blank source above, the slug step itself failed and Slug is empty.
  EXPECT_EQ(dot.Slug, ".");
  EXPECT_EQ(dot.Err, "invalid model source \".\": resolved path escapes the model root");
  EXPECT_FALSE(dot.Exists);
}

// A row whose recipe cannot be loaded vanishes without an error, so comparing the whole list of
// ids in order is what exposes a broken recipe, as well as a reordered table.
TEST(KnownWorkingModels, TheSevenRowsJoinedWithTheirRecipes) {
  std::vector<KnownModel> list = KnownWorkingModels();
  const Lines ids = {
      "qwen36-27b-fp8",       "qwen36-35b-a3b-fp8",         "qwen36-35b-a3b-int4",
      "gemma4-31b-fp8-block", "single-b70-gemma4-31b-int4", "dual-b70-gemma4-31b-int4",
      "gemma4-26b-a4b"};
  Lines got;
  for (const auto& m : list) got.push_back(m.ID);
  EXPECT_EQ(got, ids);
  // The id comparison above lets the test go on after a mismatch; this one stops it before list[2]
  // and list[6] could reach past the end.
  ASSERT_EQ(list.size(), 7u);
  const KnownModel& first = list[0];
  EXPECT_EQ(first.Label, "Qwen3.6 27B FP8");
  EXPECT_EQ(first.RecipeID, "dual-b70-qwen36-27b-fp8");
  EXPECT_EQ(first.RepoID, "Qwen/Qwen3.6-27B-FP8");
  EXPECT_EQ(first.Slug, "Qwen__Qwen3.6-27B-FP8");
  EXPECT_EQ(first.Revision, "main");
  EXPECT_EQ(first.Quantization, "fp8");
  EXPECT_EQ(first.TPSize, "2");
  EXPECT_EQ(first.HardwareNote, "dual B70, TP=2, 262k context");
  EXPECT_EQ(list[2].RepoID, "Intel/Qwen3.6-35B-A3B-int4-mixed-AutoRound");
  EXPECT_EQ(list[6].RepoID, "google/gemma-4-26B-A4B-it");
  for (const auto& m : list) {
    // The stored slug must be the one ModelSlug computes, since the folder a model is looked for
    // in is derived that way.
    EXPECT_EQ(ModelSlug(m.RepoID).Value, m.Slug) << m.ID;
    EXPECT_FALSE(m.Image.empty()) << m.ID;
  }
}

// A model folder written file by file: name → content ("" makes an empty file).
struct ModelFixture {
  testkit::TempDir dir;
  explicit ModelFixture(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, content] : files) dir.Write(name, content);
  }
  std::string path() const { return dir.path(); }
};

// Builds the text of a shard index. For one shard "x" the map is {"t0a":"x","t0b":"x"}, so three
// shards give six entries while the check must still report "3 referenced".
std::string IndexOf(const Lines& shards) {
  std::string map;
  for (size_t i = 0; i < shards.size(); ++i) {
    if (i > 0) map += ",";
    // Two tensors per shard: the index names each shard more than once.
    map += "\"t" + std::to_string(i) + "a\":\"" + shards[i] + "\",\"t" + std::to_string(i) +
           "b\":\"" + shards[i] + "\"";
  }
  // Names go in without JSON escaping, so a shard name passed here must not contain quotes or
  // backslashes.
  return "{\"metadata\":{\"total_size\":1},\"weight_map\":{" + map + "}}";
}

// Shard(2, 3) gives "model-00002-of-00003.safetensors". The zero padding makes text order equal to
// number order, which the expected list of missing shards relies on. The 32 characters fit the
// buffer with room to spare.
std::string Shard(int i, int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "model-%05d-of-%05d.safetensors", i, n);
  return buf;
}

// A missing config, tokenizer or weights, or a broken index, gives FAIL; weights in the pytorch
// form alone give WARN, and FAIL outweighs WARN. Shards without an index still pass, because there
// is no list to hold them against. Details run in the order config, tokenizer, weights, index, and
// later checks still report after an earlier one has failed.
TEST(VerifyLocalModel, GradesFixtureFolders) {
  const Lines three = {Shard(1, 3), Shard(2, 3), Shard(3, 3)};
  // Twelve is chosen to exceed the eight missing names that are spelled out, leaving 12 - 8 = 4
  // for the closing "… and 4 more".
  Lines twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back(Shard(i, 12));

  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string status;
    // Left empty for an unreadable index, where the loop checks just the start of the last line
    // and so does not depend on the JSON parser's wording.
    Lines details;
  } cases[] = {
      {"complete with an index",
       {{"config.json", "{}"},
        {"tokenizer.json", "{}"},
        {three[0], "w"},
        {three[1], "w"},
        {three[2], "w"},
        {"model.safetensors.index.json", IndexOf(three)}},
       "PASS",
       {"config.json present", "tokenizer present", "3 safetensors shards found",
        "index shards complete (3 referenced)"}},
      {"shards without an index",
       {{"config.json", "{}"}, {"vocab.json", "{}"}, {three[0], "w"}, {three[1], "w"}},
       "PASS",
       {"config.json present", "tokenizer present", "2 safetensors shards found"}},
      {"one shard",
       {{"config.json", "{}"}, {"merges.txt", "x"}, {"model.safetensors", "w"}},
       "PASS",
       {"config.json present", "tokenizer present", "1 safetensors shard found"}},
      {"only pytorch weights",
       {{"config.json", "{}"}, {"tokenizer.model", "x"}, {"pytorch_model.bin", "w"}},
       "WARN",
       {"config.json present", "tokenizer present",
        "weights pytorch_model*.bin (no safetensors) — WARN"}},
      {"pytorch weights and no config",
       {{"tokenizer.json", "{}"}, {"pytorch_model-00001-of-00002.bin", "w"}},
       "FAIL",
       {"config.json MISSING", "tokenizer present",
        "weights pytorch_model*.bin (no safetensors) — WARN"}},
      {"nothing at all",
       {{"README.md", "x"}},
       "FAIL",
       {"config.json MISSING", "tokenizer MISSING", "weights NONE"}},
      {"a missing shard",
       {{"config.json", "{}"},
        {"tokenizer.json", "{}"},
        {three[0], "w"},
        {three[2], "w"},
        {"model.safetensors.index.json", IndexOf(three)}},
       "FAIL",
       {"config.json present", "tokenizer present", "2 safetensors shards found",
        "index shards INCOMPLETE: 1 of 3 missing/empty", "missing: " + three[1]}},
      {"an empty shard counts as missing",
       {{"config.json", "{}"},
        {"tokenizer.json", "{}"},
        {three[0], "w"},
        {three[1], ""},
        {three[2], "w"},
        {"model.safetensors.index.json", IndexOf(three)}},
       "FAIL",
       {"config.json present", "tokenizer present", "3 safetensors shards found",
        "index shards INCOMPLETE: 1 of 3 missing/empty", "missing: " + three[1]}},
      {"index naming twelve absent files",
       {{"config.json", "{}"},
        {"tokenizer.json", "{}"},
        {"other.safetensors", "w"},
        {"model.safetensors.index.json", IndexOf(twelve)}},
       "FAIL",
       {"config.json present", "tokenizer present", "1 safetensors shard found",
        "index shards INCOMPLETE: 12 of 12 missing/empty", "missing: " + twelve[0],
        "missing: " + twelve[1], "missing: " + twelve[2], "missing: " + twelve[3],
        "missing: " + twelve[4], "missing: " + twelve[5], "missing: " + twelve[6],
        "missing: " + twelve[7], "… and 4 more"}},
      {"an index that is not JSON",
       {{"config.json", "{}"},
        {"tokenizer.json", "{}"},
        {three[0], "w"},
        {"model.safetensors.index.json", "{not json"}},
       "FAIL",
       {}},
      {"an index whose map holds a number",
       {{"config.json", "{}"},
        {"tokenizer.json", "{}"},
        {three[0], "w"},
        {"model.safetensors.index.json", "{\"weight_map\":{\"t\":1}}"}},
       "FAIL",
       {}},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case keeps the shards of one case from being counted in the next.
    ModelFixture m(c.files);
    VerifyResult r = VerifyLocalModel(m.path());
    EXPECT_EQ(r.Dir, m.path()) << c.what;
    EXPECT_EQ(r.Status, c.status) << c.what;
    if (!c.details.empty()) {
      EXPECT_EQ(r.Details, c.details) << c.what;
    } else {
      // Config, tokenizer, shard count and index error make four lines; the size is asserted first
      // because the next check reads the fourth.
      ASSERT_EQ(r.Details.size(), 4u) << c.what;
      EXPECT_TRUE(r.Details[3].starts_with("index parse ERROR: "))
          << c.what << ": " << r.Details[3];
    }
  }
}

TEST(VerifyLocalModel, MissingMissingNamesAreSortedAndShardPatternsAreFileNames) {
  // Shards referenced in reverse order come out sorted.
  ModelFixture m({{"config.json", "{}"},
                  {"tokenizer.json", "{}"},
                  {"x.safetensors", "w"},
                  {"model.safetensors.index.json", IndexOf({"z.safetensors", "b.safetensors"})}});
  // Three lines for config, tokenizer and weights and one "INCOMPLETE" line come first, so the
  // missing names start at index 4.
  VerifyResult r = VerifyLocalModel(m.path());
  EXPECT_EQ(r.Details[4], "missing: b.safetensors");
  EXPECT_EQ(r.Details[5], "missing: z.safetensors");

  // Glob characters in the folder's own name mean nothing.
  testkit::TempDir base;
  // Used as part of a pattern, "[1]" would match the character 1 and not the brackets, so this
  // folder's weights would not be found and the grade could not be PASS.
  std::string odd = base.Mkdir("m[1]*?");
  base.Write("m[1]*?/config.json", "{}");
  base.Write("m[1]*?/tokenizer.json", "{}");
  base.Write("m[1]*?/a.safetensors", "w");
  EXPECT_EQ(VerifyLocalModel(odd).Status, "PASS");
}

// A missing path, a regular file and an empty path all end at the same single finding: without a
// directory none of the later checks runs.
TEST(VerifyLocalModel, MissingDirectory) {
  testkit::TempDir base;
  base.Write("file", "x");
  for (const std::string& dir : {base.Path("nope"), base.Path("file"), std::string()}) {
    VerifyResult r = VerifyLocalModel(dir);
    EXPECT_EQ(r.Status, "FAIL");
    EXPECT_EQ(r.Details, Lines{"directory not found: " + dir});
  }
}

// Completeness asks for two independent things: that "model.json" exists, whatever its content,
// and that the grade is not FAIL. Each of the two failing cases takes away just one of them.
TEST(LocalModelComplete, NeedsModelJSONAndNoFailure) {
  const std::vector<std::pair<std::string, std::string>> good = {
      {"config.json", "{}"}, {"tokenizer.json", "{}"}, {"model.safetensors", "w"}};
  struct Case {
    const char* what;
    std::string model_json;  // "-" for none
    bool broken;
    bool complete;
  } cases[] = {
      {"verified with model.json", "{\"status\":\"downloaded\"}", false, true},
      {"a malformed model.json still counts", "{oops", false, true},
      {"no model.json", "-", false, false},
      {"a failing verification", "{}", true, false},
  };
  for (const auto& c : cases) {
    ModelFixture m(good);
    if (c.model_json != "-") m.dir.Write("model.json", c.model_json);
    // Removing config.json is enough to turn the grade to FAIL while "model.json" stays in place.
    if (c.broken) ::unlink(m.dir.Path("config.json").c_str());
    EXPECT_EQ(LocalModelComplete(m.path()), c.complete) << c.what;
  }
}

// A missing key reads as "", but a key of the wrong type rejects the whole record. Other keys are
// ignored, such as the numeric "size".
TEST(readModelJSON, ReadsThreeStringKeys) {
  struct Case {
    const char* what;
    std::string text;  // "-" for no file
    bool ok;
    std::string repo, rev, status;
  } cases[] = {
      {"all three and more",
       R"({"repo_id":"org/m","revision":"abc","status":"downloaded","size":12})", true, "org/m",
       "abc", "downloaded"},
      {"some missing", R"({"repo_id":"org/m"})", true, "org/m", "", ""},
      {"no file", "-", false, "", "", ""},
      {"not JSON", "{", false, "", "", ""},
      {"an array", "[1]", false, "", "", ""},
      {"a wrongly typed key", R"({"repo_id":5})", false, "", "", ""},
  };
  for (const auto& c : cases) {
    testkit::TempDir d;
    if (c.text != "-") d.Write("model.json", c.text);
    auto got = readModelJSON(d.path());
    // Stops on a mismatch, so the field checks below run only for a record that was expected and
    // is there.
    ASSERT_EQ(got.has_value(), c.ok) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->RepoID, c.repo) << c.what;
    EXPECT_EQ(got->Revision, c.rev) << c.what;
    EXPECT_EQ(got->Status, c.status) << c.what;
  }
}

TEST(dirSizeBytes, CountsFilesAndLinksWithoutFollowingThem) {
  testkit::TempDir d;
  d.Write("a", std::string(100, 'x'));
  d.Write("sub/b", std::string(50, 'x'));
  d.Write("sub/deeper/c", std::string(7, 'x'));
  testkit::TempDir outside;
  outside.Write("big", std::string(10000, 'x'));
  // The targets lie in a separate folder, so following either link would add 10000 bytes and show
  // up in the sum.
  const std::string target = outside.Path("big");
  ASSERT_EQ(::symlink(target.c_str(), d.Path("link").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), d.Path("dirlink").c_str()), 0);
  // On Linux the size of a symbolic link is the length of the path it stores, so each link counts
  // with its target's text length.
  const int64_t links = static_cast<int64_t>(target.size() + outside.path().size());
  EXPECT_EQ(dirSizeBytes(d.path()), 100 + 50 + 7 + links);
  EXPECT_EQ(dirSizeBytes(d.Path("missing")), 0);
}

// The temporary folder's own path may run through a link, and the refusal names the resolved
// target, so the expected text has to be resolved too. A path that cannot be resolved is returned
// as given.
std::string Real(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

TEST(validateModelDir, RefusalsInOrder) {
  testkit::TempDir base;
  const std::string root = base.Mkdir("models");
  // Stays empty on purpose: a folder with nothing in it counts as a model folder and may be
  // deleted.
  base.Mkdir("models/org__m");
  base.Write("models/afile", "x");
  base.Mkdir("elsewhere");
  // The target is an empty folder, which would pass as a model folder, so the refusal can come
  // only from its place outside the root.
  ASSERT_EQ(::symlink(base.Path("elsewhere").c_str(), base.Path("models/escape").c_str()), 0);
  ASSERT_EQ(::symlink("org__m", base.Path("models/inner").c_str()), 0);

  struct Case {
    const char* what;
    std::string name;
    std::string err;  // "" when accepted
  } cases[] = {
      {"blank", "  ", "no model selected"},
      {"dot-dot", "..", "refusing to delete an unsafe model name: \"..\""},
      {"slash", "a/b", "refusing to delete an unsafe model name: \"a/b\""},
      {"backslash", "a\\b", "refusing to delete an unsafe model name: \"a\\\\b\""},
      {"single dot", ".", "refusing to delete the model root itself"},
      {"missing", "gone", "model directory not found: " + root + "/gone"},
      {"a file", "afile", "model directory not found: " + root + "/afile"},
      {"link out of the root", "escape",
       "refusing to delete a symlink target outside the model root: " +
           Real(base.Path("elsewhere"))},
      {"a model", "org__m", ""},
      {"link inside the root", "inner", ""},
  };
  for (const auto& c : cases) {
    // The added slash checks that the root is cleaned first; otherwise the paths in the results
    // would hold "//".
    auto r = validateModelDir(root + "/", c.name);
    if (c.err.empty()) {
      ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message();
      // For "inner" this is the path of the link, not of org__m: resolving serves the checks, and
      // the caller gets the name it asked for.
      EXPECT_EQ(*r, root + "/" + c.name) << c.what << ": the unresolved path";
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error().message(), c.err) << c.what;
    }
  }
}

TEST(ScanLocalModels, ListsModelFoldersSorted) {
  testkit::TempDir root;
  // b: verified with its record; a: verified, malformed record; c: no record.
  for (const std::string m : {"b__model", "a__model", "c__model"}) {
    root.Write(m + "/config.json", "{}");
    root.Write(m + "/tokenizer.json", "{}");
    root.Write(m + "/model.safetensors", std::string(2048, 'w'));
  }
  const std::string record = R"({"repo_id":"b/model","revision":"r1","status":"downloaded"})";
  root.Write("b__model/model.json", record);
  root.Write("a__model/model.json", "{oops");
  // Neither this file nor the link to a folder below may be listed, which is why three entries are
  // expected from five.
  root.Write("a-file", "not a model");
  testkit::TempDir elsewhere;
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), root.Path("linked").c_str()), 0);

  std::vector<LocalModel> got = ScanLocalModels(root.path() + "/");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Slug, "a__model");
  EXPECT_EQ(got[1].Slug, "b__model");
  EXPECT_EQ(got[2].Slug, "c__model");

  const LocalModel& a = got[0];
  // HasModelJSON needs a record that parses, while Complete needs only its presence, so the two
  // differ for this folder.
  EXPECT_FALSE(a.HasModelJSON);
  EXPECT_TRUE(a.Complete) << "a malformed record still exists";
  const LocalModel& b = got[1];
  EXPECT_EQ(b.HostPath, root.Path("b__model"));
  EXPECT_EQ(b.ContainerPath, "/models/b__model");
  EXPECT_TRUE(b.HasModelJSON);
  EXPECT_EQ(b.RepoID, "b/model");
  EXPECT_EQ(b.Revision, "r1");
  EXPECT_EQ(b.Status, "downloaded");
  EXPECT_TRUE(b.Complete);
  EXPECT_FALSE(b.NeedsOwnershipRepair);
  // Two bytes each for the config and tokenizer, 2048 for the weights and 59 for the record make
  // 2111; divided by 1024 in whole numbers that is 2, hence "2 KiB".
  EXPECT_EQ(b.SizeBytes, static_cast<int64_t>(2 + 2 + 2048 + record.size()));
  EXPECT_EQ(b.SizeHuman, humanKiB(b.SizeBytes / 1024));
  EXPECT_EQ(b.SizeHuman, "2 KiB");
  const LocalModel& c = got[2];
  EXPECT_FALSE(c.HasModelJSON);
  EXPECT_FALSE(c.Complete) << "no model.json";
  // The scan tests whether the folder is writable by creating a file in it, so the count must
  // still be the three files written above.
  EXPECT_EQ(sys::ListDir(root.Path("c__model")).value().size(), 3u) << "no probe file left";

  EXPECT_EQ(ScanLocalModels(root.Path("missing")), std::vector<LocalModel>{});
}

TEST(ModelRootDiskUsage, MeasuresTheRootOrItsParent) {
  testkit::TempDir base;
  const std::string root = base.Mkdir("models");

  ModelRootDisk here = ModelRootDiskUsage(root + "//");
  EXPECT_EQ(here.Root, root);
  EXPECT_TRUE(here.Exists);
  EXPECT_EQ(here.QueriedPath, root);
  EXPECT_TRUE(here.OK) << here.Detail;
  EXPECT_GT(here.TotalBytes, 0u);
  // Only bounds are checked, not that free and used add up to the total: free counts what
  // unprivileged users may take, so blocks reserved for root belong to neither.
  EXPECT_LE(here.FreeBytes, here.TotalBytes);
  EXPECT_LE(here.UsedBytes, here.TotalBytes);
  EXPECT_EQ(here.FreeHuman, humanKiB(static_cast<int64_t>(here.FreeBytes >> 10)));
  EXPECT_EQ(here.TotalHuman, humanKiB(static_cast<int64_t>(here.TotalBytes >> 10)));
  EXPECT_EQ(here.Detail, "");

  ModelRootDisk parent = ModelRootDiskUsage(base.Path("not-yet"));
  EXPECT_FALSE(parent.Exists);
  EXPECT_EQ(parent.QueriedPath, base.path());
  EXPECT_TRUE(parent.OK);

  // Only the direct parent is tried. Here a/b is missing as well, so nothing is measured even
  // though the base folder two levels further up exists.
  ModelRootDisk none = ModelRootDiskUsage(base.Path("a/b/c"));
  EXPECT_FALSE(none.Exists);
  EXPECT_FALSE(none.OK);
  EXPECT_EQ(none.QueriedPath, "");
  EXPECT_EQ(none.Detail, "no existing path to measure free space");
}

TEST(GatherModelInfo, CreatesTheRootAndMeasuresIt) {
  testkit::TempDir home;
  const std::string root = home.Path("varnex-models");
  testing::FakeRunner runner;
  // The canned answer is tied to this exact command text. Its available column holds 31457280 KiB,
  // and 31457280 / 1048576 gives the "30.0 GiB" expected below.
  runner.results["df -Pk " + root] = testing::OkResult(
      "Filesystem 1024-blocks Used Available Capacity Mounted on\n/dev/x 1 1 31457280 1% /\n");
  std::map<std::string, std::string> env = {{"HF_TOKEN", " \t "}};
  // Captures the map by reference, so the token set before the second call is seen without
  // building a new lookup.
  auto getenv = [&](const std::string& k) { return env.count(k) ? env[k] : std::string(); };

  ModelInfo first = GatherModelInfo(sys::Context::Background(), &runner, home.path(), getenv);
  EXPECT_EQ(first.ModelRoot, root);
  EXPECT_FALSE(first.Existed);
  EXPECT_TRUE(first.Created);
  EXPECT_EQ(first.CreateErr, "");
  EXPECT_TRUE(isDir(root));
  EXPECT_EQ(sys::FileMode(root).value_or(0), 0755u);
  EXPECT_EQ(first.Disk.Label, "model root");
  EXPECT_EQ(first.Disk.QueriedPath, root);
  EXPECT_EQ(first.Disk.AvailHuman, "30.0 GiB");
  EXPECT_FALSE(first.HFTokenPresent) << "blanks are no token";

  env["HF_TOKEN"] = "hf_secret";
  // Relies on the first call having created the root, so Existed and Created swap. Without a
  // runner the disk report carries a reason and the other facts are still gathered.
  ModelInfo second = GatherModelInfo(sys::Context::Background(), nullptr, home.path(), getenv);
  EXPECT_TRUE(second.Existed);
  EXPECT_FALSE(second.Created);
  EXPECT_TRUE(second.HFTokenPresent);
  EXPECT_EQ(second.Disk.Detail, "no runner available to read df");
}

TEST(GatherModelInfo, ReportsACreateFailureAndReadsTheProcessEnvironment) {
  testkit::TempDir home;
  home.Write("varnex/config.env", "MODEL_ROOT_HOST=" + home.Path("blocker/models") + "\n");
  // A regular file in the parent's place makes creating the root fail even for the root user,
  // which a permission bit would not do.
  home.Write("blocker", "a file where a folder belongs");
  testkit::ScopedEnv token("HF_TOKEN", "hf_x");
  // No lookup function is passed, so the token must come from the process environment set just
  // above.
  ModelInfo info = GatherModelInfo(sys::Context::Background(), nullptr, home.path());
  EXPECT_EQ(info.ModelRoot, home.Path("blocker/models"));
  EXPECT_FALSE(info.Existed);
  EXPECT_FALSE(info.Created);
  EXPECT_FALSE(info.CreateErr.empty());
  EXPECT_TRUE(info.HFTokenPresent);
}

TEST(LocalModelNeedsOwnershipRepair, WritableAndMissingDirectoriesNeedNone) {
  testkit::TempDir d;
  EXPECT_FALSE(LocalModelNeedsOwnershipRepair(d.path()));
  // A missing folder cannot be written to either, but there is nothing to repair, so the answer is
  // false.
  EXPECT_FALSE(LocalModelNeedsOwnershipRepair(d.Path("missing")));
  EXPECT_TRUE(verifyWritableDir(d.path()).ok());
  EXPECT_EQ(sys::ListDir(d.path()).value(), Lines{}) << "the probe file is removed";
}

TEST(LocalModelNeedsOwnershipRepair, ReadOnlyDirectoryNeedsRepair) {
  // The superuser bypasses the permission bits, so mode 0555 would not stop the probe file and the
  // test would fail for no good reason.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
  testkit::TempDir d;
  const std::string m = d.Mkdir("model");
  ASSERT_EQ(::chmod(m.c_str(), 0555), 0);
  EXPECT_TRUE(LocalModelNeedsOwnershipRepair(m));
  EXPECT_FALSE(verifyWritableDir(m).ok());
  ::chmod(m.c_str(), 0755);
  EXPECT_EQ(sys::ListDir(m).value(), Lines{}) << "no probe file remains";
}

}  // namespace
}  // namespace varnex::installer
