#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "internal/sys/error.hpp"

namespace varnex::installer {

/// How long a second operation waits for the first before it gives up.
inline constexpr std::chrono::seconds kOperationLockWait{10};

/// The lock names: the runtime and the state files share one; each model
/// folder has its own, and so has the tuned-image install.
inline constexpr std::string_view kStateLock = "state";
inline constexpr std::string_view kTunedImageLock = "tuned-image";

/// "model-" and the model's folder name.
std::string ModelLockName(std::string_view slug);

/// Where a lock may be made when the state root is not there yet.
enum class LockRoot {
  /// No state root means nothing under it to guard (a start or a stop finds
  /// no profile there): the operation goes ahead without a lock and nothing
  /// is made.
  kExisting,
  /// The state root and its lock folder are made first: the operation writes
  /// elsewhere too (a model folder, a staged archive), so it never runs
  /// unlocked.
  kMake,
};

/// One operation's hold on an advisory lock file under the state root
/// ("<state root>/.locks/<name>.lock", flock). The lock goes when the value
/// is destroyed or when the process ends, however it ends. A thread that
/// already holds a name takes it again at once (a restart runs its stop and
/// its start under the one lock).
class OperationLock {
 public:
  OperationLock() = default;
  ~OperationLock();
  OperationLock(OperationLock&& other) noexcept;
  OperationLock& operator=(OperationLock&& other) noexcept;
  OperationLock(const OperationLock&) = delete;
  OperationLock& operator=(const OperationLock&) = delete;

  bool held() const { return fd_ >= 0 || nested_; }

 private:
  friend sys::Result<OperationLock> LockOperation(const std::string&, std::string_view,
                                                  std::string_view, std::chrono::milliseconds,
                                                  LockRoot);
  void release();
  int fd_ = -1;
  bool nested_ = false;
  std::string path_;
};

/// Takes the lock `name` under `state_root` for the operation `what` (a few
/// words, written into the lock file for whoever waits), waiting up to
/// `wait`. While another process holds it past that: the error "another
/// varnex operation is in progress (<what of the holder>)"; nothing was
/// changed. A lock that cannot be taken (a link or anything but a regular
/// file in the lock file's place, ".locks" not a folder, a read-only state
/// root) is the error "cannot take the varnex lock: <why>", and the caller
/// changes nothing: the operation never runs unlocked by accident. A missing
/// state root is judged by `root`.
sys::Result<OperationLock> LockOperation(const std::string& state_root, std::string_view name,
                                         std::string_view what,
                                         std::chrono::milliseconds wait = kOperationLockWait,
                                         LockRoot root = LockRoot::kExisting);

}  // namespace varnex::installer
