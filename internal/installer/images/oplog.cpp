/*
 * Carries a command's output to a log file, a short memory of recent lines and a caller's
 * callback, and turns a failure into a message. LineEmitter masks a line once and hands the result
 * to all three under one lock. The helpers above it pick out the printed line that tells something
 * and join it to the command's own error. The log is best effort: one that could not be opened
 * takes every call and writes nothing.
 */
#include "internal/installer/images/oplog.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "internal/installer/launch/token_mask.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {

// Drops from the front once the limit is passed: with max 3, a fourth line pushes out the first.
void recentLines::add(std::string_view line) {
  lines.emplace_back(line);
  if (lines.size() > max) {
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines.size() - max));
  }
}

std::string recentLines::joined() const { return sys::Join(lines, "\n"); }

std::string recentLines::last() const { return lines.empty() ? std::string() : lines.back(); }

// Standard output goes first, whatever order the two were printed in; an empty stream adds no
// blank line, so "a\n" and "b\n" give "a\nb".
std::string combinedOutput(const sys::CmdResult& result) {
  std::vector<std::string> parts;
  for (const std::string* s : {&result.Stdout, &result.Stderr}) {
    std::string_view text = sys::TrimRight(*s, "\n");
    if (!text.empty()) parts.emplace_back(text);
  }
  return sys::Join(parts, "\n");
}

std::string cleanOutputLine(std::string_view line) {
  return sys::SanitizeText(sys::CleanOutsideText(line));
}

std::string meaningfulLine(std::string_view line) {
  const std::string plain = cleanOutputLine(line);
  const std::string_view text = sys::TrimSpace(plain);
  // Letters of any script count: a Cyrillic or CJK message is a message.
  if (!sys::HasLetterOrDigit(text)) return "";
  // A progress bar ("Fetching 4 files:  25%|██▌      | 1/4") tells nothing
  // about why the command ended.
  if (sys::Contains(text, "%|")) return "";
  // The docker client's pointer after its own error line.
  if (text.starts_with("Run '") && text.ends_with("--help' for more information")) return "";
  if (text.starts_with("See '") && text.ends_with("--help'.")) return "";
  return std::string(text);
}

// The line is lower-cased before the search, so a sign added here must be in lower case to match.
bool showsImageNotInstalled(std::string_view line) {
  const std::string lower = sys::ToLower(line);
  static constexpr std::string_view kSigns[] = {
      "unable to find image",
      "pull access denied",
      "repository does not exist",
      "manifest unknown",
  };
  for (std::string_view sign : kSigns) {
    if (sys::Contains(lower, sign)) return true;
  }
  return false;
}

// The exclusions must run before the signs: an error that names docker.sock may also say
// "connection refused", which would otherwise count as a network fault.
bool showsNoNetwork(std::string_view line) {
  const std::string lower = sys::ToLower(line);
  // The Docker engine's own socket is not the network.
  if (sys::Contains(lower, "docker daemon") || sys::Contains(lower, "docker.sock")) return false;
  // An image that is not there is not a network fault.
  if (showsImageNotInstalled(line)) return false;
  static constexpr std::string_view kSigns[] = {
      "name resolution",        "failed to resolve",    "could not resolve",
      "couldn't resolve",       "name or service not known", "bad address",
      "no address associated",  "nodename nor servname", "no such host",
      "dial tcp",               "connection refused",   "connection reset",
      "connection timed out",   "connecttimeout",       "connectionerror",
      "connecterror",           "network is unreachable", "no route to host",
      "max retries exceeded",   "i/o timeout",          "tls handshake timeout",
      "internet connection",    "check your connection",
  };
  for (std::string_view sign : kSigns) {
    if (sys::Contains(lower, sign)) return true;
  }
  return false;
}

// A line without meaning leaves the earlier one in place, so a progress bar after an error does
// not hide it.
void lastPrintedLine::see(std::string_view line) {
  std::string text = meaningfulLine(line);
  if (!text.empty()) text_ = std::move(text);
}

std::string boundedLine(std::string_view line) {
  if (line.size() <= kPrintedLineMax) return std::string(line);
  return std::string(sys::TrimSpace(sys::CutUTF8(line, kPrintedLineMax))) + "…";
}

