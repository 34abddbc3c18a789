#pragma once

// What the screen-fit tests share: the frame as plain lines, keys as Update
// routes them, the homes and plans the cases open, the rows of the layout
// table, and how a frame is read (the ink of a card, the "more" lines).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>

#include "internal/frontend/checks/xpu.hpp"
#include "internal/frontend/core/model.hpp"
#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/dashboard/dashboard.hpp"
#include "internal/frontend/images/image_manager.hpp"
#include "internal/frontend/profiles/recipe.hpp"
#include "internal/frontend/wizard/wizard.hpp"
#include "internal/installer/fake_runner_test.hpp"
#include "internal/installer/hostfacts/recipe.hpp"
#include "internal/installer/images/docker_root.hpp"
#include "internal/installer/images/imageref.hpp"
#include "internal/installer/launch/launch.hpp"
#include "internal/installer/launch/worked_profile_test.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/installer/plan/wizard.hpp"
#include "internal/pciefix/plan.hpp"
#include "internal/probe/diagnostics.hpp"
#include "internal/probe/pcie.hpp"
#include "internal/runtimeops/profile_select.hpp"
#include "internal/runtimeops/recipe_profiles.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"
#include "internal/uninstaller/preview.hpp"
#include "internal/uninstaller/tiers_more.hpp"
#include "internal/uninstaller/tiers_runtime.hpp"
#include "uikit/layout/layout.hpp"
#include "uikit/style/text.hpp"

