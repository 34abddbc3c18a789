#pragma once

// The image manager: the container images that run the model server, always
// by exact pinned reference. Eight modes — list the installed images,
// discover the registry's tags, pull one exact tag, inspect one installed
// image, verify its fp8 or sym_int4 support, the image status of every
// built-in recipe, and the install of the tuned image from its archive.
// Nothing is chosen, pulled, loaded or removed on the screen's own account:
// a pull or an install starts only after "y".
//
// Every slow step is one command returning one message; a result is kept
// only while the screen is open in the mode that asked for it (the phase is
// not compared). Closing zeroes the whole block and stops nothing.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

/// The modes, in the order of the "image_manager" menu (mode 7 has no item).
inline constexpr int imgModeList = 0;
inline constexpr int imgModeTags = 1;
inline constexpr int imgModePull = 2;
inline constexpr int imgModeInspect = 3;
inline constexpr int imgModeVerifyFP8 = 4;
inline constexpr int imgModeVerifySymInt4 = 5;
inline constexpr int imgModeRecipes = 6;
inline constexpr int imgModeR2 = 7;

/// Pull phases.
inline constexpr int imgPullInputPhase = 0;
inline constexpr int imgPullConfirmPhase = 1;
inline constexpr int imgPullRunningPhase = 2;
inline constexpr int imgPullDonePhase = 3;

/// Reference phases (inspect and the two verifications).
inline constexpr int imgRefInputPhase = 0;
inline constexpr int imgRefRunningPhase = 1;
inline constexpr int imgRefDonePhase = 2;

/// Phases of the tuned-image install.
inline constexpr int imgR2Choose = 0;
inline constexpr int imgR2Fetching = 1;
inline constexpr int imgR2Confirm = 2;
inline constexpr int imgR2Installing = 3;
inline constexpr int imgR2Done = 4;
inline constexpr int imgR2Failed = 5;

/// The screen's repository: bare tags go under it, its tags are discovered
/// and the installed list is filtered by it.
inline constexpr std::string_view kImageRepository = "intel/llm-scaler-vllm";
/// The manifest fetched when the chosen address is blank, on the download
/// host of VARNEX_TUNED_IMAGE_URL.
inline constexpr std::string_view kDefaultR2ManifestPath =
    "/images/manifest-gemma4-mmtools-gemma31fp8ct.json";
/// Characters a typed reference may hold.
inline constexpr size_t kImageInputRunes = 200;

/// The action ids of the eight modes, in mode order.
const std::vector<std::string>& imageManagerActions();
/// The mode of an action id (exact comparison); any other id gives 0.
int imgModeForAction(const std::string& action);

/// One tuned image the install mode offers.
struct r2Choice {
  std::string tag;
  std::string manifestURL;  ///< "" when the download host is not usable
  std::string label;
};

/// The fixed choice list (one row), with the manifest address under the
/// VARNEX_TUNED_IMAGE_URL setting as it is now.
std::vector<r2Choice> r2InstallChoices();

/// The manifest address used when the chosen one is blank: the download
/// host with kDefaultR2ManifestPath, or why the host is not usable.
sys::Result<std::string> defaultR2ManifestURL();

// ---- results ----
struct imgListMsg {
  runtimeops::ImageListResult result;
};
struct imgTagMsg {
  runtimeops::TagDiscoveryResult result;
};
// The pull streams its lines while it runs; each message names its stream.
struct imgPullLineMsg {
  uint64_t stream = 0;
  std::string line;
};
struct imgPullDoneMsg {
  uint64_t stream = 0;
  installer::PullResult result;
};
struct imgPullTickMsg {
  uint64_t stream = 0;
};
/// `missing` with `dockerErr` "": Docker said the image is not there;
/// with `dockerErr` set: Docker could not be asked, nothing is known.
struct imgInspectMsg {
  installer::ImageMeta meta;
  std::string cache;  ///< the written cache file; "" when the write failed
  bool missing = false;
  std::string dockerErr;
};
struct imgVerifyMsg {
  std::string support;  ///< "1", "0" or "unknown"
  bool missing = false;
  std::string dockerErr;
};
struct imgRecipeMsg {
  std::vector<runtimeops::ImageStatusRow> rows;
};
struct r2ManifestMsg {
  installer::R2Manifest manifest;
  std::string staging;
  std::string err;                    ///< "" on success; then manifest and staging are set
  std::vector<std::string> toCreate;  ///< folders of `staging` a yes would make
};
struct r2InstallDoneMsg {
  installer::R2InstallResult result;
};

