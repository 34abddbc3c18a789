/*
 * Runs VerifyLaunchedModel against a snapshot file in a temporary folder and a local HTTP server,
 * and checks the verdict, note and fields that come back. A test writes the snapshot, scripts the
 * server's answer to /v1/models or picks a port with no listener, then passes the path and base
 * URL in. The expected verdict follows from how the listed model compares with the snapshot, or
 * from which of the two could not be read. The answer is registered before the server starts, so
 * the first request already finds it.
 */
#include "internal/probe/verify.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "internal/sys/sha256.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::probe {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace verify_test {

using namespace std::chrono_literals;
using Response = testkit::HttpServer::Response;

// Each call starts a new 8 second limit, so a later table row does not inherit time that earlier
// rows spent.
sys::Context Ctx() { return sys::Context::Background().WithTimeout(8s); }

// Ties a preview record to its snapshot, so it has to be fed the same bytes that were written to
// last_launch.env.
std::string Sha(const std::string& bytes) {
  sys::Sha256 d;
  d.Add(bytes);
  return d.Hex().value_or("");
}

// The base URL of a server that answers its model list with `models`, or,
// without one, of a free port where nothing listens.
std::string ServeModels(testkit::HttpServer& srv, const std::optional<Response>& models) {
  // The server object stays unstarted on this path, so callers must not expect requests on it.
  if (!models) return "http://127.0.0.1:" + std::to_string(testkit::FreePort());
  srv.Reply("GET", "/v1/models", *models);
  srv.Start();
  return srv.url();
}

// The id is pasted in without JSON escaping, so it must hold no quote or backslash. ModelList("x")
// gives {"object":"list","data":[{"id":"x","object":"model"}]}.
std::string ModelList(const std::string& id) {
  return R"({"object":"list","data":[{"id":")" + id + R"(","object":"model"}]})";
}

// Mixes double-quoted, single-quoted and bare values, so the field test also shows that quotes are
// stripped. MODEL and SERVED_MODEL_NAME differ on purpose: a match on one cannot be mistaken for a
// match on the other.
const std::string kFullSnapshot =
    "PROFILE_NAME=\"qwen3-8b-tp1\"\n"
    "CONTAINER_NAME='vllm-qwen3-8b-tp1'\n"
    "IMAGE=intel/llm-scaler-vllm:0.14.0-b8.3.1\n"
    "MODEL=\"Qwen/Qwen3-8B\"\n"
    "SERVED_MODEL_NAME=\"qwen3-8b\"\n"
    "PORT=\"8000\"\n"
    "TP_SIZE=\"1\"\n"
    "QUANTIZATION=\"fp8\"\n"
    "DTYPE=\"float16\"\n"
    "ENFORCE_EAGER=\"true\"\n";