namespace varnex::frontend::fit_support {

namespace term = uikit::term;

inline std::vector<std::string> plain(const Model& m) {
  return sys::Split(uikit::style::StripEscapes(m.render()), "\n");
}

// The footer's key rows of a frame: the lines under its rule, the last line
// of "─" alone.
inline std::vector<std::string> footerRows(const std::vector<std::string>& lines) {
  for (size_t i = lines.size(); i-- > 0;) {
    const std::string& l = lines[i];
    bool rule = !l.empty();
    for (size_t k = 0; rule && k < l.size(); k += std::string("─").size()) {
      rule = l.compare(k, std::string("─").size(), "─") == 0;
    }
    if (rule) return {lines.begin() + static_cast<long>(i) + 1, lines.end()};
  }
  return {};
}

// The footer's key rows as one text, a line break between rows.
inline std::string footerText(const Model& m) {
  return sys::Join(footerRows(sys::Split(uikit::style::StripEscapes(m.render()), "\n")), "\n");
}

// Every hint of the footer is drawn in order with its word, its own or its
// shorter one (`footerShortWord`), never a bare key: each row is its hints,
// " key  word" two blanks apart, then blanks. Returns what is wrong, ""
// when nothing is.
inline std::string bareKeys(const Hints& hints, const std::vector<std::string>& rows) {
  size_t row = 0;
  size_t at = 0;
  for (const auto& h : hints) {
    const std::string rest =
        row < rows.size() ? std::string(sys::TrimRight(rows[row].substr(at), " ")) : "";
    if (rest.empty() && row + 1 < rows.size() && at > 0) {
      row++;
      at = 0;
    }
    if (row >= rows.size()) return "\"" + h.Key + "\" is not drawn";
    const std::string& text = rows[row];
    const size_t start = at == 0 ? 0 : at + 2;
    bool found = false;
    for (const std::string& word : {h.Label, footerShortWord(h.Label)}) {
      if (found || (word.empty() && !h.Label.empty())) continue;
      const std::string drawn = " " + h.Key + " " + (word.empty() ? "" : " " + word);
      if (start > text.size() || text.compare(start, drawn.size(), drawn) != 0) continue;
      const size_t end = start + drawn.size();
      // The hint ends where the row's blanks or the next hint begin.
      if (end < text.size() && text[end] != ' ') continue;
      found = true;
      at = end;
    }
    if (!found) {
      return "\"" + h.Key + " " + h.Label + "\" is not drawn with its word in \"" +
             sys::Join(rows, "\n") + "\"";
    }
  }
  for (size_t r = row; r < rows.size(); r++) {
    const std::string rest = r == row ? rows[r].substr(std::min(at, rows[r].size())) : rows[r];
    if (!sys::TrimSpace(rest).empty()) return "more than its hints: \"" + rest + "\"";
  }
  return "";
}

// The program's model on `home`, told the terminal is `width` × `height`.
inline Model sizedModel(const std::string& home, int width, int height) {
  Model m = NewWithConfig(config::Config{});
  m.homeDir = home;
  // Nothing of this host is asked: no docker on the read runner's path.
  m.instRunner = std::make_shared<installer::testing::FakeRunner>();
  term::WindowSizeMsg ws;
  ws.width = width;
  ws.height = height;
  (void)m.Update(ws);
  return m;
}

// A key as Update routes it: the key dispatch, then the window settles.
inline void press(Model& m, const std::string& key) {
  (void)m.handleKey(key);
  m.settleScroll();
}

// Opens a screen for `action` as a menu item does.
inline void activate(Model& m, const std::string& action) {
  item it;
  it.action = action;
  (void)m.activateItem(it);
}

inline void writeFile(const std::string& path, const std::string& content) {
  ASSERT_TRUE(sys::MkdirAll(sys::DirName(path), 0755).ok()) << path;
  ASSERT_TRUE(sys::WriteFileAtomic(path, content, 0644).ok()) << path;
}

// A home folder whose path is long enough to need more than one line at
// 80 columns once a file name follows it.
inline std::string longHome(const std::string& base) {
  const std::string h = base + "/operator-with-a-long-name/workstations/b70-bench";
  EXPECT_TRUE(sys::MkdirAll(h, 0755).ok());
  return h;
}

// The worked launch profile's preview with its snapshots under `state`.
inline installer::LaunchPreview workedPreview(const std::string& state, const std::string& models) {
  return installer::BuildLaunchPreview(installer::testing::WorkedProfile(),
                                       state + "/profiles/generated/a.env", state, models, "992",
                                       "44", true);
}

struct Case {
  std::string name;
  std::function<void(Model&)> open;
  /// The text of the selected row; "" for a body without a selection.
  std::function<std::string(const Model&)> selected;
  bool card = true;
  bool narrowOnly = false;  ///< the numbered top menu: below 90 columns only
  bool opensAtEnd = false;  ///< the log tail shows its newest lines first
  /// Commands shown for copying, in their one-line form: the card shows
  /// each so that its lines join back to it.
  std::vector<std::string> commands = {};
  /// An open text input: its line and its warning, drawn at every step the
  /// input takes a key (the page keys move the window over its card).
  std::vector<std::string> input = {};
  /// Drawn when the screen opens (a warning just raised).
  std::vector<std::string> shown = {};
  /// Keys the footer must name: the card waits for them.
  std::vector<std::string> hints = {};
  /// Text the page keys and the wheel bring into view: around an open
  /// input, below a list.
  std::vector<std::string> readable = {};
  /// What a job or an answer ended in: only the keys the footer names act
  /// (backspace with them, as esc: the shortcut table names it "back").
  bool result = false;
  /// A question over every screen that takes every key (the quit
  /// question): its footer names its answers, and "?" is not help there.
  bool modal = false;
};

// A long Docker data root and the plan that keeps Docker where it is.
inline installer::DockerSetupPlan blockedDockerPlan() {
  installer::DockerSetupPlan p;
  p.DesiredRoot =
      "/srv/operator-with-a-long-name/workstations/b70-bench/"
      "docker-data-root-on-the-fast-nvme-disk";
  p.CurrentRoot = "/var/lib/docker";
  p.Decision = installer::kDockerSetupBlocked;
  p.Detail =
      "Docker already has data here (2 container(s), 5 image(s), 1 volume(s)). Automatic setup is "
      "blocked — migrating an existing Docker root must be done manually so nothing is lost.";
  p.Steps = installer::dockerMigrationSteps(p.CurrentRoot, p.DesiredRoot);
  return p;
}

// The wizard open at `screen` with a plan that lists the recommended recipe.
inline void wizardAt(Model& m, int screen) {
  m.wizardActive = true;
  installer::WizardPlan plan;
  installer::RecipeChoice c;
  c.Recipe = *installer::BuiltinRecipe("dual-b70-qwen36-35b-fp8");
  c.StatusKind = "AVAILABLE";
  plan.Choices.push_back(c);
  m.wizardPlan = plan;
  m.wizardSelectedID = c.Recipe.ID;
  m.wizardImageRef = c.Recipe.Image;
  m.wizardScreen = screen;
}

// Create profile from recipe asking about the unsafe override, after a
// refusal only the override forces.
inline void recipeOverrideAsked(Model& m) {
  m.recipeActive = true;
  runtimeops::RecipeOption o;
  o.ID = "dual-b70-qwen36-35b-fp8";
  o.Status = std::string(installer::kRecipeOverrideRequired);
  m.recipeList.push_back(o);
  m.recipeName = "mine";
  runtimeops::RecipeProfileResult r;
  r.Err =
      "recipe 'dual-b70-qwen36-35b-fp8' is OVERRIDE_REQUIRED (needs 2 cards). Re-run "
      "with override to force (unsafe).";
  r.OverrideWouldForce = true;
  m.recipeResult = r;
  m.recipePhase = 4;
}

// The quit question over a pull that runs.
inline void quitAskedOverAPull(Model& m) {
  activate(m, "im_pull_exact_pinned_tag");
  m.imgRunning = true;
  m.imgPullRef = "intel/llm-scaler-vllm:1.0";
  m.imgPullPhase = imgPullRunningPhase;
  m.quitAsk = true;
  m.quitJobs = {"the pull of intel/llm-scaler-vllm:1.0"};
}

// The wizard's profile step after generation refused a quantisation the
// image does not list, which only the override forces.
inline void wizardQuantRefused(Model& m) {
  wizardAt(m, wizardScreenProfile);
  installer::ProfileGenResult r;
  r.Refused = true;
  r.Refusal = installer::kRefusalQuantUnsupported;
  r.RefusalMsg =
      "image intel/llm-scaler-vllm:1.0 does not list quant 'fp8'. Use override to force.";
  m.wizardProfileResult = r;
  m.wizardProfilePhase = wizardProfileRefused;
}

// A model-data plan with `models` model folders to remove and one folder
// the tier leaves alone, since it is no model folder.
inline uninstaller::CleanupPlan modelDataPlan(const std::string& home, int models = 12) {
  uninstaller::CleanupPlan p;
  p.Action = "uninst_tier_modeldata";
  p.Tier = 4;
  p.Gate = "MODELDATA";
  p.StateRoot = home + "/varnex";
  p.ModelRoot = home + "/varnex-models";
  for (int i = 0; i < models; i++) {
    const std::string slug = "org__model-with-a-long-name-" + std::to_string(i);
    p.Items.push_back({.Kind = std::string(installer::kKindModel),
                       .Label = "model " + slug,
                       .Path = p.ModelRoot + "/" + slug,
                       .Ref = slug,
                       .Operation = std::string(uninstaller::kOpModelRm),
                       .Selected = true,
                       .Reason = "local model directory"});
  }
  p.Items.push_back({.Kind = std::string(installer::kKindModel),
                     .Label = "model notes",
                     .Path = p.ModelRoot + "/notes",
                     .Ref = "notes",
                     .Operation = std::string(uninstaller::kOpModelRm),
                     .Reason = std::string(uninstaller::kNotModelFolderReason)});
  p.Items.push_back({.Kind = std::string(installer::kKindDir),
                     .Label = "HF cache",
                     .Operation = "preserve",
                     .Protected = true,
                     .Reason = "never removed"});
  return p;
}

/// The rows of the layout table (fit_cases_test.cpp).
std::vector<Case> layoutCases();
/// The profile select and edit lists with `n` ready profiles.
std::vector<Case> profileListCases(int n);

// Generated profiles as a fresh install leaves them: `n` ready ones under a
// long home, the first of them active.
inline runtimeops::SelectProfilePlan readyProfiles(const std::string& home, int n) {
  runtimeops::SelectProfilePlan p;
  p.GeneratedDir = home + "/varnex/profiles/generated";
  p.ActiveState = "found";
  for (int i = 0; i < n; i++) {
    runtimeops::ProfileInfo info;
    info.Name = "from_dual-b70-qwen36-35b-fp8" + (i == 0 ? std::string() : "_" + std::to_string(i));
    info.Path = p.GeneratedDir + "/" + info.Name + ".env";
    info.Model = "/models/Qwen__Qwen3.6-35B-A3B-FP8";
    info.Image = "intel/llm-scaler-vllm:0.14.0-b8";
    info.Container = "vllm-" + info.Name;
    info.Port = "8000";
    info.TPSize = "2";
    info.ZEAffinity = "0,1";
    info.Selectable = true;
    info.Active = i == 0;
    p.Profiles.push_back(info);
  }
  p.ActivePath = p.Profiles.front().Path;
  return p;
}
/// Its rows of the profile lists with no profile or one
/// (fit_key_cases_test.cpp).
void appendEmptyListCases(std::vector<Case>& out);
/// Writes two generated profiles, "first" and "second", under `home`, each
/// one that can be edited (fit_key_cases_test.cpp).
void writeTwoProfiles(const std::string& home);
/// Its rows of questions and of cards that wait for a key to go on
/// (fit_key_cases_test.cpp).
void appendQuestionCases(std::vector<Case>& out);
/// Its rows of results: what a job or an answer ended in, on every screen
/// (fit_key_cases_test.cpp).
void appendResultCases(std::vector<Case>& out);

// Every character of `text` but its blanks, in order: what a card must show
// of it however its lines were broken.
inline std::string inkOf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\n') out += c;
  }
  return out;
}

