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

// `line` (cleaned) with the end of a known token at its start (after its
// blanks) as the marker, when the line before (cleaned) ends with that
// token's beginning: together they spell the whole token, however short
// either part. nullopt when no token is split so.
std::optional<std::string> SplitTokenEnd(std::string_view before, std::string_view line,
                                         const std::vector<std::string>& tokens) {
  const std::string prev(sys::TrimRight(before, " \t\r"));
  const size_t lead = line.find_first_not_of(" \t");
  if (lead == std::string_view::npos) return std::nullopt;
  for (const auto& t : tokens) {
    if (t.size() < kMinKnownToken) continue;
    for (size_t k = 1; k < t.size(); ++k) {
      const std::string_view head = std::string_view(t).substr(0, k);
      const std::string_view tail = std::string_view(t).substr(k);
      if (std::string_view(prev).ends_with(head) && line.substr(lead).starts_with(tail)) {
        return std::string(line.substr(0, lead)) + std::string(MarkerFor(tokens)) +
               std::string(line.substr(lead + tail.size()));
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::string OutsideLineMask::operator()(std::string_view line) {
  std::vector<std::string> tokens = KnownTokens();
  tokens.insert(tokens.end(), extra_.begin(), extra_.end());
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

}  // namespace varnex::installer
