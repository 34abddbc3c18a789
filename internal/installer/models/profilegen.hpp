#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/installer/hostfacts/hwfacts.hpp"
#include "internal/installer/hostfacts/recipe.hpp"
#include "internal/installer/images/pull.hpp"
#include "internal/installer/launch/profile_names.hpp"
#include "internal/installer/runners/image_runner.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/context.hpp"

namespace varnex::installer {

/// What profile generation asks of the image store.
class ImageProber {
 public:
  virtual ~ImageProber() = default;
  /// The quantisation methods the image's vLLM knows, blank-separated, from
  /// the image metadata cache; "" when nothing is recorded.
  virtual std::string CachedQuantList(const std::string& ref) const = 0;
  /// Whether an image with this reference is present locally, as Docker
  /// answered: present, absent (Docker said it has no such image), or
  /// unknown with why Docker could not be asked (ImagePresence::Err).
  virtual ImagePresence ImageInstalled(const std::string& ref) const = 0;
};

/// The prober of a command that asks Docker through an image runner, built
/// inside the command and used for its one call of profile generation:
/// every docker call runs under `ctx` (the command's deadline); the prober
/// adds none. The runner is borrowed and may be null.
class RunnerImageProber final : public ImageProber {
 public:
  RunnerImageProber(sys::Context ctx, const ImageRunner* runner, Paths paths)
      : ctx_(std::move(ctx)), runner_(runner), paths_(std::move(paths)) {}

  /// QUANTIZATION_LIST of the image's metadata cache entry; "" when the
  /// entry or the key is missing. Runs nothing.
  std::string CachedQuantList(const std::string& ref) const override;
  /// "docker image inspect <ref>" through the runner, reference unchanged,
  /// read by CheckImagePresence: present, absent only on Docker's own "No
  /// such image", and otherwise (a refusal, no daemon, an ended context)
  /// unknown with Docker's words. No runner or no docker program: absent.
  ImagePresence ImageInstalled(const std::string& ref) const override;