// The keys a footer hint or an overlay row names: "↑/↓" the arrows, "pg/wheel"
// and "PgUp/PgDn Home/End, wheel" the page keys with Home and End, "1–9"
// the digits, "enter/x" and "esc/backspace" both; "type", "click" and the
// wheel are no key.
inline std::vector<std::string> keysNamed(std::string hint) {
  for (const std::string sep : {", ", " "}) {
    for (size_t at = hint.find(sep); at != std::string::npos; at = hint.find(sep)) {
      hint.replace(at, sep.size(), "/");
    }
  }
  static const std::map<std::string, std::vector<std::string>> named = {
      {"↑", {"up"}},      {"↓", {"down"}},    {"←", {"left"}},
      {"→", {"right"}},   {"PgUp", {"pgup"}}, {"PgDn", {"pgdown"}},
      {"Home", {"home"}}, {"End", {"end"}},   {"pg", {"pgup", "pgdown", "home", "end"}},
      {"type", {}},       {"click", {}},      {"wheel", {}},
  };
  std::vector<std::string> out;
  for (const auto& part : sys::Split(hint, "/")) {
    const size_t dash = part.find("–");
    if (const auto it = named.find(part); it != named.end()) {
      out.insert(out.end(), it->second.begin(), it->second.end());
    } else if (dash == 1 && part.size() == dash + std::string("–").size() + 1) {
      for (char d = part.front(); d <= part.back(); d++) out.emplace_back(1, d);
    } else if (!part.empty()) {
      out.push_back(part);
    }
  }
  return out;
}

