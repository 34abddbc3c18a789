/*
 * Runs the image manager screen: listing images, finding remote tags, pulling, inspecting,
 * checking quantization support, recipe status and installing the tuned image. Opening resets the
 * screen's fields in the Model, picks a mode from the action and either starts a command or waits
 * for input. Keys move the phase of that mode and return commands, which work on captured copies
 * and shared pointers instead of the Model and answer with a message. Message hooks then store the
 * result if the screen is still open in a fitting mode. Closing does not stop work already under
 * way, which is why the hooks check first.
 */
#include "internal/frontend/images/image_manager.hpp"

#include <chrono>
#include <ctime>

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/images/image_views.hpp"
#include "internal/frontend/jobs/job_helpers.hpp"
#include "internal/frontend/jobs/running.hpp"
#include "internal/frontend/jobs/stream.hpp"
#include "internal/installer/hostfacts/hwfacts.hpp"
#include "internal/installer/images/acquire.hpp"
#include "internal/installer/images/imageref.hpp"
#include "internal/installer/images/tuned.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/text.hpp"

namespace varnex::frontend {

namespace term = uikit::term;

namespace {

// Each limit covers a whole command, not one call in it: a verify has 12 seconds for the presence
// check and a possible inspection together. The pull and the tuned install use none of these.
constexpr std::chrono::seconds kListLimit{12};
constexpr std::chrono::seconds kDiscoverLimit{25};
constexpr std::chrono::seconds kRecipeLimit{12};
constexpr std::chrono::seconds kRefLimit{12};
constexpr std::chrono::seconds kManifestLimit{30};

bool isBack(const std::string& key) { return key == "esc" || key == "backspace"; }
// Relies on the inspect and the two verify modes having neighbouring numbers, with inspect first
// and sym_int4 last. A mode inserted between them would be treated as a reference mode too.
bool isRefMode(int mode) { return mode >= imgModeInspect && mode <= imgModeVerifySymInt4; }

// Meant for the two verify modes; a mode other than sym_int4 gives "fp8", so callers must rule out
// inspect first, as submitImageRef does.
std::string verifyMethod(int mode) { return mode == imgModeVerifySymInt4 ? "sym_int4" : "fp8"; }

// Puts the pull back to typing, including the last result. The stream's lines, spinner and elapsed
// time are left alone here; closeImageManager clears those itself.
void resetImagePullInput(Model& m) {
  m.imgPullPhase = imgPullInputPhase;
  m.imgPullInput.clear();
  m.imgPullRef.clear();
  m.imgPullErr.clear();
  m.imgPullResult.reset();
}

// Clears the outcome of inspect and verify together, since both share the same phase, input and
// error fields.
void resetImageRefInput(Model& m) {
  m.imgRefPhase = imgRefInputPhase;
  m.imgRefInput.clear();
  m.imgRefRef.clear();
  m.imgRefErr.clear();
  m.imgMissing = false;
  m.imgDockerErr.clear();
  m.imgInspect.reset();
  m.imgInspectCache.clear();
  m.imgVerify.clear();
}

// The old result is dropped before the command starts, so a refresh does not keep showing the
// previous list as if it were the new one.
term::Cmd startList(Model& m) {
  m.imgListResult.reset();
  m.imgRunning = true;
  return runImageListCmd(m.imageLister);
}

term::Cmd startDiscover(Model& m) {
  m.imgTagResult.reset();
  m.imgRunning = true;
  return runImageDiscoverCmd(m.tagDiscoverer, std::string(kImageRepository));
}

term::Cmd startRecipeStatus(Model& m) {
  m.imgRecipeRows.clear();
  m.imgRunning = true;
  return runImageRecipeStatusCmd(m.instRunner, m.instImageRunner);
}

// Fetches again from the address chosen earlier, which is the one R2 field besides the tag and
// selection that is kept. The old manifest goes first, so a failed fetch leaves nothing that
// startR2Install could install.
term::Cmd startManifestFetch(Model& m) {
  m.imgR2Manifest.reset();
  m.imgR2Staging.clear();
  m.imgR2StagingToCreate.clear();
  m.imgR2Err.clear();
  m.imgR2Result.reset();
  m.imgRunning = true;
  m.imgR2Phase = imgR2Fetching;
  return runR2FetchManifestCmd(m.imgR2ManifestURL, m.r2Fetcher, m.resolveHome());
}

// Bundles the pull's line buffer, spinner, elapsed time and channel for the shared stream helpers,
// so that starting, lines, ticks and the end work on the same four fields.
StreamFields<imgPullEvent> pullStream(Model& m) {
  return {m.imgPullLines, m.imgPullSpin, m.imgPullElapsed, m.imgPullCh};
}

// Guards the pull messages: lines and ticks that arrive after the screen was closed, reopened or
// switched to another mode are ignored and ask for no further command.
bool pullRunning(const Model& m) {
  return m.imgActive && m.imgMode == imgModePull && m.imgPullPhase == imgPullRunningPhase;
}

term::Cmd startPull(Model& m) { return startImagePull(m, imgStampNow()); }

// Reached by a yes in the confirm phase. Without a manifest it returns an empty command and
// changes no state, so the screen does not get stuck in a running phase.
term::Cmd startR2Install(Model& m) {
  if (!m.imgR2Manifest) return {};
  m.imgRunning = true;
  m.imgR2Phase = imgR2Installing;
  const std::string tag(sys::TrimSpace(m.imgR2Manifest->Docker.ExpectedLocalTag));
  return trackJob(imageJobNote("the install of " + tag),
                  runR2InstallCmd(m.resolveHome(), m.r2Fetcher, m.instImageLoadRunner,
                                  m.instImageRunner, *m.imgR2Manifest, imgStampNow()));
}

// Takes the selected row and remembers its address, which a later "r" uses to fetch again. An
// index outside the list does nothing.
term::Cmd chooseR2Image(Model& m) {
  const auto choices = r2InstallChoices();
  if (m.imgR2SelIdx < 0 || m.imgR2SelIdx >= static_cast<int>(choices.size())) return {};
  m.imgR2Tag = choices[m.imgR2SelIdx].tag;
  m.imgR2ManifestURL = choices[m.imgR2SelIdx].manifestURL;
  m.imgRunning = true;
  m.imgR2Phase = imgR2Fetching;
  return runR2FetchManifestCmd(m.imgR2ManifestURL, m.r2Fetcher, m.resolveHome());
}

// The keys of a result: "r" asks again, esc and backspace close.
term::Cmd imageResultKey(Model& m, const std::string& key) {
  switch (resultKeyOf(key)) {
    case ResultKey::kAgain:
      return refreshImageManager(m);
    case ResultKey::kBack:
      closeImageManager(m);
      return {};
    case ResultKey::kNone:
      return {};
  }
  return {};
}

// Called only while nothing runs, so the default branch serves the finished and failed phases;
// fetching and installing are handled by handleImageManagerKey before this.
term::Cmd handleR2Key(Model& m, const std::string& key) {
  switch (m.imgR2Phase) {
    case imgR2Choose: {
      // Without a download host nothing can be fetched: only going back.
      if (!tunedHostProblem().empty()) {
        if (isBack(key)) closeImageManager(m);
        return {};
      }
      // The selection stays within 0 and last without wrapping. With the single choice of
      // r2InstallChoices last is 0, so neither arrow moves it.
      const int last = static_cast<int>(r2InstallChoices().size()) - 1;
      if (key == "j" || key == "down") {
        if (m.imgR2SelIdx < last) m.imgR2SelIdx++;
      } else if (key == "k" || key == "up") {
        if (m.imgR2SelIdx > 0) m.imgR2SelIdx--;
      } else if (key == "enter") {
        return chooseR2Image(m);
      } else if (isBack(key)) {
        closeImageManager(m);
      }
      return {};
    }
    case imgR2Confirm:
      // No and back both close the whole screen here, unlike the pull question, where they return
      // to the input.
      switch (answerOf(key)) {
        case Answer::kYes:
          return startR2Install(m);
        case Answer::kNo:
        case Answer::kBack:
          closeImageManager(m);
          return {};
        case Answer::kNone:
          return {};
      }
      return {};
    default:
      return imageResultKey(m, key);
  }
}

// Stores a result message only while the screen is open in one of `modes`;
// every stored result ends the running state.
template <class T>
MessageHook storeInModes(std::vector<int> modes, std::function<void(Model&, const T&)> store) {
  return OnMessage<T>([modes = std::move(modes), store = std::move(store)](Model& m, const T& msg) {
    // Closing has already reset the fields, so a result that comes later must not write into them.
    if (!m.imgActive) return term::Cmd{};
    bool wanted = false;
    // The message must fit one of the listed modes; the verify result lists two, because FP8 and
    // sym_int4 share one message type and one result field.
    for (int mode : modes) wanted = wanted || m.imgMode == mode;
    if (!wanted) return term::Cmd{};
    m.imgRunning = false;
    store(m, msg);
    return term::Cmd{};
  });
}

std::vector<MessageHook> imageManagerMessages() {
  return {
      storeInModes<imgListMsg>(
          {imgModeList}, [](Model& m, const imgListMsg& msg) { m.imgListResult = msg.result; }),
      storeInModes<imgTagMsg>({imgModeTags},
                              [](Model& m, const imgTagMsg& msg) { m.imgTagResult = msg.result; }),
      OnMessage<imgPullLineMsg>([](Model& m, const imgPullLineMsg& msg) {
        if (!pullRunning(m)) return term::Cmd{};
        return acceptStreamLine<imgPullLineMsg, imgPullDoneMsg>(pullStream(m), msg.stream,
                                                                msg.line);
      }),
      OnMessage<imgPullTickMsg>([](Model& m, const imgPullTickMsg& msg) {
        if (!pullRunning(m)) return term::Cmd{};
        return acceptStreamTick<imgPullTickMsg>(pullStream(m), msg.stream);
      }),
      OnMessage<imgPullDoneMsg>([](Model& m, const imgPullDoneMsg& msg) {
        // Only the current stream's end: a pull of an earlier opening is
        // not this screen's result.
        if (!pullRunning(m) || !acceptStreamFinal(pullStream(m), msg.stream)) return term::Cmd{};
        // Reached only when the stream helper took this message as the end of the current stream.
        // The phase moves to done together with the result, so that "r" offers another pull.
        m.imgRunning = false;
        m.imgPullResult = msg.result;
        m.imgPullPhase = imgPullDonePhase;
        return term::Cmd{};
      }),
      storeInModes<imgInspectMsg>({imgModeInspect},
                                  [](Model& m, const imgInspectMsg& msg) {
                                    m.imgRefPhase = imgRefDonePhase;
                                    // The Docker error is looked at before the missing flag. When
                                    // Docker cannot be asked the command sets both, and testing
                                    // missing first would report an absent image although nobody
                                    // could look.
                                    if (!msg.dockerErr.empty()) {
                                      m.imgDockerErr = msg.dockerErr;
                                      return;
                                    }
                                    if (msg.missing) {
                                      m.imgMissing = true;
                                      return;
                                    }
                                    m.imgInspect = msg.meta;
                                    m.imgInspectCache = msg.cache;
                                  }),
      storeInModes<imgVerifyMsg>({imgModeVerifyFP8, imgModeVerifySymInt4},
                                 [](Model& m, const imgVerifyMsg& msg) {
                                   m.imgRefPhase = imgRefDonePhase;
                                   // Same order as for inspect: a failed presence check sets the
                                   // missing flag too, and the error is the more exact answer.
                                   if (!msg.dockerErr.empty()) {
                                     m.imgDockerErr = msg.dockerErr;
                                     return;
                                   }
                                   if (msg.missing) {
                                     m.imgMissing = true;
                                     return;
                                   }
                                   m.imgVerify = msg.support;
                                 }),
      storeInModes<imgRecipeMsg>(
          {imgModeRecipes}, [](Model& m, const imgRecipeMsg& msg) { m.imgRecipeRows = msg.rows; }),
      storeInModes<r2ManifestMsg>({imgModeR2},
                                  [](Model& m, const r2ManifestMsg& msg) {
                                    if (!msg.err.empty()) {
                                      m.imgR2Err = msg.err;
                                      m.imgR2Phase = imgR2Failed;
                                      return;
                                    }
                                    // The manifest, folder and folders to create are stored
                                    // together before the question is shown, so the user says yes
                                    // to exactly what startR2Install then reads.
                                    m.imgR2Manifest = msg.manifest;
                                    m.imgR2Staging = msg.staging;
                                    m.imgR2StagingToCreate = msg.toCreate;
                                    m.imgR2Err.clear();
                                    m.imgR2Phase = imgR2Confirm;
                                  }),
      storeInModes<r2InstallDoneMsg>({imgModeR2},
                                     [](Model& m, const r2InstallDoneMsg& msg) {
                                       m.imgR2Result = msg.result;
                                       m.imgR2Phase = imgR2Done;
                                     }),
  };
}

}  // namespace

// The position in this list is the mode number, so the order must match the imgMode constants;
// imgModeForAction depends on it. A new action needs its constant at the same index.
const std::vector<std::string>& imageManagerActions() {
  static const std::vector<std::string> ids = {
      "im_list_installed_images",     "im_discover_remote_intel_tags",
      "im_pull_exact_pinned_tag",     "im_inspect_installed_image",
      "im_verify_image_supports_fp8", "im_verify_image_supports_sym_int4",
      "im_recipe_image_status",       "im_install_tuned_from_cloudflare",
  };
  return ids;
}

// Turns the action into its index, for example "im_inspect_installed_image" into 3. An unknown
// action falls back to the list mode.
int imgModeForAction(const std::string& action) {
  const auto& ids = imageManagerActions();
  for (size_t i = 0; i < ids.size(); i++) {
    if (ids[i] == action) return static_cast<int>(i);
  }
  return imgModeList;
}

// Builds the one offered image from the first tuned entry. If the base address setting is unusable
// the row is still returned, but with an empty address.
std::vector<r2Choice> r2InstallChoices() {
  const std::string tag(installer::r2TunedImages[0].Tag);
  std::string url;
  if (auto base = installer::TunedImageBaseURL(installer::TunedImageURLSetting()); base.ok()) {
    url = installer::R2ManifestURLForImage(tag, *base).first;
  }
  return {{tag, url, "Install current Gemma4 31B FP8CT mmtools image from Cloudflare"}};
}

// Passes the error of an unusable base address setting on to the caller; otherwise the fixed
// manifest path is appended to the base.
sys::Result<std::string> defaultR2ManifestURL() {
  auto base = installer::TunedImageBaseURL(installer::TunedImageURLSetting());
  if (!base.ok()) return base.error();
  return *base + std::string(kDefaultR2ManifestPath);
}

// Gives the time in UTC, so stamps do not depend on the host's time zone. The format yields eight
// digits, a hyphen and six digits: 15 characters, well within the buffer. Two calls within the
// same second give the same stamp.
std::string imgStampNow() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &utc);
  return buf;
}