 private:
  sys::Context ctx_;
  const ImageRunner* runner_;
  Paths paths_;
};

/// Why profile generation refused; 0 together with Refused means the folder
/// or the file could not be written, or a value the profile would hold breaks
/// its key's rule (the typed name, the model, the image, the container name,
/// the ZE affinity mask beside the tensor-parallel size): nothing is written.
enum ProfileRefusal : int {
  kRefusalWriteFailed = 0,
  kRefusalOverrideNeeded = 1,    ///< graded OVERRIDE_REQUIRED, no override
  kRefusalModelMissing = 2,      ///< model not downloaded (remote not allowed, or offline recipe)
  kRefusalImageMissing = 3,      ///< the prober says the image is not installed
  kRefusalQuantUnsupported = 4,  ///< the image does not list the quantisation, no override
  /// Docker could not be asked whether the image is installed: which image
  /// the profile would run is unknown, and no profile is written on a guess.
  kRefusalDockerUnasked = 5,
};

/// The input of GenerateProfile.
struct ProfileGenOptions {
  installer::Recipe Recipe;        ///< the recipe to turn into a profile
  HWFacts HW;                      ///< the host, for grading and the header
  installer::Paths Paths;          ///< where the profile goes and where the model is looked for
  std::string ProfileName;         ///< requested name; blank lets the recipe's template decide
  bool Override = false;           ///< accept OVERRIDE_REQUIRED and an unlisted quantisation
  bool AllowRemoteModel = false;   ///< reference the repository id when not downloaded
  bool AllowMissingImage = false;  ///< warn instead of refusing a missing image
  /// The way the caller offers past a model not downloaded, after the
  /// refusal's first sentence; blank: "Download the model first."
  std::string ModelMissingWay;
  /// The way the caller offers past a refusal an override would lift (the
  /// recipe needs one, or the image does not list the quantisation); blank:
  /// the caller re-runs with Override, "Re-run with override to force
  /// (unsafe)." and "Use override to force." as the sentences say.
  std::string OverrideWay;
  const ImageProber* Prober = nullptr;  ///< image checks; null skips them
  std::string GeneratedAt;              ///< time stamp for the file; blank writes "unknown"
};

/// The outcome of GenerateProfile. On a refusal (codes 1 to 4) only Status and
/// what the steps before it filled are set, and ProfileName is the requested
/// name; code 0 also carries the final name, path, image, warnings and content.
struct ProfileGenResult {
  bool Refused = false;
  ProfileRefusal Refusal = kRefusalWriteFailed;  ///< 0 when not refused
  std::string RefusalMsg;                        ///< the sentence for the user
  std::string ProfilePath;                       ///< absolute path of the written file
  std::string ProfileName;                       ///< PROFILE_NAME in the file
  std::string Model;        ///< "/models/<slug>" for a downloaded model, else the repository id
  std::string Image;        ///< IMAGE written
  std::string ServedModel;  ///< SERVED_MODEL_NAME written, "" when none
  std::string ZEMask;       ///< ZE_AFFINITY_MASK written, "" when none
  RecipeStatusKind Status;  ///< the recipe's grade on this host
  bool Overridden = false;  ///< graded OVERRIDE_REQUIRED and generated under the override
  std::vector<std::string> Warnings;
  std::string Content;      ///< the complete file text
  bool LocalModel = false;  ///< the profile points at the downloaded model
  std::string ModelSource;  ///< the recipe's MODEL_SOURCE
};

/// Turns a recipe into a profile file in the generated-profiles folder, or
/// refuses with a code and a sentence. Never overwrites: a name another
/// profile goes by or has as its file, or whose container another profile
/// has (TakenNames), gets the first free suffix "-2", "-3", ..., also when
/// the name is taken between the check and the write (the file is created
/// exclusively). Every value it writes passes its key's rule
/// (CheckTypedProfileName of a typed name, CheckProfileValue). Never fails. A
/// recipe graded OVERRIDE_REQUIRED without the override is refused only
/// after every other check has passed (model, image, Docker's answers): the
/// override is asked about only when it is all that stands in the way.
ProfileGenResult GenerateProfile(const ProfileGenOptions& o);

/// What renderProfileEnv writes, besides the recipe itself.
struct ProfileEnvValues {
  std::string HWClass;  ///< "?" is written when empty
  std::string ProfileName;
  std::string Model;
  std::string Image;
  std::string ContainerName;
  std::string ZEMask;      ///< left out when blank
  std::string ServedName;  ///< left out when blank
  std::string Slug;        ///< MODEL_LOCAL_SLUG, left out when blank
  bool Overridden = false;
  std::string GradeReason;   ///< shown in the OVERRIDE header line
  std::string WarningsText;  ///< the joined warnings; no header line when empty
  std::string GeneratedAt;
};

/// The profile file text: header comments, then KEY="value" lines in their
/// fixed order (JSON values between single quotes), nothing escaped, every
/// line ended by a line feed.
std::string renderProfileEnv(const Recipe& recipe, const ProfileEnvValues& v);

/// Every "{id}" replaced by `id`, then every "{name}" by `name`.
std::string renderRecipeTemplate(std::string_view tmpl, std::string_view id, std::string_view name);

/// The name `GenerateProfile` gives the file for `o` when it writes now
/// (without ".env"): the typed name cleaned (blank: the recipe's template),
/// "_OVERRIDE" added for a recipe forced by `o.Override`, then the first
/// name free in the generated-profiles folder, as the write judges it.
/// Changes nothing; a name taken before the write moves the write on to the
/// next. `base`, when given, receives the name before the free-name search.
std::string PreviewProfileName(const ProfileGenOptions& o, std::string* base = nullptr);

/// The name a profile forced by the override is written under: `name` with
/// "_OVERRIDE" added, unless it already holds "OVERRIDE".
std::string OverrideProfileName(std::string_view name);

/// One blank-separated word of the recipe's EXTRA_DOCKER_ENVS is an offline
/// word (isOfflineEnvWord).
bool recipeForcesOffline(const Recipe& recipe);

/// The word is exactly "HF_HUB_OFFLINE=1" or "TRANSFORMERS_OFFLINE=1": the
/// container cannot fetch a repository id.
bool isOfflineEnvWord(std::string_view word);

/// The blank-separated words of `envs` without the offline words, joined by
/// single blanks.
std::string withoutOfflineWords(std::string_view envs);

/// The keys of a profile that describe its model besides MODEL itself.
struct ModelKeys {
  std::string Source;    ///< MODEL_SOURCE: the repository id; "" when unknown
  std::string Slug;      ///< MODEL_LOCAL_SLUG: the folder below the model root; "" for none
  std::string Served;    ///< SERVED_MODEL_NAME; "" for none
  std::string Revision;  ///< MODEL_REVISION

  bool operator==(const ModelKeys&) const = default;
};

/// The keys generation writes for MODEL `model` (a repository id, or the
/// container path of `folder` below the model root) whose repository id is
/// `source` ("" when unknown), at `revision` (blank: "main"). A name
/// `served` chosen by a recipe wins; otherwise a model that is not its
/// repository id (a folder) is served under the repository id, never under
/// its container path.
ModelKeys modelKeysFor(std::string_view model, std::string_view source, std::string_view folder,
                       std::string_view revision, std::string_view served = "");

/// The container name a profile of a given name gets.
using ContainerNameFor = std::function<std::string(const std::string& name)>;

/// The first name of `base`, `base`-`from`, `base`-(`from`+1), ... (with
/// ".env") at which nothing exists in `dir` and that `taken` leaves free
/// with the container `container` gives it (none: no container is judged);
/// `from` of 1 or less starts with `base` itself. `next` receives the number
/// to continue from.
std::string firstFreeProfileName(const std::string& dir, const std::string& base, int from,
                                 int* next, const TakenNames& taken = {},
                                 const ContainerNameFor& container = {});

/// Writes a new profile file in `dir` under the first free name of `base`
/// (firstFreeProfileName with `taken` and `container`), created exclusively
/// with mode 0644: when the name turns out to be taken after all, the next
/// suffix is tried, so no file is ever replaced. `render` gives the file
/// text for a name. Returns the name written, or the first create error
/// other than "exists" (a failed write leaves no file).
sys::Result<std::string> createProfileFile(
    const std::string& dir, const std::string& base,
    const std::function<std::string(const std::string& name)>& render,
    const TakenNames& taken = {}, const ContainerNameFor& container = {});

}  // namespace varnex::installer
