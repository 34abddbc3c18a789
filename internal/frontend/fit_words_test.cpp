// Words that agree with what was done, the dashboard's viewport and Help
// tab, and typed inputs that read the profiles once per opening.

#include "internal/frontend/fit_test_support.hpp"
#include "internal/installer/images/tuned_update.hpp"

namespace varnex::frontend {
namespace fit_words_test {

using namespace fit_support;

// Sentences that say what was done, in the state they are drawn in.
TEST(FitWords, WhatIsDrawnAgreesWithWhatIsDone) {
  const struct {
    std::string name;
    std::function<void(Model&)> open;
    std::vector<std::string> shown;
    std::vector<std::string> notShown;
  } cases[] = {
      {"the profile name prompt shows the file a taken name gets",
       [](Model& m) {
         writeFile(m.homeDir + "/varnex/profiles/generated/from_dual-b70-qwen36-35b-fp8.env",
                   "PROFILE_NAME=\"from_dual-b70-qwen36-35b-fp8\"\n");
         wizardAt(m, 6);
         m.wizardProfileName = "from_dual-b70-qwen36-35b-fp8";
       },
       {"from_dual-b70-qwen36-35b-fp8-2.env",
        "(a profile named from_dual-b70-qwen36-35b-fp8 exists, so a number is added)"},
       {}},
      {"a free name is written as typed, cleaned",
       [](Model& m) {
         wizardAt(m, 6);
         m.wizardProfileName = "my profile!";
       },
       {"myprofile.env"},
       {"so a number is added"}},
      {"a recommended grade is not followed by the same word",
       [](Model& m) {
         m.recipeActive = true;
         runtimeops::RecipeOption o;
         o.ID = "dual-b70-qwen36-35b-fp8";
         o.Status = "RECOMMENDED";
         o.Recommended = true;
         m.recipeList.push_back(o);
       },
       {"dual-b70-qwen36-35b-fp8  [RECOMMENDED for this hardware]"},
       {"RECOMMENDED, recommended"}},
      {"an image list cut at 40 rows says how many more there are",
       [](Model& m) {
         m.imgActive = true;
         runtimeops::ImageListResult r;
         for (int i = 0; i < 47; i++) {
           r.Images.push_back({"intel/llm-scaler-vllm:1." + std::to_string(i), "0123456789ab",
                               "21.4GB", "3 weeks ago"});
         }
         m.imgListResult = r;
       },
       {"…(7 more; a shows all)"},
       {"… and more not shown."}},
      {"a blocked Docker plan says automatic setup is blocked once",
       [](Model& m) {
         wizardAt(m, 4);
         m.wizardModelPhase = 5;
         m.wizardDockerSetupPlan = blockedDockerPlan();
       },
       {"Automatic setup is", "To migrate it by hand"},
       {"Automatic setup is blocked. Migrating"}},
      {"the Hardware tab shows what a statistics run read, not \"not captured yet\"",
       [](Model& m) {
         m.xpuActive = true;
         m.xpuRunning = true;
         probe::XPUStats st;
         st.Success = true;
         for (const char* id : {"0", "1"}) {
           probe::XPUDeviceStats d;
           d.ID = id;
           d.Success = true;
           d.Metrics = {{"GPU Memory Used (MiB)", std::string(id) == "0" ? "1024" : "980"}};
           st.Devices.push_back(d);
         }
         (void)m.Update(xpuResultMsg{st});
         press(m, "esc");
         m.dashTab = "Hardware";
       },
       {"xpu-smi stats read 2 of 2 card(s)", "card 0: 1024 MiB, card 1: 980 MiB used"},
       // Only the snapshot, which no statistics run writes, is still missing.
       {"VRAM            not captured yet", "xpu/GPU status  not captured yet"}},
      {"Diagnostics names the address it probed, as the other checks do",
       [](Model& m) {
         m.diagActive = true;
         m.checkEndpoint = {.Port = 8001, .FromProfile = true};
         probe::Diagnostics d;
         d.Port = 8001;
         d.Health.Err = "connection refused";
         m.diagResult = std::make_shared<const probe::Diagnostics>(d);
       },
       {"Endpoint: http://127.0.0.1:8001  (from active profile)"},
       {}},
      {"the model-data confirmation names the folder it skips, as its preview does",
       [](Model& m) {
         m.cleanupAction = "uninst_tier_modeldata";
         m.cleanupPlan =
             std::make_shared<const uninstaller::CleanupPlan>(modelDataPlan(m.homeDir));
         press(m, "enter");
       },
       {"Confirm — Model/data cleanup",
        "Skipped (absent / foreign):", "model-rm model notes — not a model folder"},
       {}},
  };
  for (const auto& c : cases) {
    testkit::TempDir home;
    Model m = sizedModel(home.path(), 120, 60);
    c.open(m);
    m.settleScroll();
    const std::string frame = sys::Join(plain(m), "\n");
    // Broken lines are read as one: the card's inside without its borders.
    std::string text;
    for (const auto& l : plain(m)) text += l + "\n";
    for (const auto& want : c.shown) {
      EXPECT_NE(inkOf(cardInk(plain(m)) + inkOf(text)).find(inkOf(want)), std::string::npos)
          << c.name << ": \"" << want << "\" is not drawn\n"
          << frame;
    }
    for (const auto& not_want : c.notShown) {
      EXPECT_EQ(frame.find(not_want), std::string::npos) << c.name << ": \"" << not_want << "\"\n"
                                                         << frame;
    }
  }
}

// A tuned-image update check that has no status line to show (the download
// host unreachable, the tag absent) starts its card with what it can say.
TEST(FitWords, ATunedUpdateCardWithoutAStatusStartsWithItsWords) {
  testkit::TempDir home;
  Model m = sizedModel(home.path(), 120, 60);
  m.tunedUpdateActive = true;
  installer::TunedUpdatePlan p;
  p.State = std::string(installer::kTunedUnavailable);
  p.Err = "manifest unreachable: connection refused";
  m.tunedUpdatePlan = p;
  m.settleScroll();
  const auto lines = plain(m);
  // The header's three rows, the card's top border and its rule.
  ASSERT_GT(lines.size(), 6u);
  ASSERT_EQ(lines[4].rfind("├", 0), 0u) << sys::Join(lines, "\n");
  EXPECT_NE(sys::TrimSpace(lines[5].substr(std::string("│").size(),
                                            lines[5].size() - 2 * std::string("│").size())),
            "")
      << "the card starts blank\n"
      << sys::Join(lines, "\n");
  EXPECT_NE(lines[5].find("No update can be checked or installed"), std::string::npos)
      << sys::Join(lines, "\n");
}

// Every step of the wizard says which step it is, from the plan to the
// first launch.
TEST(FitWords, EveryWizardStepSaysItsNumber) {
  testkit::TempDir home;
  for (int screen = 0; screen <= 9; screen++) {
    Model m = sizedModel(home.path(), 120, 60);
    wizardAt(m, screen);
    if (screen == 1) m.wizardPlan->RecommendedRecipe = "dual-b70-qwen36-35b-fp8";
    m.settleScroll();
    const std::string frame = sys::Join(plain(m), "\n");
    EXPECT_NE(frame.find("Step " + std::to_string(screen + 1) + " of 10"), std::string::npos)
        << screen << "\n"
        << frame;
  }
}

// The Home page says what its viewport cuts: "↓ N more" while lines follow,
// "↑ N more" after End, and the lines drawn and told add up to the page.
TEST(FitDashboard, TheHomePageSaysWhatIsCut) {
  testkit::TempDir home;
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{120, 24}, {200, 30}}) {
    Model m = sizedModel(home.path(), width, height);
    const dashGeometry view = dashView(m);
    ASSERT_GT(view.maxScroll, 0) << width << "x" << height;
    // The lines told above and below and the rows drawn between the "more"
    // lines add up to the page.
    const auto accounted = [&](const std::vector<std::string>& lines) {
      const Mark up = findMark(lines, "↑");
      const Mark down = findMark(lines, "↓");
      const int drawn = view.viewport - (up.row >= 0) - (down.row >= 0);
      return up.n + drawn + down.n;
    };
    auto lines = plain(m);
    ASSERT_NE(findMark(lines, "↓").row, -1) << sys::Join(lines, "\n");
    EXPECT_EQ(accounted(lines), view.total) << sys::Join(lines, "\n");
    press(m, "end");
    lines = plain(m);
    ASSERT_NE(findMark(lines, "↑").row, -1) << sys::Join(lines, "\n");
    EXPECT_EQ(findMark(lines, "↓").row, -1) << sys::Join(lines, "\n");
    EXPECT_EQ(accounted(lines), view.total) << sys::Join(lines, "\n");
    // The page's last line, the foot strip, is drawn.
    EXPECT_NE(lines[lines.size() - 4].find("Guide:"), std::string::npos) << sys::Join(lines, "\n");
    press(m, "home");
    lines = plain(m);
    EXPECT_EQ(findMark(lines, "↑").row, -1) << sys::Join(lines, "\n");
    EXPECT_EQ(accounted(lines), view.total) << sys::Join(lines, "\n");
  }
}

