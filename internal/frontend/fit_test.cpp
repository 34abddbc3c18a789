// Every screen with a list or a long body, at the sizes people use: the frame
// windows the body so the selected row is drawn, the card keeps its bottom
// border, and "↓ N more" stands exactly where lines are cut.

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/images/image_manager.hpp"
#include "internal/installer/images/imageref.hpp"
#include "internal/installer/launch/launch.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/installer/plan/wizard.hpp"
#include "internal/pciefix/plan.hpp"
#include "internal/probe/diagnostics.hpp"
#include "internal/probe/pcie.hpp"
#include "internal/sys/files.hpp"
#include "internal/uninstaller/preview.hpp"
#include "internal/uninstaller/tiers_more.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"
#include "uikit/layout/layout.hpp"
#include "uikit/style/text.hpp"

namespace varnex::frontend {
namespace {

namespace term = uikit::term;

std::vector<std::string> plain(const Model& m) {
  return sys::Split(uikit::style::StripEscapes(m.render()), "\n");
}

// A key as Update routes it: the key dispatch, then the window settles.
void press(Model& m, const std::string& key) {
  (void)m.handleKey(key);
  m.settleScroll();
}

runtimeops::LiveStatus liveStatus() {
  runtimeops::LiveStatus s;
  s.BaseURL = "http://127.0.0.1:8001";
  s.Port = 8001;
  s.PortFromProfile = true;
  s.ActiveProfilePath = "/home/u/varnex/profiles/generated/qwen.env";
  s.ProfileFound = true;
  s.ProfileName = "qwen";
  s.Container = "vllm-qwen";
  s.Image = "intel/llm-scaler-vllm:1.0";
  s.Model = "/models/Qwen__Qwen3-30B";
  s.ProfilePort = "8001";
  s.TPSize = "2";
  s.ZEAffinityMask = "0,1";
  s.TmuxTarget = "vllm:vllm-server";
  s.Health = {.Success = true, .Status = 200};
  s.Launch.Exists = true;
  s.Launch.Values = {{"MODEL", "/models/Qwen__Qwen3-30B"}, {"CONTAINER_NAME", "vllm-qwen"}};
  s.LogPath = "/home/u/varnex/logs/current.log";
  s.LogExists = true;
  s.PCIeChecked = true;
  s.PCIe.Devices = {{.ID = "0", .IsB70 = true, .LinkSpeed = "32.0 GT/s", .LinkWidth = "16"},
                    {.ID = "1", .IsB70 = true, .LinkSpeed = "32.0 GT/s", .LinkWidth = "16"}};
  s.State = std::string(runtimeops::kLiveRunning);
  return s;
}

// Opens a screen for `action` as a menu item does.
void activate(Model& m, const std::string& action) {
  item it;
  it.action = action;
  (void)m.activateItem(it);
}

void writeFile(const std::string& path, const std::string& content) {
  ASSERT_TRUE(sys::MkdirAll(sys::DirName(path), 0755).ok()) << path;
  ASSERT_TRUE(sys::WriteFileAtomic(path, content, 0644).ok()) << path;
}

// A home folder whose path is long enough to need more than one line at
// 80 columns once a file name follows it.
std::string longHome(const std::string& base) {
  const std::string h = base + "/operator-with-a-long-name/workstations/b70-bench";
  EXPECT_TRUE(sys::MkdirAll(h, 0755).ok());
  return h;
}

// The worked launch profile's preview with its snapshots under `state`.
installer::LaunchPreview workedPreview(const std::string& state, const std::string& models) {
  const installer::ProfileEnv worked = {{"PROFILE_NAME", "a"},
                                        {"MODEL", "/models/m"},
                                        {"IMAGE", "intel/llm-scaler-vllm:x"},
                                        {"CONTAINER_NAME", "vllm-a"},
                                        {"PORT", "8000"},
                                        {"TP_SIZE", "1"},
                                        {"QUANTIZATION", "fp8"},
                                        {"DTYPE", "float16"},
                                        {"MAX_MODEL_LEN", "8192"},
                                        {"MAX_BATCHED_TOKENS", "8192"},
                                        {"GPU_MEMORY_UTILIZATION", "0.9"}};
  return installer::BuildLaunchPreview(worked, state + "/profiles/generated/a.env", state, models,
                                       "992", "44", true);
}

struct Case {
  std::string name;
  std::function<void(Model&)> open;
  /// The text of the selected row; "" for a body without a selection.
  std::function<std::string(const Model&)> selected;
  bool card = true;
  bool narrowOnly = false;  ///< the numbered top menu: below 90 columns only
  bool opensAtEnd = false;  ///< the log tail shows its newest lines first
};

std::vector<Case> cases() {
  std::vector<Case> out;
  out.push_back({"main menu", [](Model&) {},
                 [](const Model& m) { return m.currentMenu().items[m.cursor].label; }, false,
                 true});
  out.push_back({"shortcut overlay", [](Model& m) { m.help = true; }, nullptr, false});
  out.push_back({"known-model downloads",
                 [](Model& m) {
                   m.mmActive = true;
                   m.mmMode = 4;
                   m.mmPhase = 2;
                   m.mmKnown = installer::KnownWorkingModels();
                 },
                 [](const Model& m) { return "▸ " + m.mmKnown[m.mmCursor].Label; }});
  out.push_back({"built-in model list",
                 [](Model& m) {
                   m.mmActive = true;
                   m.mmMode = 10;
                   for (int i = 0; i < 14; i++) {
                     runtimeops::RecipeOption o;
                     o.ID = "recipe-" + std::to_string(i);
                     o.ModelSource = "org/model-" + std::to_string(i);
                     m.biList.push_back(o);
                   }
                 },
                 [](const Model& m) { return "▸ " + m.biList[m.biCursor].ID + "  ["; }});
  out.push_back({"local model chooser",
                 [](Model& m) {
                   m.mmActive = true;
                   m.mmMode = 6;
                   m.mmPhase = 2;
                   for (int i = 0; i < 30; i++) {
                     installer::LocalModel lm;
                     lm.Slug = "org__model-" + std::to_string(i);
                     lm.Complete = true;
                     lm.ContainerPath = "/models/" + lm.Slug;
                     m.mmScan.push_back(lm);
                   }
                 },
                 [](const Model& m) { return "▸ " + m.mmScan[m.mmCursor].Slug + " "; }});
  out.push_back({"profile select",
                 [](Model& m) {
                   m.selectActive = true;
                   runtimeops::SelectProfilePlan p;
                   p.ActiveState = "none";
                   for (int i = 0; i < 15; i++) {
                     runtimeops::ProfileInfo info;
                     info.Name = "profile-" + std::to_string(i);
                     info.Path = "/p/" + info.Name + ".env";
                     info.Selectable = true;
                     p.Profiles.push_back(info);
                   }
                   m.selectPlan = p;
                 },
                 [](const Model& m) {
                   return "▸   " + m.selectPlan->Profiles[m.selectCursor].Name;
                 }});
  out.push_back({"live status",
                 [](Model& m) {
                   m.statusActive = true;
                   m.statusResult = std::make_shared<const runtimeops::LiveStatus>(liveStatus());
                 },
                 nullptr});
  out.push_back({"edit profiles",
                 [](Model& m) {
                   m.editActive = true;
                   runtimeops::SelectProfilePlan p;
                   p.ActiveState = "none";
                   for (int i = 0; i < 15; i++) {
                     runtimeops::ProfileInfo info;
                     info.Name = "profile-" + std::to_string(i);
                     info.Path = "/p/" + info.Name + ".env";
                     info.Model = "/models/Qwen__Qwen3.6-35B-A3B-FP8-with-a-long-revision-name-" +
                                  std::to_string(i);
                     info.Container = "vllm-" + info.Name;
                     info.Port = "8000";
                     info.Selectable = true;
                     p.Profiles.push_back(info);
                   }
                   m.editPlan = p;
                 },
                 [](const Model& m) {
                   return "▸   " + m.editPlan->Profiles[m.editProfileCursor].Name;
                 }});
  out.push_back({"profile from recipe",
                 [](Model& m) {
                   m.recipeActive = true;
                   for (int i = 0; i < 50; i++) {
                     runtimeops::RecipeOption o;
                     o.ID = "dual-b70-recipe-" + std::to_string(i);
                     o.Status = "AVAILABLE";
                     m.recipeList.push_back(o);
                   }
                 },
                 [](const Model& m) { return "> " + m.recipeList[m.recipeCursor].ID + "  ["; }});
  out.push_back({"wizard recipes",
                 [](Model& m) {
                   m.wizardActive = true;
                   installer::WizardPlan p;
                   p.HW.Class = "dual_b70";
                   p.RecommendedRecipe = "dual-b70-recipe-3";
                   for (int i = 0; i < 50; i++) {
                     installer::RecipeChoice c;
                     c.Recipe.ID = "dual-b70-recipe-" + std::to_string(i);
                     c.Recipe.Label = "Recipe number " + std::to_string(i);
                     c.StatusKind = "AVAILABLE";
                     p.Choices.push_back(c);
                   }
                   m.wizardPlan = p;
                   m.wizardScreen = 1;
                 },
                 [](const Model& m) {
                   return "[AVAILABLE] " + m.wizardPlan->Choices[m.wizardCursor].Recipe.Label;
                 },
                 false});
  out.push_back({"wizard launch preview",
                 [](Model& m) {
                   const std::string home = longHome(m.homeDir);
                   m.wizardActive = true;
                   m.wizardPlan = installer::WizardPlan{};
                   m.wizardScreen = 7;
                   m.wizardLaunchPhase = 1;
                   m.wizardLaunchPreview = workedPreview(home + "/varnex", home + "/varnex-models");
                 },
                 nullptr});
  out.push_back({"wizard download failure",
                 [](Model& m) {
                   const std::string home = longHome(m.homeDir);
                   m.wizardActive = true;
                   m.wizardPlan = installer::WizardPlan{};
                   m.wizardScreen = 5;
                   m.wizardModelCheckPhase = 9;
                   installer::ModelCheck c;
                   c.Source = "Qwen/Qwen3.6-35B-A3B-FP8";
                   c.Slug = "Qwen__Qwen3.6-35B-A3B-FP8";
                   c.LocalPath = home + "/varnex-models/" + c.Slug;
                   m.wizardModelCheck = c;
                   installer::DownloadResult r;
                   r.Repo = c.Source;
                   r.HostPath = c.LocalPath;
                   r.LogPath = home + "/varnex/logs/archive/model-download-" + c.Slug +
                               "-20260101T000000Z.log";
                   r.Attempts = 5;
                   r.Err = "the downloader container exited with status 1 after 5 attempts: "
                           "network unreachable while fetching model-00003-of-00008.safetensors";
                   for (int i = 0; i < 12; i++) r.Output += "attempt line " + std::to_string(i) + "\n";
                   m.wizardDownloadResult = r;
                 },
                 nullptr});
  out.push_back({"model download recovery",
                 [](Model& m) {
                   const std::string home = longHome(m.homeDir);
                   activate(m, "mm_download_model");
                   installer::DownloadResult r;
                   r.Repo = "org/model";
                   r.Revision = "main";
                   r.Slug = "org__model";
                   r.HostPath = home + "/varnex-models/org__model";
                   r.LogPath = home + "/varnex/logs/archive/model-download-org__model-x.log";
                   r.Attempts = 5;
                   r.Err = "model download failed: the downloader container exited with status 1";
                   for (int i = 0; i < 12; i++) r.Output += "output line " + std::to_string(i) + "\n";
                   writeFile(r.LogPath, "=== Model download ===\nattempt 1 of 5\nnetwork down\n");
                   m.mmPhase = 5;
                   m.mmDownload = r;
                 },
                 nullptr});
  out.push_back({"diagnostics",
                 [](Model& m) {
                   m.diagActive = true;
                   probe::Diagnostics d;
                   d.Port = 8000;
                   d.LoadAvg = "0.50 0.40 0.30 1/300 4000";
                   d.Health.Err = "Get \"http://127.0.0.1:8000/health\": Failed to connect to "
                                  "127.0.0.1 port 8000 after 0 ms: Couldn't connect to server";
                   for (int i = 0; i < 30; i++) {
                     probe::SuspProc p;
                     p.PID = 1000 + i;
                     p.Comm = "python3";
                     p.State = "S";
                     p.Cmdline = "python3 -m vllm.entrypoints.openai.api_server --model "
                                 "/models/Qwen__Qwen3.6-35B-A3B-FP8";
                     p.Reason = "command line holds \"python\"";
                     d.Procs.Matches.push_back(p);
                   }
                   m.diagResult = std::make_shared<const probe::Diagnostics>(d);
                 },
                 nullptr});
  out.push_back({"PCIe status",
                 [](Model& m) {
                   m.pcieActive = true;
                   probe::PCIeStatus st;
                   st.Command = "xpu-smi discovery -j";
                   st.Success = true;
                   for (int i = 0; i < 4; i++) {
                     probe::PCIeDevice d;
                     d.ID = std::to_string(i);
                     d.Name = "Intel(R) Graphics [0xe223] [B70]";
                     d.BDF = "0000:0" + std::to_string(3 + i) + ":00.0";
                     d.IsB70 = true;
                     d.LinkSpeed = "16.0 GT/s PCIe";
                     d.LinkWidth = "16";
                     st.Devices.push_back(d);
                     st.Warnings.push_back("card " + d.ID +
                                           ": PCIe root port unresolved from sysfs; showing "
                                           "GPU-function link (may misreport)");
                   }
                   m.pcieResult = std::make_shared<const probe::PCIeStatus>(st);
                 },
                 nullptr});
  out.push_back({"uninstall preview",
                 [](Model& m) {
                   uninstaller::PreviewOptions o;
                   o.Home = longHome(m.homeDir);
                   m.uninstActive = true;
                   m.uninstResult = std::make_shared<const uninstaller::UninstallPreview>(
                       uninstaller::Preview(sys::Context::Background(), o));
                 },
                 nullptr});
  out.push_back({"profile cleanup",
                 [](Model& m) {
                   uninstaller::CleanupOptions o;
                   o.Home = longHome(m.homeDir);
                   o.Now = "20260101-000000";
                   for (int i = 0; i < 25; i++) {
                     writeFile(o.Home + "/varnex/profiles/generated/profile-with-a-long-name-" +
                                   std::to_string(i) + ".env",
                               "PROFILE_NAME=p" + std::to_string(i) + "\n");
                   }
                   m.cleanupAction = "uninst_tier_profiles";
                   m.cleanupPlan = std::make_shared<const uninstaller::CleanupPlan>(
                       uninstaller::PlanProfiles(o));
                 },
                 nullptr});
  out.push_back({"image tags",
                 [](Model& m) {
                   m.imgActive = true;
                   m.imgMode = imgModeTags;
                   runtimeops::TagDiscoveryResult r;
                   r.Repo = "intel/llm-scaler-vllm";
                   for (int i = 0; i < 40; i++) {
                     r.Tags.push_back({"0." + std::to_string(i) + ".0-b8", "2026-01-01T00:00:00Z"});
                   }
                   m.imgTagResult = r;
                 },
                 nullptr});
  out.push_back({"log tail",
                 [](Model& m) {
                   std::string log;
                   for (int i = 0; i < 150; i++) {
                     log += "INFO 01-01 00:00:" + std::to_string(i) +
                            " engine.py: Avg prompt throughput: 0.0 tokens/s, Avg generation "
                            "throughput: 0.0 tokens/s, Running: 0 reqs, Waiting: 0 reqs\n";
                   }
                   writeFile(m.homeDir + "/varnex/logs/current.log", log);
                   activate(m, "tail_current_log");
                 },
                 nullptr, true, false, true});
  out.push_back({"local model list",
                 [](Model& m) {
                   for (int i = 0; i < 30; i++) {
                     writeFile(m.homeDir + "/varnex-models/org__model-with-a-long-name-" +
                                   std::to_string(i) + "/config.json",
                               "{}");
                   }
                   activate(m, "mm_list_local_models");
                 },
                 nullptr});
  out.push_back({"image list",
                 [](Model& m) {
                   m.imgActive = true;
                   runtimeops::ImageListResult r;
                   for (int i = 0; i < 30; i++) {
                     r.Images.push_back({"intel/llm-scaler-vllm:1." + std::to_string(i),
                                         "0123456789ab", "21.4GB", "3 weeks ago"});
                   }
                   m.imgListResult = r;
                 },
                 nullptr});
  return out;
}

struct Mark {
  int row = -1;
  int n = 0;
};

Mark findMark(const std::vector<std::string>& lines, const std::string& arrow) {
  const std::regex re(arrow + " ([0-9]+) more");
  for (size_t i = 3; i + 2 < lines.size(); i++) {
    std::smatch mm;
    if (std::regex_search(lines[i], mm, re)) return {static_cast<int>(i), std::stoi(mm[1])};
  }
  return {};
}

// Checks one frame; returns whether something is cut below.
bool checkFrame(const Model& m, const Case& c, const std::string& step) {
  const std::string where = c.name + " " + std::to_string(m.width) + "x" +
                            std::to_string(m.height) + " " + step;
  const auto lines = plain(m);
  EXPECT_EQ(static_cast<int>(lines.size()), m.height) << where;
  if (static_cast<int>(lines.size()) != m.height) return false;
  const std::string frame = sys::Join(lines, "\n");
  // The last drawn body row: above the filler and the footer's two rows.
  int last = m.height - 3;
  while (last > 3 && lines[last].empty()) last--;
  if (c.card) {
    EXPECT_EQ(lines[last].rfind("╰", 0), 0u) << where << ": no bottom border\n" << frame;
  }
  // Text uses the room it has: no card line is cut at its end.
  for (const auto& l : lines) {
    EXPECT_EQ(l.find("… │"), std::string::npos) << where << ": a cut line\n" << frame;
  }
  if (c.selected) {
    EXPECT_NE(frame.find(c.selected(m)), std::string::npos)
        << where << ": the selected row \"" << c.selected(m) << "\" is not drawn\n"
        << frame;
  }
  const Mark up = findMark(lines, "↑");
  const Mark down = findMark(lines, "↓");
  // What was cut and what is drawn add up to the whole body.
  const int total = m.drawnBody().total();
  const int drawn = last - 3 + 1 - (up.row >= 0) - (down.row >= 0);
  if (up.row >= 0 || down.row >= 0) {
    EXPECT_EQ(drawn + up.n + down.n, total) << where << "\n" << frame;
  } else {
    EXPECT_LE(drawn, total) << where;
    EXPECT_GE(m.height - 6, total) << where << ": lines cut with no \"more\" line\n" << frame;
  }
  return down.row >= 0;
}

TEST(FitTable, EveryListAndLongBodyAtThreeSizes) {
  testkit::TempDir home;
  const struct {
    int width, height;
  } sizes[] = {{80, 24}, {120, 40}, {200, 50}};
  for (const auto& size : sizes) {
    for (const Case& c : cases()) {
      if (c.narrowOnly && size.width >= 90) continue;
      Model m = NewWithConfig(config::Config{});
      m.homeDir = home.path();
      term::WindowSizeMsg ws;
      ws.width = size.width;
      ws.height = size.height;
      (void)m.Update(ws);
      c.open(m);
      m.settleScroll();
      const bool cutAtFirst = checkFrame(m, c, "opened");
      if (c.opensAtEnd) {
        EXPECT_EQ(findMark(plain(m), "↓").row, -1) << c.name << ": opens at its end";
        EXPECT_NE(findMark(plain(m), "↑").row, -1) << c.name << ": lines above";
      }
      // The footer keeps its words: "?" with "help" stays on the row.
      EXPECT_NE(plain(m).back().find("?  help"), std::string::npos)
          << c.name << " " << size.width << ": " << plain(m).back();
      // Every key drawn on the footer row is drawn with its word: taking
      // away each "key  word" pair leaves only blanks.
      {
        std::string row = plain(m).back();
        for (const auto& h : m.footerCommands()) {
          const std::string pair = h.Label.empty() ? " " + h.Key + " " : " " + h.Key + "  " + h.Label;
          const size_t at = row.find(pair);
          if (at != std::string::npos) row.replace(at, pair.size(), std::string(pair.size(), ' '));
        }
        EXPECT_TRUE(sys::TrimSpace(row).empty())
            << c.name << " " << size.width << ": a key without its word in \"" << plain(m).back()
            << "\" (left: \"" << sys::TrimSpace(row) << "\")";
      }
      press(m, "end");
      checkFrame(m, c, "end");
      // A list selects its last row (the lines under the list may stay cut);
      // any other body shows its end.
      if (!c.selected) {
        EXPECT_EQ(findMark(plain(m), "↓").row, -1) << c.name << ": End shows the end";
      }
      press(m, "home");
      EXPECT_EQ(checkFrame(m, c, "home"), cutAtFirst || c.opensAtEnd) << c.name;
      EXPECT_EQ(findMark(plain(m), "↑").row, -1) << c.name << ": Home shows the top";
      // PgDn until the frame stops changing: a body shows its end, a list
      // has its last row selected.
      std::string before;
      int pages = 0;
      for (; pages < 60 && m.render() != before; pages++) {
        before = m.render();
        checkFrame(m, c, "pgdown " + std::to_string(pages));
        press(m, "pgdown");
      }
      EXPECT_LT(pages, 60) << c.name;
      if (!c.selected) {
        EXPECT_EQ(findMark(plain(m), "↓").row, -1) << c.name << ": PgDn reaches the end";
      }
      // The footer names the scroll keys while the window can move, and adds
      // nothing when the body fits.
      const bool windowed = cutAtFirst || findMark(plain(m), "↑").row >= 0;
      bool named = false;
      for (const auto& h : m.footerCommands()) named = named || h.Key.rfind("pg", 0) == 0;
      if (windowed) {
        EXPECT_TRUE(named) << c.name << " " << size.width;
      } else {
        EXPECT_EQ(m.footerCommands(), m.screenHints()) << c.name << " " << size.width;
      }
    }
  }
}

// Every character of `text` but its blanks, in order: what a card must show
// of it however its lines were broken.
std::string inkOf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\n') out += c;
  }
  return out;
}

