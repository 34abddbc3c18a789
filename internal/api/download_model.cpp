/*
 * Carries the "download-model" verb from its arguments to its exit code. Flags and the cache
 * folder are checked first, and a fault there ends as a usage error before an image is picked. The
 * image pick and the download then run under one derived context, which holds the deadline and is
 * ended by signals. Lines of the download go out as progress events while it runs. Its
 * DownloadResult becomes the data of the closing result event, with the reason redacted.
 */
#include "internal/api/download_model.hpp"

#include <unistd.h>

#include <chrono>

#include "internal/api/api.hpp"
#include "internal/api/output.hpp"
#include "internal/api/start.hpp"
#include "internal/installer/images/imageref.hpp"
#include "internal/installer/models/repo_id.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/signals.hpp"
#include "internal/sys/text.hpp"

namespace varnex::api {

sys::Result<downloadFlags> parseDownloadFlags(const std::vector<std::string>& args) {
  downloadFlags f;
  std::string revision;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool matched = false;
    // Both "--repo a/b" and "--repo=a/b" are taken. A flag given twice overwrites its target, so
    // the last one wins.
    for (auto [flag, into] : {std::pair<std::string_view, std::string*>{"--repo", &f.repo},
                              {"--revision", &revision},
                              {"--image", &f.image},
                              {"--hf-cache", &f.hf_cache}}) {
      // The next argument is the value whatever it looks like: "--image --x" sets the image to
      // "--x", which the image rule then refuses.
      if (a == flag) {
        if (i + 1 >= args.size()) return sys::Error(std::string(flag) + " requires a value");
        *into = args[++i];
        matched = true;
        break;
      }
      // The length test keeps the index in range, and the '=' keeps longer names out:
      // "--repository" has an 's' there and matches nothing. "--repo=" gives an empty value.
      if (a.size() > flag.size() && a.starts_with(flag) && a[flag.size()] == '=') {
        *into = a.substr(flag.size() + 1);
        matched = true;
        break;
      }
    }
    if (!matched) return sys::Error("download-model does not accept flag " + a);
  }
  if (sys::TrimSpace(f.repo).empty()) return sys::Error("--repo is required");
  // The hub's rule for an id, the same on every download route; nothing is
  // made for an id it refuses.
  auto id = installer::ValidateRepoID(f.repo);
  if (!id.ok()) return id.error();
  // The validated form replaces the raw text: " Org/M " goes on as "Org/M".
  f.repo = *id;
  // An image named for the downloader is judged by the rule of every image
  // reference, before anything runs.
  if (const std::string_view image = sys::TrimSpace(f.image); !image.empty()) {
    if (auto ok = installer::CheckImageRef(image); !ok.ok()) {
      return sys::Error("invalid --image " + sys::Quote(f.image) + ": " + ok.error().message());
    }
  }
  // Trimming only decides whether the value is blank: " v1 " is kept with its spaces.
  f.revision = sys::TrimSpace(revision).empty() ? "main" : revision;
  return f;
}

sys::Result<std::string> resolveHFCache(const std::string& value, const std::string& cwd) {
  if (sys::TrimSpace(value).empty()) return std::string();
  // The check comes after the join because only the full path shows where a value leads: ".." from
  // "/home" becomes "/", which is refused.
  const std::string path = sys::IsAbsPath(value) ? value : sys::JoinPath(cwd, value);
  if (auto ok = installer::CheckRootPath(path); !ok.ok()) {
    return sys::Error("invalid --hf-cache " + sys::Quote(value) + ": " + ok.error().message(),
                      ok.error());
  }
  return path;
}

// The order of these assignments is the order of the keys in the output line, which the tests
// compare as text.
sys::Json ToJson(const apiDownloadData& d) {
  sys::Json j;
  j["success"] = d.success;
  j["repo"] = d.repo;
  j["revision"] = d.revision;
  j["slug"] = d.slug;
  j["host_path"] = d.host_path;
  j["container_path"] = d.container_path;
  j["image"] = d.image;
  j["log_path"] = d.log_path;
  j["attempts"] = d.attempts;
  j["verified"] = d.verified;
  j["verify_status"] = d.verify_status;
  j["reason"] = d.reason;
  j["notes"] = jsonList(d.notes);
  return j;
}