// ---- state ----

void closeImageManager(Model& m) {
  // A running pull goes on to its end; nobody reads its lines any more.
  abandonStream(m.imgPullCh);
  // From here the screen's fields go back to their start. openImageManager relies on this and sets
  // only the active flag and the mode itself, so a new field of this screen needs its reset here.
  m.imgPullLines.clear();
  m.imgPullSpin = 0;
  m.imgPullElapsed = 0;
  m.imgActive = false;
  m.imgMode = imgModeList;
  m.imgRunning = false;
  m.imgListResult.reset();
  m.imgTagResult.reset();
  m.imgRecipeRows.clear();
  resetImagePullInput(m);
  resetImageRefInput(m);
  m.imgR2Phase = imgR2Choose;
  m.imgR2SelIdx = 0;
  m.imgR2Tag.clear();
  m.imgR2ManifestURL.clear();
  m.imgR2Manifest.reset();
  m.imgR2Staging.clear();
  m.imgR2StagingToCreate.clear();
  m.imgR2Err.clear();
  m.imgR2Result.reset();
}

// The reset comes first because closing also clears the active flag and the mode; called later it
// would undo the two assignments that follow it.
term::Cmd openImageManager(Model& m, const std::string& action) {
  closeImageManager(m);
  m.imgActive = true;
  m.imgMode = imgModeForAction(action);
  switch (m.imgMode) {
    case imgModeList:
      return startList(m);
    case imgModeTags:
      return startDiscover(m);
    case imgModeRecipes:
      return startRecipeStatus(m);
    default:
      // The pull, reference and tuned-image modes wait for input; their
      // phases are already at 0.
      return {};
  }
}

