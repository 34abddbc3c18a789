/*
 * Hands the arguments unchanged to the internal API and returns its exit code.
 */
#include "cmd/varnex/api.hpp"

#include "internal/api/api.hpp"

namespace varnex::cmd {

int runAPI(const std::vector<std::string>& args) { return api::runAPI(args); }

}  // namespace varnex::cmd
