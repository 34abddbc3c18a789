/*
 * Turns installer results and settings into the text, target names and stamps that screens and
 * their jobs use. Advice on a missing image is layered: the image is classified first, and a tuned
 * one gets the usual remedy only if the download host setting is usable, otherwise the host
 * problem is explained. For downloads, a result is first reduced to a gap, and that gap then
 * selects both the headline and the explanation. The functions share no state; they look at the
 * settings or the disk anew on each call.
 */
#include "internal/frontend/jobs/job_helpers.hpp"

#include <sys/stat.h>

#include <ctime>

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/installer/images/byte_sizes.hpp"
#include "internal/installer/images/image_cache.hpp"
#include "internal/installer/images/imageref.hpp"
#include "internal/installer/images/pull.hpp"
#include "internal/installer/images/tuned_manifest.hpp"
#include "internal/sys/text.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

std::string r2ProgressLine(int64_t done, int64_t total) {
  return "Tuned image archive — " + installer::FormatDownloadProgress(done, total);
}

std::string tunedHostProblem() {
  auto base = installer::TunedImageBaseURL(installer::TunedImageURLSetting());
  if (base.ok()) return "";
  std::string why = base.error().message();
  const std::string setting(installer::kTunedImageURLEnv);
  // The name is added just when the message lacks it, so it is not said twice.
  if (why.find(setting) == std::string::npos) why += " (" + setting + ")";
  return why;
}

std::vector<std::string> tunedHostProblemLines(const std::string& problem, int width) {
  std::vector<std::string> out = uikit::layout::wrapTextLines(
      "Cloudflare R2 install is not available: " + problem + ".", width, 0);
  // Wrapped apart from the problem, so the instruction starts on a line of its own.
  for (auto& l :
       uikit::layout::wrapTextLines("Set " + std::string(installer::kTunedImageURLEnv) +
                                        " to the host's https address and start varnex again.",
                                    width, 0)) {
    out.push_back(std::move(l));
  }
  return out;
}

std::vector<std::string> imageRemedyLines(const std::string& image, int width, int indent) {
  if (installer::ClassifyImageAcquisition(image) != installer::kAcquireTunedR2) {
    return acquireRemedyLines(image, width, indent);
  }
  const std::string problem = tunedHostProblem();
  if (problem.empty()) return acquireRemedyLines(image, width, indent);
  std::vector<std::string> out = tunedHostProblemLines(safeText(problem), width);
  for (auto& l : uikit::layout::wrapTextLines(
           "Once it is set, Check for Varnex update under Installer / Setup installs it.", width,
           0)) {
    out.push_back(std::move(l));
  }
  return out;
}

installer::DownloaderImageGap downloadNotStarted(const installer::DownloadResult& r) {
  // Success, an attempt or an owner record each show that the download got under way, so the error
  // is not consulted and a later failure is not reported as one that did not start.
  if (r.Success || r.Attempts > 0 || r.OwnerRecorded) return installer::DownloaderImageGap::kNone;
  return installer::DownloaderImageGapOf(r.Err);
}

std::string notStartedHeadline(installer::DownloaderImageGap gap) {
  switch (gap) {
    case installer::DownloaderImageGap::kDockerUnasked:
      return "Download not started: Docker did not answer.";
    case installer::DownloaderImageGap::kNoImage:
      return "Download not started: no downloader image is installed.";
    case installer::DownloaderImageGap::kNone:
      break;
  }
  return "";
}

std::vector<std::string> downloaderImageGapLines(installer::DownloaderImageGap gap, int width,
                                                 int indent) {
  std::string text;
  switch (gap) {
    case installer::DownloaderImageGap::kDockerUnasked:
      text =
          "A download starts only with a downloader image Docker confirmed. Docker did not "
          "answer, so nothing was downloaded or made; once it answers, check again.";
      break;
    case installer::DownloaderImageGap::kNoImage:
      text = std::string("Nothing was downloaded or made. ") + kNoDownloaderImageHint;
      break;
    case installer::DownloaderImageGap::kNone:
      // Leaves before the wrapping, so the caller gets no lines at all rather than wrapped empty
      // text.
      return {};
  }
  return uikit::layout::wrapTextLines(text, width, indent);
}

std::string hfCacheHostIfPresent(const installer::Paths& paths) {
  const std::string dir = sys::JoinPath(paths.StateRoot, "hf-cache");
  struct stat st {};
  // Any stat failure, such as a missing directory or a dangling link, is treated as no cache.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  return dir;
}

std::string modelDirTarget(const std::string& hostDir) {
  // Trimmed and cleaned first, so that a stray blank around the path does not make a second target
  // for the same directory.
  return "the model directory " + sys::CleanPath(std::string(sys::TrimSpace(hostDir)));
}

// Precision is one second, so two moments within the same second share a stamp, and an hour
// repeated by a clock change can repeat stamps too.
std::string fileNameStamp(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  ::localtime_r(&secs, &local);
  // The stamp takes 15 characters and a terminator for a four-digit year, well within the buffer.
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  return buf;
}

}  // namespace varnex::frontend
