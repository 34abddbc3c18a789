// The profile screens over a state root of generated profiles: one frame of
// the recipe name input, one frame of the select list, and one key (the key
// handled, then the frame drawn, as the program does) on the select list, on
// the recipe's name input and on the model manager's typed deletion (every
// profile pointing at the model) with 5, 500 and 5000 profiles: a key costs
// what the window shows, whatever the number of profiles. The typed inputs
// read the profiles when they open, not at every key; 1 ms a key at 5000
// profiles is the goal.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/profiles/recipe.hpp"
#include "internal/runtimeops/recipe_profiles.hpp"
#include "uikit/term/msg.hpp"

namespace {

namespace fs = std::filesystem;
namespace frontend = varnex::frontend;

class ProfilesHome {
 public:
  explicit ProfilesHome(int n, const std::string& model = "Qwen/Qwen3-8B") {
    char tmpl[] = "/tmp/varnex-profiles-bench-XXXXXX";
    path_ = ::mkdtemp(tmpl);
    const fs::path dir = fs::path(path_) / "varnex" / "profiles" / "generated";
    fs::create_directories(dir);
    for (int i = 0; i < n; i++) {
      const std::string name = "profile-" + std::to_string(i);
      std::ofstream(dir / (name + ".env"))
          << "PROFILE_NAME=\"" << name << "\"\nMODEL=\"" << model << "\"\n"
          << "IMAGE=\"intel/llm-scaler-vllm:0.14.0-b8.3.1\"\nCONTAINER_NAME=\"vllm-" << name
          << "\"\nPORT=\"8000\"\nTP_SIZE=\"1\"\nQUANTIZATION=\"fp8\"\nDTYPE=\"float16\"\n"
          << "MAX_MODEL_LEN=\"8192\"\nMAX_BATCHED_TOKENS=\"8192\"\n"
          << "GPU_MEMORY_UTILIZATION=\"0.9\"\n";
    }
    std::ofstream(fs::path(path_) / "varnex" / ".current_profile")
        << (dir / "profile-0.env").string() << "\n";
  }
  ~ProfilesHome() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

frontend::Model modelOn(const std::string& home) {
  frontend::Model m = frontend::NewWithConfig({});
  m.homeDir = home;
  m.Update(uikit::term::WindowSizeMsg{120, 50});
  return m;
}

void BM_RecipeNameInputFrame(benchmark::State& state) {
  ProfilesHome home(500);
  frontend::Model m = modelOn(home.path());
  varnex::frontend::item it;
  it.action = "create_profile_from_recipe";
  m.activateItem(it);
  frontend::recipeListMsg msg;
  msg.request = m.recipeRequest;
  msg.list = varnex::runtimeops::ListRecipeOptions(msg.hw);
  m.Update(msg);
  m.handleKey("enter");
  m.handleKey("enter");
  for (const char* k : {"ctrl+u", "p", "r", "o", "f", "i", "l", "e", "-", "7"}) m.handleKey(k);
  if (m.recipePhase != 2) state.SkipWithError("not in the name input");
  for (auto _ : state) benchmark::DoNotOptimize(m.render());
}
BENCHMARK(BM_RecipeNameInputFrame)->Unit(benchmark::kMillisecond);

void BM_SelectListFrame(benchmark::State& state) {
  ProfilesHome home(500);
  frontend::Model m = modelOn(home.path());
  varnex::frontend::item it;
  it.action = "select_profile";
  m.activateItem(it);
  m.handleKey("pgdown");
  if (!m.selectPlan || m.selectPlan->Profiles.size() != 500) state.SkipWithError("no listing");
  for (auto _ : state) benchmark::DoNotOptimize(m.render());
}
BENCHMARK(BM_SelectListFrame)->Unit(benchmark::kMillisecond);

void BM_SelectListKey(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ProfilesHome home(n);
  frontend::Model m = modelOn(home.path());
  varnex::frontend::item it;
  it.action = "select_profile";
  m.activateItem(it);
  if (!m.selectPlan || static_cast<int>(m.selectPlan->Profiles.size()) != n) {
    state.SkipWithError("no listing");
  }
  // From the middle of the list, down and up in turn: every key moves the
  // cursor and the window follows it.
  m.selectCursor = n / 2;
  m.Update(uikit::term::WindowSizeMsg{120, 50});
  benchmark::DoNotOptimize(m.render());
  bool down = true;
  for (auto _ : state) {
    uikit::term::KeyMsg k;
    k.type = down ? uikit::term::KeyType::kDown : uikit::term::KeyType::kUp;
    m.Update(k);
    benchmark::DoNotOptimize(m.render());
    down = !down;
  }
}
BENCHMARK(BM_SelectListKey)->Arg(5)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

// One key typed into an open input and the frame drawn: a character, then
// backspace, in turn.
void typeInTurn(benchmark::State& state, frontend::Model& m) {
  bool add = true;
  for (auto _ : state) {
    uikit::term::KeyMsg k;
    if (add) {
      k.rune = 'x';
      k.text = "x";
    } else {
      k.type = uikit::term::KeyType::kBackspace;
    }
    m.Update(k);
    benchmark::DoNotOptimize(m.render());
    add = !add;
  }
}

void BM_RecipeNameInputKey(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ProfilesHome home(n);
  frontend::Model m = modelOn(home.path());
  varnex::frontend::item it;
  it.action = "create_profile_from_recipe";
  m.activateItem(it);
  frontend::recipeListMsg msg;
  msg.request = m.recipeRequest;
  msg.list = varnex::runtimeops::ListRecipeOptions(msg.hw);
  m.Update(msg);
  m.handleKey("enter");
  m.handleKey("enter");
  if (m.recipePhase != 2) state.SkipWithError("not in the name input");
  typeInTurn(state, m);
}
BENCHMARK(BM_RecipeNameInputKey)->Arg(5)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_TypedModelDeletionKey(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ProfilesHome home(n, "/models/org__model");
  fs::create_directories(fs::path(home.path()) / "varnex-models" / "org__model");
  std::ofstream(fs::path(home.path()) / "varnex-models" / "org__model" / "config.json") << "{}";
  frontend::Model m = modelOn(home.path());
  varnex::frontend::item it;
  it.action = "mm_delete_local_model";
  m.activateItem(it);
  m.handleKey("enter");
  if (m.mmPhase != 3 || static_cast<int>(m.mmDeleteUsers.size()) != n) {
    state.SkipWithError("not in the typed deletion");
  }
  typeInTurn(state, m);
}
BENCHMARK(BM_TypedModelDeletionKey)->Arg(5)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
