#include "internal/installer/runners/runner.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "internal/installer/launch/container.hpp"
#include "internal/installer/runners/docker_route.hpp"
#include "internal/sys/process.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

// Session and group names: letters, digits, hyphen and underscore.
bool PlainName(std::string_view s) { return !s.empty() && sys::AllOf(s, "-_"); }

// The df path: the character rule without the colon.
bool DfPath(std::string_view s) { return !s.empty() && sys::AllOf(s, "-./_"); }

// The admitted argument lists of one program and what its refusals say is
// admitted.
struct ReadOnlyProgram {
  std::string_view program;
  std::vector<std::vector<sys::ArgSlot>> forms;
  std::string_view allowed;
};

const std::vector<ReadOnlyProgram>& ReadOnlyForms() {
  using sys::FreeSlot;
  static const std::vector<ReadOnlyProgram> table = {
      {"docker",
       {
           {{"info"}},
           {{"ps"}, {"-a"}, {"--format"}, {kContainerListFormat}},
           {{"ps"}, {"-a"}, {"--format"}, {kOwnedContainerListFormat}},
           {{"images"}, {"--format"}, {kImageListFormat}},
           {{"volume"}, {"ls"}, {"--format"}, {kVolumeListFormat}},
           // What one model server reads: its labels and mounts.
           {{"container"},
            {"inspect"},
            {"--format"},
            {kServerInspectFormat},
            FreeSlot(SafeContainerName)},
       },
       "read-only: info, ps -a --format, images --format, volume ls --format, container inspect "
       "--format <fixed> <vllm- container>"},
      {"tmux",
       {
           {{"ls"}},
           {{"list-windows"}, {"-t"}, FreeSlot(PlainName), {"-F"}, {kWindowListFormat}},
           {{"list-windows"}, {"-t"}, {kExactVllmSession}, {"-F"}, {kWindowListFormat}},
           // What the server window shows, as text (no escape sequences).
           {{"capture-pane"}, {"-p"}, {"-J"}, {"-t"}, {kExactServerWindow}},
           // The command the server window was opened with: which launch it runs.
           {{"list-panes"}, {"-t"}, {kExactServerWindow}, {"-F"}, {kPaneStartCommandFormat}},
       },
       "read-only: ls, list-windows -t <session> -F <fixed>, capture-pane -p -J -t "
       "=vllm:=vllm-server, list-panes -t =vllm:=vllm-server -F <fixed>"},
      {"sg",
       {{{"docker"}, {"-c"}, {kSgDockerInfo}}, {{"docker"}, {"-c"}, {kSgContainerList}}},
       "read-only: docker -c 'docker info', docker -c 'docker ps -a --format <fixed>', docker -c "
       "<a read-only docker form, each word single-quoted>"},
      {"getent",
       {{{"group"}, FreeSlot(PlainName)}},
       "read-only: group <name>"},
      // Whether the user is root: root never needs the docker group.
      {"id", {{{"-nG"}}, {{"-u"}}}, "read-only: -nG, -u"},
      {"df", {{{"-Pk"}, FreeSlot(DfPath)}}, "read-only: -Pk <path>"},
      {"xpu-smi",
       {
           {{"discovery"}},
           {{"discovery"}, {"-j"}},
       },
       "read-only: discovery [-j]"},
  };
  return table;
}

bool IsFixedArg(std::string_view arg) {
  return std::find(readOnlyFixedArgs.begin(), readOnlyFixedArgs.end(), arg) !=
         readOnlyFixedArgs.end();
}

// Empty when the command is admitted, else its refusal text.
std::string ReadOnlyRefusal(const std::string& name, const std::vector<std::string>& args) {
  // Through the docker group: exactly the read-only docker forms, quoted.
  if (name == "sg") {
    if (auto docker = sgDockerArgs(args); docker && ReadOnlyRefusal("docker", *docker).empty()) {
      return "";
    }
  }
  for (const auto& arg : args) {
    if (!IsFixedArg(arg) && !sys::FreeArgOK(arg)) return sys::DisallowedCharsText(arg);
  }
  for (const auto& entry : ReadOnlyForms()) {
    if (entry.program != name) continue;
    for (const auto& form : entry.forms) {
      if (sys::MatchesForm(form, args)) return "";
    }
    return sys::RefusedFormText(name, args, entry.forms, entry.allowed);
  }
  return fmt::format("command {} is not on the installer read-only allowlist", sys::Quote(name));
}

}  // namespace

sys::Result<std::string> ExecRunner::Look(std::string_view name) const {
  if (std::find(lookupAllowlist.begin(), lookupAllowlist.end(), name) == lookupAllowlist.end()) {
    return sys::Error(
        fmt::format("command {} is not on the installer look-up allowlist", sys::Quote(name)));
  }
  return sys::LookPath(name);
}

CmdResult ExecRunner::Run(const sys::Context& ctx, const std::string& name,
                          const std::vector<std::string>& args) const {
  std::string display = sys::CommandText(name, args);
  if (std::string why = ReadOnlyRefusal(name, args); !why.empty()) {
    return sys::Refused(std::move(display), std::move(why));
  }
  sys::RunOptions opts;
  opts.cap = sys::kReadOnlyCap;
  return sys::RunCaptured(ctx, std::move(display), name, args, opts);
}

}  // namespace varnex::installer
