/*
 * Tests the image inspection against a fake docker command and the cache file against a temporary
 * folder. The inspection tests put a shell script on the path that prints canned answers, run
 * InspectImage through a real ExecImageRunner and compare the resulting ImageMeta or the recorded
 * command lines. The cache tests write with WriteImageCache, or by hand where a hand-edited file
 * is wanted, then check the exact text, the file modes and the values read back. Some of them also
 * source the file in a shell, which checks the quoting against a reader other than the project's
 * own.
 */
#include "internal/installer/images/image_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/installer/images/pull.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace image_cache_test {

using namespace std::chrono_literals;

// The "/" and the ":" are here on purpose: neither stays in the cache file's name, where both
// appear as "_".
const std::string kRef = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
const std::string kVersionOut = "0.14.0\n/usr/lib/python3/dist-packages/vllm/__init__.py\n";

// What each of the four metadata commands prints, with its exit status.
struct Answers {
  // The defaults describe an image for which each query succeeds, so a test case names only the
  // answers it changes. The columns are separated by tabs, as InspectImage splits them.
  std::string meta = "sha256:abc\t2026-03-01T10:20:30Z\t123\n";
  int meta_status = 0;
  std::string entry = "[\"vllm\",\"serve\"]\n";
  int entry_status = 0;
  std::string version = kVersionOut;
  int version_status = 0;
  std::string quant = "fp8 awq gptq\n";
  int quant_status = 0;
};

// Installs a docker script that recognises a query by its arguments, prints the matching answer
// and exits with the matching status. The patterns depend on argument positions, so a change to
// InspectArgs or ProbeArgs must be followed here.
void AddMetaDocker(testkit::FakePath& path, const Answers& a) {
  // Builds the body of one case branch. The printf '%s' prints the answer byte for byte, so blanks
  // and line feeds in a test case reach the parser unchanged.
  auto answer = [](const std::string& out, int status) {
    return "printf '%s' " + sys::ShellQuote(out) + "; exit " + std::to_string(status) + " ;;\n";
  };
  // For an inspect, $5 is the format and $7 is empty; for a probe, $5 is the reference and $7 the
  // script. "$1 $5$7" therefore reads "image" plus the format, or "run" plus reference and script,
  // and one pattern list serves both. A call that fits no pattern ends with exit 2, so an
  // unexpected command shows up as a failed query.
  path.Add("docker", {.then = "case \"$1 $5$7\" in\n"
                              "info*) exit 0 ;;\n"
                              "'image {{.Id}}'*) " +
                              answer(a.meta, a.meta_status) + "'image {{json'*) " +
                              answer(a.entry, a.entry_status) + "run*__version__*) " +
                              answer(a.version, a.version_status) + "run*QUANTIZATION*) " +
                              answer(a.quant, a.quant_status) + "esac\nexit 2\n"});
}