// The inside of every card line of a frame, borders and padding dropped.
std::string cardInk(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (l.rfind("│", 0) != 0) continue;
    out += inkOf(l.substr(std::string("│").size(), l.size() - 2 * std::string("│").size()));
  }
  return out;
}

// Prose and paths from outside are shown whole at the sizes people use: a
// line wider than the card is broken, never cut with "…".
TEST(FitText, ProseAndPathsAreBrokenNotCut) {
  testkit::TempDir home;
  const std::string longHome = "/home/operator-with-a-long-name/workstations/b70-bench";
  const std::string pullLog = longHome + "/varnex/logs/image-pulls/local_mine_1-20260101T000000Z.log";
  const std::string backups = longHome + "/varnex/backups/uninstall-20260101-000000-appstate";
  const std::string connect =
      "Get \"http://127.0.0.1:8000/health\": Failed to connect to 127.0.0.1 port 8000 after 0 "
      "ms: Couldn't connect to server";
  const struct {
    std::string name;
    std::function<void(Model&)> open;
    std::vector<std::string> whole;
  } cases[] = {
      {"health check error",
       [&](Model& m) {
         m.probeAction = "health_check";
         probe::Result r;
         r.Name = "Health check";
         r.Endpoint = "http://127.0.0.1:8000/health";
         r.Err = connect;
         m.probeResult = std::make_shared<const probe::Result>(r);
       },
       {connect}},
      {"refused image pull with its log",
       [&](Model& m) {
         m.imgActive = true;
         m.imgMode = imgModePull;
         m.imgPullPhase = imgPullDonePhase;
         installer::PullResult r;
         r.Ref = "local/mine:1";
         r.Err = installer::LocalImageNotPullableMsg("local/mine:1");
         r.LogPath = pullLog;
         m.imgPullResult = r;
       },
       {installer::LocalImageNotPullableMsg("local/mine:1"), "Pull log: " + pullLog}},
      {"app-state cleanup and its backup folder",
       [&](Model& m) {
         m.cleanupAction = "uninst_tier_appstate";
         uninstaller::CleanupPlan p;
         p.Action = "uninst_tier_appstate";
         p.Tier = 2;
         p.Gate = "APPSTATE";
         p.StateRoot = longHome + "/varnex";
         p.BackupDir = backups;
         m.cleanupPlan = std::make_shared<const uninstaller::CleanupPlan>(p);
       },
       {"Backup dir: " + backups}},
  };
  for (const auto& c : cases) {
    for (const int width : {80, 120}) {
      Model m = NewWithConfig(config::Config{});
      m.homeDir = home.path();
      term::WindowSizeMsg ws;
      ws.width = width;
      ws.height = 200;  // the whole body in view
      (void)m.Update(ws);
      c.open(m);
      m.settleScroll();
      const auto lines = plain(m);
      const std::string frame = sys::Join(lines, "\n");
      for (const auto& l : lines) {
        EXPECT_EQ(l.find("… │"), std::string::npos) << c.name << " " << width << ": cut\n" << frame;
        EXPECT_LE(uikit::layout::Width(l), width) << c.name << " " << width << ": " << l;
      }
      for (const auto& text : c.whole) {
        EXPECT_NE(cardInk(lines).find(inkOf(text)), std::string::npos)
            << c.name << " " << width << ": \"" << text << "\" is not shown whole\n"
            << frame;
      }
    }
  }
}

