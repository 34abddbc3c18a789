#include "uikit/style/text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>

#include "internal/sys/text.hpp"

namespace uikit::style {
namespace {

constexpr char kEsc = '\x1b';

std::vector<std::string_view> SplitLines(std::string_view s) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(s.substr(start));
      return lines;
    }
    lines.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

// Width of one line (no line feeds in it).
int LineWidth(std::string_view s) {
  int w = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7f) {
      ++w;
      ++i;
    } else if (c == kEsc) {
      i += EscapeLength(s, i);
    } else if (c < 0x80) {
      ++i;  // other C0 controls and DEL take no cell
    } else {
      size_t len = 0;
      char32_t r = varnex::sys::DecodeRune(s, i, &len);
      w += RuneWidth(r);
      i += len;
    }
  }
  return w;
}

}  // namespace

int RuneWidth(char32_t r) {
  if (r >= 0x20 && r < 0x7f) return 1;
  if (r < 0x20 || (r >= 0x7f && r < 0xa0)) return 0;
  // utf8proc's own lookup is two table reads. A copy of the whole Basic
  // Multilingual Plane would read all of utf8proc's tables once and keep
  // them, and the copy, resident for the rest of the run.
  return std::clamp(utf8proc_charwidth(static_cast<utf8proc_int32_t>(r)), 0, 2);
}

int Width(std::string_view s) {
  int widest = 0;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    std::string_view line = s.substr(start, nl == std::string_view::npos ? nl : nl - start);
    widest = std::max(widest, LineWidth(line));
    if (nl == std::string_view::npos) return widest;
    start = nl + 1;
  }
}

size_t EscapeLength(std::string_view s, size_t i) {
  if (i >= s.size() || s[i] != kEsc) return 0;
  if (i + 1 >= s.size()) return 1;
  const char kind = s[i + 1];
  size_t j = i + 2;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  switch (kind) {
    case '[':
      // Parameters and intermediates, then one final byte.
      for (; j < s.size(); ++j) {
        const unsigned char b = byte(j);
        if (b >= 0x40 && b <= 0x7e) return j + 1 - i;
        if (b < 0x20 || b > 0x3f) break;
      }
      return j - i;  // cut off or malformed: stop before the stray byte
    case ']':
    case 'P':
    case 'X':
    case '^':
    case '_':
      // String sequences end with BEL (OSC) or ESC backslash.
      for (; j < s.size(); ++j) {
        if (s[j] == '\a') return j + 1 - i;
        if (s[j] == kEsc && j + 1 < s.size() && s[j + 1] == '\\') return j + 2 - i;
      }
      return s.size() - i;
    default:
      // ESC, intermediates, one final byte (as in ESC ( B). Anything else
      // after them, a UTF-8 lead byte in particular, is not part of it.
      j = i + 1;
      while (j < s.size() && byte(j) >= 0x20 && byte(j) <= 0x2f) ++j;
      if (j < s.size() && byte(j) >= 0x30 && byte(j) <= 0x7e) ++j;
      return j - i;
  }
}

std::string StripEscapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = EscapeLength(s, i);
    if (n > 0) {
      i += n;
      continue;
    }
    size_t next = s.find(kEsc, i);
    if (next == std::string_view::npos) next = s.size();
    out.append(s.substr(i, next - i));
    i = next;
  }
  return out;
}

std::string JoinHorizontal(const std::vector<std::string>& blocks) {
  if (blocks.empty()) return "";
  if (blocks.size() == 1) return blocks[0];
  std::vector<std::vector<std::string_view>> lines;
  std::vector<std::vector<int>> widths;
  std::vector<int> block_width;
  size_t height = 0;
  for (const auto& b : blocks) {
    lines.push_back(SplitLines(b));
    std::vector<int> w;
    int widest = 0;
    for (auto line : lines.back()) {
      w.push_back(LineWidth(line));
      widest = std::max(widest, w.back());
    }
    widths.push_back(std::move(w));
    block_width.push_back(widest);
    height = std::max(height, lines.back().size());
  }
  std::string out;
  for (size_t row = 0; row < height; ++row) {
    if (row > 0) out += '\n';
    for (size_t b = 0; b < blocks.size(); ++b) {
      int used = 0;
      if (row < lines[b].size()) {
        out += lines[b][row];
        used = widths[b][row];
      }
      out.append(static_cast<size_t>(block_width[b] - used), ' ');
    }
  }
  return out;
}

std::string Sanitize(std::string_view s, bool keep_newlines) {
  return varnex::sys::SanitizeText(s, keep_newlines);
}

}  // namespace uikit::style
