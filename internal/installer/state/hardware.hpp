#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/state/manifest.hpp"
#include "internal/installer/runners/runner.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/error.hpp"

namespace varnex::installer {

/// Options of one hardware capture. A blank text (empty after trimming)
/// takes the default named; any other value is used unchanged.
struct CaptureOptions {
  std::string Home;
  std::string StateRoot;  ///< override; blank for the default root
  std::string ModelRoot;  ///< override; blank for the default root
  std::string DevDri;     ///< blank for "/dev/dri"
  std::string SysRoot;    ///< blank for "/sys"
  /// Runs the commands; null means none runs (xpu-smi, Docker and tmux then
  /// count as absent, without notes).
  const installer::Runner* Runner = nullptr;
  std::string Version;            ///< blank for "dev"
  std::string SnapshotAt;         ///< RFC 3339 time; blank is written as "unknown"
  std::string BackupStamp;        ///< stamp in the backup's name; blank for "unknown"
  std::string Hostname;           ///< blank for the system's host name
  std::string OSReleasePath;      ///< blank for "/etc/os-release"
  std::string KernelReleasePath;  ///< blank for "/proc/sys/kernel/osrelease"
};

/// The content of "hardware.env".
struct HardwareSnapshot {
  std::string VarnexVersion;
  std::string SnapshotAt;
  std::string Hostname;     ///< or "unknown"
  std::string OSID;         ///< or "unknown"
  std::string OSVersionID;  ///< or "unknown"
  std::string Kernel;       ///< or "unknown"
  std::string Arch;         ///< "amd64" on x86-64
  std::string StateRoot;
  std::string ModelRoot;
  bool DevDriPresent = false;
  int RenderNodeCount = 0;
  int CardNodeCount = 0;
  bool XPUSmiPresent = false;
  int XPUDeviceCount = 0;
  std::vector<std::string> XPUBDFs;  ///< normalised, without repeats, sorted
  std::string PCIeSummary;
  bool DockerPresent = false;
  bool DockerDaemonReachable = false;
  bool DockerGroupPresent = false;
  bool UserInDockerGroup = false;
  bool TmuxPresent = false;
  std::vector<std::string> Notes;  ///< warnings met while gathering; not written

  /// The file: two comment lines and twenty-one KEY=value lines, each ended
  /// by a line feed, values through envQuote.
  std::string Render() const;
  /// "2 render, 2 card, 2 xpu-smi device(s)" or "..., xpu-smi absent".
  std::string GPUSummary() const;
  /// "not installed", "present, daemon unreachable", "reachable, user in
  /// docker group" or "reachable, user not in docker group".
  std::string DockerSummary() const;

  bool operator==(const HardwareSnapshot&) const = default;
};

/// The outcome of one capture.
struct HardwareResult {
  std::string StateRoot;
  std::string ModelRoot;
  std::string HardwarePath;
  std::string ManifestPath;
  std::string BackupPath;     ///< "" when no backup was made
  HardwareSnapshot Snapshot;  ///< zero when the capture stopped before gathering
  bool Written = false;       ///< "hardware.env" was written
  bool ManifestUpdated = false;
  bool Preexisted = false;  ///< a "hardware.env" existed before
  bool Blocked = false;
  std::string BlockReason;
  bool Failed = false;
  std::vector<std::string> Notes;
};

/// Writes a read-only picture of the host into "hardware.env" of a
/// bootstrapped state root (backing up the previous file under "backups")
/// and records the file in the install manifest. Needs the state root and a
/// valid manifest; an unusable manifest blocks the capture and stays as it
/// is. Both files are replaced atomically keeping their modes; a backup never
/// overwrites another. Never fails with an error: everything is in the result.
HardwareResult CaptureHardware(const sys::Context& ctx, const CaptureOptions& opts);

/// The snapshot of the host; every command runs through opts.Runner.
HardwareSnapshot gatherHardware(const sys::Context& ctx, const CaptureOptions& opts,
                                const std::string& state_root, const std::string& model_root);

/// ID and VERSION_ID of an OS release file.
struct OSRelease {
  std::string ID;
  std::string VersionID;
  bool Readable = false;
};
/// Reads "ID=" and "VERSION_ID=" lines (trimmed, unquoted, the last winning).
OSRelease readOSRelease(const std::string& path);

/// Trimmed, then one pair of matching outer double or single quotes removed.
std::string unquoteEnv(std::string_view s);

/// The PCI addresses of xpu-smi's discovery output, normalised, in order:
/// from "pci_bdf_address" JSON fields when there are any, else from the
/// "PCI BDF Address" labels of the table form.
std::vector<std::string> parseXPUBDFs(std::string_view output);

/// The text between the double quotes that follow the first ":" after the
/// quoted key, trimmed; "" when any piece is missing.
std::string extractJSONField(std::string_view text, std::string_view key);

/// Trimmed, without empty entries and repeats, sorted by bytes.
std::vector<std::string> sortedBDFs(const std::vector<std::string>& bdfs);

/// One line on the PCIe links of at most four addresses read under
/// `sys_root`, or "no xpu BDFs; dri N render / M card" without addresses.
std::string pcieSummary(const std::vector<std::string>& bdfs, int render_nodes, int card_nodes,
                        const std::string& sys_root);

/// Docker facts learned through the runner; all false without one.
struct DockerFacts {
  bool Present = false;
  bool Reachable = false;
  bool GroupPresent = false;
  bool UserInGroup = false;
};
DockerFacts gatherDocker(const sys::Context& ctx, const Runner* runner);

/// Copies `file` into "backups" of the state root as "hardware-<stamp>.env"
/// (blank stamp: "unknown"); when that name is taken, the first free of
/// "hardware-<stamp>-2.env", "-3", ... Never overwrites. Fails with "target
/// resolves outside the state root" when the stamp leads out of it.
sys::Result<std::string> backupHardwareEnv(const std::string& state_root, const std::string& file,
                                           const std::string& stamp);

/// True when the lexically cleaned `target` lies strictly below the cleaned
/// `root`; false when either is blank or they are equal.
bool withinHardwareStateRoot(const std::string& root, const std::string& target);

/// Copies the content of `src` to a new file `dst` (mode 0644, its folder
/// created); fails with EEXIST when something is already at `dst`.
sys::Result<void> copyRegularFile(const std::string& src, const std::string& dst);

/// The loaded manifest with schema 1, blank roots filled in, and `artifact`
/// replacing any record of the same identity at the end of the list.
Manifest mergeHardwareManifest(const std::string& state_root, const std::string& model_root,
                               const Manifest& loaded, const Artifact& artifact);

/// A value for "hardware.env": `""` when empty; bare when made only of ASCII
/// letters, digits and "-_./:,+"; else in double quotes with a backslash
/// before every double quote and backslash (bytes that are not UTF-8 become
/// U+FFFD).
std::string envQuote(std::string_view value);

}  // namespace varnex::installer