// A card line broken to fit is still a line of its card: a click on the
// last drawn line of the PCIe fix's second card ticks that card.
TEST(FitText, AClickOnABrokenLineOfACardTicksThatCard) {
  for (const int width : {44, 80}) {
    Model m = NewWithConfig(config::Config{});
    term::WindowSizeMsg ws;
    ws.width = width;
    ws.height = 120;
    (void)m.Update(ws);
    pciefix::Plan p;
    p.State = std::string(pciefix::kStateReady);
    for (const char* id : {"0", "1"}) {
      pciefix::Device d;
      d.ID = id;
      d.Name = "Intel(R) Arc(TM) Pro B70";
      d.ConfigQueried = d.ConfigOK = d.SupportsDowngrade = true;
      // No status: the long "unable to determine …" line stands in for it.
      p.Devices.push_back(d);
      p.Selectable.push_back(id);
    }
    m.pcieFixActive = true;
    m.pcieFixPlan = std::make_shared<const pciefix::Plan>(p);
    m.settleScroll();
    const auto lines = plain(m);
    int selected = -1;
    for (size_t i = 0; i < lines.size(); i++) {
      if (lines[i].find("Selected: none") != std::string::npos) selected = static_cast<int>(i);
    }
    ASSERT_GT(selected, 2) << sys::Join(lines, "\n");
    // The line above "Selected" is blank; the one above that ends card 1.
    term::MouseClickMsg click;
    click.x = 4;
    click.y = selected - 2;
    click.button = term::MouseButton::kLeft;
    (void)m.Update(click);
    EXPECT_TRUE(m.pcieFixSelected["1"]) << width << ": " << lines[selected - 2];
    EXPECT_FALSE(m.pcieFixSelected["0"]) << width;
  }
}

