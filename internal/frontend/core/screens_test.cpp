/*
 * Checks the fixed name orders and how a screen set is built from them. The orders are tested
 * first as plain lists, for duplicates, equal membership and chosen relative positions. The next
 * tests pass fake screens to `ScreenSet::Build` and read back the sorted views, the reported
 * problems and the lookups by action and message type. The last test registers the real screen
 * list, where one reported problem or one dropped screen is a failure.
 */
#include "internal/frontend/core/screens.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "internal/frontend/core/test_support.hpp"

namespace varnex::frontend {
namespace {

using testing::FakeScreen;
using testing::FakeState;

// Keeps the order of the list, so comparing the result with a literal vector checks the sorting as
// well as the membership.
std::vector<std::string> names(const std::vector<const Screen*>& list) {
  std::vector<std::string> out;
  for (const Screen* s : list) out.push_back(s->name);
  return out;
}

// A `std::set` drops repeats, so a set smaller than its list means a name is in that list twice.
// Comparing the sets afterwards ignores position and checks membership alone.
TEST(ScreenOrders, KeyAndFrameOrdersHoldTheSameScreens) {
  std::set<std::string> keys(kKeyOrder.begin(), kKeyOrder.end());
  std::set<std::string> frame(kRenderOrder.begin(), kRenderOrder.end());
  std::set<std::string> footer(kFooterOrder.begin(), kFooterOrder.end());
  EXPECT_EQ(keys.size(), kKeyOrder.size()) << "a name twice in the key order";
  EXPECT_EQ(frame.size(), kRenderOrder.size()) << "a name twice in the frame order";
  EXPECT_EQ(footer.size(), kFooterOrder.size()) << "a name twice in the footer order";
  EXPECT_EQ(keys, frame);
  EXPECT_EQ(keys, footer);
}

TEST(ScreenOrders, WhereKeysAndFrameDiffer) {
  // Relative positions that the two orders deliberately disagree on.
  auto pos = [](const std::vector<std::string>& order, const std::string& name) {
    // A name missing from the order gets the position past the end, so it would compare as coming
    // after every name present.
    return std::find(order.begin(), order.end(), name) - order.begin();
  };
  // Each flag says whether `first` comes before `second` in that order: `pcie_fix` is ahead of
  // `select` for keys but behind it in the frame.
  const struct {
    std::string first, second;
    bool keysFirst, frameFirst;
  } cases[] = {
      {"pcie_fix", "select", true, false},
      {"tuned_update", "mm", true, false},
      {"inst_manifest", "wizard", true, false},
      {"uninst", "cleanup", true, true},
      {"ready", "stop", true, true},
      {"cleanup", "probe", true, true},
      // The wizard's plan opens the install/repair preview over itself.
      {"inst_preview", "wizard", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pos(kKeyOrder, c.first) < pos(kKeyOrder, c.second), c.keysFirst)
        << c.first << " vs " << c.second;
    EXPECT_EQ(pos(kRenderOrder, c.first) < pos(kRenderOrder, c.second), c.frameFirst)
        << c.first << " vs " << c.second;
  }
}

TEST(ScreenSet, SortsScreensIntoEachOrder) {
  auto st = std::make_shared<FakeState>();
  // The three screens are chosen so that the key, frame, footer and input orders all come out
  // different; a view that used the wrong order would fail.
  auto set = ScreenSet::Build({FakeScreen("select", st, {}, "duplicate_name"),
                               FakeScreen("pcie_fix", st, {}, "pcie_fix_sudo"),
                               FakeScreen("wizard", st, {}, "wizard_model_root")},
                              std::nullopt);
  EXPECT_EQ(names(set->byKeyOrder()), (std::vector<std::string>{"pcie_fix", "select", "wizard"}));
  EXPECT_EQ(names(set->byRenderOrder()),
            (std::vector<std::string>{"select", "pcie_fix", "wizard"}));
  EXPECT_EQ(names(set->byFooterOrder()),
            (std::vector<std::string>{"wizard", "pcie_fix", "select"}));
  // Inputs have an order of their own: the wizard's input comes before the one of `select`,
  // although `select` is ahead of `wizard` for keys.
  std::vector<std::string> inputs;
  for (const TextInput* in : set->inputs()) inputs.push_back(in->name);
  EXPECT_EQ(inputs,
            (std::vector<std::string>{"pcie_fix_sudo", "wizard_model_root", "duplicate_name"}));
}

TEST(ScreenSet, LeavesOutScreensThatBreakTheRules) {
  auto st = std::make_shared<FakeState>();
  // `FakeScreen` wires every hook, so a screen without a flag or an activation is made by clearing
  // that one hook afterwards.
  Screen noFlag = FakeScreen("stop", st);
  noFlag.open = nullptr;
  Screen noActivate = FakeScreen("restart", st, {"restart_current_model"});
  noActivate.activate = nullptr;
  const struct {
    std::string name;
    Screen screen;
    std::string problem;
  } cases[] = {
      {"unknown name", FakeScreen("nowhere", st), "screen nowhere has no place"},
      {"second of a name", FakeScreen("ready", st), "screen ready is registered twice"},
      {"action taken", FakeScreen("debug", st, {"start_load_model"}),
       "action start_load_model is served twice"},
      {"message taken", FakeScreen("view", st, {}, "", true), "is handled twice"},
      {"unknown input", FakeScreen("tail", st, {}, "no_such_input"),
       "text input no_such_input has no place"},
      {"input taken", FakeScreen("edit", st, {}, "qs_input"),
       "text input qs_input is registered twice"},
      {"no flag", noFlag, "screen stop has no open flag"},
      {"no activation", noActivate, "serves restart_current_model without an activation"},
  };
  // The valid `ready` screen goes first and takes an action, an input and the message type. Each
  // case then breaks exactly one rule, against `ready` or by itself, so exactly one problem is
  // expected.
  for (const auto& c : cases) {
    std::vector<std::string> problems;
    auto set = ScreenSet::Build(
        {FakeScreen("ready", st, {"start_load_model"}, "qs_input", true), c.screen}, std::nullopt,
        &problems);
    ASSERT_EQ(problems.size(), 1u) << c.name;
    EXPECT_NE(problems[0].find(c.problem), std::string::npos) << c.name << ": " << problems[0];
    // The screen that breaks the rule is left out whole, and the one registered before it stays.
    EXPECT_EQ(set->all().size(), 1u) << c.name;
    EXPECT_EQ(set->all()[0].name, "ready") << c.name;
  }
}

TEST(ScreenSet, FindsTheScreenOfAnActionAndTheHookOfAMessage) {
  auto st = std::make_shared<FakeState>();
  auto set = ScreenSet::Build(
      {FakeScreen("smoke", st, {"run_smoke_prompt"}, "", true), FakeScreen("xpu", st, {"x"})},
      std::nullopt);
  ASSERT_NE(set->forAction("run_smoke_prompt"), nullptr);
  EXPECT_EQ(set->forAction("run_smoke_prompt")->name, "smoke");
  EXPECT_EQ(set->forAction("x")->name, "xpu");
  // An action that no screen serves and a message type without a hook both give null, which
  // callers have to test for; `Model::dispatch` drops such a message.
  EXPECT_EQ(set->forAction("health_check"), nullptr);
  EXPECT_NE(set->forMessage(typeid(testing::FakeResultMsg)), nullptr);
  EXPECT_EQ(set->forMessage(typeid(int)), nullptr);
  EXPECT_EQ(set->home(), nullptr);
}

TEST(ScreenSet, TheBuildsScreensRegisterCleanly) {
  // Registration leaves out a screen that breaks a rule; none of this
  // build's may.
  const std::vector<Screen> list = screenList();
  std::vector<std::string> problems;
  auto set = ScreenSet::Build(list, homeView(), &problems);
  // The streamed `problems.front()` is evaluated only when the check fails, so it is not called on
  // an empty vector.
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_EQ(set->all().size(), list.size());
  EXPECT_EQ(DefaultScreens()->all().size(), list.size());
}

}  // namespace
}  // namespace varnex::frontend
