/*
 * Checks the screen helpers by direct calls, with no model or terminal behind them. The tests
 * mostly run tables of cases: an input goes in, and the returned value is compared with the
 * expected one. Helpers that change state take it by reference, so those tests set up local
 * variables, make the call and then read the variables back. The tests cover footer hints, the
 * keys of a result screen, the cleaning of text from outside, and the keys of a text input.
 */
#include "internal/frontend/core/screen_helpers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnex::frontend {
namespace {

// The "?" and "q" pair goes after the given hints and is there even when the list is empty.
TEST(ScreenHelpers, WithPairClosesEveryList) {
  EXPECT_EQ(withPair({}), (Hints{{"?", "help"}, {"q", "quit"}}));
  EXPECT_EQ(withPair({{"esc", "back"}}), (Hints{{"esc", "back"}, {"?", "help"}, {"q", "quit"}}));
  EXPECT_EQ(resultScreenHints(),
            (Hints{{"r", "rerun"}, {"esc", "back"}, {"?", "help"}, {"q", "quit"}}));
}

TEST(ScreenHelpers, ResultScreenKeys) {
  const struct {
    std::string name;
    bool running;
    std::string key;
    // `reran` stands for two results: the callback ran once, and the command it made came back to
    // the caller.
    bool wantActive, wantRunning, cleared, reran;
  } cases[] = {
      {"r reruns", false, "r", true, true, true, true},
      {"r while running does nothing", true, "r", true, true, false, false},
      {"esc closes", false, "esc", false, false, true, false},
      {"esc closes while running", true, "esc", false, false, true, false},
      {"backspace closes", true, "backspace", false, false, true, false},
      {"other keys", false, "enter", true, false, false, false},
      {"R is not r", false, "R", true, false, false, false},
  };
  for (const auto& c : cases) {
    // Fresh state for each case, with the screen open. A closing key must turn both flags off, so
    // "esc" during a run ends with `running` false.
    bool active = true, running = c.running, cleared = false;
    int reran = 0;
    auto cmd = resultScreenKey(
        c.key, active, running, [&] { cleared = true; },
        [&] {
          reran++;
          return uikit::term::Quit();  // any command, to see it returned
        });
    EXPECT_EQ(active, c.wantActive) << c.name;
    EXPECT_EQ(running, c.wantRunning) << c.name;
    EXPECT_EQ(cleared, c.cleared) << c.name;
    EXPECT_EQ(reran, c.reran ? 1 : 0) << c.name;
    EXPECT_EQ(static_cast<bool>(cmd), c.reran) << c.name;
  }
}

TEST(ScreenHelpers, RTwiceStartsOneCommand) {
  bool active = true, running = false;
  int reran = 0;
  auto rerun = [&] {
    reran++;
    // The command is empty on purpose: the second "r" must be stopped by the `running` flag that
    // the first call set, not by what the callback returned.
    return uikit::term::Cmd{};
  };
  resultScreenKey(
      "r", active, running, [] {}, rerun);
  resultScreenKey(
      "r", active, running, [] {}, rerun);
  EXPECT_EQ(reran, 1);
}

TEST(ScreenHelpers, SafeTextDrawsOutsideTextAsPlainText) {
  struct Case {
    std::string in;
    bool keepNewlines;
    std::string want;
  };
  // Escape sequences vanish whole, a tab becomes one space, and other control characters are
  // dropped. A newline stays only when asked for, and an invalid byte becomes U+FFFD (ef bf bd).
  const std::vector<Case> cases = {
      {"\x1b[31mred\x1b[0m line", false, "red line"},
      {"\x1b[1;32mok\x1b[0m\x1b[K", false, "ok"},
      {"tab\there", false, "tab here"},
      {"one\ntwo\r", false, "onetwo"},
      {"one\ntwo", true, "one\ntwo"},
      {"bell\x07 and \x7f del", false, "bell and  del"},
      {std::string("bad \xff byte"), false, "bad \xef\xbf\xbd byte"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safeText(c.in, c.keepNewlines), c.want) << c.in;
  }
}

TEST(ScreenHelpers, PrintableKeys) {
  // Length counts in characters, not bytes: "€" is three bytes and passes, while "ab" and the lone
  // lead byte c3 do not.
  const struct {
    std::string key;
    bool printable;
  } cases[] = {
      {"a", true},        {"/", true},        {"q", true},      {"?", true},
      {"é", true},        {"€", true},        {"日", true},     {"enter", false},
      {"backspace", false}, {"ctrl+u", false}, {"space", false}, {"ab", false},
      {"", false},        {"\t", false},      {"\x7f", false},  {"\xc3", false},
      {"\u200b", false},  // a format character, not printable
  };
  for (const auto& c : cases) EXPECT_EQ(isPrintableKey(c.key), c.printable) << "key " << c.key;
}

TEST(ScreenHelpers, TextInputEdits) {
  // One byte under the limit of 512. Adding the two-byte "é" is still allowed and gives 513 bytes;
  // after that "b" adds nothing.
  const std::string limitLess1(511, 'a');
  const struct {
    std::string name;
    std::string before;
    std::string key;
    std::string after;
    bool edit;
  } cases[] = {
      {"a character is appended", "/mnt", "/", "/mnt/", true},
      {"q and ? are text here", "x", "q", "xq", true},
      {"? is text here", "x", "?", "x?", true},
      {"the limit is tested before the append", limitLess1, "é", limitLess1 + "é", true},
      {"nothing is appended at the limit", std::string(512, 'a'), "b", std::string(512, 'a'), true},
      {"nothing past the limit", limitLess1 + "é", "b", limitLess1 + "é", true},
      {"backspace removes one whole character", "/mnt/é", "backspace", "/mnt/", true},
      {"backspace removes a three-byte character", "x€", "backspace", "x", true},
      {"backspace on empty input", "", "backspace", "", true},
      {"backspace takes one stray byte, not the character before it", "ab\x80", "backspace", "ab",
       true},
      {"backspace takes one byte of a cut sequence", "x\xE2\x82", "backspace", "x\xE2", true},
      {"backspace after a stray byte keeps it", "a\xFF\xC3\xA9", "backspace", "a\xFF", true},
      {"ctrl+u empties", "/mnt/models", "ctrl+u", "", true},
      {"enter is not an edit", "/mnt", "enter", "/mnt", false},
      {"esc is not an edit", "/mnt", "esc", "/mnt", false},
  };
  // Backspace takes a whole character only when its bytes are complete: "x€" loses three bytes,
  // but the cut sequence e2 82 loses just 82.
  for (const auto& c : cases) {
    std::string input = c.before;
    // The result tells whether the key belongs to the input, not whether the text changed:
    // backspace on empty text still gives true.
    EXPECT_EQ(editTextInput(input, c.key, 512), c.edit) << c.name;
    EXPECT_EQ(input, c.after) << c.name;
  }
}

}  // namespace
}  // namespace varnex::frontend
