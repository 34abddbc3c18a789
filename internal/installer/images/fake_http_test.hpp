#pragma once

// A scripted HTTP client for the tuned-image tests: it records each request
// and answers from a handler, feeding the head callback and the body sink
// as the real client does, optionally cutting the body part way.

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/sys/http.hpp"

namespace varnex::installer::testing {

struct FakeReply {
  int status = 200;
  std::string body;
  sys::HeaderList headers;
  /// No response at all: Do fails with this text.
  std::optional<std::string> transport_error;
  /// When set, only the first `cut_after` body bytes arrive and the
  /// response's body_error is this text.
  std::optional<std::string> cut_error;
  size_t cut_after = 0;
};

/// Object storage: the whole `body`, or with a Range header ("bytes=N-")
/// the asked tail with 206, and 416 past the end.
inline FakeReply RangeAware(const std::string& body, const sys::HttpRequest& req) {
  for (const auto& [k, v] : req.headers) {
    if (k != "Range") continue;
    const size_t from = std::stoull(v.substr(6));
    if (from >= body.size()) return FakeReply{416, ""};
    return FakeReply{206, body.substr(from)};
  }
  return FakeReply{200, body};
}

class FakeHTTP final : public sys::HTTPDoer {
 public:
  std::function<FakeReply(const sys::HttpRequest&)> handler;
  std::vector<sys::HttpRequest> requests;
  std::vector<size_t> max_bodies;  ///< the body cap of each request
  size_t chunk = 16 * 1024;        ///< body bytes handed to a sink at a time

  FakeHTTP() = default;
  explicit FakeHTTP(std::function<FakeReply(const sys::HttpRequest&)> h) : handler(std::move(h)) {}

  sys::Result<sys::HttpResponse> Do(const sys::Context& ctx, const sys::HttpRequest& req,
                                    const sys::HttpOptions& opts) override {
    requests.push_back(req);
    max_bodies.push_back(opts.max_body);
    if (ctx.Done()) return sys::Error("Get \"" + req.url + "\": context canceled");
    FakeReply r = handler ? handler(req) : FakeReply{404};
    if (r.transport_error) return sys::Error(*r.transport_error);
    sys::HttpResponse resp;
    resp.status = r.status;
    resp.headers = r.headers;
    if (opts.on_head && !opts.on_head(r.status, r.headers)) {
      resp.body_error = "body write aborted";
      return resp;
    }
    std::string_view body = r.body;
    if (r.cut_error) body = body.substr(0, std::min(r.cut_after, body.size()));
    if (opts.sink) {
      while (!body.empty()) {
        size_t n = std::min(chunk, body.size());
        if (!opts.sink(body.substr(0, n))) {
          resp.body_error = "body write aborted";
          return resp;
        }
        body.remove_prefix(n);
      }
    } else {
      resp.body = std::string(body.substr(0, std::min(opts.max_body, body.size())));
      resp.truncated = body.size() > opts.max_body;
    }
    if (r.cut_error) resp.body_error = *r.cut_error;
    return resp;
  }

  /// The Range header of request `i`, "" when it had none.
  std::string RangeOf(size_t i) const {
    for (const auto& [k, v] : requests.at(i).headers) {
      if (k == "Range") return v;
    }
    return "";
  }
};

}  // namespace varnex::installer::testing
