/*
 * Text helpers without shared state: UTF-8 decoding and cleaning, quoting, time spans, splitting,
 * ASCII case and slash paths. Code that needs a character's value gets it from DecodeRune,
 * together with its byte length; U+FFFD of length 1 means a byte that is not UTF-8, while a real
 * U+FFFD has length 3. Text from outside goes through CleanOutsideText: escapes first, then format
 * characters, then backspaces and stray controls line by line. The trimming functions, CutUTF8 and
 * ShownPart return views into the caller's bytes, which must outlive the result.
 */
#include "internal/sys/text.hpp"

#include <utf8proc.h>

#include <cstdint>

namespace varnex::sys {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendHexByte(std::string& out, unsigned char b) {
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0xf];
}

// Writes r as it stands between two quote marks. The quote and the backslash are printable, so
// they are handled before IsPrint would let them through bare; the other kind of quote stays
// unescaped.
void AppendEscapedRune(std::string& out, char32_t r, char quote) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < 0x20 || r == 0x7f) {
    AppendHexByte(out, static_cast<unsigned char>(r));
  } else if (r < 0x10000) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 0xf];
  } else {
    out += "\\U";
    for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 0xf];
  }
}

// Writes the fraction v / 10^prec without trailing zeros (and without the
// point when the fraction is zero); returns the integer part.
uint64_t AppendFrac(std::string& digits, uint64_t v, int prec) {
  std::string frac;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    // Digits come off the low end, and none is kept before the first non-zero one; that drops the
    // trailing zeros. 1500000 with prec 6 passes five zeros, keeps the 5 and returns 1 with ".5".
    print = print || digit != 0;
    if (print) frac.insert(frac.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) digits = "." + frac + digits;
  return v;
}

// Six ASCII characters, whatever the locale. A byte of 0x80 or more is no space here, so trimming
// cannot cut into a UTF-8 character.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

bool IsPrint(char32_t r) {
  // ASCII is answered without a table lookup. Beyond it the space separators are left out of the
  // list, so the plain space is the one space that prints, and U+00A0 is escaped in quoted text.
  if (r < 0x80) return r >= 0x20 && r < 0x7f;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

bool IsUnicodeSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+200B comes right after this range: it has no width but does not count as white space.
      return r >= 0x2000 && r <= 0x200A;
  }
}

