/*
 * Builds the throwaway surroundings a test runs in: folders, environment variables, a PATH of fake
 * programs, loopback servers and a private tmux server, each set up in a constructor and undone in
 * the destructor. The fakes are generated shell scripts that append to one journal file, which is
 * parsed again on each query, so results cross process boundaries through the file system rather
 * than through memory. The servers work on threads of their own and share a stop flag and their
 * logs with the test under a mutex; teardown sets the flag first, then wakes the blocked thread,
 * then joins it. Objects that change the environment act on the whole process, so they have to be
 * nested and released in reverse order.
 */
#include "internal/testkit/testkit.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "internal/sys/files.hpp"
#include "internal/sys/process.hpp"
#include "internal/sys/text.hpp"

namespace fs = std::filesystem;

namespace varnex::testkit {
namespace {

// A socket listening on a loopback port the kernel picks; the port goes to
// `port`. Throws when it cannot listen.
int ListenLoopback(int* port) {
  // A failed socket call needs no check of its own: bind on -1 fails and ends in the same throw.
  // The port stays 0 in the zeroed address, which asks the kernel to choose one.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    throw std::runtime_error("cannot listen");
  }
  // Only the kernel knows the chosen port, so it is read back from the bound socket.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

// Connects to the loopback `port` once, so that a thread blocked in accept
// on it wakes.
void WakeAccept(int port) {
  // The connection carries no data and is closed at once; what matters is that accept returns,
  // after which the thread looks at its stop flag.
  int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::close(c);
}

void WriteExecutable(const std::string& path, const std::string& text) {
  // The name may already be a link to a real system tool (LinkSystem):
  // writing through it would overwrite that tool, so the link goes first.
  std::error_code ec;
  fs::remove(path, ec);
  {
    // The inner block closes the stream before the script can be run: its text is flushed by then,
    // and Linux refuses to execute a file that is still open for writing.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
  }
  fs::permissions(path, fs::perms(0755));
}

// Journal records: name and arguments each followed by \037, then the
// working directory, \036 and a line feed.
std::vector<std::pair<std::string, FakeCall>> ReadJournal(const std::string& path) {
  // For example, "docker\037ps\037/tmp/x\036\n" splits into three fields: the name "docker", the
  // single argument "ps" and the working directory "/tmp/x". A fake run without arguments still
  // has two fields, name and directory.
  std::vector<std::pair<std::string, FakeCall>> out;
  auto text = sys::ReadFile(path);
  // The first fake to run creates the journal, so a missing file simply means no calls yet.
  if (!text.ok()) return out;
  size_t pos = 0;
  while (pos < text->size()) {
    size_t end = text->find("\036\n", pos);
    // A last record without its terminator is still being written; it is left out rather than
    // returned cut short.
    if (end == std::string::npos) break;
    std::string rec = text->substr(pos, end - pos);
    pos = end + 2;
    auto fields = sys::Split(rec, "\037");
    if (fields.size() < 2) continue;
    FakeCall call;
    call.cwd = fields.back();
    call.argv.assign(fields.begin() + 1, fields.end() - 1);
    out.emplace_back(fields[0], std::move(call));
  }
  return out;
}

}  // namespace

std::string SourceDir() { return VARNEX_SOURCE_DIR; }
std::string TestdataPath(const std::string& rel) { return SourceDir() + "/testdata/" + rel; }
// The pieces are joined by the compiler, so the build has to define VARNEX_BINARY_DIR as a string
// literal.
std::string VarnexBinary() { return VARNEX_BINARY_DIR "/cmd/varnex/varnex"; }

TempDir::TempDir() {
  // An empty TMPDIR counts as unset. mkdtemp replaces the X's inside tmpl itself, which is why the
  // buffer must be writable and is kept as the path afterwards.
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/varnex-test-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave folders without write permission behind.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Rights are added before the iterator moves on, because the next increment opens this folder
    // to descend into it. Links are passed over since changing permissions follows them and would
    // alter a folder outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

std::string TempDir::Path(const std::string& rel) const { return path_ + "/" + rel; }

std::string TempDir::Write(const std::string& rel, const std::string& content, mode_t mode) const {
  std::string p = Path(rel);
  fs::create_directories(fs::path(p).parent_path());
  {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << content;
  }
  // Set explicitly after the content is written, so the umask has no say in the result and a mode
  // without write permission does not hinder the writing.
  fs::permissions(p, fs::perms(mode));
  return p;
}

std::string TempDir::Mkdir(const std::string& rel) const {
  std::string p = Path(rel);
  fs::create_directories(p);
  return p;
}

std::string TempDir::Read(const std::string& rel) const {
  auto r = sys::ReadFile(Path(rel));
  // A missing or unreadable file gives the same "" as an empty one; Exists tells a missing file
  // apart.
  return r.ok() ? *r : std::string();
}

bool TempDir::Exists(const std::string& rel) const { return sys::PathExists(Path(rel)); }

namespace {

// Walks depth first, carrying the path relative to root as the key: with rel "a" and an entry "b",
// the key is "a/b". Folders get no entry themselves, so an empty one, or one that cannot be
// listed, leaves no trace in the map.
void AddFilesBelow(const std::string& root, const std::string& rel,
                   std::map<std::string, std::string>& out) {
  auto names = sys::ListDir(rel.empty() ? root : root + "/" + rel);
  if (!names.ok()) return;
  for (const auto& name : *names) {
    const std::string sub = rel.empty() ? name : rel + "/" + name;
    const std::string path = root + "/" + sub;
    // Tested before IsDir so that a link to a folder is not entered; a link back to a parent would
    // otherwise recurse without end.
    if (sys::IsSymlink(path)) continue;
    if (sys::IsDir(path)) {
      AddFilesBelow(root, sub, out);
    } else {
      out[sub] = sys::ReadFile(path).value_or("<unreadable>");
    }
  }
}

}  // namespace

std::map<std::string, std::string> FilesBelow(const std::string& root) {
  std::map<std::string, std::string> out;
  AddFilesBelow(root, "", out);
  return out;
}

namespace {

// The write step at which the writer of a forked child stops itself for good,
// counted from 0 over all its writes; -1: never. Set in the child only.
int g_kill_at = -1;
// Hook calls seen so far. It is compared before being incremented, so a g_kill_at of 0 stops the
// child at its first step, and -1 matches no step.
int g_steps = 0;

void KillAtTheChosenStep(sys::WriteStep, const std::string&) {
  if (g_steps++ == g_kill_at) ::raise(SIGKILL);
}

}  // namespace

// Forking gives `write` a copy of the process to die in: the hook and counters change in the child
// only, while files it leaves half written stay on disk for the parent to examine. SIGKILL runs no
// destructors or handlers, so nothing tidies up first, just as in a real crash.
bool KilledAtWriteStep(int step, const std::function<void()>& write) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    g_kill_at = step;
    g_steps = 0;
    sys::SetWriteStepHook(KillAtTheChosenStep);
    // If this returns, the chosen step was not reached. The child then leaves through _exit, which
    // skips exit handlers and stdio flushing, so output buffered by the parent before the fork is
    // not printed twice.
    write();
    ::_exit(0);
  }
  int status = 0;
  // A signal arriving in the parent can interrupt the wait; giving up then would leave the child
  // unreaped and status unset.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is copied before the change, since setenv may invalidate the pointer from
  // getenv. old_ stays nullopt for a variable that was unset, which keeps that case apart from one
  // set to "".
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedFileSizeLimit::ScopedFileSizeLimit(size_t bytes) {
  // Ignored before the limit drops, so no write can meet the cap while the signal still kills the
  // process.
  old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_FSIZE, &lim) != 0) throw std::runtime_error("getrlimit RLIMIT_FSIZE");
  old_soft_ = lim.rlim_cur;
  // Only the soft limit moves, so an unprivileged process can raise it again later. A value above
  // the hard limit makes setrlimit fail, and the constructor throws.
  lim.rlim_cur = bytes;
  if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) throw std::runtime_error("setrlimit RLIMIT_FSIZE");
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
  // Undone in reverse: the limit goes back first, and only then can SIGXFSZ act as before.
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_FSIZE, &lim) == 0) {
    lim.rlim_cur = old_soft_;
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  std::signal(SIGXFSZ, old_handler_);
}

