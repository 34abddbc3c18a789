#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/sys/context.hpp"
#include "internal/sys/error.hpp"

namespace varnex::sys {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;  ///< e.g. {"Range", "bytes=100-"}
  std::string body;    ///< sent for POST and PUT
};

struct HttpResponse {
  int status = 0;
  HeaderList headers;      ///< of the final response
  std::string body;        ///< the body read, up to the cap (empty when a sink took it)
  bool truncated = false;  ///< the body was cut at the cap
  /// From just before the request was sent until the response head arrived.
  std::chrono::nanoseconds head_duration{0};
  /// A failure while reading the body, after the head arrived ("" when none).
  std::string body_error;

  /// The first header of that name, compared without regard to case; "" when absent.
  std::string Header(std::string_view name) const;
};

/// Takes body bytes as they arrive; returning false stops the transfer,
/// which is then reported in `body_error` as "body write aborted".
using BodySink = std::function<bool(std::string_view chunk)>;

/// Takes the final response's status and headers once, before its first body
/// byte (or, for an empty body, before Do returns); returning false stops
/// the transfer like a sink that refuses.
using HeadFunc = std::function<bool(int status, const HeaderList& headers)>;

struct HttpOptions {
  size_t max_body = std::numeric_limits<size_t>::max();  ///< bytes kept; the rest is not read
  BodySink sink;     ///< when set, the body goes here instead of `HttpResponse::body`
  HeadFunc on_head;  ///< when set, told of the final response head before its body
};

/// The HTTP client as the back ends see it.
class HTTPDoer {
 public:
  virtual ~HTTPDoer() = default;
  /// Sends one request bound to `ctx`. An error means no response head
  /// arrived (refused connection, time limit, ended context, bad URL); every
  /// status code is a response.
  virtual Result<HttpResponse> Do(const Context& ctx, const HttpRequest& req,
                                  const HttpOptions& opts = {}) = 0;
};

/// HTTP and HTTPS over libcurl: TLS peers and host names verified, redirects
/// followed only to https (at most 10; a redirect to plain http fails the
/// request), the client's overall time limit on top of the caller's context.
class HttpClient final : public HTTPDoer {
 public:
  /// `timeout` of zero means no limit of the client's own.
  explicit HttpClient(std::chrono::milliseconds timeout = std::chrono::milliseconds(0))
      : timeout_(timeout) {}

  Result<HttpResponse> Do(const Context& ctx, const HttpRequest& req,
                          const HttpOptions& opts = {}) override;

  std::chrono::milliseconds timeout() const { return timeout_; }

  /// Trusts the certificate authorities in this PEM file instead of the
  /// system's (tests with a CA of their own); "" means the system's.
  void set_ca_file(std::string path) { ca_file_ = std::move(path); }

 private:
  std::chrono::milliseconds timeout_;
  std::string ca_file_;
};

/// True when `err` (the text of an HttpClient::Do error) says the request
/// ran out of time, the client's own limit or the context's deadline, rather
/// than that it could not be sent: a server that did not answer in time may
/// well be up, and is not known to be down.
bool HttpTimedOut(std::string_view err);

/// True for http:// and https:// URLs whose plain-http form names a loopback
/// host (127.0.0.0/8, ::1 or localhost). https URLs are always accepted.
bool SecureOrLoopbackURL(std::string_view url);

}  // namespace varnex::sys
