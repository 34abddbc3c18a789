/*
 * Keeps a process-wide, mutex-guarded record of running downloads so they can be cancelled
 * together and their outcomes gathered. A RunningDownload enters itself when constructed, may note
 * a stop error through Stopped, and on destruction files its outcome if it was interrupted.
 * InterruptDownloads cancels the entries, waits for those destructors, and returns the filed
 * outcomes plus the entries still running.
 */
#include "internal/installer/modelstore/download_interrupt.hpp"

#include <condition_variable>
#include <map>
#include <mutex>

namespace varnex::installer {
namespace {

struct Entry {
  sys::Context ctx = sys::Context::Background();
  InterruptedDownload what;
  bool interrupted = false;
};

struct Record {
  std::mutex mu;
  std::condition_variable changed;
  std::map<uint64_t, Entry> running;
  std::vector<InterruptedDownload> finished;  // interrupted ones that have ended
  uint64_t next = 1;
  bool closing = false;
};

Record& TheRecord() {
  static Record* r = new Record();  // never destroyed: downloads may end during exit
  return *r;
}

}  // namespace

RunningDownload::RunningDownload(const sys::Context& parent, std::string slug,
                                 std::string container)
    : ctx_(parent.WithCancel()) {
  Record& r = TheRecord();
  std::lock_guard<std::mutex> lock(r.mu);
  id_ = r.next++;
  Entry e;
  e.ctx = ctx_;
  e.what.Slug = std::move(slug);
  e.what.Container = std::move(container);
  e.interrupted = r.closing;
  r.running.emplace(id_, std::move(e));
  if (r.closing) ctx_.Cancel();
}

void RunningDownload::Stopped(std::string err) {
  Record& r = TheRecord();
  std::lock_guard<std::mutex> lock(r.mu);
  if (auto it = r.running.find(id_); it != r.running.end()) it->second.what.StopErr = std::move(err);
}

RunningDownload::~RunningDownload() {
  Record& r = TheRecord();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.running.find(id_);
  if (it == r.running.end()) return;
  // A download that ends without having been interrupted here leaves no outcome behind.
  if (it->second.interrupted) {
    it->second.what.Done = true;
    r.finished.push_back(it->second.what);
  }
  r.running.erase(it);
  r.changed.notify_all();
}

std::vector<InterruptedDownload> InterruptDownloads(std::chrono::milliseconds wait) {
  Record& r = TheRecord();
  std::unique_lock<std::mutex> lock(r.mu);
  // Set under the lock the constructor also takes, so a download is either already in the map for
  // the loop below or sees closing and cancels itself.
  r.closing = true;
  for (auto& [id, e] : r.running) {
    e.interrupted = true;
    e.ctx.Cancel();
  }
  // The wait releases the mutex while it sleeps, which the destructors need in order to erase
  // their entries.
  r.changed.wait_for(lock, wait, [&] {
    for (const auto& [id, e] : r.running) {
      if (e.interrupted) return false;
    }
    return true;
  });
  std::vector<InterruptedDownload> out = std::move(r.finished);
  r.finished.clear();
  for (const auto& [id, e] : r.running) {
    if (e.interrupted) out.push_back(e.what);
  }
  return out;
}

}  // namespace varnex::installer
