#pragma once

// What the screens' background jobs share: the progress line of a
// tuned-image archive download, and the Hugging Face cache offered to
// downloader containers. None keeps
// state or starts a task.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/installer/models/profilegen.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/runners/image_runner.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/context.hpp"

namespace varnex::frontend {

/// "Tuned image archive — " and the download progress of `done` of `total`
/// bytes: one line.
std::string r2ProgressLine(int64_t done, int64_t total);

/// Why no tuned image can be installed from Cloudflare R2 in this run: ""
/// when the VARNEX_TUNED_IMAGE_URL setting names a usable download host,
/// else the refusal of the setting ("the tuned-image download host is not
/// configured (set VARNEX_TUNED_IMAGE_URL)", or why its address is
/// refused), which always names the setting.
std::string tunedHostProblem();

/// The lines a screen shows instead of offering the install while
/// `tunedHostProblem()` is not "": the problem and how to mend it, wrapped
/// at `width`.
std::vector<std::string> tunedHostProblemLines(const std::string& problem, int width);

/// How a missing `image` is got, wrapped at `width` (`acquireRemedyLines`),
/// except that a tuned image is sent to Check for Varnex update only while
/// `tunedHostProblem()` is "": otherwise the problem and its setting
/// (`tunedHostProblemLines`), then that road once the setting is mended.
std::vector<std::string> imageRemedyLines(const std::string& image, int width, int indent);

/// How a downloader image is got, said where none is installed.
inline constexpr const char* kNoDownloaderImageHint =
    "The downloader runs in a container of an installed vLLM image. Install one first (Image "
    "Manager → Pull exact pinned tag, for example intel/llm-scaler-vllm:0.14.0-b8.3.1), then "
    "retry.";

/// Why the download `r` never started for want of a downloader image Docker
/// confirmed (installer::DownloaderImageGapOf of its error): nothing was made
/// for it, no lock, folder, owner record or log. kNone for every other
/// result.
installer::DownloaderImageGap downloadNotStarted(const installer::DownloadResult& r);

/// The headline of a download that did not start: "Download not started:
/// Docker did not answer." or "Download not started: no downloader image is
/// installed."; "" for kNone.
std::string notStartedHeadline(installer::DownloaderImageGap gap);

/// What a screen says where no download can start for `gap`, wrapped at
/// `width`: nothing was made, then the way on (Docker answering; a
/// downloader image installed). The screen adds its own key for checking
/// again. Empty for kNone.
std::vector<std::string> downloaderImageGapLines(installer::DownloaderImageGap gap, int width,
                                                 int indent);

/// "hf-cache" under the state root when it is a directory (links
/// followed); "" otherwise. Creates nothing.
std::string hfCacheHostIfPresent(const installer::Paths& paths);

/// The target a model download claims (stream.hpp): its model directory,
/// so that two downloads never fill one directory at the same time.
std::string modelDirTarget(const std::string& hostDir);

/// The file-name stamp of a moment in local time: "20261214-193005".
std::string fileNameStamp(std::chrono::system_clock::time_point t);

}  // namespace varnex::frontend
