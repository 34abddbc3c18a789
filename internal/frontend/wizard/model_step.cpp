/*
 * Runs the wizard's storage step: it asks for the model root, prepares and saves it, then shows a
 * ready card from which a Docker storage root can be planned. Keys are dispatched by
 * wizardModelPhase; a submitted path is validated at once, then a busy phase is set and a command
 * does the slow work from copied values. Its single message is accepted only while that busy phase
 * still stands, and leads on to the result or back to the prompt with the error. The Docker branch
 * ends in a card of steps for the user to run, and no key here runs them.
 */
#include "internal/frontend/wizard/model_step.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/jobs/running.hpp"
#include "internal/frontend/wizard/steps.hpp"
#include "internal/frontend/wizard/wizard.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/modelstore/model_repair.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "uikit/layout/layout.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

namespace term = uikit::term;
namespace layout = uikit::layout;

namespace {

// The prompt card writes this phrase itself in front of the error, so runWizardModelRootPrepareCmd
// cuts it from messages that already start with it. Without the cut the user would read it twice.
constexpr std::string_view kPreparePrefix = "could not prepare model folder: ";

// Text width inside a card, four columns less than the card and at least 8. A width of 80 gives
// 76, while a width of 10 gives 8 and not 6, so wrapping always has room to work with.
int innerWidth(int width) { return std::max(width - 4, 8); }

// The value is cleaned before it is wrapped, so that the wrap measures the text that will be
// drawn.
void appendValue(Lines& body, const std::string& value, int w) {
  for (auto& l : layout::wrapValueLines(safeText(value), w, 2)) body.push_back(std::move(l));
}

void appendText(Lines& body, const std::string& text, int w, int indent) {
  for (auto& l : layout::wrapTextLines(safeText(text), w, indent)) body.push_back(std::move(l));
}

// The edit rules of both typed paths; true when the key was an edit.
bool editPath(std::string& input, std::string& err, const std::string& key) {
  // A printable key can be handled and still be kept out by the length limit, and an unchanged
  // length is the sign of that. The error then stays on screen. A handled key that is not
  // printable clears the error even if the length stays the same.
  const size_t before = input.size();
  if (!editTextInput(input, key, kWizardPathLimit)) return false;
  // Every edit clears the error, but a character refused at the limit is no
  // edit of the text.
  if (isPrintableKey(key) && input.size() == before) return true;
  err.clear();
  return true;
}

// Docker already holds the recipe's runtime image: it was there, or the
// image step has just pulled or loaded it. Advice about storage is then no
// longer "before pulling".
bool imageAlreadyStored(const Model& m) {
  // Reaching the acquired phase is not enough: the result has to be there and be a success, so a
  // pull or load that failed still counts as not stored.
  return m.wizardImagePhase == wizardImageInstalled ||
         (m.wizardImagePhase == wizardImageAcquired && m.wizardAcquireResult &&
          m.wizardAcquireResult->Success);
}

// The effective image store sits at Docker's (or containerd's) own default
// place, not merely on the OS drive.
bool atDefaultStore(const installer::DockerStorage& s) {
  // Cleaning the path first keeps a trailing slash or a doubled separator from hiding a default
  // root in the comparison.
  const std::string root = sys::CleanPath(s.EffectiveImageStoreRoot);
  return root == installer::kDefaultDockerRoot || root == installer::kDefaultContainerdRoot;
}

// The two path prompts; `input` is set to the body line of the typed path.
Lines rootPromptBody(const Model& m, int w, int* input) {
  // Shared by the input card and the plain card, so both show the same text.
  Lines body = {"Model storage root", ""};
  appendText(body, "Where Varnex stores downloaded model files.", w, 0);
  body.push_back("Default: ~/varnex-models");
  appendText(body, "Use a large local disk if available, for example /mnt/models/varnex-models.", w,
             0);
  // "Path:" has to be the last line added before the size is taken, because the size is then the
  // index of the first line of the typed path. When both texts fit on one line each, seven lines
  // come before it and the index is 7.
  body.insert(body.end(), {"", "Path:"});
  *input = static_cast<int>(body.size());
  // The underscore marks the cursor. It is added to the drawn text alone and never reaches the
  // stored input.
  appendValue(body, m.wizardModelRootInput + "_", w);
  if (!m.wizardModelRootErr.empty()) {
    body.push_back("");
    appendText(body, "Could not prepare model folder: " + m.wizardModelRootErr, w, 2);
  }
  body.push_back("");
  appendText(body, "Enter to save and continue · esc to cancel.", w, 0);
  return body;
}

// Built like the model prompt, with the index of the typed path again taken right after "Path:".
// The opening advice changes once the runtime image is stored, because a new root then means
// moving data and no longer just choosing a place.
Lines dockerPromptBody(const Model& m, int w, int* input) {
  Lines body = {"Docker storage root", ""};
  appendText(body,
             std::string("Where Docker stores its images and containers (Docker's data-root). This "
                         "is system-level and requires sudo plus a Docker restart; ") +
                 (imageAlreadyStored(m)
                      ? "the runtime image is already stored in Docker, so a new root means "
                        "moving what Docker holds."
                      : "configure it before pulling large llm-scaler images."),
             w, 0);
  appendText(body,
             "Note: on Docker's containerd image store, Docker Root Dir is only daemon metadata — "
             "image/layer bytes live under containerd's root. Varnex bases its large-image warning "
             "on that effective store, so /mnt/docker/containerd is the path that matters there.",
             w, 0);
  appendText(body, "Example: /mnt/docker", w, 0);
  body.insert(body.end(), {"", "Path:"});
  *input = static_cast<int>(body.size());
  appendValue(body, m.wizardDockerRootInput + "_", w);
  if (!m.wizardDockerRootErr.empty()) {
    body.push_back("");
    appendText(body, "Invalid path: " + m.wizardDockerRootErr, w, 2);
  }
  body.push_back("");
  appendText(body, "Enter to review the plan · esc to cancel.", w, 0);
  return body;
}

// wizardModelInfo must be set, as it is read without a test here; renderWizardModelInfo checks it
// before calling.
Lines readyBody(const Model& m, int w) {
  const auto& info = *m.wizardModelInfo;
  Lines body = {"Model folder is ready.", "Model storage:", "", "Model root:"};
  appendValue(body, info.ModelRoot, w);
  body.insert(body.end(), {"", "Free space:"});
  appendValue(body, modelFreeSpaceText(info.Disk), w);
  // The card says whether a token is present and never shows its value.
  body.insert(body.end(),
              {"", "Hugging Face token:", info.HFTokenPresent ? "  present" : "  not present", ""});
  for (auto& l : dockerStorageLines(m, w)) body.push_back(std::move(l));
  body.insert(body.end(), {"", "Note:"});
  appendText(body, "Gated or private models may require HF_TOKEN before download.", w, 2);
  body.push_back("");
  appendText(body,
             "Press enter to continue to the model check, or esc to return to the installer menu.",
             w, 0);
  return body;
}

// Returns the body together with the tone of the card. Tone 2 is the one the prompts use when they
// show an error, 0 the normal one.
std::pair<Lines, int> dockerPlanBody(const Model& m, int w) {
  if (!m.wizardDockerSetupPlan) return {{"No Docker plan was built."}, 0};
  const auto& p = *m.wizardDockerSetupPlan;
  Lines body = {"Docker storage setup:", "", "Desired Docker root:"};
  appendValue(body, p.DesiredRoot, w);
  if (!p.CurrentRoot.empty()) {
    body.push_back("Current Docker root:");
    appendValue(body, p.CurrentRoot, w);
  }
  body.push_back("");
  appendText(body, p.Detail, w, 0);
  // The decision picks the introduction to the steps. A relocatable Docker always gets its list, a
  // blocked one gets it when there are steps to show, and other decisions end with the detail
  // text.
  if (p.Decision == installer::kDockerSetupRelocatable) {
    body.push_back("");
    appendText(body,
               "Docker appears fresh, so this relocation is safe. Varnex does not perform this "
               "system-level change automatically. Run these steps as an administrator:",
               w, 0);
    for (auto& l : dockerStepLines(p.Steps, w)) body.push_back(std::move(l));
  } else if (p.Decision == installer::kDockerSetupBlocked && !p.Steps.empty()) {
    body.push_back("");
    appendText(body,
               "To migrate it by hand: stop Docker, copy the data, then update the data-root, so "
               "no images, containers, or volumes are lost. Run these steps as an administrator, "
               "pasted as one block: each runs only when the one before it succeeded.",
               w, 0);
    for (auto& l : dockerStepLines(p.Steps, w)) body.push_back(std::move(l));
  }
  body.push_back("");
  appendText(body, "esc to return to model storage.", w, 0);
  // A blocked plan, and any decision other than these two, is drawn in the warning tone.
  const bool calm = p.Decision == installer::kDockerSetupNoChange ||
                    p.Decision == installer::kDockerSetupRelocatable;
  return {body, calm ? 0 : 2};
}

}  // namespace