FakePath::FakePath(std::vector<std::string> system_tools) {
  bin_ = dir_.Mkdir("bin");
  log_dir_ = dir_.Mkdir("log");
  for (const auto& t : system_tools) LinkSystem(t);
  // From here on the process and its children find programs in bin_ only. LinkSystem searches
  // fixed folders instead of PATH, so it keeps working after this change.
  path_env_ = std::make_unique<ScopedEnv>("PATH", bin_);
  log_env_ = std::make_unique<ScopedEnv>("VARNEX_FAKE_LOG", log_dir_);
}

// Members are destroyed in reverse order of declaration, so both variables are restored before
// dir_ deletes the folder they point to.
FakePath::~FakePath() = default;

void FakePath::LinkSystem(const std::string& name) {
  for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
    std::string real = std::string(dir) + "/" + name;
    if (::access(real.c_str(), X_OK) == 0) {
      std::error_code ec;
      // Creating a link fails when the name exists, so an earlier fake or link of that name is
      // removed first. The first folder in the list that has the tool wins.
      fs::remove(bin_ + "/" + name, ec);
      fs::create_symlink(real, bin_ + "/" + name);
      return;
    }
  }
  throw std::runtime_error("system tool not found: " + name);
}

void FakePath::Add(const std::string& name, const FakeProgram& p) {
  std::string s = "#!/bin/sh\n";
  // The record goes to the journal in one write, so fakes running at the
  // same time (the two ends of a pipe) never interleave their records.
  s += "varnex_rec=$(printf '%s\\037' " + sys::ShellQuote(name) +
       " \"$@\"; printf '%s\\036' \"$PWD\")\n";
  // Command substitution strips trailing line feeds, but the record ends in \036, so line feeds
  // inside arguments survive. The line feed added here completes the "\036\n" that ReadJournal
  // looks for.
  s += "printf '%s\\n' \"$varnex_rec\" >> " + sys::ShellQuote(log_dir_ + "/journal") + "\n";
  // cat is named by its full path because PATH may hold no cat, or a fake one. Repeated runs
  // append to the same file.
  if (p.capture_stdin)
    s += "/bin/cat >> " + sys::ShellQuote(log_dir_ + "/" + name + ".stdin") + "\n";
  if (!p.out.empty()) s += "printf '%s' " + sys::ShellQuote(p.out) + "\n";
  if (!p.err.empty()) s += "printf '%s' " + sys::ShellQuote(p.err) + " >&2\n";
  // Runs after the call is logged and the output printed. Lines that exit or exec on their own
  // take precedence over exit_code.
  s += p.then;
  if (!p.then.empty() && p.then.back() != '\n') s += "\n";
  s += "exit " + std::to_string(p.exit_code) + "\n";
  WriteExecutable(bin_ + "/" + name, s);
}

