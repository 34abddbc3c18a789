// A stand-in for the model server image, for the tests against a real Docker
// engine on hosts without a GPU or a registry. One statically linked program
// that acts by the name it is called under:
//
//   vllm serve MODEL [--host H] [--port P] [--served-model-name N] [...]
//       prints a few startup lines and answers "/health", "/v1/models" and
//       "/v1/chat/completions" like the OpenAI-compatible server; with
//       STANDIN_FAIL=<word> in its environment it prints one line and
//       "RuntimeError: stand-in told to fail (<word>)" and exits 1 instead;
//   python -c CODE
//       answers the two metadata questions asked of the image (the vLLM
//       version with its package file, and the quantisation methods);
//   bash -lc 'python -c "CODE" 2>/dev/null'
//       hands such a line to the python stand-in;
//   bash -lc SCRIPT
//       with one of the model store's container scripts, does what it does
//       (modelstore.cpp).
//
// Everything else exits 127 with a line on standard error.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "tools/standin/modelstore.hpp"

namespace {

using Json = nlohmann::ordered_json;

// Printed by the version answer and by the startup lines of `vllm serve`. The tests spell out the
// expected text themselves, so a change here needs the same change there.
constexpr std::string_view kVersion = "0.10.1+standin";
constexpr std::string_view kPackageFile = "/usr/local/lib/python3/dist-packages/vllm/__init__.py";
constexpr std::string_view kQuantMethods = "fp8 auto-round compressed-tensors awq gptq";
// Limits on what one client can make the server buffer. The head limit is tested only while the
// blank line that ends the head has not been found; the body limit is tested on the declared
// length, before the body is waited for.
constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxBody = 1024 * 1024;

// Set by the signal handler and read by the accept loop in Vllm. `volatile sig_atomic_t` is a type
// a handler may portably write; logging and closing the socket are left to the loop, because stdio
// must not be used inside a handler.
volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

int Unsupported(std::string_view prog, std::string_view what) {
  // A string_view need not end in a null byte, so its length goes in through "%.*s", which takes
  // an int.
  std::fprintf(stderr, "%.*s (stand-in): unsupported %.*s\n", int(prog.size()), prog.data(),
               int(what.size()), what.data());
  // The status a shell gives for a command it cannot find.
  return 127;
}

void Line(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  // Docker's log stream is a pipe: every line must reach it at once.
  std::fflush(stdout);
}

// ---- python ----------------------------------------------------------------

int Python(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[0] != "-c") return Unsupported("python", "arguments");
  const std::string& code = args[1];
  // The code is not run, only searched for marker words. Both must be present; code with just one
  // of them goes on to the next test and is refused there unless it names the quantisation
  // methods.
  if (code.find("import vllm") != std::string::npos &&
      code.find("__version__") != std::string::npos) {
    Line(std::string(kVersion));
    Line(std::string(kPackageFile));
    return 0;
  }
  if (code.find("QUANTIZATION_METHODS") != std::string::npos) {
    Line(std::string(kQuantMethods));
    return 0;
  }
  return Unsupported("python", "code");
}

// ---- bash ------------------------------------------------------------------

int Bash(const std::vector<std::string>& args) {
  if (args.size() != 2 || (args[0] != "-lc" && args[0] != "-c")) {
    return Unsupported("bash", "arguments");
  }
  // A status of 0 or more means the script was recognised and has been played, so even a failing
  // one ends here. Only -1 lets the line go on to the python shape below.
  if (int status = standin::ModelStoreScript(args[1]); status >= 0) return status;
  // Otherwise only the one shape of line the image is asked to run.
  const std::string_view line = args[1];
  constexpr std::string_view head = "python -c \"";
  constexpr std::string_view tail = "\" 2>/dev/null";
  // The length test comes first because the head and tail must not overlap: they are 11 and 13
  // bytes, so a line under 24 bytes is refused, and the subtraction for the tail cannot wrap below
  // zero. Since the tail must end the line, a probe followed by "; id" is refused too.
  if (line.size() < head.size() + tail.size() || line.substr(0, head.size()) != head ||
      line.substr(line.size() - tail.size()) != tail) {
    return Unsupported("bash", "line");
  }
  // Just the text between the quotes is kept. No shell unescaping is done, so a backslash in the
  // code reaches Python() as it stands.
  std::string code(line.substr(head.size(), line.size() - head.size() - tail.size()));
  return Python({"-c", code});
}

// ---- vllm ------------------------------------------------------------------

