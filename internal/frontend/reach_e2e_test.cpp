// Roads a new user walks in the built program, over the journey fakes: the
// install manifest and the hardware snapshot recorded from the install
// wizard's plan, and what the other installer screens then say; and the
// model manager's items for modes no menu used to carry.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/e2e.hpp"
#include "internal/testkit/journey.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex {
namespace {

using namespace std::chrono_literals;
using testkit::VarnexPane;

constexpr auto kWait = 60s;

class NewUserRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the private host needs root";
  }

  /// The program at 80 columns (the numbered menu) on a fresh home, with a
  /// fake engine, xpu-smi with two B70 cards, the account's groups and free
  /// space from fakes, tmux on a socket folder of its own, and no device
  /// nodes, /mnt or Docker configuration of the host.
  void Start() {
    pane_ = std::make_unique<VarnexPane>(testkit::WithPrivateHost(
        VarnexPane::Options{.width = 80, .height = 100, .env = {tmux_.Env()}}));
    docker_ = std::make_unique<testkit::FakeDocker>(pane_->path(), pane_->home().Path("engine"));
    testkit::AddFakeXpuSmi(pane_->path());
    testkit::AddFakeAccount(pane_->path());
    pane_->path().LinkSystem("tmux");
    before_();
    pane_->Start();
    ASSERT_TRUE(Shows("23  Exit"));
  }

  ::testing::AssertionResult Shows(const std::string& text) {
    if (pane_->WaitFor(text, kWait)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "waiting for \"" << text << "\" on\n"
                                         << pane_->Screen() << "\nstderr:\n"
                                         << pane_->Stderr();
  }

  /// Moves the menu's cursor down until its marked row ends in `label`,
  /// one key at a time, each move seen on the screen, then opens it.
  void Open(const std::string& label) {
    for (int i = 0; i < 30; i++) {
      if (SelectedRow().ends_with(label)) {
        pane_->Keys({"Enter"});
        return;
      }
      const std::string before = SelectedRow();
      pane_->Keys({"Down"});
      ASSERT_TRUE(testkit::Eventually([&] { return SelectedRow() != before; }, kWait))
          << "the cursor did not move from \"" << before << "\":\n"
          << pane_->Screen();
    }
    FAIL() << "no menu row \"" << label << "\":\n" << pane_->Screen();
  }

  std::string SelectedRow() const {
    for (auto row : sys::Split(pane_->Screen(), "\n")) {
      if (row.find("▸ ") == std::string::npos) continue;
      while (!row.empty() && row.back() == ' ') row.pop_back();
      return row;
    }
    return "";
  }

  /// Leaves a screen by esc and waits for `next`.
  void Back(const std::string& next) {
    pane_->Keys({"Escape"});
    ASSERT_TRUE(Shows(next));
  }

  std::function<void()> before_ = [] {};
  testkit::ProgramTmux tmux_;
  std::unique_ptr<VarnexPane> pane_;
  std::unique_ptr<testkit::FakeDocker> docker_;
};

