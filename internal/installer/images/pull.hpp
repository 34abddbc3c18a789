#pragma once

// Pinned image pulls through the image runner, and the small operations
// around them: a typed reference made pinned, file-name-safe image names, the
// pull log's path and the presence test.

#include <chrono>
#include <string>
#include <string_view>

#include "internal/installer/images/image_cache.hpp"
#include "internal/installer/images/imageref.hpp"
#include "internal/installer/images/oplog.hpp"
#include "internal/installer/runners/image_runner.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/error.hpp"
#include "internal/sys/process.hpp"

namespace varnex::installer {

/// The repository a bare tag belongs to when the caller names none.
inline constexpr std::string_view kDefaultImageRepository = "intel/llm-scaler-vllm";
/// How many attempts a pull makes.
inline constexpr int kPullAttempts = 5;
/// The heartbeat interval of a pull attempt.
inline constexpr std::chrono::seconds kPullHeartbeat{60};

/// A typed reference made pinned. The input is trimmed; blank fails with
/// "image reference is empty". Without ":", "@" and "/" it is a bare tag
/// placed under `repository` as passed (untrimmed), or under
/// kDefaultImageRepository when that is blank; without ":" and "@" but with
/// "/" it names a repository and no tag (kUntaggedRefusal). The reference is
/// then judged by CheckImageRef, the one rule of every image reference.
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

/// What Docker said when asked about one image.
struct ImagePresence {
  bool Present = false;  ///< Docker knows the image
  /// "" when Docker answered: the image is there, or Docker said it has no
  /// such image. Otherwise why Docker could not tell (it is unreachable, the
  /// command was refused or timed out, or inspect failed another way):
  /// then nothing is known about the image.
  std::string Err;

  /// Docker said the image is not there.
  bool Absent() const { return !Present && Err.empty(); }
  bool operator==(const ImagePresence&) const = default;
};

/// "docker image inspect <ref>" through `runner`, telling an absent image
/// (Docker's own "No such image") from a Docker that could not answer. No
/// runner: Err "no docker runner available".
ImagePresence CheckImagePresence(const sys::Context& ctx, const ImageRunner* runner,
                                 const std::string& ref);

/// Whether a failed docker command said that the image does not exist
/// ("No such image", on either stream, in any case).
bool saysNoSuchImage(const CmdResult& r);

/// Why a docker command failed, for the screens: its trimmed standard error,
/// else its error text, else "<command> failed".
std::string dockerFailureText(const CmdResult& r);

/// The stamp, or "unknown" when blank after trimming.
std::string stampOrUnknown(std::string_view stamp);

/// The heartbeat's elapsed time: whole seconds as "%dm%ds" (125 s: "2m5s";
/// minutes are not carried into hours); a negative span counts as zero.
std::string fmtElapsed(std::chrono::nanoseconds elapsed);

/// The outcome of one pull.
struct PullResult {
  std::string Ref;        ///< the reference as the caller gave it (not trimmed)
  bool Success = false;   ///< an attempt succeeded and the image was then found present
  std::string Output;     ///< the last 12 emitted lines joined by "\n"
  std::string Err;        ///< empty on success, else the refusal or failure text
  std::string LogPath;    ///< the pull log's path, filled even when refused before writing it
  std::string CachePath;  ///< the image cache file written after success; "" when not written
  ImageMeta Meta;         ///< the metadata probed after success; empty otherwise
};

/// PullImageStream without a line callback.
PullResult PullImage(const sys::Context& ctx, const ImageRunner* runner, const Paths& paths,
                     const std::string& ref, const std::string& stamp);

/// Pulls the pinned `ref` ("docker pull" through `runner`'s Stream): up to
/// five attempts back to back, each with its own 2-hour deadline and a
/// heartbeat line every `heartbeat`. An attempt that failed because this
/// program ended it as it quit (CmdResult::EndedByProgram), or after the
/// caller's context ended, is the last: the pull emits "Pull attempt k/5 was
/// ended: <why>." and "Stopped after k/5 pull attempts; no further attempt
/// was made.", and `Err` is "stopped after k/5 pull attempts: " and the
/// attempt's error. Every line (attempt notes, docker's output, heartbeats,
/// retry and failure lines) goes to `on_line` (may be empty; never called
/// concurrently with itself) and to the pull log, whose header is "Pulling
/// exact pinned tag: <ref>". After docker reports success the image must be
/// present (12-second check, CheckImagePresence): Docker saying it has no
/// such image counts the attempt as failed; a Docker that could not be asked
/// ends the pull there, `Err` "docker pull reported success but Docker could
/// not be asked whether the image is present: " and Docker's words. On
/// success the log is closed, the image is probed (InspectImage, 2-hour
/// deadline, stamp or "unknown") and the cache file written unless the probe
/// read nothing (ImageMeta::ReadNothing). On failure `Err` is "failed
/// after 5/5 pull attempts: <reason>" and the log ends with "[pull error]"
/// and the last command's error text when that is not empty. A reference
/// ending in ":latest" is refused before anything runs or is written; no
/// runner gives "no docker runner available".
PullResult PullImageStream(const sys::Context& ctx, const ImageRunner* runner, const Paths& paths,
                           const sys::LineFunc& on_line, const std::string& ref,
                           const std::string& stamp,
                           std::chrono::nanoseconds heartbeat = kPullHeartbeat);

/// One attempt: "docker pull <ref>" streamed through `emit` under a 2-hour
/// deadline derived from `ctx`, with a heartbeat line every `heartbeat` until
/// the command returns; returns after the heartbeat task has ended. When
/// `printed` is given it gets the last meaningful line docker printed (the
/// heartbeat's lines are not docker's).
CmdResult pullAttemptStream(const sys::Context& ctx, const ImageRunner& runner,
                            const std::string& ref, int attempt, LineEmitter& emit,
                            std::chrono::nanoseconds heartbeat = kPullHeartbeat,
                            lastPrintedLine* printed = nullptr);

/// The pull's failure reason: streamErr with "docker pull failed", the last
/// attempt's `printed` line after docker's exit status.
std::string pullErr(const recentLines& lines, const CmdResult& last, std::string_view printed = {});

}  // namespace varnex::installer
