#include "internal/frontend/profiles/recipe.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/profiles/profile_text.hpp"
#include "internal/installer/hostfacts/recipe.hpp"
#include "internal/installer/models/profilegen.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/text.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

namespace {

using uikit::layout::wrapTextLines;
using uikit::layout::wrapValueLines;

constexpr const char* kAction = "create_profile_from_recipe";
constexpr const char* kTitle = "Create profile from recipe";
constexpr size_t kNameRunes = 64;
// Where a model this screen finds missing is downloaded from, before the
// recipe's model source.
constexpr const char* kModelMissingWay =
    "This screen downloads nothing: download it with Model Manager → Manually download model, "
    "model ";
// What this screen says instead of a download way when the recipe's model
// is a placeholder: it is never downloaded, and the road that makes the
// profile and then sets its model.
constexpr const char* kPlaceholderWay =
    " is a placeholder, not a model: it is never downloaded. Set the model first: Installer / "
    "Setup → Install / repair stack makes this recipe's profile when you skip its model download "
    "(s); then set MODEL on that profile with Edit profiles → MODEL or Model Manager → Quick set "
    "MODEL.";
constexpr const char* kNothingStarted =
    "Creating a profile does not download models, build images, or start the server.";

// The generated-profiles folder's change time in nanoseconds; 0 when it
// cannot be examined.
int64_t folderStamp(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Reads the names taken in the generated-profiles folder unless they were
// read since the folder last changed: the name preview drawn at every key
// reads no profile.
void refreshTakenNames(Model& m) {
  const installer::Paths paths = installer::ResolveWith(m.resolveHome(), "", "");
  const int64_t stamp = folderStamp(paths.GeneratedProfilesDir());
  if (m.recipeTaken && stamp != 0 && stamp == m.recipeTakenStamp) return;
  m.recipeTaken =
      std::make_shared<const runtimeops::TakenNames>(runtimeops::scanGeneratedProfiles(paths));
  m.recipeTakenStamp = stamp;
}

void closeRecipe(Model& m) {
  m.recipeActive = false;
  m.recipeRunning = false;
  m.recipeHW = installer::HWFacts{};
  m.recipeList.clear();
  m.recipeCursor = 0;
  m.recipePhase = 0;
  m.recipeName.clear();
  m.recipeResult.reset();
  m.recipeSetActive.reset();
  m.recipeTaken.reset();
  m.recipeTakenStamp = 0;
}

const runtimeops::RecipeOption* underCursor(const Model& m) {
  if (m.recipeCursor < 0 || m.recipeCursor >= static_cast<int>(m.recipeList.size())) {
    return nullptr;
  }
  return &m.recipeList[m.recipeCursor];
}

uikit::term::Cmd startList(Model& m) {
  m.recipeRunning = true;
  m.recipeList.clear();
  m.recipeCursor = 0;
  return runRecipeListCmd(m.instRunner, ++m.recipeRequest);
}

// The question of the unsafe override, after a refusal only the override
// forces.
constexpr int kOverridePhase = 4;
constexpr const char* kSetActiveQuestion = "Set the new profile as the active profile? (y/N)";

// The first line of what "y" on the activation question answered.
std::string setActiveHead(const runtimeops::ApplyResult& a) {
  if (!a.Err.empty()) return "The profile was created, but setting it active failed:";
  if (a.Wrote) return "The new profile is now the active profile.";
  return "The active profile was left unchanged.";
}

// Creates the profile under the typed name; `override_` ("y" on the override
// question) forces what only the override forces. A refusal that only the
// override would force opens that question, as the install wizard asks it.
void createRecipeProfile(Model& m, bool override_ = false) {
  const auto* r = underCursor(m);
  if (!r) {
    m.recipePhase = 0;
    return;
  }
  runtimeops::RecipeProfileOptions o;
  o.Home = m.resolveHome();
  o.RecipeID = r->ID;
  o.RawName = m.recipeName;
  o.HW = m.recipeHW;
  o.Paths = installer::ResolveForHome(o.Home);
  o.Override = override_;
  // This screen downloads nothing: the refusal names the screen that does,
  // or, for a placeholder, how the model is set instead.
  const std::string source(sys::TrimSpace(r->ModelSource));
  o.ModelMissingWay = installer::isPlaceholderModelSource(source)
                          ? "The recipe's model " + sys::Quote(source) + kPlaceholderWay
                          : std::string(kModelMissingWay) + source + ".";
  m.recipeResult = runtimeops::CreateRecipeProfileWith(o);
  if (m.recipeResult->Wrote) {
    m.recipePhase = 3;
    m.recipeSetActive.reset();
  } else if (m.recipeResult->OverrideWouldForce && !override_) {
    m.recipePhase = kOverridePhase;
  } else {
    m.recipePhase = 2;
  }
}

uikit::term::Cmd handleRecipeNameKey(Model& m, const std::string& key) {
  refreshTakenNames(m);
  if (key == "esc") {
    m.recipePhase = 1;
    m.recipeResult.reset();
  } else if (key == "enter") {
    createRecipeProfile(m);
  } else if (editTextRunes(m.recipeName, key, kNameRunes) == TextEdit::kEdited) {
    m.recipeResult.reset();
  }
  return {};
}

uikit::term::Cmd handleRecipeListKey(Model& m, const std::string& key) {
  const int n = static_cast<int>(m.recipeList.size());
  if (key == "j" || key == "down") {
    if (m.recipeCursor < n - 1) m.recipeCursor++;
  } else if (key == "k" || key == "up") {
    if (m.recipeCursor > 0) m.recipeCursor--;
  } else if (key == "r") {
    return startList(m);
  } else if (key == "enter") {
    if (underCursor(m)) {
      m.recipePhase = 1;
      m.recipeName.clear();
    }
  } else if (key == "esc" || key == "backspace") {
    closeRecipe(m);
  }
  return {};
}

uikit::term::Cmd handleRecipeKey(Model& m, const std::string& key) {
  const bool out = key == "esc" || key == "backspace";
  if (m.recipeRunning) {
    if (out) closeRecipe(m);
    return {};
  }
  switch (m.recipePhase) {
    case 1:
      if (out) {
        m.recipePhase = 0;
      } else if (key == "enter") {
        if (const auto* r = underCursor(m)) {
          m.recipePhase = 2;
          m.recipeResult.reset();
          if (m.recipeName.empty()) m.recipeName = "from_" + r->ID;
          refreshTakenNames(m);
        }
      }
      return {};
    case 3:
      if (!m.recipeSetActive) {
        const Answer a = answerOf(key);
        if (a == Answer::kYes) {
          if (m.recipeResult) {
            m.recipeSetActive = runtimeops::ApplySelectProfileGuarded(
                sys::Context::Background(), m.resolveHome(), m.recipeResult->ProfilePath, nullptr);
          }
        } else if (a == Answer::kNo || a == Answer::kBack) {
          closeRecipe(m);
        }
      } else if (resultKeyOf(key) == ResultKey::kBack) {
        closeRecipe(m);
      }
      return {};
    case 2:
      // The name input takes its keys first; nothing reaches here.
      return {};
    case kOverridePhase:
      // Enter, as "n", takes the default: the unsafe choice is never taken.
      if (answerOf(key) == Answer::kYes) {
        createRecipeProfile(m, true);
      } else if (answerOf(key) != Answer::kNone) {
        m.recipePhase = 2;
      }
      return {};
    default:
      return handleRecipeListKey(m, key);
  }
}

Lines listCard(const Model& m, int* tone) {
  if (m.recipeList.empty()) {
    *tone = 2;
    return {"No recipes were found.", "",
            "Install or repair the stack to populate recipes, then try again.", "",
            "Press esc to return."};
  }
  Lines b{"Choose a recipe to create a profile from:"};
  for (size_t i = 0; i < m.recipeList.size(); i++) {
    const auto& r = m.recipeList[i];
    std::string row = static_cast<int>(i) == m.recipeCursor ? "> " : "  ";
    row += safeText(r.ID) + "  [" + safeText(r.Status);
    // The recipe picked for this host among those graded; a grade that
    // already says "recommended" is not followed by the same word.
    if (r.Recommended) {
      row += sys::ToLower(sys::TrimSpace(r.Status)) == "recommended" ? " for this hardware"
                                                                     : ", recommended";
    }
    b.push_back(row + "]");
  }
  appendLines(b, {"", kNothingStarted, "", "↑/↓ move, enter view details, r refresh, esc back."});
  *tone = 0;
  return b;
}

void addSection(Lines& b, const std::string& heading, const std::string& text, int w) {
  if (sys::TrimSpace(text).empty()) return;
  appendLines(b, {"", heading});
  appendLines(b, wrapTextLines(safeText(text), w, 2));
}

Lines detailCard(const runtimeops::RecipeOption& r, int w) {
  Lines b{"Recipe: " + safeText(r.ID)};
  if (!r.Label.empty()) b.push_back("  " + safeText(r.Label));
  std::string fit = "  fit: " + safeText(r.Status);
  if (r.Recommended) fit += " (recommended for the detected hardware)";
  if (!r.StatusReason.empty()) fit += " — " + safeText(r.StatusReason);
  b.push_back(fit);
  appendLines(
      b, {"", "  model:  " + valueOrDash(r.ModelSource), "  image:  " + valueOrDash(r.Image),
          "  quant:  " + valueOrDash(r.Quantization) + "   dtype: " + valueOrDash(r.DType),
          "  TP:     " + valueOrDash(r.TPSize) + "   ZE affinity: " + valueOrDash(r.ZEAffinity),
          "  port:   " + valueOrDash(r.Port)});
  addSection(b, "Description:", r.Description, w);
  addSection(b, "Notes:", r.Notes, w);
  addSection(b, "Warnings:", r.Warnings, w);
  appendLines(b, {"", kNothingStarted, "", "enter name this profile, esc back to the list."});
  return b;
}

// The names the typed name gets, as creation resolves them: a recipe only the
// override writes is marked "_OVERRIDE" before a free name is looked for, so
// the preview and the override's question show the name written.
runtimeops::RecipeProfileNames previewNames(const Model& m, const runtimeops::RecipeOption& r) {
  static const runtimeops::TakenNames kNone;
  return runtimeops::ResolveRecipeProfileNamesIn(
      installer::ResolveWith(m.resolveHome(), "", ""), m.recipeTaken ? *m.recipeTaken : kNone,
      m.recipeName, r.Status == installer::kRecipeOverrideRequired);
}

// The body line of the typed name in `inputCard`.
constexpr int kNameInputLine = 3;

Lines inputCard(const Model& m, const runtimeops::RecipeOption& r, int w) {
  Lines b{"New profile from recipe: " + safeText(r.ID), "",
          "New profile name:", "  " + safeText(m.recipeName) + "▌", ""};
  const auto names = previewNames(m, r);
  appendLines(
      b, typedNamePreview(m.recipeName, names.Path, names.Name, names.Container, names.Suffixed,
                          {"  model:  " + valueOrDash(r.ModelSource),
                           "  image:  " + valueOrDash(r.Image) + "   port: " + valueOrDash(r.Port)},
                          runeCount(m.recipeName) >= kNameRunes, w));
  if (m.recipeResult && !m.recipeResult->Err.empty()) {
    appendLines(b, {"", "Could not create the profile:"});
    appendLines(b, wrapTextLines(safeText(m.recipeResult->Err), w, 2));
    if (m.recipeResult->OverrideWouldForce) {
      appendLines(b,
                  wrapTextLines("Press enter to be asked again about the unsafe override.", w, 2));
    }
  }
  appendLines(b, {"", kNothingStarted, "", "Type a name, enter creates the profile, esc back."});
  return b;
}

Lines doneCard(const Model& m, int w) {
  const runtimeops::RecipeProfileResult empty;
  const auto& r = m.recipeResult ? *m.recipeResult : empty;
  Lines b{"Profile created.", "", "New profile:"};
  appendLines(b, wrapValueLines(safeText(r.ProfilePath), w, 2));
  b.push_back("  profile name:   " + safeText(r.ProfileName));
  b.push_back("  container name: " + safeText(r.Container));
  b.push_back("  model: " + valueOrDash(r.Model));
  b.push_back("  image: " + valueOrDash(r.Image) + "   port: " + valueOrDash(r.Port));
  appendLines(b, {"", kNothingStarted, ""});
  if (!m.recipeSetActive) {
    appendLines(b, {kSetActiveQuestion, "The active profile is left unchanged unless you press y.",
                    "", "Press y to set active, n/esc to return."});
    return b;
  }
  const auto& a = *m.recipeSetActive;
  b.push_back(setActiveHead(a));
  if (!a.Err.empty()) {
    appendLines(b, wrapTextLines(safeText(a.Err), w, 2));
    b.push_back("The active profile was left unchanged.");
  }
  appendLines(b, {"", "Press esc to return."});
  return b;
}

Hints recipeFooter(const Model& m) {
  if (m.recipeRunning) return withPair({{"esc", "back"}});
  switch (m.recipePhase) {
    case 2:
      return inputHints("profile name", "create", "back");
    case 1:
      return withPair({{"enter", "name profile"}, {"esc", "back"}});
    case 3:
      if (m.recipeSetActive) return withPair({{"esc", "back"}});
      return questionHints("set active", "keep current", "back");
    case kOverridePhase:
      return questionHints("proceed (unsafe)", "cancel");
    default:
      return withPair(
          {{kMoveKeys, "move"}, {"enter", "details"}, {"r", "refresh"}, {"esc", "back"}});
  }
}

}  // namespace

uikit::term::Cmd runRecipeListCmd(std::shared_ptr<const installer::Runner> runner, int request) {
  return uikit::term::Cmd([runner, request]() -> uikit::term::Msg {
    const sys::Context ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(12));
    installer::HWOptions opts;
    opts.Runner = runner.get();
    recipeListMsg msg;
    msg.request = request;
    msg.hw = installer::GatherHWFacts(ctx, opts);
    msg.list = runtimeops::ListRecipeOptions(msg.hw);
    ctx.Cancel();
    return msg;
  });
}

