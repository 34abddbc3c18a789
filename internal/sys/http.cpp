#include "internal/sys/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <mutex>

#include "internal/sys/text.hpp"

namespace varnex::sys {
namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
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
  GlobalInit();
  const std::string prefix = fmt::format("{} {}: ", MethodWord(req.method), Quote(req.url));
  if (ctx.Done()) {
    return Error(prefix + (ctx.Err() == ContextEnd::kDeadline ? "context deadline exceeded"
                                                              : "context canceled"));
  }

  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  if (!easy || !multi) {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    return Error(prefix + "cannot create an HTTP transfer");
  }
  Transfer t;
  t.opts = &opts;
  t.easy = easy;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : req.headers) {
    headers = curl_slist_append(headers, (k + ": " + v).c_str());
  }

  curl_easy_setopt(easy, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect never downgrades to plain http, not even to a loopback host.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file_.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file_.c_str());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "varnex");
  if (timeout_.count() > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(timeout_.count()));
  if (req.method == "POST" || req.method == "PUT") {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.body.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body.size()));
  }
  if (!req.method.empty() && req.method != "GET" && req.method != "POST") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  curl_multi_add_handle(multi, easy);

  t.sent = Clock::now();
  const int cancel_fd = ctx.CancelFd();
  bool ctx_ended = false;
  CURLcode result = CURLE_OK;
  bool finished = false;
  while (!finished) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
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
    curl_multi_poll(multi, extra, n_extra, wait_ms, nullptr);
  }

  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  const bool got_head = status != 0 && !t.in_head;
  curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);

  std::string failure;
  if (ctx_ended) {
    failure = ctx.Err() == ContextEnd::kDeadline ? "context deadline exceeded" : "context canceled";
  } else if (result == CURLE_OPERATION_TIMEDOUT && timeout_.count() > 0) {
    failure = fmt::format("client timeout of {} exceeded ({})",
                          FormatSpan(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout_)),
                          errbuf[0] ? errbuf : curl_easy_strerror(result));
  } else if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && (t.cut || t.sink_stopped))) {
    failure = errbuf[0] ? errbuf : curl_easy_strerror(result);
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