// Unlike Add, this writes no journal record by itself, so Calls and Journal show nothing for such
// a script unless its body appends one. A body starting with "#!" keeps its own interpreter.
void FakePath::AddScript(const std::string& name, const std::string& body) {
  std::string s = body.starts_with("#!") ? body : "#!/bin/sh\n" + body;
  WriteExecutable(bin_ + "/" + name, s);
}

std::vector<FakeCall> FakePath::Calls(const std::string& name) const {
  std::vector<FakeCall> out;
  for (auto& [n, call] : ReadJournal(log_dir_ + "/journal")) {
    if (n == name) out.push_back(call);
  }
  return out;
}

std::vector<std::string> FakePath::Journal() const {
  std::vector<std::string> out;
  for (auto& [n, call] : ReadJournal(log_dir_ + "/journal")) out.push_back(sys::CommandText(n, call.argv));
  return out;
}

std::string FakePath::Stdin(const std::string& name) const {
  auto r = sys::ReadFile(log_dir_ + "/" + name + ".stdin");
  return r.ok() ? *r : std::string();
}

// `server` must be declared before `srv`, which is bound to the object it owns. `mu` guards
// `stopping` and `requests`, which both the test and the handler threads use.
struct HttpServer::Impl {
  std::unique_ptr<httplib::Server> server;
  httplib::Server& srv;
  explicit Impl(std::unique_ptr<httplib::Server> s) : server(std::move(s)), srv(*server) {}
  std::thread thread;
  mutable std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  std::vector<Request> requests;
};