// The lines of a card body from `from` up to the first blank one, without
// the card's side borders and padding.
std::vector<std::string> cardLinesAfter(const std::vector<std::string>& lines,
                                        const std::string& from) {
  std::vector<std::string> out;
  bool in = false;
  for (const auto& l : lines) {
    std::string t = l;
    if (t.rfind("│ ", 0) == 0) t = t.substr(std::string("│ ").size());
    const size_t end = t.rfind(" │");
    if (end != std::string::npos) t = t.substr(0, end);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    if (in && t.empty()) break;
    if (in) out.push_back(t);
    if (t == from) in = true;
  }
  return out;
}

TEST(FitCommands, TheWorkedLaunchPreviewAt80ColumnsJoinsBackToTheLine) {
  testkit::TempDir models;
  const installer::LaunchPreview p = workedPreview("/s", models.path());
  ASSERT_FALSE(p.Command.empty());
  Model m = NewWithConfig(config::Config{});
  m.homeDir = models.path();
  term::WindowSizeMsg ws;
  ws.width = 80;
  ws.height = 80;
  (void)m.Update(ws);
  m.wizardActive = true;
  m.wizardPlan = installer::WizardPlan{};
  m.wizardScreen = 7;
  m.wizardLaunchPhase = 1;
  m.wizardLaunchPreview = p;
  const auto lines = cardLinesAfter(plain(m), "Preview:");
  ASSERT_GT(lines.size(), 2u) << sys::Join(plain(m), "\n");
  std::string joined;
  for (size_t i = 0; i < lines.size(); i++) {
    std::string l = lines[i];
    while (!l.empty() && l.front() == ' ') l.erase(0, 1);
    const bool more = l.size() >= 2 && l.substr(l.size() - 2) == " \\";
    EXPECT_EQ(more, i + 1 < lines.size()) << "line " << i << ": " << l;
    if (more) l = l.substr(0, l.size() - 2) + " ";
    // Every line is whole: nothing is cut with "…".
    EXPECT_EQ(l.find("…"), std::string::npos) << l;
    joined += l;
  }
  EXPECT_EQ(joined, p.Command);
}

