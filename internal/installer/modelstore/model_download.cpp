#include "internal/installer/modelstore/model_download.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include "internal/installer/hostfacts/recipe.hpp"
#include "internal/installer/images/pull.hpp"
#include "internal/installer/launch/token_mask.hpp"
#include "internal/installer/launch/token_shape.hpp"
#include "internal/installer/models/repo_id.hpp"
#include "internal/installer/modelstore/download_interrupt.hpp"
#include "internal/installer/modelstore/model_repair.hpp"
#include "internal/installer/modelstore/model_scripts.hpp"
#include "internal/installer/state/oplock.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

constexpr int kMaxAttempts = 5;
constexpr size_t kShortReasonMax = 120;
// How long the removal of a download's container may take, and how often an
// earlier download's container is looked at while waiting for it.
constexpr auto kStopLimit = std::chrono::seconds(30);
constexpr auto kWaitStep = std::chrono::seconds(1);

std::string firstLine(std::string_view text) {
  text = sys::TrimSpace(text);
  return std::string(text.substr(0, text.find('\n')));
}

// The directory test shared by the two cache checks: an absolute path (a
// relative one would become a Docker volume name) naming a directory.
bool CacheDir(const std::string& path) {
  const std::string p(sys::TrimSpace(path));
  return !p.empty() && sys::IsAbsPath(p) && sys::IsDir(p);
}

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

std::string DownloaderImageUnaskedErr(std::string_view ref, std::string_view dockerErr) {
  return std::string(kDownloaderImageUnasked) + " " + std::string(sys::TrimSpace(ref)) +
         " is installed: " + std::string(dockerErr);
}

DownloaderImageGap DownloaderImageGapOf(std::string_view err) {
  err = sys::TrimSpace(err);
  if (err.starts_with(kDownloaderImageUnasked)) return DownloaderImageGap::kDockerUnasked;
  if (err.starts_with(kNoDownloaderImage)) return DownloaderImageGap::kNoImage;
  return DownloaderImageGap::kNone;
}

sys::Result<std::string> PickDownloaderImage(const sys::Context& ctx, const ImageRunner* runner,
                                             const std::string& preferred,
                                             const std::string& fallback) {
  const std::string fixed(kDefaultDownloaderImage);
  // Without a docker program no image is installed: that is known, unlike a
  // Docker that did not answer.
  const bool docker = runner != nullptr && runner->Look("docker").ok();
  for (const std::string& candidate : {preferred, fallback, fixed}) {
    const std::string ref(sys::TrimSpace(candidate));
    if (ref.empty() || !imageRefSafe(ref) || !docker) continue;
    const ImagePresence presence = CheckImagePresence(ctx, runner, ref);
    if (presence.Present) return ref;
    // Only Docker's own "No such image" sends the look on to the next
    // candidate: a Docker that could not be asked has not said that none is
    // installed, and asking it again would only wait on it again.
    if (!presence.Err.empty()) return sys::Error(DownloaderImageUnaskedErr(ref, presence.Err));
  }
  return sys::Error(std::string(kNoDownloaderImage) +
                    " (recipe image, DEFAULT_DOWNLOADER_IMAGE, or "
                    "intel/llm-scaler-vllm:0.14.0-b8.3.1)");
}

std::string dockerUserArg() { return fmt::format("{}:{}", ::getuid(), ::getgid()); }

bool hfCacheUsable(const std::string& path) {
  return CacheDir(path) && ::access(std::string(sys::TrimSpace(path)).c_str(), W_OK) == 0;
}

bool hfCacheStaleUnwritable(const std::string& path) {
  return CacheDir(path) && ::access(std::string(sys::TrimSpace(path)).c_str(), W_OK) != 0;
}

std::string downloaderRefusal(const ModelRunner* runner, const std::string& model_root,
                              const std::string& image) {
  if (runner == nullptr) return "no docker runner available";
  // A job handed no image is a caller's fault: it never reaches the guard,
  // whose refusal would be retried as if Docker had failed.
  if (sys::TrimSpace(image).empty()) {
    return "no downloader image was picked; a downloader starts only from an image Docker "
           "confirmed";
  }
  if (!imageRefSafe(image)) {
    return "the downloader image reference " + sys::ShownArg(image) + " is not allowed";
  }
  // The model root is mounted: it must be a root fit for that.
  if (auto root_ok = CheckRootPath(model_root); !root_ok.ok()) return root_ok.error().message();
  return "";
}