// Runs one inspection per case and compares the whole ImageMeta, so a field filled by the wrong
// query fails as surely as a missing one. The cases cover stray blanks, short answers, near-miss
// method names and failing commands, and show that a failure in one query leaves the results of
// the others alone.
TEST(InspectImage, EachStepFillsItsFieldsOrLeavesThemEmpty) {
  struct Case {
    const char* what;
    Answers answers;
    ImageMeta want;  ///< ImageRef and InspectedAt are filled in below
    std::vector<std::string> failed = {};  ///< the failed queries, named in order
  };
  // Fields that a case does not name in its expected ImageMeta must come back empty. An empty
  // first brace pair means the default answers.
  const Case cases[] = {
      {"every step answers",
       {},
       {.ImageID = "sha256:abc",
        .Created = "2026-03-01T10:20:30Z",
        .Size = "123",
        .VLLMVersion = "0.14.0",
        .VLLMFile = "/usr/lib/python3/dist-packages/vllm/__init__.py",
        .Entrypoint = "[\"vllm\",\"serve\"]",
        .SupportsFP8 = "1",
        .SupportsSymInt4 = "0",
        .QuantizationList = "fp8 awq gptq"}},
      {"a package without a version attribute, blanks around the answers",
       {.meta = " sha256:abc \t 2026 \t 9 \n\n",
        .entry = "  null \n",
        .version = "no_version \n /opt/vllm/__init__.py\n\n",
        .quant = "  sym_int4 fp8  \n"},
       {.ImageID = "sha256:abc",
        .Created = "2026",
        .Size = "9",
        .VLLMVersion = "no_version",
        .VLLMFile = "/opt/vllm/__init__.py",
        .Entrypoint = "null",
        .SupportsFP8 = "1",
        .SupportsSymInt4 = "1",
        .QuantizationList = "sym_int4 fp8"}},
      {"whole words only: fp8_e5m2 is not fp8",
       {.quant = "fp8_e5m2 sym_int4_x awq\n"},
       {.ImageID = "sha256:abc",
        .Created = "2026-03-01T10:20:30Z",
        .Size = "123",
        .VLLMVersion = "0.14.0",
        .VLLMFile = "/usr/lib/python3/dist-packages/vllm/__init__.py",
        .Entrypoint = "[\"vllm\",\"serve\"]",
        .SupportsFP8 = "0",
        .SupportsSymInt4 = "0",
        .QuantizationList = "fp8_e5m2 sym_int4_x awq"}},
      {"a failed quantisation probe: empty list, both unknown",
       {.quant = "fp8 awq\n", .quant_status = 1},
       {.ImageID = "sha256:abc",
        .Created = "2026-03-01T10:20:30Z",
        .Size = "123",
        .VLLMVersion = "0.14.0",
        .VLLMFile = "/usr/lib/python3/dist-packages/vllm/__init__.py",
        .Entrypoint = "[\"vllm\",\"serve\"]",
        .SupportsFP8 = "unknown",
        .SupportsSymInt4 = "unknown"},
       {"quantization probe"}},
      {"failed inspects do not stop the probes; a short metadata answer fills what it has",
       {.meta = "sha256:only\n", .entry_status = 1, .version = "0.9.0\n"},
       {.ImageID = "sha256:only",
        .VLLMVersion = "0.9.0",
        .SupportsFP8 = "1",
        .SupportsSymInt4 = "0",
        .QuantizationList = "fp8 awq gptq"},
       {"entrypoint"}},
      {"a failed metadata inspect and version probe leave their fields empty",
       {.meta_status = 1, .version_status = 127},
       {.Entrypoint = "[\"vllm\",\"serve\"]",
        .SupportsFP8 = "1",
        .SupportsSymInt4 = "0",
        .QuantizationList = "fp8 awq gptq"},
       {"image inspect", "vLLM version probe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew in each turn, so that each case gets a docker script of its own.
    testkit::FakePath path;
    AddMetaDocker(path, c.answers);
    ExecImageRunner runner;
    ImageMeta want = c.want;
    want.ImageRef = kRef;
    want.InspectedAt = "20260301-102030";
    ImageMeta got =
        InspectImage(sys::Context::Background().WithTimeout(20s), &runner, kRef, "20260301-102030");
    // Each failed query is named, with its reason after the colon.
    std::vector<std::string> failed;
    // Cuts "entrypoint: exit status 1" down to "entrypoint". Only the names and their order are
    // compared, because the reason depends on what the runner reports.
    for (const auto& f : got.Failures) {
      EXPECT_NE(f.find(": "), std::string::npos) << f;
      failed.push_back(f.substr(0, f.find(':')));
    }
    EXPECT_EQ(failed, c.failed);
    // The defaulted comparison of ImageMeta includes Failures, which `want` leaves empty. They
    // were checked just above, so they are cleared before the fields are compared.
    got.Failures.clear();
    EXPECT_EQ(got, want);
  }
}

// Checks the commands themselves, where the test above looks only at what comes of their answers.
TEST(InspectImage, RunsTheFourFixedCommandsInOrder) {
  testkit::FakePath path;
  AddMetaDocker(path, {});
  ExecImageRunner runner;
  (void)InspectImage(sys::Context::Background().WithTimeout(20s), &runner, kRef, "");
  std::vector<std::vector<std::string>> work;
  for (auto& call : path.Calls("docker")) {
    // Calls with "info" as their sole argument are not among the inspection's queries, so they are
    // left out of the comparison.
    if (call.argv != std::vector<std::string>{"info"}) work.push_back(call.argv);
  }
  // The formats and scripts come from the same constants the code uses, so this pins the argument
  // layout and the order, not the wording of the scripts.
  const std::vector<std::vector<std::string>> want = {
      {"image", "inspect", kRef, "--format", std::string(kImageMetadataFormat)},
      {"image", "inspect", kRef, "--format", std::string(kImageEntrypointFormat)},
      {"run", "--rm", "--entrypoint", "bash", kRef, "-lc", std::string(kVLLMVersionScript)},
      {"run", "--rm", "--entrypoint", "bash", kRef, "-lc", std::string(kQuantMethodsScript)},
  };
  EXPECT_EQ(work, want);
}

// The stamp has blanks at both ends to show that it is stored untrimmed, unlike Docker's answers.
// The comparison also requires Failures to be empty.
TEST(InspectImage, WithoutARunnerOnlyTheKnownFields) {
  ImageMeta want{.ImageRef = kRef,
                 .SupportsFP8 = "unknown",
                 .SupportsSymInt4 = "unknown",
                 .InspectedAt = " as given "};
  EXPECT_EQ(InspectImage(sys::Context::Background(), nullptr, kRef, " as given "), want);
}

// `home` must stay the first member: members are initialised in the order of declaration, and the
// initialiser of `paths` calls home.Path.
struct CacheFixture {
  testkit::TempDir home;
  Paths paths{.StateRoot = home.Path("varnex"), .ModelRoot = home.Path("varnex-models")};
};

// Only some fields are set, which shows that an empty one still gets its line. The entrypoint
// holds an apostrophe, so the quoting is covered too.
TEST(WriteImageCache, FourteenQuotedLinesInFieldOrder) {
  CacheFixture f;
  ImageMeta meta{.ImageRef = kRef,
                 .ImageID = "sha256:abc",
                 .Entrypoint = "[\"sh\",\"-c\",\"it's\"]",
                 .SupportsFP8 = "1",
                 .InspectedAt = "20260301-102030"};
  auto path = WriteImageCache(f.paths, meta);
  ASSERT_TRUE(path.ok()) << path.error().message();
  EXPECT_EQ(path.value(),
            f.home.Path("varnex/cache/images/intel_llm-scaler-vllm_0.14.0-b8.3.1.env"));
  EXPECT_EQ(path.value(), ImageCacheFilePath(f.paths, kRef));
  // The whole text is compared, so a changed key, order or quoting style fails here. The
  // apostrophe in it's appears as '\'' in the file.
  EXPECT_EQ(sys::ReadFile(path.value()).value_or(""),
            "IMAGE_REF='intel/llm-scaler-vllm:0.14.0-b8.3.1'\n"
            "IMAGE_ID='sha256:abc'\n"
            "CREATED=''\n"
            "SIZE=''\n"
            "VLLM_VERSION=''\n"
            "VLLM_FILE=''\n"
            "ENTRYPOINT='[\"sh\",\"-c\",\"it'\\''s\"]'\n"
            "SUPPORTS_FP8='1'\n"
            "SUPPORTS_SYM_INT4=''\n"
            "QUANTIZATION_LIST=''\n"
            "INSPECTED_AT='20260301-102030'\n"
            "R2_MANIFEST_URL=''\n"
            "R2_ARCHIVE_URL=''\n"
            "R2_ARCHIVE_SHA256=''\n");
  EXPECT_EQ(sys::FileMode(path.value()).value_or(0), 0644);
  // The folder's mode goes through the process's umask, so the expected value does as well: 0755
  // stays 0755 under 022 and becomes 0700 under 077. The file is expected to have exactly 0644
  // whatever the umask is.
  EXPECT_EQ(sys::FileMode(f.paths.ImageCacheDir()).value_or(0), 0755 & ~sys::CurrentUmask());

  // What a shell reading the file gets back is the value itself.
  auto shell = testkit::RunCmd({"sh", "-c", ". \"$0\"; printf '%s' \"$ENTRYPOINT\"", path.value()});
  // Plain sh is enough here because the entrypoint has no control characters; the $'...' form
  // would need a shell that knows it, such as bash.
  EXPECT_EQ(shell.out, meta.Entrypoint);
}

// Writes two entries for one reference, the first with a quantization list and the second without,
// and expects the list to be gone afterwards.
TEST(WriteImageCache, ANewerEntryReplacesTheFileWhole) {
  CacheFixture f;
  ASSERT_TRUE(WriteImageCache(f.paths, {.ImageRef = kRef,
                                        .QuantizationList = "fp8 awq gptq "
                                                            "compressed-tensors"})
                  .ok());
  // A tuned-image install records only the reference, the stamp and the R2 fields.
  const std::string sha(64, 'a');
  ASSERT_TRUE(WriteImageCache(f.paths, {.ImageRef = kRef,
                                        .InspectedAt = "20260302-000000",
                                        .R2ManifestURL = "https://r2.example/m.json",
                                        .R2ArchiveURL = "https://r2.example/a.tar.gz",
                                        .R2ArchiveSHA256 = sha})
                  .ok());
  // An empty result here proves that the second write did not merge with the first.
  EXPECT_EQ(ReadImageCacheQuantList(f.paths, kRef), "");
  EXPECT_EQ(readImageCacheValue(f.paths, kRef, "IMAGE_ID"), "");
  EXPECT_EQ(readImageCacheValue(f.paths, kRef, "SUPPORTS_FP8"), "");
  EXPECT_EQ(ReadImageCacheR2ArchiveSHA(f.paths, kRef), sha);
  auto lines = sys::Split(
      sys::TrimRight(sys::ReadFile(ImageCacheFilePath(f.paths, kRef)).value(), "\n"), "\n");
  // The final line feed is trimmed before the split so that it does not count as a further line.
  EXPECT_EQ(lines.size(), 14u);
  auto names = sys::ListDir(f.paths.ImageCacheDir());
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names.value(), std::vector<std::string>{"intel_llm-scaler-vllm_0.14.0-b8.3.1.env"})
      << "no temporary file is left behind";
}

TEST(WriteImageCache, AFolderThatCannotBeMadeIsTheError) {
  CacheFixture f;
  // A plain file named "cache" blocks the creation of "cache/images" below it, so WriteImageCache
  // returns the error of MkdirAll before it tries to write.
  f.home.Write("varnex/cache", "a file where the folder should be");
  auto path = WriteImageCache(f.paths, {.ImageRef = kRef});
  EXPECT_FALSE(path.ok());
}

// Sends each value through the writer and back through the reader, and through bash where
// possible. The string with the NUL byte needs its explicit length of 8, as it would otherwise end
// after "nul".
TEST(ImageCache, EveryValueReadsBackAsWritten) {
  // Values a shell word could break: quotes, line feeds that would start a
  // line of their own, other control characters, blanks at the edges.
  const std::string values[] = {
      "plain",
      "it's",
      "''",
      "a\nR2_ARCHIVE_SHA256='" + std::string(64, 'e') + "'",
      "\nIMAGE_REF=other",
      "tab\there\r\n",
      std::string("nul\0byte", 8),
      "\x01\x1f\x7f",
      "  blanks at both ends  ",
      "$'not an escape' \\x41 \"double\"",
      "caf\xc3\xa9 \xff",
      "",
  };
  CacheFixture f;
  for (const auto& v : values) {
    // The value in every field but the last, so a line it injected would
    // come before the real one of any later key.
    ImageMeta meta{.ImageRef = kRef,         .ImageID = v,          .Created = v,
                   .Size = v,                .VLLMVersion = v,      .VLLMFile = v,
                   .Entrypoint = v,          .SupportsFP8 = v,      .SupportsSymInt4 = v,
                   .QuantizationList = v,    .InspectedAt = v,      .R2ManifestURL = v,
                   .R2ArchiveURL = v,        .R2ArchiveSHA256 = std::string(64, 'a')};
    const std::string text = RenderImageCache(meta);
    // The count is the same for values that contain line feeds, because those are written as the
    // two characters \n within the word.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 14) << sys::Quote(v);
    ASSERT_TRUE(WriteImageCache(f.paths, meta).ok());
    // Index 0 and the last index are left out: they hold the reference and the digest instead of
    // `v`, and are checked below.
    for (size_t i = 1; i < std::size(kImageCacheKeys) - 1; ++i) {
      EXPECT_EQ(readImageCacheValue(f.paths, kRef, kImageCacheKeys[i]), v)
          << kImageCacheKeys[i] << " of " << sys::Quote(v);
    }
    EXPECT_EQ(readImageCacheValue(f.paths, kRef, "IMAGE_REF"), kRef) << sys::Quote(v);
    // One value carries a complete R2_ARCHIVE_SHA256 line with 64 times "e". Written raw, that
    // line would come before the real one, and the reader, which takes the first match, would
    // return it.
    EXPECT_EQ(ReadImageCacheR2ArchiveSHA(f.paths, kRef), std::string(64, 'a')) << sys::Quote(v);
    // A shell reading the file gets the same value (bash reads $'...').
    if (v.find('\0') == std::string::npos) {
      // A shell variable cannot hold a NUL byte, so the value that has one skips this part.
      auto shell = testkit::RunCmd(
          {"bash", "-c", ". \"$0\"; printf '%s' \"$VLLM_FILE\"", ImageCacheFilePath(f.paths, kRef)});
      EXPECT_EQ(shell.out, v) << sys::Quote(v);
    }
  }
}

// Reads a file written by hand, to reach the lines that WriteImageCache does not produce: blanks
// round a key, a repeated key, double quotes and unpaired quotes.
TEST(ReadImageCacheValue, KeysQuotesAndBlanks) {
  CacheFixture f;
  const std::string file = ImageCacheFilePath(f.paths, kRef);
  // The file name is taken from ImageCacheFilePath, so the readers below look for exactly this
  // file.
  f.home.Write(sys::JoinPath("varnex/cache/images", sys::BaseName(file)),
               "QUANTIZATION_LIST_OLD='sym_int4'\n"
               "   QUANTIZATION_LIST='fp8 awq'  \n"
               "QUANTIZATION_LIST='second one loses'\n"
               "IMAGE_ID=\"sha256:hand-edited\"\n"
               "CREATED='2026-03-01\n"
               "SIZE=123'\n"
               "VLLM_VERSION='it'\\''s'\n"
               "VLLM_FILE=' padded '\n"
               "ENTRYPOINT='\"mixed'\n"
               "SUPPORTS_FP8 ='1'\n"
               "R2_ARCHIVE_SHA256=\n");
  struct Case {
    const char* key;
    const char* want;
  };
  // Two reading paths meet here. IMAGE_ID is in double quotes, which UnquoteWord refuses, so it
  // loses its outer pair; VLLM_FILE is a proper single-quoted word and keeps its inner blanks.
  // CREATED has no closing quote, so it fails both ways and stays as written.
  const Case cases[] = {
      {"QUANTIZATION_LIST", "fp8 awq"},  // blanks before the key; the longer key never matches
      {"IMAGE_ID", "sha256:hand-edited"},
      {"CREATED", "'2026-03-01"},  // a quote on one side only stays
      {"SIZE", "123'"},
      {"VLLM_VERSION", "it's"},  // the writer's own quoting reads back as written
      {"VLLM_FILE", " padded "},
      {"ENTRYPOINT", "\"mixed"},  // only the outer pair goes
      {"SUPPORTS_FP8", ""},       // "=" must follow the key directly
      {"R2_ARCHIVE_SHA256", ""},
      {"SUPPORTS_SYM_INT4", ""},  // missing key
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readImageCacheValue(f.paths, kRef, c.key), c.want) << c.key;
  }
  EXPECT_EQ(ReadImageCacheQuantList(f.paths, kRef), "fp8 awq");
  // Another tag means another file name, and no such file was written.
  EXPECT_EQ(ReadImageCacheQuantList(f.paths, "intel/llm-scaler-vllm:other"), "");
  EXPECT_EQ(ReadImageCacheR2ArchiveSHA(f.paths, "intel/llm-scaler-vllm:other"), "");
}

}  // namespace image_cache_test
}  // namespace
}  // namespace varnex::installer
