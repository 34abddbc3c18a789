// The scripting API from outside: the built program run once per case with
// its own HOME and PATH, its standard output parsed line by line.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

#include "internal/sys/files.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/process.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace api_e2e_test {

using testkit::Outcome;
using testkit::RunVarnex;

// Compared as part of the whole standard error, final newline included, so a new verb or a
// reworded usage text in the program has to be matched here.
const std::string kUsage =
    "usage: varnex api <start|stop|restart|select-profile|download-model|known-models|tuned-image> "
    "[flags]\n";

/// The one JSON line of a run; fails the test unless there is exactly one.
sys::Json OneLine(const Outcome& o) {
  // A run that printed {...} and a newline splits into two parts, the JSON and an empty tail,
  // hence the 2. A second JSON line would make it 3.
  auto lines = sys::Split(o.out, "\n");
  EXPECT_EQ(lines.size(), 2u) << o.out;
  EXPECT_TRUE(lines.empty() || lines.back().empty()) << "the line ends with a newline";
  auto j = sys::ParseJson(lines.empty() ? "" : lines[0]);
  EXPECT_TRUE(j.ok()) << o.out;
  // The checks above are EXPECTs because gtest's ASSERTs cannot be used in a function that returns
  // a value. After a failure the caller therefore goes on with a default Json.
  return j.ok() ? *j : sys::Json();
}

/// A profile that loads and validates.
std::string ProfileText(const std::string& name, const std::string& port) {
  // The name goes into both PROFILE_NAME and CONTAINER_NAME: ("alpha", "8011") gives container
  // vllm-alpha on port 8011. Profiles made with different names and ports thus share neither
  // container nor port.
  return "PROFILE_NAME=\"" + name +
         "\"\nMODEL=\"Qwen/Qwen3-8B\"\nIMAGE=\"intel/llm-scaler-vllm:0.14.0-b8.3.1\"\n"
         "CONTAINER_NAME=\"vllm-" +
         name + "\"\nPORT=\"" + port +
         "\"\nTP_SIZE=\"1\"\nQUANTIZATION=\"fp8\"\nDTYPE=\"float16\"\nMAX_MODEL_LEN=\"8192\"\n"
         "MAX_BATCHED_TOKENS=\"8192\"\nGPU_MEMORY_UTILIZATION=\"0.9\"\n";
}

