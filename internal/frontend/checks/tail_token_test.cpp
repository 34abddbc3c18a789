// The server log read back: a token the program knows, and any word shaped
// like one it no longer knows, never reach the tail screen; ordinary words
// the server prints stay as they are.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "internal/frontend/checks/checks_test_support_test.hpp"
#include "internal/frontend/checks/tail.hpp"
#include "internal/installer/launch/token_mask.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace {

// Each case gives a log line and the exact text the tail must show for it, first from the reader
// and then as part of the drawn screen.
TEST(TailTokens, TheLogShowsNoTokenKnownOrNot) {
  const std::string known = "hf_TailKnownTokenPlOkMiJnUhByGvTfCrDxEz9";
  const std::string unknown = "hf_Q7xTailNoLongerKnownAaBbCcDdEeFfGgHh0";
  // Only the first token is registered. The other one has to be recognised by its shape alone, so
  // registering it too would make the cases for unknown tokens prove nothing.
  installer::RememberToken(known);
  struct Case {
    const char* what;
    std::string line;
    std::string shown;
  };
  const Case cases[] = {
      {"a known token", "Using token " + known, "Using token [redacted]"},
      {"an unknown token in the args dict",
       "INFO non-default args: {'model': 'Qwen/Qwen3-8B', 'hf_token': '" + unknown + "'}",
       "INFO non-default args: {'model': 'Qwen/Qwen3-8B', 'hf_token': '[redacted]'}"},
      {"an unknown token after a key", "WARNING token=" + unknown + " rejected",
       "WARNING token=[redacted] rejected"},
      {"an unknown token in colours", "\x1b[31m" + unknown + "\x1b[0m", "[redacted]"},
      // Whatever stands right before it.
      {"after an encoded =", "GET /api?access_token%3D" + unknown + " 401",
       "GET /api?access_token%3D[redacted] 401"},
      {"after an encoded blank", "Authorization: Bearer%20" + unknown,
       "Authorization: Bearer%20[redacted]"},
      {"after a JSON-escaped =", R"({"auth": "token\u003d)" + unknown + R"("})",
       R"({"auth": "token\u003d[redacted]"})"},
      {"between encoded quotes", "q=%22" + unknown + "%22", "q=%22[redacted]%22"},
      {"after a digit", "0" + unknown, "0[redacted]"},
      {"after a letter", "id" + unknown + " ok", "id[redacted] ok"},
      {"after a quote", "\"" + unknown + "\"", "\"[redacted]\""},
      {"hf_transfer stays", "INFO hf_transfer is enabled", "INFO hf_transfer is enabled"},
      {"hf_hub_download stays", "  File \"hf_hub_download\", line 3",
       "  File \"hf_hub_download\", line 3"},
      {"a short hf_ word stays", "hf_x=1 hf_abc0123", "hf_x=1 hf_abc0123"},
  };
  testkit::TempDir home;
  // One log line per case, in table order, so that line i of the read belongs to case i. A case
  // with a line feed in its text would shift the ones after it.
  const std::string log = home.Write("varnex/logs/current.log", [&] {
    std::string text;
    for (const auto& c : cases) text += c.line + "\n";
    return text;
  }());
  const tailData read = readTail(log, 200, 262144);
  // Has to stop the test on a mismatch, as the loop below indexes `cases` by the lines read.
  ASSERT_EQ(read.lines.size(), std::size(cases));
  for (size_t i = 0; i < read.lines.size(); i++) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(read.lines[i], cases[i].shown);
  }

  // The screen, drawn from that log, at a small terminal.
  Model m = testing::CheckModel(80, 24);
  m.homeDir = home.path();
  EXPECT_FALSE(
      m.activateItem({.key = "9", .label = "Tail current log", .action = "tail_current_log"}));
  const std::string screen = sys::Join(testing::Plain(renderTail(m, 80)), "\n");
  EXPECT_FALSE(installer::ShowsToken(screen, {known, unknown})) << screen;
  // An empty card would pass the check above as well. Finding an ordinary word of the log and the
  // path label shows that the log was really drawn.
  EXPECT_NE(screen.find("hf_transfer"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Log path:"), std::string::npos) << screen;
}

}  // namespace
}  // namespace varnex::frontend
