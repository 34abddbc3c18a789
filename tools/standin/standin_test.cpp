// The stand-in model server run directly (no Docker): what the image does
// when the system talks to it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "internal/installer/runners/image_runner.hpp"
#include "internal/probe/health.hpp"
#include "internal/sys/http.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/process.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {

using namespace std::chrono_literals;

/// A folder where the stand-in answers to the names vllm, python and bash.
class Names {
 public:
  // The binary picks its role from argv[0], so a link per name is enough. "sh" is linked although
  // the program does not know it, for the test of an unknown name.
  Names() {
    for (const char* name : {"vllm", "python", "bash", "sh"}) {
      std::filesystem::create_symlink(VARNEX_STANDIN_BINARY, dir_.Path(name));
    }
  }
  std::string Path(const std::string& name) const { return dir_.Path(name); }

 private:
  testkit::TempDir dir_;
};

/// `vllm serve ...` running until the object goes; its output is kept.
class Server {
 public:
  Server(const Names& names, std::vector<std::string> args, int port)
      : port_(port), ctx_(sys::Context::Background().WithCancel()) {
    sys::ProcessSpec job;
    job.program = names.Path("vllm");
    job.args = std::move(args);
    // RunProcess blocks until the server ends, hence the thread. `job` is captured by copy because
    // the local is gone once the constructor returns, while `this` must stay put for as long as
    // the thread runs.
    thread_ = std::thread([this, job] { outcome_ = sys::RunProcess(ctx_, job); });
  }
  // Destroying a std::thread that is still joinable ends the whole test program, so the thread has
  // to be joined here, also when an ASSERT leaves the test early.
  ~Server() { Stop(); }
  /// Ends the server and returns what it printed.
  const sys::ProcessOutcome& Stop() {
    // After the first call the thread is no longer joinable, so calling Stop() in a test and again
    // from the destructor is harmless.
    if (thread_.joinable()) {
      // Cancel comes before join: the server runs until it is told to stop, and join alone would
      // wait for it without end.
      ctx_.Cancel();
      thread_.join();
    }
    // Written by the thread, and read without a lock only because the join above has finished it.
    return outcome_;
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool Up() const {
    // The port opens some time after the constructor returns, so the health probe is repeated for
    // up to 10 s. Tests assert this before sending anything.
    return testkit::Eventually([&] { return probe::Health(Ctx(), URL()).Success; }, 10s);
  }
  // Every call starts a new 10 s limit, so a slow step does not use up the time of the next one.
  static sys::Context Ctx() { return sys::Context::Background().WithTimeout(10s); }

 private:
  int port_;
  sys::Context ctx_;
  sys::ProcessOutcome outcome_;
  std::thread thread_;
};

sys::HttpResponse Send(const std::string& method, const std::string& url,
                       const std::string& body = "") {
  sys::HttpClient client(5s);
  auto r = client.Do(Server::Ctx(), {.method = method, .url = url, .body = body});
  // A transport failure marks the test as failed but does not stop it; the caller then gets an
  // empty response. Statuses such as 404 have to arrive as normal results, since the tests compare
  // them.
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r.ok() ? *r : sys::HttpResponse{};
}

TEST(Standin, ServesTheModelUnderItsServedName) {
  struct Case {
    const char* what;
    std::vector<std::string> extra;
    std::string listed;
  };
  // The first case passes options the program does not know, which must neither stop it nor change
  // the name. The second checks that a served name replaces the model argument in the listing.
  const Case cases[] = {
      {"the model argument", {"--tensor-parallel-size", "1", "--enforce-eager"}, "Qwen/Qwen3-8B"},
      {"a served name", {"--served-model-name", "qwen3", "--max-model-len", "8192"}, "qwen3"},
  };
  Names names;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int port = testkit::FreePort();
    std::vector<std::string> args = {"serve",     "Qwen/Qwen3-8B", "--host",
                                     "127.0.0.1", "--port",        std::to_string(port)};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    // Declared inside the loop, so each case has its own process and port, and the server is gone
    // before the next case starts.
    Server s(names, args, port);
    ASSERT_TRUE(s.Up());

    auto health = probe::Health(Server::Ctx(), s.URL());
    EXPECT_EQ(health.Status, 200);
    EXPECT_EQ(health.Body, "");
    auto models = probe::Models(Server::Ctx(), s.URL());
    EXPECT_TRUE(models.Success);
    EXPECT_EQ(models.Model, c.listed);
    auto listing = sys::ParseJson(models.Body);
    ASSERT_TRUE(listing.ok());
    // The root stays the model argument in both cases, also where the listed name is "qwen3".
    EXPECT_EQ((*listing)["data"][0]["root"], "Qwen/Qwen3-8B");

    // The output is available only after the process has ended, so the log is checked last; no
    // request can be sent past this point.
    const std::string out = s.Stop().out;
    EXPECT_NE(out.find("serving model Qwen/Qwen3-8B as " + c.listed + "\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("INFO:     Application startup complete.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Uvicorn running on http://127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << out;
    // Left by the health probes above; it pins the form of the access line.
    EXPECT_NE(out.find("\"GET /health HTTP/1.1\" 200 OK\n"), std::string::npos) << out;
  }
}

TEST(Standin, AnswersChatCompletionsLikeTheServer) {
  Names names;
  const int port = testkit::FreePort();
  Server s(names, {"serve", "/models/Qwen__Qwen3-8B", "--port", std::to_string(port)}, port);
  ASSERT_TRUE(s.Up());
  const std::string url = s.URL() + "/v1/chat/completions";
  // The system message comes first to show that only the user message is answered. Its text after
  // "Reply with exactly: " is what the reply must hold.
  const std::string smoke =
      R"({"model":"/models/Qwen__Qwen3-8B","messages":[)"
      R"({"role":"system","content":"You are a smoke test responder."},)"
      R"({"role":"user","content":"Reply with exactly: Varnex smoke test OK"}],)"
      R"("max_tokens":512,"temperature":0.0})";

  auto ok = Send("POST", url, smoke);
  EXPECT_EQ(ok.status, 200);
  auto reply = sys::ParseJson(ok.body);
  ASSERT_TRUE(reply.ok()) << ok.body;
  EXPECT_EQ((*reply)["model"], "/models/Qwen__Qwen3-8B");
  EXPECT_EQ((*reply)["choices"][0]["message"]["content"], "Varnex smoke test OK");
  EXPECT_EQ((*reply)["choices"][0]["finish_reason"], "stop");

  struct Case {
    const char* what;
    std::string method, path, body;
    int status;
  };
  // Each body is wrong in one way only, so that each status has one cause: the 404 for another
  // model comes with valid messages, and the 400 for missing messages comes with the right model.
  const Case cases[] = {
      {"another model", "POST", "/v1/chat/completions",
       R"({"model":"other","messages":[{"role":"user","content":"hi"}]})", 404},
      {"a body that is not JSON", "POST", "/v1/chat/completions", "{", 400},
      {"no messages", "POST", "/v1/chat/completions", R"({"model":"/models/Qwen__Qwen3-8B"})", 400},
      {"GET of the chat endpoint", "GET", "/v1/chat/completions", "", 405},
      {"POST to the health endpoint", "POST", "/health", "{}", 405},
      {"an unknown path", "GET", "/v2/models", "", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Send(c.method, s.URL() + c.path, c.body).status, c.status);
  }
  // A query string does not change the route.
  EXPECT_EQ(Send("GET", s.URL() + "/health?probe=1").status, 200);
}

TEST(Standin, RefusesAPortItCannotTake) {
  Names names;
  // Holds its port for the whole test, so the bind of the started server must fail.
  testkit::SilentServer taken;
  sys::ProcessSpec job;
  job.program = names.Path("vllm");
  job.args = {"serve", "m", "--host", "127.0.0.1", "--port", std::to_string(taken.port())};
  auto o = sys::RunProcess(Server::Ctx(), job);
  EXPECT_TRUE(o.exited);
  // A port in use is a runtime failure with status 1; bad arguments give 2.
  EXPECT_EQ(o.exit_status, 1);
  EXPECT_NE(o.err.find("could not bind on 127.0.0.1:" + std::to_string(taken.port())),
            std::string::npos)
      << o.err;
}

// Told to fail, the server ends at once with its reason on the last line,
// before it takes any port.
TEST(Standin, ToldToFailEndsAtOnceWithItsReason) {
  Names names;
  const int port = testkit::FreePort();
  sys::ProcessSpec job;
  job.program = names.Path("vllm");
  job.args = {"serve", "m", "--host", "127.0.0.1", "--port", std::to_string(port)};
  // Just a word to be echoed: the program puts it in the message without interpreting it.
  job.extra_env = {"STANDIN_FAIL=no-xpu-device"};
  auto o = sys::RunProcess(Server::Ctx(), job);
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.exit_status, 1);
  // The comparison is exact, so nothing else may appear on standard error. The startup line is
  // looked for in standard output instead.
  EXPECT_EQ(o.err, "RuntimeError: stand-in told to fail (no-xpu-device)\n");
  EXPECT_NE(o.out.find("serving model m"), std::string::npos) << o.out;
}

TEST(Standin, AnswersTheImageProbesAndNothingElse) {
  struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  // Written out here because the constants of the program are private to its own source file.
  const std::string version =
      "0.10.1+standin\n/usr/local/lib/python3/dist-packages/vllm/__init__.py\n";
  const std::string quant = "fp8 auto-round compressed-tensors awq gptq\n";
  // The two probe scripts come from the installer itself, so a change to their wording that the
  // program no longer recognises fails here. The refused cases keep it from answering more than it
  // is asked: a probe with "; id" after it must not pass as a probe.
  const Case cases[] = {
      {"the version probe",
       "bash",
       {"-lc", std::string(installer::kVLLMVersionScript)},
       0,
       version},
      {"the quantisation probe",
       "bash",
       {"-lc", std::string(installer::kQuantMethodsScript)},
       0,
       quant},
      {"python asked for the version",
       "python",
       {"-c", "import vllm;print(getattr(vllm,'__version__','no_version'));print(vllm.__file__)"},
       0,
       version},
      {"another shell line", "bash", {"-lc", "rm -rf /work"}, 127, ""},
      {"a probe line with more after it",
       "bash",
       {"-lc", std::string(installer::kQuantMethodsScript) + "; id"},
       127,
       ""},
      {"other python code", "python", {"-c", "print(1)"}, 127, ""},
      {"vllm without serve", "vllm", {"bench"}, 2, ""},
      {"an unknown name", "sh", {"-c", "true"}, 127, ""},
  };
  Names names;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sys::ProcessSpec job;
    job.program = names.Path(c.program);
    job.args = c.args;
    auto o = sys::RunProcess(Server::Ctx(), job);
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.exit_status, c.status) << o.err;
    // Refusals are written to standard error, so the expected output of those cases is empty.
    EXPECT_EQ(o.out, c.out);
  }
}

}  // namespace
}  // namespace varnex