// Some cases also fix which error wins. "nope --now" has an unknown verb and a flag without its
// value, and the flag is what gets reported; a bad VARNEX_PORT is an error even when --port gives
// a good one.
TEST(ApiCommandLine, UsageErrors) {
  testkit::TempDir home;
  const struct {
    // What follows "api" on the command line; empty for a bare "varnex api".
    std::vector<std::string> args;
    std::vector<std::string> env;
    // The text between the "varnex api: " prefix and the newline before the usage text.
    std::string message;
  } cases[] = {
      {{}, {}, "missing api verb"},
      {{"START"}, {}, "unknown api verb: START"},
      {{"nope", "--now"}, {}, "--now requires a value"},
      {{"start", "--home="}, {}, "--home must not be empty"},
      {{"start", "--home", "  "}, {}, "--home must not be empty"},
      {{"stop", "--now", "2026-01-02"}, {}, "invalid --now \"2026-01-02\": must be RFC3339"},
      {{"start", "--port", "0"}, {}, "invalid --port \"0\": port 0 out of range 1-65535"},
      {{"start", "--port"}, {}, "--port requires a value"},
      {{"start", "--port", "9000"}, {"VARNEX_PORT=abc"},
       "invalid VARNEX_PORT=\"abc\": not a number"},
      {{"restart", "--force"}, {}, "restart does not accept flag --force"},
      {{"start", "--port", "9000", "now"}, {}, "start does not accept flag now"},
      {{"stop", "-f"}, {}, "stop does not accept flag -f"},
      {{"select-profile"}, {}, "select-profile requires exactly one of --list or --path"},
      {{"select-profile", "--list", "--path", "/a.env"}, {},
       "select-profile requires exactly one of --list or --path"},
      {{"select-profile", "--path="}, {},
       "select-profile requires exactly one of --list or --path"},
      {{"select-profile", "--path"}, {}, "--path requires a value"},
      {{"select-profile", "--path", "a.env"}, {}, "--path must be an absolute .env path"},
      {{"select-profile", "--path", "/p/a.ENV"}, {}, "--path must point to a .env profile"},
      {{"select-profile", "--path", "/p/a.txt"}, {}, "--path must point to a .env profile"},
      {{"select-profile", "--all"}, {}, "select-profile does not accept flag --all"},
      {{"known-models"}, {}, "known-models requires exactly one of --list or --prepare <id>"},
      {{"known-models", "--list", "--prepare", "x"}, {},
       "known-models requires exactly one of --list or --prepare <id>"},
      {{"known-models", "--list", "--make-active"}, {},
       "--make-active is valid only with --prepare"},
      {{"known-models", "--prepare"}, {}, "--prepare requires a value"},
      {{"known-models", "--prepare", "no-such"}, {}, "unknown known model id: no-such"},
      {{"known-models", "--list", "-v"}, {}, "known-models does not accept flag -v"},
      {{"tuned-image"}, {}, "tuned-image requires exactly one of --check, --update, or --remove-old"},
      {{"tuned-image", "--check", "--update"}, {},
       "tuned-image requires exactly one of --check, --update, or --remove-old"},
      {{"tuned-image", "--remove-old"}, {}, "tuned-image --remove-old requires --confirm"},
      {{"tuned-image", "--check", "--confirm"}, {}, "--confirm is valid only with --remove-old"},
      {{"tuned-image", "--check", "--all"}, {}, "tuned-image does not accept flag --all"},
      {{"download-model"}, {}, "--repo is required"},
      {{"download-model", "--repo", "  "}, {}, "--repo is required"},
      {{"download-model", "--repo"}, {}, "--repo requires a value"},
      {{"download-model", "--repo", "a/b", "--revision"}, {}, "--revision requires a value"},
      {{"download-model", "--repo", "a/b", "--image"}, {}, "--image requires a value"},
      {{"download-model", "--repo", "a/b", "--hf-cache"}, {}, "--hf-cache requires a value"},
      {{"download-model", "--repo", "a/b", "--resume"}, {},
       "download-model does not accept flag --resume"},
      {{"download-model", "--repo", "a/b", "--hf-cache=/proc/x"}, {},
       "invalid --hf-cache \"/proc/x\": root \"/proc/x\" is a system path (/proc)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"api"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome o = RunVarnex(args, home.path(), c.env);
    const std::string name = sys::Join(c.args, " ");
    EXPECT_EQ(o.status, 2) << name;
    // Standard output stays empty on a usage error, so a caller that reads JSON lines gets none;
    // exit code 2 is its sign.
    EXPECT_EQ(o.out, "") << name;
    // An equality, not a search: for START it is "varnex api: unknown api verb: START", a newline
    // and the usage text, so extra output fails too.
    EXPECT_EQ(o.err, "varnex api: " + c.message + "\n" + kUsage) << name;
  }
}

// Having no active profile is a state that start and stop report with exit 0 and ok true, while
// restart treats it as a failure with exit 1.
TEST(ApiCommandLine, RuntimeVerbsOnAnEmptyHome) {
  testkit::TempDir home;
  for (const std::string verb : {"start", "stop"}) {
    const Outcome o = RunVarnex({"api", verb}, home.path());
    EXPECT_EQ(o.status, 0) << verb << o.err;
    EXPECT_EQ(o.err, "") << verb;
    const sys::Json j = OneLine(o);
    EXPECT_EQ(j["ok"], true) << verb;
    EXPECT_EQ(j["command"], verb);
    EXPECT_EQ(j["error"], nullptr) << verb;
    EXPECT_EQ(j["data"]["state"], "missing-active-profile") << verb;
    EXPECT_EQ(j["data"]["reason"], "missing-active-profile") << verb;
  }
  const Outcome o = RunVarnex({"api", "start", "--port", "9123"}, home.path());
  // The port comes back as a JSON number, though it went in as text on the command line.
  EXPECT_EQ(OneLine(o)["data"]["port"], 9123) << "no profile port: the configured one";

  const Outcome r = RunVarnex({"api", "restart"}, home.path());
  EXPECT_EQ(r.status, 1) << r.err;
  // A failed restart is told in the JSON line alone; standard error is for usage errors.
  EXPECT_EQ(r.err, "");
  const sys::Json j = OneLine(r);
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["command"], "restart");
  // The type is tested first, so the string is only read when there is one. The wording is left
  // open.
  EXPECT_TRUE(j["error"].is_string() && !j["error"].get<std::string>().empty()) << r.out;
  EXPECT_EQ(j["data"]["start"], nullptr);
}

