#include "internal/probe/smoke.hpp"

#include <fmt/format.h>

#include "internal/probe/health.hpp"
#include "internal/sys/http.hpp"
#include "internal/sys/text.hpp"

namespace varnex::probe {
namespace {

constexpr std::string_view kSystemPrompt = "You are a smoke test responder.";
constexpr std::string_view kUserPrompt = "Reply with exactly: Varnex smoke test OK";
constexpr int kMaxTokens = 512;

// The parts of a chat completion the smoke test reads.
struct ChatChoice {
  std::string finish_reason;
  std::string content;
  std::string reasoning;
  std::string reasoning_content;
};

// A member that is absent or null reads as empty; any type but a string
// makes the answer unreadable, as with a strict decoder.
bool StringMember(const sys::Json& obj, const char* key, std::string* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

bool DecodeChoice(const sys::Json& item, ChatChoice* out) {
  if (item.is_null()) return true;
  if (!item.is_object()) return false;
  if (!StringMember(item, "finish_reason", &out->finish_reason)) return false;
  auto msg = item.find("message");
  if (msg == item.end() || msg->is_null()) return true;
  if (!msg->is_object()) return false;
  return StringMember(*msg, "content", &out->content) &&
         StringMember(*msg, "reasoning", &out->reasoning) &&
         StringMember(*msg, "reasoning_content", &out->reasoning_content);
}

// Decodes the "choices" list; false when the body is not a chat response.
// Every element must have the expected shape; only the first is kept.
bool DecodeChatResponse(const std::string& body, std::vector<ChatChoice>* choices) {
  auto parsed = sys::ParseJson(body);
  if (!parsed.ok()) return false;
  const sys::Json& doc = *parsed;
  if (doc.is_null()) return true;
  if (!doc.is_object()) return false;
  auto list = doc.find("choices");
  if (list == doc.end() || list->is_null()) return true;
  if (!list->is_array()) return false;
  for (const auto& item : *list) {
    ChatChoice c;
    if (!DecodeChoice(item, &c)) return false;
    choices->push_back(std::move(c));
  }
  return true;
}

}  // namespace

sys::Json chatRequest(const std::string& model) {
  sys::Json req = sys::Json::object();
  req["model"] = model;
  req["messages"] = sys::Json::array({
      sys::Json{{"role", "system"}, {"content", kSystemPrompt}},
      sys::Json{{"role", "user"}, {"content", kUserPrompt}},
  });
  req["max_tokens"] = kMaxTokens;
  req["temperature"] = 0.0;
  return req;
}

std::string previewReasoning(std::string_view text) {
  // Collapse every run of white space into one blank, dropping it at both ends.
  std::string collapsed;
  bool pending_blank = false;
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    const char32_t r = sys::DecodeRune(text, i, &len);
    if (varnex::sys::IsUnicodeSpace(r)) {
      pending_blank = !collapsed.empty();
    } else {
      if (pending_blank) collapsed += ' ';
      pending_blank = false;
      collapsed.append(text.substr(i, len));
    }
    i += len;
  }
  // Cut after the 120th character; a longer text gets the ellipsis.
  size_t runes = 0;
  for (size_t i = 0; i < collapsed.size();) {
    if (runes == kReasoningPreviewRunes) return collapsed.substr(0, i) + "…";
    size_t len = 1;
    sys::DecodeRune(collapsed, i, &len);
    i += len;
    ++runes;
  }
  return collapsed;
}

PostResult postJSON(const sys::Context& ctx, const std::string& url, const sys::Json& value) {
  PostResult out;
  sys::HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/json"}};
  try {
    req.body = sys::DumpJson(value);
  } catch (const sys::Json::exception& e) {
    out.err = e.what();
    return out;
  }
  sys::HttpClient client(std::chrono::duration_cast<std::chrono::milliseconds>(kSmokeTimeout));
  sys::HttpOptions opts;
  opts.max_body = kMaxCheckBody;
  const auto sent = sys::Clock::now();
  auto resp = client.Do(ctx, req, opts);
  if (!resp.ok()) {
    out.duration = sys::Clock::now() - sent;
    out.err = resp.error().message();
    return out;
  }
  // A body that failed part-way is kept as far as it was read.
  out.status = resp->status;
  out.body = std::move(resp->body);
  out.duration = resp->head_duration;
  return out;
}

SmokeResult Smoke(const sys::Context& ctx, const std::string& baseURL) {
  SmokeResult r;
  r.Endpoint = std::string(sys::TrimRight(baseURL, "/"));
  r.ModelsURL = r.Endpoint + "/v1/models";
  r.ChatURL = r.Endpoint + "/v1/chat/completions";

  const Result models = Models(ctx, baseURL);
  if (!models.Err.empty()) {
    // A server that took the request and did not answer in time is not
    // offline: it may be busy or stuck, and starting it again is no help.
    r.Offline = !sys::HttpTimedOut(models.Err);
    r.Err = models.Err;
    return r;
  }
  if (!models.Success) {
    r.Err = "GET /v1/models " + models.Note;
    return r;
  }
  if (models.Model.empty()) {
    r.Note = "no live model found";
    return r;
  }
  r.Model = models.Model;

  PostResult chat = postJSON(ctx, r.ChatURL, chatRequest(r.Model));
  r.Duration = chat.duration;
  if (!chat.err.empty()) {
    r.Err = chat.err;
    return r;
  }
  r.Status = chat.status;
  if (r.Status != 200) {
    r.Note = fmt::format("unexpected HTTP status {}", r.Status);
    return r;
  }
  std::vector<ChatChoice> choices;
  if (!DecodeChatResponse(chat.body, &choices)) {
    r.Note = "response body is not valid JSON";
    return r;
  }
  if (choices.empty()) {
    r.Note = "response contained no choices";
    return r;
  }
  const ChatChoice& first = choices.front();
  r.Reply = std::string(sys::TrimSpace(first.content));
  if (!r.Reply.empty()) {
    r.Answered = true;
    r.Matched = sys::Contains(r.Reply, kSmokeExpected);
    return r;
  }

  std::string reasoning(sys::TrimSpace(first.reasoning_content));
  if (reasoning.empty()) reasoning = std::string(sys::TrimSpace(first.reasoning));
  if (first.finish_reason == "length") {
    r.Note =
        "model response ended before final answer; increase token budget or check reasoning "
        "output";
    if (!reasoning.empty()) r.Note += " (reasoning: " + previewReasoning(reasoning) + ")";
  } else if (!reasoning.empty()) {
    r.Note = "assistant returned reasoning but no final answer (reasoning: " +
             previewReasoning(reasoning) + ")";
  } else {
    r.Note = "assistant response was empty";
  }
  return r;
}

}  // namespace varnex::probe
