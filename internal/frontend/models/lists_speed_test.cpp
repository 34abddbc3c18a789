// The model manager's lists on a short terminal: a key formats only the rows
// the frame draws and reads no model folder; "r" reads the list again.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "internal/frontend/models/mm_builtin.hpp"
#include "internal/frontend/models/mm_test_support.hpp"
#include "internal/runtimeops/recipe_profiles.hpp"
#include "uikit/term/msg.hpp"

namespace varnex::frontend::testing {
namespace {

// A host with two B70 cards, for the tested models' list.
installer::HWFacts dualB70() {
  installer::HWFacts hw;
  hw.B70Count = 2;
  hw.XPUCount = 2;
  hw.Class = installer::HWClass(installer::kHWClassDualB70);
  hw.DefaultTPSize = 2;
  return hw;
}

void Key(Model& m, const std::string& k) { (void)m.Update(uikit::term::KeyMsg{.text = k}); }

struct ListCase {
  const char* name;
  std::function<void(Model&)> open;
  std::function<RowIndexPtr(const Model&)> index;
  int minLinesPerRow;
};

const ListCase kLists[] = {
    {"local models",
     [](Model& m) { (void)openModelManager(m, "mm_list_local_models"); },
     [](const Model& m) { return m.mmScanRows; }, 2},
    {"local model choice",
     [](Model& m) { (void)openModelManager(m, "mm_verify_local_model"); },
     [](const Model& m) { return m.mmScanRows; }, 2},
    {"known models",
     [](Model& m) { (void)openModelManager(m, "mm_known_working_downloads"); },
     [](const Model& m) { return m.mmKnownRows; }, 7},
    {"tested built-in models",
     [](Model& m) {
       (void)openModelManager(m, "mm_install_builtin_model");
       (void)m.Update(biListMsg{dualB70(), runtimeops::ListBuiltinModelOptions(dualB70())});
     },
     [](const Model& m) { return m.biRows; }, 3},
};

TEST(ModelListsSpeed, AKeyFormatsOnlyTheRowsTheFrameDraws) {
  MMHome h;
  for (int i = 0; i < 200; i++) h.writeModel("model-" + std::to_string(1000 + i), "org/m" + std::to_string(i));
  for (const auto& c : kLists) {
    Model m = h.at();
    m.Update(uikit::term::WindowSizeMsg{120, 24});
    c.open(m);
    (void)m.render();
    const RowIndexPtr index = c.index(m);
    ASSERT_TRUE(index) << c.name;
    ASSERT_TRUE(m.drawnWindow().scrolls()) << c.name << ": the list is longer than the window";
    const long measured = index->measured();
    // 24 rows hold at most 18 body lines.
    const long visible = 18 / c.minLinesPerRow + 2;
    for (const char* k : {"down", "down", "pgdown", "end", "up", "pgup", "home"}) {
      const long before = index->formatted();
      Key(m, k);
      (void)m.render();
      EXPECT_GE(index->formatted() - before, 1) << c.name << " " << k;
      EXPECT_LE(index->formatted() - before, visible) << c.name << " " << k;
      EXPECT_EQ(index->measured(), measured) << c.name << " " << k << ": measured again";
      EXPECT_EQ(c.index(m), index) << c.name << " " << k << ": listed again";
    }
  }
}

// What a known or tested model's row shows of its folder is read with the
// list, not at each key; "r" reads it again.
TEST(ModelListsSpeed, TheRowsReadTheModelRootWithTheListOnly) {
  struct Case {
    const char* name;
    std::function<void(Model&)> open;
    std::function<void(Model&)> refresh;
    const char* slug;    // the folder of the first row's model
    const char* before;  // its row's words before the folder is there
    const char* after;   // and once it is
  };
  const Case cases[] = {
      {"known models", kLists[2].open, [](Model& m) { Key(m, "r"); },
       "Qwen__Qwen3.6-27B-FP8", "status:   needs download", "status:   incomplete"},
      {"tested built-in models", kLists[3].open,
       [](Model& m) {
         Key(m, "r");
         (void)m.Update(biListMsg{dualB70(), runtimeops::ListBuiltinModelOptions(dualB70())});
       },
       "Qwen__Qwen3.6-27B-FP8", "installed: no", "installed: yes (Qwen__Qwen3.6-27B-FP8)"},
  };
  const auto count = [](const Model& m, const std::string& text) {
    const std::string card = CardText(m);
    int n = 0;
    for (size_t at = card.find(text); at != std::string::npos; at = card.find(text, at + 1)) n++;
    return n;
  };
  for (const auto& c : cases) {
    MMHome h;
    Model m = h.at();
    m.Update(uikit::term::WindowSizeMsg{120, 60});
    c.open(m);
    const int rows = count(m, c.before);
    ASSERT_GE(rows, 1) << c.name;
    EXPECT_EQ(count(m, c.after), 0) << c.name;
    h.writeModel(c.slug, "", false);
    Key(m, "down");
    Key(m, "up");
    EXPECT_EQ(count(m, c.before), rows) << c.name << ": read again at a key";
    c.refresh(m);
    EXPECT_LT(count(m, c.before), rows) << c.name << ": not read again at r";
    EXPECT_GE(count(m, c.after), 1) << c.name << ": not read again at r";
  }
}

}  // namespace
}  // namespace varnex::frontend::testing
