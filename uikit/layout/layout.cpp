#include "uikit/layout/layout.hpp"

#include "internal/sys/text.hpp"
#include "uikit/style/text.hpp"

namespace uikit::layout {
namespace {

// Whether `seq`, as EscapeLength cut it, is a whole escape sequence: one
// that ends in its own final byte or terminator, so that text after it is
// never read as part of it. Width measures line by line, so a sequence
// spanning a line break is not one for it.
bool WholeEscape(std::string_view seq) {
  if (seq.size() < 2 || !varnex::sys::ValidUTF8(seq)) return false;
  if (seq.find('\n') != std::string_view::npos) return false;
  const auto last = static_cast<unsigned char>(seq.back());
  switch (seq[1]) {
    case '[':
      return seq.size() >= 3 && last >= 0x40 && last <= 0x7e;
    case ']':
    case 'P':
    case 'X':
    case '^':
    case '_':
      return seq.back() == '\a' || (seq.size() >= 4 && seq.ends_with("\x1b\\"));
    default:
      return last >= 0x30 && last <= 0x7e;
  }
}

}  // namespace

int Width(std::string_view s) { return style::Width(s); }

std::string Truncate(std::string_view s, int w) {
  if (w < 1) return "";
  if (Width(s) <= w) return std::string(s);
  std::string out;
  int sum = 0;
  for (size_t i = 0; i < s.size();) {
    // A whole escape sequence is kept and takes no cell. Anything else
    // that begins with ESC loses the ESC: kept, it could join the text
    // after it (the ellipsis too) into a sequence of another width.
    if (s[i] == '\x1b') {
      const size_t n = style::EscapeLength(s, i);
      const std::string_view seq = s.substr(i, n);
      if (WholeEscape(seq)) out += seq;
      i += WholeEscape(seq) ? n : 1;
      continue;
    }
    size_t len = 0;
    // An invalid byte is measured and kept as the replacement character it
    // is drawn as, so the result stays valid UTF-8. A character on its own
    // measures what RuneWidth says ("\n" takes no cell).
    const char32_t r = varnex::sys::DecodeRune(s, i, &len);
    sum += style::RuneWidth(r);
    if (sum > w - 1) break;
    varnex::sys::AppendRune(out, r);
    i += len;
  }
  out += "…";
  return out;
}

std::string PadRight(std::string_view s, int w) {
  const int width = Width(s);
  if (width >= w) return Truncate(s, w);
  std::string out(s);
  out.append(static_cast<size_t>(w - width), ' ');
  return out;
}

std::string PadLeft(std::string_view s, int w) {
  const int width = Width(s);
  if (width >= w) return Truncate(s, w);
  std::string out(static_cast<size_t>(w - width), ' ');
  out += s;
  return out;
}

std::string Row(const std::vector<std::string>& blocks) {
  if (blocks.size() < 2) return blocks.empty() ? "" : blocks[0];
  std::vector<std::string> spaced;
  spaced.reserve(blocks.size() * 2 - 1);
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) spaced.emplace_back(" ");
    spaced.push_back(blocks[i]);
  }
  return style::JoinHorizontal(spaced);
}

std::vector<int> Columns(int total, int n) {
  if (n <= 1) return {total};
  int avail = total - (n - 1);
  if (avail < n) avail = n;
  std::vector<int> widths(static_cast<size_t>(n), avail / n);
  for (int i = 0; i < avail % n; ++i) ++widths[static_cast<size_t>(i)];
  return widths;
}

int Clamp(int v, int lo, int hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

}  // namespace uikit::layout