// How to get a missing image, as the built-in list and the wizard show it: a
// pull command is broken only between its arguments, each continued line
// ending in " \\", so the lines copied run as the one-line command; advice
// for a local-only tag is prose broken at its words.
TEST(FitCommands, APullRemedyIsBrokenBetweenItsArguments) {
  const std::string ref = "registry.example.com/team/vllm-xpu-runtime:2026.12.1-b70";
  for (const int width : {66, 80, 120}) {
    const auto lines = acquireRemedyLines(ref, width, 2);
    if (width == 66) {
      EXPECT_GT(lines.size(), 1u) << "the command is broken at 66 columns";
    }
    std::string joined;
    for (size_t i = 0; i < lines.size(); i++) {
      std::string l = lines[i];
      EXPECT_LE(uikit::layout::Width(l), width) << width << ": " << l;
      EXPECT_EQ(l.find("…"), std::string::npos) << width << ": " << l;
      while (!l.empty() && l.front() == ' ') l.erase(0, 1);
      const bool more = l.size() >= 2 && l.substr(l.size() - 2) == " \\";
      EXPECT_EQ(more, i + 1 < lines.size()) << width << " line " << i << ": " << l;
      if (more) l = l.substr(0, l.size() - 2) + " ";
      joined += l;
    }
    EXPECT_EQ(joined, installer::ManualPullCommand(ref)) << width;
  }
  const std::string local = "local/vllm-xpu-runtime:b70";
  const auto prose = acquireRemedyLines(local, 40, 2);
  ASSERT_GT(prose.size(), 1u);
  std::string words;
  for (const auto& l : prose) {
    EXPECT_LE(uikit::layout::Width(l), 40) << l;
    EXPECT_NE(l.substr(l.size() - 1), "\\") << l;
    words += (words.empty() ? "" : " ") + std::string(sys::TrimSpace(l));
  }
  EXPECT_EQ(words, installer::LocalImageNotPullableMsg(local));
}

TEST(FitMenus, QuickSetItemsReachAllFourModes) {
  testkit::TempDir home;
  const std::vector<std::string> titles = {
      "Quick set MODEL — Enter Hugging Face model id", "Quick set MODEL — Enter local model path",
      "Quick set MODEL — Apply MODEL to current profile",
      "Quick set MODEL — Duplicate profile then apply MODEL"};
  for (int mode = 0; mode < 4; mode++) {
    Model m = NewWithConfig(config::Config{});
    m.homeDir = home.path();
    term::WindowSizeMsg ws;
    ws.width = 80;
    ws.height = 24;
    (void)m.Update(ws);
    press(m, "2");
    ASSERT_EQ(m.currentMenu().title, "Model Manager");
    press(m, "7");
    ASSERT_EQ(m.currentMenu().title, "Quick set MODEL");
    press(m, std::to_string(mode + 1));
    EXPECT_TRUE(m.qsActive) << mode;
    EXPECT_EQ(m.qsMode, mode);
    EXPECT_NE(sys::Join(plain(m), "\n").find(titles[mode]), std::string::npos) << mode;
  }
}

}  // namespace
}  // namespace varnex::frontend
