// Every screen with a list or a long body, at the sizes people use: the frame
// windows the body so the selected row is drawn, the card keeps its bottom
// border, and "↓ N more" stands exactly where lines are cut.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "internal/frontend/checks/xpu.hpp"
#include "internal/frontend/core/model.hpp"
#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/dashboard/dashboard.hpp"
#include "internal/frontend/images/image_manager.hpp"
#include "internal/frontend/profiles/recipe.hpp"
#include "internal/frontend/wizard/wizard.hpp"
#include "internal/installer/hostfacts/recipe.hpp"
#include "internal/installer/images/docker_root.hpp"
#include "internal/installer/images/imageref.hpp"
#include "internal/installer/launch/launch.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/installer/plan/wizard.hpp"
#include "internal/pciefix/plan.hpp"
#include "internal/probe/diagnostics.hpp"
#include "internal/probe/pcie.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"
#include "internal/uninstaller/preview.hpp"
#include "internal/uninstaller/tiers_more.hpp"
#include "internal/uninstaller/tiers_runtime.hpp"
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
  /// Commands shown for copying, in their one-line form: the card shows
  /// each so that its lines join back to it.
  std::vector<std::string> commands = {};
  /// An open text input: its line and its warning, drawn at every step (the
  /// input takes the scroll keys).
  std::vector<std::string> input = {};
  /// Drawn when the screen opens (a warning just raised).
  std::vector<std::string> shown = {};
  /// Keys the footer must name: the card waits for them.
  std::vector<std::string> hints = {};
};

// A long Docker data root and the plan that keeps Docker where it is.
installer::DockerSetupPlan blockedDockerPlan() {
  installer::DockerSetupPlan p;
  p.DesiredRoot =
      "/srv/operator-with-a-long-name/workstations/b70-bench/"
      "docker-data-root-on-the-fast-nvme-disk";
  p.CurrentRoot = "/var/lib/docker";
  p.Decision = installer::kDockerSetupBlocked;
  p.Detail =
      "Docker already has data here (2 container(s), 5 image(s), 1 volume(s)). Automatic setup is "
      "blocked — migrating an existing Docker root must be done manually so nothing is lost.";
  p.Steps = installer::dockerSetupSteps(p.DesiredRoot);
  return p;
}

