/*
 * Turns keys into moves through the wizard's plan card and recipe list, draws both, and words the
 * Docker fixes the card can carry. The plan screen opens the list with the cursor on the
 * recommended row; there, enter or a digit passes a row to selectWizardRecipe, which raises the
 * override question or starts the image check. All of them share m.wizardPlan, which is empty
 * while a re-plan runs. The key handlers allow for that, but renderWizardPlan,
 * renderWizardRecipes, wizardRecipeRow and wizardRecipeHead dereference it unchecked, so call them
 * only with a plan present.
 */
#include "internal/frontend/wizard/plan_step.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/install/inst_preview.hpp"
#include "internal/frontend/wizard/steps.hpp"
#include "internal/frontend/wizard/wizard.hpp"
#include "internal/sys/text.hpp"
#include "uikit/components/help.hpp"
#include "uikit/layout/layout.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

namespace term = uikit::term;
namespace layout = uikit::layout;

namespace {

// Gives 0 without a plan, so selectWizardRecipe's range test refuses any index before the plan is
// dereferenced. The result is a signed int: for an empty list n - 1 is -1, and "down" leaves the
// cursor at 0.
int choiceCount(const Model& m) {
  return m.wizardPlan ? static_cast<int>(m.wizardPlan->Choices.size()) : 0;
}

// Compares ASCII ranges instead of asking the locale, so a byte of a multi-byte character is never
// taken for a letter.
bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

term::Cmd handleWizardPlanKey(Model& m, const std::string& key) {
  // Drops every key, esc included, until a plan is there; the recommended index below needs one.
  if (!m.wizardPlan) return {};
  if (key == "c" || key == "enter") {
    // Hard failures change only the wording; both keys go on.
    m.wizardScreen = wizardScreenRecipes;
    // Set on each entry to the list, so going back to the plan and on again returns the cursor to
    // the recommended row, wherever it had been moved.
    m.wizardCursor = m.wizardPlan->RecommendedIndex();
    return {};
  }
  if (key == "r") return replanWizard(m);
  // The install/repair preview opens over the wizard, which is shown again
  // when it closes.
  if (key == "p") return openInstPreview(m);
  if (key == "esc" || key == "backspace") closeWizard(m);
  return {};
}

term::Cmd handleWizardRecipesKey(Model& m, const std::string& key) {
  const int n = choiceCount(m);
  if (key == "up") {
    // The cursor stops at both ends and does not wrap round.
    if (m.wizardCursor > 0) m.wizardCursor--;
    return {};
  }
  if (key == "down") {
    if (m.wizardCursor < n - 1) m.wizardCursor++;
    return {};
  }
  if (key == "enter") return selectWizardRecipe(m, m.wizardCursor);
  // Digits reach only the first nine rows: "9" gives index 8, and the tenth row needs the arrows.
  // "0" falls outside the range and does nothing.
  if (key.size() == 1 && key[0] >= '1' && key[0] <= '9') {
    const int index = key[0] - '1';
    // A digit past the end leaves the cursor alone: with two recipes, "3" gives index 2 and is
    // dropped.
    if (index >= n) return {};
    // Moved before the choice is made, so that cancelling the override question shows the list
    // with the asked-for row still marked.
    m.wizardCursor = index;
    return selectWizardRecipe(m, index);
  }
  if (key == "r") return replanWizard(m);
  if (key == "esc" || key == "backspace") m.wizardScreen = wizardScreenPlan;
  return {};
}

term::Cmd selectWizardRecipe(Model& m, int index) {
  if (index < 0 || index >= choiceCount(m)) return {};
  const auto& choice = m.wizardPlan->Choices[index];
  if (choice.StatusKind == installer::kRecipeOverrideRequired) {
    // The screen stays on the recipe list while the question is open. Only the ID is kept, and
    // renderWizardOverride finds the reason again by it.
    m.wizardOverrideConfirm = true;
    m.wizardOverrideID = choice.Recipe.ID;
    return {};
  }
  return enterImageCheck(m, choice.Recipe.ID);
}

Lines renderWizardPlan(const Model& m, int width) {
  const auto& p = *m.wizardPlan;
  const int hard = p.Preflight.HardFailures;
  // A mask of nothing but blanks counts as missing and shows a dash. Trimming serves the test
  // only; any other mask is shown as it came.
  const std::string mask(sys::TrimSpace(p.HW.DefaultZEAffinityMask).empty()
                             ? std::string("—")
                             : p.HW.DefaultZEAffinityMask);
  Lines body = {
      wizardStepOf(wizardScreenPlan) + " — plan & preflight (read-only).",
      changesLine(m.wizardChanges),
      "",
      "Hardware:",
      "  class=" + safeText(p.HW.Class) + "  XPU=" + std::to_string(p.HW.XPUCount) +
          "  B70=" + std::to_string(p.HW.B70Count),
      "  recommended TP=" + std::to_string(p.HW.DefaultTPSize) +
          "  ZE_AFFINITY_MASK=" + safeText(mask),
      "",
      "Preflight:",
  };
  for (const auto& c : p.Preflight.Checks) {
    body.push_back("  [" + safeText(c.Status) + "] " + safeText(c.Name) + " — " +
                   safeText(c.Detail));
  }
  body.insert(body.end(), {"", "Recipe:", "  recommended : " + safeText(p.RecommendedRecipe)});
  if (!p.RollbackRecipe.empty()) body.push_back("  rollback    : " + safeText(p.RollbackRecipe));
  // The fix block brings its own leading blank line and is empty when there is nothing to fix, so
  // no separator is added here.
  for (auto& l : dockerFixLines(p.Preflight)) body.push_back(std::move(l));
  body.insert(body.end(), {"", "Local state:",
                           "  Press p for the install/repair preview: it bootstraps the local",
                           "  state (recording install-manifest.json) and captures the hardware",
                           "  snapshot, each after a typed confirmation. esc there returns here."});
  body.push_back("");
  // Failures change these two lines and the card's tone (2 instead of 0), while
  // handleWizardPlanKey takes "c" and "enter" in either case.
  if (hard > 0) {
    body.push_back("WARNING: " + std::to_string(hard) + " hard preflight failure(s).");
    body.push_back("Press c to continue anyway, or esc to abort.");
  } else {
    body.push_back("Preflight OK (warnings are non-fatal).");
    body.push_back("Press enter to continue to recipe selection.");
  }
  return wizardCard(m, width, "Install / repair stack — plan & preflight", body, hard > 0 ? 2 : 0);
}

Lines wizardRecipeRow(const Model& m, int index, bool selected, int width) {
  const auto& c = m.wizardPlan->Choices[index];
  char num[16];
  // Padded to two places so that the grades line up: " 9" stands above "10".
  std::snprintf(num, sizeof num, "%2d", index + 1);
  const std::string text =
      std::string(num) + "  [" + safeText(c.StatusKind) + "] " + safeText(c.Recipe.Label);
  // The label is the recipe's only full name here: it goes on under itself,
  // never cut. Broken before the cursor's mark takes the place of two
  // blanks, so a row is as tall selected as not.
  Lines out = layout::fitLine("  " + text, width);
  // The two bytes cut off are the blanks put in front of the text above: "   1  [AVAILABLE]"
  // becomes "▸  1  [AVAILABLE]".
  if (selected) out[0] = "▸ " + out[0].substr(2);
  const auto style = selected ? m.theme.Fg(m.theme.Gold).Bold() : m.theme.Fg(m.theme.Text);
  for (auto& l : out) l = style.Render(l);
  return out;
}

namespace {

// Shared by the drawing and by wizardRecipeHead, so both break the very same text and agree on its
// height.
std::string recommendationLine(const Model& m) {
  const auto& p = *m.wizardPlan;
  return wizardStepOf(wizardScreenRecipes) + " — recommended for " + safeText(p.HW.Class) + ": " +
         safeText(p.RecommendedRecipe);
}

}  // namespace

// The 3 stands for the title, the blank under it and the blank before the rows. Where the
// recommendation fits on one line the result is 4, the index of the first row. A line added above
// the rows in renderWizardRecipes must be counted here too.
int wizardRecipeHead(const Model& m, int width) {
  return 3 + static_cast<int>(layout::fitLine(recommendationLine(m), width).size());
}

Lines renderWizardRecipes(const Model& m, int width) {
  const auto& p = *m.wizardPlan;
  const auto text = m.theme.Fg(m.theme.Text);
  Lines out = {
      uikit::components::SectionTitle(
          layout::Truncate("Install / repair stack — choose recipe", width - 2), width, m.theme),
      "",
  };
  // Prose lines are broken where they are wider than the terminal.
  const auto prose = [&](const std::string& line) {
    for (const auto& piece : layout::fitLine(line, width)) out.push_back(text.Render(piece));
  };
  prose(recommendationLine(m));
  out.push_back("");
  for (int i = 0; i < static_cast<int>(p.Choices.size()); i++) {
    // A row may take several lines, so a recipe's index is not its line offset in the list.
    for (auto& l : wizardRecipeRow(m, i, i == m.wizardCursor, width)) out.push_back(std::move(l));
  }
  out.push_back("");
  prose("↑/↓ move · enter select · esc back · OVERRIDE_REQUIRED needs an unsafe confirm");
  return out;
}

Lines renderWizardOverride(const Model& m, int width) {
  std::string reason;
  // With no plan, or no recipe of that ID, the reason stays empty and becomes the dash below.
  if (m.wizardPlan) {
    for (const auto& c : m.wizardPlan->Choices) {
      if (c.Recipe.ID == m.wizardOverrideID) {
        reason = c.StatusReason;
        break;
      }
    }
  }
  if (sys::TrimSpace(reason).empty()) reason = "—";
  return wizardCard(m, width, kOverrideTitle,
                    overrideConfirmLines(safeText(m.wizardOverrideID), safeText(reason)), 2);
}

std::string dockerFixUsername() {
  // An unset USER and a blank one both fall through to the account lookup.
  if (const char* user = std::getenv("USER")) {
    std::string name(sys::TrimSpace(user));
    if (!name.empty()) return name;
  }
  // getpwuid gives null for a user ID without an account entry. The empty name returned then is
  // printed as "$USER" by dockerAccessFixLines.
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) {
    return std::string(sys::TrimSpace(pw->pw_name));
  }
  return "";
}

