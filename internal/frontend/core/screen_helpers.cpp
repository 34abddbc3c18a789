#include "internal/frontend/core/screen_helpers.hpp"

#include <utf8proc.h>

#include <algorithm>

#include "internal/installer/images/imageref.hpp"
#include "internal/installer/launch/token_mask.hpp"
#include "internal/installer/launch/token_shape.hpp"
#include "internal/sys/text.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

std::string safeText(std::string_view s, bool keepNewlines) {
  // Cleaned as MaskTokens cleans before the rest of the drawing rules, so
  // nothing the terminal would not show keeps a token in one piece apart.
  // A word shaped like a token goes too: the screens show profile values
  // and files that may hold a token the program does not know.
  return installer::MaskTokens(
      installer::MaskTokenShapes(sys::SanitizeText(sys::CleanOutsideText(s), keepNewlines)));
}

bool isPrintableKey(const std::string& key) {
  if (key.empty() || !sys::ValidUTF8(key)) return false;
  size_t len = 0;
  const char32_t r = sys::DecodeRune(key, 0, &len);
  if (len != key.size()) return false;
  return sys::IsPrint(r);
}

void eraseLastRune(std::string& input) {
  // The last character as runeCount counts it and the screen draws it: a
  // whole UTF-8 sequence, or one byte that is not part of a valid one.
  size_t last = 0;
  for (size_t i = 0; i < input.size();) {
    size_t len = 0;
    sys::DecodeRune(input, i, &len);
    last = i;
    i += len == 0 ? 1 : len;
  }
  input.erase(last);
}

bool editTextInput(std::string& input, const std::string& key, size_t limitBytes) {
  if (key == "backspace") {
    eraseLastRune(input);
    return true;
  }
  if (key == "ctrl+u") {
    input.clear();
    return true;
  }
  if (!isPrintableKey(key)) return false;
  if (input.size() < limitBytes) input += key;
  return true;
}

size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); n++) {
    size_t len = 0;
    sys::DecodeRune(s, i, &len);
    i += len == 0 ? 1 : len;
  }
  return n;
}

TextEdit editTextRunes(std::string& input, const std::string& key, size_t maxRunes) {
  if (key == "backspace") {
    eraseLastRune(input);
    return TextEdit::kEdited;
  }
  if (key == "ctrl+u") {
    input.clear();
    return TextEdit::kEdited;
  }
  if (!isPrintableKey(key)) return TextEdit::kNotEdit;
  // The cap is checked before the append, so the limit holds in characters.
  if (runeCount(input) >= maxRunes) return TextEdit::kCapped;
  input += key;
  return TextEdit::kEdited;
}

Hints withPair(Hints hints) {
  hints.push_back({"?", "help"});
  hints.push_back({"q", "quit"});
  return hints;
}

namespace {

constexpr std::string_view kMoreRowsTail = " more; a shows all)";

}  // namespace

std::string moreRowsLine(size_t n, int indent) {
  return std::string(static_cast<size_t>(std::max(indent, 0)), ' ') + "…(" + std::to_string(n) +
         std::string(kMoreRowsTail);
}

bool isMoreRowsLine(std::string_view line) {
  return line.find(kMoreRowsTail) != std::string_view::npos &&
         line.find("…(") != std::string_view::npos;
}

Lines cutRows(Lines rows, size_t cap, bool all, int indent) {
  if (all || rows.size() <= cap) return rows;
  const size_t left = rows.size() - cap;
  rows.resize(cap);
  rows.push_back(moreRowsLine(left, indent));
  return rows;
}

ResultKey resultKeyOf(const std::string& key) {
  if (key == "r") return ResultKey::kAgain;
  if (key == "esc" || key == "backspace") return ResultKey::kBack;
  return ResultKey::kNone;
}

Hints resultHints(const std::string& again) {
  Hints h;
  if (!again.empty()) h.push_back({"r", again});
  h.push_back({"esc", "back"});
  return withPair(std::move(h));
}