// The wizard open at `screen` with a plan that lists the recommended recipe.
void wizardAt(Model& m, int screen) {
  m.wizardActive = true;
  installer::WizardPlan plan;
  installer::RecipeChoice c;
  c.Recipe = *installer::BuiltinRecipe("dual-b70-qwen36-35b-fp8");
  c.StatusKind = "AVAILABLE";
  plan.Choices.push_back(c);
  m.wizardPlan = plan;
  m.wizardSelectedID = c.Recipe.ID;
  m.wizardImageRef = c.Recipe.Image;
  m.wizardScreen = screen;
}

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
  out.push_back({"Docker storage plan",
                 [](Model& m) {
                   wizardAt(m, 4);
                   m.wizardModelPhase = 5;  // the plan shown
                   m.wizardDockerSetupPlan = blockedDockerPlan();
                 },
                 nullptr, true, false, false, blockedDockerPlan().Steps});
  out.push_back({"app-state typed confirmation",
                 [](Model& m) {
                   uninstaller::CleanupOptions o;
                   o.Home = longHome(m.homeDir);
                   o.Now = "20260101-000000";
                   writeFile(o.Home + "/varnex/hardware.env", "GPU_COUNT=2\n");
                   writeFile(o.Home + "/varnex/logs/current.log", "x\n");
                   m.cleanupAction = "uninst_tier_appstate";
                   m.cleanupPlan = std::make_shared<const uninstaller::CleanupPlan>(
                       uninstaller::PlanAppState(o));
                   press(m, "enter");
                   for (const char* k : {"A", "P", "P", "S", "T", "A"}) press(m, k);
                   press(m, "enter");  // not the word: the warning
                 },
                 nullptr,
                 true,
                 false,
                 false,
                 {},
                 {"Confirmation: APPSTA_", "! Type APPSTATE to confirm."}});
  out.push_back({"typed model deletion",
                 [](Model& m) {
                   writeFile(m.homeDir + "/varnex-models/org__model/config.json", "{}");
                   for (int i = 0; i < 40; i++) {
                     writeFile(m.homeDir + "/varnex/profiles/generated/user-of-the-model-" +
                                   std::to_string(i) + ".env",
                               "PROFILE_NAME=\"user-" + std::to_string(i) +
                                   "\"\nMODEL=\"/models/org__model\"\n");
                   }
                   activate(m, "mm_delete_local_model");
                   press(m, "enter");
                   for (const char* k : {"o", "r", "g"}) press(m, k);
                   press(m, "enter");  // not the name: the warning
                 },
                 nullptr,
                 true,
                 false,
                 false,
                 {},
                 {"  org▌", "Type the model name exactly to confirm deletion."}});
  out.push_back({"recipe name input",
                 [](Model& m) {
                   m.recipeActive = true;
                   for (int i = 0; i < 50; i++) {
                     runtimeops::RecipeOption o;
                     o.ID = "dual-b70-recipe-" + std::to_string(i);
                     o.Status = "AVAILABLE";
                     o.Description =
                         "A recipe with a description long enough to wrap twice at "
                         "eighty columns, so that the card is a tall one.";
                     m.recipeList.push_back(o);
                   }
                   press(m, "end");
                   press(m, "enter");
                   press(m, "enter");
                 },
                 nullptr,
                 true,
                 false,
                 false,
                 {},
                 {"  from_dual-b70-recipe-49▌"}});
  out.push_back({"recipe details opened from the end of the list",
                 [](Model& m) {
                   m.recipeActive = true;
                   for (int i = 0; i < 50; i++) {
                     runtimeops::RecipeOption o;
                     o.ID = "dual-b70-recipe-" + std::to_string(i);
                     o.Status = "AVAILABLE";
                     m.recipeList.push_back(o);
                   }
                   m.settleScroll();
                   press(m, "end");
                   press(m, "enter");
                 },
                 nullptr,
                 true,
                 false,
                 false,
                 {},
                 {},
                 {"Recipe: dual-b70-recipe-49"}});
  out.push_back({"wizard profile name",
                 [](Model& m) {
                   wizardAt(m, 6);
                   m.wizardProfilePhase = 0;
                   m.wizardProfileName = "from_dual-b70-qwen36-35b-fp8";
                 },
                 nullptr,
                 true,
                 false,
                 false,
                 {},
                 {"from_dual-b70-qwen36-35b-fp8_"}});
  out.push_back({"PCIe fix with a link nobody could read",
                 [](Model& m) {
                   pciefix::Plan p;
                   p.State = std::string(pciefix::kStateReady);
                   pciefix::Device d;
                   d.ID = "0";
                   d.Name = "Intel(R) Arc(TM) Pro B70 Graphics";
                   d.ConfigQueried = d.ConfigOK = d.SupportsDowngrade = true;
                   d.Note =
                       "The root port above this card could not be resolved from sysfs, so "
                       "its link may be misreported; check it after a cold power-cycle.";
                   p.Devices.push_back(d);
                   p.Selectable.push_back("0");
                   for (int i = 0; i < 3; i++) {
                     p.Warnings.push_back(
                         "card 0: PCIe root port unresolved from sysfs; showing "
                         "GPU-function link (may misreport)");
                   }
                   m.pcieFixActive = true;
                   m.pcieFixPlan = std::make_shared<const pciefix::Plan>(p);
                   m.settleScroll();
                   press(m, "0");
                   press(m, "y");
                 },
                 nullptr,
                 true,
                 false,
                 false,
                 {},
                 {},
                 {"WARNING: the PCIe link state of card 0 is unknown"}});
  for (const auto& [name, phase, ok] :
       std::vector<std::tuple<std::string, int, bool>>{{"eager build skipped", 2, false},
                                                       {"eager image built", 4, true},
                                                       {"eager build failed", 4, false}}) {
    out.push_back({name,
                   [phase = phase, ok = ok](Model& m) {
                     wizardAt(m, 3);
                     m.wizardEagerPhase = phase;
                     m.wizardEagerStatus = installer::kEagerDeclined;
                     m.wizardEagerTag = "local/llm-scaler-vllm:b8-eager-v3";
                     if (phase == 4) {
                       installer::EagerBuildResult r;
                       r.Success = ok;
                       r.EagerTag = m.wizardEagerTag;
                       r.Base = m.wizardImageRef;
                       r.LogPath = m.homeDir + "/varnex/logs/archive/eager-build-x.log";
                       if (!ok) r.Err = "docker build failed";
                       m.wizardEagerResult = r;
                     }
                   },
                   nullptr,
                   true,
                   false,
                   false,
                   {},
                   {},
                   {},
                   {"enter"}});
  }
  return out;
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