// What "r" does on a result. The modes that need no input run their command again, while pull and
// the reference modes go back to an empty input and start nothing.
term::Cmd refreshImageManager(Model& m) {
  switch (m.imgMode) {
    case imgModeList:
      return startList(m);
    case imgModeTags:
      return startDiscover(m);
    case imgModePull:
      // Only a finished pull is reset; in another phase this leaves the typed text and the
      // confirmed reference alone.
      if (m.imgPullPhase == imgPullDonePhase) resetImagePullInput(m);
      return {};
    case imgModeRecipes:
      return startRecipeStatus(m);
    case imgModeR2:
      // No address was chosen yet, so there is nothing to fetch again and the choice is shown from
      // its first row.
      if (sys::TrimSpace(m.imgR2ManifestURL).empty()) {
        m.imgR2Phase = imgR2Choose;
        m.imgR2SelIdx = 0;
        return {};
      }
      return startManifestFetch(m);
    default:
      if (isRefMode(m.imgMode) && m.imgRefPhase == imgRefDonePhase) resetImageRefInput(m);
      return {};
  }
}

// Matches the installer's messages by their exact text. If one is reworded there, it is no longer
// translated and reaches the user as it stands.
std::string imageRefErrText(const std::string& err) {
  if (err == "image reference is empty") return "Enter a tag or image reference.";
  if (err == installer::kLatestRefusal) return "latest is refused. Enter an exact version tag.";
  if (err == "image reference contains disallowed characters") {
    return "That reference contains characters that are not allowed.";
  }
  return err;
}