TEST_F(NewUserRoad, TheWizardPlanRecordsTheManifestAndTheHardwareSnapshot) {
  ASSERT_NO_FATAL_FAILURE(Start());
  VarnexPane& p = *pane_;
  ASSERT_NO_FATAL_FAILURE(Open("Installer / Setup"));
  ASSERT_TRUE(Shows("Verify install"));
  p.Keys({"1"});
  ASSERT_TRUE(Shows("Press p for the install/repair preview"));
  // The footer names "p" with its word, or its shorter one on a row short
  // of room.
  ASSERT_TRUE(Shows("q  quit"));
  EXPECT_TRUE(p.Screen().find("p  install preview") != std::string::npos ||
              p.Screen().find("p  preview") != std::string::npos)
      << p.Screen();

  // The preview over the wizard: the bootstrap.
  p.Keys({"p"});
  ASSERT_TRUE(Shows("Press enter/x to bootstrap local state (asks to confirm)."));
  p.Keys({"Enter"});
  ASSERT_TRUE(Shows("BOOTSTRAP"));
  p.Type("BOOTSTRAP");
  p.Keys({"Enter"});
  ASSERT_TRUE(Shows("Verdict: OK — local state bootstrap completed"));
  EXPECT_TRUE(p.home().Exists("varnex/install-manifest.json"));
  // esc closes the preview; the wizard's plan is there again.
  ASSERT_NO_FATAL_FAILURE(Back("Press p for the install/repair preview"));

  // The preview again: now the hardware snapshot is offered.
  p.Keys({"p"});
  ASSERT_TRUE(Shows("Press h to capture hardware snapshot (asks to confirm)."));
  p.Keys({"h"});
  ASSERT_TRUE(Shows("HARDWARE"));
  p.Type("HARDWARE");
  p.Keys({"Enter"});
  ASSERT_TRUE(Shows("Verdict: OK — hardware snapshot captured"));
  EXPECT_TRUE(p.home().Exists("varnex/hardware.env"));
  const auto manifest = sys::ReadFile(p.home().Path("varnex/install-manifest.json"));
  ASSERT_TRUE(manifest.ok());
  EXPECT_NE(manifest->find("hardware.env"), std::string::npos) << *manifest;
  ASSERT_NO_FATAL_FAILURE(Back("Press p for the install/repair preview"));
  // esc on the plan leaves the wizard for the menu it was opened from.
  ASSERT_NO_FATAL_FAILURE(Back("2  Verify install"));

  // What the installer's other screens say now.
  p.Keys({"2"});
  ASSERT_TRUE(Shows("Notes / next action:"));
  EXPECT_EQ(p.Screen().find("not installed yet"), std::string::npos) << p.Screen();
  ASSERT_NO_FATAL_FAILURE(Back("5  Uninstall stack"));
  p.Keys({"5"});
  ASSERT_TRUE(Shows("1  Preview uninstall inventory"));
  p.Keys({"1"});
  ASSERT_TRUE(Shows("Tier summary:"));
  ASSERT_TRUE(Shows("Notes / next action:"));
  const std::string inventory = p.Screen();
  EXPECT_EQ(inventory.find("Record a manifest first:"), std::string::npos) << inventory;
  bool tier4 = false;
  for (const auto& row : sys::Split(inventory, "\n")) {
    if (row.find("t4 ") == std::string::npos) continue;
    tier4 = true;
    EXPECT_EQ(row.find("[blocked]"), std::string::npos) << row;
  }
  EXPECT_TRUE(tier4) << inventory;
}

TEST_F(NewUserRoad, TheModelManagerItemsOpenTheBuiltInInstallerAndThePointingOfAProfile) {
  before_ = [this] {
    const std::string dir = "varnex-models/org__model";
    pane_->home().Write(dir + "/config.json", "{}");
    pane_->home().Write(dir + "/tokenizer.json", "{}");
    pane_->home().Write(dir + "/model.safetensors", "weights");
  };
  ASSERT_NO_FATAL_FAILURE(Start());
  VarnexPane& p = *pane_;
  p.Keys({"2"});
  ASSERT_TRUE(Shows("7  Quick set MODEL"));

  ASSERT_NO_FATAL_FAILURE(Open("Install tested model"));
  ASSERT_TRUE(Shows("Model Manager — Install tested model"));
  ASSERT_NO_FATAL_FAILURE(Back("13  Install tested model"));

  // The menu keeps its cursor on the item opened last; up to the row above.
  p.Keys({"Up"});
  ASSERT_TRUE(Shows("▸ 12  Set profile to a local model"));
  p.Keys({"Enter"});
  ASSERT_TRUE(Shows("Model Manager — Set profile to a local model"));
  EXPECT_TRUE(Shows("org__model"));
}

}  // namespace
}  // namespace varnex