// i must be less than s.size(), as the first byte is read without a check. The length is at least
// 1 on every path, so a caller that adds it to i always moves on, and after a bad byte decoding
// resumes at the very next one.
char32_t DecodeRune(std::string_view s, size_t i, size_t* len) {
  // Hand-decoded: this runs for every character measured on every frame.
  // Accepts exactly what utf8proc accepts (no overlong forms, no surrogates,
  // nothing above U+10FFFF).
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const size_t left = s.size() - i;
  *len = 1;
  const unsigned char c = p[0];
  if (c < 0x80) return c;
  // The bounds test comes first, so a character cut off by the end of s reads nothing past it.
  auto cont = [&](size_t k) { return k < left && (p[k] & 0xC0) == 0x80; };
  // 0xC0 and 0xC1 could only begin overlong forms, so the range starts at 0xC2. C3 A9 gives (3 <<
  // 6) | 0x29 = 0xE9.
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(1)) return 0xFFFD;
    *len = 2;
    return (static_cast<char32_t>(c & 0x1F) << 6) | (p[1] & 0x3F);
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0xFFFD;
    // E0 9F BF would spell U+07FF in three bytes where two do; ED A0 80 would be the surrogate
    // U+D800.
    if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F)) return 0xFFFD;
    *len = 3;
    return (static_cast<char32_t>(c & 0x0F) << 12) | (static_cast<char32_t>(p[1] & 0x3F) << 6) |
           (p[2] & 0x3F);
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0xFFFD;
    // F0 8F BF BF would spell U+FFFF in four bytes; F4 90 80 80 would be U+110000, one past the
    // last code point.
    if ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] > 0x8F)) return 0xFFFD;
    *len = 4;
    return (static_cast<char32_t>(c & 0x07) << 18) | (static_cast<char32_t>(p[1] & 0x3F) << 12) |
           (static_cast<char32_t>(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
  // A continuation byte without a lead, 0xC0, 0xC1, or anything from 0xF5 up.
  return 0xFFFD;
}

void AppendRune(std::string& out, char32_t r) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(r), buf);
  // utf8proc returns 0 for a value it cannot encode, such as one above U+10FFFF; U+FFFD is written
  // in its place.
  if (n <= 0) {
    out += "\xEF\xBF\xBD";
    return;
  }
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    char32_t r = DecodeRune(s, i, &len);
    // An invalid byte keeps its value: the bytes 61 FF come out as "a\xff". A real U+FFFD goes on
    // as a character.
    if (r == 0xFFFD && len == 1 && !s.substr(i).starts_with("\xEF\xBF\xBD")) {
      AppendHexByte(out, static_cast<unsigned char>(s[i]));
    } else {
      AppendEscapedRune(out, r, '"');
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string QuoteRune(char32_t r) {
  std::string out = "'";
  AppendEscapedRune(out, r, '\'');
  out += '\'';
  return out;
}

std::string FormatList(const std::vector<std::string>& items) {
  return "[" + Join(items, " ") + "]";
}

// Arguments are joined as they are, without quotes, so one that holds a space reads like two;
// ShellQuote is what quotes a word.
std::string CommandText(std::string_view program, const std::vector<std::string>& args) {
  std::string out(program);
  for (const auto& a : args) {
    out += ' ';
    out += a;
  }
  return out;
}

// Between single quotes a shell takes everything literally except the single quote, so that is the
// one character replaced: it's becomes 'it'\''s'. An empty word becomes '' and still counts as an
// argument.
std::string ShellQuote(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // Close the quotes, an escaped quote, open them again.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string FormatSpan(std::chrono::nanoseconds d) {
  int64_t raw = d.count();
  bool neg = raw < 0;
  // Negated as unsigned, because the lowest int64_t has no positive counterpart and a signed
  // negation would overflow.
  uint64_t u = neg ? uint64_t(0) - static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
  std::string out;
  constexpr uint64_t kSecond = 1000000000;
  // Below one second a single unit is used, and prec is the number of digits it moves the point:
  // 1500 ns has prec 3 and gives 1.5µs.
  if (u < kSecond) {
    if (u == 0) return "0s";
    std::string unit;
    int prec = 0;
    if (u < 1000) {
      unit = "ns";
    } else if (u < 1000000) {
      unit = "\xC2\xB5s";
      prec = 3;
    } else {
      unit = "ms";
      prec = 6;
    }
    std::string frac;
    uint64_t whole = AppendFrac(frac, u, prec);
    out = std::to_string(whole) + frac + unit;
  } else {
    std::string frac;
    uint64_t secs = AppendFrac(frac, u, 9);
    // Larger units are put in front one by one, and the smaller ones stay even at zero: 90.5 s
    // gives 1m30.5s and 3600 s gives 1h0m0s.
    out = std::to_string(secs % 60) + frac + "s";
    uint64_t mins = secs / 60;
    if (mins > 0) {
      out = std::to_string(mins % 60) + "m" + out;
      uint64_t hours = mins / 60;
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

std::chrono::nanoseconds RoundToMillis(std::chrono::nanoseconds d) {
  constexpr int64_t kMs = 1000000;
  int64_t v = d.count();
  int64_t q = v / kMs;
  int64_t r = v % kMs;
  if (r < 0) r = -r;
  // Halves go away from zero. Division truncates, so -1500000 ns has q = -1 and r = 500000 after
  // the sign is dropped; twice r reaches kMs and the result is -2 ms.
  if (r * 2 >= kMs) q += v < 0 ? -1 : 1;
  return std::chrono::nanoseconds(q * kMs);
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The cutset is a set of single bytes, not a prefix: TrimLeft("--a-", "-") gives "a-".
std::string_view TrimLeft(std::string_view s, std::string_view cutset) {
  while (!s.empty() && cutset.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s, std::string_view cutset) {
  while (!s.empty() && cutset.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

// Empty pieces are kept: "a,,b" at "," gives a, an empty string and b, and an empty s gives one
// empty piece. There is one piece more than separators found.
std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, at - start));
    start = at + sep.size();
  }
}

std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !IsSpace(s[i])) ++i;
    // Blanks at the end leave i at start with nothing between, so no empty field is added; a text
    // of blanks gives an empty list.
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes outside A to Z stay, so UTF-8 characters pass through whole and the length does not
    // change.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  // ASCII folding keeps the length, so unequal sizes settle it before any copy is made.
  return a.size() == b.size() && ToLower(a) == ToLower(b);
}

bool Contains(std::string_view s, std::string_view sub) {
  return s.find(sub) != std::string_view::npos;
}

bool AllOf(std::string_view s, std::string_view extra) {
  for (char c : s) {
    // ASCII letters and digits pass, and so does any byte listed in extra, but a NUL is refused
    // even if extra holds one. An empty s is accepted.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              (c != '\0' && extra.find(c) != std::string_view::npos);
    if (!ok) return false;
  }
  return true;
}

// Works on the text alone and never looks at the disk, so a/../b becomes b even where a is a
// symbolic link. An empty path and one that cancels out, like a/.., both give a dot.
std::string CleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  const size_t n = p.size();
  std::string out;
  size_t r = 0;
  // The length of the front of out that a later .. may not remove: the root slash, or the ..
  // elements already written.
  size_t dotdot = 0;
  if (rooted) {
    out += '/';
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (p[r] == '/') {
      ++r;
    } else if (p[r] == '.' && (r + 1 == n || p[r + 1] == '/')) {
      ++r;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      r += 2;
      // Takes the last element off and then the slash before it: a/bc shrinks to a/ and then to a.
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && out.back() != '/') out.pop_back();
        if (out.size() > dotdot && out.back() == '/') out.pop_back();
        if (out.size() < dotdot) out.resize(dotdot);
      } else if (!rooted) {
        // Nothing is left to go back over, so a relative path keeps the .. and moves dotdot behind
        // it: a/../../b ends as ../b. A rooted path drops it: /../a ends as /a.
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      // A slash goes in front of each element but the first; a rooted out already begins with one.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && p[r] != '/'; ++r) out += p[r];
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (auto part : parts) {
    // Empty parts are skipped, so they cannot turn the result into a rooted path. A later part
    // that begins with a slash does not start over: a and /b give a/b.
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  if (joined.empty()) return "";
  return CleanPath(joined);
}

std::string JoinPath(std::string_view a, std::string_view b) { return JoinPath({a, b}); }

bool IsAbsPath(std::string_view p) { return !p.empty() && p[0] == '/'; }

std::string DirName(std::string_view p) {
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash stays in the piece handed on, so /a gives / and not a dot; CleanPath drops it again
  // where it is not the root.
  return CleanPath(p.substr(0, slash + 1));
}

std::string BaseName(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return "/";
  size_t slash = p.rfind('/');
  if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
  return std::string(p);
}

bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    char32_t r = DecodeRune(s, i, &len);
    if (r == 0xFFFD && len == 1 && !s.substr(i).starts_with("\xEF\xBF\xBD")) return false;
    i += len;
  }
  return true;
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    char32_t r = DecodeRune(s, i, &len);
    // Each bad byte gets its own U+FFFD, so the result can be up to three times as long as s.
    if (r == 0xFFFD && len == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string SanitizeText(std::string_view s, bool keep_newlines) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    char32_t r = DecodeRune(s, i, &len);
    i += len;
    // Tested before the control range below, which would drop the line feed. Of a line end \r\n
    // only the \n stays, and without keep_newlines neither does.
    if (r == '\n' && keep_newlines) {
      out += '\n';
    } else if (r == '\t') {
      out += ' ';
    } else if (r < 0x20 || r == 0x7f || (r >= 0x80 && r < 0xa0)) {
      // Only the ESC byte of a terminal sequence is dropped here, and its printable rest would
      // stay as text; StripTerminalEscapes removes the whole.
      continue;
    } else {
      AppendRune(out, r);
    }
  }
  return out;
}

std::string_view CutUTF8(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  size_t cut = max_bytes;
  // Step back over continuation bytes to the start of the cut character, and
  // keep it only when it ends at or before the cut.
  size_t start = cut;
  // For 61 C3 A9 with max_bytes 2 the cut falls on A9; one step back finds the lead byte C3, and
  // only the 61 is kept.
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && cut - start < 4) {
    --start;
  }
  // No lead byte was found, so this is not UTF-8 and there is no character to spare: the cut stays
  // at the limit.
  if (start < cut && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) return s.substr(0, cut);
  return s.substr(0, start == cut ? cut : start);
}

