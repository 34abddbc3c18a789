#include "uikit/layout/lines.hpp"

#include <algorithm>

#include "internal/sys/text.hpp"
#include "uikit/style/text.hpp"

namespace uikit::layout {
namespace {

constexpr std::string_view kDash = "—";
constexpr size_t kMinLimit = 8;
constexpr size_t kChecksumBytes = 16;

// The words of `s`: the pieces between runs of white space.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    const bool space = varnex::sys::IsUnicodeSpace(varnex::sys::DecodeRune(s, i, &len));
    if (space && start != std::string_view::npos) {
      words.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

std::string_view Trim(std::string_view s) {
  // Leading white space: runes from the front.
  size_t begin = 0;
  while (begin < s.size()) {
    size_t len = 0;
    if (!varnex::sys::IsUnicodeSpace(varnex::sys::DecodeRune(s, begin, &len))) break;
    begin += len;
  }
  // Trailing white space: find the end of the last non-space rune.
  size_t end = begin;
  for (size_t i = begin; i < s.size();) {
    size_t len = 0;
    const bool space = varnex::sys::IsUnicodeSpace(varnex::sys::DecodeRune(s, i, &len));
    i += len;
    if (!space) end = i;
  }
  return s.substr(begin, end - begin);
}

bool IsBlank(std::string_view s) { return Trim(s).empty(); }

size_t WrapLimit(int width, int indent) {
  const int limit = width - indent;
  return std::max(static_cast<size_t>(std::max(limit, 0)), kMinLimit);
}

std::string Indented(int indent, std::string_view text) {
  std::string line(static_cast<size_t>(std::max(indent, 0)), ' ');
  line += text;
  return line;
}

}  // namespace

std::vector<std::string> wrapTextLines(std::string_view text, int width, int indent) {
  const std::vector<std::string_view> words = Words(text);
  if (words.empty()) return {Indented(indent, kDash)};
  const size_t limit = WrapLimit(width, indent);
  std::vector<std::string> lines;
  std::string current;
  for (std::string_view word : words) {
    if (current.empty()) {
      current = word;
    } else if (current.size() + 1 + word.size() > limit) {
      lines.push_back(Indented(indent, current));
      current = word;
    } else {
      current += ' ';
      current += word;
    }
  }
  lines.push_back(Indented(indent, current));
  return lines;
}

std::vector<std::string> wrapValueLines(std::string_view value, int width, int indent) {
  if (value.empty()) return {Indented(indent, kDash)};
  const size_t limit = WrapLimit(width, indent);
  std::vector<std::string> lines;
  while (value.size() > limit) {
    // Cut at a character boundary, never inside a character. The limit is
    // at least 8 bytes and a character at most 4, so a piece is never empty
    // for UTF-8; the plain byte cut stays as a guard for anything else.
    std::string_view piece = varnex::sys::CutUTF8(value, limit);
    if (piece.empty()) piece = value.substr(0, limit);
    lines.push_back(Indented(indent, piece));
    value.remove_prefix(piece.size());
  }
  lines.push_back(Indented(indent, value));
  return lines;
}

namespace {

// The arguments of a shell line as written: runs between blanks outside
// quotes, quotes and backslashes kept.
std::vector<std::string_view> shellWords(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') i++;
    if (i >= line.size()) break;
    const size_t start = i;
    char quote = 0;
    for (; i < line.size(); i++) {
      const char c = line[i];
      if (quote) {
        if (c == '\\' && quote == '"' && i + 1 < line.size()) {
          i++;
        } else if (c == quote) {
          quote = 0;
        }
      } else if (c == '\\' && i + 1 < line.size()) {
        i++;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == ' ') {
        break;
      }
    }
    words.push_back(line.substr(start, i - start));
  }
  return words;
}

}  // namespace

std::vector<std::string> wrapCommandLines(std::string_view command, int width, int indent) {
  if (IsBlank(command)) return {Indented(indent, kDash)};
  const size_t limit = WrapLimit(width, indent);
  // Continued lines are indented two more, and every line but the last ends
  // in a blank and a backslash.
  const size_t more = limit > 10 ? limit - 2 : limit;
  std::vector<std::string> lines;
  std::string line;
  const auto flush = [&](bool last) {
    const int ind = lines.empty() ? indent : indent + 2;
    lines.push_back(Indented(ind, last ? line : line + " \\"));
    line.clear();
  };
  for (std::string_view word : shellWords(command)) {
    const size_t room = (lines.empty() ? limit : more) - 2;
    if (!line.empty() && line.size() + 1 + word.size() > room) flush(false);
    if (!line.empty()) line += ' ';
    // A single argument wider than a line stands alone and is cut by bytes:
    // no blank may enter it.
    while (line.empty() && word.size() > (lines.empty() ? limit : more) - 2) {
      std::string_view piece = varnex::sys::CutUTF8(word, (lines.empty() ? limit : more) - 2);
      if (piece.empty()) piece = word.substr(0, (lines.empty() ? limit : more) - 2);
      lines.push_back(Indented(lines.empty() ? indent : indent + 2, piece));
      word.remove_prefix(piece.size());
    }
    line += word;
  }
  if (!line.empty() || lines.empty()) flush(true);
  return lines;
}

std::vector<std::string> fitLine(std::string_view line, int width) {
  width = std::max(width, 1);
  if (line.find('\x1b') != std::string_view::npos || style::Width(line) <= width) {
    return {std::string(line)};
  }
  size_t lead = 0;
  while (lead < line.size() && line[lead] == ' ') lead++;
  int cont = static_cast<int>(lead) + 2;
  if (cont > width / 2) cont = std::min(static_cast<int>(lead), width / 2);
  std::vector<std::string> out;
  std::string_view rest = line;
  // Blanks before this byte of the first piece are its indent, not a break.
  size_t keep = lead;
  while (!rest.empty()) {
    const bool first = out.empty();
    int indent = first ? 0 : cont;
    // A character wider than the room after the indent takes the room of
    // the indent.
    size_t len0 = 0;
    const int w0 = style::RuneWidth(varnex::sys::DecodeRune(rest, 0, &len0));
    if (width - indent < w0) indent = std::max(width - w0, 0);
    const int room = std::max(width - indent, 1);
    const std::string prefix(static_cast<size_t>(indent), ' ');
    if (style::Width(rest) <= room) {
      out.push_back(prefix + std::string(rest));
      break;
    }
    size_t blank = std::string_view::npos;  // the last blank that fits
    size_t cut = 0;                         // the end of what fits
    int cells = 0;
    for (size_t i = 0; i < rest.size();) {
      size_t len = 0;
      const char32_t r = varnex::sys::DecodeRune(rest, i, &len);
      if (r == U' ' && i > keep) blank = i;
      cells += style::RuneWidth(r);
      if (cells > room) break;
      i += len;
      cut = i;
    }
    std::string_view piece;
    std::string_view next;
    if (blank != std::string_view::npos) {
      piece = rest.substr(0, blank);
      while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
      next = rest.substr(blank);
      while (!next.empty() && next.front() == ' ') next.remove_prefix(1);
    } else {
      // A word wider than the room: at least one character per piece.
      if (cut == 0) {
        size_t len = 0;
        (void)varnex::sys::DecodeRune(rest, 0, &len);
        cut = std::max<size_t>(len, 1);
      }
      piece = rest.substr(0, cut);
      next = rest.substr(cut);
    }
    out.push_back(prefix + std::string(piece));
    rest = next;
    keep = 0;
  }
  return out;
}

std::vector<std::string> recentResultLines(std::string_view text) {
  std::vector<std::string> lines;
  if (IsBlank(text)) return lines;
  size_t start = 0;
  while (true) {
    const size_t nl = text.find('\n', start);
    std::string_view piece =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!IsBlank(piece)) lines.emplace_back(piece);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::vector<std::string> lastLines(const std::vector<std::string>& lines, int n) {
  size_t end = lines.size();
  while (end > 0 && IsBlank(lines[end - 1])) --end;
  if (n <= 0) return {};
  const size_t keep = std::min(end, static_cast<size_t>(n));
  return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(end - keep),
                                  lines.begin() + static_cast<std::ptrdiff_t>(end));
}

std::string checksumPrefix(std::string_view sum) {
  sum = Trim(sum);
  if (sum.empty()) return std::string(kDash);
  if (sum.size() <= kChecksumBytes) return std::string(sum);
  std::string out(varnex::sys::CutUTF8(sum, kChecksumBytes));
  out += "…";
  return out;
}

std::string orDash(std::string_view s) {
  if (IsBlank(s)) return std::string(kDash);
  return std::string(s);
}

}  // namespace uikit::layout
