/*
 * Checks the helpers behind streamed operations, on small inputs and on real files in a temporary
 * folder. The pure parts come first: which lines are kept, how a command's two streams become one
 * text and which failure reason wins. Then come the log file, read back from disk to compare its
 * exact content, and the emitter that passes one line to the recent lines, the log and the
 * callback. Tests that compare a log's content close it before reading.
 */
#include "internal/installer/images/oplog.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

// "line from" .. "line to".
std::vector<std::string> Numbered(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back("line " + std::to_string(i));
  return out;
}

TEST(RecentLines, KeepsTheNewestUpToTheMaximum) {
  struct Case {
    const char* what;
    int added;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"nothing yet", 0, {}},
      {"below the maximum", 3, Numbered(1, 3)},
      {"exactly the maximum", 12, Numbered(1, 12)},
      {"one past drops the oldest", 13, Numbered(2, 13)},
      {"many past keep the last twelve", 40, Numbered(29, 40)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    recentLines lines;
    for (const auto& l : Numbered(1, c.added)) lines.add(l);
    EXPECT_EQ(lines.lines, c.want);
    EXPECT_EQ(lines.joined(), sys::Join(c.want, "\n"));
    EXPECT_EQ(lines.last(), c.want.empty() ? "" : c.want.back());
  }
}

TEST(RecentLines, SmallerMaximum) {
  recentLines lines{.max = 2};
  for (const auto& l : {"a", "b", "c"}) lines.add(l);
  EXPECT_EQ(lines.joined(), "b\nc");
}

TEST(CombinedOutput, TrailingNewlinesGoAndEmptyStreamsAreLeftOut) {
  struct Case {
    const char* what;
    std::string out, err, want;
  };
  // Only newlines at the end of a stream go, so "  a\nb  \n" keeps its blanks and its inner
  // newline. A stream of nothing but newlines ends up empty and must not leave a joining newline
  // before "denied".
  const Case cases[] = {
      {"both", "pulled\n\n", "warning\n", "pulled\nwarning"},
      {"output only", "pulled\n", "", "pulled"},
      {"error only", "", "denied\n", "denied"},
      {"a stream of newlines counts as empty", "\n\n", "denied", "denied"},
      {"inner newlines and outer blanks stay", "  a\nb  \n", "", "  a\nb  "},
      {"neither", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sys::CmdResult r;
    r.Stdout = c.out;
    r.Stderr = c.err;
    EXPECT_EQ(combinedOutput(r), c.want);
  }
}

TEST(StreamErr, FirstNonEmptyReasonWins) {
  recentLines some;
  some.add("Downloading layer");
  some.add("manifest unknown");
  struct Case {
    const char* what;
    std::string err, out, errout;
    const recentLines* lines;
    std::string want;
  };
  const recentLines none;
  // Each row empties one more source than the row before. In the third, the streams give " " and
  // "\t", which join to a text that is not empty until it is trimmed, so the last line is taken
  // instead.
  const Case cases[] = {
      {"the command's error text", "docker exited with status 1", "out", "err", &some,
       "docker exited with status 1"},
      {"the output, trimmed", "", "  partial\n", "denied  \n", &some, "partial\ndenied"},
      {"blank output falls to the last line", "", " \n", "\t\n", &some, "manifest unknown"},
      {"nothing at all: the operation's text", "", "", "", &none, "docker pull failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sys::CmdResult r;
    r.Err = c.err;
    r.Stdout = c.out;
    r.Stderr = c.errout;
    EXPECT_EQ(streamErr(*c.lines, "docker pull failed", r), c.want);
  }
}

TEST(OperationLog, HeaderLinesAndTrailers) {
  testkit::TempDir dir;
  const std::string path = dir.Path("logs/archive/op.log");  // folders made on open
  {
    OperationLog log = OperationLog::Open(path, "=== Header ===\n\n");
    ASSERT_TRUE(log.IsOpen());
    log.Line("first");
    log.Write("raw ");
    log.Line("second");
    log.ErrorTrailer("pull error", "");  // an empty error text writes nothing
    log.ErrorTrailer("pull error", "docker exited with status 1");
    log.Trailer("download error", "");  // written on every failure, even empty
    log.Close();
    log.Line("after close");
  }
  EXPECT_EQ(dir.Read("logs/archive/op.log"),
            "=== Header ===\n\nfirst\nraw second\n\n[pull error] docker exited with status 1\n"
            "\n[download error] \n");
  // The folder's mode passes through the process umask, so the expected value is 0755 less those
  // bits; the file's 0600 is expected whatever the umask is.
  EXPECT_EQ(sys::FileMode(dir.Path("logs/archive")).value_or(0), 0755 & ~sys::CurrentUmask());
  // What a command printed is the user's alone.
  EXPECT_EQ(sys::FileMode(path).value_or(0), 0600u);
}

TEST(OperationLog, AnExistingLogIsTruncated) {
  testkit::TempDir dir;
  // The old text is longer than the new, so leftover bytes would show if the file were only
  // overwritten from its start.
  const std::string path = dir.Write("op.log", "an older, much longer run of the same operation\n");
  OperationLog log = OperationLog::Open(path, "new\n");
  log.Close();
  EXPECT_EQ(dir.Read("op.log"), "new\n");
}

TEST(OperationLog, ALogThatCannotBeCreatedIsClosedAndHarmless) {
  testkit::TempDir dir;
  // A plain file named "logs" makes it impossible to create "logs/archive" below it, whatever
  // rights the test runs with.
  dir.Write("logs", "a file where the folder should be");
  OperationLog log = OperationLog::Open(dir.Path("logs/archive/op.log"), "header\n");
  EXPECT_FALSE(log.IsOpen());
  log.Line("ignored");
  log.ErrorTrailer("pull error", "ignored");

  OperationLog moved = std::move(log);
  EXPECT_FALSE(moved.IsOpen());
}

TEST(LineEmitter, EachLineReachesRecentLinesLogAndCallback) {
  testkit::TempDir dir;
  OperationLog log = OperationLog::Open(dir.Path("op.log"), "H\n");
  std::vector<std::string> seen;
  // With a maximum of 2 the recent lines drop "one", while the callback and the log still get all
  // three lines.
  LineEmitter emit(
      &log, [&](std::string_view l) { seen.emplace_back(l); }, 2);
  emit.Emit("one");
  emit.Func()("two");
  emit.Emit("three");
  log.Close();
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(emit.Recent().joined(), "two\nthree");
  EXPECT_EQ(dir.Read("op.log"), "H\none\ntwo\nthree\n");

  LineEmitter bare(nullptr, nullptr);  // no log, no callback: lines are still kept
  bare.Emit("kept");
  EXPECT_EQ(bare.Recent().joined(), "kept");
}

}  // namespace
}  // namespace varnex::installer