// Each row pairs a snapshot with a server answer. Either name in the snapshot may match, and the
// comparison is exact: "qwen/qwen3-8b" is a mismatch for "Qwen/Qwen3-8B", with the served name
// blanked so that it cannot decide the row.
TEST(VerifyLaunchedModel, Verdicts) {
  struct Case {
    std::string name;
    std::string snapshot;
    std::optional<Response> models;  // nullopt: nothing listens
    VerifyVerdict verdict;
    std::string note;  // "" when only the prefix below is checked
    std::string note_prefix;
    std::string live;
  };
  // The unparsable row has one line of 1 << 20 = 1048576 letters after a valid MODEL=x. Its server
  // lists x, yet an error and an empty live model are expected, so the snapshot failure outranks
  // what would have been a match.
  const std::vector<Case> cases = {
      {"served name matches", kFullSnapshot, Response{.body = ModelList("qwen3-8b")}, kVerifyMatch,
       "Live model matches the intended launch model.", "", "qwen3-8b"},
      {"repository id matches", kFullSnapshot, Response{.body = ModelList("Qwen/Qwen3-8B")},
       kVerifyMatch, "Live model matches the intended launch model.", "", "Qwen/Qwen3-8B"},
      {"letter case differs, no served name", "MODEL=\"Qwen/Qwen3-8B\"\nSERVED_MODEL_NAME=\"\"\n",
       Response{.body = ModelList("qwen/qwen3-8b")}, kVerifyMismatch,
       "Live server is NOT serving the intended launch model.", "", "qwen/qwen3-8b"},
      {"another model", kFullSnapshot, Response{.body = ModelList("Llama-3.1-8B")}, kVerifyMismatch,
       "Live server is NOT serving the intended launch model.", "", "Llama-3.1-8B"},
      {"no MODEL in the snapshot", "PROFILE_NAME=\"x\"\n", Response{.body = ModelList("qwen3-8b")},
       kVerifyUndetermined,
       "Launch snapshot has no MODEL field; cannot determine the intended model.", "", "qwen3-8b"},
      {"server lists no model", kFullSnapshot, Response{.body = R"({"data":[]})"},
       kVerifyUndetermined, "Server reports no live model on /v1/models — it may still be loading.",
       "", ""},
      {"model list failing", kFullSnapshot, Response{.status = 503, .body = "loading"},
       kVerifyError,
       "GET /v1/models returned an unexpected HTTP status; cannot read the live model.", "", ""},
      {"server down", kFullSnapshot, std::nullopt, kVerifyError, "", "GET /v1/models failed: ", ""},
      {"unparsable snapshot", "MODEL=x\n" + std::string(1 << 20, 'a') + "\n",
       Response{.body = ModelList("x")}, kVerifyError, "", "Launch snapshot unreadable: ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Folder and server are new for each row, so no snapshot or scripted answer carries over.
    testkit::TempDir dir;
    const std::string path = dir.Write("logs/last_launch.env", c.snapshot);
    testkit::HttpServer srv;
    const std::string base = ServeModels(srv, c.models);
    VerifyResult r = VerifyLaunchedModel(Ctx(), path, base);
    EXPECT_EQ(r.SnapshotPath, path);
    EXPECT_EQ(r.Verdict, c.verdict);
    // Every row fills either the exact note or the prefix; a row that left both empty would have
    // its note go unchecked.
    if (!c.note.empty()) {
      EXPECT_EQ(r.Note, c.note);
    }
    // These notes end in an error text that is not fixed here, so only the start is compared, and
    // the size check makes sure some reason follows it.
    if (!c.note_prefix.empty()) {
      EXPECT_TRUE(r.Note.starts_with(c.note_prefix)) << r.Note;
      EXPECT_GT(r.Note.size(), c.note_prefix.size()) << r.Note;
    }
    EXPECT_EQ(r.LiveModel, c.live);
  }
}

TEST(VerifyLaunchedModel, SnapshotFieldsWhateverTheVerdict) {
  testkit::TempDir dir;
  const std::string path = dir.Write("last_launch.env", kFullSnapshot);
  testkit::HttpServer srv;
  // "other" equals neither name in the snapshot, which forces a mismatch and shows that the fields
  // below are filled without a match.
  srv.Reply("GET", "/v1/models", {.body = ModelList("other")});
  srv.Start();
  VerifyResult r = VerifyLaunchedModel(Ctx(), path, srv.url());
  EXPECT_TRUE(r.SnapshotFound);
  EXPECT_EQ(r.Verdict, kVerifyMismatch);
  // Expected holds MODEL even though a served name is present; that one is reported separately.
  EXPECT_EQ(r.Expected, "Qwen/Qwen3-8B");
  EXPECT_EQ(r.ServedName, "qwen3-8b");
  EXPECT_EQ(r.Profile, "qwen3-8b-tp1");
  EXPECT_EQ(r.Container, "vllm-qwen3-8b-tp1");
  EXPECT_EQ(r.Image, "intel/llm-scaler-vllm:0.14.0-b8.3.1");
  EXPECT_EQ(r.Port, "8000");
  EXPECT_EQ(r.TPSize, "1");
  EXPECT_EQ(r.Quantization, "fp8");
  EXPECT_EQ(r.DType, "float16");
  EXPECT_EQ(r.EnforceEager, "true");
  EXPECT_EQ(r.Models.Name, "List /v1/models");
  EXPECT_EQ(r.Models.Status, 200);
  EXPECT_EQ(r.Models.Model, "other");
}

// With no launch recorded the server is asked all the same: a start is
// asked for only when nothing answers, never while a server serves.
TEST(VerifyLaunchedModel, NoSnapshotAsksTheServerAndNeverAsksForAStartWhileOneServes) {
  testkit::TempDir dir;
  // The preview case needs both files in one folder: the snapshot, and beside it the record whose
  // hash marks that snapshot as a preview's rather than a launch's.
  const std::string preview = dir.Write("preview/logs/last_launch.env", kFullSnapshot);
  // A preview's record names exactly the snapshot's bytes.
  dir.Write("preview/logs/last_launch_preview.json",
            R"({"snapshot_sha256":")" + Sha(kFullSnapshot) +
                R"(","profile_path":"/h/varnex/profiles/generated/a.env"})");
  struct Case {
    const char* what;
    std::string snapshot;
    std::optional<Response> models;  // nullopt: nothing listens
    std::string live;
    // Only the end of the note is compared, and {base} stands for the server's URL, which is not
    // known until the row runs.
    std::string note_end;
  };
  const Case cases[] = {
      {"no snapshot, a server serves", dir.Path("none/logs/last_launch.env"),
       Response{.body = ModelList("qwen3-8b")}, "qwen3-8b",
       ". A server answers at {base} and serves qwen3-8b, but no launch of it is recorded here, "
       "so it cannot be compared; Status / live model says whose it is."},
      {"a preview's snapshot, a server serves", preview, Response{.body = ModelList("qwen3-8b")},
       "qwen3-8b",
       ". A server answers at {base} and serves qwen3-8b, but no launch of it is recorded here, "
       "so it cannot be compared; Status / live model says whose it is."},
      {"no snapshot, a server loading", dir.Path("none/logs/last_launch.env"),
       Response{.status = 503, .body = "loading"}, "",
       ". A server answers at {base}, but it lists no model yet; no launch of it is recorded "
       "here, so it cannot be compared."},
      {"no snapshot, nothing answers", dir.Path("none/logs/last_launch.env"), std::nullopt, "",
       "No launch recorded yet (logs/last_launch.env missing). Start/load a model first."},
      {"a preview's snapshot, nothing answers", preview, std::nullopt, "",
       ". Start/load a model first."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::HttpServer srv;
    const std::string base = ServeModels(srv, c.models);
    VerifyResult r = VerifyLaunchedModel(Ctx(), c.snapshot, base);
    EXPECT_EQ(r.Verdict, kVerifyNoLaunch);
    EXPECT_EQ(r.LiveModel, c.live);
    std::string end = c.note_end;
    // 6 is the length of "{base}". Rows without the placeholder are compared as written.
    if (const size_t at = end.find("{base}"); at != std::string::npos) end.replace(at, 6, base);
    EXPECT_TRUE(r.Note.ends_with(end)) << r.Note;
    // Both sides are booleans: the hint has to appear exactly when nothing listens. The 503 row
    // counts as answered, so it must not carry the hint.
    EXPECT_EQ(sys::Contains(r.Note, "Start/load a model first"), !c.models) << r.Note;
    // A preview's values are no launch's.
    EXPECT_EQ(r.Expected, "");
    EXPECT_EQ(r.Container, "");
    // One request per check: the server is asked even without a launch, and not asked twice.
    if (c.models) EXPECT_EQ(srv.requests().size(), 1u);
  }
}

TEST(VerifyLaunchedModel, SnapshotWithoutReadPermission) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  testkit::TempDir dir;
  // Mode 0000 makes the file exist but fail to open, a different case from a missing snapshot.
  const std::string path = dir.Write("last_launch.env", kFullSnapshot, 0000);
  testkit::HttpServer srv;
  srv.Reply("GET", "/v1/models", {.body = ModelList("qwen3-8b")});
  srv.Start();
  VerifyResult r = VerifyLaunchedModel(Ctx(), path, srv.url());
  EXPECT_EQ(r.Verdict, kVerifyError);
  EXPECT_TRUE(r.Note.starts_with("Launch snapshot unreadable: ")) << r.Note;
  EXPECT_TRUE(r.Note.ends_with(". Cannot verify.")) << r.Note;
  EXPECT_FALSE(r.SnapshotFound);
  EXPECT_EQ(r.Expected, "");
  // The server would have listed a matching model, but an unreadable snapshot ends the check
  // before it is asked. A missing snapshot, by contrast, still leads to a request.
  EXPECT_TRUE(srv.requests().empty());
}

}  // namespace verify_test
}  // namespace
}  // namespace varnex::probe