// Opens the step at the root prompt and drops what an earlier visit gathered, so that old disk or
// Docker facts cannot appear beside a new root. No command is returned: nothing is probed until
// the user submits a path.
term::Cmd enterModelInfo(Model& m) {
  m.wizardScreen = wizardScreenModelInfo;
  m.wizardModelPhase = wizardModelRootPrompt;
  m.wizardModelInfo.reset();
  m.wizardDockerStorage.reset();
  m.wizardModelRootErr.clear();
  // A root that is already configured is offered again, so pressing Enter keeps it; without one
  // the default is filled in.
  const std::string configured = installer::ConfigModelRoot(m.resolveHome());
  m.wizardModelRootInput = configured.empty() ? "~/varnex-models" : configured;
  return {};
}

// Esc is the one key that cancels here. Backspace has to edit the path, and letters such as c and
// d are typed, unlike on the ready card where they are commands.
term::Cmd handleWizardModelRootKey(Model& m, const std::string& key) {
  if (key == "esc") {
    closeWizard(m);
    return {};
  }
  if (key == "enter") return submitModelRoot(m);
  editPath(m.wizardModelRootInput, m.wizardModelRootErr, key);
  return {};
}

// Validation happens within the key press: on an error the phase stays at the prompt and the typed
// text is kept for correction. From here on the validated path is used instead of the typed one.
term::Cmd submitModelRoot(Model& m) {
  std::string input(sys::TrimSpace(m.wizardModelRootInput));
  // Input that is blank after trimming means the default root, not an error.
  if (input.empty()) input = "~/varnex-models";
  const std::string home = m.resolveHome();
  auto root = installer::ValidateModelRoot(input, home);
  if (!root.ok()) {
    m.wizardModelRootErr = root.error().message();
    return {};
  }
  m.wizardModelRootErr.clear();
  // A root this step is about to make is watched like those absent at the
  // wizard's opening.
  if (!sys::PathExists(*root) &&
      std::find(m.wizardAbsentFolders.begin(), m.wizardAbsentFolders.end(), *root) ==
          m.wizardAbsentFolders.end()) {
    // The root is noted before the job starts, because once the folder has been made it can no
    // longer be told from one that was there before. The search above keeps a root that is
    // submitted again after a failure from being listed twice.
    m.wizardAbsentFolders.push_back(*root);
  }
  // The phase has to be set along with the command: the message hook drops an answer that finds
  // another phase.
  m.wizardModelPhase = wizardModelPreparing;
  m.wizardModelInfo.reset();
  m.wizardDockerStorage.reset();
  return trackJob({"the preparation of the model folder " + *root,
                   "Model Manager → Show model root + free space"},
                  runWizardModelRootPrepareCmd(home, *root, m.instImageRunner, m.wizardImageRef,
                                               m.instModelDeleteRunner, m.instRunner));
}

