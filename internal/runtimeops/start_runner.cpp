#include "internal/runtimeops/start_runner.hpp"

#include <algorithm>

#include "internal/runtimeops/client_env.hpp"
#include "internal/sys/process.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {

// Where the "-e NAME=VALUE" pairs of the new-window form begin.
constexpr size_t kWindowEnvAt = 5;

// The launch shell line is handed to tmux as one argument and is not examined.
bool AnyCommandLine(std::string_view line) { return !line.empty(); }

const std::vector<std::vector<sys::ArgSlot>>& StartForms() {
  static const std::vector<std::vector<sys::ArgSlot>> forms = {
      {{"new-session"}, {"-d"}, {"-s"}, {"vllm"}, {"-n"}, {"shell"}},
      {{"new-window"},
       {"-t"},
       {kNewWindowTarget},
       {"-n"},
       {"vllm-server"},
       sys::FreeSlot(AnyCommandLine)},
  };
  return forms;
}

}  // namespace

sys::Result<void> allowStartCommand(const std::string& name, const std::vector<std::string>& args) {
  if (name != "tmux") {
    return sys::Error("command " + sys::Quote(name) + " is not on the start mutation allowlist");
  }
  // The server window may carry the Docker client settings, right before
  // its command line.
  const auto plain = withoutClientEnv(args, kWindowEnvAt);
  for (const auto& form : StartForms()) {
    if (plain && sys::MatchesForm(form, *plain)) return sys::Ok();
  }
  // The launch line is never repeated in the refusal: only the argument
  // that broke the form is named.
  return sys::Error(sys::RefusedFormText("tmux", plain ? *plain : args, StartForms(),
                                         "start: new-session -d -s vllm -n shell, new-window -t "
                                         "=vllm: -n vllm-server [-e NAME=VALUE]... <cmd>"));
}

sys::Result<std::string> ExecStartRunner::Look(std::string_view name) const {
  if (std::find(startLookupAllowlist.begin(), startLookupAllowlist.end(), name) ==
      startLookupAllowlist.end()) {
    return sys::Error("command " + sys::Quote(name) + " is not on the start look-up allowlist");
  }
  return sys::LookPath(name);
}

CmdResult ExecStartRunner::Run(const sys::Context& ctx, const std::string& name,
                               const std::vector<std::string>& args) const {
  std::string display = sys::CommandText(name, args);
  if (auto allowed = allowStartCommand(name, args); !allowed.ok()) {
    return sys::Refused(std::move(display), allowed.error().message());
  }
  sys::RunOptions opts;
  opts.cap = sys::kMutationCap;
  return sys::RunCaptured(ctx, std::move(display), name, args, opts);
}

}  // namespace varnex::runtimeops
