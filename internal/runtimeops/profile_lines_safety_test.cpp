// A profile is saved as it is read: an edit, a copy and a selection see the
// value the launch would take, write it where the reader takes it from, and
// refuse what the chooser refuses. The marker names the file as checked.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "internal/installer/launch/snapshots.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/runtimeops/profile_duplicate.hpp"
#include "internal/runtimeops/profile_edit.hpp"
#include "internal/runtimeops/profile_select.hpp"
#include "internal/sys/files.hpp"

namespace varnex::runtimeops {
namespace profile_lines_safety_test {
namespace {

using namespace std::string_literals;
using testfakes::StateFixture;

// The required keys around the lines a case puts in. PROFILE_NAME, MODEL,
// IMAGE and CONTAINER_NAME come first, so the first PORT line is line 5.
const std::string kHead = "PROFILE_NAME=\"t\"\nMODEL=\"Qwen/Qwen3-8B\"\nIMAGE=\""s +
                          testfakes::kImage + "\"\nCONTAINER_NAME=\"vllm-t\"\n";
const std::string kTail =
    "TP_SIZE=\"1\"\nQUANTIZATION=\"fp8\"\nDTYPE=\"float16\"\nMAX_MODEL_LEN=\"8192\"\n"
    "MAX_BATCHED_TOKENS=\"8192\"\nGPU_MEMORY_UTILIZATION=\"0.9\"\n";

TEST(EditProfiles, SavedAsRead) {
  struct Case {
    const char* shows;
    std::string port;   ///< the lines where PORT first stands (line 5)
    std::string later;  ///< lines after the rest
    std::string old;    ///< the edit's OldValue: the value in effect
    std::string err;    ///< the edit's refusal, "" when saved
    std::string saved;  ///< the file afterwards
  };
  const Case cases[] = {
      {"KEY=\"v\"", "PORT=\"8000\"\n", "", "8000", "", kHead + "PORT=\"8123\"\n" + kTail},
      {"KEY = \"v\"", "PORT = \"8000\"\n", "", "8000", "", kHead + "PORT=\"8123\"\n" + kTail},
      {"a later PORT = \"9000\" is the one in effect: it is the one changed", "PORT=\"8000\"\n",
       "PORT = \"9000\"\n", "9000", "", kHead + kTail + "PORT=\"8123\"\n"},
      {"a tab around the value", "PORT=\t\"8000\"\t\n", "", "8000", "",
       kHead + "PORT=\"8123\"\n" + kTail},
      {"a NUL: the profile is not read, nothing is written",
       "PORT=\"80\0"
       "00\"\n"s,
       "", "", "The profile could not be parsed and cannot be edited.",
       kHead +
           "PORT=\"80\0"
           "00\"\n"s +
           kTail},
      {"a CR inside a value elsewhere", "PORT=\"8000\"\n", "CHAT_TEMPLATE=\"a\rb\"\n", "",
       "The profile could not be parsed and cannot be edited.",
       kHead + "PORT=\"8000\"\n" + kTail + "CHAT_TEMPLATE=\"a\rb\"\n"},
  };
  for (const auto& c : cases) {
    StateFixture s;
    const std::string path = s.Write("profiles/generated/t.env", kHead + c.port + kTail + c.later);
    const EditResult r = ApplyProfileEdit(s.Home(), path, "PORT", "8123");
    EXPECT_EQ(r.OldValue, c.old) << c.shows;
    EXPECT_EQ(r.Err, c.err) << c.shows;
    EXPECT_EQ(r.Wrote, c.err.empty()) << c.shows;
    EXPECT_EQ(sys::ReadFile(path).value_or(""), c.saved) << c.shows;
    if (c.err.empty()) {
      EXPECT_EQ(testfakes::ReadProfileKey(path, "PORT"), "8123") << c.shows;
    }
  }
}

TEST(EditProfiles, TheKeysANewModelCarriesAreWrittenWhereTheyAreRead) {
  StateFixture s;
  // The keys that describe the model stand twice, the later lines in effect.
  const std::string path = s.Write("profiles/generated/t.env",
                                   kHead + "PORT=\"8000\"\n" + kTail +
                                       "SERVED_MODEL_NAME=\"a\"\nMODEL_SOURCE=\"org/"
                                       "a\"\nEXTRA_DOCKER_ENVS=\"HF_HUB_OFFLINE=1\"\n" +
                                       "SERVED_MODEL_NAME = \"b\"\nMODEL_SOURCE\t= \"org/b\"\n"
                                       "EXTRA_DOCKER_ENVS = \"HF_HUB_OFFLINE=1 X=1\"\n");
  const EditResult r = ApplyProfileEdit(s.Home(), path, "MODEL", "org/new-model");
  ASSERT_TRUE(r.Wrote) << r.Err;
  ASSERT_FALSE(r.Carried.empty());
  EXPECT_EQ(testfakes::ReadProfileKey(path, "MODEL"), "org/new-model");
  const std::string text = sys::ReadFile(path).value_or("");
  for (const auto& c : r.Carried) {
    EXPECT_EQ(testfakes::ReadProfileKey(path, c.Key), c.New) << c.Key;
    // One line of the key is left: no dead value of it stays behind.
    EXPECT_EQ(text.find(c.Key, text.find(c.Key) + c.Key.size()), std::string::npos) << c.Key << "\n"
                                                                                    << text;
  }
}

TEST(EditProfiles, ACRLFProfileKeepsItsLineEnds) {
  StateFixture s;
  auto crlf = [](std::string text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  const std::string path =
      s.Write("profiles/generated/t.env", crlf(kHead + "PORT=\"8000\"\n" + kTail));
  const EditResult r = ApplyProfileEdit(s.Home(), path, "PORT", "8123");
  EXPECT_TRUE(r.Wrote) << r.Err;
  EXPECT_EQ(r.OldValue, "8000");
  EXPECT_EQ(sys::ReadFile(path).value_or(""), crlf(kHead + "PORT=\"8123\"\n" + kTail));
}

TEST(DuplicateProfile, TheCopysNamesAreTheOnesInEffect) {
  StateFixture s;
  // The source names its container twice; the later line is in effect.
  const std::string src = s.Write(
      "profiles/generated/a.env",
      kHead + "PORT=\"8000\"\n" + kTail + "CONTAINER_NAME = \"vllm-b\"\nPROFILE_NAME\t=\"b\"\n");
  s.SetMarker(src + "\n");
  ASSERT_EQ(testfakes::ReadProfileKey(src, "CONTAINER_NAME"), "vllm-b");
  const DuplicateResult r = DuplicateProfile(s.Home(), "copy");
  ASSERT_TRUE(r.Wrote) << r.Err;
  EXPECT_EQ(testfakes::ReadProfileKey(r.ProfilePath, "CONTAINER_NAME"), "vllm-copy");
  EXPECT_EQ(testfakes::ReadProfileKey(r.ProfilePath, "PROFILE_NAME"), "copy");
  const std::string text = sys::ReadFile(r.ProfilePath).value_or("");
  EXPECT_EQ(text.find("vllm-b"), std::string::npos) << text;
  EXPECT_EQ(text.find("vllm-t"), std::string::npos) << text;
}

// Bytes that look random but are the same in every run.
std::string NoiseBytes(size_t n) {
  std::string out;
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out += static_cast<char>(x & 0xff);
  }
  return out;
}

TEST(SelectProfile, RefusesWhatTheChooserRefuses) {
  const std::string valid = kHead + "PORT=\"8000\"\n" + kTail;
  struct Case {
    const char* shows;
    std::string text;
    std::string reason;  ///< the listing's Reason, "" when selectable
  };
  const Case cases[] = {
      {"a valid profile", valid, ""},
      {"KEY = \"v\" lines", kHead + "PORT = \"8000\"\n" + kTail, ""},
      {"a tab inside a value", valid + "CHAT_TEMPLATE=\"a\tb\"\n", ""},
      {"CRLF line ends", "PORT=\"8000\"\r\n" + kHead + kTail, ""},
      {"a required key missing", kHead + "PORT=\"8000\"\n", std::string(kProfileInvalidKeys)},
      {"an empty file", "", std::string(kProfileInvalidKeys)},
      {"a NUL in PORT",
       kHead +
           "PORT=\"80\0"
           "00\"\n"s +
           kTail,
       std::string(kProfileUnreadable)},
      {"4 KiB of random bytes", NoiseBytes(4096), std::string(kProfileUnreadable)},
      {"a line of 1 MiB", valid + "X=\"" + std::string(1 << 20, 'x') + "\"\n",
       std::string(kProfileUnreadable)},
  };
  for (const auto& c : cases) {
    StateFixture s;
    const std::string other = s.WriteProfile({}, "other.env");
    s.SetMarker(other + "\n");
    const std::string path = s.Write("profiles/generated/p.env", c.text);
    const SelectProfilePlan plan = PlanSelectProfile(s.Home());
    const ProfileInfo* listed = nullptr;
    for (const auto& p : plan.Profiles) {
      if (p.Path == path) listed = &p;
    }
    ASSERT_NE(listed, nullptr) << c.shows;
    EXPECT_EQ(listed->Reason, c.reason) << c.shows;
    EXPECT_EQ(listed->Selectable, c.reason.empty()) << c.shows;

    const ApplyResult r = ApplySelectProfile(s.Home(), path);
    EXPECT_EQ(r.Wrote, listed->Selectable) << c.shows;
    EXPECT_EQ(r.Err, listed->Selectable ? "" : selectRefusal(listed->Reason)) << c.shows;
    EXPECT_EQ(sys::ReadFile(s.Path(".current_profile")).value_or(""),
              (listed->Selectable ? path : other) + "\n")
        << c.shows;

    // Named by the marker already, it is refused all the same.
    s.SetMarker(path + "\n");
    const ApplyResult again = ApplySelectProfile(s.Home(), path);
    EXPECT_EQ(again.AlreadyActive, listed->Selectable) << c.shows;
    EXPECT_EQ(again.Err, r.Err) << c.shows;
  }
}

TEST(SelectProfile, TheMarkerRecordsTheCleanedPath) {
  StateFixture s;
  const std::string path = s.WriteProfile({}, "a.env");
  const std::string dir = s.Path("profiles/generated");
  for (const std::string& given :
       {dir + "/../generated/./a.env", dir + "//a.env", " " + dir + "/sub/../a.env\t"}) {
    s.SetMarker("");
    const ApplyResult r = ApplySelectProfile(s.Home(), given);
    EXPECT_TRUE(r.Wrote) << given << ": " << r.Err;
    EXPECT_EQ(r.ProfilePath, given);
    EXPECT_EQ(sys::ReadFile(s.Path(".current_profile")).value_or(""), path + "\n") << given;
  }
  // A path that climbs out of the folder is refused as before.
  const installer::ActiveProfileResult out =
      installer::SetActiveProfile(s.StateRoot(), "", dir + "/../../../x.env");
  ASSERT_TRUE(out.Err.has_value());
  EXPECT_TRUE(out.Err->message().starts_with("refusing to set an active profile outside"))
      << out.Err->message();
}

}  // namespace
}  // namespace profile_lines_safety_test
}  // namespace varnex::runtimeops