// The Help tab's guidance is wrapped, not cut: at 120 and 200 columns no
// line ends in "…" and every word of its cards is drawn.
TEST(FitDashboard, TheHelpTabWrapsItsProse) {
  testkit::TempDir home;
  for (const int width : {120, 200}) {
    Model m = sizedModel(home.path(), width, 50);
    m.dashTab = "Help";
    for (const auto& styled : renderHelpDashboard(m, width)) {
      const std::string l = uikit::style::StripEscapes(styled);
      EXPECT_EQ(l.find("…"), std::string::npos) << width << ": " << l;
      EXPECT_LE(uikit::layout::Width(l), width) << l;
    }
    // Each card read alone, at every width the page gives it (two side by
    // side from 120 columns).
    const auto inkOfCard = [](const Lines& card) {
      std::vector<std::string> lines;
      for (const auto& l : card) lines.push_back(uikit::style::StripEscapes(l));
      return cardInk(lines);
    };
    for (const int cardWidth :
         {width, uikit::layout::Columns(width, 2)[0], uikit::layout::Columns(width, 2)[1]}) {
      for (const auto& card : dashHelpCards("127.0.0.1:8000")) {
        const std::string ink = inkOfCard(renderHelpCard(m, cardWidth, card.title, card.lines));
        for (const auto& l : card.lines) {
          EXPECT_NE(ink.find(inkOf(l)), std::string::npos) << cardWidth << ": \"" << l << "\"";
        }
      }
      for (const auto& rows : {dashHelpWords("127.0.0.1:8000"), dashHelpGoals()}) {
        const std::string ink = inkOfCard(renderHelpKVCard(m, cardWidth, "words", rows));
        for (const auto& kv : rows) {
          EXPECT_NE(ink.find(inkOf(kv.Key) + inkOf(kv.Value)), std::string::npos)
              << cardWidth << ": \"" << kv.Value << "\"";
        }
      }
    }
  }
}

