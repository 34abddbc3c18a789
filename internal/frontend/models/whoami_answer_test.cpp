// The token check that ran and was refused is drawn as failed, never as
// "ok" over the refusal; the size estimate whose script said it failed is
// drawn as failed in the model manager and in the wizard.

#include <gtest/gtest.h>

#include <string>

#include "internal/frontend/models/mm.hpp"
#include "internal/frontend/models/mm_test_support.hpp"
#include "internal/frontend/wizard/model_check_step.hpp"
#include "internal/frontend/wizard/wizard.hpp"
#include "internal/installer/modelstore/hf_auth.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"

namespace varnex::frontend {
namespace whoami_answer_test {
namespace {

using installer::testing::FakeModelRunner;
using installer::testing::FakeRun;
using installer::testing::RanFailed;
using installer::testing::RanOK;
using testing::Activate;
using testing::CardTone;
using testing::MMHome;
using testing::Shows;

// Repo and HFToken stay unset. The token check runs with the config as it is, while the estimate
// test fills in Repo itself.
installer::DownloadConfig Config(const MMHome& h) {
  installer::DownloadConfig cfg;
  cfg.Image = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
  cfg.ModelRoot = h.root();
  return cfg;
}

// Each row is one container run, given as printed lines plus an exit result. HFAuthWhoAmI judges
// it through the fake runner, and the result then reaches the model as mmWhoamiDoneMsg, so the
// judging and the drawing are tested together.
TEST(TokenCheckCard, ItsToneFollowsTheAnswer) {
  const std::string refused = "anonymous / whoami failed: Invalid user token.";
  struct Case {
    const char* why;
    FakeRun run;
    std::string tone;
    std::string head;
    std::string shown;
  };
  // The first three rows all end with RanOK, yet only the one naming a user may be "ok": the tone
  // has to come from what was printed, not from the exit status alone. Status 125 is what docker
  // run returns when Docker itself fails, so that row gets the "Could not run" head instead of the
  // "failed" one.
  const Case cases[] = {
      {"an account",
       {{"user: alice"}, RanOK(), nullptr},
       "ok",
       "Hugging Face auth check ran.",
       "  user: alice"},
      {"refused, status 0",
       {{"Fetching", refused}, RanOK(), nullptr},
       "bad",
       "Hugging Face auth check failed.",
       "  " + refused},
      {"nothing said, status 0",
       {{}, RanOK(), nullptr},
       "bad",
       "Hugging Face auth check failed.",
       "  whoami printed nothing"},
      {"Docker could not run it",
       {{"docker: Cannot connect to the Docker daemon"}, RanFailed(125), nullptr},
       "bad",
       "Could not run the auth check.",
       "This usually means Docker is unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    MMHome h;
    FakeModelRunner runner;
    runner.runs = {c.run};
    const installer::HFAuthResult r =
        installer::HFAuthWhoAmI(installer::testing::TestCtx(), &runner, Config(h));
    Model m = h.at();
    Activate(m, "mm_hf_auth_check_whoami");
    (void)m.Update(mmWhoamiDoneMsg{r});
    EXPECT_EQ(CardTone(m), c.tone);
    EXPECT_TRUE(Shows(m, c.head));
    EXPECT_TRUE(Shows(m, c.shown));
    // A card that drew the refusal beneath the success head would pass the checks above, so the
    // success wording must also be absent.
    if (c.tone == "bad") {
      EXPECT_FALSE(Shows(m, "auth check ran"));
    }
  }
}

TEST(EstimateCards, AnEstimateThatSaidItFailedIsShownFailed) {
  const std::string failed = "estimate failed: HfHubHTTPError('401 Client Error')";
  MMHome h;
  FakeModelRunner runner;
  // The script exits with status 0 here, so only its "estimate failed:" line can make Success
  // false.
  runner.runs = {FakeRun{{failed, "GUIDANCE: gated/private repo?"}, RanOK(), nullptr}};
  installer::DownloadConfig cfg = Config(h);
  cfg.Repo = "acme/gated";
  const installer::EstimateResult est =
      installer::EstimateModel(installer::testing::TestCtx(), &runner, cfg, "1.0 TiB", nullptr);
  ASSERT_FALSE(est.Success);

  Model m = h.at();
  Activate(m, "mm_download_dry_run_estimate");
  // The phase and the result are set by hand, with no typed repository or job, so this part covers
  // the drawing alone.
  m.mmPhase = 5;
  m.mmEstimate = est;
  EXPECT_EQ(CardTone(m), "bad");
  EXPECT_TRUE(Shows(m, "The estimate did not complete."));
  EXPECT_TRUE(Shows(m, failed));

  // The wizard's estimate card: its failure in the warn tone, the line
  // named.
  Model w = h.at();
  w.wizardModelCheck = installer::ModelCheck{};
  w.wizardModelCheck->Source = "acme/gated";
  w.wizardModelCheckPhase = wizardCheckEstimated;
  // The wizard gets the same result as the model manager, so both cards are held to one failure.
  w.wizardEstimate = est;
  const std::string card =
      uikit::style::StripEscapes(sys::Join(renderWizardModelCheck(w, 100), "\n"));
  EXPECT_NE(card.find(" warn "), std::string::npos) << card;
  EXPECT_NE(card.find("  " + failed), std::string::npos) << card;
}

}  // namespace
}  // namespace whoami_answer_test
}  // namespace varnex::frontend
