/*
 * Feeds byte strings to the decoder, turns the events into short strings such as "click left 9,4"
 * and compares whole lists of them, so a missing, extra or misordered event fails a case.
 * `DecodeAll` gives each input a fresh decoder and settles it at once, which suits inputs where
 * time plays no part. The tests for timeouts, split reads, paste and reset drive `Feed`, `Flush`
 * and `Deadline` by hand with made-up time points, so none of them sleeps. Two last tests cover
 * key naming and the conversion of events to messages.
 */
#include "uikit/term/decoder.hpp"

#include <gtest/gtest.h>

namespace uikit::term {
namespace {

using std::chrono::milliseconds;

// An event without a button has an empty `String()`; it is written as "none" to keep the field
// visible, as in "motion none 2,2".
std::string MouseText(const std::string& what, const Mouse& m) {
  std::string b = m.String();
  return what + " " + (b.empty() ? "none" : b) + " " + std::to_string(m.x) + "," +
         std::to_string(m.y);
}

// The variant holds one alternative at a time, so the order of these tests has no effect. The "?"
// would show up if `InputEvent` gained a type that has no branch here.
std::string Describe(const InputEvent& ev) {
  if (auto* k = std::get_if<KeyMsg>(&ev)) return "key " + k->String();
  if (auto* m = std::get_if<MouseClickMsg>(&ev)) return MouseText("click", *m);
  if (auto* m = std::get_if<MouseReleaseMsg>(&ev)) return MouseText("release", *m);
  if (auto* m = std::get_if<MouseMotionMsg>(&ev)) return MouseText("motion", *m);
  if (auto* m = std::get_if<MouseWheelMsg>(&ev)) return MouseText("wheel", *m);
  return "?";
}

std::vector<std::string> Describe(const std::vector<InputEvent>& evs) {
  std::vector<std::string> out;
  for (const auto& e : evs) out.push_back(Describe(e));
  return out;
}

// All bytes at once, then nothing more (a held-back ESC is settled).
std::vector<std::string> DecodeAll(std::string_view bytes) {
  // A new decoder for each input keeps an open paste or a held byte of one case from reaching the
  // next. The zero time point is enough, because `FlushNow` takes no time and does not wait for
  // the deadline.
  InputDecoder d;
  auto evs = d.Feed(bytes, Clock::time_point{});
  auto rest = d.FlushNow();
  evs.insert(evs.end(), rest.begin(), rest.end());
  return Describe(evs);
}

TEST(InputDecoder, Table) {
  struct Case {
    // A `std::string` and not a C string, because one case is a single NUL byte: its length has to
    // be given, or the input would be empty.
    std::string bytes;
    std::vector<std::string> want;
  };
  // The mouse cases can be checked by hand. In SGR form, adding 16 to button 64 turns "wheelup"
  // into "ctrl+wheelup" (80), and 32 added to button 0 gives "motion left". In X10 form "*" is
  // byte 42, so the column is 42 - 32 - 1 = 9, and "%" is 37, so the row is 4. The invalid byte
  // case is written as two adjacent literals because "\xffb" would be read as one hex escape that
  // swallows the "b".
  const Case cases[] = {
      // Arrows, page and edit keys in their CSI and SS3 forms.
      {"\x1b[A", {"key up"}},
      {"\x1b[B\x1b[C\x1b[D", {"key down", "key right", "key left"}},
      {"\x1bOA\x1bOB\x1bOC\x1bOD", {"key up", "key down", "key right", "key left"}},
      {"\x1b[5~", {"key pgup"}},
      {"\x1b[6~", {"key pgdown"}},
      {"\x1b[H", {"key home"}},
      {"\x1b[F", {"key end"}},
      {"\x1bOH\x1bOF", {"key home", "key end"}},
      {"\x1b[1~\x1b[4~\x1b[7~\x1b[8~", {"key home", "key end", "key home", "key end"}},
      {"\x1b[2~\x1b[3~", {"key insert", "key delete"}},
      {"\x1bOP\x1b[15~\x1b[24~", {"key f1", "key f5", "key f12"}},
      {"\x1b[Z", {"key shift+tab"}},
      // Modifier parameters.
      {"\x1b[1;5A", {"key ctrl+up"}},
      {"\x1b[1;2B", {"key shift+down"}},
      {"\x1b[1;3C", {"key alt+right"}},
      {"\x1b[1;6D", {"key ctrl+shift+left"}},
      {"\x1b[3;5~", {"key ctrl+delete"}},
      // C0 controls and the blank.
      {" ", {"key space"}},
      {"\x15", {"key ctrl+u"}},
      {"\x03", {"key ctrl+c"}},
      {"\x01\x1a", {"key ctrl+a", "key ctrl+z"}},
      {"\x7f", {"key backspace"}},
      {"\x08", {"key backspace"}},
      {"\r", {"key enter"}},
      {"\n", {"key enter"}},
      {"\t", {"key tab"}},
      {std::string("\0", 1), {"key ctrl+@"}},
      {"\x1c\x1d\x1e\x1f", {"key ctrl+\\", "key ctrl+]", "key ctrl+^", "key ctrl+_"}},
      // Characters: one key each, typed text as the key text.
      {"a", {"key a"}},
      {"Q?", {"key Q", "key ?"}},
      {"é", {"key é"}},
      {"漢字", {"key 漢", "key 字"}},
      {"\xf0\x9f\x98\x80", {"key \xf0\x9f\x98\x80"}},
      {"a\xff"
       "b",
       {"key a", "key b"}},  // invalid byte dropped
      {"\xc3(", {"key ("}},  // broken sequence dropped
      // ESC: alone, as alt, and before a sequence.
      {"\x1b", {"key esc"}},
      {"\x1bx", {"key alt+x"}},
      {"\x1b\x03", {"key ctrl+alt+c"}},
      {"\x1b\r", {"key alt+enter"}},
      {"\x1b\x1b", {"key esc", "key esc"}},
      {"\x1b\x1b[A", {"key esc", "key up"}},
      {"\x1b\x1b\x1bq", {"key esc", "key esc", "key alt+q"}},
      {"\x1b[", {"key alt+["}},
      {"\x1bO", {"key alt+O"}},
      {"\x1b[1;5", {}},  // unfinished sequence is no key
      // SGR mouse, 1-based on the wire, 0-based here.
      {"\x1b[<0;10;5M", {"click left 9,4"}},
      {"\x1b[<0;10;5m", {"release left 9,4"}},
      {"\x1b[<2;1;1M", {"click right 0,0"}},
      {"\x1b[<1;3;4M", {"click middle 2,3"}},
      {"\x1b[<35;3;3M", {"motion none 2,2"}},
      {"\x1b[<32;7;8M", {"motion left 6,7"}},
      {"\x1b[<64;1;1M", {"wheel wheelup 0,0"}},
      {"\x1b[<65;1;1M", {"wheel wheeldown 0,0"}},
      {"\x1b[<80;4;2M", {"wheel ctrl+wheelup 3,1"}},
      {"\x1b[<4;1;1M", {"click shift+left 0,0"}},
      {"\x1b[<128;1;1M", {"click backward 0,0"}},
      {"\x1b[<0;200;50M", {"click left 199,49"}},
      // X10 mouse: button, column and row each plus 32, 1-based.
      {"\x1b[M *%", {"click left 9,4"}},
      {"\x1b[M#*%", {"release none 9,4"}},
      {"\x1b[MC##", {"motion none 2,2"}},
      {"\x1b[Ma!!", {"wheel wheeldown 0,0"}},
      // Bracketed paste: the pasted text is dropped, keys around it are not.
      {"\x1b[200~hello q\r\x1b[A\x1b[201~", {}},
      {"a\x1b[200~xyz\x1b[201~b", {"key a", "key b"}},
      // Reports and unknown sequences are no keys.
      {"\x1b[I\x1b[O", {}},
      {"\x1b[?1;2c", {}},
      {"\x1b[99x", {}},
      {"\x1b[201~z", {"key z"}},
      // Several keys in one read.
      {"\x1b[Aq\x1b[<0;1;1M ", {"key up", "key q", "click left 0,0", "key space"}},
  };
  for (const auto& c : cases) {
    // `PrintToString` shows control bytes as escapes, so a failing case can be found by its input
    // without sending raw sequences to the terminal.
    EXPECT_EQ(DecodeAll(c.bytes), c.want) << testing::PrintToString(c.bytes);
  }
}

// Pins both sides of the limit: at 49 ms the ESC is still held, and at exactly 50 ms it is
// released, so the deadline itself counts as expired. Once released it leaves no deadline behind.
TEST(InputDecoder, LoneEscWaitsForTheTimeout) {
  InputDecoder d(milliseconds(50));
  const Clock::time_point t0{};
  EXPECT_TRUE(d.Feed("\x1b", t0).empty());
  ASSERT_TRUE(d.Deadline().has_value());
  EXPECT_EQ(*d.Deadline(), t0 + milliseconds(50));
  EXPECT_TRUE(d.Flush(t0 + milliseconds(49)).empty());
  EXPECT_EQ(Describe(d.Flush(t0 + milliseconds(50))), std::vector<std::string>{"key esc"});
  EXPECT_FALSE(d.Deadline().has_value());
}

// Cuts sequences at awkward places: right after ESC, inside a number, within the three X10 bytes,
// between the two bytes of one UTF-8 character and inside the marker that ends a paste. The events
// gathered over all reads must equal those of an uncut input.
TEST(InputDecoder, SequenceSplitAcrossReads) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{"\x1b", "[A"}, {"key up"}},
      {{"\x1b[", "5", "~"}, {"key pgup"}},
      {{"\x1b[<0;1", "0;5M"}, {"click left 9,4"}},
      {{"\x1b[M", " *", "%"}, {"click left 9,4"}},
      {{"\xc3", "\xa9"}, {"key é"}},
      {{"\x1b[200~abc", "def\x1b[2", "01~x"}, {"key x"}},
      {{"\x1b", "x"}, {"key alt+x"}},
  };
  for (const auto& c : cases) {
    InputDecoder d(milliseconds(50));
    Clock::time_point t{};
    std::vector<InputEvent> got;
    for (const auto& chunk : c.chunks) {
      // Each chunk comes within the timeout of the one before.
      auto evs = d.Feed(chunk, t);
      got.insert(got.end(), evs.begin(), evs.end());
      t += milliseconds(10);
      // Only 10 ms have passed since the chunk arrived, less than the 50 ms timeout, so a
      // held-back start must stay held. If `Flush` let it go here, "\x1b" followed by "[A" would
      // come out as an esc key and two characters.
      EXPECT_TRUE(d.Flush(t).empty());
    }
    EXPECT_EQ(Describe(got), c.want) << testing::PrintToString(c.chunks);
  }
}

