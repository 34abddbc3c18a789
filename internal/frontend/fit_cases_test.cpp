// The rows of the layout table: every screen with a list or a long body,
// opened in the state that shows it.

#include "internal/frontend/fit_test_support.hpp"
#include "internal/frontend/wizard/wizard_test_support.hpp"
#include "internal/installer/hostfacts/hwfacts_fakes_test.hpp"
#include "internal/runtimeops/recipe_profiles.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend::fit_support {

// The Docker data-root steps for `root` as a shell reads them off the card:
// each step's number stands in a comment, joined by the step's own comment.
static std::vector<std::string> dockerStepsAsShown(const std::string& root) {
  // With root "/data" the first line reads "sudo mkdir -p /data   # 1.", so a paste into a shell
  // runs the command and ignores the number. Step 3 is an edit by hand with no command to run, so
  // its whole line is a comment. The order matters: the backup comes before the edit, and the
  // restart after it, or the daemon would go on with the old setting.
  return {"sudo mkdir -p " + root + "   # 1.",
          "sudo cp /etc/docker/daemon.json /etc/docker/daemon.json.varnex.bak   # 2. if it "
          "already exists",
          "# 3. set \"data-root\": \"" + root +
              "\" in /etc/docker/daemon.json (preserving any other keys)",
          "sudo systemctl restart docker   # 4.",
          "docker info | grep \"Docker Root Dir\"   # 5. verify it now reports " + root};
}

// The migration of a Docker that holds data as a shell reads it off the
// card: each step's number and comment stand above its command.
static std::vector<std::string> migrationStepsAsShown(const installer::DockerSetupPlan& p) {
  // The expected lines are derived from the plan's own steps, so a reworded step needs no change
  // here. What stays fixed in this function is the shape: the command, three blanks, "#", the
  // number and the comment, as in dockerStepsAsShown.
  std::vector<std::string> out;
  for (size_t i = 0; i < p.Steps.size(); i++) {
    const auto [code, comment] = uikit::layout::splitShellComment(p.Steps[i]);
    // Steps are numbered from 1 while the index runs from 0, so the step at index 0 ends in "   #
    // 1. " and its comment.
    out.push_back(code + "   # " + std::to_string(i + 1) + ". " + comment);
  }
  return out;
}

// An install/repair preview that offers both of its actions, with the eleven
// planned steps and more notes than the card lists.
static installer::PreviewReport repairPreview(const std::string& home) {
  // The report is filled in by hand and both roots are plain text under `home`, so building it
  // runs no check and touches no disk.
  installer::PreviewReport r;
  r.StateRoot = home + "/varnex";
  r.ModelRoot = home + "/varnex-models";
  r.Verify.StateRootExists = true;
  r.Verify.Overall = installer::kStatusWarn;
  r.PlanName = "varnex-install";
  // The IDs and titles count from 0, so the eleven steps run from "step-0" to "step-10". Class and
  // Detail are the same for all of them.
  for (int i = 0; i < 11; i++) {
    r.Steps.push_back({.ID = "step-" + std::to_string(i),
                       .Title = "Planned step " + std::to_string(i),
                       .Class = "NEEDS SETUP",
                       .Detail = "what the step would do on this host"});
  }
  r.Verdict = installer::kStatusWarn;
  for (int i = 0; i < 10; i++) r.Notes.push_back("note " + std::to_string(i));
  r.NextAction = "Bootstrap local state.";
  // Both offers are switched on together, because the install/repair preview case lists "h" and
  // "enter/x" side by side among its keys.
  r.LocalBootstrap.Offered = true;
  r.Hardware.Offered = true;
  return r;
}