std::string StripInvisibleControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    const char32_t r = DecodeRune(s, i, &len);
    // ASCII holds no format character; an invalid byte decodes as U+FFFD of
    // length 1 (not one either) and is kept as it was.
    const bool hidden = r >= 0x80 && utf8proc_category(static_cast<utf8proc_int32_t>(r)) ==
                                         UTF8PROC_CATEGORY_CF;
    // The source bytes are copied, not encoded again. The joiner U+200D is a format character too,
    // so a joined emoji falls into its parts.
    if (!hidden) out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

bool HasLetterOrDigit(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    const char32_t r = DecodeRune(s, i, &len);
    i += len;
    if (r < 0x80) {
      if ((r >= '0' && r <= '9') || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z')) return true;
      continue;
    }
    // Marks and punctuation do not count, so a text of dashes or of combining accents alone gives
    // false.
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
      case UTF8PROC_CATEGORY_LU:
      case UTF8PROC_CATEGORY_LL:
      case UTF8PROC_CATEGORY_LT:
      case UTF8PROC_CATEGORY_LM:
      case UTF8PROC_CATEGORY_LO:
      case UTF8PROC_CATEGORY_ND:
      case UTF8PROC_CATEGORY_NL:
      case UTF8PROC_CATEGORY_NO:
        return true;
      default:
        break;
    }
  }
  return false;
}

