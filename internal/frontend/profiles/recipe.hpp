#pragma once

// The profile-from-recipe screen: every built-in recipe graded against this
// host (one background command), the details of one, a name with its
// preview, the new profile, then y/N to make it active. Creates a file only;
// downloads, builds and starts nothing.

#include <memory>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

/// The recipe list gathered in the background.
struct recipeListMsg {
  int request = 0;  ///< the request it answers
  installer::HWFacts hw;
  std::vector<runtimeops::RecipeOption> list;
};

/// Host facts through `runner` within 12 seconds, then the graded recipes.
/// Never fails: what is not found is absent from the facts.
uikit::term::Cmd runRecipeListCmd(std::shared_ptr<const installer::Runner> runner, int request);

/// The screen "recipe", serving `create_profile_from_recipe`, with the text
/// input "recipe_name".
Screen recipeScreen();

Lines renderRecipe(const Model& m, int width);

}  // namespace varnex::frontend