std::string quantSupportVerdict(std::string_view list, std::string_view method) {
  return installer::quantSupport(list, method);
}

// Checks the typed reference and moves on to the question; nothing is pulled yet. On a refusal the
// phase stays at input and the typed text is kept, so the user can correct it.
void submitImagePull(Model& m) {
  auto ref = installer::ResolveImageRef(kImageRepository, m.imgPullInput);
  if (!ref.ok()) {
    m.imgPullErr = imageRefErrText(ref.error().message());
    return;
  }
  // Tuned and local-only images cannot come from a registry, so they are refused here with a hint
  // instead of failing later in a pull.
  switch (installer::ClassifyImageAcquisition(*ref)) {
    case installer::kAcquireTunedR2:
      m.imgPullErr =
          "That is the tuned local image. Use “Check for Varnex update” instead — it is not "
          "registry-pullable.";
      return;
    case installer::kAcquireLocalOnly:
      m.imgPullErr = installer::LocalImageNotPullableMsg(*ref);
      return;
    default:
      // The resolved reference is stored, not the typed text, so the question and the pull both
      // use the full form.
      m.imgPullRef = *ref;
      m.imgPullErr.clear();
      m.imgPullPhase = imgPullConfirmPhase;
  }
}

// Unlike a pull this asks no question: a reference that resolves starts the inspect or verify at
// once. One that does not leaves the phase at input with its error.
term::Cmd submitImageRef(Model& m) {
  auto ref = installer::ResolveImageRef(kImageRepository, m.imgRefInput);
  if (!ref.ok()) {
    m.imgRefErr = imageRefErrText(ref.error().message());
    return {};
  }
  m.imgRefRef = *ref;
  m.imgRefErr.clear();
  m.imgRunning = true;
  m.imgRefPhase = imgRefRunningPhase;
  // Not classified: tuned and local-only tags are tested like any other,
  // and a missing image is reported, never pulled.
  if (m.imgMode == imgModeInspect) {
    return runImageInspectCmd(m.instImageRunner, m.imgRefRef, imgStampNow(), m.resolveHome());
  }
  return runImageVerifyCmd(m.instImageRunner, m.imgRefRef, m.resolveHome(),
                           verifyMethod(m.imgMode));
}

