/*
 * Turns the download host setting into a manifest URL, fetches that manifest over HTTP and hands
 * it back only when its archive address, digest, compression, tag and size pass the checks. The
 * path runs from TunedImageURLSetting through TunedImageBaseURL and R2ManifestURLForImage to
 * FetchR2Manifest, which calls ParseR2Manifest and then ValidateR2Manifest. Decoding judges only
 * JSON types, so an incomplete manifest still parses and is refused by validation. The address
 * checks share SplitURL, and no state is kept between calls.
 */
#include "internal/installer/images/tuned_manifest.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <optional>

#include "internal/installer/images/pull.hpp"
#include "internal/installer/images/tuned.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

// Go's decoder semantics for one field: a missing key or null leaves the
// field as it is; any other type than the field's is an error.
sys::Result<void> TakeString(const sys::Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return sys::Ok();
  if (!it->is_string()) return sys::Error(fmt::format("{} must be a string", sys::Quote(key)));
  out = it->get<std::string>();
  return sys::Ok();
}

sys::Result<void> TakeInt(const sys::Json& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return sys::Ok();
  // A value held as unsigned may not fit the signed field: 9223372036854775807 is the largest one
  // kept, and one more is refused instead of wrapping to a negative size.
  if (it->is_number_unsigned()) {
    if (it->get<uint64_t>() > uint64_t(INT64_MAX)) {
      return sys::Error(fmt::format("{} is out of range", sys::Quote(key)));
    }
    out = static_cast<int64_t>(it->get<uint64_t>());
    return sys::Ok();
  }
  if (!it->is_number_integer()) {
    return sys::Error(fmt::format("{} must be an integer", sys::Quote(key)));
  }
  out = it->get<int64_t>();
  return sys::Ok();
}

// The object under `key`, or null when the key is missing or null.
sys::Result<const sys::Json*> TakeObject(const sys::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return static_cast<const sys::Json*>(nullptr);
  if (!it->is_object()) return sys::Error(fmt::format("{} must be an object", sys::Quote(key)));
  // The pointer leads into `obj`, so it is good only while the parsed document lives.
  return &*it;
}

bool HasBlankOrControl(std::string_view s) {
  for (unsigned char c : s) {
    // The byte is read as unsigned, so UTF-8 bytes from 0x80 up do not turn negative and count as
    // control characters.
    if (c <= ' ' || c == 0x7f) return true;
  }
  return false;
}

// The scheme (lower case) and host of an address; nullopt when it is no
// address at all (blank, control characters, no "://", an open "[").
struct URLParts {
  std::string scheme;
  // A view into the text given to SplitURL, which must outlive it; the scheme is a copy because it
  // is lower-cased.
  std::string_view host;
};

std::optional<URLParts> SplitURL(std::string_view s) {
  if (s.empty() || HasBlankOrControl(s)) return std::nullopt;
  const size_t sep = s.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  URLParts parts;
  parts.scheme = sys::ToLower(s.substr(0, sep));
  std::string_view authority = s.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  // The host is what is left without the port: "https://:443/x" names none.
  if (authority.starts_with('[')) {
    // An IPv6 host holds colons itself, so it ends at "]" and not at the first ":"; "[::1]:9"
    // gives "::1".
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parts.host = authority.substr(1, close - 1);
  } else {
    parts.host = authority.substr(0, authority.find(':'));
  }
  return parts;
}

// An http or https address whose host is missing: refused for that, not for
// its scheme.
bool NamesNoHost(std::string_view text) {
  // Trimmed here because callers pass raw text, and one outer blank would make SplitURL return
  // nothing.
  auto parts = SplitURL(sys::TrimSpace(text));
  return parts && parts->host.empty() && (parts->scheme == "https" || parts->scheme == "http");
}

}  // namespace

std::string TunedImageURLSetting(const EnvLookup& getenv) {
  if (getenv) return getenv(kTunedImageURLEnv);
  // The name is copied into a string since getenv needs a terminated one, which a string_view does
  // not promise.
  const char* v = std::getenv(std::string(kTunedImageURLEnv).c_str());
  return v ? v : "";
}

sys::Result<std::string> TunedImageBaseURL(std::string_view setting) {
  std::string_view v = sys::TrimSpace(setting);
  if (v.empty()) {
    return sys::Error(fmt::format("the tuned-image download host is not configured (set {})",
                                  kTunedImageURLEnv));
  }
  // Asked before IsHTTPSURL, which refuses a missing host as well but would then be reported as a
  // scheme problem.
  if (NamesNoHost(v)) {
    return sys::Error(fmt::format("tuned-image address {} refused: it names no host", sys::Quote(v)));
  }
  if (!IsHTTPSURL(v)) {
    return sys::Error(fmt::format(
        "tuned-image address {} refused: it must be https (plain http only for a loopback host)",
        sys::Quote(v)));
  }
  return std::string(sys::TrimRight(v, "/"));
}

std::vector<std::string> R2TunedImageTags() {
  std::vector<std::string> out;
  for (const auto& row : r2TunedImages) out.emplace_back(row.Tag);
  return out;
}

std::vector<std::string> AllowedTunedImageTags() {
  std::vector<std::string> out;
  for (const auto& row : knownTunedImages) out.emplace_back(row.Tag);
  return out;
}

// The flag tells two empty URLs apart: true means the tag has a row but no host is set, false
// means the tag has no row.
std::pair<std::string, bool> R2ManifestURLForImage(std::string_view ref, std::string_view base) {
  ref = sys::TrimSpace(ref);
  for (const auto& row : r2TunedImages) {
    if (row.Tag != ref) continue;
    if (sys::TrimSpace(base).empty()) return {"", true};
    return {row.ManifestURL(sys::TrimSpace(base)), true};
  }
  return {"", false};
}