// A running server with its profile, launch record, log and cards all filled in, so that the
// status card is a long one. It is built in memory: no server, container or GPU is asked. The
// values repeat each other on purpose and have to be changed together, since the same port, model
// and container turn up in several fields.
static runtimeops::LiveStatus liveStatus() {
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
  // The profile's port is text and the status port above is a number. Both say 8001, as does the
  // base URL, so the card has no disagreement to report.
  s.ProfilePort = "8001";
  s.TPSize = "2";
  s.ZEAffinityMask = "0,1";
  s.TmuxTarget = "vllm:vllm-server";
  s.Health = {.Success = true, .Status = 200};
  s.Launch.Exists = true;
  // The launch record holds the same model and container name as the status fields above, so what
  // was launched and what the profile asks for agree.
  s.Launch.Values = {{"MODEL", "/models/Qwen__Qwen3-30B"}, {"CONTAINER_NAME", "vllm-qwen"}};
  s.LogPath = "/home/u/varnex/logs/current.log";
  s.LogExists = true;
  s.PCIeChecked = true;
  // Two cards with the IDs 0 and 1, in step with the TPSize of "2" and the affinity mask "0,1"
  // above.
  s.PCIe.Devices = {{.ID = "0", .IsB70 = true, .LinkSpeed = "32.0 GT/s", .LinkWidth = "16"},
                    {.ID = "1", .IsB70 = true, .LinkSpeed = "32.0 GT/s", .LinkWidth = "16"}};
  // The state is written in rather than worked out from the fields, so a change to the health or
  // container above does not alter it.
  s.State = std::string(runtimeops::kLiveRunning);
  return s;
}

// The profile lists as a fresh install leaves them, with `n` rows and the
// text under them (what they must reach: their last line).
std::vector<Case> profileListCases(int n) {
  std::vector<Case> out;
  // Two cases are made from one count: the select list here and the edit list below. They differ
  // in the plan and the cursor they use, so each row function has to read the pair that belongs to
  // its own screen.
  out.push_back({
      "profile select with " + std::to_string(n) + " profile(s)",
      [n](Model& m) {
        // `n` is captured by value, since this function has returned by the time the case is
        // opened.
        m.selectActive = true;
        m.selectPlan = readyProfiles(longHome(m.homeDir), n);
      },
      [](const Model& m) {
        // The cursor is read anew at each call, so the expected row follows the selection. The
        // star is expected on the first row alone: row 0 reads "▸ * name" and row 1 "▸   name",
        // which keeps the names in one column. This relies on readyProfiles making the first
        // profile the active one.
        return "▸ " + std::string(m.selectCursor == 0 ? "* " : "  ") +
               m.selectPlan->Profiles[m.selectCursor].Name;
      },
  });
  out.push_back({
      "edit profiles with " + std::to_string(n) + " profile(s)",
      [n](Model& m) {
        m.editActive = true;
        m.editPlan = readyProfiles(longHome(m.homeDir), n);
      },
      [](const Model& m) {
        // The same star rule as in the select list, read from the edit screen's own cursor and
        // plan.
        return "▸ " + std::string(m.editProfileCursor == 0 ? "* " : "  ") +
               m.editPlan->Profiles[m.editProfileCursor].Name;
      },
  });
  return out;
}

