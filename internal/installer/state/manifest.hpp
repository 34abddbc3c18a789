#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/installer/runners/runner.hpp"
#include "internal/installer/state/status.hpp"
#include "internal/sys/error.hpp"

namespace varnex::installer {

/// Where the install manifest is recorded, for every text that says it is
/// missing: the install preview writes it after the typed BOOTSTRAP (the
/// install wizard does not).
inline constexpr std::string_view kRecordManifestRoad =
    "Installer / Setup → Install / repair preview → Enter → type BOOTSTRAP";

/// What a recorded item is; one of `validArtifactKinds`.
using Kind = std::string;
inline constexpr std::string_view kKindFile = "file";
inline constexpr std::string_view kKindDir = "dir";
inline constexpr std::string_view kKindProfile = "profile";
inline constexpr std::string_view kKindModel = "model";
inline constexpr std::string_view kKindDockerImage = "docker-image";
inline constexpr std::string_view kKindDockerContainer = "docker-container";
inline constexpr std::string_view kKindTmuxSession = "tmux-session";
inline constexpr std::string_view kKindPackage = "package";
inline constexpr std::string_view kKindGroup = "group";
inline constexpr std::string_view kKindSystemdUnit = "systemd-unit";

/// The ten kinds a manifest may hold; fixed for the life of the program.
inline constexpr std::array<std::string_view, 10> validArtifactKinds = {
    kKindFile,        kKindDir,         kKindProfile,
    kKindModel,       kKindDockerImage, kKindDockerContainer,
    kKindTmuxSession, kKindPackage,     kKindGroup,
    kKindSystemdUnit};

/// Cleanup tier of an item: 1 runtime, 2 app state, 3 profiles, 4 model data,
/// 5 Docker, 6 system.
using Tier = int;
inline constexpr Tier kTierRuntime = 1;
inline constexpr Tier kTierAppState = 2;
inline constexpr Tier kTierProfiles = 3;
inline constexpr Tier kTierModelData = 4;
inline constexpr Tier kTierDocker = 5;
inline constexpr Tier kTierSystem = 6;

bool ValidKind(std::string_view kind);  ///< one of the ten kinds, exactly
bool ValidTier(Tier tier);              ///< 1 <= tier <= 6

/// One recorded item with its provenance.
struct Artifact {
  installer::Kind Kind;
  std::string Path;  ///< host path; "" when the item has none
  std::string Ref;   ///< identifier of an item without a path
  std::string Name;  ///< name of an item with neither
  installer::Tier Tier = 0;
  bool CreatedByUs = false;
  bool Preexisted = false;  ///< found on the host and only recorded
  bool InstalledByUs = false;
  bool PulledByUs = false;
  bool BuiltByUs = false;
  bool UserAddedByUs = false;
  std::string Notes;

  /// Any of the five "by us" flags; Preexisted does not count.
  bool OwnedByUs() const;

  bool operator==(const Artifact&) const = default;
};

/// Counts over a manifest's artifacts; the maps hold only what occurs.
struct ProvenanceSummary {
  int Total = 0;
  int CreatedByUs = 0;
  int Preexisted = 0;
  int InstalledByUs = 0;
  int PulledByUs = 0;
  int BuiltByUs = 0;
  int UserAddedByUs = 0;
  int OwnedByUs = 0;
  int DestructibleByUs = 0;
  std::map<Tier, int> ByTier;
  std::map<Kind, int> ByKind;

  bool operator==(const ProvenanceSummary&) const = default;
};

/// The install manifest "install-manifest.json": what the system created on
/// the host or found there and adopted.
struct Manifest {
  int SchemaVersion = 0;  ///< 1 is the only version written or accepted
  std::string VarnexVersion;
  std::string InstalledAt;  ///< RFC 3339 text as handed in by the creator
  std::string StateRoot;
  std::string ModelRoot;
  std::vector<Artifact> Artifacts;  ///< in the order they were added

  /// First failure wins: "unsupported manifest schema version %d (want 1)",
  /// then per artifact i "artifact %d: invalid kind %q" and
  /// "artifact %d: tier %d out of range 1-6".
  sys::Result<void> Validate() const;
  /// The written form: two-space indentation, one key per line, keys in
  /// field order, every boolean written, "path", "ref", "name" and "notes"
  /// left out when empty, "<", ">" and "&" as \u003c, \u003e and \u0026, and
  /// no newline after the closing brace.
  sys::Result<std::string> Marshal() const;
  /// True exactly when SchemaVersion is 1.
  bool Proven() const;
  /// Proven, owned by us and not preexisting.
  bool CanDestroy(const Artifact& a) const;
  /// CanDestroy, and no cleanup keeps it (`KeptByCleanup` in `state_root`).
  bool Removable(const Artifact& a, std::string_view state_root) const;
  /// The counts; DestructibleByUs counts the artifacts Removable in
  /// `state_root`.
  ProvenanceSummary Provenance(std::string_view state_root) const;