// ---- keys ----

bool imgInputActive(const Model& m) {
  // Decides whether keys go to the text field. Running commands and the later phases return false,
  // so there letters such as "r" act as commands again.
  if (!m.imgActive || m.imgRunning) return false;
  if (m.imgMode == imgModePull) return m.imgPullPhase == imgPullInputPhase;
  return isRefMode(m.imgMode) && m.imgRefPhase == imgRefInputPhase;
}

term::Cmd handleImageInputKey(Model& m, const std::string& key) {
  const bool pull = m.imgMode == imgModePull;
  // Only esc leaves here; backspace is a way back elsewhere on this screen but has to edit the
  // text in this phase.
  if (key == "esc") {
    closeImageManager(m);
    return {};
  }
  if (key == "enter") {
    if (pull) {
      submitImagePull(m);
      return {};
    }
    return submitImageRef(m);
  }
  // References, not copies, so that one edit path below changes the field of whichever mode is
  // open.
  std::string& input = pull ? m.imgPullInput : m.imgRefInput;
  std::string& err = pull ? m.imgPullErr : m.imgRefErr;
  // At the limit a typed character is ignored and the error stays.
  if (editTextRunes(input, key, kImageInputRunes) == TextEdit::kEdited) err.clear();
  return {};
}

// Handles the keys outside text input. The pull question is tested first; then the tuned image's
// own phases while nothing runs, then the running state, and what remains is a result.
term::Cmd handleImageManagerKey(Model& m, const std::string& key) {
  if (m.imgMode == imgModePull && m.imgPullPhase == imgPullConfirmPhase) {
    const Answer a = answerOf(key);
    if (a == Answer::kYes) return startPull(m);
    if (a == Answer::kNo || a == Answer::kBack) {
      // The typed text stays in imgPullInput, so declining leads back to it for editing; only the
      // resolved reference is dropped.
      m.imgPullPhase = imgPullInputPhase;
      m.imgPullRef.clear();
    }
    return {};
  }
  if (m.imgMode == imgModeR2 && !m.imgRunning) return handleR2Key(m, key);
  if (m.imgRunning) {
    // Also while a command runs: it goes on, and its result is dropped.
    if (isBack(key)) closeImageManager(m);
    return {};
  }
  return imageResultKey(m, key);
}