HttpServer::HttpServer() : impl_(std::make_unique<Impl>(std::make_unique<httplib::Server>())) {}

HttpServer::HttpServer(const TestCA& tls)
    : impl_(std::make_unique<Impl>(std::make_unique<httplib::SSLServer>(
          tls.cert_file().c_str(), tls.key_file().c_str()))),
      tls_(true) {
  if (!impl_->srv.is_valid()) throw std::runtime_error("cannot load the test server certificate");
}

HttpServer::~HttpServer() {
  {
    // Waiting handlers have to be released before the join: a route made by Hang returns only once
    // `stopping` is set, and the serving thread does not finish while a handler is running.
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  impl_->srv.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void HttpServer::Route(const std::string& method, const std::string& path, Handler h) {
  std::string pattern;
  // The library reads route patterns as regular expressions, so special characters are escaped to
  // match literally: "/a.b" becomes "/a\.b" and no longer matches "/axb".
  for (char c : path) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  Impl* impl = impl_.get();
  auto fn = [impl, h](const httplib::Request& req, httplib::Response& res) {
    Request r{req.method, req.path, req.body, {}, req.target};
    for (const auto& [k, v] : req.headers) r.headers[k] = v;
    {
      // The lock covers the logging only. Hang's handler takes the same mutex, so holding it
      // across h(r) would deadlock, and a handler could not call requests() either.
      std::lock_guard<std::mutex> lock(impl->mu);
      impl->requests.push_back(r);
    }
    HttpServer::Response reply = h(r);
    // The library cuts the body to the asked range whatever the status; a
    // whole-body 200 therefore goes out as the 206 it then is.
    res.status = reply.status == 200 && !req.ranges.empty() ? 206 : reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    res.set_content(reply.body, reply.content_type);
  };
  if (method == "GET") {
    impl_->srv.Get(pattern, fn);
  } else if (method == "POST") {
    impl_->srv.Post(pattern, fn);
  } else if (method == "PUT") {
    impl_->srv.Put(pattern, fn);
  } else if (method == "DELETE") {
    impl_->srv.Delete(pattern, fn);
  } else {
    throw std::runtime_error("unsupported method " + method);
  }
}

void HttpServer::Reply(const std::string& method, const std::string& path, Response r) {
  Route(method, path, [r](const Request&) { return r; });
}

void HttpServer::Hang(const std::string& method, const std::string& path) {
  Impl* impl = impl_.get();
  Route(method, path, [impl](const Request&) {
    std::unique_lock<std::mutex> lock(impl->mu);
    // The predicate covers spurious wake-ups and also a request that gets here after stopping
    // began, which returns at once instead of missing the notification. The lock is released while
    // waiting, so other requests are still logged.
    impl->cv.wait(lock, [impl] { return impl->stopping; });
    return HttpServer::Response{};
  });
}

void HttpServer::Stream(const std::string& method, const std::string& path,
                        std::function<void(const StreamWrite&)> body, int status) {
  if (method != "GET") throw std::runtime_error("a streamed route answers GET only");
  std::string pattern;
  for (char c : path) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  Impl* impl = impl_.get();
  impl_->srv.Get(pattern, [impl, body, status](const httplib::Request& req,
                                               httplib::Response& res) {
    Request r{req.method, req.path, req.body, {}, req.target};
    for (const auto& [k, v] : req.headers) r.headers[k] = v;
    {
      std::lock_guard<std::mutex> lock(impl->mu);
      impl->requests.push_back(r);
    }
    res.status = status;
    res.set_chunked_content_provider(
        "application/octet-stream", [impl, body](size_t, httplib::DataSink& sink) {
          // `write` refers to the sink of this one call, so `body` must not keep it after
          // returning.
          StreamWrite write = [impl, &sink](std::string_view piece) {
            {
              std::lock_guard<std::mutex> lock(impl->mu);
              if (impl->stopping) return false;
            }
            if (!sink.is_writable()) return false;
            // An empty piece is answered without being sent, because a zero-length chunk would
            // mark the end of a chunked body.
            return piece.empty() || sink.write(piece.data(), piece.size());
          };
          // The whole body is produced in this single call, after which done() sends the closing
          // chunk. A `body` that ignores a false from `write` and loops on would hold up the
          // server's teardown.
          body(write);
          sink.done();
          return true;
        });
  });
}

void HttpServer::Start() {
  // Binding happens on the caller's thread, so a failure is thrown here and port_ is known before
  // anything is served. The wait below makes sure the server is running by the time Start returns.
  port_ = impl_->srv.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind the test HTTP server");
  impl_->thread = std::thread([this] { impl_->srv.listen_after_bind(); });
  while (!impl_->srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string HttpServer::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<HttpServer::Request> HttpServer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

SilentServer::SilentServer() {
  fd_ = ListenLoopback(&port_);
  thread_ = std::thread([this] {
    while (true) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // The flag is checked after accept returns, under the lock, so the connection made by
      // WakeAccept is closed and ends the loop. Others are kept open in conns_: closing one would
      // show the client an end of stream instead of silence.
      std::lock_guard<std::mutex> lock(mu_);
      if (stop_) {
        if (c >= 0) ::close(c);
        return;
      }
      if (c < 0) continue;
      conns_.push_back(c);
    }
  });
}

SilentServer::~SilentServer() {
  {
    // Set before the wake-up; otherwise the thread could treat it as an ordinary connection and
    // block in accept again.
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  ::shutdown(fd_, SHUT_RDWR);
  WakeAccept(port_);
  thread_.join();
  ::close(fd_);
  // Needs no lock, since the thread that fills conns_ has been joined.
  for (int conn : conns_) ::close(conn);
}

std::string SilentServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

StubProxy::StubProxy() {
  fd_ = ListenLoopback(&port_);
  thread_ = std::thread([this] {
    while (true) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (stop_) {
          if (c >= 0) ::close(c);
          return;
        }
      }
      if (c < 0) continue;
      // Read the head (bounded in time and size), then refuse the request.
      timeval tv{2, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string head;
      char buf[4096];
      // Ends at the blank line after the headers, at the size bound, or when recv reports a close,
      // an error or the timeout. Connections are served one after another, so a slow client delays
      // the next one.
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 64 * 1024) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Logged before the reply goes out, so a client that has seen the 502 finds its line in
        // requests(). A head without a line break is kept whole, and a client that sent nothing
        // adds "".
        requests_.push_back(head.substr(0, head.find("\r\n")));
      }
      constexpr std::string_view kReply =
          "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      // MSG_NOSIGNAL matters when the client has already gone: a plain send could raise SIGPIPE
      // and end the test program.
      [[maybe_unused]] ssize_t w = ::send(c, kReply.data(), kReply.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  });
}

StubProxy::~StubProxy() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  WakeAccept(port_);
  thread_.join();
  ::close(fd_);
}

std::string StubProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> StubProxy::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

TmuxServer::TmuxServer() : tmpdir_env_("TMUX_TMPDIR", dir_.path()), tmux_env_("TMUX", std::nullopt) {}

// The destructor body runs before the members are destroyed, so TMUX_TMPDIR still names the
// private folder and kill-server reaches that server, not the user's.
TmuxServer::~TmuxServer() { Run({"kill-server"}); }

std::optional<std::string> TmuxServer::Run(const std::vector<std::string>& args) const {
  // The full path keeps this working while a FakePath hides the system's tools.
  std::vector<std::string> argv = {"/usr/bin/tmux"};
  argv.insert(argv.end(), args.begin(), args.end());
  Ran r = RunCmd(argv);
  if (r.status != 0) return std::nullopt;
  return r.out;
}

std::vector<std::string> TmuxServer::Windows(const std::string& session) const {
  // "=": the session of exactly that name, never one that begins with it.
  auto out = Run({"list-windows", "-t", "=" + session, "-F", "#{window_name}"});
  std::vector<std::string> names;
  if (!out) return names;
  for (auto& line : sys::Split(*out, "\n")) {
    // Splitting after the final line feed leaves an empty piece, which is no window. A failed tmux
    // run gives an empty list as well.
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

Ran RunCmd(const std::vector<std::string>& argv, const std::string& stdin_data) {
  sys::ProcessSpec job;
  job.program = argv.at(0);
  job.args.assign(argv.begin() + 1, argv.end());
  if (!stdin_data.empty()) job.stdin_data = stdin_data;
  // 16 << 20 is 16 MiB, applied to each stream separately.
  job.stdout_cap = job.stderr_cap = 16 << 20;
  auto o = sys::RunProcess(sys::Context::Background().WithTimeout(std::chrono::seconds(60)), job);
  Ran r;
  // A program that did not exit by itself reports -1, which no real exit status equals. Its
  // standard error follows all of its standard output below, so the order between the two is lost.
  r.status = o.exited ? o.exit_status : -1;
  r.out = o.out + o.err;
  return r;
}

std::optional<std::vector<std::string>> ShellRun::ArgsOf(const std::string& program) const {
  std::optional<std::vector<std::string>> found;
  for (const auto& c : calls) {
    if (c.name != program) continue;
    if (found) return std::nullopt;
    found = c.args;
  }
  return found;
}

ShellRun RunShellLine(const std::string& line, const std::vector<std::string>& programs) {
  FakePath path;
  for (const auto& p : programs) path.Add(p, {});
  if (std::find(programs.begin(), programs.end(), "sg") == programs.end()) {
    // The real sg runs "-c TEXT" through /bin/sh under the group; only the
    // group change is left out.
    path.Add("sg",
             {.then = "[ \"$#\" -eq 3 ] && [ \"$2\" = -c ] || exit 97\nexec /bin/sh -c \"$3\""});
  }
  Ran r = RunCmd({"/bin/sh", "-c", line});
  ShellRun out;
  out.status = r.status;
  out.output = r.out;
  for (auto& [name, call] : ReadJournal(path.log_dir() + "/journal")) {
    out.calls.push_back({name, call.argv});
  }
  return out;
}

void ExpectRefused(const sys::CmdResult& r, const std::string& command, const std::string& err) {
  EXPECT_EQ(r.Command, command);
  EXPECT_EQ(r.Err, err);
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.ExitCode, -1);
  EXPECT_EQ(r.Duration.count(), 0);
  EXPECT_EQ(r.Stdout, "");
  EXPECT_EQ(r.Stderr, "");
}

const std::vector<std::string>& HostileArgs() {
  // The NUL entry is built with an explicit length, since a plain "\0" literal would convert to an
  // empty string.
  static const std::vector<std::string> args = {
      " ", ";id", "$(id)", "`id`", "\nid", std::string("\0", 1), "\xc3\xa9", "|id", "&", "'", "*"};
  return args;
}

// The port is released again before returning, so another process may take it before the caller
// binds it.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Tested before the deadline, so `pred` runs at least once even with a limit of zero, and once
    // more after the last sleep. The limit does not interrupt a `pred` that blocks.
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace varnex::testkit