// An open paste has no deadline, since its end marker may come at any later time. The ESC at the
// end of the first read may begin that marker, so it must survive a `Flush` five seconds later and
// join up with "[201~" from the next read. Were it lost, the paste would stay open and swallow the
// "q".
TEST(InputDecoder, PasteWaitsWithoutTimeout) {
  InputDecoder d(milliseconds(50));
  const Clock::time_point t0{};
  EXPECT_TRUE(d.Feed("\x1b[200~some text\x1b", t0).empty());
  EXPECT_FALSE(d.Deadline().has_value());
  EXPECT_TRUE(d.Flush(t0 + std::chrono::seconds(5)).empty());
  EXPECT_EQ(Describe(d.Feed("[201~q", t0 + std::chrono::seconds(6))),
            std::vector<std::string>{"key q"});
}

// The open paste would drop the "q" as pasted text; it comes out as a key only because `Reset`
// closes the paste as well as clearing the bytes.
TEST(InputDecoder, ResetForgetsHeldBytes) {
  InputDecoder d;
  EXPECT_TRUE(d.Feed("\x1b[200~abc", Clock::time_point{}).empty());
  d.Reset();
  EXPECT_EQ(Describe(d.Feed("q", Clock::time_point{})), std::vector<std::string>{"key q"});
}