Hints imageManagerFooter(const Model& m) {
  if (m.imgRunning) {
    // Only the pull and the tuned install count as jobs that go on after leaving. A manifest fetch
    // also sets the running flag but gets the plain "back".
    const bool job = (m.imgMode == imgModePull && m.imgPullPhase == imgPullRunningPhase) ||
                     (m.imgMode == imgModeR2 && m.imgR2Phase == imgR2Installing);
    return withPair({{"esc", job ? "back, job goes on" : "back"}});
  }
  if (m.imgMode == imgModePull) {
    switch (m.imgPullPhase) {
      case imgPullInputPhase:
        return inputHints("tag / ref", "continue", "back");
      case imgPullConfirmPhase:
        return questionHints("pull", "cancel", "back");
      case imgPullDonePhase:
        return resultHints("pull another");
      default:
        break;
    }
  }
  if (m.imgMode == imgModeR2) {
    switch (m.imgR2Phase) {
      case imgR2Choose: {
        // With no usable download host only esc acts; the arrows choose
        // only among two or more images.
        if (!tunedHostProblem().empty()) return withPair({{"esc", "back"}});
        Hints h;
        // r2InstallChoices returns a single row, so at present the arrows are not advertised.
        if (r2InstallChoices().size() > 1) h.push_back({kMoveKeys, "choose image"});
        h.insert(h.end(), {{"enter", "fetch manifest"}, {"esc", "back"}});
        return withPair(std::move(h));
      }
      case imgR2Confirm:
        return questionHints("download & load", "cancel", "back");
      case imgR2Done:
        return resultHints("re-fetch");
      case imgR2Failed:
        return resultHints("retry");
      default:
        break;
    }
  }
  if (isRefMode(m.imgMode)) {
    if (m.imgRefPhase == imgRefInputPhase) {
      return inputHints("image ref", "check", "back");
    }
    if (m.imgRefPhase == imgRefDonePhase) return resultHints("check another");
  }
  return resultHints("refresh");
}

// ---- commands ----

term::Cmd runImageListCmd(std::shared_ptr<const runtimeops::ImageLister> lister) {
  // Captures the shared pointer by value, which keeps the lister alive until the command has run,
  // even if the model is gone. A null lister becomes an error result instead of a call.
  return term::Cmd([lister]() -> term::Msg {
    imgListMsg msg;
    if (!lister) {
      msg.result.DockerErr = "no image lister available";
      return msg;
    }
    const auto ctx = sys::Context::Background().WithTimeout(kListLimit);
    msg.result = lister->ListInstalledImages(ctx);
    ctx.Cancel();
    // Filtering to the repository and the recipes' images happens only on success; after a Docker
    // error the result is passed on as it came.
    if (msg.result.DockerErr.empty()) {
      msg.result.Images = runtimeops::FilterRelevantImages(
          msg.result.Images, std::string(kImageRepository), runtimeops::RecipeImageRefs());
    }
    return msg;
  });
}

term::Cmd runImageDiscoverCmd(std::shared_ptr<const runtimeops::TagDiscoverer> tags,
                              const std::string& repo) {
  return term::Cmd([tags, repo]() -> term::Msg {
    imgTagMsg msg;
    if (!tags) {
      // The repository is filled in by hand here, since no discoverer runs that could set it.
      msg.result.Repo = repo;
      msg.result.Err = "no tag discoverer available";
      return msg;
    }
    const auto ctx = sys::Context::Background().WithTimeout(kDiscoverLimit);
    msg.result = tags->DiscoverTags(ctx, repo);
    ctx.Cancel();
    return msg;
  });
}

term::Cmd runImageRecipeStatusCmd(std::shared_ptr<const installer::Runner> runner,
                                  std::shared_ptr<const installer::ImageRunner> images) {
  // Collecting the hardware facts and looking up the recipe images share one 12 second limit, so
  // slow facts leave less time for the lookups. The captured pointers keep both runners alive
  // while only raw pointers are passed on.
  return term::Cmd([runner, images]() -> term::Msg {
    const auto ctx = sys::Context::Background().WithTimeout(kRecipeLimit);
    installer::HWOptions opts;
    opts.Runner = runner.get();
    const auto facts = installer::GatherHWFacts(ctx, opts);
    imgRecipeMsg msg{runtimeops::RecipeImageStatuses(ctx, images.get(), facts)};
    ctx.Cancel();
    return msg;
  });
}