// A key on the typed model deletion and on the recipe's name input reads no
// profile: the profiles are read when the input opens (the name input again
// when the folder changes), and only the rows drawn are formatted.
TEST(FitSpeed, TypedInputsReadTheProfilesOncePerOpening) {
  testkit::TempDir home;
  const std::string generated = home.path() + "/varnex/profiles/generated";
  for (int i = 0; i < 300; i++) {
    writeFile(generated + "/user-" + std::to_string(i) + ".env",
              "PROFILE_NAME=\"user-" + std::to_string(i) +
                  "\"\nMODEL=\"/models/org__model\"\n"
                  "CONTAINER_NAME=\"vllm-user-" +
                  std::to_string(i) + "\"\n");
  }
  writeFile(home.path() + "/varnex-models/org__model/config.json", "{}");

  // The typed deletion: the folder taken away after opening changes nothing
  // drawn, and a key formats only the rows in view.
  Model m = sizedModel(home.path(), 120, 40);
  activate(m, "mm_delete_local_model");
  press(m, "enter");
  ASSERT_EQ(m.mmPhase, 3);
  ASSERT_EQ(m.mmDeleteUsers.size(), 300u);
  const int lines = m.drawnBody().total();
  ASSERT_GT(lines, 300);
  std::filesystem::rename(generated, generated + ".away");
  const RowIndexPtr rows = m.mmDeleteUsersRows;
  ASSERT_TRUE(rows);
  for (const char* k : {"o", "r", "g", "backspace"}) {
    const long before = rows->formatted();
    (void)m.Update(term::KeyMsg{.text = k});
    const std::string frame = sys::Join(plain(m), "\n");
    EXPECT_LE(rows->formatted() - before, 40) << k;
    EXPECT_EQ(rows->measured(), 300) << k << ": measured again";
    // The 300 names still stand above the input.
    EXPECT_EQ(m.drawnBody().total(), lines) << k;
    EXPECT_NE(frame.find(std::string(k) == "backspace" ? "  or▌" : "▌"), std::string::npos)
        << frame;
  }
  std::filesystem::rename(generated + ".away", generated);

  // The name input: a profile added behind its back (the folder's change
  // time put back) is not seen; once the folder changes, it is.
  Model r = sizedModel(home.path(), 120, 40);
  r.recipeActive = true;
  runtimeops::RecipeOption o;
  o.ID = "dual-b70-qwen36-35b-fp8";
  o.Status = "AVAILABLE";
  r.recipeList.push_back(o);
  press(r, "enter");
  press(r, "enter");
  ASSERT_EQ(r.recipePhase, 2);
  for (const char* k : {"ctrl+u", "m", "i", "n", "e"}) press(r, k);
  ASSERT_NE(sys::Join(plain(r), "\n").find("profile name:   mine "), std::string::npos)
      << sys::Join(plain(r), "\n");
  struct stat st {};
  ASSERT_EQ(::stat(generated.c_str(), &st), 0);
  writeFile(generated + "/mine.env", "PROFILE_NAME=\"mine\"\n");
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, generated.c_str(), times, 0), 0);
  press(r, "backspace");
  press(r, "e");
  EXPECT_NE(sys::Join(plain(r), "\n").find("profile name:   mine "), std::string::npos)
      << "read again without a change of the folder\n"
      << sys::Join(plain(r), "\n");
  const struct timespec later[2] = {st.st_atim, {st.st_mtim.tv_sec + 5, st.st_mtim.tv_nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, generated.c_str(), later, 0), 0);
  press(r, "backspace");
  press(r, "e");
  EXPECT_NE(sys::Join(plain(r), "\n").find("profile name:   mine-2"), std::string::npos)
      << "the folder changed\n"
      << sys::Join(plain(r), "\n");
}

}  // namespace fit_words_test
}  // namespace varnex::frontend
