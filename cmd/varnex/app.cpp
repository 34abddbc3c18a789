#include "cmd/varnex/app.hpp"

namespace varnex::cmd {

void PrintHelp(std::ostream& out) {
  out << "varnex — Intel vLLM Operator\n"
         "\n"
         "Usage:\n"
         "  varnex            Launch the operator TUI\n"
         "  varnex --port N   Set the local vLLM server port (default 8000)\n"
         "  varnex --version  Print version and exit\n"
         "  varnex --help     Print this help and exit\n"
         "\n"
         "Environment:\n"
         "  VARNEX_PORT       Local vLLM server port (overridden by --port)\n";
}

int Main(const std::vector<std::string>& args, const config::Getenv& getenv, std::ostream& out,
         std::ostream& err) {
  for (const auto& a : args) {
    if (a == "-h" || a == "--help" || a == "help") {
      PrintHelp(out);
      return 0;
    }
    if (a == "-v" || a == "--version" || a == "version") {
      out << "varnex " << kVersion << "\n";
      return 0;
    }
  }
  auto cfg = config::Load(getenv, args);
  if (!cfg.ok()) {
    err << "varnex: " << cfg.error().message() << "\n";
    return 2;
  }
  err << "varnex: the terminal interface is not part of this build yet\n";
  return 1;
}

}  // namespace varnex::cmd
