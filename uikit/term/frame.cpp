/*
 * Turns successive frame texts into terminal bytes by comparing rows. Next splits the text,
 * compares its rows with those kept from the previous call and sends the differing ones through
 * AppendClipped, which ClipLine also uses. Resize and Invalidate drop the kept rows, so the
 * following Next draws from scratch. The kept rows are views into last_content_, so both members
 * must change together.
 */
#include "uikit/term/frame.hpp"

#include <algorithm>

#include "internal/sys/text.hpp"
#include "uikit/style/text.hpp"

namespace uikit::term {
namespace {

// The rows are views into `s`, which must outlive them. There is one row more than there are
// newlines: "" gives one empty row, "a\n" gives "a" and "".
void SplitRows(std::string_view s, std::vector<std::string_view>& rows) {
  rows.clear();
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      rows.push_back(s.substr(start));
      return;
    }
    rows.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

// Digits come out lowest first and are copied backwards; the do-while makes 0 print as "0". `v`
// must not be negative.
void AppendInt(std::string& out, int v) {
  char buf[12];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (n > 0) out += buf[--n];
}

void MoveTo(std::string& out, int row) {
  out += "\x1b[";
  AppendInt(out, row + 1);
  out += ";1H";
}

// ClipLine into `out`; returns the cells written.
int AppendClipped(std::string& out, std::string_view line, int width) {
  int used = 0;
  bool styled = false;
  for (size_t i = 0; i < line.size();) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c >= 0x20 && c < 0x7f) {
      // A run of printable ASCII, one cell each.
      size_t j = i + 1;
      while (j < line.size() && static_cast<unsigned char>(line[j]) >= 0x20 &&
             static_cast<unsigned char>(line[j]) < 0x7f) {
        ++j;
      }
      // The max keeps a negative width from becoming a huge size_t. "abcdef" at width 4 has room
      // 4, takes 4 of 6 and ends the line.
      const size_t room = static_cast<size_t>(std::max(width - used, 0));
      const size_t take = std::min(j - i, room);
      out.append(line.data() + i, take);
      used += static_cast<int>(take);
      if (take < j - i) break;
      i = j;
      continue;
    }
    if (c == '\x1b') {
      const size_t n = style::EscapeLength(line, i);
      out.append(line.data() + i, n);
      styled = true;
      i += n;
      continue;
    }
    if (c < 0x80) {
      ++i;  // other controls would move the cursor: dropped
      continue;
    }
    size_t len = 0;
    const char32_t r = varnex::sys::DecodeRune(line, i, &len);
    if (r >= 0x80 && r < 0xa0) {
      i += len;
      continue;
    }
    const int w = style::RuneWidth(r);
    // Zero-width marks pass even when the line is full, so an accent stays with the letter in the
    // last cell.
    if (w > 0 && used + w > width) break;
    out.append(line.data() + i, len);
    used += w;
    i += len;
  }
  if (styled) out += style::kReset;
  return used;
}

}  // namespace

std::string ClipLine(std::string_view line, int width, int* cells) {
  std::string out;
  out.reserve(line.size() + 4);
  const int used = AppendClipped(out, line, width);
  if (cells) *cells = used;
  return out;
}

void FrameWriter::Resize(int width, int height) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  Invalidate();
}

void FrameWriter::Invalidate() {
  full_ = true;
  last_content_.clear();
  last_rows_.clear();
}

std::string FrameWriter::Next(std::string_view content) {
  // After Invalidate last_content_ is empty and would equal an empty frame; testing full_ makes
  // sure the screen is still cleared.
  if (!full_ && content == last_content_) return "";
  std::string next_content(content);
  std::vector<std::string_view> rows;
  SplitRows(next_content, rows);
  // A frame taller than the terminal keeps its bottom rows.
  if (rows.size() > static_cast<size_t>(height_)) {
    rows.erase(rows.begin(), rows.end() - height_);
  }

  std::string out;
  out.reserve(next_content.size() + 16 * rows.size());
  if (width_ > 0 && height_ > 0) {
    auto row_of = [](const std::vector<std::string_view>& v, size_t r) {
      return r < v.size() ? v[r] : std::string_view();
    };
    if (full_) out += "\x1b[0m\x1b[H\x1b[2J";
    // Rows beyond the new frame compare as empty against their old text, which gets them a move
    // and an erase.
    const size_t count = std::max(rows.size(), last_rows_.size());
    for (size_t r = 0; r < count; ++r) {
      const std::string_view now = row_of(rows, r);
      if (full_) {
        if (now.empty()) continue;
      } else if (now == row_of(last_rows_, r)) {
        continue;
      }
      MoveTo(out, static_cast<int>(r));
      const int cells = AppendClipped(out, now, width_);
      // Erasing from the last column would wipe its character: only a
      // narrower row is closed with erase to the end of the line.
      if (!full_ && cells < width_) out += "\x1b[K";
    }
  }

  last_content_ = std::move(next_content);
  // Moving a short string can copy it to another buffer, so views into next_content cannot be
  // kept; the rows are split again from the stored string.
  SplitRows(last_content_, last_rows_);
  if (last_rows_.size() > static_cast<size_t>(height_)) {
    last_rows_.erase(last_rows_.begin(), last_rows_.end() - height_);
  }
  full_ = false;
  return out;
}

}  // namespace uikit::term
