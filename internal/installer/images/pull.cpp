/*
 * Completes typed image references, asks Docker whether an image is there, and pulls an image with
 * retries, a log and heartbeat lines. PullImageStream drives the pull: for each attempt
 * pullAttemptStream runs the docker command while a second thread reports the elapsed time, and
 * both feed one LineEmitter. A success reported by docker counts only once CheckImagePresence has
 * found the image. What the loop leaves in its variables then selects the ending, and only the
 * successful ending probes the image and may write the cache file.
 */
#include "internal/installer/images/pull.hpp"

#include <fmt/format.h>

#include <thread>

#include "internal/sys/text.hpp"

namespace varnex::installer {

sys::Result<std::string> ResolveImageRef(std::string_view repository, std::string_view input) {
  std::string_view typed = sys::TrimSpace(input);
  if (typed.empty()) return sys::Error("image reference is empty");
  std::string ref;
  // Either character marks a complete reference, which goes to CheckImageRef as typed. Only a text
  // without both is completed: "0.14.0" with a blank repository becomes
  // "intel/llm-scaler-vllm:0.14.0".
  if (typed.find_first_of(":@") == std::string_view::npos) {
    // A repository without a tag is not a tag of the default repository:
    // Docker would run whatever its ":latest" is.
    if (typed.find('/') != std::string_view::npos && sys::AllOf(typed, "-./:_@")) {
      return sys::Error(std::string(kUntaggedRefusal));
    }
    std::string_view repo =
        sys::TrimSpace(repository).empty() ? kDefaultImageRepository : repository;
    ref = fmt::format("{}:{}", repo, typed);
  } else {
    ref = std::string(typed);
  }
  if (auto ok = CheckImageRef(ref); !ok.ok()) return ok.error();
  return ref;
}

bool imageRefSafe(std::string_view ref) { return !ref.empty() && sys::AllOf(ref, "-./:_@"); }

std::string SafeImageName(std::string_view ref) {
  std::string out(ref);
  // With no "/" left, the name adds no folder level to the log's path:
  // "intel/llm-scaler-vllm:0.14.0" gives "intel_llm-scaler-vllm_0.14.0".
  for (char& c : out) {
    if (c == '/' || c == ':') c = '_';
  }
  return out;
}

std::string ImagePullLogPath(const Paths& paths, std::string_view ref, std::string_view stamp) {
  std::string_view name_stamp = sys::TrimSpace(stamp).empty() ? "ts" : stamp;
  return sys::JoinPath(paths.LogsArchiveDir(),
                       fmt::format("image-pull-{}-{}.log", SafeImageName(ref), name_stamp));
}

// False also covers a Docker that failed to answer; a caller that must tell this from an absent
// image needs CheckImagePresence.
bool ImageExists(const sys::Context& ctx, const ImageRunner* runner, const std::string& ref) {
  if (runner == nullptr) return false;
  return runner->Run(ctx, "docker", {"image", "inspect", ref}).Success;
}

ImagePresence CheckImagePresence(const sys::Context& ctx, const ImageRunner* runner,
                                 const std::string& ref) {
  if (runner == nullptr) return {false, "no docker runner available"};
  const CmdResult r = runner->Run(ctx, "docker", {"image", "inspect", ref});
  if (r.Success) return {true, ""};
  // Tested before the general failure text, because an absent image is an answer and must leave
  // `Err` empty.
  if (saysNoSuchImage(r)) return {false, ""};
  return {false, dockerFailureText(r)};
}

bool saysNoSuchImage(const CmdResult& r) {
  // A refused or killed command said nothing of its own.
  if (r.ExitCode < 0) return false;
  // Lower-cased first, since Docker's messages spell it both "no such image" and "No such image".
  return sys::Contains(sys::ToLower(r.Stderr), "no such image") ||
         sys::Contains(sys::ToLower(r.Stdout), "no such image");
}

std::string dockerFailureText(const CmdResult& r) {
  if (std::string_view e = sys::TrimSpace(r.Stderr); !e.empty()) return std::string(e);
  if (!r.Err.empty()) return r.Err;
  return r.Command.empty() ? std::string("docker failed") : r.Command + " failed";
}

std::string stampOrUnknown(std::string_view stamp) {
  return sys::TrimSpace(stamp).empty() ? "unknown" : std::string(stamp);
}

std::string fmtElapsed(std::chrono::nanoseconds elapsed) {
  long long s = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  if (s < 0) s = 0;
  return fmt::format("{}m{}s", s / 60, s % 60);
}

namespace {

constexpr std::chrono::hours kAttemptLimit{2};
// Short, so that a Docker which stops answering after the download can't hold the pull for long.
// Running out of time here counts as "could not be asked", not as absent.
constexpr std::chrono::seconds kPresenceLimit{12};
constexpr std::chrono::hours kInspectLimit{2};
constexpr std::string_view kAbsentAfterPull =
    "docker pull reported success but the image is not present";
constexpr std::string_view kUnseenAfterPull =
    "docker pull reported success but Docker could not be asked whether the image is present: ";

// The pull log with its header; closed when it cannot be created.
OperationLog openPullLog(const std::string& path, const std::string& ref) {
  return OperationLog::Open(path, fmt::format("Pulling exact pinned tag: {}\n", ref));
}

}  // namespace

std::string pullErr(const recentLines& lines, const CmdResult& last, std::string_view printed) {
  return streamErr(lines, "docker pull failed", last, printed);
}

CmdResult pullAttemptStream(const sys::Context& ctx, const ImageRunner& runner,
                            const std::string& ref, int attempt, LineEmitter& emit,
                            std::chrono::nanoseconds heartbeat, lastPrintedLine* printed) {
  // A zero or negative interval would make every tick due at once and flood the log.
  if (heartbeat <= std::chrono::nanoseconds::zero()) heartbeat = kPullHeartbeat;
  sys::Context attempt_ctx = ctx.WithTimeout(kAttemptLimit);
  const auto start = sys::Clock::now();
  // Cancelled once the command has returned; also ends with the attempt.
  sys::Context beating = attempt_ctx.WithCancel();
  // Runs beside the command and borrows this function's locals by reference, so it must be joined
  // before they go. Both threads may emit at the same time, since the emitter takes its own lock.
  std::thread heart([&, start] {
    for (int tick = 1;; ++tick) {
      // Due times count from the start and not from the last line, so delays don't add up: a
      // 60-second interval aims at 60, 120 and 180 seconds.
      auto next = start + tick * heartbeat;
      if (beating.WaitFor(next - sys::Clock::now())) return;
      emit.Emit(fmt::format("Still pulling pinned image... elapsed {} on attempt {}/{}.",
                            fmtElapsed(sys::Clock::now() - start), attempt, kPullAttempts));
    }
  });
  CmdResult result = runner.Stream(attempt_ctx,
                                   [&](std::string_view line) {
                                     // Only docker's lines pass here; the heartbeat goes straight
                                     // to the emitter, so its thread never touches `printed`,
                                     // which has no lock.
                                     if (printed != nullptr) printed->see(line);
                                     emit.Emit(line);
                                   },
                                   "docker", {"pull", ref});
  // Cancelling ends the heartbeat's wait. Joining without it would block until the attempt's own
  // deadline or the caller's context ended.
  beating.Cancel();
  heart.join();
  attempt_ctx.Cancel();
  return result;
}

PullResult PullImage(const sys::Context& ctx, const ImageRunner* runner, const Paths& paths,
                     const std::string& ref, const std::string& stamp) {
  return PullImageStream(ctx, runner, paths, nullptr, ref, stamp);
}

PullResult PullImageStream(const sys::Context& ctx, const ImageRunner* runner, const Paths& paths,
                           const sys::LineFunc& on_line, const std::string& ref,
                           const std::string& stamp, std::chrono::nanoseconds heartbeat) {
  PullResult res;
  res.Ref = ref;
  // Filled before the refusals below, so a refused pull still names its log path though no file is
  // made.
  res.LogPath = ImagePullLogPath(paths, ref, stamp);
  // Only a reference the one rule admits reaches docker: pinned, and
  // read by Docker as it is written.
  if (auto ok = CheckImageRef(ref); !ok.ok()) {
    res.Err = ok.error().message();
    return res;
  }
  if (runner == nullptr) {
    res.Err = "no docker runner available";
    return res;
  }

  OperationLog log = openPullLog(res.LogPath, ref);
  LineEmitter emit(&log, on_line);
  CmdResult last;
  lastPrintedLine printed;
  std::string absent;
  std::string unseen;  // why Docker did not say whether the pulled image is there
  bool present = false;
  int made = 0;  // the attempts made when the pull was ended before its last
  for (int attempt = 1; attempt <= kPullAttempts; ++attempt) {
    emit.Emit(fmt::format("Pull attempt {}/{}.", attempt, kPullAttempts));
    emit.Emit("Existing Docker layer cache is preserved.");
    // Cleared for each attempt, so that a failure reason never quotes a line printed in an earlier
    // one.
    printed = lastPrintedLine{};
    last = pullAttemptStream(ctx, *runner, ref, attempt, emit, heartbeat, &printed);
    if (last.Success) {
      sys::Context check = ctx.WithTimeout(kPresenceLimit);
      const ImagePresence presence = CheckImagePresence(check, runner, ref);
      check.Cancel();
      present = presence.Present;
      if (present) break;
      // Only Docker's own "No such image" makes the pull worth trying again:
      // a Docker that could not be asked has not said the image is missing.
      if (!presence.Err.empty()) {
        unseen = presence.Err;
        break;
      }
      absent = kAbsentAfterPull;
    }
    // An attempt this program ended as it quit, or one whose caller's
    // context has ended, is the last: the log names only the attempts made.
    if (!last.Success && (last.EndedByProgram || ctx.Done())) {
      made = attempt;
      break;
    }
    if (attempt != kPullAttempts) emit.Emit("Retrying pinned image pull.");
  }

  // The endings are tested in turn: Docker could not confirm the image, the pull was cut short,
  // all attempts failed, and then success. Each failing one emits its last lines before it takes
  // `Output`, so they are part of it, and closes the log itself.
  if (!unseen.empty()) {
    emit.Emit("Docker could not be asked whether the pulled image is present.");
    res.Output = emit.Recent().joined();
    log.ErrorTrailer("pull error", unseen);
    log.Close();
    res.Err = std::string(kUnseenAfterPull) + unseen;
    return res;
  }
  if (made != 0) {
    const std::string why = last.EndedByProgram ? std::string("the program is quitting")
                            : ctx.Err() == sys::ContextEnd::kCanceled
                                ? std::string("the pull was cancelled")
                                : std::string("its time ran out");
    emit.Emit(fmt::format("Pull attempt {}/{} was ended: {}.", made, kPullAttempts, why));
    emit.Emit(fmt::format("Stopped after {}/{} pull attempts; no further attempt was made.", made,
                          kPullAttempts));
    res.Output = emit.Recent().joined();
    // Writes nothing when the command left no error text; `Err` then falls back on `why`.
    log.ErrorTrailer("pull error", last.Err);
    log.Close();
    res.Err = fmt::format("stopped after {}/{} pull attempts: {}", made, kPullAttempts,
                          last.Err.empty() ? why : last.Err);
    return res;
  }

  if (!present) {
    emit.Emit(fmt::format("Failed after {}/{} pull attempts.", kPullAttempts, kPullAttempts));
    recentLines recent = emit.Recent();
    res.Output = recent.joined();
    log.ErrorTrailer("pull error", last.Err);
    log.Close();
    std::string reason = absent.empty() ? pullErr(recent, last, printed.text()) : absent;
    res.Err =
        fmt::format("failed after {}/{} pull attempts: {}", kPullAttempts, kPullAttempts, reason);
    return res;
  }

  res.Output = emit.Recent().joined();
  log.Close();
  // Set before the probe and the cache write, so neither can turn a finished pull into a failed
  // one; a cache that is not written just leaves `CachePath` empty.
  res.Success = true;
  sys::Context probe = ctx.WithTimeout(kInspectLimit);
  res.Meta = InspectImage(probe, runner, ref, stampOrUnknown(stamp));
  probe.Cancel();
  // Set before the cache is written, so the entry carries the reference exactly as it was pulled.
  res.Meta.ImageRef = ref;
  // An inspection that read nothing would only blank out an earlier entry.
  if (res.Meta.ReadNothing()) return res;
  if (auto written = WriteImageCache(paths, res.Meta); written.ok()) {
    res.CachePath = written.value();
  }
  return res;
}

}  // namespace varnex::installer
