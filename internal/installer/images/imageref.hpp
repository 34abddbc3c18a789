#pragma once

#include <string>
#include <string_view>

#include "internal/sys/error.hpp"

namespace varnex::installer {

/// The refusal of a reference whose tag is "latest".
inline constexpr std::string_view kLatestRefusal =
    "refused: ':latest' must not be pinned — use an exact version tag";

/// The refusal of a reference that names neither a tag nor a digest, which
/// Docker would take as ":latest".
inline constexpr std::string_view kUntaggedRefusal =
    "refused: a reference without a tag is ':latest' to Docker — use an exact version tag";

/// The one rule of an image reference the program pulls, inspects, runs or
/// writes into a profile, judged as given (not trimmed): Docker's reference
/// grammar, then the pinned rule. Errors: "image reference is empty"; "image
/// reference contains disallowed characters" (anything but ASCII letters,
/// digits and "-./:_@"); "image reference %q is not valid: " and the part of
/// the grammar it breaks (registry host, repository name, tag, digest or
/// length); kLatestRefusal for the tag "latest"; kUntaggedRefusal for a
/// reference with neither a tag nor a digest.
sys::Result<void> CheckImageRef(std::string_view ref);

/// How an image reference reaches the host.
enum ImageAcquisitionSource : int {
  kAcquireFromRegistry = 0,  ///< pulled from a registry
  kAcquireTunedR2 = 1,       ///< a tuned image delivered from Cloudflare R2, never pulled
  kAcquireLocalOnly = 2,     ///< a local-only tag, built or loaded on the host
};

/// True when the trimmed reference begins with "local/" (case matters).
bool IsLocalImageRef(std::string_view ref);

/// The class of the trimmed reference: a tuned R2 tag first (those are
/// "local/" tags too), then a local-only tag, else a registry pull.
ImageAcquisitionSource ClassifyImageAcquisition(std::string_view ref);

/// What to do by hand about a missing image of the reference's class.
std::string AcquireRemediation(std::string_view ref);

/// The refusal for pulling a local-only reference.
std::string LocalImageNotPullableMsg(std::string_view ref);

/// "docker pull " followed by the reference as given.
std::string ManualPullCommand(std::string_view ref);

/// Whether an image supports a quantisation method, judged from the
/// blank-separated method list it advertises: "1" listed (exact word, case
/// matters), "0" not listed, "unknown" when the list is blank.
std::string quantSupport(std::string_view list, std::string_view method);

}  // namespace varnex::installer
