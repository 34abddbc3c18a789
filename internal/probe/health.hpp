#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "internal/sys/context.hpp"

namespace varnex::probe {

/// The outcome of one HTTP check of the model server.
struct Result {
  std::string Name;                      ///< "Health check" or "List /v1/models"
  std::string Endpoint;                  ///< the URL requested
  bool Success = false;                  ///< HTTP status 200
  int Status = 0;                        ///< the HTTP status; 0 when no response arrived
  std::chrono::nanoseconds Duration{0};  ///< until the response head; 0 when never sent
  std::string Body;                      ///< at most the first 65,536 bytes of the body
  std::string Err;                       ///< why no response arrived; "" otherwise
  std::string Model;                     ///< Models only: the id of the first model listed
  std::string Note;                      ///< a remark on an answer that arrived

  bool operator==(const Result&) const = default;
};

/// A check of the server at a base URL, as handed to the runtime operations.
using CheckFunc = std::function<Result(const sys::Context&, const std::string&)>;

/// Bytes of a response body kept by the checks.
inline constexpr size_t kMaxCheckBody = 64 * 1024;
/// The checks' own client time limit, on top of the caller's context.
inline constexpr std::chrono::seconds kCheckTimeout{8};

/// GET base URL + "/health". Never fails: no answer gives Err and Status 0;
/// a status other than 200 gives Note "unexpected HTTP status %d".
Result Health(const sys::Context& ctx, const std::string& baseURL);

/// GET base URL + "/v1/models"; on 200 `Model` is the first listed id, or
/// Note "no models listed" / "response body is not valid JSON".
Result Models(const sys::Context& ctx, const std::string& baseURL);

/// The one HTTP exchange of both checks: status 0 and `err` set when no
/// response head arrived; `duration` until the head (or the failure).
struct Exchange {
  int status = 0;
  std::string body;
  std::chrono::nanoseconds duration{0};
  std::string err;
};
Exchange get(const sys::Context& ctx, const std::string& url);

}  // namespace varnex::probe
