#pragma once

// Shared helpers for tests: temporary folders, a fake PATH of logging
// programs, a loopback HTTP server and an isolated tmux server. Nothing here
// touches the developer's HOME, tmux server or Docker.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/sys/runner.hpp"

namespace varnex::testkit {

/// The repository's root folder and its "testdata" folder.
std::string SourceDir();
std::string TestdataPath(const std::string& rel);
/// The built varnex binary.
std::string VarnexBinary();

/// A fresh folder under the system's temporary folder, removed with all it
/// holds when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  /// path()/rel
  std::string Path(const std::string& rel) const;
  /// Writes a file (parents created), returns its full path.
  std::string Write(const std::string& rel, const std::string& content, mode_t mode = 0644) const;
  std::string Mkdir(const std::string& rel) const;
  std::string Read(const std::string& rel) const;
  bool Exists(const std::string& rel) const;

 private:
  std::string path_;
};

/// Every regular file below `root` (links not followed, "<unreadable>" for
/// one that cannot be read) with its content, keyed by its path below `root`.
std::map<std::string, std::string> FilesBelow(const std::string& root);

/// Runs `write` in a forked child that kills itself (SIGKILL) at its write
/// step `step` (sys::SetWriteStepHook), counted from 0 over all its atomic
/// and exclusive writes. True when it did; false when the child ended before
/// reaching that step (-1: never stops it).
bool KilledAtWriteStep(int step, const std::function<void()>& write);

/// Sets (or unsets, with nullopt) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

/// Caps the size of any file this process writes for the scope (the soft
/// RLIMIT_FSIZE) and ignores SIGXFSZ, so a write past the cap fails with
/// EFBIG instead of killing the test: a write failure that even root meets.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(size_t bytes);
  ~ScopedFileSizeLimit();
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  unsigned long long old_soft_ = 0;
  void (*old_handler_)(int) = nullptr;
};

/// A temporary HOME: HOME points at a fresh folder for the scope.
class TempHome {
 public:
  TempHome() : env_("HOME", dir_.path()) {}
  const std::string& path() const { return dir_.path(); }
  std::string Path(const std::string& rel) const { return dir_.Path(rel); }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

/// What a fake program does when run: it logs its arguments (and, when
/// asked, its standard input), prints the canned output and exits.
struct FakeProgram {
  std::string out;        ///< printed on standard output
  std::string err;        ///< printed on standard error
  int exit_code = 0;
  bool capture_stdin = false;  ///< append standard input to "<name>.stdin" in the log folder
  std::string then;       ///< shell lines run after printing, before exiting
};

/// One recorded run of a fake program.
struct FakeCall {
  std::vector<std::string> argv;  ///< arguments after the program name
  std::string cwd;
};

/// A PATH made for the scope: only this folder's fakes, plus the real tools
/// linked in on request. PATH is restored afterwards.
class FakePath {
 public:
  /// `system_tools`: real programs linked in by name (sh, sleep, cat, ...).
  explicit FakePath(std::vector<std::string> system_tools = {"sh", "sleep", "cat", "true"});
  ~FakePath();

  const std::string& bin() const { return bin_; }
  /// Installs a fake program under `name`, replacing a linked system tool of
  /// that name (the real tool is never written to).
  void Add(const std::string& name, const FakeProgram& program);
  /// Installs a raw POSIX shell script under `name`; $VARNEX_FAKE_LOG is the log folder.
  void AddScript(const std::string& name, const std::string& body);
  /// Links the real program `name` into the folder.
  void LinkSystem(const std::string& name);
  /// Every logged run of `name`, in order.
  std::vector<FakeCall> Calls(const std::string& name) const;
  /// Every logged run of any fake, as "name arg arg ...", in order.
  std::vector<std::string> Journal() const;
  /// Standard input captured for `name`.
  std::string Stdin(const std::string& name) const;
  const std::string& log_dir() const { return log_dir_; }

 private:
  TempDir dir_;
  std::string bin_;
  std::string log_dir_;
  std::unique_ptr<ScopedEnv> path_env_;
  std::unique_ptr<ScopedEnv> log_env_;
};

/// A certificate authority made for one test, and a server certificate it
/// signed for 127.0.0.1, ::1 and localhost (EC P-256, valid for a day), as
/// PEM files in a temporary folder. Throws when OpenSSL cannot make them.
class TestCA {
 public:
  TestCA();
  TestCA(const TestCA&) = delete;
  TestCA& operator=(const TestCA&) = delete;

  const std::string& ca_file() const { return ca_file_; }      ///< hand this to the client
  const std::string& cert_file() const { return cert_file_; }  ///< the server's certificate
  const std::string& key_file() const { return key_file_; }    ///< the server's key