// The steps share one home and build on each other: alpha has to stay active through the listing,
// the repeated selection and the refusal, and only the last step moves the marker to beta.
TEST(ApiCommandLine, SelectProfile) {
  testkit::TempDir home;
  const std::string a = home.Write("varnex/profiles/generated/alpha.env", ProfileText("alpha", "8011"));
  const std::string b = home.Write("varnex/profiles/generated/beta.env", ProfileText("beta", "8012"));
  const std::string outside = home.Write("elsewhere/gamma.env", ProfileText("gamma", "8013"));
  const std::string marker = home.Write("varnex/.current_profile", a + "\n");
  // An old time stamp shows whether the marker was rewritten.
  struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  // An ASSERT, because the later look at the time stamp proves nothing unless the old time was
  // really set.
  ASSERT_EQ(utimensat(AT_FDCWD, marker.c_str(), old, 0), 0);

  Outcome o = RunVarnex({"api", "select-profile", "--list"}, home.path());
  EXPECT_EQ(o.status, 0) << o.err;
  // The whole line is compared as text, so a field added to the program's answer fails here until
  // it is added to this value too. Alpha is the active one because the marker holds its path.
  sys::Json want = {{"ok", true},
                    {"command", "select-profile"},
                    {"error", nullptr},
                    {"data",
                     {{"active_profile", a},
                      {"profiles",
                       {{{"name", "alpha"}, {"path", a}, {"active", true}},
                        {{"name", "beta"}, {"path", b}, {"active", false}}}}}}};
  EXPECT_EQ(o.out, sys::DumpJson(want) + "\n");

  o = RunVarnex({"api", "select-profile", "--path", a}, home.path());
  EXPECT_EQ(o.status, 0) << o.err;
  // Selecting the active profile again counts as applied, and the single note, in an array of one,
  // says that nothing was written.
  want = {{"ok", true},
          {"command", "select-profile"},
          {"error", nullptr},
          {"data",
           {{"applied", true},
            {"active_profile", a},
            {"conflict", false},
            {"reason", ""},
            {"notes", {"already active; no change written"}}}}};
  EXPECT_EQ(o.out, sys::DumpJson(want) + "\n");
  struct stat st {};
  ASSERT_EQ(stat(marker.c_str(), &st), 0);
  // Rewriting the marker with the same path would leave its text equal but move this time to now,
  // so the content check below could not notice it alone.
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << "the marker was not rewritten";
  EXPECT_EQ(home.Read("varnex/.current_profile"), a + "\n");

  // Gamma has the same form as the other two and differs in where it lies, outside the generated
  // profiles folder. The refusal is exit 1, not 2, since the command line itself is well formed.
  o = RunVarnex({"api", "select-profile", "--path=" + outside}, home.path());
  EXPECT_EQ(o.status, 1) << o.err;
  sys::Json j = OneLine(o);
  EXPECT_EQ(j["ok"], false);
  EXPECT_TRUE(j["error"].is_string() && !j["error"].get<std::string>().empty()) << o.out;
  EXPECT_EQ(j["data"]["applied"], false);
  // The same message stands in both places, so a caller may read either.
  EXPECT_EQ(j["data"]["reason"], j["error"]);
  EXPECT_EQ(home.Read("varnex/.current_profile"), a + "\n");

  // The flag names the same directory as HOME, so this run covers --home being accepted after
  // --path without pointing anywhere new.
  o = RunVarnex({"api", "select-profile", "--path", b, "--home", home.path()}, home.path());
  EXPECT_EQ(o.status, 0) << o.err;
  j = OneLine(o);
  EXPECT_EQ(j["data"]["applied"], true) << o.out;
  // With nothing to say, notes is an empty array rather than null.
  EXPECT_EQ(j["data"]["notes"], sys::Json::array());
  // Trimmed, so the check does not depend on a newline at the end of the marker.
  EXPECT_EQ(sys::TrimSpace(home.Read("varnex/.current_profile")), b);
}

