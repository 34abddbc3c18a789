/*
 * Pins how KEY=value text becomes a map and how a launch snapshot file becomes a LaunchSnapshot.
 * The parser tests feed in-memory streams: ordinary text, lines around the 1 MiB limit, and a
 * buffer that throws in the middle of a line. The reader tests work in a temporary directory, so
 * the operating system itself supplies the failures. In both groups an error must leave no values
 * behind, even when good lines came first, and error texts are compared word for word.
 */
#include "internal/probe/launch_snapshot.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

#include "internal/testkit/testkit.hpp"

namespace varnex::probe {
namespace {

constexpr size_t kMiB = 1 << 20;

TEST(ParseLaunchEnv, LineRule) {
  struct Case {
    const char* name;
    std::string text;
    EnvValues want;
  };
  // Trimming comes before the quote check, as the carriage-return row shows: in `A="x"\r` the \r
  // must go first, or the value would not end in a quote and would keep both. A quoted value
  // followed by a note keeps its quotes for the same reason: its last character is not a quote.
  const Case cases[] = {
      {"empty stream", "", {}},
      {"blank, comment and indented comment lines", "\n   \n# A=1\n  #B=2\n", {}},
      {"a line starting with = is skipped", "=x\n", {}},
      {"a line without = is skipped", "JUST_TEXT\n", {}},
      {"a blank key is skipped", "  =x\n   = y\n", {}},
      {"key and value trimmed", "  KEY  =  value  \n", {{"KEY", "value"}}},
      {"double quotes removed", "A=\"x y\"", {{"A", "x y"}}},
      {"single quotes removed", "A = 'two words'\n", {{"A", "two words"}}},
      {"mixed quotes kept", "A='x\"\n", {{"A", "'x\""}}},
      {"just two quotes give empty", "A=\"\"\n", {{"A", ""}}},
      {"one quote stays", "A=\"\n", {{"A", "\""}}},
      {"inner quotes and escapes stay", "A=\"a\\\"b\"\n", {{"A", "a\\\"b"}}},
      {"comment after a value stays", "A=1 # note\n", {{"A", "1 # note"}}},
      {"quoted value with trailing comment keeps all",
       "ENFORCE_EAGER=\"1\"   # always forced by the launch preview\n",
       {{"ENFORCE_EAGER", "\"1\"   # always forced by the launch preview"}}},
      {"only the first = splits", "A=b=c\n", {{"A", "b=c"}}},
      {"carriage return before the line feed dropped",
       "A=\"x\"\r\nB=y\r\n",
       {{"A", "x"}, {"B", "y"}}},
      {"later line wins", "PORT=8000\nPORT=8001\n", {{"PORT", "8001"}}},
      {"last line without line feed", "A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    auto got = ParseLaunchEnv(in);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(ParseLaunchEnv, LinesMustLeaveRoomForTheirLineFeedInOneMiB) {
  struct Case {
    const char* name;
    size_t value_len;  // the line is "A=" and this many bytes
    bool line_feed;
    bool ok;
  };
  // With kMiB = 1048576, the first row is 2 + 1048572 + 1 = 1048575 bytes and passes; one more
  // value byte makes 1048576 and fails. The rows without a line feed have the same limits, so a
  // last line is measured as if its line feed were there.
  const Case cases[] = {
      {"line and line feed one byte under 1 MiB", kMiB - 2 - 2, true, true},
      {"line and line feed exactly 1 MiB", kMiB - 2 - 1, true, false},
      {"last line without line feed, room left for one", kMiB - 2 - 2, false, true},
      {"last line without line feed, no room for one", kMiB - 2 - 1, false, false},
      {"2 MiB line", 2 * kMiB, true, false},
  };
  for (const auto& c : cases) {
    std::string text = "A=" + std::string(c.value_len, 'v') + (c.line_feed ? "\n" : "");
    text += c.line_feed ? "B=after\n" : "";
    std::istringstream in(text);
    auto got = ParseLaunchEnv(in);
    EXPECT_EQ(got.ok(), c.ok) << c.name;
    if (got.ok()) {
      EXPECT_EQ(got->at("A").size(), c.value_len) << c.name;
      if (c.line_feed) {
        EXPECT_EQ(got->at("B"), "after") << c.name;
      }
    } else {
      EXPECT_EQ(got.error().message(), "line too long (1 MiB or more)") << c.name;
    }
  }
}

// A stream whose reading fails after some text.
class BrokenBuf : public std::streambuf {
 public:
  explicit BrokenBuf(std::string head) : head_(std::move(head)) {
    // The get area must point into head_, not into the argument, which has been moved from and
    // dies with the constructor.
    setg(head_.data(), head_.data(), head_.data() + head_.size());
  }

 protected:
  // Runs once head_ is used up. std::istream catches the exception and sets badbit, so the parser
  // sees a failed stream and not an exception.
  int_type underflow() override { throw std::runtime_error("device gone"); }

 private:
  std::string head_;
};

TEST(ParseLaunchEnv, AFailingStreamIsAnErrorWithNoMap) {
  // Line A=1 is complete and B=2 is cut short by the failure; neither may be returned.
  BrokenBuf buf("A=1\nB=2");
  std::istream in(&buf);
  auto got = ParseLaunchEnv(in);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "read error");
}

TEST(ReadLaunchSnapshot, MissingFileIsNoLaunchYet) {
  testkit::TempDir dir;
  const std::string p = dir.Path("logs/last_launch.env");
  LaunchSnapshot s = ReadLaunchSnapshot(p);
  EXPECT_EQ(s.Path, p);
  EXPECT_FALSE(s.Exists);
  EXPECT_EQ(s.Err, "");
  EXPECT_TRUE(s.Values.empty());
  EXPECT_EQ(s.Get("MODEL"), "");
}

TEST(ReadLaunchSnapshot, UnreadableSnapshotsReportWhy) {
  testkit::TempDir dir;
  // A folder under the snapshot's own name: opening it for reading succeeds and the read then
  // fails, which reaches the error path after the open.
  dir.Mkdir("logs/last_launch.env");
  // A regular file used as a folder gives "not a directory", which, unlike a missing file, must be
  // reported.
  dir.Write("file", "x");
  // MODEL and PORT are parsed before the long line is met, so empty Values show that the partial
  // map is dropped.
  dir.Write("big.env", "MODEL=m\nPORT=1\n" + std::string(2 * kMiB, 'x') + "\nTP_SIZE=2\n");
  struct Case {
    const char* name;
    std::string path;
    std::string err;
  };
  const Case cases[] = {
      {"a directory opens but fails on reading", dir.Path("logs/last_launch.env"),
       "read " + dir.Path("logs/last_launch.env") + ": is a directory"},
      {"a path through a file cannot be opened", dir.Path("file/last_launch.env"),
       "open " + dir.Path("file/last_launch.env") + ": not a directory"},
      {"a 2 MiB line ends it even after good keys", dir.Path("big.env"),
       "line too long (1 MiB or more)"},
  };
  for (const auto& c : cases) {
    LaunchSnapshot s = ReadLaunchSnapshot(c.path);
    EXPECT_FALSE(s.Exists) << c.name;
    EXPECT_EQ(s.Err, c.err) << c.name;
    EXPECT_TRUE(s.Values.empty()) << c.name;
    EXPECT_EQ(s.Get("MODEL"), "") << c.name;
  }
}

TEST(ReadLaunchSnapshot, ReadsTheWrittenLayout) {
  testkit::TempDir dir;
  const std::string p = dir.Write("logs/last_launch.env",
                                  "# logs/last_launch.env — effective values\n"
                                  "MODEL=\"/models/m\"\n"
                                  "SERVED_MODEL_NAME=\"say \"hi\"\"\n"
                                  "PORT=\"8000\"\n"
                                  "PORT=\"8001\"\n"
                                  "ENFORCE_EAGER=\"1\"   # always forced by the launch preview\n");
  LaunchSnapshot s = ReadLaunchSnapshot(p);
  EXPECT_TRUE(s.Exists);
  EXPECT_EQ(s.Err, "");
  EXPECT_EQ(s.Get("MODEL"), "/models/m");
  EXPECT_EQ(s.Get("SERVED_MODEL_NAME"), "say \"hi\"");
  EXPECT_EQ(s.Get("PORT"), "8001");
  EXPECT_EQ(s.Get("ENFORCE_EAGER"), "\"1\"   # always forced by the launch preview");
  EXPECT_EQ(s.Get("ABSENT"), "");
}

TEST(LaunchSnapshot, GetOnARecordBuiltElsewhere) {
  LaunchSnapshot s;
  EXPECT_EQ(s.Get("MODEL"), "");
}

}  // namespace
}  // namespace varnex::probe
