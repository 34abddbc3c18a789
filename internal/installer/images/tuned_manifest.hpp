#pragma once

// The manifest of a tuned image delivered from Cloudflare R2: where its gzip
// archive lies, the archive's SHA-256 and size, and the local tag that
// loading it produces. Also the download host setting, the tuned image's
// manifest URL under it and the HTTP client the transfers use.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/sys/context.hpp"
#include "internal/sys/error.hpp"
#include "internal/sys/http.hpp"

namespace varnex::installer {

/// The archive a manifest points at.
struct R2Archive {
  std::string URL;          ///< "url": https (plain http only for a loopback host)
  std::string SHA256;       ///< "sha256": 64 lower-case hex digits
  int64_t SizeBytes = 0;    ///< "size_bytes": 0 or less means not known
  std::string Compression;  ///< "compression": "gzip", any case

  bool operator==(const R2Archive&) const = default;
};

/// What loading the archive must produce.
struct R2Docker {
  std::string ExpectedLocalTag;  ///< "expected_local_tag": a tag of r2TunedImages

  bool operator==(const R2Docker&) const = default;
};

/// One tuned image's manifest. Unknown keys are ignored; missing keys leave
/// their field empty.
struct R2Manifest {
  int64_t Schema = 0;   ///< "schema", not checked
  std::string Project;  ///< "project", shown only
  std::string Kind;     ///< "kind", shown only
  std::string Name;     ///< "name", shown only
  std::string Version;  ///< "version", shown only
  R2Archive Archive;    ///< "archive"
  R2Docker Docker;      ///< "docker"

  bool operator==(const R2Manifest&) const = default;
};

/// The setting that names the tuned-image download host.
inline constexpr std::string_view kTunedImageURLEnv = "VARNEX_TUNED_IMAGE_URL";

/// How many bytes of a manifest are read; the rest is not.
inline constexpr size_t kManifestMaxBytes = 64 * 1024;

/// Reads one environment variable; "" when unset.
using EnvLookup = std::function<std::string(std::string_view name)>;

/// The VARNEX_TUNED_IMAGE_URL setting as `getenv` reports it (the process
/// environment when `getenv` is empty), untrimmed; "" when unset.
std::string TunedImageURLSetting(const EnvLookup& getenv = nullptr);

/// The download host from the setting's value: trimmed, trailing "/" dropped.
/// Blank fails with "the tuned-image download host is not configured (set
/// VARNEX_TUNED_IMAGE_URL)"; an http or https address without a host
/// ("https://:443/x") with "tuned-image address %q refused: it names no
/// host"; any other value that IsHTTPSURL refuses with "tuned-image address
/// %q refused: it must be https (plain http only for a loopback host)".
sys::Result<std::string> TunedImageBaseURL(std::string_view setting);

/// The tags of r2TunedImages, in row order (row 0 is the latest).
std::vector<std::string> R2TunedImageTags();

/// The tags of knownTunedImages, in row order.
std::vector<std::string> AllowedTunedImageTags();

/// The manifest URL of the trimmed reference's row of r2TunedImages under
/// the download host `base`, and true; "" and false for a reference without
/// a row (compared exactly). The URL is "" when `base` is blank.
std::pair<std::string, bool> R2ManifestURLForImage(std::string_view ref, std::string_view base);

/// True when the trimmed text is a URL with a host (what is left of the
/// authority without its user part and port is not empty) whose scheme (any
/// case) is https, or http with a loopback host (sys::SecureOrLoopbackURL).
/// A text holding blanks or control characters is no URL.
bool IsHTTPSURL(std::string_view text);

/// True when the trimmed text is 64 characters of "0"-"9" and "a"-"f".
bool IsSHA256Hex(std::string_view text);

/// Decodes a manifest's JSON; a value of the wrong type for its key, or a
/// document that is not an object, is an error.
sys::Result<R2Manifest> ParseR2Manifest(std::string_view bytes);

/// The manifest's checks, first failure returned: the archive URL ("archive
/// URL names no host", "archive URL must be https"), the digest, the
/// compression, the expected local tag (trimmed) and the archive's size,
/// which bounds the download ("archive size_bytes must be a positive number
/// of bytes" when it is 0, negative or missing).
sys::Result<void> ValidateR2Manifest(const R2Manifest& m);

/// "manifest URL names no host" for an http or https address without one,
/// else "manifest URL must be https" unless IsHTTPSURL.
sys::Result<void> ValidateManifestURL(std::string_view url);

/// One GET of the manifest under `ctx` with `http` (null: a client without a
/// time limit of its own), at most 64 KiB of the body read, then decoded and
/// validated. Errors: ValidateManifestURL's (nothing sent), "manifest
/// unreachable: %w", "manifest fetch returned HTTP %d", "could not read
/// manifest: %w", "manifest too large" (a document that does not end within
/// the bytes read), "could not parse manifest JSON: %w", or the validation's
/// text.
sys::Result<R2Manifest> FetchR2Manifest(const sys::Context& ctx, sys::HTTPDoer* http,
                                        std::string_view url);

/// The client for tuned-image manifests and archives: no overall time limit,
/// so only the callers' contexts bound a transfer.
std::shared_ptr<sys::HttpClient> NewR2HTTPClient();

}  // namespace varnex::installer