// The list is run twice: first to learn the slugs and repos from the program, so that no model is
// hard-coded here, then again once the folders are laid out. This relies on both runs giving the
// rows in the same order.
TEST(ApiCommandLine, KnownModelsList) {
  testkit::TempDir home;
  // The first known model is missing, the second has a folder without
  // model.json, the third is complete.
  Outcome o = RunVarnex({"api", "known-models", "--list"}, home.path());
  ASSERT_EQ(o.status, 0) << o.err;
  sys::Json rows = OneLine(o)["data"]["models"];
  // Rows 1 and 2 are indexed right below, so a shorter list has to end the test here.
  ASSERT_GE(rows.size(), 3u);
  const std::string root = home.path() + "/varnex-models/";
  // Copied out as strings, because rows is replaced by the second listing further down.
  const std::string incomplete = rows[1]["slug"].get<std::string>();
  const std::string present = rows[2]["slug"].get<std::string>();
  home.Write("varnex-models/" + incomplete + "/config.json", "{}");
  for (const char* f : {"config.json", "tokenizer.json"}) {
    home.Write("varnex-models/" + present + "/" + f, "{}");
  }
  // The repo_id is taken from the same row, so the folder's metadata agrees with the model it
  // stands for.
  home.Write("varnex-models/" + present + "/model.json",
             "{\"repo_id\": \"" + rows[2]["repo"].get<std::string>() + "\"}");
  home.Write("varnex-models/" + present + "/model.safetensors", "weights");

  o = RunVarnex({"api", "known-models", "--list"}, home.path());
  ASSERT_EQ(o.status, 0) << o.err;
  const sys::Json j = OneLine(o);
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["error"], nullptr);
  rows = j["data"]["models"];
  const std::vector<std::pair<std::string, bool>> want = {
      {"missing", false}, {"incomplete", false}, {"present", true}};
  // Only the first three rows are checked, matched by position with want.
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(rows[i]["status"], want[i].first) << rows[i];
    EXPECT_EQ(rows[i]["complete"], want[i].second) << rows[i];
    // Both paths end in the same slug: a slug "m" is varnex-models/m under the home and /models/m
    // in the container.
    EXPECT_EQ(rows[i]["host_path"], root + rows[i]["slug"].get<std::string>());
    EXPECT_EQ(rows[i]["container_path"], "/models/" + rows[i]["slug"].get<std::string>());
  }
}

/// Every line of a run, parsed.
std::vector<sys::Json> Lines(const Outcome& o) {
  // Unlike OneLine, this takes any number of lines. A line that does not parse fails the test and
  // is left out, so the size of the result counts parsed lines only.
  std::vector<sys::Json> out;
  for (const auto& line : sys::Split(o.out, "\n")) {
    // Skips the empty part that Split leaves after the last newline.
    if (line.empty()) continue;
    auto j = sys::ParseJson(line);
    EXPECT_TRUE(j.ok()) << line;
    if (j.ok()) out.push_back(*j);
  }
  return out;
}