// Does the slow part outside the key handler and reports by message, never touching the Model.
// Everything it needs is captured by value, and the shared pointers keep the runners alive until
// the command is done.
term::Cmd runWizardModelRootPrepareCmd(const std::string& home, const std::string& root,
                                       std::shared_ptr<const installer::ImageRunner> images,
                                       const std::string& imageRef,
                                       std::shared_ptr<const installer::ModelDeleteRunner> repair,
                                       std::shared_ptr<const installer::Runner> runner) {
  return term::Cmd([=]() -> term::Msg {
    // One deadline of 1800 seconds, half an hour, is shared by the steps that take this context.
    // Time spent on preparing the folder is therefore missing for the gathering at the end.
    auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(1800));
    // The new root is passed in directly, since it has not been saved yet at this point.
    const auto paths = installer::ResolveWith(home, "", root);
    // The image is picked first because its outcome is handed to the preparation of the folder
    // along with the repair runner.
    auto image = installer::PickDownloaderImage(ctx, images.get(), imageRef, "");
    if (auto ok = installer::EnsureModelWorkspaceWritable(ctx, paths, image, repair.get());
        !ok.ok()) {
      std::string err = ok.error().message();
      if (std::string_view(err).starts_with(kPreparePrefix)) err.erase(0, kPreparePrefix.size());
      return wizardModelInfoMsg{{}, {}, err};
    }
    // The root is saved after the folder has been prepared, so a folder that cannot be used leaves
    // the earlier setting in place. Saving also has to come before the gathering below, which is
    // given the home directory and no root.
    if (auto saved = installer::PersistModelRoot(home, root); !saved.ok()) {
      return wizardModelInfoMsg{
          {}, {}, "could not save the model storage root: " + saved.error().message()};
    }
    wizardModelInfoMsg msg;
    msg.info = installer::GatherModelInfo(ctx, runner.get(), home);
    // Without a runner the Docker part of the message is left as constructed, and the model info
    // is still delivered.
    if (runner) msg.docker = installer::DetectDockerStorage(ctx, *runner);
    return msg;
  });
}

