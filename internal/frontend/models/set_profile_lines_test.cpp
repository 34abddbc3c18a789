// The model manager's "set profile to a local model" saves the copy as it is
// read: the active profile's MODEL and CONTAINER_NAME stand twice, and the
// copy takes the local model and its own container on the lines in effect,
// with no dead line of the source left behind.

#include <gtest/gtest.h>

#include <string>

#include "internal/frontend/models/mm.hpp"
#include "internal/frontend/models/mm_test_support.hpp"
#include "internal/sys/files.hpp"

namespace varnex::frontend {
namespace set_profile_lines_test {
namespace {

using runtimeops::testfakes::ReadProfileKey;
using testing::Activate;
using testing::MMHome;
using testing::Press;
using testing::Shows;

TEST(SetProfileLines, TheCopyTakesTheModelOnTheLineInEffect) {
  MMHome h;
  const std::string active = h.s.ActivateProfile();
  const std::string source = sys::ReadFile(active).value_or("") +
                             "MODEL = \"org/in-effect\"\nCONTAINER_NAME\t= \"vllm-later\"\n";
  ASSERT_TRUE(sys::WriteFileAtomic(active, source, 0644).ok());
  ASSERT_EQ(ReadProfileKey(active, "MODEL"), "org/in-effect");
  h.writeModel("org__model", "org/model");

  Model m = h.at();
  Activate(m, "mm_set_profile_to_local_model");
  Press(m, {"enter"});
  ASSERT_EQ(m.mmPhase, 3);
  Press(m, {"y"});
  ASSERT_TRUE(m.mmDup && m.mmDup->Wrote) << (m.mmDup ? m.mmDup->Err : "no copy");
  ASSERT_TRUE(m.mmEdit && m.mmEdit->Wrote) << (m.mmEdit ? m.mmEdit->Err : "no edit");
  EXPECT_EQ(m.mmEdit->OldValue, "org/in-effect") << "the value replaced is the one in effect";

  const std::string copy = m.mmDup->ProfilePath;
  EXPECT_EQ(ReadProfileKey(copy, "MODEL"), "/models/org__model");
  EXPECT_EQ(ReadProfileKey(copy, "CONTAINER_NAME"), m.mmDup->Container);
  const std::string text = sys::ReadFile(copy).value_or("");
  for (const char* dead : {"org/in-effect", "Qwen/Qwen3-8B", "vllm-later", "vllm-test\""}) {
    EXPECT_EQ(text.find(dead), std::string::npos) << dead << "\n" << text;
  }
  EXPECT_EQ(sys::ReadFile(active).value_or(""), source) << "the source is left as it was";
  EXPECT_TRUE(Shows(m, "Set the duplicate as the active profile? (y/N)"));
}

}  // namespace
}  // namespace set_profile_lines_test
}  // namespace varnex::frontend
