// The rows of the layout table whose keys matter most: lists with nothing
// to choose, and what a job or an answer ended in.

#include "internal/frontend/fit_test_support.hpp"
#include "internal/frontend/images/tuned_update.hpp"
#include "internal/frontend/models/mm.hpp"
#include "internal/frontend/models/mm_builtin.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/runtimeops/recipe_profiles.hpp"

namespace varnex::frontend::fit_support {

// The profile lists with nothing to choose: no profile at all, or one.
void appendEmptyListCases(std::vector<Case>& out) {
  // The opener captures `action` by value. It points at a string literal, so it is still valid
  // when a row is opened long after this loop has ended.
  for (const char* action : {"select_profile", "edit_profiles"}) {
    Case none{std::string(action) + " with no profile", [action](Model& m) { activate(m, action); },
              nullptr};
    // With nothing to choose, no "enter" is expected here; the row with one profile below expects
    // it as well as these two.
    none.hints = {"r", "esc"};
    out.push_back(std::move(none));
    Case one{std::string(action) + " with one profile",
             [action](Model& m) {
               // The file is written inside the opener because the home folder is known only from
               // the model, and before the action is opened, so that the screen finds the profile
               // as it opens.
               writeFile(m.homeDir + "/varnex/profiles/generated/only.env",
                         "PROFILE_NAME=\"only\"\nMODEL=\"/models/m\"\n"
                         "IMAGE=\"intel/llm-scaler-vllm:1.0\"\nCONTAINER_NAME=\"vllm-only\"\n"
                         "PORT=\"8000\"\nTP_SIZE=\"1\"\n");
               activate(m, action);
             },
             nullptr};
    one.hints = {"enter", "r", "esc"};
    out.push_back(std::move(one));
  }
}

// Two generated profiles under the home, each one that can be edited.
void writeTwoProfiles(const std::string& home) {
  // Declaring `name` as std::string turns each literal into a string, which the `+` chains below
  // need. The two files differ only in their names: "first" gives first.env with the container
  // vllm-first, "second" gives second.env with vllm-second, and both keep port 8000.
  for (const std::string name : {"first", "second"}) {
    writeFile(home + "/varnex/profiles/generated/" + name + ".env",
              "PROFILE_NAME=\"" + name +
                  "\"\nMODEL=\"/models/m\"\nIMAGE=\"intel/llm-scaler-vllm:1.0\"\n"
                  "CONTAINER_NAME=\"vllm-" +
                  name +
                  "\"\nPORT=\"8000\"\nTP_SIZE=\"1\"\nQUANTIZATION=\"fp8\"\n"
                  "DTYPE=\"float16\"\nMAX_MODEL_LEN=\"8192\"\nMAX_BATCHED_TOKENS=\"8192\"\n"
                  "GPU_MEMORY_UTILIZATION=\"0.9\"\n");
  }
}

// The questions and the cards that wait for a key to go on: each names every
// key that answers it (enter as well where it answers, "c" where it goes on).
void appendQuestionCases(std::vector<Case>& out) {
  // Appends one row and leaves it at the end of the list, so `out.back()` right after a call is
  // the row just made. Extra fields such as `shown` are set that way, and a row put in between
  // would take them instead.
  const auto question = [&out](std::string name, std::function<void(Model&)> open,
                               std::vector<std::string> hints) {
    Case c{std::move(name), std::move(open), nullptr};
    // Each entry is one hint, and a slash joins keys that give the same answer. "n/enter/esc" is
    // one hint of three keys, while "n/enter" followed by "esc" is two hints, for a screen where
    // esc does something apart from saying no.
    c.hints = std::move(hints);
    out.push_back(std::move(c));
  };
  question("profile delete question",
           [](Model& m) {
             // The profiles must exist before the list opens, since "d" needs an entry under the
             // cursor to ask about.
             writeTwoProfiles(m.homeDir);
             activate(m, "select_profile");
             press(m, "d");
           },
           {"y", "n/enter/esc"});
  // An open question stands in view from the frame it opens in.
  out.back().shown = {"Delete this generated profile? (y/N)"};
  question("profile save question",
           [](Model& m) {
             writeTwoProfiles(m.homeDir);
             activate(m, "edit_profiles");
             // The first enter reaches the field list, the state the "profile fields" row below
             // stops in, and the second opens a field's input. The new value is then set directly
             // in place of typing, and the last enter hands it in, which brings up the save
             // question.
             press(m, "enter");
             press(m, "enter");
             m.editInput = "8001";
             // Pins the edit to the first field, so the row doesn't depend on where the cursor
             // stood.
             m.editFieldCursor = 0;
             press(m, "enter");
           },
           {"y", "n/enter", "esc"});
  question("profile fields",
           [](Model& m) {
             writeTwoProfiles(m.homeDir);
             activate(m, "edit_profiles");
             press(m, "enter");
           },
           {"↑/↓/j/k", "enter", "esc"});
  question("PCIe fix plan",
           [](Model& m) {
             pciefix::Plan p;
             p.State = std::string(pciefix::kStateReady);
             pciefix::Device d;
             d.ID = "0";
             d.Name = "Intel(R) Arc(TM) Pro B70 Graphics";
             d.ConfigQueried = d.ConfigOK = d.SupportsDowngrade = true;
             p.Devices.push_back(d);
             // Holds the ID of the device just added. If `d.ID` changes, this must change with it,
             // or the plan would offer a choice that names no device.
             p.Selectable.push_back("0");
             m.pcieFixActive = true;
             // The model gets its own constant copy, so later changes to `p` would not reach it.
             // No report is set: with the plan alone the screen asks, and the "PCIe fix report"
             // row adds the report to get the outcome.
             m.pcieFixPlan = std::make_shared<const pciefix::Plan>(p);
           },
           {"y", "n/enter", "esc"});
  // The number passed to `wizardAt` is the wizard's step. The rows here use 0 for the plan, 2 for
  // the image, 4 for the model storage and 5 for the model check.
  question("wizard plan", [](Model& m) { wizardAt(m, 0); }, {"c/enter", "r", "esc"});
  // The unsafe override where a refusal only it forces was met: Create
  // profile from recipe, the tested-model installer and the wizard's
  // profile step ask it, y alone taking it.
  question("recipe override question", recipeOverrideAsked, {"y", "n/enter/esc"});
  question("tested model override question",
           [](Model& m) {
             m.mmActive = true;
             m.mmMode = 10;
             // Built from empty hardware facts, so the recipes and their grades don't depend on
             // the cards of the machine that runs the tests.
             m.biList = runtimeops::ListBuiltinModelOptions(installer::HWFacts{});
             m.biErr =
                 "recipe 'x' is OVERRIDE_REQUIRED (needs 2 cards). Re-run with override to "
                 "force (unsafe).";
             // Set beside the message: the refusal rows in `appendResultCases` show the two cases,
             // where a refusal without this flag has no "o" hint asked of it and one with it does.
             m.biOverridable = true;
             m.biPhase = biPhaseOverrideConfirm;
           },
           {"y", "n/enter/esc"});
  question("wizard quantisation override question",
           [](Model& m) {
             // The helper alone gives the refused card, which `appendResultCases` uses with its
             // "o" key. The phase is moved on after the call, so that the question stands in place
             // of the card.
             wizardQuantRefused(m);
             m.wizardProfilePhase = wizardProfileOverrideAsk;
           },
           {"y", "n/enter/esc"});
  // The quit question over a running pull: only its answers act.
  {
    // Built by hand because this row also needs `modal`, which the `question` helper does not set.
    Case quit{"quit question", quitAskedOverAPull, nullptr};
    quit.hints = {"y/ctrl+c", "n/enter/esc"};
    quit.modal = true;
    out.push_back(std::move(quit));
  }
  question("wizard image missing",
           [](Model& m) {
             wizardAt(m, 2);
             m.wizardImageRef = "intel/llm-scaler-vllm:1.0";
             m.wizardImagePhase = wizardImageMissing;
           },
           {"y/enter", "n", "esc"});
  question("wizard image present",
           [](Model& m) {
             wizardAt(m, 2);
             m.wizardImagePhase = wizardImageInstalled;
           },
           {"c/enter", "esc"});
  question("wizard model storage ready",
           [](Model& m) {
             wizardAt(m, 4);
             m.wizardModelPhase = wizardModelReady;
           },
           {"c/enter", "d", "esc"});
  // The model check's waits: found, not found, estimated, downloaded,
  // verified (passed and failed).
  const std::string home = "/models/Qwen__Qwen3.6-35B-A3B-FP8";
  // An empty third value means that no verification has run. The last two rows share one phase and
  // differ only in the status, so the status, not the phase, decides which keys they expect.
  for (const auto& [name, phase, verify] : std::vector<std::tuple<std::string, int, std::string>>{
           {"wizard model found", wizardCheckFound, ""},
           {"wizard model not found", wizardCheckNotFound, ""},
           {"wizard model estimated", wizardCheckEstimated, ""},
           {"wizard model downloaded", wizardCheckDownloaded, ""},
           {"wizard model verified", wizardCheckVerified, std::string(installer::kVerifyPass)},
           {"wizard model failed its verification", wizardCheckVerified,
            std::string(installer::kVerifyFail)}}) {
    // The opener runs after the loop has ended, so it holds its own copies of the phase, the
    // status and the path. For the hints, a failed verification gives "r/enter", a new try, and
    // the other five rows give "c/enter", which goes on.
    question(
        name,
        [phase = phase, verify = verify, home](Model& m) {
          wizardAt(m, 5);
          m.wizardModelCheckPhase = phase;
          installer::ModelCheck c;
          c.Source = "Qwen/Qwen3.6-35B-A3B-FP8";
          c.Slug = "Qwen__Qwen3.6-35B-A3B-FP8";
          c.LocalPath = home;
          // False for the "not found" row alone; the later phases all stand on a model folder that
          // is there.
          c.Exists = phase != wizardCheckNotFound;
          m.wizardModelCheck = c;
          // Without a status the field is left unset, so the earlier phases don't carry a
          // verification result that could not exist yet.
          if (!verify.empty()) {
            installer::VerifyResult v;
            v.Status = verify;
            m.wizardVerify = v;
          }
          if (phase == wizardCheckEstimated) {
            // The estimate's look found its downloader image.
            m.wizardEstimate = installer::EstimateResult{};
            // A named image is what makes the download possible from this phase. The "estimated
            // without an image" row below has the same phase but an error in place of the image,
            // and there enter is no longer among the keys.
            m.wizardEstimate->Image = "intel/llm-scaler-vllm:0.14.0-b8.3.1";
            m.wizardDownloadImage = m.wizardEstimate->Image;
          }
          if (phase == wizardCheckDownloaded) {
            installer::DownloadResult r;
            r.Success = true;
            // The same path as the check's `LocalPath`, so the card speaks of one folder
            // throughout.
            r.HostPath = home;
            m.wizardDownloadResult = r;
          }
        },
        {phase == wizardCheckVerified && verify == installer::kVerifyFail ? "r/enter" : "c/enter",
         "esc"});
    // The download's question stands in view from the frame it opens in.
    if (phase == wizardCheckEstimated) out.back().shown = {"Press Enter to download."};
  }
  // Docker did not answer the estimate's look for a downloader image: no
  // download, a new check.
  question("wizard model estimated without an image",
           [home](Model& m) {
             wizardAt(m, 5);
             m.wizardModelCheckPhase = wizardCheckEstimated;
             installer::ModelCheck c;
             c.Source = "Qwen/Qwen3.6-35B-A3B-FP8";
             c.Slug = "Qwen__Qwen3.6-35B-A3B-FP8";
             c.LocalPath = home;
             m.wizardModelCheck = c;
             m.wizardEstimate = installer::EstimateResult{};
             // The error comes from the installer's own function and not from a copied sentence,
             // so this row follows the real wording, and its length, when that changes.
             m.wizardEstimate->Err = installer::DownloaderImageUnaskedErr(
                 "intel/llm-scaler-vllm:0.14.0-b8.3.1",
                 "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the "
                 "docker daemon running?");
           },
           {"r", "esc"});
}

// What a job or an answer ended in, one row per screen and outcome.
void appendResultCases(std::vector<Case>& out) {
  // Marks the row as an outcome and gives it no hints. Rows that must also show certain keys or
  // texts set them on `out.back()` straight after the call.
  const auto result = [&out](std::string name, std::function<void(Model&)> open) {
    Case c{std::move(name), std::move(open), nullptr};
    c.result = true;
    out.push_back(std::move(c));
  };
  for (const bool ok : {true, false}) {
    result(ok ? "image pulled" : "image pull failed", [ok](Model& m) {
      // The action opens the screen, then the finished state is laid over it by hand, so no pull
      // has to run to reach its result.
      activate(m, "im_pull_exact_pinned_tag");
      m.imgPullRef = "intel/llm-scaler-vllm:1.0";
      m.imgPullPhase = imgPullDonePhase;
      installer::PullResult r;
      r.Ref = m.imgPullRef;
      r.Success = ok;
      // Set on failure alone, so the success row has no error text to draw.
      if (!ok) r.Err = "docker pull failed after 5 attempts";
      r.LogPath = m.homeDir + "/varnex/logs/archive/image-pull-x.log";
      m.imgPullResult = r;
    });
    result(ok ? "tuned image installed" : "tuned image install failed", [ok](Model& m) {
      activate(m, "im_install_tuned_from_cloudflare");
      // The phase and `Success` both come from `ok` and must agree, since a finished phase with a
      // failed result would be a state of its own.
      m.imgR2Phase = ok ? imgR2Done : imgR2Failed;
      m.imgR2ManifestURL = "https://tuned.example/manifest.json";
      installer::R2InstallResult r;
      r.Success = ok;
      if (!ok) r.Err = "sha256 mismatch";
      m.imgR2Result = r;
    });
  }
  result("image checked", [](Model& m) {
    activate(m, "im_inspect_installed_image");
    m.imgRefRef = "intel/llm-scaler-vllm:1.0";
    m.imgRefPhase = imgRefDonePhase;
    // The row covers the answer that the image is not there.
    m.imgMissing = true;
  });
  result("recipe image status", [](Model& m) {
    m.imgActive = true;
    m.imgMode = imgModeRecipes;
  });
  result("model root and free space",
         [](Model& m) { activate(m, "mm_show_model_root_free_space"); });
  result("token check", [](Model& m) {
    activate(m, "mm_hf_auth_check_whoami");
    // Sent through `Update` like a real reply, so the row also covers how the model takes the
    // message in. The command that comes back is dropped and does not run.
    mmWhoamiDoneMsg msg;
    msg.result.Success = true;
    msg.result.Output = "user: operator";
    (void)m.Update(msg);
  });
  result("size estimate", [](Model& m) {
    m.mmActive = true;
    // In these model manager rows `mmMode` picks the screen and `mmPhase` 5 is its finished state:
    // mode 2 is the estimate, 3 the download, 8 the deletion and 9 the profile from a local model.
    // Mode 10, the tested models, keeps its phase in `biPhase` instead.
    m.mmMode = 2;
    m.mmPhase = 5;
    installer::EstimateResult r;
    r.Repo = "org/model";
    r.Success = true;
    r.SizeOutput = "total: 12.0 GB";
    m.mmEstimate = r;
  });
  result("model downloaded", [](Model& m) {
    m.mmActive = true;
    m.mmMode = 3;
    m.mmPhase = 5;
    installer::DownloadResult r;
    r.Repo = "org/model";
    r.Slug = "org__model";
    r.Success = true;
    m.mmDownload = r;
  });
  result("model deleted", [](Model& m) {
    m.mmActive = true;
    m.mmMode = 8;
    m.mmPhase = 5;
    m.mmDeleteDone = true;
  });
  result("start report", [](Model& m) {
    m.readyActive = true;
    m.startConfirm = true;
    runtimeops::StartReport r;
    r.Container = "vllm-qwen";
    r.TmuxTarget = "vllm:vllm-server";
    m.startReport = std::make_shared<const runtimeops::StartReport>(r);
  });
  result("stop report", [](Model& m) {
    m.stopActive = true;
    // An empty report is enough: a set pointer means the job has ended, and the card must fit even
    // with nothing filled in. Several rows below do the same.
    m.stopReport = std::make_shared<const runtimeops::StopReport>();
  });
  result("restart report", [](Model& m) {
    m.restartActive = true;
    m.restartReport = std::make_shared<const runtimeops::RestartReport>();
  });
  result("health check", [](Model& m) {
    m.probeAction = "health_check";
    m.probeResult = std::make_shared<const probe::Result>();
  });
  result("smoke prompt", [](Model& m) {
    m.smokeActive = true;
    m.smokeResult = std::make_shared<const probe::SmokeResult>();
  });
  result("launch verification", [](Model& m) {
    m.verifyActive = true;
    m.verifyResult = std::make_shared<const probe::VerifyResult>();
  });
  result("install verification", [](Model& m) {
    m.instVerifyActive = true;
    m.instVerifyResult = installer::Report{};
  });
  result("install manifest", [](Model& m) {
    m.instManifestActive = true;
    m.instManifestResult = installer::ManifestInspection{};
  });
  result("cleanup report", [](Model& m) {
    m.cleanupAction = "uninst_tier_runtime";
    m.cleanupReport = std::make_shared<const uninstaller::CleanupReport>();
  });
  result("tuned update done", [](Model& m) {
    m.tunedUpdateActive = true;
    m.tunedUpdatePlan = installer::TunedUpdatePlan{};
    m.tunedUpdatePhase = tunedPhaseDone;
    installer::R2InstallResult r;
    r.Success = true;
    m.tunedUpdateResult = r;
  });
  result("profile edit saved", [](Model& m) {
    m.editActive = true;
    m.editPlan = runtimeops::SelectProfilePlan{};
    m.editPhase = 4;
    runtimeops::EditResult r;
    r.Wrote = true;
    r.Key = "PORT";
    m.editResult = r;
  });
  result("xpu-smi stats", [](Model& m) {
    m.xpuActive = true;
    m.xpuResult = std::make_shared<const probe::XPUStats>();
  });
  // Applies to the "xpu-smi stats" row and must stay directly after it; a row added in between
  // would lose its card instead.
  out.back().card = false;  // drawn as a section of its own
  result("PCIe fix report", [](Model& m) {
    m.pcieFixActive = true;
    m.pcieFixPlan = std::make_shared<const pciefix::Plan>();
    m.pcieFixReport = std::make_shared<const pciefix::Report>();
  });
  result("bootstrap result", [](Model& m) {
    m.instPreviewActive = true;
    m.instPreviewResult = installer::PreviewReport{};
    m.instBootstrapResult = installer::BootstrapResult{};
  });
  // Each screen gets two rows. With `asked` true the activation question is still open; with false
  // its answer is stored. "profile duplicated" thus expects the (y/N) question, and "profile
  // duplicated, answered" expects the line that the active profile was left unchanged.
  for (const bool asked : {true, false}) {
    const std::string answered = asked ? "" : ", answered";
    result("profile from a local model" + answered, [asked](Model& m) {
      m.mmActive = true;
      m.mmMode = 9;
      m.mmPhase = 5;
      runtimeops::DuplicateResult d;
      // This screen makes its profile in two steps, the duplicate and then an edit of it, so both
      // results are marked as written.
      d.Wrote = true;
      d.ProfilePath = m.homeDir + "/varnex/profiles/generated/a_local.env";
      m.mmDup = d;
      runtimeops::EditResult e;
      e.Wrote = true;
      m.mmEdit = e;
      // A default `ApplyResult` stands for the answer no: nothing was applied, and the text
      // expected below says so.
      if (!asked) m.mmSetActive = runtimeops::ApplyResult{};
    });
    // The activation's question, or what it answered, stands in view.
    out.back().shown = {asked ? "Set the duplicate as the active profile? (y/N)"
                              : "The active profile was left unchanged."};
    result("known model profile made" + answered, [asked](Model& m) {
      activate(m, "mm_known_working_downloads");
      m.mmPhase = 5;
      runtimeops::RecipeProfileResult r;
      r.Wrote = true;
      r.ProfilePath = m.homeDir + "/varnex/profiles/generated/from_x.env";
      m.mmKnownProf = r;
      // This screen records a no in a flag of its own, not in an `ApplyResult`, and words both its
      // question and its answer differently from the other screens.
      if (!asked) m.mmKnownKeep = true;
    });
    out.back().shown = {asked ? "Make this the active profile?"
                              : "The profile is saved. The active profile was not changed."};
    result("tested model profile made" + answered, [asked](Model& m) {
      m.mmActive = true;
      m.mmMode = 10;
      m.biPhase = biPhaseDone;
      runtimeops::RecipeProfileResult r;
      r.Wrote = true;
      r.ProfilePath = m.homeDir + "/varnex/profiles/generated/from_x.env";
      m.biResult = r;
      if (!asked) m.biSetActive = runtimeops::ApplyResult{};
    });
    out.back().shown = {asked ? "Set the new profile as the active profile? (y/N)"
                              : "The active profile was left unchanged."};
    result("profile duplicated" + answered, [asked](Model& m) {
      m.duplicateActive = true;
      m.duplicatePhase = 1;
      runtimeops::DuplicateResult d;
      d.Wrote = true;
      m.duplicateResult = d;
      if (!asked) m.duplicateSetActive = runtimeops::ApplyResult{};
    });
    out.back().shown = {asked ? "Set the duplicate as the active profile? (y/N)"
                              : "The active profile was left unchanged."};
    result("profile from recipe made" + answered, [asked](Model& m) {
      m.recipeActive = true;
      // Phase 3 is where the recipe screen stands once the profile has been written.
      m.recipePhase = 3;
      runtimeops::RecipeProfileResult r;
      r.Wrote = true;
      m.recipeResult = r;
      if (!asked) m.recipeSetActive = runtimeops::ApplyResult{};
    });
    out.back().shown = {asked ? "Set the new profile as the active profile? (y/N)"
                              : "The active profile was left unchanged."};
  }
  // The download succeeded but `mmKnownProf` stays unset, which sets this row apart from "known
  // model profile made" in the same mode and phase.
  result("known model download ended without a profile", [](Model& m) {
    activate(m, "mm_known_working_downloads");
    m.mmPhase = 5;
    installer::DownloadResult r;
    r.Repo = "org/model";
    r.Success = true;
    m.mmDownload = r;
  });
  result("tested model downloaded", [](Model& m) {
    m.mmActive = true;
    m.mmMode = 10;
    m.biPhase = biPhaseModelDone;
    installer::ModelCheck c;
    c.Exists = true;
    c.LocalPath = m.homeDir + "/varnex-models/org__model";
    m.biModelCheck = c;
    installer::VerifyResult v;
    v.Status = "PASS";
    m.biVerify = v;
    installer::DownloadResult r;
    r.Success = true;
    m.biDownload = r;
    // Two separate facts: the first says that the look for the image has ended, the second what it
    // found. Both are needed to show a present image and not one still unknown.
    m.biImageChecked = m.biImagePresent = true;
  });
  // A refusal the override cannot lift: `biOverridable` is left unset, and no "o" key is expected,
  // unlike in the next row.
  result("tested model refused", [](Model& m) {
    m.mmActive = true;
    m.mmMode = 10;
    m.biPhase = biPhaseRefused;
    m.biErr = "the recipe could not be loaded";
  });
  result("tested model refused, the override offered", [](Model& m) {
    m.mmActive = true;
    m.mmMode = 10;
    m.biList = runtimeops::ListBuiltinModelOptions(installer::HWFacts{});
    m.biPhase = biPhaseRefused;
    m.biErr =
        "recipe 'x' is OVERRIDE_REQUIRED (needs 2 cards). Re-run with override to force "
        "(unsafe).";
    m.biOverridable = true;
  });
  out.back().hints = {"o", "esc"};
  result("wizard profile refused, the override offered", [](Model& m) { wizardQuantRefused(m); });
  out.back().hints = {"o", "esc"};
  result("quick set applied", [](Model& m) {
    m.qsActive = true;
    m.qsMode = 2;
    m.qsPhase = 3;
    runtimeops::EditResult e;
    e.Wrote = true;
    m.qsEdit = e;
  });
  result("unsafe recipe confirmation", [](Model& m) {
    wizardAt(m, 1);
    m.wizardOverrideConfirm = true;
    // The confirmation belongs to one recipe, so its ID is taken from whichever recipe `wizardAt`
    // has selected. Naming a fixed recipe here could leave the two apart when the built-in list
    // changes.
    m.wizardOverrideID = m.wizardSelectedID;
  });
}

}  // namespace varnex::frontend::fit_support
