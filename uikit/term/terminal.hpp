#pragma once

// The terminal the program runs on: raw mode, screen modes and their
// guaranteed restore, the window size, and handing the terminal over to
// another program.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/sys/error.hpp"
#include "uikit/term/frame.hpp"

namespace uikit::term {

/// The terminal's size in cells; 0 when it cannot be read.
struct TermSize {
  int width = 0;
  int height = 0;
};

/// One program's hold on its terminal. Opening it saves the terminal's
/// settings, enters raw mode, hides the cursor, turns on bracketed paste and
/// turns off line wrap; the frame's modes (alternate screen, mouse, background
/// colour) follow each frame through ApplyModes.
///
/// Everything is undone, and the saved settings restored exactly, when the
/// object goes (normal end, error or exception unwinding through its owner)
/// and, from the signal handler itself, on SIGTERM, SIGHUP, SIGINT, SIGQUIT
/// and SIGABRT, after which the signal takes its default course (the
/// process ends), unless the loop takes the first three itself
/// (TakeEndingSignals). Only one terminal can be open in a process at a time.
class Terminal {
 public:
  /// Takes the terminal on `in_fd` (input) and `out_fd` (output). Fails when
  /// `in_fd` is not a terminal or another Terminal is open.
  static varnex::sys::Result<std::unique_ptr<Terminal>> Open(int in_fd, int out_fd);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  int in_fd() const { return in_fd_; }
  int out_fd() const { return out_fd_; }
  /// Turns readable when the window size changed (SIGWINCH).
  int resize_fd() const { return sig_r_; }
  /// Drains resize_fd(); true when a change was signalled since last asked
  /// (or an ending signal came, see TakeEndingSignals).
  bool TakeResize();
  /// While on, SIGTERM, SIGHUP and SIGINT no longer end the process: the
  /// first one is kept (EndingSignal), resize_fd() turns readable and a
  /// program the terminal is handed to (RunForeground) is sent SIGTERM; a
  /// second one ends the process. Off (the default, and again when the
  /// terminal goes), they restore the terminal and end the process.
  void TakeEndingSignals(bool on);
  /// The ending signal taken while TakeEndingSignals was on; 0 when none.
  int EndingSignal() const;
  TermSize Size() const;

  /// Writes all of `bytes`; an error when the terminal is gone.
  varnex::sys::Result<void> Write(std::string_view bytes);

  /// Switches alternate screen, mouse reports and background colour to what
  /// `frame` asks for, writing only the changes. Returns true when the
  /// screen was switched, so the next frame must be drawn in full.
  varnex::sys::Result<bool> ApplyModes(const Frame& frame);

  /// Leaves every mode and raw mode: the terminal as it was found. Does
  /// nothing when already released.
  void Release();
  /// After Release: raw mode and the session's modes again; the frame modes
  /// come back with the next ApplyModes.
  varnex::sys::Result<void> Resume();

 private:
  Terminal(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}

  int in_fd_;
  int out_fd_;
  int sig_r_ = -1;
  int sig_w_ = -1;
  bool released_ = false;
  Frame modes_;  // frame modes in force (content unused)
};

/// Hands the terminal to `argv[0]`, looked up on PATH, with the other words
/// as its arguments: a plain fork and exec in our process group, our
/// environment less what no child inherits (sys::ChildEnvironment), `in_fd` and `out_fd` as its
/// standard input and output (our standard error stays), and waits for it. SIGINT and SIGQUIT are
/// ignored by us while it runs, as a shell does for a foreground job. The caller releases the
/// terminal before and resumes it after. Returns "" after exit status 0, otherwise the error text:
/// the look-up error, "fork/exec <path>: <reason>", "exit status N" or "signal: <name>".
std::string RunForeground(const std::vector<std::string>& argv, int in_fd, int out_fd);

}  // namespace uikit::term
