// The user's own token, split over two lines of the server's output, shows
// no part in the log tail, on the tail screen or in the failure card of a
// start (the launch window's last lines), wherever the line break falls and
// wherever the tail's cut falls.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/frontend/checks/checks_test_support_test.hpp"
#include "internal/frontend/checks/tail.hpp"
#include "internal/installer/launch/token_mask.hpp"
#include "internal/runtimeops/launch_watch.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace {

const std::string kToken = "hf_TailSplitUsersOwnTokenMnBvCxZaSdFgHj56";

struct Split {
  const char* what;
  size_t at;  ///< where the line break falls in the token
};
const Split kSplits[] = {
    {"in its middle", 20},
    {"three characters before its end", kToken.size() - 3},
    {"after its first five characters", 5},
};

// No line shows any part of the token: neither a piece ShowsToken finds nor
// either side of the break.
void ExpectHidden(const std::vector<std::string>& lines, size_t at, const std::string& where) {
  const std::string text = sys::Join(lines, "\n");
  EXPECT_FALSE(installer::ShowsToken(text, {kToken})) << where << "\n" << text;
  const std::string head = kToken.substr(0, at), tail = kToken.substr(at);
  for (const auto& drawn : lines) {
    // A card's line without its border and margins.
    std::string line = drawn;
    for (const std::string edge : {"│", "┃", "|"}) {
      if (line.starts_with(edge)) line.erase(0, edge.size());
      if (line.ends_with(edge)) line.erase(line.size() - edge.size());
    }
    line = std::string(sys::TrimSpace(line));
    EXPECT_FALSE(line.ends_with(head)) << where << ": " << drawn;
    EXPECT_FALSE(line.starts_with(tail)) << where << ": " << drawn;
  }
}

TEST(TailSplitToken, NoPartShowsInTheTailTheScreenOrTheFailureCard) {
  installer::RememberToken(kToken);
  for (const auto& s : kSplits) {
    SCOPED_TRACE(s.what);
    const std::string text = "INFO starting\nauth " + kToken.substr(0, s.at) + "\n" +
                             kToken.substr(s.at) + "\nINFO ready\n";
    testkit::TempDir home;
    const std::string log = home.Write("varnex/logs/current.log", text);

    // The whole tail, and a tail cut right after the break: its first line
    // is the token's end.
    const tailData whole = readTail(log, 200, 262144);
    ASSERT_EQ(whole.lines.size(), 4u);
    ExpectHidden(whole.lines, s.at, "the whole tail");
    EXPECT_EQ(whole.lines.front(), "INFO starting");
    EXPECT_EQ(whole.lines.back(), "INFO ready");
    const tailData cut = readTail(log, 2, 262144);
    ASSERT_EQ(cut.lines.size(), 2u);
    ExpectHidden(cut.lines, s.at, "a tail cut after the break");
    EXPECT_EQ(cut.lines.back(), "INFO ready");

    // The tail screen.
    Model m = testing::CheckModel(100, 30);
    m.homeDir = home.path();
    EXPECT_FALSE(
        m.activateItem({.key = "9", .label = "Tail current log", .action = "tail_current_log"}));
    ExpectHidden(testing::Plain(renderTail(m, 100)), s.at, "the tail screen");

    // The failure card of a start: the launch window's last lines.
    ExpectHidden(runtimeops::windowTail(text), s.at, "the launch window");
  }
}

}  // namespace
}  // namespace varnex::frontend