// Routes a key by phase. The two busy phases swallow every key, esc included, so the job's answer
// still finds the phase it belongs to.
term::Cmd handleWizardModelInfoKey(Model& m, const std::string& key) {
  switch (m.wizardModelPhase) {
    case wizardModelRootPrompt:
      return handleWizardModelRootKey(m, key);
    case wizardModelPreparing:
    case wizardDockerPlanning:
      return {};
    case wizardDockerRootPrompt:
      return handleWizardDockerRootKey(m, key);
    case wizardDockerPlanShown:
      // The plan card has one way out, back to the ready card. The gathered model info is kept,
      // while the plan and its error are dropped.
      if (key == "esc" || key == "backspace") {
        m.wizardModelPhase = wizardModelReady;
        m.wizardDockerSetupPlan.reset();
        m.wizardDockerRootErr.clear();
      }
      return {};
    // This is the ready card. Here backspace closes the wizard just as esc does, since there is no
    // text to edit.
    default:
      if (key == "c" || key == "enter") return enterModelCheck(m);
      // The prompt is open whatever the detected storage status is. An old plan and error are
      // cleared and the path is suggested afresh, so text typed on an earlier visit is not kept.
      if (key == "d") {
        m.wizardModelPhase = wizardDockerRootPrompt;
        m.wizardDockerRootErr.clear();
        m.wizardDockerSetupPlan.reset();
        m.wizardDockerRootInput = suggestedDockerRoot(m.instHostRoots.MntDocker);
        return {};
      }
      if (key == "esc" || key == "backspace") closeWizard(m);
      return {};
  }
}

// Offers a directory only when it exists. An empty candidate stands for /mnt/docker; when that is
// absent or is a plain file, the result is an empty string and the prompt opens blank. Because
// stat follows symbolic links, a link to a directory counts as one.
std::string suggestedDockerRoot(const std::string& candidate) {
  const std::string dir = candidate.empty() ? "/mnt/docker" : candidate;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dir;
  return "";
}

