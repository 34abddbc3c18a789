// A token that a downloader container printed, in any of its forms, reaches
// no screen of the model manager: not the failed download's error and recent
// output, not the download log it opens, not the token check's answer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/frontend/models/mm.hpp"
#include "internal/frontend/models/mm_local.hpp"
#include "internal/frontend/models/mm_test_support.hpp"
#include "internal/installer/launch/token_forms_test.hpp"
#include "internal/installer/modelstore/hf_auth.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "uikit/style/text.hpp"

namespace varnex::frontend {
namespace {

using installer::testing::FakeModelRunner;
using installer::testing::FakeRun;
using installer::testing::PrintedForms;
using installer::testing::PrintedTokens;
using installer::testing::RanFailed;
using installer::testing::RanOK;
using installer::testing::ShownOf;
using installer::testing::TestCtx;
using testing::Activate;
using testing::MMHome;
using testing::Press;
using testing::Type;

// What the frame shows of `t`, as drawn and with its rows run together (the
// borders and the blanks at either end of each row dropped), so a piece that
// a wrap split in two shows too; "" when nothing.
std::string FrameShows(const Model& m, const std::string& t) {
  const std::string frame = uikit::style::StripEscapes(m.render());
  std::string joined;
  for (const auto& line : sys::Split(frame, "\n")) {
    std::string row = line;
    for (const std::string border : {"│", "╭", "╮", "╰", "╯", "─"}) {
      for (size_t at = row.find(border); at != std::string::npos; at = row.find(border)) {
        row.erase(at, border.size());
      }
    }
    joined += sys::TrimSpace(row);
  }
  for (const std::string* text : {&frame, static_cast<const std::string*>(&joined)}) {
    if (std::string shown = ShownOf(*text, t); !shown.empty()) return shown + " in\n" + frame;
  }
  return "";
}

installer::DownloadConfig ConfigFor(const MMHome& h, const std::string& token) {
  installer::DownloadConfig cfg;
  cfg.Image = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
  cfg.ModelRoot = h.root();
  cfg.Repo = "org/model";
  cfg.HFToken = token;
  return cfg;
}

TEST(TokenScreens, AFailedDownloadShowsNoPieceOfTheTokenInItsCardOrLog) {
  for (const auto& t : PrintedTokens()) {
    for (const auto& f : PrintedForms(t)) {
      SCOPED_TRACE(t + ": " + f.what);
      MMHome h;
      FakeModelRunner runner;
      runner.runs = {FakeRun{f.lines, RanFailed(1), nullptr}};
      const installer::Paths paths{h.s.StateRoot(), h.root()};
      const installer::DownloadResult r = installer::DownloadModelStream(
          TestCtx(), &runner, paths, ConfigFor(h, t), "20261214-180000", "t", nullptr);
      ASSERT_FALSE(r.Success);
      const std::string log = sys::ReadFile(r.LogPath).value_or("");
      ASSERT_FALSE(log.empty()) << r.LogPath;
      EXPECT_EQ(ShownOf(log, t), "") << log;

      // The failure card: the error and the recent output.
      Model m = h.at();
      Activate(m, "mm_download_model");
      Type(m, "org/model");
      Press(m, {"enter", "enter", "y"});
      ASSERT_TRUE(m.mmRunning);
      (void)m.Update(mmDownloadDoneMsg{r});
      ASSERT_EQ(m.mmPhase, 5);
      ASSERT_TRUE(testing::Shows(m, "Recent output:"));
      EXPECT_EQ(FrameShows(m, t), "");

      // The log it opens.
      Press(m, {"l"});
      ASSERT_TRUE(m.tailActive);
      EXPECT_NE(uikit::style::StripEscapes(m.render()).find("[redacted]"), std::string::npos);
      EXPECT_EQ(FrameShows(m, t), "");
    }
  }
}

TEST(TokenScreens, TheTokenCheckShowsNoPieceOfTheToken) {
  for (const auto& t : PrintedTokens()) {
    for (const auto& f : PrintedForms(t)) {
      for (const bool ran : {true, false}) {
        SCOPED_TRACE(t + ": " + f.what + (ran ? ", answered" : ", failed"));
        MMHome h;
        FakeModelRunner runner;
        // A failed check's error quotes the last line the container printed.
        runner.runs = {FakeRun{f.lines, ran ? RanOK() : RanFailed(1), nullptr}};
        const installer::HFAuthResult r =
            installer::HFAuthWhoAmI(TestCtx(), &runner, ConfigFor(h, t));
        ASSERT_EQ(r.Success, ran) << r.Err;
        Model m = h.at();
        Activate(m, "mm_hf_auth_check_whoami");
        (void)m.Update(mmWhoamiDoneMsg{r});
        ASSERT_EQ(m.mmPhase, 5);
        EXPECT_EQ(FrameShows(m, t), "");
      }
    }
  }
}

}  // namespace
}  // namespace varnex::frontend
