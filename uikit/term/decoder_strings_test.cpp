// Input that is not typed by the user: terminal replies (control strings),
// two ESC bytes at once, and sequences long enough to cost time.

#include <gtest/gtest.h>

#include "uikit/term/decoder.hpp"

namespace uikit::term {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace decoder_strings_test {

using std::chrono::milliseconds;

std::vector<std::string> Describe(const std::vector<InputEvent>& evs) {
  std::vector<std::string> out;
  for (const auto& e : evs) {
    if (auto* k = std::get_if<KeyMsg>(&e)) {
      out.push_back("key " + k->String());
    } else if (auto* m = std::get_if<MouseClickMsg>(&e)) {
      out.push_back("click " + std::to_string(m->x) + "," + std::to_string(m->y));
    } else {
      out.push_back("other");
    }
  }
  return out;
}

std::vector<std::string> DecodeAll(std::string_view bytes) {
  InputDecoder d;
  auto evs = d.Feed(bytes, Clock::time_point{});
  auto rest = d.FlushNow();
  evs.insert(evs.end(), rest.begin(), rest.end());
  return Describe(evs);
}

TEST(InputDecoderStrings, Table) {
  struct Case {
    std::string bytes;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      // Control strings are one unit each, dropped whole: the terminal's
      // background colour and terminfo replies, ended by ST or BEL.
      {"\x1b]11;rgb:0505/0505/0505\x1b\\", {}},
      {"\x1bP+q544e\x1b\\", {}},
      {"\x1bP1+r544e=787465726d\x1b\\q", {"key q"}},
      {"\x1b]10;rgb:ffff/ffff/ffff\a\x1b[B", {"key down"}},
      {"\x1b_Gi=1;OK\x1b\\\x1b^private\x1b\\\x1bXsos\x1b\\", {}},
      // CAN ends a string; ESC before anything but "\\" ends it and starts
      // a sequence of its own.
      {"\x1b]2;title\x18x", {"key x"}},
      {"\x1b]2;title\x1b[A", {"key up"}},
      // A string that never ends is dropped; an empty one is an alt key.
      {"\x1b]11;rgb:0505/05", {}},
      {"\x1bP", {"key alt+P"}},
      {"\x1b]", {"key alt+]"}},
      // A CSI with more parameters than any key, or with intermediates, is
      // no key; the next key is read normally.
      {"\x1b[" + std::string(200, '1') + "Ax", {"key x"}},
      {"\x1b[1 qz", {"key z"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeAll(c.bytes), c.want) << testing::PrintToString(c.bytes);
  }
}

TEST(InputDecoderStrings, SplitAcrossReads) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      // Terminal replies cut anywhere, even between ESC and "\\".
      {{"\x1b]11;rgb:05", "05/0505/0505\x1b", "\\q"}, {"key q"}},
      {{"\x1bP", "+q544e", "\x1b\\", "j"}, {"key j"}},
      {{"\x1b]", "11;rgb:0505/0505/0505\a", "\x1b[A"}, {"key up"}},
      {{"\x1b[1;", "5", "A"}, {"key ctrl+up"}},
      {{"\x1b[<0;", "10;", "5M"}, {"click 9,4"}},
  };
  for (const auto& c : cases) {
    InputDecoder d(milliseconds(50));
    Clock::time_point t{};
    std::vector<InputEvent> got;
    for (const auto& chunk : c.chunks) {
      auto evs = d.Feed(chunk, t);
      got.insert(got.end(), evs.begin(), evs.end());
      t += milliseconds(10);
      EXPECT_TRUE(d.Flush(t).empty());
    }
    EXPECT_EQ(Describe(got), c.want) << testing::PrintToString(c.chunks);
  }
}

TEST(InputDecoderStrings, UnfinishedStringIsDroppedAtTheTimeout) {
  InputDecoder d(milliseconds(50));
  const Clock::time_point t0{};
  EXPECT_TRUE(d.Feed("\x1b]11;rgb:0505", t0).empty());
  ASSERT_TRUE(d.Deadline().has_value());
  EXPECT_TRUE(d.Flush(t0 + milliseconds(50)).empty());
  EXPECT_FALSE(d.Deadline().has_value());
  // Nothing of the string is left to turn the next bytes into keys of it.
  EXPECT_EQ(Describe(d.Feed("q", t0 + milliseconds(60))), std::vector<std::string>{"key q"});
}

// Held-back bytes are not read again on every read: an unfinished CSI or
// control string growing by MiBs keeps no more than a few bytes, and each
// read costs only its own bytes.
TEST(InputDecoderStrings, LongSequencesAreReadOnce) {
  const std::string chunk(4096, '1');
  struct Case {
    std::string open, close;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"\x1b[", "Aq", {"key q"}},
      {"\x1b]11;", "\x1b\\q", {"key q"}},
      {"\x1bP", "\aq", {"key q"}},
  };
  for (const auto& c : cases) {
    InputDecoder d(milliseconds(50));
    Clock::time_point t{};
    EXPECT_TRUE(d.Feed(c.open, t).empty());
    for (int i = 0; i < 1024; i++) {  // 4 MiB
      ASSERT_TRUE(d.Feed(chunk, t).empty()) << testing::PrintToString(c.open);
      ASSERT_LE(d.HeldBytes(), 8u) << testing::PrintToString(c.open);
      ASSERT_TRUE(d.Deadline().has_value());
    }
    EXPECT_EQ(Describe(d.Feed(c.close, t)), c.want) << testing::PrintToString(c.open);
    EXPECT_FALSE(d.Deadline().has_value());
  }
}

TEST(InputDecoderStrings, TwoEscInOneReadAreTwoKeys) {
  InputDecoder d(milliseconds(50));
  const Clock::time_point t0{};
  // The second ESC may still begin a sequence, so it waits for the timeout.
  EXPECT_EQ(Describe(d.Feed("\x1b\x1b", t0)), std::vector<std::string>{"key esc"});
  EXPECT_EQ(Describe(d.Flush(t0 + milliseconds(50))), std::vector<std::string>{"key esc"});
}

}  // namespace decoder_strings_test
}  // namespace
}  // namespace uikit::term
