/*
 * Checks how the log tail is cut from the end of a file, read further back in steps, and drawn as
 * a card. The reader tests write logs into a temporary directory and compare the returned lines,
 * flags and byte offsets, with the `from` of one read passed as the `end` of the next. The screen
 * tests put the log where the model's home leads to, then drive the model by its menu action, its
 * keys or direct calls. Rewriting the file between two steps plays the part of a server that
 * logged more or started again.
 */
#include "internal/frontend/checks/tail.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "internal/frontend/checks/checks_test_support_test.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace {

// Replaces whatever the file held, as an output stream opened this way truncates. The stream is a
// temporary, so it is flushed and closed before the next statement reads the file; binary mode
// keeps "\r\n" as given.
void write(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

TEST(ReadTail, Cases) {
  testkit::TempDir dir;
  std::string mib;
  for (int i = 0; mib.size() < (1 << 20); i++) mib += "line " + std::to_string(i) + " of the log\n";
  // 300 KiB without a line feed, read with a limit of 256 KiB: the kept text starts at 300 - 256 =
  // 44 KiB, the `from` its case expects.
  std::string noLF(300 * 1024, 'x');
  std::string three;
  for (int i = 0; i < 300; i++) three += "l" + std::to_string(i) + "\n";
  const struct {
    std::string name;
    std::string data;  ///< "" with `dir` true: a directory
    bool dir;
    bool missing;
    tailData want;
  } cases[] = {
      {"missing", "", false, true, {.found = false}},
      {"empty", "", false, false, {.found = true, .empty = true}},
      {"line feeds only", "\n\n\n", false, false, {.found = true, .empty = true}},
      {"a directory",
       "",
       true,
       false,
       {.found = true, .err = "log path is a directory, not a file"}},
      {"crlf and cr", "a\r\nb\r\r\nc", false, false, {.found = true, .lines = {"a", "b\r", "c"}}},
      {"no final line feed", "one\ntwo", false, false, {.found = true, .lines = {"one", "two"}}},
      {"no line feed in the last 256 KiB",
       noLF,
       false,
       false,
       {.found = true, .lines = {std::string(256 * 1024, 'x')}, .more = true, .from = 44 * 1024}},
  };
  for (const auto& c : cases) {
    const std::string path = dir.path() + "/" + std::to_string(&c - cases) + ".log";
    if (c.dir) {
      mkdir(path.c_str(), 0755);
    } else if (!c.missing) {
      write(path, c.data);
    }
    // The table leaves out the path and the size, which are filled in here. `to` stays 0 for the
    // directory and the missing file.
    tailData want = c.want;
    want.path = path;
    if (!c.dir && !c.missing) want.to = static_cast<int64_t>(c.data.size());
    EXPECT_EQ(readTail(path, 200, 262144), want) << c.name;
  }

  const std::string big = dir.path() + "/big.log";
  write(big, mib);
  tailData t = readTail(big, 200, 262144);
  EXPECT_TRUE(t.more);
  EXPECT_EQ(t.lines.size(), 200u);
  // The search starts at size - 2 to step over the final line feed. For "a\nbc\n" (5 bytes) it
  // finds offset 1, so the last line starts at 2 and is 5 - 1 - 2 = 2 long: "bc".
  EXPECT_EQ(t.lines.back(), mib.substr(mib.rfind('\n', mib.size() - 2) + 1, mib.size() - mib.rfind('\n', mib.size() - 2) - 2));
  // With no line limit, the partial first line of the 256 KiB is dropped.
  tailData all = readTail(big, 0, 262144);
  EXPECT_EQ(all.lines.front().rfind("line ", 0), 0u);
  // Shows that the byte limit holds without a line limit. The whole file has about 48,000 lines
  // and would fail here; 256 KiB of its 22-byte last lines make about 11,900.
  EXPECT_LT(all.lines.size() * 10, 262144u);

  const std::string lines300 = dir.path() + "/300.log";
  write(lines300, three);
  t = readTail(lines300, 200, 262144);
  EXPECT_TRUE(t.more);
  ASSERT_EQ(t.lines.size(), 200u);
  EXPECT_EQ(t.lines.front(), "l100");
}

TEST(ReadTail, FurtherBack) {
  testkit::TempDir dir;
  std::string three;
  for (int i = 0; i < 300; i++) three += "l" + std::to_string(i) + "\n";
  const std::string path = dir.path() + "/300.log";
  write(path, three);
  const tailData last = readTail(path, 200, 262144);
  ASSERT_EQ(last.lines.front(), "l100");
  // l0 to l9 take 3 bytes each and l10 to l99 take 4, so l100 starts at 30 + 360 = 390.
  EXPECT_EQ(last.from, static_cast<int64_t>(three.find("l100\n")));
  EXPECT_EQ(last.to, static_cast<int64_t>(three.size()));

  // The lines before the first kept one, up to it: nothing of it again.
  tailData back = readTailBefore(path, last.from, 200, 262144);
  ASSERT_EQ(back.lines.size(), 100u);
  EXPECT_EQ(back.lines.front(), "l0");
  EXPECT_EQ(back.lines.back(), "l99");
  EXPECT_FALSE(back.more);
  EXPECT_EQ(back.from, 0);
  EXPECT_EQ(back.to, static_cast<int64_t>(three.size()));

  // A byte limit inside a line: the partial line goes, the next is first.
  back = readTailBefore(path, last.from, 200, 10);
  // The 10 bytes before offset 390 are "7\nl98\nl99\n". The "7" is the end of l97 and is dropped,
  // so `from` becomes 382, where l98 starts, and the next read back can still return l97 whole.
  EXPECT_EQ(back.lines, (std::vector<std::string>{"l98", "l99"}));
  EXPECT_TRUE(back.more);
  EXPECT_EQ(back.from, static_cast<int64_t>(three.find("l98\n")));

  // A line limit: the first kept line is where the next read ends.
  back = readTailBefore(path, last.from, 30, 262144);
  EXPECT_EQ(back.lines.front(), "l70");
  EXPECT_TRUE(back.more);
  EXPECT_EQ(back.from, static_cast<int64_t>(three.find("l70\n")));

  // Blank lines before the first kept line stay; nothing before offset 0.
  const std::string blanks = dir.path() + "/blanks.log";
  write(blanks, "a\n\n\nb\n");
  const tailData b = readTail(blanks, 1, 262144);
  ASSERT_EQ(b.lines, std::vector<std::string>{"b"});
  // "a" and three line feeds fill offsets 0 to 3. Reading up to 4 must give both blank lines back,
  // or the joined lines would no longer match the file.
  EXPECT_EQ(b.from, 4);
  EXPECT_EQ(readTailBefore(blanks, b.from, 200, 262144).lines,
            (std::vector<std::string>{"a", "", ""}));
  const tailData none = readTailBefore(blanks, 0, 200, 262144);
  EXPECT_TRUE(none.empty);
  EXPECT_FALSE(none.more);
}

TEST(TailScreen, ReadingBackAfterTheLogWasCutStartsAgain) {
  testkit::TempDir home;
  Model m = testing::CheckModel(200, 40);
  m.homeDir = home.path();
  mkdir((home.path() + "/varnex").c_str(), 0755);
  mkdir((home.path() + "/varnex/logs").c_str(), 0755);
  const std::string log = home.path() + "/varnex/logs/current.log";
  std::string text;
  for (int i = 0; i < 300; i++) text += "old " + std::to_string(i) + "\n";
  write(log, text);
  openTail(m);
  ASSERT_TRUE(m.tailData->more);
  // The server restarted: the log was written anew, shorter.
  write(log, "new 0\nnew 1\n");
  // "old 100" started at offset 690, but the new log is only 12 bytes long, so that offset no
  // longer marks a place in it. The result is 0 because the old lines are replaced, not extended.
  EXPECT_EQ(readTailFurtherBack(m), 0);
  EXPECT_EQ(m.tailData->lines, (std::vector<std::string>{"new 0", "new 1"}));
}

TEST(TailScreen, Cards) {
  testkit::TempDir home;
  Model m = testing::CheckModel(200, 40);
  m.homeDir = home.path();
  EXPECT_FALSE(m.activateItem({.key = "9", .label = "Tail current log", .action = "tail_current_log"}));
  ASSERT_TRUE(m.tailActive);
  auto lines = renderTail(m, 200);
  EXPECT_EQ(testing::FirstWidth(lines), 110);
  auto body = testing::CardBody(lines);
  EXPECT_EQ(body[0], "Log path:");
  EXPECT_EQ(body[1], "  " + home.path() + "/varnex/logs/current.log");
  EXPECT_EQ(std::vector<std::string>(body.begin() + 3, body.end()),
            (std::vector<std::string>{"No current log yet.", "",
                                      "Start / load a model first; the running server",
                                      "writes its output to this file.", "", "Press r to refresh.",
                                      "Press esc to return."}));

  // 300 lines after "r": the last 200 are read, all of them in the card
  // (the frame windows it), with the way further back named.
  mkdir((home.path() + "/varnex").c_str(), 0755);
  mkdir((home.path() + "/varnex/logs").c_str(), 0755);
  std::string log;
  for (int i = 0; i < 300; i++) log += "\x1b[32mline " + std::to_string(i) + "\x1b[0m\n";
  write(home.path() + "/varnex/logs/current.log", log);
  m.handleKey("r");
  body = testing::CardBody(renderTail(m, 200));
  // Three rows stand before the log, so its 200 lines fill rows 3 to 202. The colour codes written
  // around each line must be gone.
  EXPECT_EQ(body[3], "  line 100");
  EXPECT_EQ(body[202], "  line 299");
  EXPECT_EQ(body[203], "");
  EXPECT_EQ(
      body[204],
      "The last 200 line(s) of the log. Earlier lines exist: PgUp at the top reads further back.");
  EXPECT_EQ(body[206], "Press r to refresh.");

  // Ten lines: all of them, no note.
  write(home.path() + "/varnex/logs/current.log", "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n");
  m.handleKey("r");
  body = testing::CardBody(renderTail(m, 200));
  EXPECT_EQ(body[3], "  a");
  EXPECT_EQ(body[13], "");
  EXPECT_EQ(body[14], "All 10 line(s) of the log.");
  EXPECT_EQ(m.footerCommands().front().Label, "refresh");
  m.handleKey("esc");
  EXPECT_FALSE(m.tailActive);
  EXPECT_EQ(m.tailData, nullptr);
}

}  // namespace
}  // namespace varnex::frontend