struct Serve {
  std::string model;
  // Empty until the options are read; Vllm then falls back to `model`. Chat compares the requested
  // model with this name, not with `model`.
  std::string served;  // the name the model is listed under
  std::string host = "0.0.0.0";
  int port = 8000;
  // 0 means not given, and the field is then left out of the model listing.
  int max_model_len = 0;
};

struct Request {
  std::string method;
  std::string target;
  std::string body;
};

struct Response {
  int status = 200;
  std::string reason = "OK";
  std::string body;
};

std::string Reply(std::string_view question) {
  // The answer a model gives to "Reply with exactly: X" is X.
  constexpr std::string_view ask = "Reply with exactly: ";
  // The first occurrence counts, and everything after it is the answer, to the end of the message.
  // A question without the phrase gets the fixed sentence.
  auto at = question.find(ask);
  if (at == std::string_view::npos) return "This is the stand-in model server.";
  return std::string(question.substr(at + ask.size()));
}

Response Chat(const Serve& s, const std::string& body) {
  // The last argument turns exceptions off, so a malformed body comes back as a discarded value
  // and gets a 400 instead of ending the server. The shape is checked before the model name: a
  // body with the right model but no messages is a 400, not a 404.
  Json req = Json::parse(body, nullptr, false);
  if (req.is_discarded() || !req.is_object() || !req.contains("messages") ||
      !req["messages"].is_array()) {
    return {400, "Bad Request", R"({"object":"error","message":"invalid request body"})"};
  }
  std::string model = req.value("model", std::string());
  if (model != s.served) {
    Json err = {{"object", "error"},
                {"message", "The model `" + model + "` does not exist."},
                {"type", "NotFoundError"},
                {"code", 404}};
    return {404, "Not Found", err.dump()};
  }
  std::string question;
  // Each later user message overwrites the earlier one, so the last one with string content is
  // answered. System messages and content given as a list of parts are passed over; if nothing is
  // left, the question is empty and Reply gives its fixed sentence.
  for (const auto& m : req["messages"]) {
    if (m.is_object() && m.value("role", std::string()) == "user" && m.contains("content") &&
        m["content"].is_string()) {
      question = m["content"].get<std::string>();
    }
  }
  std::string answer = Reply(question);
  Json out = {{"id", "chatcmpl-standin"},
              {"object", "chat.completion"},
              {"created", std::time(nullptr)},
              {"model", s.served},
              {"choices", Json::array({Json{{"index", 0},
                                            {"message",
                                             {{"role", "assistant"},
                                              {"content", answer},
                                              {"reasoning_content", nullptr},
                                              {"tool_calls", Json::array()}}},
                                            {"logprobs", nullptr},
                                            {"finish_reason", "stop"}}})},
              {"usage",
               {{"prompt_tokens", int(question.size() / 4 + 1)},
                {"total_tokens", int((question.size() + answer.size()) / 4 + 2)},
                {"completion_tokens", int(answer.size() / 4 + 1)}}}};
  return {200, "OK", out.dump()};
}