TEST(ApiCommandLine, DownloadModelWithoutDocker) {
  testkit::TempDir home;
  const Outcome o = RunVarnex({"api", "download-model", "--repo", "Org/Model"}, home.path());
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.err, "");
  const sys::Json j = OneLine(o);
  EXPECT_EQ(j["event"], "result") << "no progress event before the result";
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["command"], "download-model");
  // Only the start of the message is fixed; what follows it may change freely.
  EXPECT_TRUE(j["error"].get<std::string>().starts_with("no downloader image is installed"))
      << j["error"];
  EXPECT_EQ(j["data"]["repo"], "Org/Model");
  // No --revision was given, so this is the default.
  EXPECT_EQ(j["data"]["revision"], "main");
  EXPECT_EQ(j["data"]["reason"], j["error"]);
}

TEST(ApiCommandLine, DownloadModelKeepsTheTokenOutOfItsOutput) {
  // A distinctive value, so that finding it anywhere in the output can only mean a leak.
  const std::string token = "hf_e2eTokenValue123";
  testkit::TempDir home, bin, logs;
  // A docker that answers every look-up and, as the downloader container,
  // prints the token it was handed.
  bin.Write("docker",
            "#!/bin/sh\n"
            "printf '%s\\n' \"$*\" >> '" + logs.path() + "/argv'\n"
            "if [ \"$1\" = run ]; then\n"
            "  printf '%s' \"$HF_TOKEN\" > '" + logs.path() + "/token'\n"
            "  echo \"login with HF_TOKEN=$HF_TOKEN now\"\n"
            "  echo \"the token is $HF_TOKEN\"\n"
            "fi\n"
            "exit 0\n",
            0755);
  // PATH holds nothing but the fake docker, which is why its script gets by with shell built-ins
  // such as printf and echo.
  const Outcome o =
      RunVarnex({"api", "download-model", "--repo", "Org/Model", "--revision=v1"}, home.path(),
                {"PATH=" + bin.path(), "HF_TOKEN=" + token});
  EXPECT_EQ(o.out.find(token), std::string::npos) << o.out;
  EXPECT_EQ(o.err.find(token), std::string::npos) << o.err;
  const auto lines = Lines(o);
  // At least one progress line and the result; an empty list would also make the back() calls
  // below invalid.
  ASSERT_GE(lines.size(), 2u) << o.out;
  EXPECT_EQ(lines.back()["event"], "result");
  EXPECT_EQ(lines.back()["command"], "download-model");
  // Set once a redacted line is seen. Without it the searches for the token would also pass if the
  // container's output were simply dropped.
  bool shown = false;
  // Stops before the last line, which is the result: of three lines, 0 and 1 are checked. Writing
  // i + 1 on the left avoids subtracting from an unsigned size.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["event"], "progress") << lines[i];
    EXPECT_FALSE(lines[i].contains("phase")) << lines[i];
    const std::string line = lines[i]["line"];
    if (line.find("[redacted]") != std::string::npos) shown = true;
  }
  EXPECT_TRUE(shown) << o.out;
  // The container's client got the token by its environment, never as an
  // argument.
  EXPECT_EQ(logs.Read("token"), token);
  // The fake docker appends its arguments on each call, so this holds one line per docker command
  // of the run.
  const std::string argv = logs.Read("argv");
  // Shows that the container was really launched; otherwise the search for the token below would
  // pass on a log without any run.
  EXPECT_NE(argv.find("run --rm"), std::string::npos) << argv;
  EXPECT_EQ(argv.find(token), std::string::npos) << argv;
}