// Esc goes back to the ready card and leaves the wizard open, unlike esc in the model root prompt,
// which closes it.
term::Cmd handleWizardDockerRootKey(Model& m, const std::string& key) {
  if (key == "esc") {
    m.wizardModelPhase = wizardModelReady;
    m.wizardDockerRootErr.clear();
    return {};
  }
  if (key == "enter") return submitDockerRoot(m);
  editPath(m.wizardDockerRootInput, m.wizardDockerRootErr, key);
  return {};
}

// There is no default for this path: trimmed input goes to the validation as it is, empty or not.
// An error keeps the prompt open, and a valid path clears the old plan before a new one is asked
// for.
term::Cmd submitDockerRoot(Model& m) {
  const std::string home = m.resolveHome();
  auto path =
      installer::ValidateDockerRoot(std::string(sys::TrimSpace(m.wizardDockerRootInput)), home);
  if (!path.ok()) {
    m.wizardDockerRootErr = path.error().message();
    return {};
  }
  m.wizardDockerRootErr.clear();
  m.wizardDockerSetupPlan.reset();
  m.wizardModelPhase = wizardDockerPlanning;
  return runWizardDockerPlanCmd(m.instRunner, *path, home);
}

term::Cmd runWizardDockerPlanCmd(std::shared_ptr<const installer::Runner> runner,
                                 const std::string& path, const std::string& home) {
  return term::Cmd([runner, path, home]() -> term::Msg {
    // The missing runner is reported by message like any other failure. The hook can then leave
    // the planning phase, in which keys are ignored, and return to the prompt.
    if (!runner) return wizardDockerPlanMsg{{}, "no command runner available"};
    // Planning gets 40 seconds in total.
    auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(40));
    auto plan = installer::PlanDockerSetup(ctx, *runner, path, home);
    if (!plan.ok()) return wizardDockerPlanMsg{{}, plan.error().message()};
    return wizardDockerPlanMsg{*plan, ""};
  });
}

// Prefers the measured figure, then the reason there is none, then "unknown". With AvailHuman at
// "1.2T" the text is "1.2T available". A field of blanks counts as empty.
std::string modelFreeSpaceText(const installer::DiskReport& disk) {
  if (!sys::TrimSpace(disk.AvailHuman).empty()) return disk.AvailHuman + " available";
  if (!sys::TrimSpace(disk.Detail).empty()) return disk.Detail;
  return "unknown";
}

