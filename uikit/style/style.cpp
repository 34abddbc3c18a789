/*
 * Turns colours and text attributes into SGR escape sequences and draws text with them. Setters
 * work on copies, so a style can be shared and extended freely. `Render` takes the opening
 * sequence from `Sgr` once and applies it to each line separately, closing every styled line with
 * a reset.
 */
#include "uikit/style/style.hpp"

#include <algorithm>

#include "uikit/style/text.hpp"

namespace uikit::style {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes values from 0 to 9999, as `buf` holds four digits; colour channels need three. Digits come
// out last first (205 is stored as 5, 0, 2) and are appended backwards. The `do` loop lets 0 still
// write one digit.
void AppendInt(std::string& out, int v) {
  char buf[4];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (n > 0) out += buf[--n];
}

void AppendColor(std::string& out, std::string_view intro, Color c) {
  out += intro;
  AppendInt(out, c.r);
  out += ';';
  AppendInt(out, c.g);
  out += ';';
  AppendInt(out, c.b);
}

bool IsReset(std::string_view seq) { return seq == "\x1b[0m" || seq == "\x1b[m"; }

}  // namespace

std::string Color::ToHex() const {
  if (!set) return "";
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "#";
  for (uint8_t v : {r, g, b}) {
    out += kDigits[v >> 4];
    out += kDigits[v & 0xf];
  }
  return out;
}

Color Hex(std::string_view s) {
  // The length is checked first, which keeps every index below in range.
  if (s.size() != 7 || s[0] != '#') return {};
  int v[6];
  for (int i = 0; i < 6; ++i) {
    v[i] = HexDigit(s[i + 1]);
    if (v[i] < 0) return {};
  }
  // `set` is true even for "#000000", so black stays distinct from no colour.
  return Color{static_cast<uint8_t>(v[0] * 16 + v[1]), static_cast<uint8_t>(v[2] * 16 + v[3]),
               static_cast<uint8_t>(v[4] * 16 + v[5]), true};
}

Style Style::Foreground(Color c) const {
  Style s = *this;
  s.fg_ = c;
  return s;
}

Style Style::Background(Color c) const {
  Style s = *this;
  s.bg_ = c;
  return s;
}

Style Style::Bold(bool on) const {
  Style s = *this;
  s.bold_ = on;
  return s;
}

Style Style::PaddingLeft(int n) const {
  Style s = *this;
  // `Render` casts the padding to `size_t`, where a negative number would become huge.
  s.pad_left_ = std::max(n, 0);
  return s;
}

Style Style::PaddingRight(int n) const {
  Style s = *this;
  s.pad_right_ = std::max(n, 0);
  return s;
}

std::string Style::Sgr() const {
  // Without this, a plain style would give "\x1b[m", which is itself a reset.
  if (!bold_ && !fg_.set && !bg_.set) return "";
  std::string out = "\x1b[";
  bool first = true;
  // Puts ";" between attributes but not before the first: bold with foreground 1, 2, 3 gives
  // "\x1b[1;38;2;1;2;3m".
  auto sep = [&] {
    if (!first) out += ';';
    first = false;
  };
  if (bold_) {
    sep();
    out += '1';
  }
  if (fg_.set) {
    sep();
    AppendColor(out, "38;2;", fg_);
  }
  if (bg_.set) {
    sep();
    AppendColor(out, "48;2;", bg_);
  }
  out += 'm';
  return out;
}

std::string Style::Render(std::string_view text) const {
  const std::string sgr = Sgr();
  std::string out;
  out.reserve(text.size() + sgr.size() * 2 + pad_left_ + pad_right_ + 8);
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (line.empty() && pad_left_ == 0 && pad_right_ == 0) {
      // Nothing to draw: no escapes around an empty line.
    } else {
      out += sgr;
      out.append(static_cast<size_t>(pad_left_), ' ');
      if (sgr.empty() || line.find('\x1b') == std::string_view::npos) {
        out += line;
      } else {
        // Re-open this style after every reset of an inner span.
        for (size_t i = 0; i < line.size();) {
          size_t n = EscapeLength(line, i);
          if (n == 0) {
            size_t next = line.find('\x1b', i);
            if (next == std::string_view::npos) next = line.size();
            out.append(line.substr(i, next - i));
            i = next;
            continue;
          }
          std::string_view seq = line.substr(i, n);
          out += seq;
          // An inner reset also ends the outer style, so the text after it would otherwise be
          // drawn plain.
          if (IsReset(seq)) out += sgr;
          i += n;
        }
      }
      // Added before the reset, so the background covers the padding too.
      out.append(static_cast<size_t>(pad_right_), ' ');
      if (!sgr.empty()) out += kReset;
    }
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

}  // namespace uikit::style