Response Route(const Serve& s, const Request& r) {
  // The query is cut off before matching, so "/health?probe=1" is routed as "/health". Without a
  // "?" find() gives npos and the whole target is kept.
  std::string path = r.target.substr(0, r.target.find('?'));
  if (path == "/health") {
    // The method is tested only once the path has matched, so a known path with the wrong method
    // is a 405 and an unknown path is a 404 whatever the method.
    if (r.method != "GET") return {405, "Method Not Allowed", R"({"detail":"Method Not Allowed"})"};
    return {200, "OK", ""};
  }
  if (path == "/v1/models") {
    if (r.method != "GET") return {405, "Method Not Allowed", R"({"detail":"Method Not Allowed"})"};
    // `id` is the served name a client has to send back in chat requests, while `root` keeps the
    // model argument even when the two differ.
    Json model = {{"id", s.served},     {"object", "model"}, {"created", std::time(nullptr)},
                  {"owned_by", "vllm"}, {"root", s.model},   {"parent", nullptr}};
    if (s.max_model_len > 0) model["max_model_len"] = s.max_model_len;
    Json out = {{"object", "list"}, {"data", Json::array({model})}};
    return {200, "OK", out.dump()};
  }
  if (path == "/v1/chat/completions") {
    if (r.method != "POST")
      return {405, "Method Not Allowed", R"({"detail":"Method Not Allowed"})"};
    return Chat(s, r.body);
  }
  return {404, "Not Found", R"({"detail":"Not Found"})"};
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // Without MSG_NOSIGNAL a client that has hung up would raise SIGPIPE, which ends the process
    // by default. send() may take only part of the data, so the view is moved forward by what was
    // sent until it is empty.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

// Reads one request; false when the peer sent none or broke the rules.
bool ReadRequest(int fd, Request& req) {
  std::string buf;
  char chunk[4096];
  size_t head_end = std::string::npos;
  size_t want = 0;
  // Each round works on what is buffered before it asks for more, since one recv() may bring the
  // head and the body together. `head_end` stays npos until the blank line is found; from then on
  // only `want`, the full size of the request, decides when to stop.
  for (;;) {
    if (head_end == std::string::npos) {
      head_end = buf.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::string head = buf.substr(0, head_end);
        auto line_end = head.find("\r\n");
        std::string first = head.substr(0, line_end);
        auto sp1 = first.find(' ');
        auto sp2 = first.find(' ', sp1 + 1);
        // The request line needs two spaces, as in "GET /health HTTP/1.1". What follows the second
        // one, the protocol version, is not looked at.
        if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
        req.method = first.substr(0, sp1);
        req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        size_t length = 0;
        // `at` is the offset of the "\r\n" before the next header line, so the line starts two
        // bytes further on. A head with nothing but the request line has npos here and skips the
        // loop, which leaves the length at 0.
        for (size_t at = line_end; at != std::string::npos && at < head.size();) {
          size_t start = at + 2;
          size_t next = head.find("\r\n", start);
          std::string h = head.substr(start, next == std::string::npos ? next : next - start);
          auto colon = h.find(':');
          if (colon != std::string::npos) {
            std::string name = h.substr(0, colon);
            // Header names are case-insensitive in HTTP. The cast matters because tolower() is
            // undefined for negative char values.
            for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
            // strtoul skips the blank after the colon and saturates on overflow, so an oversized
            // number still fails the limit below. If the header is repeated, the last one counts.
            if (name == "content-length") length = std::strtoul(h.c_str() + colon + 1, nullptr, 10);
          }
          at = next;
        }
        if (length > kMaxBody) return false;
        // Four bytes for the blank line: a head of 100 bytes with a body of 20 makes `want` 124.
        want = head_end + 4 + length;
      } else if (buf.size() > kMaxHead) {
        return false;
      }
    }
    if (head_end != std::string::npos && buf.size() >= want) {
      // Bytes beyond `want` are dropped, so a second request sent on the same connection is not
      // answered.
      req.body = buf.substr(head_end + 4, want - head_end - 4);
      return true;
    }
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // 0 is a peer that closed early; a negative value includes the receive timeout set in Handle.
    // Either way the request is incomplete.
    if (n <= 0) return false;
    buf.append(chunk, size_t(n));
  }
}

std::string PeerText(const sockaddr_storage& peer) {
  // Stays "?" with port 0 for any address family other than the two below.
  char addr[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (peer.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
    ::inet_ntop(AF_INET, &in->sin_addr, addr, sizeof addr);
    port = ntohs(in->sin_port);
  } else if (peer.ss_family == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(&peer);
    ::inet_ntop(AF_INET6, &in->sin6_addr, addr, sizeof addr);
    port = ntohs(in->sin6_port);
  }
  return std::string(addr) + ":" + std::to_string(port);
}

void Handle(const Serve& s, int fd, const sockaddr_storage& peer) {
  // A client that stalls must not hold the server up for long.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  Request req;
  // Nothing is sent or logged for a request that could not be read; the caller closes the
  // connection.
  if (!ReadRequest(fd, req)) return;
  Response r = Route(s, req);
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + r.reason + "\r\n";
  out += "content-type: application/json\r\n";
  // The length is that of the body alone, 0 for "/health". Together with "connection: close" it
  // tells the client where the answer ends and not to reuse the connection, since one request is
  // served per connection.
  out += "content-length: " + std::to_string(r.body.size()) + "\r\n";
  out += "connection: close\r\n\r\n";
  out += r.body;
  WriteAll(fd, out);
  // The tests look for this access line in the output, so its wording is part of what they check.
  Line("INFO:     " + PeerText(peer) + " - \"" + req.method + " " + req.target + " HTTP/1.1\" " +
       std::to_string(r.status) + " " + r.reason);
}

int Listen(const Serve& s) {
  sockaddr_storage addr{};
  socklen_t len = 0;
  int family = AF_INET;
  auto* in4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
  // The host is tried as IPv4 first, then as IPv6. Names such as "localhost" are not resolved and
  // end in the error below.
  if (::inet_pton(AF_INET, s.host.c_str(), &in4->sin_addr) == 1) {
    in4->sin_family = AF_INET;
    in4->sin_port = htons(uint16_t(s.port));
    len = sizeof *in4;
  } else if (::inet_pton(AF_INET6, s.host.c_str(), &in6->sin6_addr) == 1) {
    family = AF_INET6;
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(uint16_t(s.port));
    len = sizeof *in6;
  } else {
    std::fprintf(stderr, "ERROR: --host %s is not a numeric address\n", s.host.c_str());
    return -1;
  }
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // SO_REUSEADDR lets a restarted server take its port again while old connections linger in
  // TIME_WAIT. It does not take a port from another listening socket on Linux, so that still fails
  // in bind().
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Connections queue in the backlog while Handle is busy with another, since the server works on
  // one at a time. The message keeps the form "could not bind on host:port", which the tests
  // search for.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 64) != 0) {
    std::fprintf(stderr, "ERROR: [Errno %d] could not bind on %s:%d: %s\n", errno, s.host.c_str(),
                 s.port, std::strerror(errno));
    ::close(fd);
    return -1;
  }
  return fd;
}