// Used within the ready card, but it also copes with storage that was never detected, so it can be
// called before any Docker facts exist.
Lines dockerStorageLines(const Model& m, int w) {
  Lines out = {"Docker image/container storage (read-only detection):"};
  // A null pointer stands for "nothing detected". It shares the branch below with a detection that
  // failed, where the detector's own explanation is preferred to the general sentence.
  const auto* s = m.wizardDockerStorage ? &*m.wizardDockerStorage : nullptr;
  if (!s || !s->Available) {
    const std::string detail =
        s && !s->Detail.empty()
            ? s->Detail
            : "Docker storage root could not be read (Docker may be unavailable).";
    appendText(out, detail, w, 2);
    return out;
  }
  // With containerd's image store the two roots are different places, so both are shown with an
  // explanation of which one the warning is about.
  if (s->UsesContainerdImageStore) {
    appendValue(out, "Docker metadata root: " + s->Root, w);
    appendValue(out, "Effective image/layer store: " + s->EffectiveImageStoreRoot, w);
    appendText(out, "Image store mode: containerd snapshotter", w, 2);
    appendText(
        out,
        "On the containerd image store, Docker Root Dir holds only daemon metadata; image and "
        "layer bytes land under containerd's root, so the warning below is based on that "
        "effective store.",
        w, 2);
  } else {
    appendValue(out, "Current Docker root: " + s->Root, w);
    appendValue(out, "Effective image/layer store: " + s->EffectiveImageStoreRoot, w);
  }
  const bool stored = imageAlreadyStored(m);
  // Two statuses have a branch of their own and everything else lands in the last one, which says
  // OK. A new status that is not good news needs its own branch before that.
  if (s->Status == installer::kDockerStorageDefaultDisk) {
    // Only Docker's own default place is "the default"; a root set
    // elsewhere on the same drive is named as what it is.
    const std::string where =
        atDefaultStore(*s) ? "is on the OS drive default"
                           : "is on the OS drive (the file system of /), though not at Docker's "
                             "default root";
    appendText(out,
               "Docker images can be very large. The effective image/layer store " + where +
                   (stored ? ". The runtime image is already stored there; moving storage to a "
                             "large disk now means moving what Docker holds."
                           : "; consider moving it to a large disk before pulling llm-scaler "
                             "images."),
               w, 2);
    appendText(out,
               "Changing this is a system-level operation (sudo + Docker restart) and is not "
               "performed automatically.",
               w, 2);
    appendText(out, "Press d to configure a dedicated Docker storage root.", w, 2);
  } else if (s->Status == installer::kDockerStorageUnconfirmed) {
    appendText(out,
               "Detection is ambiguous: containerd's root could not be confirmed from " +
                   s->ContainerdConfigPath +
                   (stored ? ". Verify where image layers actually live before pulling more "
                             "large images."
                           : ". Verify where image layers actually live before pulling large "
                             "images."),
               w, 2);
    appendText(out, "Press d to review a Docker storage root.", w, 2);
  } else {
    appendText(out, "OK — image layers are on a dedicated (non-default) drive.", w, 2);
    appendText(out, "Press d to review a different Docker storage root.", w, 2);
  }
  return out;
}

// Turns plan steps into lines that can be pasted into a shell. Number and explanation become
// comment lines, so they have no effect when pasted along with the commands.
Lines dockerStepLines(const std::vector<std::string>& steps, int w) {
  Lines out;
  for (size_t i = 0; i < steps.size(); i++) {
    // The lines are copied into a shell as they stand: the step's number is
    // a comment of its own above the command, joined by the step's comment.
    const auto [code, comment] = layout::splitShellComment(safeText(steps[i]));
    // Counting starts at 1 for the reader while the index starts at 0. A first step without a
    // comment gets the line "# 1." above its command; with one, the comment follows the number on
    // that line.
    const std::string number = "# " + std::to_string(i + 1) + ".";
    for (auto& l :
         layout::wrapCommandLines(comment.empty() ? number : number + " " + comment, w, 2))
      out.push_back(std::move(l));
    // A step that consists of a comment alone ends here, with no empty command line after it.
    if (code.empty()) continue;
    for (auto& l : layout::wrapCommandLines(code, w, 2)) out.push_back(std::move(l));
  }
  return out;
}

// Chooses between the two kinds of card. The prompts need the index of the typed line, which a
// plain list of lines cannot carry, so they are built here; the remaining phases are wrapped from
// renderWizardModelInfo.
Body wizardModelInfoBody(const Model& m, int width) {
  const int w = innerWidth(width);
  // The value -1 means no input line. Both prompt bodies overwrite it before it is used.
  int input = -1;
  if (m.wizardModelPhase == wizardModelRootPrompt) {
    const Lines body = rootPromptBody(m, w, &input);
    return wizardInputCard(m, width, "Install / repair stack — model storage", body,
                           m.wizardModelRootErr.empty() ? 0 : 2, input);
  }
  if (m.wizardModelPhase == wizardDockerRootPrompt) {
    const Lines body = dockerPromptBody(m, w, &input);
    return wizardInputCard(m, width, "Install / repair stack — Docker storage", body,
                           m.wizardDockerRootErr.empty() ? 0 : 2, input);
  }
  return plainBody(renderWizardModelInfo(m, width));
}

