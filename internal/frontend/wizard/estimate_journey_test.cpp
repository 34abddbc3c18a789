// The wizard's estimate card says why the downloader container failed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/frontend/wizard/model_check_step.hpp"
#include "internal/frontend/wizard/steps.hpp"
#include "internal/frontend/wizard/wizard_b_test_support.hpp"

namespace varnex::frontend {
namespace {

using installer::testing::FakeRun;
using installer::testing::RanFailed;
using testing::CardBody;
using ::testing::HasSubstr;
using testing::SmallRecipe;
using testing::WizardB;

TEST(WizardEstimateJourney, AFailedEstimatesCardNamesTheContainersLastLine) {
  WizardB w(SmallRecipe("r"));
  w.images->results["docker image inspect img:1"] = runtimeops::testfakes::Ok("[]");
  w.Deliver(enterModelCheck(w.m));
  ASSERT_EQ(w.m.wizardModelCheckPhase, wizardCheckNotFound);
  // The container prints its failure (coloured, on either stream) and exits 1.
  w.models->runs = {FakeRun{{"Fetching model info", "",
                             "\x1b[31mOSError: [Errno 101] Network is unreachable\x1b[0m"},
                            RanFailed(1),
                            nullptr}};
  w.Deliver(w.Press("enter"));
  ASSERT_EQ(w.m.wizardModelCheckPhase, wizardCheckEstimated);
  ASSERT_TRUE(w.m.wizardEstimate);
  EXPECT_EQ(w.m.wizardEstimate->Err,
            "docker exited with status 1: OSError: [Errno 101] Network is unreachable (no network "
            "access to the model host?)");
  // The card wraps the reason at its width; read back as one text it is whole.
  std::string body = CardBody(renderWizard(w.m, 100));
  for (size_t at = body.find("\n  "); at != std::string::npos; at = body.find("\n  ", at)) {
    body.replace(at, 3, " ");
  }
  EXPECT_THAT(body, HasSubstr("Estimate: docker exited with status 1: OSError: [Errno 101] Network "
                              "is unreachable (no network access to the model host?)"));
}

}  // namespace
}  // namespace varnex::frontend