int Vllm(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[0] != "serve" || args[1].empty() || args[1][0] == '-') {
    std::fprintf(stderr, "usage: vllm serve MODEL [options]\n");
    return 2;
  }
  Serve s;
  s.model = args[1];
  // Options the program does not know are skipped along with their values, as each is just another
  // argument that matches nothing. An option that ends the line without its value is skipped as
  // well.
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--host" && has_value) {
      s.host = args[++i];
    } else if (a == "--port" && has_value) {
      char* end = nullptr;
      long p = std::strtol(args[++i].c_str(), &end, 10);
      // The whole text must be a number: "80x" stops before its end, and an empty value gives 0,
      // which is out of range.
      if (!end || *end != '\0' || p < 1 || p > 65535) {
        std::fprintf(stderr, "ERROR: --port %s is not a port\n", args[i].c_str());
        return 2;
      }
      s.port = int(p);
    } else if (a == "--served-model-name" && has_value) {
      s.served = args[++i];
    } else if (a == "--max-model-len" && has_value) {
      s.max_model_len = std::atoi(args[++i].c_str());
    }
  }
  if (s.served.empty()) s.served = s.model;
  // Told to fail (STANDIN_FAIL=<word> in the container's environment): a
  // server that ends at once with its reason, as one missing its card does.
  if (const char* fail = std::getenv("STANDIN_FAIL"); fail != nullptr && *fail != '\0') {
    // This line goes to standard output and the reason to standard error, both before Listen, so a
    // server told to fail does not touch the port.
    Line("INFO vllm stand-in " + std::string(kVersion) + ": serving model " + s.model);
    std::fprintf(stderr, "RuntimeError: stand-in told to fail (%s)\n", fail);
    return 1;
  }

  Line("INFO vllm stand-in " + std::string(kVersion) + ": serving model " + s.model + " as " +
       s.served);
  // The handlers are in place before the port is opened. They matter in a container, where the
  // kernel ignores SIGTERM for process 1 unless it has installed a handler.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  int fd = Listen(s);
  if (fd < 0) return 1;
  Line("INFO:     Started server process [" + std::to_string(::getpid()) + "]");
  // Printed after Listen has succeeded, so from this line on a client can connect, even if the
  // loop has not yet started.
  Line("INFO:     Application startup complete.");
  Line("INFO:     Uvicorn running on http://" + s.host + ":" + std::to_string(s.port) +
       " (Press CTRL+C to quit)");
  while (!g_stop) {
    pollfd p{fd, POLLIN, 0};
    // The 200 ms limit bounds how long a stop can go unseen when the signal lands between the loop
    // test and poll(). A timeout and an interrupted poll() both go back to that test.
    int ready = ::poll(&p, 1, 200);
    if (ready <= 0) continue;
    sockaddr_storage peer{};
    socklen_t plen = sizeof peer;
    int conn = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC);
    if (conn < 0) continue;
    Handle(s, conn, peer);
    ::close(conn);
  }
  Line("INFO:     Shutting down");
  ::close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view prog = argv[0];
  // Only the last path component chooses the role, so "/usr/bin/vllm" and a link named "vllm" act
  // alike.
  if (auto slash = prog.rfind('/'); slash != std::string_view::npos) prog.remove_prefix(slash + 1);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (prog == "vllm") return Vllm(args);
  if (prog == "python" || prog == "python3") return Python(args);
  if (prog == "bash") return Bash(args);
  return Unsupported(prog, "program name");
}