Body recipeBody(const Model& m, int width) {
  const std::string title = actionTitle(m, kAction, kTitle);
  const int card = std::min(width, 110);
  const int w = profileInnerWidth(card);
  if (m.recipeRunning) {
    return plainBody(profileCard(m, title, {"Detecting hardware and loading recipes…"}, card, 0));
  }
  const auto* r = underCursor(m);
  int tone = 0;
  Lines b;
  if (m.recipePhase == 1 && r) {
    b = detailCard(*r, w);
  } else if (m.recipePhase == 2 && r) {
    return inputCardBody(m, title, inputCard(m, *r, w), card, 0, kNameInputLine);
  } else if (m.recipePhase == 3) {
    b = doneCard(m, w);
    tone = 1;
  } else if (m.recipePhase == kOverridePhase && r) {
    Lines q = overrideConfirmLines(
        safeText(r->ID), safeText(m.recipeResult ? m.recipeResult->Err : std::string()),
        r->Status == installer::kRecipeOverrideRequired ? kOverrideGraded : kOverrideQuant);
    q.insert(q.end() - 1,
             {"The profile will be saved as " + safeText(previewNames(m, *r).Name) + ".", ""});
    // The reason is a sentence: broken to the card, never cut.
    for (const auto& l : q) appendLines(b, wrapTextLines(l, w, 0));
    tone = 2;
  } else {
    return profileListBody(m, title, listCard(m, &tone), card, tone, "> ");
  }
  return plainBody(profileCard(m, title, b, card, tone));
}