// The lines shown for copying, joined back as a shell reads them: the card's
// inside without borders and step numbers; a line ending in " \\" goes on
// after one blank, one ending in "\\" (an argument cut inside) goes on
// directly, a cut inside single quotes loses the quote closed and reopened
// around it; a "#" line is a comment of its own. Returns the logical lines.
std::vector<std::string> shellLines(const Lines& body) {
  std::vector<std::string> out;
  std::string cur;
  bool inside = false;
  bool going = false;
  for (const auto& styled : body) {
    const std::string raw = uikit::style::StripEscapes(styled);
    if (raw.rfind("│", 0) != 0) continue;
    std::string l = raw.substr(std::string("│ ").size());
    const size_t end = l.rfind(" │");
    if (end != std::string::npos) l = l.substr(0, end);
    while (!l.empty() && l.back() == ' ') l.pop_back();
    if (!inside) {
      size_t at = l.find_first_not_of(' ');
      l = at == std::string::npos ? "" : l.substr(at);
      // A step number is no part of the command.
      const size_t dot = l.find(". ");
      if (!going && dot != std::string::npos && dot > 0 && dot <= 2 &&
          l.find_first_not_of("0123456789") == dot) {
        l = l.substr(dot + 2);
      }
    }
    if (inside && !cur.empty() && cur.back() == '\'' && l.rfind("'", 0) == 0) {
      cur.pop_back();
      l = l.substr(1);
    }
    inside = false;
    if (l.size() >= 2 && l.substr(l.size() - 2) == " \\") {
      cur += l.substr(0, l.size() - 2) + " ";
      going = true;
      continue;
    }
    if (!l.empty() && l.back() == '\\') {
      cur += l.substr(0, l.size() - 1);
      inside = going = true;
      continue;
    }
    out.push_back(cur + l);
    cur.clear();
    going = false;
  }
  return out;
}

// The code of a one-line command with single blanks between its arguments,
// and its comment's words joined by single blanks.
std::pair<std::string, std::string> codeAndComment(const std::string& command) {
  const size_t hash = command.rfind("#", 0) == 0 ? 0 : command.find(" #");
  const std::string code(
      sys::TrimSpace(hash == std::string::npos ? command : command.substr(0, hash)));
  std::string comment;
  if (hash != std::string::npos) {
    const size_t from = command.find('#', hash) + 1;
    for (const auto& w : sys::Fields(command.substr(from)))
      comment += (comment.empty() ? "" : " ") + w;
  }
  std::string single;
  for (const auto& w : sys::Fields(code)) single += (single.empty() ? "" : " ") + w;
  return {single, comment};
}

// Every command is shown so that it joins back to its one-line form, its
// comment on "#" lines of its own; no line goes on after a comment.
void checkCommands(const Model& m, const Case& c, const std::string& where) {
  const Lines body = m.drawnBody().all();
  const auto logical = shellLines(body);
  for (const auto& l : body) {
    std::string t(sys::TrimSpace(uikit::style::StripEscapes(l)));
    if (t.size() >= 3 && t.substr(t.size() - 3) == "│")
      t = sys::TrimSpace(t.substr(0, t.size() - 3));
    const bool comment = t.find("# ") != std::string::npos;
    EXPECT_FALSE(comment && !t.empty() && t.back() == '\\')
        << where << ": a comment goes on onto the next line: " << t;
  }
  for (const auto& command : c.commands) {
    const auto [code, comment] = codeAndComment(command);
    bool found = false;
    for (size_t i = 0; i < logical.size() && !found; i++) {
      if (logical[i] == command) found = true;  // drawn on one line as written
      if (comment.empty() && logical[i] == code) found = true;
      if (!comment.empty() && logical[i] == code) {
        // The comment stands on the "#" lines just above (a word wider than
        // a line broken across two: its characters are compared).
        std::string words;
        for (size_t k = i; k > 0 && logical[k - 1].rfind("#", 0) == 0; k--) {
          words = logical[k - 1].substr(1) + words;
        }
        found = inkOf(words) == inkOf(comment);
      }
      if (code.empty() && logical[i].rfind("#", 0) == 0) {
        // A comment alone: its lines from here.
        std::string words;
        for (size_t k = i; k < logical.size() && logical[k].rfind("#", 0) == 0; k++) {
          words += logical[k].substr(1);
        }
        found = inkOf(words) == inkOf(comment);
      }
    }
    EXPECT_TRUE(found) << where << ": \"" << command << "\" does not join back\n"
                       << sys::Join(logical, "\n");
  }
}