bool IsHTTPSURL(std::string_view text) {
  std::string_view s = sys::TrimSpace(text);
  auto parts = SplitURL(s);
  if (!parts || parts->host.empty()) return false;
  if (parts->scheme == "https") return true;
  // Plain http is left to SecureOrLoopbackURL, which gets the trimmed text.
  return parts->scheme == "http" && sys::SecureOrLoopbackURL(s);
}

bool IsSHA256Hex(std::string_view text) {
  std::string_view s = sys::TrimSpace(text);
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

sys::Result<R2Manifest> ParseR2Manifest(std::string_view bytes) {
  auto parsed = sys::ParseJson(bytes);
  if (!parsed.ok()) return parsed.error();
  const sys::Json& j = *parsed;
  R2Manifest m;
  // A document that is just null decodes to an empty manifest, which ValidateR2Manifest then
  // refuses for its archive URL.
  if (j.is_null()) return m;
  if (!j.is_object()) return sys::Error("manifest must be a JSON object");
  // The whole list is evaluated before the loop looks at it, so later fields are decoded even
  // after a failure; the first error in list order is the one returned.
  for (auto r : {TakeInt(j, "schema", m.Schema), TakeString(j, "project", m.Project),
                 TakeString(j, "kind", m.Kind), TakeString(j, "name", m.Name),
                 TakeString(j, "version", m.Version)}) {
    if (!r.ok()) return r.error();
  }
  auto archive = TakeObject(j, "archive");
  if (!archive.ok()) return archive.error();
  if (const sys::Json* a = *archive) {
    for (auto r : {TakeString(*a, "url", m.Archive.URL), TakeString(*a, "sha256", m.Archive.SHA256),
                   TakeInt(*a, "size_bytes", m.Archive.SizeBytes),
                   TakeString(*a, "compression", m.Archive.Compression)}) {
      if (!r.ok()) return r.error();
    }
  }
  auto docker = TakeObject(j, "docker");
  if (!docker.ok()) return docker.error();
  if (const sys::Json* d = *docker) {
    auto r = TakeString(*d, "expected_local_tag", m.Docker.ExpectedLocalTag);
    if (!r.ok()) return r.error();
  }
  return m;
}

// The order decides which message is shown when several fields are wrong, and the tests pin it.
sys::Result<void> ValidateR2Manifest(const R2Manifest& m) {
  if (NamesNoHost(m.Archive.URL)) return sys::Error("archive URL names no host");
  if (!IsHTTPSURL(m.Archive.URL)) return sys::Error("archive URL must be https");
  if (!IsSHA256Hex(m.Archive.SHA256)) {
    return sys::Error("archive sha256 must be a 64-character lowercase hex digest");
  }
  if (sys::ToLower(sys::TrimSpace(m.Archive.Compression)) != "gzip") {
    return sys::Error("archive compression must be gzip");
  }
  const std::string_view tag = sys::TrimSpace(m.Docker.ExpectedLocalTag);
  // Comes before the lookup in the table so that an empty or malformed tag gets its own message
  // instead of "not the known tuned image tag".
  if (auto ok = CheckImageRef(tag); !ok.ok()) return ok.error();
  if (!IsR2TunedImageTag(tag)) {
    return sys::Error("manifest expected_local_tag is not the known tuned image tag");
  }
  // The size bounds the download: without it a host could send anything
  // until the digest fails at the end.
  if (m.Archive.SizeBytes <= 0) {
    return sys::Error("archive size_bytes must be a positive number of bytes");
  }
  return sys::Ok();
}

sys::Result<void> ValidateManifestURL(std::string_view url) {
  if (NamesNoHost(url)) return sys::Error("manifest URL names no host");
  if (!IsHTTPSURL(url)) return sys::Error("manifest URL must be https");
  return sys::Ok();
}

sys::Result<R2Manifest> FetchR2Manifest(const sys::Context& ctx, sys::HTTPDoer* http,
                                        std::string_view url) {
  if (auto ok = ValidateManifestURL(url); !ok.ok()) return ok.error();
  sys::HttpRequest req;
  req.url = std::string(sys::TrimSpace(url));
  sys::HttpOptions opts;
  opts.max_body = kManifestMaxBytes;
  // Owns the client made below; `http` is then a bare pointer into it, so it must live until the
  // function returns.
  std::shared_ptr<sys::HttpClient> fallback;
  if (http == nullptr) {
    fallback = NewR2HTTPClient();
    http = fallback.get();
  }
  auto resp = http->Do(ctx, req, opts);
  if (!resp.ok()) return sys::Error("manifest unreachable: " + resp.error().message(), resp.error());
  if (resp->status != 200) {
    return sys::Error(fmt::format("manifest fetch returned HTTP {}", resp->status));
  }
  // Checked before parsing, since a body broken off by the connection would otherwise be reported
  // as bad JSON.
  if (!resp->body_error.empty()) return sys::Error("could not read manifest: " + resp->body_error);
  auto m = ParseR2Manifest(resp->body);
  // A document that does not end within the bytes read is too large, not
  // malformed; a whole one followed by padding past the cap is kept.
  if (!m.ok() && resp->truncated) return sys::Error("manifest too large");
  if (!m.ok()) {
    return sys::Error("could not parse manifest JSON: " + m.error().message(), m.error());
  }
  if (auto ok = ValidateR2Manifest(*m); !ok.ok()) return ok.error();
  return std::move(*m);
}

std::shared_ptr<sys::HttpClient> NewR2HTTPClient() { return std::make_shared<sys::HttpClient>(); }

}  // namespace varnex::installer