  bool operator==(const Manifest&) const = default;
};

/// Decodes the JSON text of a manifest. Unknown keys are ignored, a missing
/// key or a null value is the zero value; a value of the wrong type, a
/// number that is not a whole number in range, or text that is not one JSON
/// object fails. On failure no manifest is returned.
sys::Result<Manifest> Unmarshal(std::string_view data);

/// A fresh manifest: schema 1, `version` or "dev", `installed_at` unchanged,
/// the two roots, no artifacts.
Manifest NewManifest(const std::string& version, const std::string& installed_at,
                     const std::string& state_root, const std::string& model_root);

/// The identity used for merging: kind, path, ref and name joined by NUL
/// bytes, compared exactly.
std::string artifactKey(const Artifact& a);

/// Path, else Ref, else Name, else "(unspecified)".
std::string artifactRef(const Artifact& a);

/// The files of the state root that no cleanup deletes: the app-state tier
/// copies them to its backup and leaves them in place.
inline constexpr std::array<std::string_view, 2> kKeptStateFiles = {"config.env",
                                                                    "install-manifest.json"};

/// Why every cleanup keeps a recorded artifact, or "" when none does: a
/// "file" recorded at one of `kKeptStateFiles` in `state_root` is
/// "<name> is preserved / backup-only". The one rule of the manifest screen's
/// tags and counts and of the uninstall inventory.
std::string KeptByCleanup(const Artifact& a, std::string_view state_root);

/// One artifact held against the host.
struct ArtifactCheck {
  installer::Kind Kind;
  std::string Ref;         ///< artifactRef
  bool Checkable = false;  ///< "dir", "file", "model" or "profile" with a path
  bool Exists = false;     ///< checkable and something is at the path

  bool operator==(const ArtifactCheck&) const = default;
};

/// One check per artifact, in order. Paths are used as recorded.
std::vector<ArtifactCheck> reconcile(const std::vector<Artifact>& artifacts);

/// True when a read error means that no manifest file is there: nothing at
/// the path, or a non-directory where a folder on the way should be.
bool manifestNotExist(const sys::Error& err);

/// What the loader of the two manifest writers found.
enum ManifestLoadState : int {
  kManifestAbsent = 0,    ///< no file
  kManifestValid = 1,     ///< decoded and valid
  kManifestUnusable = 2,  ///< unreadable, undecodable or invalid; never rewritten
};

struct LoadedManifest {
  ManifestLoadState State = kManifestAbsent;
  /// "manifest unreadable: ", "invalid manifest JSON: " or "invalid
  /// manifest: " and the error text when unusable; "" otherwise.
  std::string Reason;
  installer::Manifest Manifest;  ///< the decoded manifest when valid, else zero
};

/// Reads the manifest at `path` before a writer changes it.
LoadedManifest loadExistingManifest(const std::string& path);

/// Options of the manifest inspection, the host verification and the install
/// preview.
struct VerifyOptions {
  std::string Home;
  std::string StateRoot;  ///< override; blank for the default root
  std::string ModelRoot;  ///< override; blank for the default root
  std::string DevDri;     ///< blank for "/dev/dri"
  /// The read-only runner; null means no command runs.
  const installer::Runner* Runner = nullptr;
  std::string Version;  ///< blank for "dev"
  /// The environment the docker client reads (DOCKER_HOST) and USER; empty:
  /// the process environment.
  std::function<std::string(std::string_view name)> Getenv;
  std::string DockerSocket;  ///< the system engine's socket; blank for "/var/run/docker.sock"
};

/// One artifact as the inspection shows it.
struct ArtifactRow {
  installer::Kind Kind;
  std::string Ref;
  installer::Tier Tier = 0;
  bool OwnedByUs = false;
  bool Preexisted = false;
  bool Destructible = false;
  bool Checkable = false;
  bool Exists = false;
  bool Missing = false;  ///< checkable and not existing

  bool operator==(const ArtifactRow&) const = default;
};

/// The read-only view of the manifest file.
struct ManifestInspection {
  std::string Path;
  bool Present = false;
  bool Valid = false;
  installer::Status Status = kStatusUnknown;
  std::string Reason;
  int SchemaVersion = 0;
  std::string VarnexVersion;
  std::string InstalledAt;
  std::string StateRoot;
  std::string ModelRoot;
  int ArtifactCount = 0;
  ProvenanceSummary Provenance;
  int MissingCount = 0;
  std::vector<ArtifactRow> Rows;
  std::vector<Tier> TiersRepresented;  ///< ascending, each once

  /// At most n rows, missing first, then removable, then preserved, then the
  /// rest (each group in row order), and the number of rows left out. A
  /// negative n counts as 0.
  std::pair<std::vector<ArtifactRow>, int> Sample(int n) const;
};

/// Reads "install-manifest.json" of the roots resolved from Home, StateRoot
/// and ModelRoot. Never fails: a missing file is WARN, an unreadable,
/// undecodable or invalid one BAD. Runs nothing and writes nothing.
ManifestInspection InspectManifest(const VerifyOptions& opts);

/// The inspection's rows, row i for artifact i; an artifact is Destructible
/// when it is Removable in `state_root`.
std::vector<ArtifactRow> inspectRows(const Manifest& m, std::string_view state_root);

/// The distinct tiers of the artifacts, ascending.
std::vector<Tier> tiersRepresented(const Manifest& m);

}  // namespace varnex::installer
