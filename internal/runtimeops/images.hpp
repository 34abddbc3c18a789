#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/config/config.hpp"
#include "internal/installer/hostfacts/hwfacts.hpp"
#include "internal/installer/runners/image_runner.hpp"
#include "internal/installer/hostfacts/recipe.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/error.hpp"
#include "internal/sys/http.hpp"

namespace varnex::runtimeops {

/// One line of Docker's image listing.
struct InstalledImage {
  std::string Ref;  ///< repository and tag joined by ":"
  std::string ID;   ///< Docker's display texts, "" when the line lacks them
  std::string Size;
  std::string Created;

  bool operator==(const InstalledImage&) const = default;
};

/// The installed images, or why Docker could not list them.
struct ImageListResult {
  std::vector<InstalledImage> Images;  ///< in Docker's order
  std::string DockerErr;               ///< "" on success

  bool operator==(const ImageListResult&) const = default;
};

/// Lists the images installed in Docker.
class ImageLister {
 public:
  virtual ~ImageLister() = default;
  virtual ImageListResult ListInstalledImages(const sys::Context& ctx) const = 0;
};

/// docker images --format: reference, id, size and age, tab-separated.
inline constexpr std::string_view kInstalledImagesFormat =
    "{{.Repository}}:{{.Tag}}\t{{.ID}}\t{{.Size}}\t{{.CreatedSince}}";

/// Runs the one fixed listing "docker images --format <kInstalledImagesFormat>"
/// directly and, when that fails and sg is on PATH, once more through "sg
/// docker -c". It is read-only and bypasses the allow-lists; its output is
/// not capped. DockerErr is the last attempt's trimmed standard error, else
/// its run error's text. Stateless.
class ExecImageLister final : public ImageLister {
 public:
  ImageListResult ListInstalledImages(const sys::Context& ctx) const override;
};

/// The listing's standard output, or the error of the last attempt.
sys::Result<std::string> captureDockerImages(const sys::Context& ctx);

/// The outcome of one uncapped run.
struct CapturedRun {
  std::string Stdout;
  std::string Stderr;
  std::string Err;  ///< "" when the program exited with status 0, else the failure text
};

/// Runs `program` with `args` under `ctx` (killed when it ends), keeping all
/// of both output streams. No allow-list: callers pass fixed forms only.
CapturedRun runCapture(const sys::Context& ctx, const std::string& program,
                       const std::vector<std::string>& args);

/// The trimmed standard error as the error when there is one, else `err`
/// ("" stays "": no error).
std::string combineRunErr(std::string_view stderrText, const std::string& err);

/// The listing's lines as images: carriage returns cut, blank lines and
/// "<none>:<none>" skipped, fields split at tabs and trimmed.
std::vector<InstalledImage> parseInstalledImages(std::string_view text);

/// The image and eager image of every built-in recipe, trimmed, in recipe
/// order, blanks and repeats skipped.
std::vector<std::string> RecipeImageRefs();
/// The same over any list of recipes.
std::vector<std::string> recipeImageRefs(const std::vector<installer::Recipe>& recipes);

/// The images that matter to the system: a recipe reference, or a repository
/// equal to `repo` or containing "llm-scaler" or "vllm". When none matches,
/// the list comes back unchanged.
std::vector<InstalledImage> FilterRelevantImages(const std::vector<InstalledImage>& images,
                                                 const std::string& repo,
                                                 const std::vector<std::string>& recipeRefs);

/// The relevance test of FilterRelevantImages for one trimmed reference.
bool isRelevantImageRef(std::string_view ref, std::string_view repo,
                        const std::set<std::string>& recipeRefs);

/// One tag of a registry repository.
struct RemoteTag {
  std::string Name;
  std::string LastUpdated;  ///< as the registry gives it
  bool IsLatest = false;    ///< Name is exactly "latest"

  bool operator==(const RemoteTag&) const = default;
};

/// The first page of a repository's tags.
struct TagDiscoveryResult {
  std::string Repo;             ///< as passed
  std::vector<RemoteTag> Tags;  ///< in the registry's order
  std::string Err;              ///< "" on success; no tags on any failure

  bool operator==(const TagDiscoveryResult&) const = default;
};

/// Lists a repository's tags on the container registry.
class TagDiscoverer {
 public:
  virtual ~TagDiscoverer() = default;
  virtual TagDiscoveryResult DiscoverTags(const sys::Context& ctx,
                                          const std::string& repo) const = 0;
};

/// The setting that names the registry's web API base address.
inline constexpr std::string_view kRegistryURLEnv = "VARNEX_REGISTRY_URL";
/// The public registry's web API, used when no base address is set.
inline constexpr std::string_view kPublicRegistryURL = "https://hub.docker.com";

/// Reads one page of up to 100 tags with one GET of BaseURL followed by
/// "/v2/repositories/<repo>/tags?page_size=100". Errors: the refused base
/// address, "registry unreachable: %s", "registry returned HTTP %d for %s",
/// "could not parse registry response: %s".
class HubTagDiscoverer final : public TagDiscoverer {
 public:
  /// The registry's web API base address; blank (after trimming) means
  /// kPublicRegistryURL. Plain http is accepted only for a loopback host.
  std::string BaseURL;
  /// The HTTP client; null means a client without a time limit of its own.
  std::shared_ptr<sys::HTTPDoer> Client;

  TagDiscoveryResult DiscoverTags(const sys::Context& ctx, const std::string& repo) const override;
};

/// A discoverer whose BaseURL is the VARNEX_REGISTRY_URL setting (blank when
/// unset) and whose client gives up after 20 seconds.
HubTagDiscoverer NewHubTagDiscoverer(const config::Getenv& getenv = config::ProcessGetenv);

/// One built-in recipe and whether its image is installed.
struct ImageStatusRow {
  std::string RecipeID;
  std::string Label;
  std::string Image;
  std::string EagerImage;
  std::string Quant;
  std::string DType;
  std::string Status;        ///< "present", "missing" or "unknown"
  bool Recommended = false;  ///< the recipe recommended for the host class
  std::string Err;           ///< why Docker could not tell ("unknown" with a runner); else ""

  bool operator==(const ImageStatusRow&) const = default;
};

/// One row per built-in recipe, in recipe order. With a runner, each recipe
/// image is inspected ("docker image inspect <image>"): "present" when that
/// succeeds, "missing" when Docker says it has no such image, and "unknown"
/// with Docker's error in `Err` when Docker could not answer (unreachable,
/// refused, timed out, or inspect failing another way); without a runner or
/// an image, "unknown". Only hw.Class is read. Never fails.
std::vector<ImageStatusRow> RecipeImageStatuses(const sys::Context& ctx,
                                                const installer::ImageRunner* imageRunner,
                                                const installer::HWFacts& hw);

}  // namespace varnex::runtimeops