// A key acts when it changes what is drawn or starts a command.
inline bool keyActs(const Model& m, const std::string& key) {
  Model c = m;
  const std::string before = c.render();
  const uikit::term::Cmd cmd = c.handleKey(key);
  c.settleScroll();
  return static_cast<bool>(cmd) || c.render() != before;
}

struct Mark {
  int row = -1;
  int n = 0;
};

inline Mark findMark(const std::vector<std::string>& lines, const std::string& arrow) {
  const std::regex re(arrow + " ([0-9]+) more");
  for (size_t i = 3; i + 2 < lines.size(); i++) {
    std::smatch mm;
    if (std::regex_search(lines[i], mm, re)) return {static_cast<int>(i), std::stoi(mm[1])};
  }
  return {};
}

// The inside of every card line of a frame, borders and padding dropped.
inline std::string cardInk(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (l.rfind("│", 0) != 0) continue;
    out += inkOf(l.substr(std::string("│").size(), l.size() - 2 * std::string("│").size()));
  }
  return out;
}

// The drawn list's rows and its selected row: the open screen's list, or the
// numbered menu and its cursor.
inline Selection selectionOf(const Model& m) {
  const Screen* screen = nullptr;
  (void)m.drawnBody(&screen);
  if (screen && screen->selection) return screen->selection(m);
  if (!screen) return {static_cast<int>(m.currentMenu().items.size()), m.cursor};
  return {};
}

// Checks one frame; returns whether something is cut below.
inline bool checkFrame(const Model& m, const Case& c, const std::string& step) {
  const std::string where =
      c.name + " " + std::to_string(m.width) + "x" + std::to_string(m.height) + " " + step;
  const auto lines = plain(m);
  EXPECT_EQ(static_cast<int>(lines.size()), m.height) << where;
  if (static_cast<int>(lines.size()) != m.height) return false;
  const std::string frame = sys::Join(lines, "\n");
  // The last drawn body row: above the filler, the footer's rule and its
  // key rows.
  const int footer = 1 + static_cast<int>(footerRows(lines).size());
  int last = m.height - 2 - footer;
  while (last > 3 && lines[last].empty()) last--;
  if (c.card) {
    EXPECT_EQ(lines[last].rfind("╰", 0), 0u) << where << ": no bottom border\n" << frame;
  }
  // Text uses the room it has: no card line is cut at its end.
  for (const auto& l : lines) {
    EXPECT_EQ(l.find("… │"), std::string::npos) << where << ": a cut line\n" << frame;
  }
  // The selected row is drawn unless the window was moved on past it.
  if (c.selected && !m.windowMoved) {
    EXPECT_NE(frame.find(c.selected(m)), std::string::npos)
        << where << ": the selected row \"" << c.selected(m) << "\" is not drawn\n"
        << frame;
  }
  const Mark up = findMark(lines, "↑");
  const Mark down = findMark(lines, "↓");
  // What was cut and what is drawn add up to the whole body.
  const int total = m.drawnBody().total();
  const int drawn = last - 3 + 1 - (up.row >= 0) - (down.row >= 0);
  if (up.row >= 0 || down.row >= 0) {
    EXPECT_EQ(drawn + up.n + down.n, total) << where << "\n" << frame;
  } else {
    EXPECT_LE(drawn, total) << where;
    EXPECT_GE(m.height - 4 - footer, total) << where << ": lines cut with no \"more\" line\n"
                                            << frame;
  }
  return down.row >= 0;
}

}  // namespace varnex::frontend::fit_support
