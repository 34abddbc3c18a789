#pragma once

// Pinned image pulls through the image runner, and the small operations
// around them: a typed reference made pinned, file-name-safe image names, the
// pull log's path and the presence test.

#include <chrono>
#include <string>
#include <string_view>

#include "internal/installer/images/image_cache.hpp"
#include "internal/installer/images/oplog.hpp"
#include "internal/installer/runners/image_runner.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/error.hpp"

namespace varnex::installer {

/// The repository a bare tag belongs to when the caller names none.
inline constexpr std::string_view kDefaultImageRepository = "intel/llm-scaler-vllm";
/// How many attempts a pull makes.
inline constexpr int kPullAttempts = 5;
/// The heartbeat interval of a pull attempt.
inline constexpr std::chrono::seconds kPullHeartbeat{60};

/// The refusal of a reference that ends in ":latest".
inline constexpr std::string_view kLatestRefusal =
    "refused: ':latest' must not be pinned — use an exact version tag";

/// A typed reference made pinned. The input is trimmed; blank fails with
/// "image reference is empty". Without ":" it is a bare tag placed under
/// `repository` as passed (untrimmed), or under kDefaultImageRepository when
/// that is blank. A reference ending in ":latest" fails with kLatestRefusal;
/// a character other than an ASCII letter, digit or one of "-./:_@" fails
/// with "image reference contains disallowed characters".
sys::Result<std::string> ResolveImageRef(std::string_view repository, std::string_view input);

/// True when every character of `ref` is an ASCII letter or digit or one of
/// "-./:_@" (and there is at least one).
bool imageRefSafe(std::string_view ref);

/// `ref` with every "/" and ":" replaced by "_"; all else (the at sign too) stays.
std::string SafeImageName(std::string_view ref);

/// "logs/archive/image-pull-<SafeImageName(ref)>-<stamp>.log" under the state
/// root; the stamp is used untrimmed, or "ts" when blank after trimming.
std::string ImagePullLogPath(const Paths& paths, std::string_view ref, std::string_view stamp);

/// Whether "docker image inspect <ref>" succeeds through `runner` under the
/// caller's context; false without a runner.
bool ImageExists(const sys::Context& ctx, const ImageRunner* runner, const std::string& ref);

/// The stamp, or "unknown" when blank after trimming.
std::string stampOrUnknown(std::string_view stamp);

/// The heartbeat's elapsed time: whole seconds as "%dm%ds" (125 s: "2m5s";
/// minutes are not carried into hours); a negative span counts as zero.
std::string fmtElapsed(std::chrono::nanoseconds elapsed);

}  // namespace varnex::installer