// One downloader container run: each line it prints, masked as outside text
// with the line before it (a token split over two lines goes from both),
// goes to the emitter and is remembered as the last line printed.
CmdResult runDownloader(const sys::Context& ctx, const ModelRunner* runner,
                        const DownloaderArgs& run, const std::string& token,
                        lastPrintedLine& printed, LineEmitter& emitter) {
  OutsideLineMask mask({token});
  return runner->RunStream(
      ctx,
      [&](std::string_view line) {
        const std::string shown = mask(line);
        printed.see(shown);
        emitter.Emit(shown);
      },
      run.Env, "docker", run.Args);
}

DownloaderRun runDownloaderScript(const sys::Context& ctx, const ModelRunner* runner,
                                  const DownloadConfig& cfg, const std::string& script,
                                  const sys::LineFunc& onLine, std::string_view failure) {
  DownloaderRun res;
  RememberToken(cfg.HFToken);
  res.Err = downloaderRefusal(runner, cfg.ModelRoot, cfg.Image);
  if (!res.Err.empty()) return res;
  DownloaderArgs run =
      downloaderRunArgs(cfg.Image, cfg.ModelRoot, cfg.HFCacheHost, cfg.HFToken, script);
  LineEmitter emitter(nullptr, onLine);
  lastPrintedLine printed;
  CmdResult r = runDownloader(ctx, runner, run, cfg.HFToken, printed, emitter);
  const recentLines recent = emitter.Recent();
  res.Output = recent.joined();
  if (r.Success) {
    res.Success = true;
  } else {
    res.Err = redactSecret(modelCmdErr(r, recent, failure, printed.text()), cfg.HFToken);
  }
  return res;
}

std::string printedFailureLine(std::string_view output, std::string_view said) {
  for (const auto& line : sys::Split(output, "\n")) {
    if (sys::Contains(line, said)) return std::string(sys::TrimSpace(line));
  }
  return "";
}

void failOnPrintedFailure(DownloaderRun& run, std::string_view said) {
  if (!run.Success) return;
  std::string line = printedFailureLine(run.Output, said);
  if (line.empty()) return;
  run.Success = false;
  run.Err = std::move(line);
}

DownloaderArgs downloaderRunArgs(const std::string& image, const std::string& model_root,
                                 const std::string& hf_cache, const std::string& token,
                                 const std::string& script, const std::string& name) {
  DownloaderArgs out;
  out.Args = {"run", "--rm"};
  if (!sys::TrimSpace(name).empty()) out.Args.insert(out.Args.end(), {"--name", name});
  out.Args.insert(out.Args.end(),
                  {"--user", dockerUserArg(), "-e", "HOME=/tmp", "-v", model_root + ":/models"});
  if (hfCacheUsable(hf_cache)) {
    out.Args.insert(out.Args.end(), {"-v", hf_cache + ":/hf-cache", "-e", "HF_HOME=/hf-cache"});
  }
  if (!sys::TrimSpace(token).empty()) {
    out.Args.insert(out.Args.end(), {"-e", "HF_TOKEN"});
    out.Env = {"HF_TOKEN=" + token};
  }
  out.Args.insert(out.Args.end(), {"--entrypoint", "bash", image, "-lc", script});
  return out;
}

sys::Result<std::string> downloaderState(const sys::Context& ctx, const ModelRunner* runner,
                                         const std::string& name) {
  if (runner == nullptr) return sys::Error("no docker runner available");
  CmdResult r = runner->RunStream(ctx, nullptr, {}, "docker",
                                  {"ps", "-a", "--format", std::string(kDownloaderListFormat)});
  if (!r.Success) return sys::Error(firstLine(r.Err.empty() ? r.Stdout : r.Err));
  for (const auto& line : sys::Split(r.Stdout, "\n")) {
    const auto fields = sys::Split(std::string(sys::TrimSpace(line)), "|");
    if (fields.size() != 4) continue;
    for (const auto& n : sys::Split(fields[1], ",")) {
      if (n == name) return std::string(sys::TrimSpace(fields[3]));
    }
  }
  return std::string();
}

