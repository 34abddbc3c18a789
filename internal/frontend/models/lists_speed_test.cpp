// The model manager's lists on a short terminal: a key formats only the rows
// the frame draws and reads no model folder; "r" reads the list again.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "internal/frontend/models/mm_builtin.hpp"
#include "internal/frontend/models/mm_test_support.hpp"
#include "internal/runtimeops/recipe_profiles.hpp"
#include "uikit/term/msg.hpp"

namespace varnex::frontend::testing {
namespace {

void Key(Model& m, const std::string& k) { (void)m.Update(uikit::term::KeyMsg{.text = k}); }

struct ListCase {
  const char* name;
  std::function<void(Model&)> open;
  std::function<RowIndexPtr(const Model&)> index;
  int minLinesPerRow;
};

const ListCase kLists[] = {
    {"local models", [](Model& m) { (void)openModelManager(m, "mm_list_local_models"); },
     [](const Model& m) { return m.mmScanRows; }, 2},
    {"local model choice", [](Model& m) { (void)openModelManager(m, "mm_verify_local_model"); },
     [](const Model& m) { return m.mmScanRows; }, 2},
    {"known models", [](Model& m) { (void)openModelManager(m, "mm_known_working_downloads"); },
     [](const Model& m) { return m.mmKnownRows; }, 7},
    {"tested built-in models",
     [](Model& m) {
       (void)openModelManager(m, "mm_install_builtin_model");
       (void)m.Update(biListMsg{DualB70(), runtimeops::ListBuiltinModelOptions(DualB70())});
     },
     [](const Model& m) { return m.biRows; }, 3},
};

TEST(ModelListsSpeed, AKeyFormatsOnlyTheRowsTheFrameDraws) {
  MMHome h;
  for (int i = 0; i < 200; i++)
    h.writeModel("model-" + std::to_string(1000 + i), "org/m" + std::to_string(i));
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

// The lines between a card's rule and its bottom border, and the numbers
// of its "↑ N more" and "↓ N more" lines.
struct Window {
  int rows = 0;
  int above = 0;
  int below = 0;
};

Window windowOf(const std::string& frame) {
  Window w;
  bool in = false;
  for (const auto& l : sys::Split(uikit::style::StripEscapes(frame), "\n")) {
    if (l.rfind("├", 0) == 0) {
      in = true;
      continue;
    }
    if (l.rfind("╰", 0) == 0) break;
    if (!in) continue;
    int n = 0;
    if (std::sscanf(l.c_str(), "│ ↑ %d more", &n) == 1) {
      w.above = n;
    } else if (std::sscanf(l.c_str(), "│ ↓ %d more", &n) == 1) {
      w.below = n;
    } else {
      w.rows++;
    }
  }
  return w;
}

// A drawn row shows its model folder's state as it is at that frame, also
// when the state changes the row's height: the frame's lines and its "more"
// lines add up to the list as a list opened afresh measures it.
TEST(ModelListsSpeed, ADrawnRowShowsItsFolderAsItIsNow) {
  struct Case {
    const char* name;
    const ListCase& list;
    const char* source;  // the repository of the row to change
    std::function<std::string(const Model&, int)> rowSource;
    std::function<int(const Model&)> rowCount;
    const char* after;  // the row's words once its folder is there
  };
  const Case cases[] = {
      {"known models", kLists[2], "Qwen/Qwen3.6-27B-FP8",
       [](const Model& m, int i) { return m.mmKnown[i].RepoID; },
       [](const Model& m) { return static_cast<int>(m.mmKnown.size()); }, "status:   incomplete"},
      {"tested built-in models", kLists[3], "Qwen/Qwen3.6-27B-FP8",
       [](const Model& m, int i) { return m.biList[i].ModelSource; },
       [](const Model& m) { return static_cast<int>(m.biList.size()); },
       "installed: yes (Qwen__Qwen3.6-27B-FP8)"},
  };
  for (const auto& c : cases) {
    MMHome h;
    // Narrow enough that the longer words of a missing folder take two lines.
    const auto opened = [&] {
      Model m = h.at();
      m.Update(uikit::term::WindowSizeMsg{60, 30});
      c.list.open(m);
      int row = 0;
      while (row < c.rowCount(m) && c.rowSource(m, row) != c.source) row++;
      for (int i = 0; i < row; i++) Key(m, "down");
      return m;
    };
    Model m = opened();
    (void)m.render();
    ASSERT_EQ(CardText(m).find(c.after), std::string::npos) << c.name;
    h.writeModel("Qwen__Qwen3.6-27B-FP8", "", false);
    const std::string frame = m.render();
    EXPECT_NE(uikit::style::StripEscapes(frame).find(c.after), std::string::npos) << c.name;
    Model fresh = opened();
    const std::string again = fresh.render();
    const int total = fresh.drawnBody().total() - 3;  // less the borders and rule
    EXPECT_EQ(m.drawnBody().total() - 3, total) << c.name;
    for (const auto& f : {frame, again}) {
      const Window w = windowOf(f);
      EXPECT_EQ(w.above + w.rows + w.below, total) << c.name << "\n"
                                                   << uikit::style::StripEscapes(f);
    }
    // The next message settles the window as for the list opened afresh.
    Key(m, "x");
    EXPECT_EQ(windowOf(m.render()).rows, windowOf(again).rows) << c.name;
  }
}

}  // namespace
}  // namespace varnex::frontend::testing
