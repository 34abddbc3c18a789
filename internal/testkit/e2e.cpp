#include "internal/testkit/e2e.hpp"

#include <cstdio>
#include <stdexcept>
#include <thread>

#include "internal/sys/files.hpp"
#include "internal/sys/process.hpp"
#include "internal/sys/text.hpp"

namespace varnex::testkit {
namespace {

constexpr const char* kSession = "e2e";

// The pane runs this script: the program under `env -i` with the given
// environment, its standard error kept, then the terminal's settings as the
// program left them, then its exit status (the file that says it ended).
constexpr const char* kPaneScript = R"(#!/bin/sh
out=$1
shift
/bin/sh -c 'echo $$ >"$0/pid.part" && /bin/mv "$0/pid.part" "$0/pid" &&
  exec /usr/bin/env -i "TERM=$TERM" "$@" 2>"$0/stderr"' "$out" "$@"
status=$?
/usr/bin/stty -a >"$out/stty" 2>&1
echo "$status" >"$out/status.part"
/bin/mv "$out/status.part" "$out/status"
)";

// tmux reads no configuration of the user's; the status line is off so the
// pane is as tall as the window.
constexpr const char* kTmuxConf = "set -g status off\n";

std::string hex(std::string_view raw) {
  std::string out;
  char buf[3];
  for (unsigned char c : raw) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

bool poll(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

Outcome RunVarnex(const std::vector<std::string>& args, const std::string& home,
                  const std::vector<std::string>& env) {
  TempDir bin;
  sys::ProcessSpec job;
  job.program = "/usr/bin/env";
  job.args = {"-i", "HOME=" + home, "PATH=" + bin.path()};
  job.args.insert(job.args.end(), env.begin(), env.end());
  job.args.push_back(VarnexBinary());
  job.args.insert(job.args.end(), args.begin(), args.end());
  auto o = sys::RunProcess(sys::Context::Background().WithTimeout(std::chrono::seconds(60)), job);
  return Outcome{o.exited ? o.exit_status : -1, o.out, o.err};
}

VarnexPane::VarnexPane(Options options) : options_(std::move(options)) {
  if (options_.program.empty()) options_.program = VarnexBinary();
}

VarnexPane::~VarnexPane() {
  // The program goes (with SIGHUP) before the folders it writes to.
  if (started_) run({"kill-server"});
}

std::optional<std::string> VarnexPane::run(std::vector<std::string> args) const {
  // -u: the panes hold UTF-8 whatever the test's locale says.
  args.insert(args.begin(), {"-u", "-f", work_.Path("tmux.conf")});
  return server_.Run(args);
}

void VarnexPane::Start() {
  if (started_) throw std::logic_error("VarnexPane::Start called twice");
  started_ = true;
  work_.Write("tmux.conf", kTmuxConf);
  const std::string script = work_.Write("pane.sh", kPaneScript, 0755);
  const std::string out = work_.Mkdir("out");
  std::vector<std::string> args = {
      "new-session", "-d", "-s", kSession, "-x", std::to_string(options_.width), "-y",
      std::to_string(options_.height),
      // More than one word: tmux runs them as they are, without a shell.
      "/bin/sh", script, out, "HOME=" + home_.path(), "PATH=" + path_.bin(), "LANG=C.UTF-8"};
  args.insert(args.end(), options_.env.begin(), options_.env.end());
  args.push_back(options_.program);
  args.insert(args.end(), options_.args.begin(), options_.args.end());
  if (!run(args)) throw std::runtime_error("tmux new-session failed");
}

void VarnexPane::send(std::vector<std::string> args) const {
  // A lost key would only show as a wait that times out; say so at once.
  if (!run(args)) throw std::runtime_error("tmux " + sys::Join(args, " ") + " failed");
}

void VarnexPane::Keys(const std::vector<std::string>& keys) const {
  std::vector<std::string> args = {"send-keys", "-t", kSession};
  args.insert(args.end(), keys.begin(), keys.end());
  send(args);
}

void VarnexPane::Type(const std::string& text) const {
  send({"send-keys", "-t", kSession, "-l", text});
}

void VarnexPane::Bytes(std::string_view raw) const {
  std::vector<std::string> args = {"send-keys", "-t", kSession, "-H"};
  const std::string h = hex(raw);
  for (size_t i = 0; i < h.size(); i += 2) args.push_back(h.substr(i, 2));
  send(args);
}

std::string VarnexPane::SgrMouse(int button, int x, int y, bool press) {
  return "\x1b[<" + std::to_string(button) + ";" + std::to_string(x + 1) + ";" +
         std::to_string(y + 1) + (press ? "M" : "m");
}

void VarnexPane::Click(int x, int y) const {
  Bytes(SgrMouse(0, x, y, true) + SgrMouse(0, x, y, false));
}

void VarnexPane::Resize(int width, int height) const {
  send(
      {"resize-window", "-t", kSession, "-x", std::to_string(width), "-y", std::to_string(height)});
}

std::string VarnexPane::Screen() const {
  auto out = run({"capture-pane", "-p", "-t", kSession});
  return out ? *out : std::string();
}

bool VarnexPane::WaitFor(const std::string& text, std::chrono::milliseconds limit) const {
  return poll([&] { return Screen().find(text) != std::string::npos; }, limit);
}

bool VarnexPane::WaitGone(const std::string& text, std::chrono::milliseconds limit) const {
  return poll([&] { return Screen().find(text) == std::string::npos; }, limit);
}

std::optional<int> VarnexPane::WaitExit(std::chrono::milliseconds limit) const {
  if (!poll([&] { return work_.Exists("out/status"); }, limit)) return std::nullopt;
  return std::stoi(work_.Read("out/status"));
}

std::string VarnexPane::SttyAfterExit() const {
  return work_.Exists("out/stty") ? work_.Read("out/stty") : "";
}

std::string VarnexPane::Stderr() const {
  return work_.Exists("out/stderr") ? work_.Read("out/stderr") : "";
}

pid_t VarnexPane::Pid() const {
  if (!poll([&] { return work_.Exists("out/pid"); }, std::chrono::seconds(20))) return 0;
  return static_cast<pid_t>(std::stol(work_.Read("out/pid")));
}

}  // namespace varnex::testkit