// The keys a footer hint stands for.
std::vector<std::string> keysOf(const std::string& hint) {
  if (hint == "pg/wheel") return {"pgdown", "pgup"};
  if (hint == "↑/↓") return {"up", "down"};
  if (hint == "←/→") return {"left", "right"};
  if (hint == "type") return {"x"};
  if (hint == "click") return {};
  return sys::Split(hint, "/");
}

// A key acts when it changes what is drawn or starts a command.
bool keyActs(const Model& m, const std::string& key) {
  Model c = m;
  const std::string before = c.render();
  const uikit::term::Cmd cmd = c.handleKey(key);
  c.settleScroll();
  return static_cast<bool>(cmd) || c.render() != before;
}

// Every entry drawn on the footer row acts in this state (a refresh that
// reads the same state again shows nothing new and is left out).
void checkHintsAct(const Model& m, const std::string& where) {
  const std::string row = plain(m).back();
  const Hints hints = m.footerCommands();
  const bool typing = !hints.empty() && hints.front().Key == "type";
  for (const auto& h : hints) {
    if (row.find(" " + h.Key + "  " + h.Label) == std::string::npos) continue;
    if (sys::Contains(h.Label, "refresh") || sys::Contains(h.Label, "rerun") ||
        sys::Contains(h.Label, "re-check")) {
      continue;
    }
    bool acts = false;
    for (const auto& k : keysOf(h.Key)) acts = acts || keyActs(m, k);
    if (!acts && typing) {
      // An input's keys answer what is typed: backspace takes back a
      // character, enter answers a word it has not answered yet.
      Model typed = m;
      (void)typed.handleKey("x");
      for (const auto& k : keysOf(h.Key)) acts = acts || keyActs(typed, k);
    }
    EXPECT_TRUE(acts) << where << ": \"" << h.Key << " " << h.Label << "\" does nothing\n"
                      << sys::Join(plain(m), "\n");
  }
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
  const struct {
    int width, height;
  } sizes[] = {{80, 24}, {120, 40}, {200, 50}};
  for (const auto& size : sizes) {
    for (const Case& c : cases()) {
      if (c.narrowOnly && size.width >= 90) continue;
      // Keys pressed to see what acts may write: every case has its own home.
      testkit::TempDir home;
      Model m = NewWithConfig(config::Config{});
      m.homeDir = home.path();
      term::WindowSizeMsg ws;
      ws.width = size.width;
      ws.height = size.height;
      (void)m.Update(ws);
      c.open(m);
      m.settleScroll();
      const std::string where =
          c.name + " " + std::to_string(size.width) + "x" + std::to_string(size.height);
      const bool cutAtFirst = checkFrame(m, c, "opened");
      const std::string opened = sys::Join(plain(m), "\n");
      if (c.opensAtEnd) {
        EXPECT_EQ(findMark(plain(m), "↓").row, -1) << c.name << ": opens at its end";
        EXPECT_NE(findMark(plain(m), "↑").row, -1) << c.name << ": lines above";
      } else if (c.input.empty() && (c.shown.empty() || c.name.rfind("recipe details", 0) == 0)) {
        EXPECT_EQ(findMark(plain(m), "↑").row, -1) << where << ": opens at its top\n" << opened;
      }
      // What just changed, and an open input with its warning, are drawn.
      for (const auto& text : c.shown) {
        EXPECT_NE(opened.find(text), std::string::npos)
            << where << ": \"" << text << "\" is not drawn\n"
            << opened;
      }
      for (const auto& text : c.input) {
        EXPECT_NE(opened.find(text), std::string::npos)
            << where << ": \"" << text << "\" is not drawn\n"
            << opened;
      }
      checkCommands(m, c, where);
      checkHintsAct(m, where);
      for (const auto& key : c.hints) {
        EXPECT_NE(plain(m).back().find(" " + key + " "), std::string::npos)
            << where << ": the footer does not name " << key << ": " << plain(m).back();
      }
      // The footer keeps its words: "?" with "help" stays on the row (a text
      // input takes "?" as a character and names no help).
      if (c.input.empty()) {
        EXPECT_NE(plain(m).back().find("?  help"), std::string::npos)
            << c.name << " " << size.width << ": " << plain(m).back();
      }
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
      if (!c.input.empty()) {
        // The input takes the scroll keys; it and its warning stay drawn.
        for (const char* key : {"end", "home", "pgdown", "pgup", "down", "up"}) {
          press(m, key);
          checkFrame(m, c, key);
          const std::string frame = sys::Join(plain(m), "\n");
          for (const auto& text : c.input) {
            EXPECT_NE(frame.find(text), std::string::npos)
                << where << " " << key << ": \"" << text << "\" is not drawn\n"
                << frame;
          }
        }
        bool named = false;
        for (const auto& h : m.footerCommands()) named = named || h.Key.rfind("pg", 0) == 0;
        EXPECT_FALSE(named) << where << ": the input takes the scroll keys";
        continue;
      }
      press(m, "end");
      checkFrame(m, c, "end");
      // A list selects its last row (the lines under the list may stay cut);
      // any other body shows its end.
      if (!c.selected) {
        EXPECT_EQ(findMark(plain(m), "↓").row, -1) << c.name << ": End shows the end";
      }
      press(m, "home");
      const bool cutAtHome = checkFrame(m, c, "home");
      // A case opened on a warning at its end is cut at the top only when
      // the whole of it does not fit.
      if (c.shown.empty()) EXPECT_EQ(cutAtHome, cutAtFirst || c.opensAtEnd) << c.name;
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
      // The footer names the scroll keys while the window can move, on the
      // row drawn at every size, and adds nothing when the body fits.
      const bool windowed = cutAtFirst || findMark(plain(m), "↑").row >= 0;
      bool named = false;
      for (const auto& h : m.footerCommands()) named = named || h.Key.rfind("pg", 0) == 0;
      if (windowed) {
        EXPECT_TRUE(named) << c.name << " " << size.width;
        EXPECT_NE(plain(m).back().find("pg/wheel  scroll"), std::string::npos)
            << where << ": the scroll keys are not drawn: " << plain(m).back();
      } else {
        EXPECT_EQ(m.footerCommands(), m.screenHints()) << c.name << " " << size.width;
      }
    }
  }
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

namespace varnex::frontend {
namespace {

Model sized(const std::string& home, int width, int height) {
  Model m = NewWithConfig(config::Config{});
  m.homeDir = home;
  term::WindowSizeMsg ws;
  ws.width = width;
  ws.height = height;
  (void)m.Update(ws);
  return m;
}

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
       {"… and 7 more not shown."},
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
  };
  for (const auto& c : cases) {
    testkit::TempDir home;
    Model m = sized(home.path(), 120, 60);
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

// Every step of the wizard says which step it is, from the plan to the
// first launch.
TEST(FitWords, EveryWizardStepSaysItsNumber) {
  testkit::TempDir home;
  for (int screen = 0; screen <= 9; screen++) {
    Model m = sized(home.path(), 120, 60);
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
    Model m = sized(home.path(), width, height);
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
    Model m = sized(home.path(), width, 50);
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
      for (const auto& card : dashHelpCards()) {
        const std::string ink = inkOfCard(renderHelpCard(m, cardWidth, card.title, card.lines));
        for (const auto& l : card.lines) {
          EXPECT_NE(ink.find(inkOf(l)), std::string::npos) << cardWidth << ": \"" << l << "\"";
        }
      }
      for (const auto& rows : {dashHelpWords(), dashHelpGoals()}) {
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
  Model m = sized(home.path(), 120, 40);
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
  Model r = sized(home.path(), 120, 40);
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

}  // namespace
}  // namespace varnex::frontend
