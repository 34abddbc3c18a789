#include "cmd/varnex/app.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "cmd/varnex/api.hpp"
#include "internal/frontend/core/model.hpp"
#include "internal/frontend/jobs/running.hpp"
#include "internal/installer/modelstore/download_interrupt.hpp"
#include "internal/runtimeops/start.hpp"
#include "internal/sys/process.hpp"
#include "uikit/term/program.hpp"

namespace varnex::cmd {
namespace {

// How long the interface's end waits for its downloads to stop their
// containers.
constexpr auto kDownloadStopWait = std::chrono::seconds(60);
// How long the end waits for the tasks of the jobs whose programs it ended.
constexpr auto kJobsEndWait = std::chrono::milliseconds(5000);

}  // namespace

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
         std::ostream& err, const Faces& faces) {
  if (!args.empty() && args[0] == "api") {
    return faces.api(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  // The scan does not know which words are port values: "--port help"
  // prints the help.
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
  if (auto r = faces.interface(*cfg); !r.ok()) {
    err << "varnex: " << r.error().message() << "\n";
    return 1;
  }
  return 0;
}

int Main(const std::vector<std::string>& args, const config::Getenv& getenv, std::ostream& out,
         std::ostream& err) {
  Faces faces;
  faces.api = [](const std::vector<std::string>& rest) { return runAPI(rest); };
  faces.interface = Run;
  return Main(args, getenv, out, err, faces);
}

sys::Result<void> Run(const config::Config& cfg) {
  // The interface draws on standard output and reads standard input; with
  // either one not a terminal it stops before changing any terminal mode.
  if (!::isatty(STDIN_FILENO)) return sys::Error("terminal: input is not a terminal");
  if (!::isatty(STDOUT_FILENO)) return sys::Error("terminal: output is not a terminal");
  frontend::Model model = frontend::NewWithConfig(cfg);
  // Every screen hides the tokens the program may come across: its own
  // environment's, the active profile's, the running server's.
  runtimeops::RememberKnownTokens(model.resolveHome(), config::ProcessGetenv);
  // The runtime always writes 24-bit colour, whatever the terminal reports;
  // the screen modes come with every frame that View returns.
  uikit::term::Options options;
  int ending_signal = 0;
  options.ending_signal = &ending_signal;
  auto ran = uikit::term::Run(model, options);
  // However the interface ended (a quit, a kill), a model download it
  // started does not go on writing after the folder's lock is gone: each
  // stops its container by name first, and says so here.
  for (const auto& d : installer::InterruptDownloads(kDownloadStopWait)) {
    std::string line = "varnex: the download into " + d.Slug + " was interrupted; ";
    if (!d.Done) {
      line += "its container " + d.Container + " did not stop in time\n";
    } else if (!d.StopErr.empty()) {
      line += "its container " + d.Container + " could not be stopped: " + d.StopErr + "\n";
    } else {
      line += "its container " + d.Container + " was stopped\n";
    }
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  }
  // Nothing the interface started outlives it: the jobs still running
  // (a pull, an install, a build, a cleanup) have their programs ended.
  (void)sys::EndAllProcesses();
  // Their tasks see their programs end and take themselves off the list; the
  // process ends only then, so none is at work while its statics go.
  (void)frontend::waitForJobsToEnd(kJobsEndWait);
  if (ending_signal != 0) {
    // The terminal is restored: the process ends as the signal asked.
    ::signal(ending_signal, SIG_DFL);
    ::raise(ending_signal);
  }
  return ran;
}

}  // namespace varnex::cmd