// Builds the table that the layout tests walk. Each case holds an `open` function that is run
// later on a model its caller hands in, so the lambdas capture nothing or take copies, never
// references to locals here. The values after the row function are positional: a case that needs a
// late one must spell out those before it, with {} for an empty list. A null row function means
// that there is no selected row to look for.
std::vector<Case> layoutCases() {
  std::vector<Case> out;
  // A new model already stands on the main menu, so there is nothing to open. The expected row is
  // the bare label of the item under the cursor.
  out.push_back({"main menu", [](Model&) {},
                 [](const Model& m) { return m.currentMenu().items[m.cursor].label; }, false,
                 true});
  // The overlay is one flag over whatever screen is below it, and has no selection, hence the null
  // row function.
  out.push_back({"shortcut overlay", [](Model& m) { m.help = true; }, nullptr, false});
  out.push_back({"known-model downloads",
                 [](Model& m) {
                   m.mmActive = true;
                   m.mmMode = 4;
                   m.mmPhase = 2;
                   // The installer's own list is used instead of made-up entries, so the case
                   // grows and shrinks with the models it really offers.
                   m.mmKnown = installer::KnownWorkingModels();
                 },
                 [](const Model& m) { return "▸ " + m.mmKnown[m.mmCursor].Label; },
                 true,
                 false,
                 false,
                 {},
                 {},
                 {},
                 {},
                 {"It will ask before making that profile active and will not start runtime "
                  "here."}});
  // The temporary vector lives until the loop ends, so its cases can be moved out instead of
  // copied with their functions and lists.
  for (Case& c : profileListCases(2)) out.push_back(std::move(c));
  out.push_back({"built-in model list",
                 [](Model& m) {
                   m.mmActive = true;
                   m.mmMode = 10;
                   // The recipes go straight into the list, so no hardware is looked at and the
                   // length is fixed at fourteen.
                   for (int i = 0; i < 14; i++) {
                     runtimeops::RecipeOption o;
                     // IDs such as "recipe-1" and "recipe-10" begin alike. The row function
                     // therefore adds the blanks and the bracket that follow the ID, so that "▸
                     // recipe-1  [" does not match the row of recipe-10.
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
                     // The row function adds a blank after the slug for the same reason:
                     // "org__model-1 " is not found in the row of org__model-10.
                     lm.Slug = "org__model-" + std::to_string(i);
                     // A complete model with a container path and no reason for protection is an
                     // ordinary choice in the list, so no row here differs from the others in
                     // kind.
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
                   // No profile is active in this plan, so no row carries the star and the
                   // expected text has three blanks after the mark on every row.
                   p.ActiveState = "none";
                   for (int i = 0; i < 15; i++) {
                     runtimeops::ProfileInfo info;
                     info.Name = "profile-" + std::to_string(i);
                     info.Path = "/p/" + info.Name + ".env";
                     // Every profile can be selected, so none of them needs a reason why it is
                     // refused.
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
                   // The result is held as a shared pointer to a const value, so the model shows
                   // this copy and cannot change it.
                   m.statusResult = std::make_shared<const runtimeops::LiveStatus>(liveStatus());
                 },
                 nullptr});
  // `result` is set by name on the case just added instead of by position. The line has to stay
  // directly below its own push_back, since after another one it would mark the wrong case.
  out.back().result = true;
  out.push_back({"edit profiles",
                 [](Model& m) {
                   m.editActive = true;
                   runtimeops::SelectProfilePlan p;
                   p.ActiveState = "none";
                   for (int i = 0; i < 15; i++) {
                     runtimeops::ProfileInfo info;
                     info.Name = "profile-" + std::to_string(i);
                     info.Path = "/p/" + info.Name + ".env";
                     // With its number the path is 61 or 62 characters long, so on a narrow screen
                     // a row's details press against the width while the list presses against the
                     // height.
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
  // This list marks its selected row with a plain ">", where the profile and model lists use "▸",
  // so its row function cannot be shared with theirs.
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
                   // Recipe 3 is the recommended one, so the recommendation is neither the first
                   // nor the last row of the fifty.
                   p.RecommendedRecipe = "dual-b70-recipe-3";
                   for (int i = 0; i < 50; i++) {
                     installer::RecipeChoice c;
                     c.Recipe.ID = "dual-b70-recipe-" + std::to_string(i);
                     c.Recipe.Label = "Recipe number " + std::to_string(i);
                     // All fifty get this status, the recommended one included. The row function
                     // relies on that, as it puts "[AVAILABLE] " before whichever label is under
                     // the cursor.
                     c.StatusKind = "AVAILABLE";
                     p.Choices.push_back(c);
                   }
                   m.wizardPlan = p;
                   m.wizardScreen = 1;
                 },
                 [](const Model& m) {
                   // The text starts at the status and leaves out the cursor mark, so it tells
                   // that the selected recipe is drawn, not that it is marked.
                   return "[AVAILABLE] " + m.wizardPlan->Choices[m.wizardCursor].Recipe.Label;
                 },
                 false});
  out.push_back({"wizard launch preview",
                 [](Model& m) {
                   const std::string home = longHome(m.homeDir);
                   m.wizardActive = true;
                   // An empty plan is enough: it gives wizardPlan a value, and what the card has
                   // to show comes from the launch preview below.
                   m.wizardPlan = installer::WizardPlan{};
                   m.wizardScreen = 7;
                   m.wizardLaunchPhase = 1;
                   // Both roots are built from the long home, so the paths in the preview are long
                   // ones.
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
                   // The slug is the source with its slash turned into two underscores, and it
                   // names the folder in LocalPath below.
                   c.Slug = "Qwen__Qwen3.6-35B-A3B-FP8";
                   c.LocalPath = home + "/varnex-models/" + c.Slug;
                   m.wizardModelCheck = c;
                   installer::DownloadResult r;
                   // The result takes its repository and path from the check, so both halves of
                   // the card speak of one model.
                   r.Repo = c.Source;
                   r.HostPath = c.LocalPath;
                   // The log path is text to be shown: no file is written for it, unlike in the
                   // model download recovery case below.
                   r.LogPath = home + "/varnex/logs/archive/model-download-" + c.Slug +
                               "-20260101T000000Z.log";
                   r.Attempts = 5;
                   r.Err = "the downloader container exited with status 1 after 5 attempts: "
                           "network unreachable while fetching model-00003-of-00008.safetensors";
                   // Twelve short lines of output, each with its own line break, come on top of
                   // the long error and the long paths.
                   for (int i = 0; i < 12; i++) r.Output += "attempt line " + std::to_string(i) + "\n";
                   m.wizardDownloadResult = r;
                 },
                 nullptr});
  out.push_back({"model download recovery",
                 [](Model& m) {
                   const std::string home = longHome(m.homeDir);
                   // The screen is opened through its menu action first. The phase and the result
                   // are set afterwards, so they are what the model ends up with, whatever the
                   // opening has put there.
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
                   // The log is really written at the path the result names, so a screen that
                   // reads it finds these three lines.
                   writeFile(r.LogPath, "=== Model download ===\nattempt 1 of 5\nnetwork down\n");
                   m.mmPhase = 5;
                   m.mmDownload = r;
                 },
                 nullptr});
  out.push_back({"diagnostics",
                 [](Model& m) {
                   m.diagActive = true;
                   probe::Diagnostics d;
                   // The health error below names port 8000 as well, so a change of the port has
                   // to be made in both places.
                   d.Port = 8000;
                   d.LoadAvg = "0.50 0.40 0.30 1/300 4000";
                   d.Health.Err = "Get \"http://127.0.0.1:8000/health\": Failed to connect to "
                                  "127.0.0.1 port 8000 after 0 ms: Couldn't connect to server";
                   // Thirty processes with the PIDs 1000 to 1029, alike in all else, so the PID is
                   // what tells one entry from the next.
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
                   // `d` is copied into the shared result here, so it has to be complete by this
                   // line: a process added later would not be shown.
                   m.diagResult = std::make_shared<const probe::Diagnostics>(d);
                 },
                 nullptr});
  out.back().result = true;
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
                     // The cards get the buses 03 to 06: i = 0 gives "0000:03:00.0" and i = 3
                     // gives "0000:06:00.0". The leading zero is fixed text, so the form holds for
                     // up to seven cards.
                     d.BDF = "0000:0" + std::to_string(3 + i) + ":00.0";
                     d.IsB70 = true;
                     d.LinkSpeed = "16.0 GT/s PCIe";
                     d.LinkWidth = "16";
                     st.Devices.push_back(d);
                     // Each card brings a warning that names its ID, so four long warnings have to
                     // fit beside four devices.
                     st.Warnings.push_back("card " + d.ID +
                                           ": PCIe root port unresolved from sysfs; showing "
                                           "GPU-function link (may misreport)");
                   }
                   m.pcieResult = std::make_shared<const probe::PCIeStatus>(st);
                 },
                 nullptr});
  out.back().result = true;
  out.push_back({"uninstall preview",
                 [](Model& m) {
                   uninstaller::PreviewOptions o;
                   // The preview is asked for the long home made from the model's own, not for the
                   // home of whoever runs the tests.
                   o.Home = longHome(m.homeDir);
                   m.uninstActive = true;
                   m.uninstResult = std::make_shared<const uninstaller::UninstallPreview>(
                       uninstaller::Preview(sys::Context::Background(), o));
                 },
                 nullptr});
  out.back().result = true;
  out.push_back({"profile cleanup",
                 [](Model& m) {
                   uninstaller::CleanupOptions o;
                   o.Home = longHome(m.homeDir);
                   // A fixed time stands in place of the clock, so the plan is made with the same
                   // stamp on every run.
                   o.Now = "20260101-000000";
                   // The files have to be on disk before PlanProfiles is called below, because the
                   // plan is made from what lies under this home and not from a list passed in.
                   for (int i = 0; i < 25; i++) {
                     writeFile(o.Home + "/varnex/profiles/generated/profile-with-a-long-name-" +
                                   std::to_string(i) + ".env",
                               "PROFILE_NAME=p" + std::to_string(i) + "\n");
                   }
                   m.cleanupAction = "uninst_tier_profiles";
                   m.cleanupPlan = std::make_shared<const uninstaller::CleanupPlan>(
                       uninstaller::PlanProfiles(sys::Context::Background(), o));
                 },
                 nullptr});
  out.push_back({"image tags",
                 [](Model& m) {
                   m.imgActive = true;
                   m.imgMode = imgModeTags;
                   runtimeops::TagDiscoveryResult r;
                   r.Repo = "intel/llm-scaler-vllm";
                   for (int i = 0; i < 40; i++) {
                     // The forty tags run from "0.0.0-b8" to "0.39.0-b8". They share one date, so
                     // the tag is what tells the rows apart.
                     r.Tags.push_back({"0." + std::to_string(i) + ".0-b8", "2026-01-01T00:00:00Z"});
                   }
                   m.imgTagResult = r;
                 },
                 nullptr});
  out.back().result = true;
  out.push_back({"log tail",
                 [](Model& m) {
                   std::string log;
                   for (int i = 0; i < 150; i++) {
                     // The last field is a running number and no real second: it goes from 0 to
                     // 149, which makes every line of the log different.
                     log += "INFO 01-01 00:00:" + std::to_string(i) +
                            " engine.py: Avg prompt throughput: 0.0 tokens/s, Avg generation "
                            "throughput: 0.0 tokens/s, Running: 0 reqs, Waiting: 0 reqs\n";
                   }
                   // The log is written before the action below opens it. In the other order the
                   // screen could find no log to show.
                   writeFile(m.homeDir + "/varnex/logs/current.log", log);
                   activate(m, "tail_current_log");
                 },
                 nullptr, true, false, true});
  out.push_back({"local model list",
                 [](Model& m) {
                   for (int i = 0; i < 30; i++) {
                     // Each model is a folder with an empty JSON object as its config.json and no
                     // weights. All thirty are written before the list is opened, so that the scan
                     // can find them.
                     writeFile(m.homeDir + "/varnex-models/org__model-with-a-long-name-" +
                                   std::to_string(i) + "/config.json",
                               "{}");
                   }
                   activate(m, "mm_list_local_models");
                 },
                 nullptr});
  out.back().result = true;
  out.push_back({"image list",
                 [](Model& m) {
                   m.imgActive = true;
                   runtimeops::ImageListResult r;
                   for (int i = 0; i < 30; i++) {
                     // Only the tag changes, from "1.0" to "1.29". The result is filled in
                     // directly, so the case needs no Docker.
                     r.Images.push_back({"intel/llm-scaler-vllm:1." + std::to_string(i),
                                         "0123456789ab", "21.4GB", "3 weeks ago"});
                   }
                   m.imgListResult = r;
                 },
                 nullptr});
  out.back().result = true;
  out.push_back({"Docker storage plan",
                 [](Model& m) {
                   wizardAt(m, 4);
                   m.wizardModelPhase = 5;  // the plan shown
                   // The case's expected steps come from a second call to blockedDockerPlan, so
                   // that function has to return the same plan each time.
                   m.wizardDockerSetupPlan = blockedDockerPlan();
                 },
                 nullptr, true, false, false, migrationStepsAsShown(blockedDockerPlan())});
  out.push_back({"Docker storage plan, fresh Docker",
                 [](Model& m) {
                   wizardAt(m, 4);
                   m.wizardModelPhase = 5;  // the plan shown
                   // Starts from the blocked plan and changes the decision, the detail and the
                   // steps. The desired root stays as it was, and both the steps here and the
                   // expected ones are built from it.
                   installer::DockerSetupPlan p = blockedDockerPlan();
                   p.Decision = installer::kDockerSetupRelocatable;
                   p.Detail =
                       "Docker is fresh (no containers, images, or volumes); its data-root can be "
                       "relocated.";
                   // The steps shown come from the installer, while the expected ones are written
                   // out by hand in dockerStepsAsShown. A change to the installer's steps
                   // therefore has to be repeated there.
                   p.Steps = installer::dockerSetupSteps(p.DesiredRoot);
                   m.wizardDockerSetupPlan = p;
                 },
                 nullptr, true, false, false, dockerStepsAsShown(blockedDockerPlan().DesiredRoot)});
  out.push_back({"app-state typed confirmation",
                 [](Model& m) {
                   uninstaller::CleanupOptions o;
                   o.Home = longHome(m.homeDir);
                   o.Now = "20260101-000000";
                   // Two state files are put in place before the plan is made, so that it has
                   // something of the app's state to list.
                   writeFile(o.Home + "/varnex/hardware.env", "GPU_COUNT=2\n");
                   writeFile(o.Home + "/varnex/logs/current.log", "x\n");
                   m.cleanupAction = "uninst_tier_appstate";
                   m.cleanupPlan = std::make_shared<const uninstaller::CleanupPlan>(
                       uninstaller::PlanAppState(sys::Context::Background(), o));
                   // This first enter leaves the plan for the typed confirmation, so the letters
                   // that follow land in its input.
                   press(m, "enter");
                   // Six of the nine letters of APPSTATE's prompt word are not needed: "APPSTA" is
                   // short of the full word, so the next enter is refused. The input is kept,
                   // which is why the case expects "APPSTA_" together with the warning.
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
                     // Forty profiles name the container path of this one model, so the deletion
                     // has a long list of users to show above the input.
                     writeFile(m.homeDir + "/varnex/profiles/generated/user-of-the-model-" +
                                   std::to_string(i) + ".env",
                               "PROFILE_NAME=\"user-" + std::to_string(i) +
                                   "\"\nMODEL=\"/models/org__model\"\n");
                   }
                   // Opened once the model folder and the profiles exist. It is the only model, so
                   // the enter below picks it without any moves.
                   activate(m, "mm_delete_local_model");
                   press(m, "enter");
                   // "org" is just the beginning of "org__model". The name has to match exactly,
                   // so the second enter brings the warning and leaves the typed text standing.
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
                   // End takes the selection to the last recipe, number 49. The first enter opens
                   // its details and the second the name input, which comes filled with "from_"
                   // and the recipe's ID, hence the expected "from_dual-b70-recipe-49▌".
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
                   // The scroll is settled while the list is on screen, so the keys start from a
                   // laid-out list. End then takes it to recipe 49, and the details opened from
                   // there have to show their own heading, not the place the list was scrolled to.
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
                   // The name is set directly, without typing. This input draws its cursor as "_",
                   // where the recipe screen's name input uses "▌".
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
                   // The configuration was read and allows the change, but no link speed or width
                   // is filled in. That leaves the link state unknown, which is what the expected
                   // warning says.
                   d.ConfigQueried = d.ConfigOK = d.SupportsDowngrade = true;
                   d.Note =
                       "The root port above this card could not be resolved from sysfs, so "
                       "its link may be misreported; check it after a cold power-cycle.";
                   p.Devices.push_back(d);
                   // The card has to be listed as selectable under its ID, because the key "0"
                   // pressed below chooses it by that ID.
                   p.Selectable.push_back("0");
                   for (int i = 0; i < 3; i++) {
                     p.Warnings.push_back(
                         "card 0: PCIe root port unresolved from sysfs; showing "
                         "GPU-function link (may misreport)");
                   }
                   m.pcieFixActive = true;
                   // The plan is copied here, so the device, the choice and the three warnings
                   // have to be added before this line.
                   m.pcieFixPlan = std::make_shared<const pciefix::Plan>(p);
                   m.settleScroll();
                   // "0" picks the card and "y" goes on to the step where the warning about its
                   // link is expected.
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
  // Three ends of the eager step share one body. Phase 2 is the skipped build and has no result,
  // while phase 4 is a finished build whose flag says whether it succeeded.
  for (const auto& [name, phase, ok] :
       std::vector<std::tuple<std::string, int, bool>>{{"eager build skipped", 2, false},
                                                       {"eager image built", 4, true},
                                                       {"eager build failed", 4, false}}) {
    // The phase and the flag are copied into the lambda by name. The loop's bindings refer to a
    // temporary vector that is gone when the case is opened.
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
                       // The base is read from the model, so this has to come after wizardAt has
                       // set up the wizard.
                       r.Base = m.wizardImageRef;
                       r.LogPath = m.homeDir + "/varnex/logs/archive/eager-build-x.log";
                       // An error is given for the failed build alone, so a successful result
                       // never carries one.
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
                   {"c/enter"}});
  }
  out.push_back({"install/repair preview",
                 [](Model& m) {
                   m.instPreviewActive = true;
                   m.instPreviewResult = repairPreview(longHome(m.homeDir));
                 },
                 nullptr,
                 true,
                 false,
                 false,
                 {},
                 {},
                 {},
                 {"h", "enter/x", "esc"}});
  out.push_back({"install wizard plan with a hard failure",
                 [](Model& m) {
                   (void)openWizard(m);
                   // The command returned by openWizard is dropped without being run, so the plan
                   // shown is the one built here and not one worked out from the host.
                   std::vector<installer::RecipeChoice> choices;
                   for (int i = 0; i < 12; i++) {
                     // Recipe 0 is marked as recommended and is also the ID passed to the plan
                     // below, so the two agree.
                     choices.push_back(testing::Choice("dual-b70-recipe-" + std::to_string(i),
                                                       i == 0 ? "RECOMMENDED" : "AVAILABLE"));
                   }
                   installer::WizardPlan plan = testing::Plan(choices, "dual-b70-recipe-0", 1);
                   for (int i = 0; i < 8; i++) {
                     // Check 0 fails and the other seven pass, so one failure stands at the head
                     // of the list. The finished plan is then handed to Update as a message, which
                     // lets the model take it in by its own route instead of having fields set.
                     plan.Preflight.Checks.push_back(
                         {"check " + std::to_string(i), i == 0 ? "FAIL" : "PASS", "what it found"});
                   }
                   (void)m.Update(wizardPlanMsg{plan});
                 },
                 nullptr,
                 true,
                 false,
                 false,
                 {},
                 {},
                 {},
                 {"p", "c/enter", "esc", "q"}});
  // Nothing is written under the home beforehand, so the chooser opens with no model to offer and
  // there is no row to expect.
  out.push_back({"local model chooser with no local model",
                 [](Model& m) { activate(m, "mm_verify_local_model"); }, nullptr});
  // One model: the arrows have nowhere to go.
  out.push_back({"local model chooser with one local model",
                 [](Model& m) {
                   m.mmActive = true;
                   m.mmMode = 6;
                   m.mmPhase = 2;
                   installer::LocalModel lm;
                   lm.Slug = "org__model";
                   lm.Complete = true;
                   lm.ContainerPath = "/models/" + lm.Slug;
                   m.mmScan.push_back(lm);
                 },
                 nullptr});
  out.push_back({"model-data typed confirmation",
                 [](Model& m) {
                   m.cleanupAction = "uninst_tier_modeldata";
                   // The plan is made by hand under the long home. It has to be set before the
                   // enter below, which opens its confirmation.
                   m.cleanupPlan = std::make_shared<const uninstaller::CleanupPlan>(
                       modelDataPlan(longHome(m.homeDir)));
                   press(m, "enter");
                   // No enter follows these letters, unlike in the app-state case, so the input is
                   // expected as "MOD_" with no warning under it.
                   for (const char* k : {"M", "O", "D"}) press(m, k);
                 },
                 nullptr,
                 true,
                 false,
                 false,
                 {},
                 {"Confirmation: MOD_"},
                 {},
                 {},
                 {"model notes — not a model folder"}});
  // The runtime tier with the user's own window in the session: varnex's
  // windows closed one by one, the session kept.
  out.push_back({"runtime typed confirmation",
                 [](Model& m) {
                   uninstaller::CleanupPlan p;
                   p.Action = "uninst_tier_runtime";
                   p.Tier = installer::kTierRuntime;
                   // The gate is the word to be typed. The three letters pressed at the end are
                   // the start of it, so the confirmation stays open and shows "RUN_".
                   p.Gate = "RUNTIME";
                   p.StateRoot = longHome(m.homeDir) + "/varnex";
                   p.Items.push_back({.Kind = std::string(installer::kKindDockerContainer),
                                      .Label = "container vllm-from_dual-b70-qwen36-35b-fp8",
                                      .Ref = "vllm-from_dual-b70-qwen36-35b-fp8",
                                      .Operation = std::string(uninstaller::kOpStop),
                                      .Selected = true,
                                      .Reason = "recorded in the install manifest"});
                   // Each window gets an item of its own that closes it by name, such as
                   // "vllm:shell", so the session around them can stay.
                   for (const char* w : {"shell", "vllm-server", "debug"}) {
                     p.Items.push_back({.Kind = std::string(uninstaller::kKindTmuxWindow),
                                        .Label = std::string("tmux window vllm:") + w,
                                        .Ref = std::string("vllm:") + w,
                                        .Operation = std::string(uninstaller::kOpClose),
                                        .Selected = true,
                                        .Reason = "a window varnex opens"});
                   }
                   // The session is protected and not selected, and its operation is to preserve
                   // it, because it still holds a window of the user's.
                   p.Items.push_back({.Kind = std::string(installer::kKindTmuxSession),
                                      .Label = "tmux session vllm",
                                      .Ref = "vllm",
                                      .Operation = std::string(uninstaller::kOpPreserve),
                                      .Protected = true,
                                      .Reason = "holds the window \"editor\", not varnex's"});
                   // The action is taken from the plan, so the screen and the plan cannot name
                   // different tiers.
                   m.cleanupAction = p.Action;
                   m.cleanupPlan = std::make_shared<const uninstaller::CleanupPlan>(p);
                   press(m, "enter");
                   for (const char* k : {"R", "U", "N"}) press(m, k);
                 },
                 nullptr,
                 true,
                 false,
                 false,
                 {},
                 {"Confirmation: RUN_"}});
  out.push_back({"recipe refused for want of an override",
                 [](Model& m) {
                   m.recipeActive = true;
                   m.recipeHW = installer::testing::B70Host(1);
                   // The recipes are worked out for a host with a single B70, so their statuses
                   // come from the real rules and not from values set here.
                   m.recipeList = runtimeops::ListRecipeOptions(m.recipeHW);
                   m.settleScroll();
                   for (size_t i = 0; i < m.recipeList.size(); i++) {
                     // Passes over the recipes that need no override. The first one that does is
                     // walked to with the down key, and the loop ends there, so later ones are
                     // left alone.
                     if (m.recipeList[i].Status != installer::kRecipeOverrideRequired) continue;
                     while (m.recipeCursor < static_cast<int>(i)) press(m, "down");
                     // Its model is there: the override is all that stands
                     // in the way, so the question is asked.
                     const auto slug = installer::ModelSlug(m.recipeList[i].ModelSource);
                     // A failed ASSERT returns from this lambda alone, so the keys below are not
                     // pressed but the caller goes on.
                     ASSERT_TRUE(slug.ok());
                     // An empty folder at the model's place is created, with its parents, before
                     // any enter is pressed, so that the missing override is met and not a missing
                     // model.
                     ASSERT_TRUE(
                         sys::MkdirAll(sys::JoinPath(m.resolveModelRoot(), slug.Value), 0755).ok());
                     break;
                   }
                   // The refusal asks about the override; esc goes back to
                   // the name, which says how to be asked again.
                   for (int i = 0; i < 3; i++) press(m, "enter");
                   // Leaves the question without agreeing to it. The name input is back, with the
                   // refusal still shown beside it.
                   press(m, "esc");
                 },
                 nullptr,
                 true,
                 false,
                 false,
                 {},
                 {"▌", "Could not create the profile:"},
                 {},
                 {},
                 {"Press enter to be asked again about the unsafe override."}});
  out.push_back({"tuned image choice",
                 [](Model& m) {
                   m.imgActive = true;
                   // The mode and the phase are set together, since the choice is one phase of
                   // this mode. No key is pressed and no download begins.
                   m.imgMode = imgModeR2;
                   m.imgR2Phase = imgR2Choose;
                 },
                 nullptr});
  // The three helpers add their cases to the same vector, behind those above, so the table's order
  // is the order of these calls.
  appendEmptyListCases(out);
  appendQuestionCases(out);
  appendResultCases(out);
  return out;
}

}  // namespace varnex::frontend::fit_support
