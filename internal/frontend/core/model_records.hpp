#pragma once

// Records and limits the state record (model.hpp) holds for its screens:
// the wizard's marker outcome, what stands before a known model's profile,
// where the installer screens read the host, and the password buffer's size.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace varnex::frontend {

/// Bytes the sudo password buffer holds at most: the prompt appends while
/// the password is shorter than 256 bytes, so one more character (at most 4
/// bytes) can follow.
inline constexpr size_t kPCIeFixPasswordCapacity = 256 + 4;

/// The wizard's active-profile marker outcome: the profile made active and
/// the marker written (both filled also on failure).
struct SetActiveResult {
  std::string ProfilePath;
  std::string MarkerPath;
};

/// What stands between a known model's download and its profile on this
/// host, as checked when its question opens.
struct KnownProfileBlockers {
  std::string overrideReason;  ///< why the recipe is OVERRIDE_REQUIRED here; "" when it is not
  std::string image;           ///< the image the profile would run
  bool imageMissing = false;   ///< Docker said it has no such image
  std::string imageUnasked;    ///< why Docker could not be asked about it; "" when it answered
  /// Why Docker could not be asked for a downloader image (the picker's
  /// words); "" when it answered.
  std::string downloaderUnasked;
  bool noDownloader = false;  ///< Docker answered: no downloader image is installed

  /// Docker did not answer one of the questions: neither a download nor a
  /// profile can be made until it does.
  bool dockerUnasked() const { return !imageUnasked.empty() || !downloaderUnasked.empty(); }
  /// Nothing "y" could start would work: Docker did not answer, or no
  /// downloader image is installed (and so neither is the recipe's image).
  bool refusesAll() const { return dockerUnasked() || noDownloader; }
  bool any() const {
    return !overrideReason.empty() || imageMissing || dockerUnasked() || noDownloader;
  }
};

/// Where the installer screens read the host's devices and system files.
/// Blank fields mean the real ones ("/dev/dri", "/sys", "/etc/os-release",
/// "/proc/sys/kernel/osrelease", "/etc/containerd/config.toml",
/// "/etc/docker/daemon.json", "/mnt/docker"); tests point them at fixtures,
/// so what the test host has never shows through.
struct InstHostRoots {
  std::string DevDri;
  std::string SysRoot;
  std::string OSReleasePath;
  std::string KernelReleasePath;
  std::string ContainerdConfig;  ///< containerd's configuration, for the deletion guards
  std::string DockerConfig;      ///< Docker's daemon configuration, for the deletion guards
  std::string MntDocker;         ///< the drive folder the Docker data-root prompt suggests
  std::string DockerSocket;      ///< the system engine's socket; blank for /var/run/docker.sock
  /// The environment Docker's facts read (DOCKER_HOST, USER); empty: the
  /// process environment.
  std::function<std::string(std::string_view)> Getenv;
};

}  // namespace varnex::frontend
