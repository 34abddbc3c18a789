#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "internal/sys/context.hpp"
#include "internal/sys/json.hpp"

namespace varnex::probe {

/// What one chat smoke test of the model server found.
struct SmokeResult {
  std::string Endpoint;   ///< the base URL without trailing "/"
  std::string ModelsURL;  ///< Endpoint + "/v1/models"
  std::string ChatURL;    ///< Endpoint + "/v1/chat/completions"
  std::string Model;      ///< the served model the chat request named; "" when none was found
  int Status = 0;         ///< HTTP status of the chat request; 0 without a response
  std::chrono::nanoseconds Duration{0};  ///< chat request until its response; 0 when not sent
  std::string Reply;                     ///< the first choice's content, trimmed
  std::string Err;                       ///< why no usable answer could be asked for; "" otherwise
  std::string Note;  ///< what was wrong with an answer that arrived; "" otherwise
  /// The model list got no HTTP response at all, and not for want of time:
  /// a server that did not answer in time (sys::HttpTimedOut) is not offline.
  bool Offline = false;
  bool Answered = false;  ///< Reply is not empty
  bool Matched = false;   ///< Reply contains kSmokeExpected (case-sensitive)

  bool operator==(const SmokeResult&) const = default;
};

/// The text the smoke test asks the model to reply with.
inline constexpr std::string_view kSmokeExpected = "Varnex smoke test OK";
/// Characters (code points) of reasoning quoted in a note.
inline constexpr size_t kReasoningPreviewRunes = 120;
/// The smoke request's own client time limit, on top of the caller's context.
inline constexpr std::chrono::seconds kSmokeTimeout{8};

/// Lists the served model, then sends one chat completion asking for
/// kSmokeExpected. Never fails: a server that cannot be reached gives Offline
/// and Err, one that did not answer in time only Err; a failing list or chat
/// request gives Err; every problem with an
/// answer that arrived is a Note.
SmokeResult Smoke(const sys::Context& ctx, const std::string& baseURL);

/// The chat request body of the smoke test for `model`, keys in their fixed order.
sys::Json chatRequest(const std::string& model);

/// White space runs collapsed to one blank and trimmed; longer than 120 code
/// points: the first 120 followed by "…".
std::string previewReasoning(std::string_view text);

/// The outcome of postJSON: status 0 and `err` set when no response head
/// arrived; `duration` from sending until the head (or the failure).
struct PostResult {
  int status = 0;
  std::string body;  ///< at most the first 65,536 bytes
  std::chrono::nanoseconds duration{0};
  std::string err;
};

/// POSTs `value` as JSON ("Content-Type: application/json") with a client of
/// its own limited to 8 seconds, bound to `ctx`.
PostResult postJSON(const sys::Context& ctx, const std::string& url, const sys::Json& value);

}  // namespace varnex::probe