// Sets the running phase, then copies home and reference out of the model, because the task must
// not read a Model that the user may close or reopen meanwhile. The last function given to
// startStream turns a refusal into an ordinary result.
term::Cmd startImagePull(Model& m, const std::string& stamp) {
  m.imgRunning = true;
  m.imgPullPhase = imgPullRunningPhase;
  const std::string home = m.resolveHome();
  const std::string ref = m.imgPullRef;
  // The task holds its own owner of the runner, so it outlives a closed
  // screen while the pull runs to its end.
  auto images = m.instImageRunner;
  return startStream<imgPullLineMsg, imgPullDoneMsg, imgPullTickMsg>(
      pullStream(m), "image " + ref, imageJobNote("the pull of " + ref),
      [home, ref, stamp, images](const StreamEmit& emit) {
        // Docker is asked first, as every acquisition does: one that cannot
        // be asked is the answer, not five pull attempts against it.
        const installer::ImagePresence presence =
            installer::AcquirePresence(sys::Context::Background(), images.get(), ref);
        if (!presence.Err.empty()) {
          installer::PullResult unasked;
          unasked.Ref = ref;
          unasked.Err = installer::DockerUnaskedErr(ref, presence.Err);
          return unasked;
        }
        // No deadline of its own: the pull bounds each attempt itself.
        return installer::PullImageStream(
            sys::Context::Background(), images.get(), installer::ResolveWith(home, "", ""),
            [&emit](std::string_view line) { emit(line); }, ref, stamp);
      },
      [ref](const std::string& refusal) {
        // A refused start is reported like a failed pull, with the reference and the reason, so
        // the done hook needs no separate case for it.
        installer::PullResult refused;
        refused.Ref = ref;
        refused.Err = refusal;
        return refused;
      });
}

// Checks presence, inspects, then saves what was found for a later verify to read from the cache.
// Presence and inspection share one deadline.
term::Cmd runImageInspectCmd(std::shared_ptr<const installer::ImageRunner> images,
                             const std::string& ref, const std::string& stamp,
                             const std::string& home) {
  return term::Cmd([images, ref, stamp, home]() -> term::Msg {
    const auto ctx = sys::Context::Background().WithTimeout(kRefLimit);
    imgInspectMsg msg;
    const installer::ImagePresence presence = installer::CheckImagePresence(ctx, images.get(), ref);
    if (!presence.Present) {
      ctx.Cancel();
      // Set also when Docker could not be asked; dockerErr then holds the reason and tells the two
      // cases apart.
      msg.missing = true;
      msg.dockerErr = presence.Err;
      return msg;
    }
    msg.meta = installer::InspectImage(ctx, images.get(), ref, stamp);
    // Stamped with the reference that was asked for, so the metadata is written to the cache under
    // the name the user checked.
    msg.meta.ImageRef = ref;
    ctx.Cancel();
    // An inspection that read nothing would only blank out an earlier entry.
    if (msg.meta.ReadNothing()) return msg;
    // A failed write leaves the path empty; it is not reported otherwise.
    if (auto path = installer::WriteImageCache(installer::ResolveWith(home, "", ""), msg.meta);
        path.ok()) {
      msg.cache = *path;
    }
    return msg;
  });
}

// Answers from the cached quantization list when there is one and asks the image itself otherwise.
// Presence is checked first in both cases, so an image that was removed is reported missing even
// if its cache entry remains.
term::Cmd runImageVerifyCmd(std::shared_ptr<const installer::ImageRunner> images,
                            const std::string& ref, const std::string& home,
                            const std::string& method) {
  return term::Cmd([images, ref, home, method]() -> term::Msg {
    const auto ctx = sys::Context::Background().WithTimeout(kRefLimit);
    imgVerifyMsg msg;
    const installer::ImagePresence presence = installer::CheckImagePresence(ctx, images.get(), ref);
    if (!presence.Present) {
      ctx.Cancel();
      msg.missing = true;
      msg.dockerErr = presence.Err;
      return msg;
    }
    std::string list =
        installer::ReadImageCacheQuantList(installer::ResolveWith(home, "", ""), ref);
    // A missing or blank cache entry leads to a live inspection. Its result is used for this
    // answer only and is not written to the cache; only inspect does that.
    if (sys::TrimSpace(list).empty()) {
      list = installer::InspectImage(ctx, images.get(), ref, "").QuantizationList;
    }
    ctx.Cancel();
    msg.support = quantSupportVerdict(list, method);
    return msg;
  });
}

// Loads the manifest and finds the folder it would be downloaded to. Both must succeed before the
// question is shown, so an unusable folder is reported before a long download.
term::Cmd runR2FetchManifestCmd(const std::string& url, std::shared_ptr<sys::HTTPDoer> fetcher,
                                const std::string& home,
                                std::optional<installer::StagingChoice> staging) {
  return term::Cmd([url, fetcher, home, staging]() -> term::Msg {
    r2ManifestMsg msg;
    std::string address(sys::TrimSpace(url));
    // A blank address falls back to the default one, and if the base setting is unusable too, its
    // error becomes the answer without a request being sent.
    if (address.empty()) {
      auto def = defaultR2ManifestURL();
      if (!def.ok()) {
        msg.err = def.error().message();
        return msg;
      }
      address = *def;
    }
    const auto ctx = sys::Context::Background().WithTimeout(kManifestLimit);
    auto manifest = installer::FetchR2Manifest(ctx, fetcher.get(), address);
    if (!manifest.ok()) {
      ctx.Cancel();
      msg.err = manifest.error().message();
      return msg;
    }
    // Nothing is made before the user's yes: the folder is only looked for
    // here; the install makes what is missing of it.
    auto dir = installer::PreviewStagingDirWith(
        staging ? staging->Candidates
                : installer::StagingCandidates(installer::ResolveWith(home, "", "")),
        staging ? staging->Preview : installer::StagingProbe{});
    ctx.Cancel();
    if (!dir.ok()) {
      msg.err = dir.error().message();
      return msg;
    }
    // msg.err is still empty here, which the message hook takes as success.
    msg.manifest = *manifest;
    msg.staging = dir->Dir;
    msg.toCreate = dir->ToCreate;
    return msg;
  });
}

