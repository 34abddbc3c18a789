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

namespace {

// Where a word of a shell line may be cut and continued on the next line:
// what the shell must read for the cut, and what starts the next line.
struct WordCut {
  size_t at = 0;        // bytes of the word before the cut
  bool quoted = false;  // the cut falls inside single quotes
};

// The last cut of `word` that leaves at most `room` bytes on the line,
// counting what the cut adds there ("\", or "'\" inside single quotes).
// Never inside a character, never between a backslash and what it escapes,
// and never before the first byte. `at` 0 when no cut fits.
WordCut LastCut(std::string_view word, size_t room) {
  WordCut best;
  char quote = 0;
  for (size_t i = 0; i < word.size();) {
    size_t len = 0;
    (void)varnex::sys::DecodeRune(word, i, &len);
    const char c = word[i];
    size_t step = std::max<size_t>(len, 1);
    if (quote == '\'') {
      if (c == '\'') quote = 0;
    } else if (c == '\\' && i + 1 < word.size()) {
      // An escape pair is one piece: the cut never falls between them.
      size_t next = 0;
      (void)varnex::sys::DecodeRune(word, i + 1, &next);
      step = 1 + std::max<size_t>(next, 1);
    } else if (quote == '"') {
      if (c == '"') quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    }
    i += step;
    if (i >= word.size()) break;
    // A cut after byte i: inside single quotes the quote is closed before
    // the backslash and opened again on the next line.
    const bool inSingle = quote == '\'';
    const size_t used = i + (inSingle ? 2 : 1);
    if (used > room) break;
    best = {i, inSingle};
  }
  return best;
}

// The comment of a shell line: from the first word that begins with "#"
// outside quotes to the end. npos when there is none.
size_t CommentStart(std::string_view line) {
  for (std::string_view word : shellWords(line)) {
    if (!word.empty() && word.front() == '#') return static_cast<size_t>(word.data() - line.data());
  }
  return std::string_view::npos;
}

// A comment as "# " lines of at most `limit` bytes after `indent` blanks:
// its words packed, a word wider than a line cut (never inside a
// character); every line is a comment of its own.
std::vector<std::string> CommentLines(std::string_view text, size_t limit, int indent) {
  const size_t room = limit > 3 ? limit - 2 : 1;
  std::vector<std::string> lines;
  std::string line;
  const auto flush = [&] {
    lines.push_back(Indented(indent, line.empty() ? "#" : "# " + line));
    line.clear();
  };
  for (std::string_view word : Words(text)) {
    if (!line.empty() && line.size() + 1 + word.size() > room) flush();
    while (line.empty() && word.size() > room) {
      std::string_view piece = varnex::sys::CutUTF8(word, room);
      if (piece.empty()) piece = word.substr(0, room);
      line = piece;
      flush();
      word.remove_prefix(piece.size());
    }
    if (word.empty()) continue;
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty() || lines.empty()) flush();
  return lines;
}

}  // namespace

std::vector<std::string> wrapCommandLines(std::string_view command, int width, int indent) {
  if (IsBlank(command)) return {Indented(indent, kDash)};
  const size_t limit = WrapLimit(width, indent);
  std::vector<std::string> lines;
  // A comment is never continued: when the line does not fit, the comment
  // stands on "#" lines of its own above the command.
  const std::string_view trimmed = Trim(command);
  if (trimmed.size() <= limit) return {Indented(indent, trimmed)};
  std::string_view code = trimmed;
  if (const size_t hash = CommentStart(trimmed); hash != std::string_view::npos) {
    std::string_view comment = trimmed.substr(hash + 1);
    lines = CommentLines(comment, limit, indent);
    code = Trim(trimmed.substr(0, hash));
    if (code.empty()) return lines;
  }
  const size_t first = lines.size();
  // Continued lines are indented two more, and every line but the last ends
  // in a blank and a backslash.
  const size_t more = limit - 2;
  std::string line;
  // The current line started inside a word (after a cut): it has no indent,
  // since blanks there would split the word.
  bool bare = false;
  const auto roomOf = [&] {
    if (bare) return limit + static_cast<size_t>(std::max(indent, 0));
    return lines.size() == first ? limit : more;
  };
  const auto push = [&](std::string text) {
    const int ind = bare ? 0 : (lines.size() == first ? indent : indent + 2);
    lines.push_back(Indented(ind, text));
    bare = false;
  };
  const std::vector<std::string_view> args = shellWords(code);
  for (size_t a = 0; a < args.size(); a++) {
    std::string word(args[a]);
    // Room kept at the end of a line for " \" while arguments follow.
    const size_t tail = a + 1 < args.size() ? 2 : 0;
    if (!line.empty() && line.size() + 1 + word.size() + tail > roomOf()) {
      // The word goes on a line of its own unless it is too wide even for
      // that, in which case it is cut right here (when some of it fits).
      const bool fitsAlone = word.size() + tail <= more;
      if (fitsAlone || line.size() + 1 + kMinLimit + 1 > roomOf()) {
        push(line + " \\");
        line.clear();
      }
    }
    if (!line.empty()) line += ' ';
    // An argument wider than a line is cut inside: each piece ends in "\",
    // which the shell drops with the line break, and the next piece starts
    // the next line with no indent (inside single quotes the quote is
    // closed before the "\" and opened again after it).
    while (line.size() + word.size() + tail > roomOf()) {
      const WordCut cut = LastCut(word, roomOf() - std::min(line.size(), roomOf()));
      if (cut.at == 0) break;
      push(line + word.substr(0, cut.at) + (cut.quoted ? "'\\" : "\\"));
      line.clear();
      word = (cut.quoted ? "'" : "") + word.substr(cut.at);
      bare = true;
    }
    line += word;
  }
  if (!line.empty() || lines.size() == first) push(line);
  return lines;
}

std::pair<std::string, std::string> splitShellComment(std::string_view line) {
  const size_t hash = CommentStart(line);
  if (hash == std::string_view::npos) return {std::string(Trim(line)), ""};
  return {std::string(Trim(line.substr(0, hash))), std::string(Trim(line.substr(hash + 1)))};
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

std::vector<std::string> labelledNameLines(std::string_view label, std::string_view name, int width,
                                           int indent) {
  width = std::max(width, 1);
  const std::string shown = IsBlank(name) ? std::string("—") : std::string(name);
  const std::string line = std::string(label) + " " + shown;
  if (style::Width(line) <= width) return {line};
  indent = std::clamp(indent, 0, width - 1);
  const int room = width - indent;
  const std::string prefix(static_cast<size_t>(indent), ' ');
  std::vector<std::string> out{std::string(label)};
  std::string_view rest = shown;
  while (!rest.empty()) {
    // As many whole characters as the room holds; at least one.
    size_t cut = 0;
    int cells = 0;
    for (size_t i = 0; i < rest.size();) {
      size_t len = 0;
      const int w = style::RuneWidth(varnex::sys::DecodeRune(rest, i, &len));
      if (cells + w > room && cut > 0) break;
      cells += w;
      i += std::max<size_t>(len, 1);
      cut = i;
    }
    out.push_back(prefix + std::string(rest.substr(0, cut)));
    rest.remove_prefix(cut);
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