Lines renderRecipe(const Model& m, int width) { return recipeBody(m, width).lines; }

Screen recipeScreen() {
  Screen s;
  s.name = "recipe";
  s.keys = handleRecipeKey;
  s.render = renderRecipe;
  s.body = recipeBody;
  s.view = [](const Model& m) { return std::to_string(m.recipePhase); };
  s.selection = [](const Model& m) {
    return Selection{static_cast<int>(m.recipeList.size()), m.recipeCursor};
  };
  s.select = [](Model& m, int row) { m.recipeCursor = row; };
  // A question, then what its "y" answered, stand at the card's end.
  s.held = [](const Model& m) -> std::string {
    if (m.recipeRunning) return "";
    if (m.recipePhase == kOverridePhase) return kOverrideQuestion;
    if (m.recipePhase != 3) return "";
    return m.recipeSetActive ? setActiveHead(*m.recipeSetActive) : kSetActiveQuestion;
  };
  s.footer = recipeFooter;
  s.inputs.push_back(TextInput{
      "recipe_name",
      [](const Model& m) { return m.recipeActive && !m.recipeRunning && m.recipePhase == 2; },
      handleRecipeNameKey});
  s.actions = {kAction};
  s.activate = [](Model& m, const std::string&) {
    closeRecipe(m);
    m.recipeActive = true;
    return startList(m);
  };
  s.messages.push_back(OnMessage<recipeListMsg>([](Model& m, const recipeListMsg& msg) {
    // A list for a closed screen, or one asked for before the screen was
    // reopened or refreshed, is dropped.
    if (!m.recipeActive || !m.recipeRunning || msg.request != m.recipeRequest) {
      return uikit::term::Cmd{};
    }
    m.recipeHW = msg.hw;
    m.recipeList = msg.list;
    m.recipeCursor = 0;
    m.recipeRunning = false;
    m.recipePhase = 0;
    return uikit::term::Cmd{};
  }));
  return s;
}

}  // namespace varnex::frontend