std::string StripTerminalEscapes(std::string_view s) {
  constexpr char kEsc = '\x1b';
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != kEsc) {
      out += s[i++];
      continue;
    }
    // An ESC that ends the text has no sequence after it and is dropped.
    if (i + 1 >= s.size()) break;
    const char kind = s[i + 1];
    size_t j = i + 2;
    if (kind == '[') {
      // Parameter and intermediate bytes, then one final byte.
      while (j < s.size() && (static_cast<unsigned char>(s[j]) < 0x40 ||
                              static_cast<unsigned char>(s[j]) > 0x7e)) {
        ++j;
      }
      // For ESC [ 3 1 m the final byte is m, and copying goes on after it. A sequence with no
      // final byte takes the rest of the text with it.
      i = j < s.size() ? j + 1 : s.size();
    } else if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
      // A string ended by BEL or by ESC "\".
      while (j < s.size() && s[j] != '\a' && !(s[j] == kEsc && j + 1 < s.size() && s[j + 1] == '\\')) {
        ++j;
      }
      if (j >= s.size()) {
        i = s.size();
      } else {
        // BEL is one byte, ESC and the backslash are two.
        i = j + (s[j] == '\a' ? 1 : 2);
      }
    } else {
      // Looks again at the byte after ESC, which may be an intermediate one: ESC ( B passes the
      // bracket and ends at B, while ESC 7 ends at the 7.
      j = i + 1;
      while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x20 &&
             static_cast<unsigned char>(s[j]) <= 0x2f) {
        ++j;
      }
      i = j < s.size() ? j + 1 : s.size();
    }
  }
  return out;
}