// ---- state ----
/// Closes first (the whole block zeroed), opens in the action's mode and
/// returns its first command: the list, the tag discovery or the recipe
/// status; the other modes wait for input.
uikit::term::Cmd openImageManager(Model& m, const std::string& action);
/// Every field of the block back to zero; a running command goes on and its
/// result is dropped.
void closeImageManager(Model& m);
/// The "again" action of the mode: runs the list, tags or recipe status
/// again, returns to an empty input after a pull or reference result,
/// fetches the held manifest address again (or back to the choice list).
uikit::term::Cmd refreshImageManager(Model& m);
/// Enter in the pull input: resolved and classified; a registry reference
/// moves to the confirmation, anything else is refused with its text.
void submitImagePull(Model& m);
/// Enter in a reference input: resolved and, when acceptable, inspected or
/// verified.
uikit::term::Cmd submitImageRef(Model& m);
/// The screen's words for a refusal of ResolveImageRef.
std::string imageRefErrText(const std::string& err);
/// "unknown" for a blank list, "1" when one of its words equals `method`
/// exactly (case matters), else "0".
std::string quantSupportVerdict(std::string_view list, std::string_view method);

// ---- keys and footer ----
/// The screen is open, nothing runs, and the pull input or a reference
/// input is showing.
bool imgInputActive(const Model& m);
/// The keys of the two text inputs.
uikit::term::Cmd handleImageInputKey(Model& m, const std::string& key);
/// Every other key while the screen is open.
uikit::term::Cmd handleImageManagerKey(Model& m, const std::string& key);
Hints imageManagerFooter(const Model& m);

// ---- commands ----
/// The installed images (12 s), filtered to the screen's repository and the
/// recipe images when Docker answered.
uikit::term::Cmd runImageListCmd(std::shared_ptr<const runtimeops::ImageLister> lister);
/// The first page of `repo`'s tags (25 s).
uikit::term::Cmd runImageDiscoverCmd(std::shared_ptr<const runtimeops::TagDiscoverer> tags,
                                     const std::string& repo);
/// Host facts through `runner`, then every recipe's image status (12 s
/// for both).
uikit::term::Cmd runImageRecipeStatusCmd(std::shared_ptr<const installer::Runner> runner,
                                         std::shared_ptr<const installer::ImageRunner> images);
/// Starts the pull of `imgPullRef` as a stream with no deadline of its own:
/// its lines reach the running card as they come, with a one-second tick.
/// While another job works on the same image the pull does not run and its
/// result says so.
uikit::term::Cmd startImagePull(Model& m, const std::string& stamp);
/// Presence, then the metadata probe and the cache file (12 s for all).
uikit::term::Cmd runImageInspectCmd(std::shared_ptr<const installer::ImageRunner> images,
                                    const std::string& ref, const std::string& stamp,
                                    const std::string& home);
/// Presence, then the cached quantisation list, probing the image only
/// when none is cached (12 s for all); the probe is not cached.
uikit::term::Cmd runImageVerifyCmd(std::shared_ptr<const installer::ImageRunner> images,
                                   const std::string& ref, const std::string& home,
                                   const std::string& method);
/// The manifest at `url` (the default address when blank) and the staging
/// folder an install would use, found without making anything (30 s for
/// both): a folder still missing is named, and made only by the install. `staging` replaces the
/// usual candidates (tests).
uikit::term::Cmd runR2FetchManifestCmd(const std::string& url,
                                       std::shared_ptr<sys::HTTPDoer> fetcher,
                                       const std::string& home,
                                       std::optional<installer::StagingChoice> staging = {});
/// The archive install of `manifest` with no deadline of its own and no
/// callbacks. While another job works on the manifest's tag the install
/// does not run and its result says so. `staging` replaces the usual
/// candidates (tests).
uikit::term::Cmd runR2InstallCmd(const std::string& home, std::shared_ptr<sys::HTTPDoer> fetcher,
                                 std::shared_ptr<const installer::ImageLoadRunner> loader,
                                 std::shared_ptr<const installer::ImageRunner> images,
                                 const installer::R2Manifest& manifest, const std::string& stamp,
                                 std::optional<installer::StagingChoice> staging = {});

/// The UTC file-name stamp of now: "20261214-193005".
std::string imgStampNow();

/// The screen "img", serving the eight `im_…` ids, with the text input
/// "img_input".
Screen imageManagerScreen();

}  // namespace varnex::frontend