sys::Result<void> stopDownloader(const ModelRunner* runner, const std::string& name) {
  if (runner == nullptr) return sys::Error("no docker runner available");
  const sys::Context ctx = sys::Context::Background().WithTimeout(kStopLimit);
  CmdResult r = runner->RunStream(ctx, nullptr, {}, "docker", {"rm", "-f", name});
  ctx.Cancel();
  if (r.Success || r.Stdout.find("No such container") != std::string::npos) return sys::Ok();
  // Docker's own reason comes after how its client ended ("docker exited
  // with status 1: Error response from daemon: ...").
  lastPrintedLine printed;
  for (const auto& line : sys::Split(combinedOutput(r), "\n")) printed.see(line);
  std::string why = withPrintedLine(firstLine(r.Err), r, printed.text());
  if (why.empty()) why = printed.text();
  if (why.empty()) why = "docker rm -f " + name + " failed";
  return sys::Error(why);
}

std::string normalizeRevision(std::string_view revision) {
  std::string r(sys::TrimSpace(revision));
  return r.empty() ? "main" : r;
}

std::string modelCmdErr(const CmdResult& result, const recentLines& lines,
                        std::string_view fallback, std::string_view printed) {
  return streamErr(lines, fallback, result, printed);
}

std::string shortReason(const CmdResult& result, const recentLines& lines,
                        std::string_view printed) {
  std::string reason = modelCmdErr(result, lines, "transient error", printed);
  if (size_t nl = reason.find('\n'); nl != std::string::npos) reason.resize(nl);
  reason = std::string(sys::TrimSpace(reason));
  // The hint says the most in the fewest words: it survives the cut.
  const std::string hint = " " + std::string(kNoNetworkHint);
  const bool hinted = reason.ends_with(hint);
  if (hinted) reason.resize(reason.size() - hint.size());
  if (reason.size() > kShortReasonMax) {
    reason = std::string(sys::TrimSpace(sys::CutUTF8(reason, kShortReasonMax))) + "…";
  }
  if (reason.empty()) return "transient error";
  if (hinted) reason += hint;
  return reason;
}

std::string ModelDownloadLogPath(const Paths& paths, const std::string& slug,
                                 const std::string& stamp) {
  std::string s = stamp;
  if (sys::TrimSpace(s).empty()) s = "ts";
  return sys::JoinPath(paths.LogsArchiveDir(), "model-download-" + slug + "-" + s + ".log");
}

std::string modelJSONText(const std::string& repo, const std::string& revision,
                          const std::string& host_dir, const std::string& container_dir,
                          const std::string& downloaded_at, const std::string& image,
                          const std::string& status) {
  sys::Json j = sys::Json::object();
  j["repo_id"] = repo;
  j["revision"] = revision;
  j["local_path_host"] = host_dir;
  j["local_path_container"] = container_dir;
  j["downloaded_at"] = downloaded_at;
  j["downloader_image"] = image;
  j["status"] = status;
  j["notes"] = "";
  std::string text = sys::DumpJson(j, 2);
  // These characters appear only inside values; written as escapes they keep
  // the file safe to embed in HTML and in JavaScript.
  ReplaceAll(text, "<", "\\u003c");
  ReplaceAll(text, ">", "\\u003e");
  ReplaceAll(text, "&", "\\u0026");
  ReplaceAll(text, "\u2028", "\\u2028");
  ReplaceAll(text, "\u2029", "\\u2029");
  return text + "\n";
}

sys::Result<std::string> WriteModelJSON(const std::string& host_dir,
                                        const std::string& container_dir, const std::string& repo,
                                        const std::string& revision, const std::string& image,
                                        const std::string& status,
                                        const std::string& downloaded_at) {
  if (auto made = sys::MkdirAll(host_dir, 0755); !made.ok()) return made.error();
  const std::string path = sys::JoinPath(host_dir, "model.json");
  const std::string text =
      modelJSONText(repo, revision, host_dir, container_dir, downloaded_at, image, status);
  if (auto written = sys::WriteFileAtomic(path, text, 0644); !written.ok()) {
    return written.error();
  }
  return path;
}

sys::Result<void> WriteOwnerRecord(const std::string& host_dir, const std::string& container_dir,
                                   const std::string& repo, const std::string& revision,
                                   const std::string& image) {
  if (auto made = sys::MkdirAll(host_dir, 0755); !made.ok()) return made.error();
  const std::string text = modelJSONText(repo, revision, host_dir, container_dir, "", image,
                                         std::string(kOwnerRecordStatus));
  return sys::WriteFileAtomic(sys::JoinPath(host_dir, kOwnerRecordName), text, 0644);
}

