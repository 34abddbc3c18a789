#include "internal/pciefix/runner.hpp"

#include <string.h>

#include <algorithm>
#include <cstring>

#include "internal/sys/text.hpp"

namespace varnex::pciefix {
namespace {

bool NumericSlot(std::string_view s) { return isNumericID(s); }

const std::vector<sys::ArgSlot>& DowngradeForm() {
  static const std::vector<sys::ArgSlot> form = {
      {"-n"}, {"xpu-smi"}, {"config"}, {"-d"}, sys::FreeSlot(NumericSlot), {"--pciedowngrade"},
      {"0"},
  };
  return form;
}

}  // namespace

bool isNumericID(std::string_view id) {
  return !id.empty() && id.find_first_not_of("0123456789") == std::string_view::npos;
}

std::vector<std::string> DowngradeArgv(const std::string& id) {
  return {"sudo", "xpu-smi", "config", "-d", id, "--pciedowngrade", "0"};
}

std::vector<std::string> execArgv(const std::string& id) {
  return {"-n", "xpu-smi", "config", "-d", id, "--pciedowngrade", "0"};
}

std::string CommandString(const std::string& id) { return sys::Join(DowngradeArgv(id), " "); }

void WipeSecret(std::string& s) {
  // Growing to the capacity never reallocates, so this reaches every byte the
  // string owns, also those left behind by earlier, longer contents.
  s.resize(s.capacity());
  explicit_bzero(s.data(), s.size());
  s.clear();
}

sys::Result<void> allowCommand(const std::string& name, const std::vector<std::string>& args) {
  if (name != "sudo") {
    return sys::Error("command " + sys::Quote(name) +
                      " is not on the pcie-fix mutation allowlist (sudo -n xpu-smi config … only)");
  }
  if (!sys::MatchesForm(DowngradeForm(), args)) {
    return sys::Error(sys::RefusedFormText("sudo", args, {DowngradeForm()},
                                           "mutation: -n xpu-smi config -d <id> --pciedowngrade 0 "
                                           "only"));
  }
  return sys::Ok();
}

CmdResult ExecRunner::Authenticate(const sys::Context& ctx, std::string_view password) const {
  // The password and its line feed exist in this one buffer only: sudo's
  // standard input is fed from it piece by piece (the feeder wipes its own
  // chunk buffer), and it is wiped as soon as sudo has ended.
  std::string line;
  line.reserve(password.size() + 1);
  line.append(password);
  line.push_back('\n');
  size_t sent = 0;
  sys::RunOptions opts;
  opts.cap = sys::kMutationCap;
  opts.stdin_reader = [&line, &sent](char* buf, size_t cap) {
    const size_t n = std::min(cap, line.size() - sent);
    std::memcpy(buf, line.data() + sent, n);
    sent += n;
    return n;
  };
  CmdResult r =
      sys::RunCaptured(ctx, std::string(kAuthCommandText), "sudo", {"-S", "-p", "", "-v"}, opts);
  WipeSecret(line);
  return r;
}

CmdResult ExecRunner::Run(const sys::Context& ctx, const std::string& name,
                          const std::vector<std::string>& args) const {
  std::string display = sys::CommandText(name, args);
  if (auto allowed = allowCommand(name, args); !allowed.ok()) {
    return sys::Refused(std::move(display), allowed.error().message());
  }
  sys::RunOptions opts;
  opts.cap = sys::kMutationCap;
  return sys::RunCaptured(ctx, std::move(display), name, args, opts);
}

}  // namespace varnex::pciefix