bool isPlainUserName(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  // The first character may not be "-", since usermod would read such a name as an option, nor
  // ".".
  if (!isAlnum(name[0]) && name[0] != '_') return false;
  for (size_t i = 1; i < name.size(); i++) {
    const char c = name[i];
    if (isAlnum(c) || c == '.' || c == '_' || c == '-') continue;
    // A "$" passes only as the last byte: "host$" is accepted, while "a$b" is refused.
    if (c == '$' && i == name.size() - 1) continue;
    return false;
  }
  return true;
}

Lines dockerAccessFixLines(const std::string& name) {
  // Trimmed before the check, because a blank inside the name would make isPlainUserName refuse
  // it: "  bob  " is printed as bob.
  std::string user(sys::TrimSpace(name));
  // The line is meant to be pasted into a shell: a name that is not a plain
  // user name could carry shell syntax, so the shell's own $USER stands in.
  if (!isPlainUserName(user)) user = "$USER";
  return {"",
          "Docker access fix:",
          "",
          "Varnex found Docker, but this user cannot access the Docker socket.",
          "This usually means the OS did not add your user to the docker group.",
          "",
          "Run this once from a normal terminal:",
          "",
          "  sudo usermod -aG docker " + user,
          "",
          "Then reboot, or fully log out and back in, before rerunning Varnex.",
          "The change will not apply to the current terminal session."};
}