// Draws each phase as plain lines, the two prompts included. For those the index of the typed line
// is computed and then not used.
Lines renderWizardModelInfo(const Model& m, int width) {
  const int w = innerWidth(width);
  const std::string modelTitle = "Install / repair stack — model storage";
  const std::string dockerTitle = "Install / repair stack — Docker storage";
  switch (m.wizardModelPhase) {
    case wizardModelRootPrompt: {
      int input = -1;
      return wizardCard(m, width, modelTitle, rootPromptBody(m, w, &input),
                        m.wizardModelRootErr.empty() ? 0 : 2);
    }
    case wizardModelPreparing:
      return wizardCard(m, width, modelTitle, {"Preparing model folder..."}, 0);
    case wizardDockerRootPrompt: {
      int input = -1;
      return wizardCard(m, width, dockerTitle, dockerPromptBody(m, w, &input),
                        m.wizardDockerRootErr.empty() ? 0 : 2);
    }
    case wizardDockerPlanning:
      return wizardCard(m, width, dockerTitle,
                        {"Checking Docker's current data-root and container/image/volume state…"},
                        0);
    case wizardDockerPlanShown: {
      auto [body, tone] = dockerPlanBody(m, w);
      return wizardCard(m, width, dockerTitle, body, tone);
    }
    default:
      // Covers a ready phase without gathered info: it shows the waiting text, which also keeps
      // readyBody from reading an empty value.
      if (!m.wizardModelInfo)
        return wizardCard(m, width, modelTitle, {"Preparing model folder..."}, 0);
      return wizardCard(m, width, modelTitle, readyBody(m, w), 0);
  }
}

// These hooks are where the results of the two commands enter the Model. Both follow one pattern:
// check the phase, then go back to the prompt on an error or store the result and move on.
std::vector<MessageHook> wizardModelMessages() {
  return {
      OnMessage<wizardModelInfoMsg>([](Model& m, const wizardModelInfoMsg& msg) {
        // An answer that arrives after the wizard has closed or moved to another phase is dropped,
        // so it cannot pull the user back to this card.
        if (!wizardAt(m, wizardScreenModelInfo, wizardModelPreparing)) return term::Cmd{};
        if (!msg.err.empty()) {
          // The typed path is left untouched, so the user sees it again together with the reason
          // and can correct it.
          m.wizardModelRootErr = msg.err;
          m.wizardModelPhase = wizardModelRootPrompt;
          return term::Cmd{};
        }
        m.wizardModelInfo = msg.info;
        m.wizardDockerStorage = msg.docker;
        m.wizardModelPhase = wizardModelReady;
        return term::Cmd{};
      }),
      OnMessage<wizardDockerPlanMsg>([](Model& m, const wizardDockerPlanMsg& msg) {
        if (!wizardAt(m, wizardScreenModelInfo, wizardDockerPlanning)) return term::Cmd{};
        if (!msg.err.empty()) {
          m.wizardDockerRootErr = msg.err;
          // The same applies to the Docker prompt: the path that was tried is still in the input
          // beside the error.
          m.wizardModelPhase = wizardDockerRootPrompt;
          return term::Cmd{};
        }
        m.wizardDockerSetupPlan = msg.plan;
        m.wizardModelPhase = wizardDockerPlanShown;
        return term::Cmd{};
      }),
  };
}

// Declares when each prompt takes typed text. The handlers are the same functions the key dispatch
// above calls, so a key has one meaning whichever way it arrives.
std::vector<TextInput> wizardModelInputs() {
  const auto at = [](int phase) {
    // The phase is captured by value because the returned test outlives the call that made it; a
    // reference to the parameter would dangle.
    return [phase](const Model& m) {
      // The phase alone is not enough, since it keeps its value when another screen is shown. The
      // wizard has to be open, done loading and on this screen too.
      return m.wizardActive && !wizardLoading(m) && m.wizardScreen == wizardScreenModelInfo &&
             m.wizardModelPhase == phase;
    };
  };
  return {
      TextInput{"wizard_model_root", at(wizardModelRootPrompt), handleWizardModelRootKey},
      TextInput{"wizard_docker_root", at(wizardDockerRootPrompt), handleWizardDockerRootKey},
  };
}

}  // namespace varnex::frontend
