#pragma once

// The end-to-end harness: the real varnex binary (or another program) run
// from outside, either once with its output captured, or in a pane of a
// private tmux server of fixed size, driven by keys and raw input bytes and
// read back with capture-pane. The program sees only what the harness gives
// it: its own HOME, a PATH of fake programs, the pane's TERM and the
// variables a test adds; nothing of the test's own environment.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/testkit/testkit.hpp"

namespace varnex::testkit {

/// One finished run of a program.
struct Outcome {
  int status = -1;  ///< exit status; -1 when it did not exit normally
  std::string out;  ///< standard output
  std::string err;  ///< standard error
};

/// Runs the varnex binary once with `args`, HOME and PATH set to `home` and
/// an empty folder, plus `env` ("NAME=value"), standard input empty (not a
/// terminal), and nothing else in its environment.
Outcome RunVarnex(const std::vector<std::string>& args, const std::string& home,
                  const std::vector<std::string>& env = {});

/// A program running in a pane of its own tmux server.
///
///   VarnexPane pane;                    // 80×40, the varnex binary
///   pane.home().Write("varnex/config.env", "...");
///   pane.path().Add("docker", {.out = "..."});
///   pane.Start();
///   ASSERT_TRUE(pane.WaitFor("Main Menu")) << pane.Screen();
///   pane.Keys({"2"});
///
/// Waiting polls the screen; nothing sleeps for a fixed time.
class VarnexPane {
 public:
  struct Options {
    int width = 80;
    int height = 40;
    std::vector<std::string> args;  ///< the program's arguments
    std::vector<std::string> env;   ///< more "NAME=value" for the program
    std::string program;            ///< "" runs the varnex binary
  };

  VarnexPane() : VarnexPane(Options{}) {}
  explicit VarnexPane(Options options);
  ~VarnexPane();
  VarnexPane(const VarnexPane&) = delete;
  VarnexPane& operator=(const VarnexPane&) = delete;

  /// The program's HOME, empty until the test fills it.
  const TempDir& home() const { return home_; }
  /// The program's PATH: only the fakes the test adds (and a few shell tools).
  FakePath& path() { return path_; }

  /// Starts the program in the pane. Once.
  void Start();

  /// Input and resizing throw std::runtime_error when tmux fails.
  ///
  /// Sends tmux key names, each one key: "2", "?", "Escape", "Enter",
  /// "BSpace", "Up", "C-c", "PageDown". An "Escape" followed within the
  /// program's escape timeout (50 ms) by another key reads as alt and that
  /// key: wait for the screen after "Escape" before the next key.
  void Keys(const std::vector<std::string>& keys) const;
  /// Types `text` literally, character by character.
  void Type(const std::string& text) const;
  /// Writes raw bytes to the program's input (escape sequences of keys or
  /// mouse events).
  void Bytes(std::string_view raw) const;
  /// A left click at the 0-based cell (x, y): the SGR mouse press and release.
  void Click(int x, int y) const;
  /// The SGR mouse bytes of one event: `button` as the terminal reports it
  /// (0 left, 64 wheel up, 65 wheel down, 35 motion), at the 0-based cell.
  static std::string SgrMouse(int button, int x, int y, bool press);
  /// Changes the pane's size.
  void Resize(int width, int height) const;

  /// The visible screen as plain text, one line per row (trailing blanks cut).
  std::string Screen() const;
  /// Polls until the screen holds `text`; false when `limit` passes.
  bool WaitFor(const std::string& text,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  /// Polls until the screen no longer holds `text`.
  bool WaitGone(const std::string& text,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  /// Waits for the program to end; its exit status, or nullopt when `limit`
  /// passes first.
  std::optional<int> WaitExit(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  /// "stty -a" of the pane's terminal, taken right after the program ended.
  std::string SttyAfterExit() const;
  /// What the program wrote to standard error.
  std::string Stderr() const;
  /// The program's process id (for a signal a test sends it); 0 when it
  /// did not start within 20 s.
  pid_t Pid() const;

 private:
  std::optional<std::string> run(std::vector<std::string> args) const;
  /// `run` for input and resizing; throws when tmux fails.
  void send(std::vector<std::string> args) const;

  Options options_;
  TmuxServer server_;
  TempDir work_;
  TempDir home_;
  FakePath path_;
  bool started_ = false;
};

}  // namespace varnex::testkit
