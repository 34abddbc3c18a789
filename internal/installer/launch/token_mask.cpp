#include "internal/installer/launch/token_mask.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

constexpr std::string_view kTokenNames[] = {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN"};
constexpr std::string_view kTokenKeys[] = {"HF_TOKEN=", "HUGGING_FACE_HUB_TOKEN="};
constexpr std::string_view kHiddenMarker = "[hidden]";
// A text whose masking keeps making a token again is given up on after this
// many passes and hidden whole.
constexpr int kMaxPasses = 16;

size_t Chars(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The tokens known to the process. Never destroyed, so a thread that masks
// while the process exits still finds it.
struct Registry {
  std::mutex mu;
  std::shared_ptr<const std::vector<std::string>> tokens =
      std::make_shared<const std::vector<std::string>>();
};

Registry& Known() {
  static Registry* registry = new Registry;
  return *registry;
}

std::shared_ptr<const std::vector<std::string>> Snapshot() {
  Registry& r = Known();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.tokens;
}

bool ValueEnds(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'';
}

struct Span {
  size_t start, end;  // of the value, quotes included
};

// The value of every token assignment in `text`: a quoted one through its
// closing quote (or the end), else up to the first blank, tab, LF, CR or
// quote. In the order of the keys, not of the text.
std::vector<Span> AssignedValues(std::string_view text) {
  std::vector<Span> spans;
  for (std::string_view key : kTokenKeys) {
    for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
      const size_t v = at + key.size();
      size_t end = v;
      if (v < text.size() && (text[v] == '"' || text[v] == '\'')) {
        const size_t close = text.find(text[v], v + 1);
        end = close == std::string_view::npos ? text.size() : close + 1;
      } else {
        while (end < text.size() && !ValueEnds(text[end])) ++end;
      }
      spans.push_back({v, end});
    }
  }
  return spans;
}

std::string_view MarkerFor(std::string_view token) {
  return kTokenMarker.find(token) == std::string_view::npos ? kTokenMarker : kHiddenMarker;
}

bool IsBreak(char c) { return c == '\n' || c == '\r'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// How a text is read while a token is looked for in it.
enum class Reading {
  kAsWritten,  // byte by byte
  // Escapes read as what they stand for: JSON's (\" \\ \/ \b \f \n \r \t
  // and \uXXXX, surrogate pairs included) and percent-encoding's (%XX in
  // either case).
  kUnescaped,
  // The same, with "+" read as a blank, as a form's encoding writes one.
  kUnescapedPlus,
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The number that `n` hex digits at `s[i]` spell; -1 when they do not.
long Hex(std::string_view s, size_t i, size_t n) {
  if (i + n > s.size()) return -1;
  long v = 0;
  for (size_t k = i; k < i + n; ++k) {
    const int d = HexDigit(s[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// What the piece of `s` at `i` stands for, read as `how`: its bytes into
// `bytes`, and its length in `s`.
size_t ReadPiece(std::string_view s, size_t i, Reading how, std::string& bytes) {
  bytes.clear();
  const char c = s[i];
  if (how != Reading::kAsWritten) {
    if (c == '\\' && i + 1 < s.size()) {
      static constexpr std::string_view kFrom = "\"\\/bfnrt";
      static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
      if (const size_t k = kFrom.find(s[i + 1]); k != std::string_view::npos) {
        bytes += kTo[k];
        return 2;
      }
      if (s[i + 1] == 'u') {
        long cp = Hex(s, i + 2, 4);
        size_t len = 6;
        if (cp >= 0xD800 && cp < 0xDC00 && s.substr(i + 6, 2) == "\\u") {
          const long low = Hex(s, i + 8, 4);
          if (low >= 0xDC00 && low < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            len = 12;
          }
        }
        // A surrogate left alone stands for no character: read as written.
        if (cp >= 0 && !(cp >= 0xD800 && cp < 0xE000)) {
          sys::AppendRune(bytes, static_cast<char32_t>(cp));
          return len;
        }
      }
    }
    if (c == '%') {
      if (const long b = Hex(s, i + 1, 2); b >= 0) {
        bytes += static_cast<char>(b);
        return 3;
      }
    }
    if (c == '+' && how == Reading::kUnescapedPlus) {
      bytes += ' ';
      return 1;
    }
  }
  bytes += c;
  return 1;
}

// A text as read for a search: the bytes it stands for, where each of them
// stands in the text, and where its line breaks stand.
struct View {
  std::string flat;
  std::vector<size_t> begin, end;  // of the piece each byte of `flat` comes from
  struct Piece {
    size_t begin, end;
  };
  std::vector<Piece> breaks;  // the line breaks, in order
};

// `text` read as `how`. With `joined`, line breaks and the blanks that
// indent the line after one are left out of `flat`, so that a token split
// over lines, its continuation indented, reads whole.
View Read(std::string_view text, Reading how, bool joined) {
  View v;
  v.flat.reserve(text.size());
  v.begin.reserve(text.size());
  v.end.reserve(text.size());
  std::string bytes;
  bool after_break = false;
  for (size_t i = 0; i < text.size();) {
    const size_t len = ReadPiece(text, i, how, bytes);
    const bool line_break = bytes.size() == 1 && IsBreak(bytes[0]);
    if (line_break) v.breaks.push_back({i, i + len});
    if (joined && line_break) {
      after_break = true;
    } else if (!(joined && after_break && bytes.size() == 1 && IsBlank(bytes[0]))) {
      after_break = false;
      for (char b : bytes) {
        v.flat += b;
        v.begin.push_back(i);
        v.end.push_back(i + len);
      }
    }
    i += len;
  }
  return v;
}

// Every occurrence of `needle` in `text` read as `how` (`joined` as for
// Read), as `marker` followed by the line breaks it held. True when one was
// found.
bool MaskRead(std::string& text, std::string_view needle, std::string_view marker, Reading how,
              bool joined) {
  const View v = Read(text, how, joined);
  size_t found = v.flat.find(needle);
  if (found == std::string::npos) return false;
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  size_t next_break = 0;
  bool changed = false;
  for (; found != std::string::npos; found = v.flat.find(needle, found + 1)) {
    const size_t begin = v.begin[found];
    const size_t end = v.end[found + needle.size() - 1];
    // One escape can stand for several bytes: a match that begins in the
    // piece the last one ended in is part of it.
    if (begin < pos) continue;
    out.append(text, pos, begin - pos);
    out.append(marker);
    while (next_break < v.breaks.size() && v.breaks[next_break].begin < begin) ++next_break;
    for (; next_break < v.breaks.size() && v.breaks[next_break].end <= end; ++next_break) {
      const View::Piece& b = v.breaks[next_break];
      out.append(text, b.begin, b.end - b.begin);
    }
    pos = end;
    changed = true;
    found += needle.size() - 1;
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
  return changed;
}

// Every occurrence of `token` in `text`, as written or escaped, split by
// line breaks (the continuation indented or not), as `marker` followed by
// the line breaks it held. True when one was found.
bool MaskWhole(std::string& text, std::string_view token, std::string_view marker) {
  // A token that holds line breaks itself is looked for without them, as the
  // text is; only when too little is left without them is it looked for as
  // it stands, breaks and all.
  const std::string needle = Read(token, Reading::kAsWritten, true).flat;
  const bool joined = needle.size() == token.size() || Chars(needle) >= kMinKnownToken;
  const std::string_view want = joined ? std::string_view(needle) : token;
  bool changed = MaskRead(text, want, marker, Reading::kAsWritten, joined);
  // Escapes can only spell the token where the text holds one.
  if (text.find_first_of("\\%") != std::string::npos) {
    changed = MaskRead(text, want, marker, Reading::kUnescaped, joined) || changed;
  }
  if (want.find(' ') != std::string_view::npos && text.find('+') != std::string::npos) {
    changed = MaskRead(text, want, marker, Reading::kUnescapedPlus, joined) || changed;
  }
  return changed;
}

// On every line of `text`: the end of `token` at the line's start and its
// beginning at the line's end, when long enough, as `marker`; the blanks
// that indent the line or trail it do not count. True when one was found.
bool MaskEdges(std::string& text, std::string_view token, std::string_view marker) {
  const size_t least = std::min(kMinKnownToken, (token.size() + 1) / 2);
  if (least == 0 || token.size() < 2) return false;
  std::string out;
  out.reserve(text.size());
  bool changed = false;
  size_t pos = 0;
  for (;;) {
    const size_t nl = text.find('\n', pos);
    std::string_view line(text.data() + pos, (nl == std::string::npos ? text.size() : nl) - pos);
    std::string_view cr;
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
      cr = "\r";
    }
    size_t lead = 0;
    while (lead < line.size() && IsBlank(line[lead])) ++lead;
    size_t trail = line.size();
    while (trail > lead && IsBlank(line[trail - 1])) --trail;
    const std::string_view core = line.substr(lead, trail - lead);
    size_t head = 0;
    for (size_t n = std::min(core.size(), token.size() - 1); n >= least; --n) {
      if (core.substr(0, n) == token.substr(token.size() - n)) {
        head = n;
        break;
      }
    }
    size_t tail = 0;
    for (size_t n = std::min(core.size() - head, token.size() - 1); n >= least; --n) {
      if (core.substr(core.size() - n) == token.substr(0, n)) {
        tail = n;
        break;
      }
    }
    out.append(line.substr(0, lead));
    if (head > 0) out.append(marker);
    out.append(core.substr(head, core.size() - head - tail));
    if (tail > 0) out.append(marker);
    out.append(line.substr(trail));
    changed = changed || head > 0 || tail > 0;
    out.append(cr);
    if (nl == std::string::npos) break;
    out += '\n';
    pos = nl + 1;
  }
  if (changed) text = std::move(out);
  return changed;
}

}  // namespace

void RememberToken(std::string_view value) {
  const std::string token(sys::TrimSpace(value));
  if (Chars(token) < kMinKnownToken) return;
  Registry& r = Known();
  std::lock_guard<std::mutex> lock(r.mu);
  if (std::find(r.tokens->begin(), r.tokens->end(), token) != r.tokens->end()) return;
  auto next = std::make_shared<std::vector<std::string>>(*r.tokens);
  next->push_back(token);
  r.tokens = std::move(next);
}

void RememberEnvTokens(const std::function<std::string(std::string_view)>& getenv) {
  if (!getenv) return;
  for (std::string_view name : kTokenNames) RememberToken(getenv(name));
}

void RememberAssignedTokens(std::string_view text) {
  for (const Span& s : AssignedValues(text)) {
    std::string_view value = text.substr(s.start, s.end - s.start);
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
      value.remove_prefix(1);
      if (!value.empty() && value.back() == text[s.start]) value.remove_suffix(1);
    }
    RememberToken(value);
  }
}

void RememberProfileTokens(const ProfileEnv& env) {
  for (const auto& [key, value] : env) {
    for (std::string_view name : kTokenNames) {
      if (key == name) RememberToken(value);
    }
    RememberAssignedTokens(value);
  }
}

std::vector<std::string> KnownTokens() { return *Snapshot(); }

std::string MaskTokenAssignments(std::string_view text) {
  std::vector<Span> spans = AssignedValues(text);
  if (spans.empty()) return std::string(text);
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.start < b.start; });
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t i = 0; i < spans.size();) {
    size_t start = spans[i].start;
    size_t end = spans[i].end;
    for (++i; i < spans.size() && spans[i].start <= end; ++i) end = std::max(end, spans[i].end);
    out.append(text.substr(pos, start - pos));
    out.append(kTokenMarker);
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

std::string MaskTokens(std::string_view text, const std::vector<std::string>& extra) {
  std::string out = MaskTokenAssignments(text);
  const auto known = Snapshot();
  std::vector<std::string_view> tokens;
  for (const auto* list : {known.get(), &extra}) {
    for (const auto& t : *list) {
      if (Chars(t) >= kMinKnownToken) tokens.emplace_back(t);
    }
  }
  if (tokens.empty()) return out;
  // A token that holds another goes whole before the shorter one is looked for.
  std::sort(tokens.begin(), tokens.end(),
            [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  for (int pass = 0;; ++pass) {
    bool changed = false;
    for (std::string_view t : tokens) changed = MaskWhole(out, t, MarkerFor(t)) || changed;
    for (std::string_view t : tokens) changed = MaskEdges(out, t, MarkerFor(t)) || changed;
    if (!changed) return out;
    if (pass + 1 == kMaxPasses) return std::string(MarkerFor(tokens.front()));
  }
}

}  // namespace varnex::installer