apiDownloadData downloadDataFromResult(const installer::DownloadResult& r) {
  apiDownloadData d;
  d.success = r.Success;
  d.repo = r.Repo;
  d.revision = r.Revision;
  d.slug = r.Slug;
  d.host_path = r.HostPath;
  d.container_path = r.ContainerPath;
  d.image = r.Image;
  d.log_path = r.LogPath;
  d.attempts = r.Attempts;
  d.verified = r.Verified;
  // `Verified` says that a check took place, not that it passed: true with the status "FAIL" is a
  // possible pair. Without a check the status stays "".
  if (r.Verified) d.verify_status = r.Verify.Status;
  d.reason = redactSecrets(r.Err);
  d.notes = cleanNotes(r.Verify.Details);
  if (r.AllowHFFallback) d.notes.push_back(kHFFallbackNote);
  return d;
}

std::string interruptedText(const installer::DownloadResult& r, int sig) {
  // "" lets the caller's firstNonEmpty go on to the plain error text.
  if (!r.Interrupted || sig == 0) return "";
  constexpr std::string_view kHead = "download interrupted";
  std::string text = r.Err;
  if (text.starts_with(kHead)) text = text.substr(kHead.size());
  return std::string(kHead) + " by " + sys::SignalName(sig) + text;
}

namespace {

std::string workingDir() {
  std::string buf(4096, '\0');
  // getcwd fails when the folder is gone or its path does not fit the buffer; relative cache paths
  // are then joined to "/".
  if (::getcwd(buf.data(), buf.size()) == nullptr) return "/";
  // Copies up to the first NUL; `buf` itself would keep all 4096 bytes.
  return std::string(buf.c_str());
}

}  // namespace

int apiDownloadModel(const sys::Context& ctx, const std::string& home, const std::string& now,
                     int /*port*/, const apiDeps& deps, const std::vector<std::string>& args) {
  auto flags = parseDownloadFlags(args);
  if (!flags.ok()) return apiUsage(deps, flags.error().message());
  auto hf_cache = resolveHFCache(flags->hf_cache, workingDir());
  if (!hf_cache.ok()) return apiUsage(deps, hf_cache.error().message());

  // One deadline spans the pick and the download, so time spent on the first is taken from the
  // second.
  const sys::Context run = ctx.WithTimeout(std::chrono::hours(6));
  // A kill ends the download, not the process: its container is stopped
  // and the result says so.
  const sys::SignalCanceller signals(run);
  const installer::Paths roots = installer::ResolveForHome(home);
  auto image = deps.pickImage(run, deps.imageRunner.get(), flags->image, "");
  if (!image.ok()) {
    // There is no DownloadResult yet, so the data holds only the parsed flags and the reason; the
    // rest keeps its defaults, such as 0 attempts.
    apiDownloadData d;
    d.repo = flags->repo;
    d.revision = flags->revision;
    d.reason = redactSecrets(image.error().message());
    return emitResult(deps, "download-model", false, image.error().message(), ToJson(d));
  }
  installer::DownloadConfig cfg;
  cfg.Image = *image;
  cfg.ModelRoot = roots.ModelRoot;
  cfg.HFCacheHost = *hf_cache;
  cfg.HFToken = deps.getenv("HF_TOKEN");
  cfg.Repo = flags->repo;
  cfg.Revision = flags->revision;
  cfg.RepairImage = *image;
  // A borrowed pointer: `deps` keeps the runner alive for the whole call.
  cfg.RepairRunner = deps.modelDeleteRunner.get();
  // A progress line that cannot be written is ignored on purpose, so a reader that left does not
  // end a download of hours. The exit code rests on the result event.
  const installer::DownloadResult r =
      deps.downloadModel(run, deps.modelRunner.get(), roots, cfg, stampFromNow(now), now,
                         [&deps](std::string_view line) { (void)emitProgress(deps, line); });
  apiDownloadData d = downloadDataFromResult(r);
  if (r.Success) return emitResult(deps, "download-model", true, "", ToJson(d));
  // The signal's name comes first, then the download's own error, then a fixed text, so a failure
  // does not go out with an empty error.
  const std::string err =
      firstNonEmpty({interruptedText(r, signals.Signal()), r.Err, "model download failed"});
  // Replaces the reason taken from the result, so that it tells the same cause as the event's
  // error.
  d.reason = redactSecrets(err);
  return emitResult(deps, "download-model", false, err, ToJson(d));
}

}  // namespace varnex::api
