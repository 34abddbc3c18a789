// The recipe reader.

#include "fuzz/fuzz.hpp"
#include "internal/installer/hostfacts/recipe.hpp"

// The result is dropped, so this target checks only that parsing ends normally.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)varnex::installer::parseRecipe(varnex::fuzz::Bytes(data, size));
  return 0;
}
