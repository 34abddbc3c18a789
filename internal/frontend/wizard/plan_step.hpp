#pragma once

// The wizard's first two screens: the read-only plan with the preflight,
// and the recipe list with its unsafe confirmation.

#include <string>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

uikit::term::Cmd handleWizardPlanKey(Model& m, const std::string& key);
uikit::term::Cmd handleWizardRecipesKey(Model& m, const std::string& key);
/// Picks row `index`: the unsafe confirmation for an OVERRIDE_REQUIRED
/// recipe, else the image step; nothing outside the list.
uikit::term::Cmd selectWizardRecipe(Model& m, int index);

Lines renderWizardPlan(const Model& m, int width);
Lines renderWizardRecipes(const Model& m, int width);
/// The lines of the recipe list above its first row at `width`: the title,
/// a blank, the recommendation (broken into lines that fit) and a blank.
int wizardRecipeHead(const Model& m, int width);
Lines renderWizardOverride(const Model& m, int width);
/// The lines of recipe `index` in the list `width` wide: its number, grade
/// and whole label, broken where the line ends; as many lines selected as
/// not.
Lines wizardRecipeRow(const Model& m, int index, bool selected, int width);

/// The user to name in the Docker access fix: USER trimmed, else the
/// account's name, else "".
std::string dockerFixUsername();
/// The twelve lines of the Docker access fix for `name`. Only a plain POSIX
/// user name is printed; any other (or blank) name prints "$USER".
Lines dockerAccessFixLines(const std::string& name);
/// The fix for a Docker daemon that did not answer: Docker's own words,
/// then the engine to start: the system's ("sudo systemctl start docker")
/// when `docker_host` is blank, else the one DOCKER_HOST names.
Lines dockerDaemonFixLines(const std::string& answer, const std::string& docker_host = "");
/// The fix for a user in the docker group whose login does not have it yet.
Lines dockerReloginFixLines();
/// The fix for a socket the docker group does not open: the socket, its
/// group and mode.
Lines dockerSocketFixLines(const installer::DockerReport& d);
/// The fix block of the plan card for the preflight's Docker answer; none
/// when Docker needs no fix this card can name.
Lines dockerFixLines(const installer::Preflight& p);

/// A plain POSIX user name: a letter, digit or "_" first, then letters,
/// digits, ".", "_" and "-" (a final "$" allowed), at most 32 bytes.
bool isPlainUserName(const std::string& name);

}  // namespace varnex::frontend