std::string failureHeadline(std::string_view printed) {
  std::string line = boundedLine(printed);
  // Judged on the whole line, not the shortened one, so a sign beyond the cut still brings the
  // hint.
  if (showsNoNetwork(printed)) {
    line += ' ';
    line += kNoNetworkHint;
  }
  return line;
}

std::string withPrintedLine(std::string reason, const sys::CmdResult& result,
                            std::string_view printed) {
  // Only a command that ended with a positive exit code gets its printed line added.
  if (result.Success || result.ExitCode <= 0 || printed.empty()) return reason;
  reason += ": ";
  reason += failureHeadline(printed);
  return reason;
}

// Takes the first that is not empty: the result's own error, the captured output, the last recent
// line, the fallback. Only the first is joined with the printed line; an error "exit status 1"
// with code 1 and "bad tag" printed gives "exit status 1: bad tag".
std::string streamErr(const recentLines& lines, std::string_view fallback,
                      const sys::CmdResult& result, std::string_view printed) {
  if (!result.Err.empty()) return withPrintedLine(result.Err, result, printed);
  std::string combined = combinedOutput(result);
  if (std::string_view trimmed = sys::TrimSpace(combined); !trimmed.empty()) {
    return std::string(trimmed);
  }
  if (std::string last = lines.last(); !last.empty()) return last;
  return std::string(fallback);
}

OperationLog::~OperationLog() { Close(); }

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
OperationLog::OperationLog(OperationLog&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OperationLog& OperationLog::operator=(OperationLog&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Failure is not reported: the caller gets a closed log that it can use as usual. The header is
// written without masking, so it must hold only the program's own text.
OperationLog OperationLog::Open(const std::string& path, std::string_view header) {
  OperationLog log;
  if (!sys::MkdirAll(sys::DirName(path), 0755).ok()) return log;
  int fd;
  // A log may hold what a container printed, a token among it: for the user
  // alone, also when an earlier log of the same name was not.
  do {
    // The mode given here counts only for a file being created; one that already exists keeps its
    // old mode until the fchmod below.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return log;
  (void)::fchmod(fd, 0600);
  log.fd_ = fd;
  log.WriteOwn(header);
  return log;
}

void OperationLog::Line(std::string_view line) {
  if (!IsOpen()) return;
  std::string text(line);
  text += '\n';
  Write(text);
}

void OperationLog::Write(std::string_view raw) {
  if (!IsOpen()) return;
  WriteOwn(MaskOutsideText(raw));
}

void OperationLog::WriteOwn(std::string_view text) {
  // A failed write loses that text only: the operation never stops for its log.
  while (IsOpen() && !text.empty()) {
    ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // A write may take only part of the text: after 4096 of 10000 bytes, the loop goes on with the
    // other 5904.
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// Only the text passes through the mask; the label is written as it is.
void OperationLog::Trailer(std::string_view label, std::string_view text) {
  WriteOwn("\n[" + std::string(label) + "] ");
  Write(text);
  WriteOwn("\n");
}

void OperationLog::ErrorTrailer(std::string_view label, std::string_view err) {
  if (!err.empty()) Trailer(label, err);
}

void OperationLog::Close() {
  // Set to -1 as it is closed, so a second Close or the destructor cannot close a number the
  // system has since given to another file.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

LineEmitter::LineEmitter(OperationLog* log, sys::LineFunc on_line, size_t max)
    : log_(log), on_line_(std::move(on_line)) {
  recent_.max = max;
}

// The lock is held through the callback, so lines from several threads reach memory, log and
// callback in the same order. The callback must not call Emit or Recent on this emitter, as the
// mutex is not recursive.
void LineEmitter::Emit(std::string_view raw) {
  std::lock_guard<std::mutex> lock(mu_);
  // Every line is shown as outside text: a command's output, or a note that
  // may quote it.
  const std::string line = mask_(raw);
  recent_.add(line);
  if (log_ != nullptr) log_->Line(line);
  if (on_line_) on_line_(line);
}

// The function holds a bare pointer to this emitter, which must outlive every call to it.
sys::LineFunc LineEmitter::Func() {
  return [this](std::string_view line) { Emit(line); };
}

// Returns a copy made under the lock, so the caller can read it while other threads go on
// emitting.
recentLines LineEmitter::Recent() const {
  std::lock_guard<std::mutex> lock(mu_);
  return recent_;
}

}  // namespace varnex::installer