Lines dockerDaemonFixLines(const std::string& answer, const std::string& docker_host) {
  Lines out = {"",
               "Docker daemon fix:",
               "",
               "Varnex found Docker, but its daemon did not answer:",
               "  " + safeText(answer),
               ""};
  if (sys::TrimSpace(docker_host).empty()) {
    out.insert(out.end(),
               {"Start it from a normal terminal:", "", "  sudo systemctl start docker", ""});
  } else {
    // The system's engine is not the one this client asks.
    out.insert(out.end(),
               {"DOCKER_HOST names the engine Docker asks:", "  " + safeText(docker_host), "",
                "Start that engine; sudo systemctl start docker would start",
                "the system's engine, not this one.", ""});
  }
  // Both branches end with a blank line, so this sentence stands apart whichever was taken.
  out.push_back("Then press r here to check again.");
  return out;
}

Lines dockerReloginFixLines() {
  return {"",
          "Docker access fix:",
          "",
          "Varnex found Docker, and this user is in the docker group,",
          "but this login does not have the group yet.",
          "",
          "Log out and back in (or reboot), or run this in a terminal",
          "and start Varnex from it:",
          "",
          "  newgrp docker"};
}

Lines dockerSocketFixLines(const installer::DockerReport& d) {
  Lines out = {"",
               "Docker socket fix:",
               "",
               "Docker's socket refuses this user:",
               "  " + safeText(d.Socket) + " (group " + safeText(d.SocketGroup) + ", mode " +
                   safeText(d.SocketMode) + ")",
               ""};
  // The two texts part on whether the group's own permissions keep the user out. If they do,
  // joining the group cannot help yet; if not, something other than the group is refusing.
  if (d.SocketShut) {
    out.insert(out.end(), {"The docker group opens it only while the socket belongs to that",
                           "group with read and write for the group (mode 0660); joining the",
                           "group does not help until then."});
  } else {
    out.insert(out.end(), {"It lets the docker group in, and this login has the group: ask",
                           "the host's administrator what else guards it."});
  }
  out.insert(out.end(), {"", "Then press r here to check again."});
  return out;
}

// The first match wins, so at most one block is shown. The access failure is tested before the
// finer causes in p.Docker.Fix, and the daemon's answer comes last.
Lines dockerFixLines(const installer::Preflight& p) {
  if (p.DockerAccessFail) return dockerAccessFixLines(dockerFixUsername());
  if (p.Docker.Fix == installer::DockerFix::kRelogin) return dockerReloginFixLines();
  if (p.Docker.Fix == installer::DockerFix::kSocket) return dockerSocketFixLines(p.Docker);
  if (!p.DockerDaemonDown.empty())
    return dockerDaemonFixLines(p.DockerDaemonDown, p.Docker.DockerHost);
  return {};
}

}  // namespace varnex::frontend
