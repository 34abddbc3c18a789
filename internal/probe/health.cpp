#include "internal/probe/health.hpp"

#include <fmt/format.h>

#include "internal/sys/http.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/text.hpp"

namespace varnex::probe {
namespace {

std::string EndpointOf(const std::string& baseURL, std::string_view path) {
  return std::string(sys::TrimRight(baseURL, "/")) + std::string(path);
}

// The shared part of both checks: the exchange and the status.
Result Check(const sys::Context& ctx, std::string name, std::string endpoint) {
  Result r;
  r.Name = std::move(name);
  r.Endpoint = std::move(endpoint);
  Exchange ex = get(ctx, r.Endpoint);
  r.Duration = ex.duration;
  if (!ex.err.empty()) {
    r.Err = std::move(ex.err);
    return r;
  }
  r.Status = ex.status;
  r.Body = std::move(ex.body);
  r.Success = r.Status == 200;
  if (!r.Success) r.Note = fmt::format("unexpected HTTP status {}", r.Status);
  return r;
}

// The member named `key` without regard to case; when several match, the last
// one wins, as with a decoder that assigns each member in turn.
const sys::Json* MemberFold(const sys::Json& obj, std::string_view key) {
  const sys::Json* found = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (sys::EqualFold(it.key(), key)) found = &it.value();
  }
  return found;
}

// The model list's shape: {"data": [{"id": "..."}, ...]}, member names in
// any case. Returns false when the body does not have it; `listed` tells
// whether the list has an element and `first_id` is that element's id.
bool ReadModelList(const std::string& body, bool* listed, std::string* first_id) {
  auto parsed = sys::ParseJson(body);
  if (!parsed.ok()) return false;
  const sys::Json& doc = *parsed;
  *listed = false;
  if (doc.is_null()) return true;
  if (!doc.is_object()) return false;
  const sys::Json* data = MemberFold(doc, "data");
  if (!data || data->is_null()) return true;
  if (!data->is_array()) return false;
  for (size_t i = 0; i < data->size(); ++i) {
    const sys::Json& item = (*data)[i];
    if (item.is_null()) continue;
    if (!item.is_object()) return false;
    const sys::Json* id = MemberFold(item, "id");
    if (id && !id->is_null() && !id->is_string()) return false;
    if (i == 0 && id && id->is_string()) *first_id = id->get<std::string>();
  }
  *listed = !data->empty();
  return true;
}

}  // namespace

Exchange get(const sys::Context& ctx, const std::string& url) {
  sys::HttpClient client(std::chrono::duration_cast<std::chrono::milliseconds>(kCheckTimeout));
  sys::HttpRequest req;
  req.url = url;
  sys::HttpOptions opts;
  opts.max_body = kMaxCheckBody;
  Exchange ex;
  const auto sent = sys::Clock::now();
  auto resp = client.Do(ctx, req, opts);
  if (!resp.ok()) {
    ex.duration = sys::Clock::now() - sent;
    ex.err = resp.error().message();
    return ex;
  }
  ex.status = resp->status;
  // A body that failed part-way is kept as far as it was read.
  ex.body = std::move(resp->body);
  ex.duration = resp->head_duration;
  return ex;
}

Result Health(const sys::Context& ctx, const std::string& baseURL) {
  return Check(ctx, "Health check", EndpointOf(baseURL, "/health"));
}

Result Models(const sys::Context& ctx, const std::string& baseURL) {
  Result r = Check(ctx, "List /v1/models", EndpointOf(baseURL, "/v1/models"));
  if (r.Status != 200) return r;
  bool listed = false;
  std::string first;
  if (!ReadModelList(r.Body, &listed, &first)) {
    r.Note = "response body is not valid JSON";
  } else if (!listed) {
    r.Note = "no models listed";
  } else {
    r.Model = first;
  }
  return r;
}

}  // namespace varnex::probe
