/*
 * Decides which tmux and xpu-smi command lines a probe may run, and runs the admitted ones.
 * ExecRunner::Run hands name and arguments to allowProbeCommand, which picks the checker for that
 * program; the first broken rule ends the check, and its text becomes the refused result before
 * any process starts. Program names are compared whole, so "/usr/bin/tmux" is refused although
 * "tmux" is admitted.
 */
#include "internal/probe/runner.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "internal/sys/text.hpp"

namespace varnex::probe {
namespace {

template <size_t N>
bool In(const std::array<std::string_view, N>& table, std::string_view s) {
  return std::find(table.begin(), table.end(), s) != table.end();
}

sys::Error Refuse(std::string text) { return sys::Error(std::move(text)); }

// "vllm_2-b" passes; "vllm:0" does not, since tmux reads a colon in a target as the start of a
// window.
bool PlainIdentifier(std::string_view s) { return !s.empty() && sys::AllOf(s, "-_"); }

// The subcommand has to come first, so a global option such as "-L" is refused as an unknown
// subcommand.
sys::Result<void> AllowTmux(const std::vector<std::string>& args) {
  if (args.empty()) return Refuse("tmux requires a read-only subcommand");
  if (args[0] == "ls") {
    if (args.size() != 1) return Refuse("tmux ls takes no arguments");
    return sys::Ok();
  }
  if (args[0] != "list-windows") {
    return Refuse(fmt::format("tmux subcommand {} is not allowed (read-only: ls, list-windows)",
                              sys::Quote(args[0])));
  }
  // Flag and value pairs in any order, each flag once: tmux would act on the
  // last of a repeated flag, which is not the value checked first.
  bool have_session = false, have_format = false;
  std::string session, format;
  // Flags sit at odd indexes and their values right after them, so a value is never taken for a
  // flag. For {"list-windows", "-t"} the size is 2, has_value is false and args[2] is not read.
  for (size_t i = 1; i < args.size(); i += 2) {
    const std::string& flag = args[i];
    const bool has_value = i + 1 < args.size();
    if (flag == "-t") {
      if (!has_value) return Refuse("tmux list-windows -t requires a session name");
      if (have_session) return Refuse("tmux list-windows -t may be given only once");
      session = args[i + 1];
      have_session = true;
    } else if (flag == "-F") {
      if (!has_value) return Refuse("tmux list-windows -F requires a format");
      if (have_format) return Refuse("tmux list-windows -F may be given only once");
      format = args[i + 1];
      have_format = true;
    } else {
      return Refuse(fmt::format("tmux list-windows flag {} is not allowed (read-only: -t, -F)",
                                sys::Quote(flag)));
    }
  }
  // Separate booleans tell a missing flag from an empty value: -t "" gets past this test and is
  // refused below as no plain identifier.
  if (!have_session || !have_format) {
    return Refuse("tmux list-windows requires -t <session> and -F <format>");
  }
  // "=name" asks tmux for the session of exactly that name.
  if (!PlainIdentifier(session.starts_with('=') ? std::string_view(session).substr(1)
                                                : std::string_view(session))) {
    return Refuse(fmt::format("tmux session {} is not a plain identifier", sys::Quote(session)));
  }
  // tmux expands formats itself, and its #(...) form runs a shell command, so a format must equal
  // a table entry as a whole.
  if (!In(tmuxListFormats, format)) {
    return Refuse(
        fmt::format("tmux -F format {} is not on the read-only allowlist", sys::Quote(format)));
  }
  return sys::Ok();
}

sys::Result<void> AllowXpuSmi(const std::vector<std::string>& args) {
  if (args.empty()) return Refuse("xpu-smi requires a read-only subcommand");
  const std::string& sub = args[0];
  if (!In(xpuSubcommands, sub)) {
    return Refuse(
        fmt::format("xpu-smi subcommand {} is not allowed (read-only: stats, discovery, config)",
                    sys::Quote(sub)));
  }
  // Looks just for the presence of "-d"; the loop below checks its value. {"stats", "-j", "-d"}
  // passes here and is refused there for lack of a selector.
  if (sub == "stats" && std::find(args.begin() + 1, args.end(), "-d") == args.end()) {
    return Refuse("xpu-smi stats requires -d <device> (bare stats prints help, not stats)");
  }
  if (sub == "config") {
    // Further config flags can change device settings, so the whole form is fixed at three
    // arguments and even "-j" is refused.
    if (args.size() != 3 || args[1] != "-d" || !isDeviceSelector(args[2])) {
      return Refuse(
          "xpu-smi config is read-only here: only `config -d <device>` (no setter flags)");
    }
  } else {
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "-j") continue;
      if (args[i] != "-d") {
        return Refuse(
            fmt::format("xpu-smi flag {} is not allowed (read-only: -d, -j)", sys::Quote(args[i])));
      }
      if (i + 1 >= args.size()) return Refuse("xpu-smi -d requires a device selector");
      // Steps onto the value, so the loop's own increment then lands on the next flag.
      ++i;
      if (!isDeviceSelector(args[i])) {
        return Refuse(fmt::format("xpu-smi device selector {} is not a numeric id or PCI BDF",
                                  sys::Quote(args[i])));
      }
    }
  }
  // Covers the subcommand too, so the character rule still holds if one of the checks above is
  // loosened.
  for (const auto& arg : args) {
    if (!sys::FreeArgOK(arg)) return Refuse(sys::DisallowedCharsText(arg));
  }
  return sys::Ok();
}

}  // namespace

bool isDeviceSelector(std::string_view s) {
  if (s.empty()) return false;
  // Digits alone need no colon: "12" is accepted here, while "1.0" falls through and fails for
  // having none.
  if (s.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return s.find(':') != std::string_view::npos &&
         s.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
}

sys::Result<void> allowProbeCommand(const std::string& name, const std::vector<std::string>& args) {
  if (name == "tmux") return AllowTmux(args);
  if (name == "xpu-smi") return AllowXpuSmi(args);
  return Refuse(fmt::format("command {} is not on the read-only allowlist (xpu-smi, tmux)",
                            sys::Quote(name)));
}

CommandResult ExecRunner::Run(const sys::Context& ctx, const std::string& name,
                              const std::vector<std::string>& args) const {
  // Built before the check so that a refusal and a real run carry the same command text.
  std::string display = sys::CommandText(name, args);
  if (auto allowed = allowProbeCommand(name, args); !allowed.ok()) {
    return sys::Refused(std::move(display), allowed.error().message());
  }
  sys::RunOptions opts;
  opts.cap = sys::kReadOnlyCap;
  return sys::RunCaptured(ctx, std::move(display), name, args, opts);
}

}  // namespace varnex::probe
