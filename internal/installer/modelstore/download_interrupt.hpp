#pragma once

// The model downloads of this process that are running a container, for its
// last moments: a signal, or the interface ending while a download runs.
// Signals and exits belong to the process, so this one record is the
// process's own rather than a value handed down.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/sys/context.hpp"

namespace varnex::installer {

/// What became of one download that InterruptDownloads ended.
struct InterruptedDownload {
  std::string Slug;       ///< the model folder's name
  std::string Container;  ///< the downloader container's exact name
  bool Done = false;      ///< it stopped its container and returned in time
  std::string StopErr;    ///< why the container could not be stopped; "" when it was

  bool operator==(const InterruptedDownload&) const = default;
};

/// One running download's place in the record, from its lock to its end.
/// Made by the download itself (model_download.cpp): `Context()` is the one
/// the download runs under from then on, cancelled by InterruptDownloads.
class RunningDownload {
 public:
  RunningDownload(const sys::Context& parent, std::string slug, std::string container);
  ~RunningDownload();
  RunningDownload(const RunningDownload&) = delete;
  RunningDownload& operator=(const RunningDownload&) = delete;

  const sys::Context& Context() const { return ctx_; }
  /// Called once the container is stopped (or failed to stop, with why).
  void Stopped(std::string err);

 private:
  sys::Context ctx_;
  uint64_t id_ = 0;
};

/// Ends every model download of this process: each is cancelled, which
/// kills its docker client, and stops its container by name before it lets
/// go of the folder's lock. Waits up to `wait` for all of them; one that has
/// not answered by then is reported with Done false. Downloads that begin
/// afterwards are cancelled at once.
std::vector<InterruptedDownload> InterruptDownloads(std::chrono::milliseconds wait);

}  // namespace varnex::installer
