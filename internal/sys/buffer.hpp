#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnex::sys {

/// A capture buffer that keeps the first `limit` bytes written to it and
/// silently drops the rest; every write is accepted whole, so the writer is
/// never blocked or told about the cap. The cut may fall inside a line or a
/// multi-byte character.
class LimitedBuffer {
 public:
  explicit LimitedBuffer(size_t limit) : limit_(limit) {}

  /// Appends what still fits; always reports the whole write as taken.
  size_t Write(std::string_view data) {
    if (data_.size() < limit_) data_.append(data.substr(0, limit_ - data_.size()));
    return data.size();
  }

  const std::string& str() const { return data_; }
  std::string Take() { return std::move(data_); }
  size_t limit() const { return limit_; }

 private:
  size_t limit_;
  std::string data_;
};

/// Splits a byte stream into lines for streamed commands: a line ends at a
/// line feed or a carriage return (so CR LF gives a line and an empty one),
/// empty lines are dropped, the bytes left at the end form a last line. A line
/// that reaches `kMaxLine` bytes without an end stops the splitting: that line
/// and everything after it is discarded.
class LineSplitter {
 public:
  static constexpr size_t kMaxLine = 1 << 20;

  template <typename Emit>
  void Feed(std::string_view data, Emit&& emit) {
    if (overflow_) return;
    for (char c : data) {
      if (c == '\n' || c == '\r') {
        if (!pending_.empty()) emit(std::string_view(pending_));
        pending_.clear();
        continue;
      }
      pending_ += c;
      if (pending_.size() >= kMaxLine) {
        overflow_ = true;
        pending_.clear();
        pending_.shrink_to_fit();
        return;
      }
    }
  }

  template <typename Emit>
  void Finish(Emit&& emit) {
    if (!overflow_ && !pending_.empty()) emit(std::string_view(pending_));
    pending_.clear();
  }

  bool overflowed() const { return overflow_; }

 private:
  std::string pending_;
  bool overflow_ = false;
};

}  // namespace varnex::sys