namespace {

// A control character that shows nothing and is not one of the line's own
// (tab, line feed, carriage return) or a backspace.
bool IsStrayControl(char32_t r) {
  if (r == '\t' || r == '\n' || r == '\r' || r == '\b') return false;
  return r < 0x20 || r == 0x7f || (r >= 0x80 && r < 0xa0);
}

// The characters of one line (no line feed or carriage return in it) as a
// terminal leaves them after its backspaces, stray controls dropped.
void AppendStruck(std::string& out, std::string_view line) {
  // One cell per decoded character, whatever its width on screen. The cells are views into line,
  // so line must stay alive until they are appended below.
  std::vector<std::string_view> cells;
  size_t cursor = 0;
  for (size_t i = 0; i < line.size();) {
    size_t len = 0;
    const char32_t r = DecodeRune(line, i, &len);
    const std::string_view ch = line.substr(i, len);
    i += len;
    // A backspace only moves the cursor and erases nothing: "abc" and a backspace still gives abc.
    // At the first cell it has no effect.
    if (r == '\b') {
      if (cursor > 0) --cursor;
      continue;
    }
    if (IsStrayControl(r)) continue;
    // Either order of underlining leaves the letter: in _ backspace x the x replaces the
    // underscore, in x backspace _ the x stays. Over a space the underscore is written.
    if (cursor == cells.size()) {
      cells.push_back(ch);
    } else if (!(ch == "_" && cells[cursor] != " ")) {
      // An underscore struck over a character underlines it.
      cells[cursor] = ch;
    }
    ++cursor;
  }
  for (std::string_view c : cells) out.append(c);
}

}  // namespace

std::string CleanOutsideText(std::string_view s) {
  // Escapes have to go while their ESC bytes are still there; with the controls dropped first, ESC
  // [ 1 m would leave [1m in the text.
  std::string text = StripInvisibleControls(StripTerminalEscapes(s));
  bool plain = true;
  for (size_t i = 0; i < text.size() && plain; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // U+0080 to U+009F are the bytes C2 80 to C2 9F in UTF-8.
    const bool c1 = c == 0xc2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) < 0xa0;
    plain = !(c1 || c == 0x7f || (c < 0x20 && c != '\t' && c != '\n' && c != '\r'));
  }
  if (plain) return text;
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  // A text that ends in a line break makes one last round with an empty line, hence <=. Each line
  // has its own cells, so a backspace cannot reach over a break.
  while (pos <= text.size()) {
    const size_t br = text.find_first_of("\n\r", pos);
    const size_t end = br == std::string::npos ? text.size() : br;
    AppendStruck(out, std::string_view(text).substr(pos, end - pos));
    if (br == std::string::npos) break;
    out += text[br];
    pos = br + 1;
  }
  return out;
}

// The text left on view when each carriage return starts the line afresh, as progress output does:
// "10%\r50%\r" gives 50%. Blank parts at the end are passed over; if all are blank, the first is
// returned.
std::string_view ShownPart(std::string_view line) {
  size_t end = line.size();
  while (true) {
    // With end at 0, end - 1 would wrap around and search the whole line again.
    const size_t cr = end == 0 ? std::string_view::npos : line.rfind('\r', end - 1);
    const size_t begin = cr == std::string_view::npos ? 0 : cr + 1;
    const std::string_view part = line.substr(begin, end - begin);
    if (!TrimSpace(part).empty() || cr == std::string_view::npos) return part;
    end = cr;
  }
}

}  // namespace varnex::sys
