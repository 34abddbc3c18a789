#include "internal/frontend/jobs/stream.hpp"

#include <atomic>
#include <set>

namespace varnex::frontend {

namespace {

// Neither is ever destroyed: a job's task that ends while the process
// exits (a quit ended its programs) still gives its target back.
std::mutex& claimsMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

std::set<std::string>& claims() {
  static auto* held = new std::set<std::string>;
  return *held;
}

}  // namespace

const std::string& spinnerFrame(int spin) {
  static const std::string kFrames[4] = {"|", "/", "-", "\\"};
  return kFrames[((spin % 4) + 4) % 4];
}

uint64_t nextStreamID() {
  static std::atomic<uint64_t> next{0};
  return ++next;
}

JobClaim::~JobClaim() {
  if (target_.empty()) return;
  std::lock_guard lock(claimsMutex());
  claims().erase(target_);
}

std::shared_ptr<JobClaim> claimJobTarget(const std::string& target) {
  if (target.empty()) return std::make_shared<JobClaim>(std::string());
  std::lock_guard lock(claimsMutex());
  if (!claims().insert(target).second) return nullptr;
  return std::make_shared<JobClaim>(target);
}

std::string busyTargetMessage(const std::string& target) {
  return "another job is still working on " + target + "; wait for it to finish and try again";
}

}  // namespace varnex::frontend