Hints inputHints(const std::string& what, const std::string& enter, const std::string& esc) {
  return {
      {"type", what}, {"enter", enter}, {"backspace", "edit"}, {"ctrl+u", "clear"}, {"esc", esc}};
}

Answer answerOf(const std::string& key) {
  if (key == "y") return Answer::kYes;
  if (key == "n" || key == "enter") return Answer::kNo;
  if (key == "esc" || key == "backspace") return Answer::kBack;
  return Answer::kNone;
}

Hints questionHints(const std::string& yes, const std::string& no, const std::string& back) {
  if (back.empty()) return withPair({{"y", yes}, {"n/enter/esc", no}});
  return withPair({{"y", yes}, {"n/enter", no}, {"esc", back}});
}

uikit::term::Cmd resultScreenKey(const std::string& key, bool& active, bool& running,
                                 const std::function<void()>& clearResult,
                                 const std::function<uikit::term::Cmd()>& rerun) {
  switch (resultKeyOf(key)) {
    case ResultKey::kAgain:
      // One command at a time: a second "r" waits for the first result.
      if (running) return {};
      running = true;
      clearResult();
      return rerun();
    case ResultKey::kBack:
      active = false;
      running = false;
      clearResult();
      return {};
    case ResultKey::kNone:
      return {};
  }
  return {};
}

Hints resultScreenHints() { return resultHints("rerun"); }

namespace {

// The simple Unicode case folding of `s`, one code point at a time: a code
// point whose full folding would expand ("ß", "ﬁ") keeps its own lower case,
// so a ligature never stands for two letters. Invalid UTF-8 folds to itself.
std::string caseFold(const std::string& s) {
  if (!sys::ValidUTF8(s)) return s;
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t len = 0;
    const char32_t r = sys::DecodeRune(s, i, &len);
    utf8proc_int32_t folded[4];
    int last = 0;
    const auto n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(r), folded, 4,
                                           UTF8PROC_CASEFOLD, &last);
    const utf8proc_int32_t c =
        n == 1 ? folded[0] : utf8proc_tolower(static_cast<utf8proc_int32_t>(r));
    utf8proc_uint8_t buf[4];
    const auto w = utf8proc_encode_char(c, buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(w));
    i += len;
  }
  return out;
}

}  // namespace

ConfirmKey typedConfirmKey(const std::string& key, const std::string& word, bool& open,
                           std::string& input, bool& warn, bool& running) {
  if (running) return ConfirmKey::kNone;
  if (key == "esc") {
    open = false;
    input.clear();
    warn = false;
    return ConfirmKey::kClosed;
  }
  if (key == "enter") {
    if (caseFold(input) == caseFold(word)) {
      warn = false;
      running = true;
      return ConfirmKey::kConfirmed;
    }
    warn = true;
    return ConfirmKey::kNone;
  }
  // An edit clears the warning; a character refused at the limit is no
  // edit, so the warning stays.
  const size_t before = input.size();
  if (editTextInput(input, key, 64) && !(isPrintableKey(key) && input.size() == before)) {
    warn = false;
  }
  return ConfirmKey::kNone;
}

Lines acquireRemedyLines(const std::string& image, int width, int indent) {
  const std::string remedy = safeText(installer::AcquireRemediation(image));
  if (installer::ClassifyImageAcquisition(image) == installer::kAcquireFromRegistry) {
    return uikit::layout::wrapCommandLines(remedy, width, indent);
  }
  return uikit::layout::wrapTextLines(remedy, width, indent);
}

std::vector<std::string> overrideConfirmLines(const std::string& id, const std::string& reason,
                                              const std::string& heading) {
  return {"Recipe: " + id,
          "",
          heading,
          "  " + reason,
          "",
          kOverrideQuestion,
          "",
          "Press y to proceed anyway, or esc to cancel."};
}

}  // namespace varnex::frontend
