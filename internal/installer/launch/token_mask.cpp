#include "internal/installer/launch/token_mask.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "internal/installer/launch/token_shape.hpp"
#include "internal/sys/process.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

constexpr std::string_view kTokenNames[] = {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN"};
constexpr std::string_view kTokenKeys[] = {"HF_TOKEN=", "HUGGING_FACE_HUB_TOKEN="};
// The markers in the order they are tried: a token that shares a piece of
// kMinKnownToken characters with one takes the next, so no marker ever
// shows a piece of the token it stands for. The last is too short to hold
// one.
constexpr std::string_view kMarkers[] = {kTokenMarker, "[hidden]", "[…]"};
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

// A part of a text, [start, end): an assigned value (its quotes included)
// or what a marker takes the place of.
struct Span {
  size_t start, end;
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

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// True when `a` and `b` have a run of kMinKnownToken characters or more in
// common.
bool SharePiece(std::string_view a, std::string_view b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (IsContinuation(a[i])) continue;
    size_t end = i;
    for (size_t n = 0; end < a.size() && n < kMinKnownToken; ++n) {
      ++end;
      while (end < a.size() && IsContinuation(a[end])) ++end;
      if (n + 1 == kMinKnownToken && b.find(a.substr(i, end - i)) != std::string_view::npos) {
        return true;
      }
    }
  }
  return false;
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

// A run of a View's `flat`, [start, end), and what takes its place.
struct Run {
  size_t start, end;
  std::string_view marker;
};

// `text` with each run of `v.flat` (`v` read from `text`; runs in order of
// their starts) as its marker followed by the line breaks it held. Runs that
// overlap, or meet in one piece of the text (an escape that stands for
// several bytes), go as one, with `shared` as their marker when theirs
// differ. True when there was a run.
bool Splice(std::string& text, const View& v, const std::vector<Run>& runs,
            std::string_view shared) {
  if (runs.empty()) return false;
  struct Taken {
    size_t start, end;
    std::string_view marker;
  };
  std::vector<Taken> spans;
  for (const Run& r : runs) {
    const size_t begin = v.begin[r.start];
    const size_t end = v.end[r.end - 1];
    if (!spans.empty() && begin < spans.back().end) {
      Taken& last = spans.back();
      last.end = std::max(last.end, end);
      if (last.marker != r.marker) last.marker = shared;
    } else {
      spans.push_back({begin, end, r.marker});
    }
  }
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  size_t next_break = 0;
  for (const Taken& s : spans) {
    out.append(text, pos, s.start - pos);
    out.append(s.marker);
    while (next_break < v.breaks.size() && v.breaks[next_break].begin < s.start) ++next_break;
    for (; next_break < v.breaks.size() && v.breaks[next_break].end <= s.end; ++next_break) {
      const View::Piece& b = v.breaks[next_break];
      out.append(text, b.begin, b.end - b.begin);
    }
    pos = s.end;
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
  return true;
}

// A whole form of a token the mask looks for: the token itself (as seen,
// too) or one of its base64 forms.
struct Form {
  // What is looked for: without the form's own line breaks, as the text is
  // read when `joined`; as it stands, breaks and all, when too little is
  // left without them.
  std::string needle;
  bool joined = true;
  std::string_view marker;
};

Form FormOf(std::string_view token, std::string_view marker) {
  Form f;
  f.needle = Read(token, Reading::kAsWritten, true).flat;
  f.joined = f.needle.size() == token.size() || Chars(f.needle) >= kMinKnownToken;
  if (!f.joined) f.needle = std::string(token);
  f.marker = marker;
  return f;
}

// Every occurrence of each form in `text`, as written or escaped, split by
// line breaks (the continuation indented or not), as its marker followed by
// the line breaks it held; occurrences of two forms that overlap go as one,
// with `shared` as their marker when theirs differ. True when one was found.
bool MaskForms(std::string& text, const std::vector<const Form*>& forms, std::string_view shared) {
  bool changed = false;
  for (const bool joined : {true, false}) {
    std::vector<const Form*> these;
    for (const Form* f : forms) {
      if (f->joined == joined) these.push_back(f);
    }
    if (these.empty()) continue;
    auto runs_in = [&](std::string_view flat) {
      std::vector<Run> runs;
      for (const Form* f : these) {
        const std::string& n = f->needle;
        for (size_t at = flat.find(n); at != std::string_view::npos;
             at = flat.find(n, at + n.size())) {
          runs.push_back({at, at + n.size(), f->marker});
        }
      }
      std::sort(runs.begin(), runs.end(),
                [](const Run& a, const Run& b) { return a.start < b.start; });
      return runs;
    };
    auto mask = [&](Reading how) {
      const View v = Read(text, how, joined);
      changed = Splice(text, v, runs_in(v.flat), shared) || changed;
    };
    // As written and on one line, the text is what is searched: a view only
    // when there is something to take out.
    if ((joined && text.find_first_of("\n\r") != std::string::npos) || !runs_in(text).empty()) {
      mask(Reading::kAsWritten);
    }
    // Escapes can only spell a form where the text holds one.
    if (text.find_first_of("\\%") != std::string::npos) mask(Reading::kUnescaped);
    const bool blank = std::any_of(these.begin(), these.end(), [](const Form* f) {
      return f->needle.find(' ') != std::string::npos;
    });
    if (blank && text.find('+') != std::string::npos) mask(Reading::kUnescapedPlus);
  }
  return changed;
}

// The characters before each byte of `text` (and after it), line breaks
// not counted.
std::vector<size_t> CountedChars(std::string_view text) {
  std::vector<size_t> chars(text.size() + 1, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    chars[i + 1] = chars[i] + (!IsContinuation(text[i]) && !IsBreak(text[i]));
  }
  return chars;
}

// A piece of a token's base64 form this long holds at least as many bits
// as kMinKnownToken of its bytes.
constexpr size_t kMinBase64Piece = (8 * kMinKnownToken + 5) / 6;

// The pieces of a token in a text: a suffix automaton of the token's bytes
// tells, for each byte of the text, the longest run ending there that the
// token holds, in one pass over the text. A piece counts from `least`
// characters.
class PieceFinder {
 public:
  explicit PieceFinder(std::string_view token, size_t least = kMinKnownToken) : least_(least) {
    states_.reserve(2 * token.size() + 1);
    edges_.reserve(3 * token.size() + 1);
    states_.push_back({});
    int last = 0;
    for (char ch : token) {
      const auto c = static_cast<unsigned char>(ch);
      const int cur = static_cast<int>(states_.size());
      states_.push_back({states_[last].len + 1, 0, -1});
      int p = last;
      for (; p != -1 && Next(p, c) < 0; p = states_[p].link) AddEdge(p, c, cur);
      if (p != -1) {
        const int q = Next(p, c);
        if (states_[p].len + 1 == states_[q].len) {
          states_[cur].link = q;
        } else {
          const int clone = static_cast<int>(states_.size());
          states_.push_back({states_[p].len + 1, states_[q].link, -1});
          for (int e = states_[q].first; e != -1; e = edges_[e].next) {
            AddEdge(clone, edges_[e].byte, edges_[e].to);
          }
          for (; p != -1 && Next(p, c) == q; p = states_[p].link) SetNext(p, c, clone);
          states_[q].link = clone;
          states_[cur].link = clone;
        }
      }
      last = cur;
    }
  }

  // The runs of `text` (`chars`: CountedChars of it) that are pieces of the
  // token of `least` characters or more (line breaks, which the marker
  // keeps, not counted), each whole characters and as long as it goes, with
  // `marker`; runs that overlap as one.
  std::vector<Run> Runs(std::string_view text, const std::vector<size_t>& chars,
                        std::string_view marker = {}) const {
    std::vector<Run> runs;
    int state = 0;
    size_t len = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      while (state != 0 && Next(state, c) < 0) {
        state = states_[state].link;
        len = static_cast<size_t>(states_[state].len);
      }
      if (const int n = Next(state, c); n >= 0) {
        state = n;
        ++len;
      } else {
        len = 0;
      }
      // A run ends after a whole character and begins with one.
      if (len == 0 || (i + 1 < text.size() && IsContinuation(text[i + 1]))) continue;
      size_t start = i + 1 - len;
      while (start <= i && IsContinuation(text[start])) ++start;
      if (chars[i + 1] - chars[start] < least_) continue;
      if (!runs.empty() && start < runs.back().end) {
        runs.back().end = i + 1;
      } else {
        runs.push_back({start, i + 1, marker});
      }
    }
    return runs;
  }

 private:
  // A state and its transitions, kept as a list through `edges_`.
  struct State {
    int len = 0;
    int link = -1;
    int first = -1;  // its first edge
  };
  struct Edge {
    unsigned char byte;
    int to;
    int next;  // the state's next edge
  };

  int Next(int s, unsigned char c) const {
    for (int e = states_[s].first; e != -1; e = edges_[e].next) {
      if (edges_[e].byte == c) return edges_[e].to;
    }
    return -1;
  }
  void SetNext(int s, unsigned char c, int to) {
    for (int e = states_[s].first; e != -1; e = edges_[e].next) {
      if (edges_[e].byte == c) edges_[e].to = to;
    }
  }
  void AddEdge(int s, unsigned char c, int to) {
    edges_.push_back({c, to, states_[s].first});
    states_[s].first = static_cast<int>(edges_.size()) - 1;
  }

  size_t least_;
  std::vector<State> states_;
  std::vector<Edge> edges_;
};

// A token as the mask looks for it: the token, its marker, and the forms
// and pieces it is known by.
struct Sought {
  std::string token;
  // The token as a reader would see it (sys::CleanOutsideText), when that
  // differs: a text is read that way, so a token with an escape or an
  // invisible character of its own is looked for without it too.
  std::string seen;
  std::string_view marker;
  // The token as it stands, without its own line breaks, and as seen; each
  // when long enough and not the same as another. No marker shares a piece
  // with them.
  std::vector<std::string> sources;
  // The pieces looked for: of the sources, and of the base64 forms (from
  // kMinBase64Piece characters).
  std::vector<PieceFinder> pieces;
  std::vector<std::string> base64;
  // The whole forms looked for: the token, as seen, its base64 forms.
  std::vector<Form> forms;
  bool blank = false;  // it holds a blank, which a form's encoding writes as "+"
};

using SoughtList = std::vector<std::shared_ptr<const Sought>>;

// Every piece of a token of `sought` (kMinKnownToken characters or more,
// kMinBase64Piece of a base64 form), in `text` as written and as escapes
// read (line breaks and the indentation after them left out, and as they
// stand), as the token's marker followed by the line breaks it held. The
// pieces of every token are looked for in the same text, so one that holds
// a piece of another goes whole; runs of two tokens that overlap take
// `shared`. True when one was found.
bool MaskPieces(std::string& text, const SoughtList& sought, std::string_view shared) {
  auto runs_in = [&](std::string_view flat) {
    std::vector<Run> runs;
    const std::vector<size_t> chars = CountedChars(flat);
    for (const auto& s : sought) {
      for (const auto& finder : s->pieces) {
        const std::vector<Run> found = finder.Runs(flat, chars, s->marker);
        runs.insert(runs.end(), found.begin(), found.end());
      }
    }
    std::sort(runs.begin(), runs.end(),
              [](const Run& a, const Run& b) { return a.start < b.start; });
    return runs;
  };
  bool changed = false;
  auto mask = [&](Reading how, bool joined) {
    const View v = Read(text, how, joined);
    changed = Splice(text, v, runs_in(v.flat), shared) || changed;
  };
  if (text.find_first_of("\n\r") != std::string::npos) {
    mask(Reading::kAsWritten, true);
    mask(Reading::kAsWritten, false);
  } else if (!runs_in(text).empty()) {
    // On one line the text is what is searched: a view only when there is
    // something to take out.
    mask(Reading::kAsWritten, false);
  }
  if (text.find_first_of("\\%") != std::string::npos) mask(Reading::kUnescaped, true);
  const bool blank =
      std::any_of(sought.begin(), sought.end(), [](const auto& s) { return s->blank; });
  if (blank && text.find('+') != std::string::npos) mask(Reading::kUnescapedPlus, true);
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

// The base64 forms of `token` (the standard alphabet, and the URL-safe one
// where it differs): for each of the three places it can start in the
// encoded bytes, the characters that only its own bytes decide, without
// those at either end that its neighbours share.
std::vector<std::string> Base64Forms(std::string_view token) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::string> forms;
  for (size_t lead = 0; lead < 3; ++lead) {
    std::string bytes(lead, '\0');
    bytes.append(token);
    bytes.append(2, '\0');
    std::string encoded;
    for (size_t i = 0; i + 3 <= bytes.size(); i += 3) {
      const uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                             static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                             static_cast<unsigned char>(bytes[i + 2]);
      for (int shift = 18; shift >= 0; shift -= 6) encoded += kAlphabet[(group >> shift) & 63];
    }
    // A character holds six bits: the first whose bits are all the
    // token's, up to the last.
    const size_t first = (8 * lead + 5) / 6;
    const size_t last = 8 * (lead + token.size()) / 6;
    if (last <= first) continue;
    std::string form = encoded.substr(first, last - first);
    std::string url = form;
    std::replace(url.begin(), url.end(), '+', '-');
    std::replace(url.begin(), url.end(), '/', '_');
    if (url != form) forms.push_back(std::move(url));
    forms.push_back(std::move(form));
  }
  return forms;
}

// The tokens of `list` that the mask looks for: kMinKnownToken characters
// or more, longest first, each once.
std::vector<std::string_view> Looked(const std::vector<std::string_view>& list) {
  std::vector<std::string_view> tokens;
  for (std::string_view t : list) {
    if (Chars(t) >= kMinKnownToken && std::find(tokens.begin(), tokens.end(), t) == tokens.end()) {
      tokens.push_back(t);
    }
  }
  // A token that holds another goes whole before the shorter one is looked for.
  std::stable_sort(tokens.begin(), tokens.end(),
                   [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  return tokens;
}

std::string_view MarkerForAll(const std::vector<std::string_view>& tokens) {
  for (std::string_view m : kMarkers) {
    if (std::none_of(tokens.begin(), tokens.end(),
                     [m](std::string_view t) { return SharePiece(m, t); })) {
      return m;
    }
  }
  return kMarkers[std::size(kMarkers) - 1];
}

Sought SeekOf(std::string_view token) {
  Sought s;
  s.token = std::string(token);
  s.seen = sys::CleanOutsideText(token);
  if (s.seen == token || Chars(s.seen) < kMinKnownToken) s.seen.clear();
  s.sources = {std::string(token)};
  const std::string joined = Read(token, Reading::kAsWritten, true).flat;
  for (const std::string* form : {&joined, static_cast<const std::string*>(&s.seen)}) {
    if (Chars(*form) >= kMinKnownToken &&
        std::find(s.sources.begin(), s.sources.end(), *form) == s.sources.end()) {
      s.sources.push_back(*form);
    }
  }
  for (const auto& source : s.sources) s.pieces.emplace_back(source);
  s.marker = MarkerForAll(std::vector<std::string_view>(s.sources.begin(), s.sources.end()));
  s.base64 = Base64Forms(token);
  for (const auto& form : s.base64) s.pieces.emplace_back(form, kMinBase64Piece);
  s.forms.push_back(FormOf(token, s.marker));
  if (!s.seen.empty()) s.forms.push_back(FormOf(s.seen, s.marker));
  for (const auto& form : s.base64) s.forms.push_back(FormOf(form, s.marker));
  s.blank = token.find(' ') != std::string_view::npos;
  return s;
}

// What the mask looks for of each token, made once: the tokens of a
// process are few, and a line is masked many times on its way out.
std::shared_ptr<const Sought> SoughtFor(std::string_view token) {
  // Never destroyed, like the registry; the most recent tokens only.
  static std::mutex* mu = new std::mutex;
  static auto* cache = new std::vector<std::shared_ptr<const Sought>>;
  constexpr size_t kKept = 32;
  std::lock_guard<std::mutex> lock(*mu);
  for (const auto& s : *cache) {
    if (s->token == token) return s;
  }
  auto made = std::make_shared<const Sought>(SeekOf(token));
  if (cache->size() == kKept) cache->erase(cache->begin());
  cache->push_back(made);
  return made;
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

bool IsTokenVariable(std::string_view name) {
  return std::find(std::begin(kTokenNames), std::end(kTokenNames), name) != std::end(kTokenNames);
}

bool EnvEntryHoldsToken(std::string_view entry) {
  const size_t eq = entry.find('=');
  if (IsTokenVariable(entry.substr(0, eq))) return true;
  if (eq == std::string_view::npos) return false;
  const std::string_view value = entry.substr(eq + 1);
  if (HasTokenShape(value)) return true;
  const auto known = Snapshot();
  return std::any_of(known->begin(), known->end(), [value](const std::string& token) {
    return value.find(token) != std::string_view::npos;
  });
}

namespace {

// No child the program starts inherits a token from its environment: the
// few that need one (a downloader container's docker client) are handed it,
// and the model server gets it through its file. Set before main, so no
// child is ever started without it.
[[maybe_unused]] const bool kTokensWithheld = [] {
  sys::WithholdFromChildren(EnvEntryHoldsToken);
  return true;
}();

}  // namespace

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
  // What a reader would see of the text is what is looked at: an escape,
  // a backspace or an invisible character inside a token hides nothing.
  std::string out = sys::CleanOutsideText(text);
  const auto known = Snapshot();
  std::vector<std::string_view> listed(known->begin(), known->end());
  listed.insert(listed.end(), extra.begin(), extra.end());
  const std::vector<std::string_view> tokens = Looked(listed);
  if (tokens.empty()) return MaskTokenAssignments(out);
  SoughtList sought;
  sought.reserve(tokens.size());
  for (std::string_view t : tokens) sought.push_back(SoughtFor(t));
  std::vector<std::string_view> every;
  for (const auto& s : sought) every.insert(every.end(), s->sources.begin(), s->sources.end());
  const std::string_view shared = MarkerForAll(every);
  std::vector<const Form*> forms;
  for (const auto& s : sought) {
    for (const Form& f : s->forms) forms.push_back(&f);
  }
  for (int pass = 0;; ++pass) {
    const std::string before = out;
    // Each whole token first, in every form, so that no rule below takes
    // part of one and leaves the rest; then what is left of it in pieces
    // and at its lines' edges, and the values after a token's key.
    MaskForms(out, forms, shared);
    MaskPieces(out, sought, shared);
    for (const auto& s : sought) MaskEdges(out, s->token, s->marker);
    out = MaskTokenAssignments(out);
    if (out == before) return out;
    if (pass + 1 == kMaxPasses) return std::string(shared);
  }
}

std::string_view MarkerFor(const std::vector<std::string>& tokens) {
  return MarkerForAll(Looked(std::vector<std::string_view>(tokens.begin(), tokens.end())));
}

bool ShowsToken(std::string_view text, const std::vector<std::string>& tokens) {
  for (std::string_view t : Looked(std::vector<std::string_view>(tokens.begin(), tokens.end()))) {
    const auto s = SoughtFor(t);
    const std::vector<size_t> chars = CountedChars(text);
    for (const auto& finder : s->pieces) {
      if (!finder.Runs(text, chars).empty()) return true;
    }
    for (const auto& form : s->base64) {
      if (text.find(form) != std::string_view::npos) return true;
    }
  }
  return false;
}

}  // namespace varnex::installer