// Typed text names the key, except that the blank reads "space" although its text is " ". Without
// text the rune or the key type gives the name, as for `ctrl_c`. Modifiers come out in the fixed
// order ctrl, alt, shift.
TEST(KeyMsg, StringUsesTypedTextFirst) {
  struct Case {
    KeyMsg key;
    std::string want;
  };
  KeyMsg space;
  space.type = KeyType::kSpace;
  space.text = " ";
  KeyMsg typed;
  typed.rune = U'é';
  typed.text = "é";
  KeyMsg ctrl_c;
  ctrl_c.rune = 'c';
  ctrl_c.ctrl = true;
  KeyMsg all;
  all.type = KeyType::kPgDown;
  all.ctrl = all.alt = all.shift = true;
  const Case cases[] = {
      {space, "space"},
      {typed, "é"},
      {ctrl_c, "ctrl+c"},
      {all, "ctrl+alt+shift+pgdown"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.key.String(), c.want);
}

// `any_cast` matches the exact type held, so a message that wrapped the whole `InputEvent` variant
// would fail here, and so would a model that looks for `MouseWheelMsg` or `KeyMsg`.
TEST(ToMsg, KeepsTheEventType) {
  InputDecoder d;
  auto evs = d.Feed("\x1b[<65;1;1Mx", Clock::time_point{});
  ASSERT_EQ(evs.size(), 2u);
  Msg wheel = ToMsg(evs[0]);
  // The pointer form gives null for a wrong type, which ends the test here; the value form on the
  // next line would throw instead.
  ASSERT_NE(std::any_cast<MouseWheelMsg>(&wheel), nullptr);
  EXPECT_EQ(std::any_cast<MouseWheelMsg>(wheel).button, MouseButton::kWheelDown);
  Msg key = ToMsg(evs[1]);
  ASSERT_NE(std::any_cast<KeyMsg>(&key), nullptr);
  EXPECT_EQ(std::any_cast<KeyMsg>(key).text, "x");
}

}  // namespace
}  // namespace uikit::term