// Order matters: the target is claimed, Docker is asked, and only then the download begins. The
// early exits return a result with the manifest and an error, so the screen shows them like a
// failed install.
term::Cmd runR2InstallCmd(const std::string& home, std::shared_ptr<sys::HTTPDoer> fetcher,
                          std::shared_ptr<const installer::ImageLoadRunner> loader,
                          std::shared_ptr<const installer::ImageRunner> images,
                          const installer::R2Manifest& manifest, const std::string& stamp,
                          std::optional<installer::StagingChoice> staging) {
  return term::Cmd([home, fetcher, loader, images, manifest, stamp, staging]() -> term::Msg {
    const std::string target =
        "image " + std::string(sys::TrimSpace(manifest.Docker.ExpectedLocalTag));
    // A second install of the same tag is turned away while the first holds the target. The pull
    // names its target the same way, "image " and the reference. The claim is a local of the task,
    // so it lives until the install returns.
    auto claim = claimJobTarget(target);
    if (!claim) {
      installer::R2InstallResult refused;
      refused.Manifest = manifest;
      refused.Err = busyTargetMessage(target);
      return r2InstallDoneMsg{refused};
    }
    const auto paths = installer::ResolveWith(home, "", "");
    // No deadline of its own: each download attempt has its own limit.
    const auto ctx = sys::Context::Background();
    // Docker is asked before the archive is downloaded: the load at its end
    // needs the Docker that answers here.
    const std::string tag(sys::TrimSpace(manifest.Docker.ExpectedLocalTag));
    if (const installer::ImagePresence presence =
            installer::AcquirePresence(ctx, images.get(), tag);
        !presence.Err.empty()) {
      installer::R2InstallResult unasked;
      unasked.Manifest = manifest;
      unasked.Err = installer::DockerUnaskedErr(tag, presence.Err);
      return r2InstallDoneMsg{unasked};
    }
    // Without a given staging choice the standard install runs; with one, the candidates come from
    // the caller and the manifest address is worked out here.
    if (!staging) {
      return r2InstallDoneMsg{installer::RunR2Install(ctx, fetcher.get(), loader.get(),
                                                      images.get(), nullptr, paths, manifest, stamp,
                                                      nullptr)};
    }
    installer::R2InstallOptions opts;
    opts.Staging = *staging;
    // If the base address is unusable the option keeps its default and the install still goes
    // ahead, since the manifest is already at hand.
    if (auto base = installer::TunedImageBaseURL(installer::TunedImageURLSetting()); base.ok()) {
      opts.ManifestURL =
          installer::R2ManifestURLForImage(manifest.Docker.ExpectedLocalTag, *base).first;
    }
    return r2InstallDoneMsg{installer::RunR2InstallWith(opts, ctx, fetcher.get(), loader.get(),
                                                        images.get(), nullptr, paths, manifest,
                                                        stamp, nullptr)};
  });
}

// Connects the functions above to the screen hooks. The text input is registered apart from the
// key handler and applies while imgInputActive is true.
Screen imageManagerScreen() {
  Screen s;
  s.name = "img";
  s.keys = handleImageManagerKey;
  s.render = renderImageManager;
  s.body = imageManagerBody;
  // The mode and the three phases are joined with slashes, giving for example "2/1/0/0", so two
  // different states cannot produce the same text, as 1 and 10 or 11 and 0 would without them.
  s.view = [](const Model& m) {
    return std::to_string(m.imgMode) + "/" + std::to_string(m.imgPullPhase) + "/" +
           std::to_string(m.imgRefPhase) + "/" + std::to_string(m.imgR2Phase);
  };
  s.footer = imageManagerFooter;
  s.inputs.push_back(TextInput{"img_input", imgInputActive, handleImageInputKey});
  s.actions = imageManagerActions();
  s.activate = openImageManager;
  s.messages = imageManagerMessages();
  return s;
}

}  // namespace varnex::frontend
