// A label and an exact name: on one line where both fit, else the name on
// lines of its own at one indent, whole where a line holds it, never cut
// inside a character, its pieces joining back to it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uikit/layout/layout.hpp"
#include "uikit/layout/lines.hpp"

namespace uikit::layout {
namespace {
namespace name_lines_test {

using Lines = std::vector<std::string>;

TEST(LabelledNameLines, Table) {
  const std::string ref = "intel/llm-scaler-vllm:0.10.1-b6-gemma31fp8ct-gdnfix";  // 51 bytes
  const struct {
    const char* name;
    std::string label, value;
    int width, indent;
    Lines want;
  } cases[] = {
      {"both fit: one line, one blank between", "  Image:", ref, 60, 6, {"  Image: " + ref}},
      {"exactly the width", "Image:", ref, 58, 4, {"Image: " + ref}},
      {"one cell over: the name whole on its own line",
       "Image:",
       ref,
       57,
       4,
       {"Image:", "    " + ref}},
      {"wider than a line: pieces at one indent",
       "Image:",
       ref,
       24,
       4,
       {"Image:", "    intel/llm-scaler-vll", "    m:0.10.1-b6-gemma31f", "    p8ct-gdnfix"}},
      {"a blank name is a dash", "Model:", "  ", 20, 4, {"Model: —"}},
      {"an indent leaving no room keeps one cell",
       "L:",
       "abcdef",
       3,
       9,
       {"L:", "  a", "  b", "  c", "  d", "  e", "  f"}},
      {"never inside a character", "M:", "ab€cd", 6, 3, {"M:", "   ab€", "   cd"}},
      {"a wide character takes two cells", "M:", "a漢bc", 5, 2, {"M:", "  a漢", "  bc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Lines got = labelledNameLines(c.label, c.value, c.width, c.indent);
    EXPECT_EQ(got, c.want);
    for (const auto& l : got) EXPECT_LE(Width(l), std::max(c.width, 1)) << l;
  }
}

}  // namespace name_lines_test
}  // namespace
}  // namespace uikit::layout