TEST(ApiCommandLine, KnownModelPrepareWithoutADownloaderImage) {
  testkit::TempDir home;
  Outcome o = RunVarnex({"api", "known-models", "--list"}, home.path());
  // The id is read from the program's own list, so the test holds for whichever model comes first.
  const std::string id = OneLine(o)["data"]["models"][0]["id"];
  o = RunVarnex({"api", "known-models", "--prepare", id}, home.path());
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.err, "");
  const auto lines = Lines(o);
  // One status line, then the result. Both are indexed below, hence the ASSERT.
  ASSERT_EQ(lines.size(), 2u) << o.out;
  // Compared as text, so the order of the keys and the absence of other fields count as well.
  EXPECT_EQ(sys::DumpJson(lines[0]),
            R"({"event":"status","phase":"checking","message":"checking local model"})");
  EXPECT_EQ(lines[1]["event"], "result");
  EXPECT_EQ(lines[1]["ok"], false);
  EXPECT_TRUE(lines[1]["error"].get<std::string>().starts_with("no downloader image is installed"))
      << lines[1];
  EXPECT_EQ(lines[1]["data"]["id"], id);
  EXPECT_EQ(lines[1]["data"]["profile_created"], false);
}

// A host that cannot be reached is an answer, not a failure: exit 0, ok true and the status
// "unavailable", with the cause in the notes.
TEST(ApiCommandLine, TunedImageCheckWithoutAReachableHost) {
  testkit::TempDir home;
  const struct {
    std::string name;
    std::vector<std::string> env;
    // Text to look for in the first note.
    std::string note;
  } cases[] = {
      {"a refusing loopback address",
       {"VARNEX_TUNED_IMAGE_URL=http://127.0.0.1:" + std::to_string(testkit::FreePort())}, ""},
      {"no host configured", {}, "VARNEX_TUNED_IMAGE_URL"},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const Outcome o = RunVarnex({"api", "tuned-image", "--check"}, home.path(), c.env);
    // Taken right after the run, so the checks do not count towards the time. The clock is the
    // steady one, which changes to the system time do not affect.
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(o.status, 0) << c.name << o.err;
    const sys::Json j = OneLine(o);
    EXPECT_EQ(j["ok"], true) << c.name;
    EXPECT_EQ(j["data"]["status"], "unavailable") << c.name << j;
    // Nothing is known of an update the host could not be asked about.
    EXPECT_EQ(j["data"]["update_recommended"], false) << c.name;
    // The first note is read next, so there has to be one.
    ASSERT_FALSE(j["data"]["notes"].empty()) << c.name << j;
    EXPECT_NE(j["data"]["notes"][0].get<std::string>().find(c.note), std::string::npos) << j;
    // No waiting for the manifest fetch's time limit of 30 s.
    EXPECT_LT(took, std::chrono::seconds(30)) << c.name;
  }
}

TEST(ApiCommandLine, ClosedStandardOutputIsExitOne) {
  testkit::TempDir home;
  sys::ProcessSpec job;
  job.program = "/bin/sh";
  // "sh" fills $0, which makes the home $1 and the program $2. ">&-" closes standard output, "env
  // -i" leaves only HOME and PATH set, and the exec makes the status seen here the program's own
  // rather than the shell's.
  job.args = {"-c", "exec env -i HOME=\"$1\" PATH=/nonexistent \"$2\" api start >&-", "sh",
              home.path(), testkit::VarnexBinary()};
  // The limit of 60 s turns a hanging program into a failure instead of a stuck test.
  auto o = sys::RunProcess(sys::Context::Background().WithTimeout(std::chrono::seconds(60)), job);
  ASSERT_TRUE(o.exited);
  // The same command on an empty home exits 0 when its output can be written, as tested above, so
  // the 1 comes from the result line that could not be delivered.
  EXPECT_EQ(o.exit_status, 1) << o.err;
}

}  // namespace api_e2e_test
}  // namespace
}  // namespace varnex
