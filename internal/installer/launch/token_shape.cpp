#include "internal/installer/launch/token_shape.hpp"

#include <optional>
#include <tuple>
#include <utility>

#include "internal/installer/launch/token_mask.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {

namespace {

bool AsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The next word shaped like a token at or after `pos`: where it starts and
// where it ends; npos when there is none. What stands before "hf_" does not
// count: an encoded separator ("%3D", "\u003d", "%22") ends in a letter or
// a digit, and a token glued to a word is a token all the same.
std::pair<size_t, size_t> NextTokenShape(std::string_view text, size_t pos) {
  for (size_t at = text.find("hf_", pos); at != std::string_view::npos;
       at = text.find("hf_", at + 1)) {
    size_t end = at + 3;
    while (end < text.size() && AsciiAlnum(text[end])) ++end;
    if (end - at - 3 >= kTokenShapeMin) return {at, end};
  }
  return {std::string_view::npos, std::string_view::npos};
}

}  // namespace

std::string MaskTokenShapes(std::string_view text) {
  std::string out;
  size_t pos = 0;
  for (auto [at, end] = NextTokenShape(text, 0); at != std::string_view::npos;
       std::tie(at, end) = NextTokenShape(text, pos)) {
    out.append(text.substr(pos, at - pos));
    out.append(kTokenMarker);
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

bool HasTokenShape(std::string_view text) {
  return NextTokenShape(text, 0).first != std::string_view::npos;
}

std::string MaskOutsideText(std::string_view text, const std::vector<std::string>& extra) {
  // Cleaned first, so an escape inside a token-shaped word keeps no part of
  // it apart; the known tokens after, so a marker that joins their pieces
  // is looked at too.
  return MaskTokens(MaskTokenShapes(sys::CleanOutsideText(text)), extra);
}

OutsideLineMask::OutsideLineMask(std::vector<std::string> extra) : extra_(std::move(extra)) {}

namespace {

// Where a known token is split between the end of `before` (cleaned, its
// trailing blanks aside) and the start of `line` (cleaned, after its
// blanks): the lengths of the two parts and the blanks `line` starts with;
// together they spell the whole token, however short either part. nullopt
// when no token is split so.
struct TokenSplit {
  size_t head;  ///< the token's characters at the end of `before`
  size_t tail;  ///< the rest, at the start of `line`
  size_t lead;  ///< the blanks before the rest
};
std::optional<TokenSplit> FindTokenSplit(std::string_view before, std::string_view line,
                                         const std::vector<std::string>& tokens) {
  const std::string_view prev = sys::TrimRight(before, " \t\r");
  const size_t lead = line.find_first_not_of(" \t");
  if (lead == std::string_view::npos) return std::nullopt;
  for (const auto& t : tokens) {
    if (t.size() < kMinKnownToken) continue;
    for (size_t k = 1; k < t.size(); ++k) {
      const std::string_view head = std::string_view(t).substr(0, k);
      const std::string_view tail = std::string_view(t).substr(k);
      if (prev.ends_with(head) && line.substr(lead).starts_with(tail)) {
        return TokenSplit{k, tail.size(), lead};
      }
    }
  }
  return std::nullopt;
}

// `line` (cleaned) with the end of a known token at its start (after its
// blanks) as the marker, when the line before (cleaned) ends with that
// token's beginning. nullopt when no token is split so.
std::optional<std::string> SplitTokenEnd(std::string_view before, std::string_view line,
                                         const std::vector<std::string>& tokens) {
  const auto split = FindTokenSplit(before, line, tokens);
  if (!split) return std::nullopt;
  return std::string(line.substr(0, split->lead)) + std::string(MarkerFor(tokens)) +
         std::string(line.substr(split->lead + split->tail));
}

std::vector<std::string> WithExtra(const std::vector<std::string>& extra) {
  std::vector<std::string> tokens = KnownTokens();
  tokens.insert(tokens.end(), extra.begin(), extra.end());
  return tokens;
}

}  // namespace

std::string OutsideLineMask::operator()(std::string_view line) {
  const std::vector<std::string> tokens = WithExtra(extra_);
  if (auto split = SplitTokenEnd(sys::CleanOutsideText(previous_), sys::CleanOutsideText(line),
                                 tokens)) {
    previous_.assign(line);
    return MaskOutsideText(*split, extra_);
  }
  // The line is masked with the one before it and cut back out: the mask
  // keeps every line break of the text (a token it hides leaves its breaks
  // after the marker), so the last line of the pair is this one's.
  std::string pair = previous_;
  pair += '\n';
  pair.append(line);
  previous_.assign(line);
  const std::string masked = MaskOutsideText(pair, extra_);
  const size_t nl = masked.rfind('\n');
  // A pair the mask could only give as its marker alone has no break left.
  if (nl == std::string::npos) return masked;
  std::string shown = masked.substr(nl + 1);
  // The end of a token begun on the line before went with that line's
  // marker: this line shows a marker where it stood.
  const std::string cleaned = sys::CleanOutsideText(line);
  if (shown.size() < cleaned.size() && cleaned.ends_with(shown)) {
    shown.insert(0, MarkerFor(tokens));
  }
  return shown;
}

std::vector<std::string> MaskOutsideLines(const std::vector<std::string>& lines,
                                          std::string_view before,
                                          const std::vector<std::string>& extra) {
  OutsideLineMask mask(extra);
  (void)mask(before);
  const std::vector<std::string> tokens = WithExtra(extra);
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string shown = mask(lines[i]);
    // A token's beginning too short to be a piece of it by itself, which
    // the next line goes on with: the marker in its place.
    if (i + 1 < lines.size()) {
      const std::string cleaned = sys::CleanOutsideText(lines[i]);
      const auto split = FindTokenSplit(cleaned, sys::CleanOutsideText(lines[i + 1]), tokens);
      const std::string_view ends = sys::TrimRight(cleaned, " \t\r");
      const size_t kept = sys::TrimRight(shown, " \t\r").size();
      if (split && std::string_view(shown).substr(0, kept).ends_with(
                       ends.substr(ends.size() - split->head))) {
        shown = shown.substr(0, kept - split->head) + std::string(MarkerFor(tokens)) +
                shown.substr(kept);
      }
    }
    out.push_back(std::move(shown));
  }
  return out;
}

}  // namespace varnex::installer
