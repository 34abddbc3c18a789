#pragma once

// Small pieces the screens share: the closing pair of every hint list and
// the keys and hints of a one-shot result screen.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "internal/frontend/core/screens.hpp"

namespace varnex::frontend {

/// Text from outside (command output, server replies, errors, file
/// contents) made safe to draw: first what a terminal would show of it
/// (sys::CleanOutsideText: escape sequences, so a coloured line shows as its
/// plain text, backspace overstrikes and invisible format characters), then
/// every other control character; invalid UTF-8 becomes U+FFFD. Line feeds
/// are kept only with `keepNewlines`. The Hugging Face token is masked last:
/// every word shaped like one (installer::MaskTokenShapes), known or not, and
/// every token the process knows (installer::MaskTokens), whatever form the
/// text holds it in.
std::string safeText(std::string_view s, bool keepNewlines = false);

/// `hints` followed by "?" → "help" and "q" → "quit".
Hints withPair(Hints hints);

/// The title of the unsafe override's question, on every screen that offers
/// the override (the install wizard, Create profile from recipe, the
/// tested-model installer).
inline constexpr const char* kOverrideTitle = "Unsafe recipe — confirm override";
/// The unsafe override's question itself: what a yes means, then its keys.
inline constexpr const char* kOverrideQuestion =
    "Proceeding is UNSAFE — the hardware requirements were not met.";
/// The heading of a recipe graded OVERRIDE_REQUIRED.
inline constexpr const char* kOverrideGraded = "This recipe is OVERRIDE_REQUIRED on this hardware:";
/// The heading of an image that does not list the recipe's quantisation.
inline constexpr const char* kOverrideQuant = "The recipe's image does not list its quantisation:";
/// Where a screen that does not force a recipe sends its user for the
/// override.
inline constexpr const char* kOverrideElsewhere =
    "Model Manager → Install tested model asks about the unsafe override for this recipe (g, "
    "then o).";
/// The same, while the recipe's image is still missing: that screen asks
/// only once the image is installed.
inline constexpr const char* kOverrideAfterImage =
    "Once the image is installed, this recipe still needs the unsafe override on this host: "
    "Model Manager → Install tested model asks about it (g, then o).";

/// The question's lines for recipe `id` refused for `reason` (both already
/// made safe to draw) under `heading` (kOverrideGraded, or what else the
/// override forces); its keys are y (proceed) and n/esc (cancel).
std::vector<std::string> overrideConfirmLines(const std::string& id, const std::string& reason,
                                              const std::string& heading = kOverrideGraded);

/// The cap of a list's moves: the arrows, and "j" and "k", which move every
/// list of records as the arrows do.
inline constexpr const char* kMoveKeys = "↑/↓/j/k";

/// The key that shows every row of the lists a card cuts after their first
/// rows; the footer names it while such a cut is drawn.
inline constexpr const char* kAllRowsKey = "a";

/// The line that stands for the rows a list left out: `indent` blanks and
/// "…(N more; a shows all)".
std::string moreRowsLine(size_t n, int indent = 2);

/// Whether `line` (styled or not) holds a `moreRowsLine`.
bool isMoreRowsLine(std::string_view line);

/// The first `cap` of `rows` and a `moreRowsLine` for the rest, or every
/// row when `all` (`Model::allRows`: the user asked for them).
Lines cutRows(Lines rows, size_t cap, bool all, int indent = 2);

/// A key adds to a text input only when its key text is exactly one
/// character that the Unicode printable test accepts (letters, marks,
/// numbers, punctuation, symbols, the ASCII blank).
bool isPrintableKey(const std::string& key);

/// Removes the last character of `input` as runeCount counts it: a whole
/// UTF-8 sequence, or one byte that is not part of a valid one; nothing when
/// empty.
void eraseLastRune(std::string& input);

/// The edit rules of a typed input with a limit of `limitBytes`: a printable
/// key is appended while the input is shorter than the limit (tested before
/// the append, so a multi-byte character typed at limit - 1 still goes in);
/// "backspace" removes the last whole character; "ctrl+u" empties the input.
/// Returns whether `key` is one of these edit keys, whether or not it
/// changed the input (the caller then clears the input's warning).
bool editTextInput(std::string& input, const std::string& key, size_t limitBytes);

/// The hints of an open text input, every key it acts on named: "type" →
/// `what`, "enter" → `enter`, "backspace" → "edit", "ctrl+u" → "clear",
/// "esc" → `esc`; no pair, since the input takes "?" and "q" as characters.
Hints inputHints(const std::string& what, const std::string& enter, const std::string& esc);

/// What one key did to a typed input.
enum class TextEdit {
  kNotEdit,  ///< not an edit key: the caller handles it or ignores it
  kCapped,   ///< a printable key at the limit: nothing changed
  kEdited,   ///< "backspace", "ctrl+u" or an appended character
};

/// The edit rules of a typed input holding at most `maxRunes` characters: a
/// printable key is appended while the input has fewer characters than the
/// limit (a longer prefilled text is never cut); "backspace" removes the
/// last whole character (nothing when empty); "ctrl+u" empties the input.
TextEdit editTextRunes(std::string& input, const std::string& key, size_t maxRunes);

/// The number of UTF-8 characters of `s` (an invalid byte counts as one).
size_t runeCount(std::string_view s);

/// What a key does on a result (what a job or an answer ended in), the
/// one rule of every screen's result: "r" asks again (where the screen
/// offers it), "esc" and "backspace" go back; every other key, enter among
/// them, does nothing, so a result starts no job its footer does not name.
enum class ResultKey {
  kNone,   ///< no key of a result
  kAgain,  ///< "r"
  kBack,   ///< "esc" or "backspace"
};
ResultKey resultKeyOf(const std::string& key);

/// The hints of a result: "r" → `again` when not empty (empty: "r" does
/// nothing there), "esc" → "back", and the pair.
Hints resultHints(const std::string& again = "");

/// What a key answers to a yes/no question. Every question of the
/// interface has no for its default ("(y/N)", "default is No"): "y" says
/// yes, "n" and Enter say no, "esc" and "backspace" leave the question (the
/// screen says where to: back, or the same as no); every other key does
/// nothing.
enum class Answer {
  kNone,  ///< no answer: the question stays open
  kYes,   ///< "y"
  kNo,    ///< "n" or "enter": the default
  kBack,  ///< "esc" or "backspace"
};
Answer answerOf(const std::string& key);

/// The hints of a question, as `answerOf` reads its keys: "y" → `yes`;
/// "n/enter" → `no` and "esc" → `back`, or, with `back` empty (esc leaves
/// the question as no does), "n/enter/esc" → `no`; then the pair.
Hints questionHints(const std::string& yes, const std::string& no, const std::string& back = "");

/// The keys of a one-shot result screen (a flag, a running flag and a
/// result), by `resultKeyOf`: "r" while not running sets `running`, clears
/// the result and returns `rerun()`; "r" while running does nothing; "esc"
/// or "backspace" clear `active`, `running` and the result, also while a
/// command runs; every other key changes nothing.
uikit::term::Cmd resultScreenKey(const std::string& key, bool& active, bool& running,
                                 const std::function<void()>& clearResult,
                                 const std::function<uikit::term::Cmd()>& rerun);

/// The hints of a one-shot result screen: `resultHints("rerun")`.
Hints resultScreenHints();

/// How to get `image` (the installer's remediation) as body lines after
/// `indent` blanks: a pull command wrapped only between its arguments with
/// " \" continuations, so it runs as copied; the advice for a local or tuned
/// image wrapped at its words. Made safe to draw.
Lines acquireRemedyLines(const std::string& image, int width, int indent);

/// What a key did to a typed confirmation.
enum class ConfirmKey {
  kNone,       ///< ignored, or an edit of the input
  kClosed,     ///< "esc" closed the confirmation
  kConfirmed,  ///< "enter" with the word: the running flag is now set
};

/// The keys of a typed confirmation of `word` (its open flag, input, warning
/// and running flag): every key is ignored while `running`; "esc" closes it
/// (input emptied, warning cleared); "enter" compares the whole input with
/// `word` under Unicode case folding, without trimming, and on a match clears
/// the warning and sets `running`, else sets the warning and keeps the
/// input; the edit keys of a 64-byte input clear the warning (a character
/// refused at the limit is no edit and keeps it).
ConfirmKey typedConfirmKey(const std::string& key, const std::string& word, bool& open,
                           std::string& input, bool& warn, bool& running);

}  // namespace varnex::frontend
