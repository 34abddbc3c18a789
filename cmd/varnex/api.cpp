#include "cmd/varnex/api.hpp"

namespace varnex::cmd {

int runAPI(const std::vector<std::string>& /*args*/, std::ostream& /*out*/, std::ostream& err) {
  err << kAPIUsage << "\n";
  return 2;
}

}  // namespace varnex::cmd