 private:
  TempDir dir_;
  std::string ca_file_, cert_file_, key_file_;
};

/// A loopback HTTP server with scripted routes, serving from its own thread.
/// Given a TestCA it speaks HTTPS with the CA's server certificate.
class HttpServer {
 public:
  struct Response {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::map<std::string, std::string> headers;
  };
  struct Request {
    std::string method;
    std::string path;
    std::string body;
    std::map<std::string, std::string> headers;
    std::string target;  ///< the path with its query, as sent
  };
  using Handler = std::function<Response(const Request&)>;

  HttpServer();
  /// HTTPS with `tls`'s server certificate (the CA must outlive Start()).
  explicit HttpServer(const TestCA& tls);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  /// Routes are matched by method and exact path; add them before Start().
  /// A request with a Range header gets the asked part of the reply's body;
  /// a 200 reply then goes out as 206, as object storage answers.
  void Route(const std::string& method, const std::string& path, Handler h);
  void Reply(const std::string& method, const std::string& path, Response r);
  /// A route that accepts the request and never answers (until the server stops).
  void Hang(const std::string& method, const std::string& path);
  /// Hands one piece of a streamed body to the client; false once the client
  /// has gone or the server stops. An empty piece only asks that question.
  using StreamWrite = std::function<bool(std::string_view piece)>;
  /// A route answering `status` with a body that `body` writes as it goes
  /// (chunked, no length, the Range header not applied): a server that sends
  /// too much, or too slowly.
  void Stream(const std::string& method, const std::string& path,
              std::function<void(const StreamWrite&)> body, int status = 200);
  void Start();

  int port() const { return port_; }
  /// "http://127.0.0.1:<port>", or "https://..." in TLS mode.
  std::string url() const;
  std::vector<Request> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  bool tls_ = false;
};

/// A TCP listener on loopback that accepts connections and never answers.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  int port() const { return port_; }
  std::string url() const;

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<int> conns_;
  std::mutex mu_;
  bool stop_ = false;
};

/// A loopback listener standing in for an HTTP proxy: it logs the request
/// line of every connection it accepts and answers it with 502, so a test can
/// tell whether a client went through it.
class StubProxy {
 public:
  StubProxy();
  ~StubProxy();
  StubProxy(const StubProxy&) = delete;
  StubProxy& operator=(const StubProxy&) = delete;
  int port() const { return port_; }
  std::string url() const;
  /// The first line of each request received, in order.
  std::vector<std::string> requests() const;

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  bool stop_ = false;
};

/// An isolated tmux server: TMUX_TMPDIR points at a private folder and TMUX is
/// unset for the scope, so every tmux run by the test (or its children) talks
/// to this server only; the server is killed at teardown.
class TmuxServer {
 public:
  TmuxServer();
  ~TmuxServer();
  /// Runs tmux with the arguments; returns standard output, or nullopt on failure.
  std::optional<std::string> Run(const std::vector<std::string>& args) const;
  /// The window names of the session named exactly `session`, in index order.
  std::vector<std::string> Windows(const std::string& session) const;
  const std::string& tmpdir() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv tmpdir_env_;
  ScopedEnv tmux_env_;
};

/// Runs a program (argv[0] looked up on PATH) and returns its exit status and
/// combined output; for test set-up, not for code under test.
struct Ran {
  int status = -1;
  std::string out;
};
Ran RunCmd(const std::vector<std::string>& argv, const std::string& stdin_data = "");

/// What a shell line did: /bin/sh's exit status and output, and every run of
/// the fake programs it started, in order.
struct ShellRun {
  int status = -1;
  std::string output;
  struct Call {
    std::string name;
    std::vector<std::string> args;  ///< arguments after the program name
  };
  std::vector<Call> calls;

  /// The arguments of the one run of `program`; nullopt unless it ran exactly once.
  std::optional<std::vector<std::string>> ArgsOf(const std::string& program) const;
};

/// Runs `line` with /bin/sh -c on a PATH of its own where each name in
/// `programs` is a fake that logs its arguments, and where "sg" (unless
/// listed) behaves like the real one for "sg GROUP -c TEXT": it logs its
/// arguments and hands TEXT to /bin/sh. This proves what argument vector a
/// rendered command line really delivers, quoting and all.
ShellRun RunShellLine(const std::string& line, const std::vector<std::string>& programs);

/// Expects a guarded runner's refusal: nothing ran (not successful, ExitCode
/// -1, Duration 0, no output), with this command text and refusal text.
void ExpectRefused(const sys::CmdResult& r, const std::string& command, const std::string& err);

/// Arguments every guarded runner refuses before anything runs: a blank,
/// shell punctuation, command substitution, a line feed, a NUL, a non-ASCII
/// letter, a quote and a glob.
const std::vector<std::string>& HostileArgs();

/// A free TCP port on loopback at the moment of asking.
int FreePort();

/// Polls `pred` every 10 ms until it holds or `limit` passes.
bool Eventually(const std::function<bool()>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace varnex::testkit
