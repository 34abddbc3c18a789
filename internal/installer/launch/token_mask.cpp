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

// Every occurrence of `token` in `text`, line breaks between its characters
// allowed, as `marker` followed by the line breaks it held. True when one
// was found.
bool MaskWhole(std::string& text, std::string_view token, std::string_view marker) {
  // A token that holds line breaks itself is looked for without them, as the
  // text is; only when too little is left without them is it looked for as
  // it stands, breaks and all.
  std::string needle;
  for (char c : token) {
    if (!IsBreak(c)) needle += c;
  }
  const bool as_it_stands = needle.size() != token.size() && Chars(needle) < kMinKnownToken;
  if (as_it_stands) needle = token;
  // The text without its line breaks (or, for a token looked for as it
  // stands, whole), and where each of its bytes stands.
  std::string flat;
  std::vector<size_t> at;
  flat.reserve(text.size());
  at.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (!as_it_stands && IsBreak(text[i])) continue;
    flat += text[i];
    at.push_back(i);
  }
  size_t found = flat.find(needle);
  if (found == std::string::npos) return false;
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (; found != std::string::npos; found = flat.find(needle, found + needle.size())) {
    const size_t begin = at[found];
    const size_t end = at[found + needle.size() - 1] + 1;
    out.append(text, pos, begin - pos);
    out.append(marker);
    for (size_t i = begin; i < end; ++i) {
      if (IsBreak(text[i])) out += text[i];
    }
    pos = end;
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
  return true;
}

// On every line of `text`: the end of `token` at the line's start and its
// beginning at the line's end, when long enough, as `marker`. True when one
// was found.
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
    size_t head = 0;
    for (size_t n = std::min(line.size(), token.size() - 1); n >= least; --n) {
      if (line.substr(0, n) == token.substr(token.size() - n)) {
        head = n;
        break;
      }
    }
    size_t tail = 0;
    for (size_t n = std::min(line.size() - head, token.size() - 1); n >= least; --n) {
      if (line.substr(line.size() - n) == token.substr(0, n)) {
        tail = n;
        break;
      }
    }
    if (head > 0) out.append(marker);
    out.append(line.substr(head, line.size() - head - tail));
    if (tail > 0) out.append(marker);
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
