#pragma once

// Pieces shared by the streamed image and model-store operations (pull,
// archive load, eager build, model download): the most recent output lines,
// the failure reason, the operation log and the line emitter that feeds them.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/launch/token_shape.hpp"
#include "internal/sys/process.hpp"
#include "internal/sys/runner.hpp"

namespace varnex::installer {

/// How many output lines a streamed operation keeps for its `Output`.
inline constexpr size_t kRecentLinesMax = 12;

/// The most recent lines of a streamed operation: at most `max` of them,
/// oldest first.
struct recentLines {
  size_t max = kRecentLinesMax;
  std::vector<std::string> lines;

  /// Appends `line`, dropping the oldest lines beyond `max`.
  void add(std::string_view line);
  /// The lines joined by "\n" (an operation's `Output`).
  std::string joined() const;
  /// The most recent line; "" when there is none.
  std::string last() const;
};

/// A command's standard output and standard error, each with its trailing
/// newlines removed, the non-empty ones joined by "\n".
std::string combinedOutput(const sys::CmdResult& result);

/// Follows a failure whose output suggests that the host could not reach
/// the network.
inline constexpr std::string_view kNoNetworkHint = "(no network access to the model host?)";

/// How many bytes of a line from outside a failure text keeps.
inline constexpr size_t kPrintedLineMax = 400;

/// One output line of a command as it may be shown: what a terminal would
/// show of it (sys::CleanOutsideText: escape sequences, backspace
/// overstrikes, the invisible direction and zero-width controls), then
/// every control character removed (sys::SanitizeText); not trimmed.
std::string cleanOutputLine(std::string_view line);

/// What a reader gets from one output line of a command: cleanOutputLine,
/// trimmed; "" for a line that says nothing (no letter or digit of any
/// script, a progress bar, the docker client's "--help" pointer after its
/// error).
std::string meaningfulLine(std::string_view line);

/// `line` when it has at most kPrintedLineMax bytes, else its first
/// kPrintedLineMax bytes cut before a whole UTF-8 character, trimmed, and "…".
std::string boundedLine(std::string_view line);

/// A meaningfulLine as the headline of a failure: boundedLine, then
/// kNoNetworkHint when the line shows no network.
std::string failureHeadline(std::string_view printed);

/// True for a line that shows a failed name resolution or a failed
/// connection to a remote host (not to the Docker engine's own socket), and
/// not Docker saying that an image is not installed (showsImageNotInstalled).
bool showsNoNetwork(std::string_view line);

/// Follows a failure in which Docker says the image is neither on the host
/// nor served by a registry it could ask.
inline constexpr std::string_view kImageNotInstalledHint =
    "(the image is not installed on this host)";

/// True for a line in which Docker says an image is not installed and no
/// registry gave it: "Unable to find image", "pull access denied",
/// "repository does not exist", "manifest unknown".
bool showsImageNotInstalled(std::string_view line);

/// The last meaningful line (`meaningfulLine`) a command printed, on either
/// stream. Fed by the command's line reader only; read after it returned.
class lastPrintedLine {
 public:
  void see(std::string_view line);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

/// `reason` for a command that ran and exited with a non-zero status and
/// printed `printed` (a meaningfulLine): "<reason>: " and its
/// failureHeadline. Any other result, or nothing printed, leaves `reason` as
/// it is.
std::string withPrintedLine(std::string reason, const sys::CmdResult& result,
                            std::string_view printed);

/// The failure reason of a streamed command: the first non-empty of the
/// result's `Err` (followed by the last line the command printed, see
/// withPrintedLine), its combinedOutput trimmed, the most recent line, and
/// `fallback` (the operation's fixed text, such as "docker pull failed").
std::string streamErr(const recentLines& lines, std::string_view fallback,
                      const sys::CmdResult& result, std::string_view printed = {});

/// An operation log under "logs/archive": a fixed header, then every line the
/// operation emits, then an optional trailer. A log that cannot be created is
/// closed from the start and every write is a no-op, so the operation goes on
/// without it. Writes are not synchronised (the emitter serialises them).
class OperationLog {
 public:
  OperationLog() = default;
  ~OperationLog();
  OperationLog(const OperationLog&) = delete;
  OperationLog& operator=(const OperationLog&) = delete;
  OperationLog(OperationLog&& other) noexcept;
  OperationLog& operator=(OperationLog&& other) noexcept;

  /// Creates the log's directory (0755, with parents) and the file (mode
  /// 0600, an existing one truncated and given that mode) and writes
  /// `header` (WriteOwn: a value from outside in it is masked by the
  /// caller). Any failure gives a closed log.
  static OperationLog Open(const std::string& path, std::string_view header);

  bool IsOpen() const { return fd_ >= 0; }
  /// `line` (from outside: a command's output or a note that may quote it)
  /// and a newline, through Write.
  void Line(std::string_view line);
  /// Text from outside, through MaskOutsideText, so no token the process
  /// knows and no word shaped like one reaches the file.
  void Write(std::string_view text);
  /// The program's own words (its header, labels and paths), written as
  /// they are: a token's letters in them by chance are not a token.
  void WriteOwn(std::string_view text);
  /// "\n[<label>] " and "\n" as the program's own, `text` through Write;
  /// always.
  void Trailer(std::string_view label, std::string_view text);
  /// The trailer only when `err` is not empty (the pull, load and build
  /// logs: "[pull error]", "[load error]", "[build error]").
  void ErrorTrailer(std::string_view label, std::string_view err);
  /// Closes the file; later writes are no-ops.
  void Close();

 private:
  int fd_ = -1;
};

/// Hands each line of an operation, masked as outside text with the line
/// before it (OutsideLineMask: a token split over two lines shows in
/// neither), to its recent lines, its log (when open) and its line callback
/// (when set), all three under one mutex, so lines from
/// several tasks (the runner's line reader, a heartbeat, the operation itself)
/// never interleave in the log and the callback never runs concurrently with
/// itself. The log must outlive the emitter's use.
class LineEmitter {
 public:
  LineEmitter(OperationLog* log, sys::LineFunc on_line, size_t max = kRecentLinesMax);
  LineEmitter(const LineEmitter&) = delete;
  LineEmitter& operator=(const LineEmitter&) = delete;

  void Emit(std::string_view line);
  /// A line callback that emits through this emitter (for a runner's Stream).
  sys::LineFunc Func();
  /// A copy of the recent lines.
  recentLines Recent() const;

 private:
  mutable std::mutex mu_;
  OutsideLineMask mask_;
  recentLines recent_;
  OperationLog* log_;
  sys::LineFunc on_line_;
};

}  // namespace varnex::installer