EstimateResult EstimateModel(const sys::Context& ctx, const ModelRunner* runner,
                             const DownloadConfig& cfg, const std::string& free_space,
                             const sys::LineFunc& onLine) {
  EstimateResult res;
  res.Image = cfg.Image;
  res.Repo = cfg.Repo;
  res.Revision = normalizeRevision(cfg.Revision);
  res.FreeSpace = free_space;
  auto id = ValidateRepoID(cfg.Repo);
  if (!id.ok()) {
    res.Err = id.error().message();
    return res;
  }
  const std::string repo = *id;
  res.Repo = repo;
  auto slug = ModelSlug(repo);
  if (!slug.ok()) {
    res.Err = slug.Err->message();
    return res;
  }
  res.Slug = slug.Value;
  res.HostPath = sys::JoinPath(cfg.ModelRoot, res.Slug);
  res.ContainerPath = "/models/" + res.Slug;
  if (!safeModelRef(res.Revision)) {
    res.Err = "model repo id / revision contains disallowed characters";
    return res;
  }
  DownloaderRun run = runDownloaderScript(ctx, runner, cfg, buildEstimateScript(repo, res.Revision),
                                          onLine, "estimate failed");
  failOnPrintedFailure(run, "estimate failed");
  res.SizeOutput = std::move(run.Output);
  res.Success = run.Success;
  res.Err = std::move(run.Err);
  return res;
}

namespace {

// Waits while the container `name` of an earlier download into the folder
// still runs (its process was killed without a word, its container was
// not); one that has stopped is removed. Docker that cannot be asked is left
// to the download's own run to report.
sys::Result<void> waitForEarlierContainer(const sys::Context& ctx, const ModelRunner* runner,
                                          const std::string& name, const sys::LineFunc& onLine) {
  bool said = false;
  for (;;) {
    auto state = downloaderState(ctx, runner, name);
    if (!state.ok() || state->empty()) return sys::Ok();
    if (*state == "exited" || *state == "dead" || *state == "created") {
      (void)stopDownloader(runner, name);
      return sys::Ok();
    }
    if (!said && onLine) {
      onLine("Waiting for " + name + ", the container of an earlier download into this folder, " +
             "to end");
    }
    said = true;
    if (ctx.WaitFor(kWaitStep)) {
      return sys::Error("download canceled while the container " + name +
                        " of an earlier download into this folder was still running");
    }
  }
}

}  // namespace

DownloadResult DownloadModelStream(const sys::Context& ctx, const ModelRunner* runner,
                                   const Paths& paths, const DownloadConfig& cfg,
                                   const std::string& log_stamp, const std::string& downloaded_at,
                                   const sys::LineFunc& onLine) {
  return downloadModelStream(ctx, runner, paths, cfg, log_stamp, downloaded_at, onLine,
                             RealModelStoreFS());
}

