// After "s" left another profile active, the wizard does not send the user
// to Start / load model alone, which starts the active profile: it names the
// selection of this one first.

#include <gtest/gtest.h>

#include <string>

#include "internal/frontend/wizard/steps.hpp"
#include "internal/frontend/wizard/wizard_test_support.hpp"
#include "internal/sys/text.hpp"

namespace varnex::frontend {
namespace {
namespace skip_advice_test {

TEST(WizardSkipAdvice, SkippingTheActiveProfileNamesItsSelectionFirst) {
  Model m = testing::WizardWith(testing::Plan({testing::Choice("r", "OK")}, "r"));
  installer::ProfileGenResult made;
  made.ProfilePath = "/home/u/varnex/profiles/generated/from_r.env";
  m.wizardProfileResult = made;
  m.wizardScreen = wizardScreenSetActive;
  m.wizardSetActivePhase = wizardSetActivePrompt;
  m.handleKey("s");
  ASSERT_EQ(m.wizardSetActivePhase, wizardSetActiveSkipped);
  // One line of the card's prose, whatever its wrapping.
  std::string text = testing::CardBody(renderWizard(m, 110));
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) {
    text[at] = ' ';
  }
  EXPECT_NE(text.find("Start / load model starts the active profile. To start this one later, "
                      "select it first (Select active model profile to load), then Start / "
                      "load model."),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("You can start the server later via Start / load model."),
            std::string::npos)
      << text;
}

}  // namespace skip_advice_test
}  // namespace
}  // namespace varnex::frontend
