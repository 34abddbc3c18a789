#include "internal/sys/http.hpp"

// Only the types and constants of the header are used: the library itself is
// opened on the first request (see CurlLib), not linked.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>
#include <mutex>

#include "internal/sys/dynlib.hpp"
#include "internal/sys/text.hpp"

namespace varnex::sys {
namespace {

// The two ends of a request that ran out of time, as its error says them.
constexpr std::string_view kDeadlineText = "context deadline exceeded";
constexpr std::string_view kClientTimeoutText = "client timeout of ";

// libcurl and the libraries it needs (TLS, HTTP/2, IDN, LDAP, ...) cost tens
// of milliseconds to load and relocate. Most runs of the program never make a
// request, so the library is opened when the first request is made rather
// than at every start.
struct CurlLib {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  std::string error;  // why the library could not be used; "" when loaded
};

// The library, opened and initialised once for the process; it stays loaded.
const CurlLib& Curl() {
  static const CurlLib lib = [] {
    CurlLib l;
    void* h = OpenLibrary("libcurl.so.4", "libcurl", &l.error);
    if (h == nullptr) return l;
    const bool ok = BindSymbol(h, "curl_global_init", l.global_init) &&
                    BindSymbol(h, "curl_easy_init", l.easy_init) &&
                    BindSymbol(h, "curl_easy_cleanup", l.easy_cleanup) &&
                    BindSymbol(h, "curl_easy_setopt", l.easy_setopt) &&
                    BindSymbol(h, "curl_easy_getinfo", l.easy_getinfo) &&
                    BindSymbol(h, "curl_easy_strerror", l.easy_strerror) &&
                    BindSymbol(h, "curl_multi_init", l.multi_init) &&
                    BindSymbol(h, "curl_multi_cleanup", l.multi_cleanup) &&
                    BindSymbol(h, "curl_multi_add_handle", l.multi_add_handle) &&
                    BindSymbol(h, "curl_multi_remove_handle", l.multi_remove_handle) &&
                    BindSymbol(h, "curl_multi_perform", l.multi_perform) &&
                    BindSymbol(h, "curl_multi_info_read", l.multi_info_read) &&
                    BindSymbol(h, "curl_multi_poll", l.multi_poll) &&
                    BindSymbol(h, "curl_slist_append", l.slist_append) &&
                    BindSymbol(h, "curl_slist_free_all", l.slist_free_all);
    if (!ok) {
      l.error = "cannot load libcurl: a function is missing from the library";
      return l;
    }
    if (l.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      l.error = "cannot initialise libcurl";
    }
    return l;
  }();
  return lib;
}

// Hosts that are always reached directly: a request to this machine never
// goes through a proxy, whatever http_proxy, HTTPS_PROXY, ALL_PROXY or
// NO_PROXY say. The user's own exceptions stay in force for other hosts.
std::string NoProxyList() {
  constexpr std::string_view kLoopback = "localhost,127.0.0.0/8,::1";
  const char* user = std::getenv("no_proxy");
  if (user == nullptr || *user == '\0') user = std::getenv("NO_PROXY");
  if (user == nullptr || *user == '\0') return std::string(kLoopback);
  return std::string(user) + "," + std::string(kLoopback);
}

struct Transfer {
  const HttpOptions* opts = nullptr;
  CURL* easy = nullptr;
  bool head_told = false;
  HttpResponse resp;
  bool in_head = true;
  bool head_done = false;
  bool cut = false;
  bool sink_stopped = false;
  Clock::time_point sent;
};

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  std::string_view trimmed = TrimSpace(line);
  if (line.starts_with("HTTP/")) {
    // A new status line (after a redirect or a 1xx) starts a new head.
    t->resp.headers.clear();
    t->in_head = true;
  } else if (trimmed.empty()) {
    t->in_head = false;
    t->resp.head_duration = Clock::now() - t->sent;
  } else if (auto colon = trimmed.find(':'); colon != std::string_view::npos) {
    t->resp.headers.emplace_back(std::string(TrimSpace(trimmed.substr(0, colon))),
                                 std::string(TrimSpace(trimmed.substr(colon + 1))));
  }
  return size * n;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view chunk(data, size * n);
  t->head_done = true;
  if (!t->head_told && t->opts->on_head) {
    // Only the final response's body reaches here: libcurl drops the bodies
    // of the redirects it follows.
    t->head_told = true;
    long status = 0;
    Curl().easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (!t->opts->on_head(static_cast<int>(status), t->resp.headers)) {
      t->sink_stopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  if (t->opts->sink) {
    if (!t->opts->sink(chunk)) {
      t->sink_stopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return chunk.size();
  }
  size_t room = t->opts->max_body - t->resp.body.size();
  if (chunk.size() > room) {
    t->resp.body.append(chunk.substr(0, room));
    t->cut = true;
    return CURL_WRITEFUNC_ERROR;  // stop reading: the rest is not wanted
  }
  t->resp.body.append(chunk);
  if (t->resp.body.size() == t->opts->max_body) {
    t->cut = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return chunk.size();
}

std::string MethodWord(const std::string& m) {
  if (m.empty()) return "Get";
  std::string w = ToLower(m);
  w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

}  // namespace

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

Result<HttpResponse> HttpClient::Do(const Context& ctx, const HttpRequest& req,
                                    const HttpOptions& opts) {
  const std::string prefix = fmt::format("{} {}: ", MethodWord(req.method), Quote(req.url));
  if (ctx.Done()) {
    return Error(prefix + (ctx.Err() == ContextEnd::kDeadline ? std::string(kDeadlineText)
                                                              : std::string("context canceled")));
  }
  const CurlLib& curl = Curl();
  if (!curl.error.empty()) return Error(prefix + curl.error);

  CURL* easy = curl.easy_init();
  CURLM* multi = curl.multi_init();
  if (!easy || !multi) {
    if (easy) curl.easy_cleanup(easy);
    if (multi) curl.multi_cleanup(multi);
    return Error(prefix + "cannot create an HTTP transfer");
  }
  Transfer t;
  t.opts = &opts;
  t.easy = easy;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : req.headers) {
    headers = curl.slist_append(headers, (k + ": " + v).c_str());
  }

  curl.easy_setopt(easy, CURLOPT_URL, req.url.c_str());
  curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl.easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect never downgrades to plain http, not even to a loopback host.
  curl.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl.easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file_.empty()) curl.easy_setopt(easy, CURLOPT_CAINFO, ca_file_.c_str());
  curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl.easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl.easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl.easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl.easy_setopt(easy, CURLOPT_USERAGENT, "varnex");
  const std::string no_proxy = NoProxyList();
  curl.easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str());
  if (timeout_.count() > 0) curl.easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(timeout_.count()));
  // A body handed to a sink may be large (an image archive): read it from
  // the socket in pieces of 512 KiB rather than libcurl's 16 KiB, a thirty-
  // second of the system calls.
  if (opts.sink) curl.easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024);
  if (req.method == "POST" || req.method == "PUT") {
    curl.easy_setopt(easy, CURLOPT_POSTFIELDS, req.body.c_str());
    curl.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body.size()));
  }
  if (!req.method.empty() && req.method != "GET" && req.method != "POST") {
    curl.easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  curl.multi_add_handle(multi, easy);

  t.sent = Clock::now();
  const int cancel_fd = ctx.CancelFd();
  bool ctx_ended = false;
  CURLcode result = CURLE_OK;
  bool finished = false;
  while (!finished) {
    int running = 0;
    curl.multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* msg = curl.multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        finished = true;
      }
    }
    if (finished) break;
    if (ctx.Done()) {
      ctx_ended = true;
      break;
    }
    int wait_ms = 1000;
    if (auto left = ctx.Remaining()) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(*left).count();
      if (ms < wait_ms) wait_ms = static_cast<int>(ms);
    }
    curl_waitfd extra[1];
    unsigned n_extra = 0;
    if (cancel_fd >= 0) {
      extra[0] = {cancel_fd, CURL_WAIT_POLLIN, 0};
      n_extra = 1;
    }
    curl.multi_poll(multi, extra, n_extra, wait_ms, nullptr);
  }

  long status = 0;
  curl.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  const bool got_head = status != 0 && !t.in_head;
  curl.multi_remove_handle(multi, easy);
  curl.easy_cleanup(easy);
  curl.multi_cleanup(multi);
  curl.slist_free_all(headers);

  std::string failure;
  if (ctx_ended) {
    failure = ctx.Err() == ContextEnd::kDeadline ? std::string(kDeadlineText)
                                                 : std::string("context canceled");
  } else if (result == CURLE_OPERATION_TIMEDOUT && timeout_.count() > 0) {
    failure =
        fmt::format("{}{} exceeded ({})", kClientTimeoutText,
                    FormatSpan(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout_)),
                    errbuf[0] ? errbuf : curl.easy_strerror(result));
  } else if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && (t.cut || t.sink_stopped))) {
    failure = errbuf[0] ? errbuf : curl.easy_strerror(result);
  }

  // A redirect that could not be followed is a failed request, not an answer.
  const std::string location = t.resp.Header("Location");
  if (!failure.empty() && status >= 300 && status < 400 && !location.empty()) {
    if (result == CURLE_UNSUPPORTED_PROTOCOL) {
      return Error(prefix + "redirect to " + Quote(location) + " refused: only https is followed");
    }
    return Error(prefix + failure);
  }
  if (!got_head) {
    if (failure.empty()) failure = "no response";
    return Error(prefix + failure);
  }
  t.resp.status = static_cast<int>(status);
  t.resp.truncated = t.cut;
  if (!t.head_told && opts.on_head && !opts.on_head(t.resp.status, t.resp.headers)) {
    t.sink_stopped = true;
  }
  if (t.sink_stopped) {
    t.resp.body_error = "body write aborted";
  } else if (!failure.empty()) {
    t.resp.body_error = failure;
  }
  return std::move(t.resp);
}

bool HttpTimedOut(std::string_view err) {
  return Contains(err, kDeadlineText) || Contains(err, kClientTimeoutText);
}

bool SecureOrLoopbackURL(std::string_view url) {
  std::string lower = ToLower(url);
  if (lower.starts_with("https://")) return lower.size() > 8;
  if (!lower.starts_with("http://")) return false;
  std::string_view rest = std::string_view(lower).substr(7);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string_view host;
  if (rest.starts_with("[")) {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(1, close - 1);
  } else {
    host = rest.substr(0, rest.find(':'));
  }
  if (host == "localhost" || host == "::1") return true;
  if (!host.starts_with("127.")) return false;
  // 127.a.b.c: four dotted decimal parts.
  auto parts = Split(host, ".");
  if (parts.size() != 4) return false;
  for (const auto& p : parts) {
    if (p.empty() || p.size() > 3 || !AllOf(p, "") ||
        p.find_first_not_of("0123456789") != std::string::npos || std::stoi(p) > 255) {
      return false;
    }
  }
  return true;
}

}  // namespace varnex::sys