DownloadResult downloadModelStream(const sys::Context& ctx, const ModelRunner* runner,
                                   const Paths& paths, const DownloadConfig& cfg,
                                   const std::string& log_stamp, const std::string& downloaded_at,
                                   const sys::LineFunc& onLine, const ModelStoreFS& fs) {
  DownloadResult res;
  // The job's log, lines and errors hide the token it was handed.
  RememberToken(cfg.HFToken);
  res.Revision = normalizeRevision(cfg.Revision);
  res.DownloadedAt = sys::TrimSpace(downloaded_at).empty() ? "unknown" : downloaded_at;
  res.Image = cfg.Image;
  res.Repo = cfg.Repo;
  // The id is judged before anything is made for it, and from here on it is
  // the trimmed id that names the folder, the records and the log.
  auto id = ValidateRepoID(cfg.Repo);
  if (!id.ok()) {
    res.Err = id.error().message();
    return res;
  }
  const std::string repo = *id;
  res.Repo = repo;
  auto slug = ModelSlug(repo);
  if (!slug.ok()) {
    res.Err = slug.Err->message();
    return res;
  }
  res.Slug = slug.Value;
  res.HostPath = sys::JoinPath(cfg.ModelRoot, res.Slug);
  res.ContainerPath = "/models/" + res.Slug;
  res.LogPath = ModelDownloadLogPath(paths, res.Slug, log_stamp);
  if (!safeModelRef(res.Revision)) {
    res.Err = "model repo id / revision contains disallowed characters";
    return res;
  }
  // A recipe's placeholder names no model: nothing is made for it.
  if (isPlaceholderModelSource(repo)) {
    res.Err = PlaceholderModelRefusal(repo);
    return res;
  }
  res.Err = downloaderRefusal(runner, cfg.ModelRoot, cfg.Image);
  if (!res.Err.empty()) return res;
  // A container the guard would refuse is a fault of ours, not Docker's: it
  // is said once, on one line, before the lock, the folder, the owner record
  // or the log is made, and never tried five times.
  const std::string container = DownloaderContainerName(res.HostPath);
  if (auto admitted = AllowModelCommand(
          "docker",
          downloaderRunArgs(cfg.Image, cfg.ModelRoot, cfg.HFCacheHost, cfg.HFToken, "true", container)
              .Args);
      !admitted.ok()) {
    res.Err = "the downloader container was refused: " + admitted.error().message();
    return res;
  }
  // One download into a model folder at a time, across every process.
  auto lock = LockOperation(paths.StateRoot, ModelLockName(res.Slug), "download of " + res.Slug,
                            cfg.LockWait, LockRoot::kMake);
  if (!lock.ok()) {
    res.Err = lock.error().message();
    return res;
  }
  // Two repositories can share a folder name (a/b__c and a__b/c): a folder
  // that holds one is never written by a download of the other, nor one
  // whose records nobody can read, and nothing runs that could change it.
  // Asked again after every wait: another state root sharing the model root
  // has its own locks.
  const auto refusedHeld = [&res, &repo]() {
    FolderHold hold = FolderHoldFor(res.HostPath, repo);
    if (!hold.Held()) return false;
    res.HeldBy = std::move(hold.HeldBy);
    res.OwnerUnknown = std::move(hold.OwnerUnknown);
    res.Err = "refusing to download " + repo + ": " + hold.Text;
    return true;
  };
  if (refusedHeld()) return res;
  // From here the download is the process's to interrupt; the record goes
  // (after the container is stopped) before the lock does.
  res.Container = container;
  RunningDownload running(ctx, res.Slug, res.Container);
  const sys::Context& run_ctx = running.Context();
  if (auto waited = waitForEarlierContainer(run_ctx, runner, res.Container, onLine);
      !waited.ok()) {
    res.Err = waited.error().message();
    return res;
  }

  std::string repair_image(sys::TrimSpace(cfg.RepairImage));
  if (repair_image.empty()) repair_image = cfg.Image;
  Paths repair_paths = paths;
  if (!sys::TrimSpace(cfg.ModelRoot).empty()) repair_paths.ModelRoot = cfg.ModelRoot;
  if (auto ok =
          ensureModelWorkspaceWritable(run_ctx, repair_paths, repair_image, cfg.RepairRunner, fs);
      !ok.ok()) {
    res.Err = ok.error().message();
    return res;
  }
  if (auto ok = ensureManagedModelDirWritable(run_ctx, repair_paths, res.Slug, repair_image,
                                              cfg.RepairRunner, fs);
      !ok.ok()) {
    res.Err = ok.error().message();
    return res;
  }

  // The waits above (an earlier download's container, the repair
  // containers) let another process claim the folder meanwhile.
  if (refusedHeld()) return res;
  // The folder names its owner before the first byte is written, so a
  // download that never finishes still holds it for this repository.
  if (auto recorded =
          WriteOwnerRecord(res.HostPath, res.ContainerPath, repo, res.Revision, cfg.Image);
      !recorded.ok()) {
    res.Err = "could not record the model folder's owner: " + recorded.error().message() +
              "; nothing was downloaded";
    return res;
  }
  res.OwnerRecorded = true;

  OperationLog log = OperationLog::Open(
      res.LogPath, fmt::format("=== Model download ===\n  repo        : {}\n  revision    : {}\n"
                               "  destination : {}\n\n",
                               repo, res.Revision, res.HostPath));
  LineEmitter emitter(&log, onLine);
  auto emit = [&](std::string_view line) { emitter.Emit(redactSecret(line, cfg.HFToken)); };

  std::string cache = cfg.HFCacheHost;
  if (hfCacheStaleUnwritable(cache)) {
    emit("HF cache exists but is not writable; continuing without cache mount.");
    cache.clear();
  }
  DownloaderArgs run =
      downloaderRunArgs(cfg.Image, cfg.ModelRoot, cache, cfg.HFToken,
                        buildDownloadScript(repo, res.Revision, res.ContainerPath), res.Container);

  CmdResult last;
  lastPrintedLine printed;  // of the latest container only, never a note of ours
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    if (attempt > 1) {
      emit(fmt::format("Resume attempt {}/{}", attempt, kMaxAttempts));
      emit("Existing local files are preserved");
      emit("Hugging Face will reuse local data when possible");
    }
    printed = lastPrintedLine{};
    last = runDownloader(run_ctx, runner, run, cfg.HFToken, printed, emitter);
    res.Attempts = attempt;
    if (last.Success) break;
    // A cancel ends the docker client, which then reads as timed out: the
    // attempt was interrupted, it did not fail.
    if (run_ctx.Err() == sys::ContextEnd::kCanceled) {
      emit(fmt::format("Attempt {} interrupted", attempt));
    } else if (last.EndedByProgram) {
      // Ended by this program as it quits: no further attempt can start.
      emit(
          fmt::format("Attempt {} was ended: the program is quitting; stopping retries.", attempt));
      break;
    } else {
      emit(fmt::format("Attempt {} failed: {}", attempt,
                       shortReason(last, emitter.Recent(), printed.text())));
    }
    if (attempt == kMaxAttempts) {
      emit(fmt::format("Failed after {} attempts", kMaxAttempts));
      break;
    }
    if (run_ctx.Done()) {
      emit("Download canceled; stopping retries.");
      break;
    }
    emit("Retrying...");
  }
  std::string stop_text;
  if (!last.Success && run_ctx.Done()) {
    // The docker client was killed with the context; its container goes on
    // writing unless it is stopped here, while the folder is still locked.
    auto stopped = stopDownloader(runner, res.Container);
    // Docker's reason is outside text: masked like the container's lines.
    const std::string stop_err =
        stopped.ok() ? std::string() : redactSecret(stopped.error().message(), cfg.HFToken);
    running.Stopped(stop_err);
    res.Interrupted = true;
    stop_text = stopped.ok()
                    ? "its container " + res.Container + " was stopped"
                    : "its container " + res.Container + " could not be stopped: " + stop_err;
    // A cancel is an interruption; a deadline keeps the runner's time-out.
    emit(run_ctx.Err() == sys::ContextEnd::kCanceled ? "download interrupted; " + stop_text
                                                     : "Download timed out; " + stop_text);
  }
  const recentLines recent = emitter.Recent();
  res.Output = recent.joined();

  if (!last.Success) {
    if (res.Interrupted && run_ctx.Err() == sys::ContextEnd::kCanceled) {
      res.Err = "download interrupted; " + stop_text;
    } else {
      res.Err = redactSecret(modelCmdErr(last, recent, "model download failed", printed.text()),
                             cfg.HFToken);
      if (res.Interrupted) res.Err += "; " + stop_text;
    }
    log.Trailer("download error", redactSecret(res.Interrupted ? res.Err : last.Err, cfg.HFToken));
    log.Close();
    return res;
  }
  // The containers ran for as long as the download took: a folder another
  // repository claimed meanwhile keeps its records; the files stay for its
  // owner to judge. (A record nobody can read may be what the download
  // itself left where model.json belongs: writing model.json then fails on
  // its own and is logged.)
  if (FolderHold hold = FolderHoldFor(res.HostPath, repo); !hold.HeldBy.empty()) {
    res.Err = "the download of " + repo + " ended, but meanwhile " + hold.Text +
              ": its model.json was not written";
    log.Trailer("download error", res.Err);
    log.Close();
    return res;
  }
  res.Success = true;
  auto written = WriteModelJSON(res.HostPath, res.ContainerPath, repo, res.Revision, cfg.Image,
                                "downloaded", res.DownloadedAt);
  if (written.ok()) {
    res.ModelJSONPath = *written;
    res.ModelJSONWritten = true;
    // "model.json" names the owner now; a record left behind would only
    // repeat it.
    const std::string record = sys::JoinPath(res.HostPath, kOwnerRecordName);
    if (sys::PathExists(record)) {
      if (auto gone = sys::RemovePath(record); !gone.ok()) {
        log.Trailer("owner record error", gone.error().message());
      }
    }
  } else {
    // The owner record stays and still names the folder's owner.
    log.Trailer("model.json error", written.error().message());
  }
  res.Verify = VerifyLocalModel(res.HostPath);
  res.Verified = true;
  res.AllowHFFallback = res.Verify.Status == kVerifyFail;
  log.WriteOwn(fmt::format("\nmodel.json: {}\nverify: {}\n", res.ModelJSONPath, res.Verify.Status));
  log.Close();
  return res;
}

DownloadResult DownloadModel(const sys::Context& ctx, const ModelRunner* runner, const Paths& paths,
                             const DownloadConfig& cfg, const std::string& log_stamp,
                             const std::string& downloaded_at) {
  return DownloadModelStream(ctx, runner, paths, cfg, log_stamp, downloaded_at, nullptr);
}

}  // namespace varnex::installer
