#include "internal/installer/images/oplog.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {

void recentLines::add(std::string_view line) {
  lines.emplace_back(line);
  if (lines.size() > max) {
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines.size() - max));
  }
}

std::string recentLines::joined() const { return sys::Join(lines, "\n"); }

std::string recentLines::last() const { return lines.empty() ? std::string() : lines.back(); }

std::string combinedOutput(const sys::CmdResult& result) {
  std::vector<std::string> parts;
  for (const std::string* s : {&result.Stdout, &result.Stderr}) {
    std::string_view text = sys::TrimRight(*s, "\n");
    if (!text.empty()) parts.emplace_back(text);
  }
  return sys::Join(parts, "\n");
}

std::string streamErr(const recentLines& lines, std::string_view fallback,
                      const sys::CmdResult& result) {
  if (!result.Err.empty()) return result.Err;
  std::string combined = combinedOutput(result);
  if (std::string_view trimmed = sys::TrimSpace(combined); !trimmed.empty()) {
    return std::string(trimmed);
  }
  if (std::string last = lines.last(); !last.empty()) return last;
  return std::string(fallback);
}

OperationLog::~OperationLog() { Close(); }

OperationLog::OperationLog(OperationLog&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OperationLog& OperationLog::operator=(OperationLog&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OperationLog OperationLog::Open(const std::string& path, std::string_view header) {
  OperationLog log;
  if (!sys::MkdirAll(sys::DirName(path), 0755).ok()) return log;
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return log;
  log.fd_ = fd;
  log.Write(header);
  return log;
}

void OperationLog::Line(std::string_view line) {
  if (!IsOpen()) return;
  std::string text(line);
  text += '\n';
  Write(text);
}

void OperationLog::Write(std::string_view text) {
  // A failed write loses that text only: the operation never stops for its log.
  while (IsOpen() && !text.empty()) {
    ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void OperationLog::Trailer(std::string_view label, std::string_view text) {
  std::string out = "\n[";
  out += label;
  out += "] ";
  out += text;
  out += '\n';
  Write(out);
}

void OperationLog::ErrorTrailer(std::string_view label, std::string_view err) {
  if (!err.empty()) Trailer(label, err);
}

void OperationLog::Close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

LineEmitter::LineEmitter(OperationLog* log, sys::LineFunc on_line, size_t max)
    : log_(log), on_line_(std::move(on_line)) {
  recent_.max = max;
}

void LineEmitter::Emit(std::string_view line) {
  std::lock_guard<std::mutex> lock(mu_);
  recent_.add(line);
  if (log_ != nullptr) log_->Line(line);
  if (on_line_) on_line_(line);
}

sys::LineFunc LineEmitter::Func() {
  return [this](std::string_view line) { Emit(line); };
}

recentLines LineEmitter::Recent() const {
  std::lock_guard<std::mutex> lock(mu_);
  return recent_;
}

}  // namespace varnex::installer
