/*
 * Turns the result of a host verification into an install preview without changing anything on the
 * host. Preview runs Verify once, boils the report and a few path checks down to a set of facts,
 * and grades a fixed list of steps by them. The verdict, the notes, the next action and the offers
 * to bootstrap or capture hardware come from the same facts, so they cannot contradict the steps.
 * Plan and grading are tied together only by the step id strings, which must match in both places.
 */
#include "internal/installer/plan/preview.hpp"

#include "internal/sys/files.hpp"

namespace varnex::installer {
namespace {

// The state-root layout: the directories the bootstrap creates and the
// preview expects, in the order the plan lists them.
std::vector<std::string> layoutDirs(const Paths& roots) {
  // This list feeds both the plan's artifacts and the check for a complete layout. A directory
  // added here makes an existing install without it show "would create" again and turns its repair
  // back into a bootstrap. The step's description names the directories by hand and has to follow.
  return {roots.ProfilesDir(), roots.GeneratedProfilesDir(),
          roots.RecipesDir(),  roots.ImageCacheDir(),
          roots.LogsDir(),     roots.BackupsDir()};
}

// An empty path counts as absent and does not reach the file system.
bool exists(const std::string& path) { return !path.empty() && sys::PathExists(path); }

// One row of the classification: the class with its reason and detail.
PreviewStep classified(const Step& step, std::string_view cls, std::string detail,
                       std::string block_reason = "") {
  PreviewStep p;
  p.ID = step.ID;
  p.Title = step.Title;
  p.Class = StepClass(cls);
  p.Mutates = step.Mutates;
  p.RequiresConfirm = step.RequiresConfirm;
  // A step that is not selected by default is what the preview calls optional.
  p.Optional = !step.DefaultSelected;
  // Blocked is derived from the class, so the two cannot disagree; a caller blocks a step by
  // passing kStepBlocked together with a reason.
  p.Blocked = cls == kStepBlocked;
  p.BlockReason = std::move(block_reason);
  p.Detail = std::move(detail);
  return p;
}

constexpr std::string_view kDockerUnavailable = "Docker access unavailable";
// Shared by the manifest step and both availability checks, so the user reads the same reason in
// all three places.
constexpr std::string_view kManifestInvalidReason = "install manifest is invalid";

}  // namespace

// Builds plain data from the two roots and touches no file, so it also works for roots that do not
// exist. The order of the list is the order in which the preview shows its steps and blockers.
DryRunPlan InstallerDryRunPlan(const std::string& state_root, const std::string& model_root,
                               const std::string& version) {
  const Paths roots{state_root, model_root};
  DryRunPlan plan;
  plan.Name = "Installer dry-run (" + version + ")";
  // A step added here also needs a branch in classifyStep, or it is shown as pending. The steps
  // that ask for confirmation do not set DefaultSelected, which marks them as opt-in.
  plan.Steps = {
      {.ID = "resolve_state_root",
       .Title = "Resolve state root",
       .Description = "Determine the Varnex state root and model root (defaults ~/varnex and "
                      "~/varnex-models); no directory is created here.",
       .Tier = 0,
       .Risk = RiskLevel(kRiskSafe),
       .DefaultSelected = true,
       .Artifacts = {state_root, model_root}},
      {.ID = "verify_prerequisites",
       .Title = "Verify prerequisites",
       .Description = "Read-only preflight: check for Docker, an Intel XPU, and required tooling "
                      "before any change.",
       .Tier = 0,
       .Risk = RiskLevel(kRiskSafe),
       .DefaultSelected = true},
      {.ID = "create_state_directories",
       .Title = "Create state directories",
       .Description = "Create the state-root layout (profiles/, profiles/generated/, recipes/, "
                      "cache/images/, logs/, backups/).",
       .Tier = kTierAppState,
       .Risk = RiskLevel(kRiskLow),
       .Mutates = true,
       .DefaultSelected = true,
       .Artifacts = layoutDirs(roots)},
      {.ID = "write_default_config",
       .Title = "Write default config if missing",
       .Description = "Write a default config.env only when absent; an existing config.env is "
                      "preserved and backed up, never overwritten.",
       .Tier = kTierAppState,
       .Risk = RiskLevel(kRiskLow),
       .Mutates = true,
       .DefaultSelected = true,
       .Artifacts = {roots.ConfigEnv()}},
      {.ID = "detect_hardware",
       .Title = "Detect hardware",
       .Description = "Read-only XPU/B70 detection and classification; a real run records the "
                      "result to hardware.env in a later step.",
       .Tier = 0,
       .Risk = RiskLevel(kRiskSafe),
       .DefaultSelected = true,
       .Artifacts = {roots.HardwareEnv()}},
      {.ID = "pull_or_build_image",
       .Title = "Pull / build image (if selected)",
       .Description = "When the operator selects it, pull or build the pinned Intel vLLM image. "
                      "Opt-in; never pulls :latest.",
       .Tier = kTierDocker,
       .Risk = RiskLevel(kRiskModerate),
       .Mutates = true,
       .RequiresConfirm = true},
      {.ID = "download_model",
       .Title = "Download model (if selected)",
       .Description = "When the operator selects it, download the chosen model into the model "
                      "root. Opt-in; the host Hugging Face cache is left untouched.",
       .Tier = kTierModelData,
       .Risk = RiskLevel(kRiskModerate),
       .Mutates = true,
       .RequiresConfirm = true,
       .Artifacts = {model_root}},
      {.ID = "generate_profile",
       .Title = "Generate profile",
       .Description = "Generate a launch profile from the chosen recipe into profiles/generated/ "
                      "without overwriting an existing one.",
       .Tier = kTierProfiles,
       .Risk = RiskLevel(kRiskModerate),
       .Mutates = true,
       .DefaultSelected = true,
       .Artifacts = {roots.GeneratedProfilesDir()}},
      {.ID = "write_current_profile",
       .Title = "Write .current_profile",
       .Description = "Record the active profile name in the .current_profile marker.",
       .Tier = kTierAppState,
       .Risk = RiskLevel(kRiskModerate),
       .Mutates = true,
       .DefaultSelected = true,
       .Artifacts = {roots.CurrentProfile()}},
      {.ID = "optional_launch",
       .Title = "Optional launch",
       .Description = "Optionally start the server for the active profile. Opt-in and "
                      "double-confirmed; skipped on a busy port.",
       .Tier = kTierRuntime,
       .Risk = RiskLevel(kRiskModerate),
       .Mutates = true,
       .RequiresConfirm = true},
      {.ID = "write_install_manifest",
       .Title = "Write install manifest",
       .Description = "Write the JSON install manifest recording every artifact and its "
                      "provenance, so a later uninstall can prove ownership.",
       .Tier = kTierAppState,
       .Risk = RiskLevel(kRiskLow),
       .Mutates = true,
       .DefaultSelected = true,
       .Artifacts = {roots.InstallManifest()}},
  };
  return plan;
}

// The verb follows the flag alone, and ActionLabel builds on it: "repair local state" for a
// complete install, otherwise "bootstrap local state".
std::string BootstrapAvailability::Verb() const { return Repair ? "repair" : "bootstrap"; }
std::string BootstrapAvailability::ActionLabel() const { return Verb() + " local state"; }
std::string HardwareAvailability::Verb() const { return Refresh ? "refresh" : "capture"; }
std::string HardwareAvailability::ActionLabel() const { return Verb() + " hardware snapshot"; }

// Gathers what the grading needs in one place. The functions that grade steps and write notes take
// only these facts, so a new condition belongs here and not in a second look at the host.
PreviewFacts previewFacts(const Paths& roots, const Report& report) {
  PreviewFacts f;
  f.LayoutPresent = true;
  for (const auto& dir : layoutDirs(roots)) {
    // One missing directory is enough to clear the flag, and a plain file at one of these paths
    // counts as missing too.
    if (!isDir(dir)) f.LayoutPresent = false;
  }
  f.ConfigPresent = exists(roots.ConfigEnv());
  // The marker file alone decides whether a profile is active; the profile it names is not looked
  // at.
  f.ActiveProfilePresent = exists(roots.CurrentProfile());
  // A user outside the docker group whose daemon answers (directly, or
  // through sg docker) can pull, download and launch: a warning, not a block.
  const DockerReport& d = report.Docker;
  // With DaemonOK false and DaemonViaGroup true the inner test holds, so an installed Docker is
  // not blocked. Without Available neither way counts.
  f.DockerBlocked = !(d.Available && (d.DaemonOK || d.DaemonViaGroup));
  // Wider than the block: a user outside the group whose daemon answers gives DockerBlocked false
  // and DockerWarn true. The steps stay open, but the verdict cannot be OK.
  f.DockerWarn = d.Status != kStatusOK;
  f.DockerFix = DockerFixNote(d);
  // Stricter than for Docker: a mere warning about the graphics card already blocks hardware
  // detection.
  f.GPUBlocked = report.GPU.Status != kStatusOK;
  // Installed and ManifestInvalid cannot both be true, and when both are false there is no
  // manifest at all. Later checks rely on these three states.
  f.Installed = report.Manifest.Present && report.Manifest.Valid;
  f.ManifestInvalid = report.Manifest.Present && !report.Manifest.Valid;
  return f;
}

// Picks a class by step id from the facts alone, without asking the host again, so the same facts
// give the same preview.
PreviewStep classifyStep(const PreviewFacts& f, const Step& s) {
  const std::string& id = s.ID;
  if (id == "resolve_state_root") {
    return classified(s, kStepOK, "read-only; roots resolved, nothing created");
  }
  if (id == "verify_prerequisites") {
    if (f.DockerBlocked || f.GPUBlocked) {
      // Missing prerequisites give "needs setup" and not "blocked", so this step adds no blocker
      // of its own; the steps that really depend on Docker or the card do that.
      return classified(s, kStepNeedsSetup, "preflight finds prerequisites missing");
    }
    return classified(s, kStepOK, "preflight finds prerequisites present");
  }
  if (id == "create_state_directories") {
    if (f.LayoutPresent) return classified(s, kStepOK, "state directories already present");
    return classified(s, kStepWouldCreate, "would create the state-root layout");
  }
  if (id == "write_default_config") {
    // Presence is enough; the content of config.env is not judged here.
    if (f.ConfigPresent) {
      return classified(s, kStepOK, "config.env present; preserved, not overwritten");
    }
    return classified(s, kStepWouldWrite, "would write a default config.env");
  }
  if (id == "detect_hardware") {
    if (f.GPUBlocked) {
      return classified(s, kStepBlocked, "hardware detection blocked until GPU access",
                        "GPU/xpu-smi unavailable");
    }
    return classified(s, kStepOK, "read-only; hardware can be detected");
  }
  if (id == "pull_or_build_image") {
    if (f.DockerBlocked) {
      return classified(s, kStepBlocked, "image step blocked until Docker access",
                        std::string(kDockerUnavailable));
    }
    return classified(s, kStepWouldPullBuild, "opt-in; would pull/build the pinned image");
  }
  if (id == "download_model") {
    if (f.DockerBlocked) {
      return classified(s, kStepBlocked, "model step blocked until Docker access",
                        std::string(kDockerUnavailable));
    }
    return classified(s, kStepWouldDownload, "opt-in; would download the chosen model");
  }
  if (id == "generate_profile") {
    // This step and the next both go by the .current_profile marker. A generated profile without
    // the marker is therefore still shown as work to do.
    if (f.ActiveProfilePresent) return classified(s, kStepOK, "a profile is already active");
    return classified(s, kStepWouldWrite, "would generate a launch profile");
  }
  if (id == "write_current_profile") {
    if (f.ActiveProfilePresent) return classified(s, kStepOK, ".current_profile already present");
    return classified(s, kStepWouldWrite, "would write the .current_profile marker");
  }
  if (id == "optional_launch") {
    if (f.DockerBlocked) {
      return classified(s, kStepBlocked, "launch step blocked until Docker access",
                        std::string(kDockerUnavailable));
    }
    return classified(s, kStepOptional, "opt-in; would start the server, double-confirmed");
  }
  if (id == "write_install_manifest") {
    // An invalid manifest blocks the step instead of offering to write a new one, because it may
    // be the only record of what was installed.
    if (f.ManifestInvalid) {
      return classified(s, kStepBlocked, "fix the invalid manifest before proceeding",
                        std::string(kManifestInvalidReason));
    }
    if (f.Installed) return classified(s, kStepOK, "valid manifest present; repair/verify mode");
    return classified(s, kStepWouldWrite, "would write the install manifest");
  }
  // Reached only by an id without a branch above. The step still appears, neither OK nor blocked,
  // so a forgotten branch is visible in the preview.
  return classified(s, kStepNeedsSetup, "classification pending");
}

// Docker and the graphics card are not consulted: local state can be set up on a host where
// neither works yet.
BootstrapAvailability bootstrapAvailability(const PreviewFacts& f, const Report& report) {
  if (f.ManifestInvalid) {
    return {.Blocked = true, .Reason = std::string(kManifestInvalidReason)};
  }
  if (report.StateRoot.empty()) {
    return {.Blocked = true, .Reason = "home directory unavailable; cannot write state"};
  }
  // A repair is offered only when everything is in place. If config.env is gone while the manifest
  // is valid, complete is false and the action is called a bootstrap, although the install still
  // counts as installed.
  bool complete = report.StateRootExists && report.ModelRootExists && f.LayoutPresent &&
                  f.ConfigPresent && f.Installed;
  return {.Offered = true, .Repair = complete};
}

HardwareAvailability hardwareAvailability(const PreviewFacts& f, const Report& report,
                                          const std::string& state_root,
                                          const std::string& model_root) {
  if (f.ManifestInvalid) {
    return {.Blocked = true, .Reason = std::string(kManifestInvalidReason)};
  }
  // The snapshot belongs to an installed state root, so both the folder and a valid manifest are
  // required. An earlier hardware.env only changes the wording from capture to refresh.
  if (report.StateRootExists && f.Installed) {
    return {.Offered = true, .Refresh = exists(Paths{state_root, model_root}.HardwareEnv())};
  }
  return {.Blocked = true, .Reason = "bootstrap local state first"};
}

// Only an invalid manifest is bad. A blocked Docker, a blocked card or a host with nothing
// installed is a warning, since the user can still go on from there.
installer::Status previewVerdict(const PreviewFacts& f) {
  if (f.ManifestInvalid) return kStatusBad;
  if (f.Installed && !f.DockerBlocked && !f.DockerWarn && !f.GPUBlocked) return kStatusOK;
  return kStatusWarn;
}

// The order is part of the result: the two fixed lines, one line on the install state, then what
// blocks and how to fix it. The Docker fix has its own condition, so it can appear even where
// Docker blocks nothing.
std::vector<std::string> previewNotes(const PreviewFacts& f) {
  std::vector<std::string> notes = {"Preview only \u2014 no changes were made.",
                                    "Changes run only after a typed confirmation."};
  if (f.ManifestInvalid) {
    notes.push_back("Install manifest is invalid; fix it first.");
  } else if (f.Installed) {
    notes.push_back("Varnex appears installed; repair/verify mode.");
  } else {
    notes.push_back("Varnex is not installed yet.");
  }
  if (f.DockerBlocked) notes.push_back("Docker access blocks image/model/run steps.");
  // The fix the verification names, word for word.
  if (!f.DockerFix.empty()) notes.push_back(f.DockerFix);
  if (f.GPUBlocked) notes.push_back("GPU/xpu-smi blocks hardware detection.");
  return notes;
}

std::string previewNextAction(const PreviewFacts& f, const BootstrapAvailability& bootstrap) {
  // Has to come before the check of the offer: an invalid manifest also withdraws the bootstrap,
  // and the user would otherwise get the more general sentence below.
  if (f.ManifestInvalid) return "Fix the invalid manifest; do not proceed yet.";
  // Enter is asked for only where it opens a bootstrap that can run.
  if (!bootstrap.Offered) {
    // The reason is set into the sentence, so it must read on after the colon and have no full
    // stop of its own.
    return "The install manifest cannot be recorded here: " + bootstrap.Reason + ".";
  }
  if (f.Installed) {
    return "Use Verify install or Show install manifest; repair re-applies the layout.";
  }
  return "Review this plan, then press Enter and type BOOTSTRAP to record the install manifest.";
}

// Everything shown comes from one Verify run, so the steps, notes and embedded report describe the
// same moment, apart from the few path checks made right after it.
PreviewReport Preview(const sys::Context& ctx, const VerifyOptions& opts) {
  Report verify = Verify(ctx, opts);
  // Resolved from the same options Verify was given; the plan's paths and the file checks use
  // these roots.
  const Paths roots = ResolveWith(opts.Home, opts.StateRoot, opts.ModelRoot);
  // An empty version becomes "dev", which gives the plan name "Installer dry-run (dev)".
  const DryRunPlan plan = InstallerDryRunPlan(roots.StateRoot, roots.ModelRoot,
                                              opts.Version.empty() ? "dev" : opts.Version);
  const PreviewFacts facts = previewFacts(roots, verify);

  PreviewReport r;
  r.StateRoot = verify.StateRoot;
  r.ModelRoot = verify.ModelRoot;
  r.PlanName = plan.Name;
  r.Installed = facts.Installed;
  // Installed already means present and valid, so both fields take the same value.
  r.ManifestValid = facts.Installed;
  r.ManifestInvalid = facts.ManifestInvalid;
  for (const auto& step : plan.Steps) {
    PreviewStep p = classifyStep(facts, step);
    // Blockers keep the order of the plan and join title and reason, for example "Download model
    // (if selected): Docker access unavailable". The text is built before the step is moved into
    // the list.
    if (p.Blocked) r.Blockers.push_back(p.Title + ": " + p.BlockReason);
    r.Steps.push_back(std::move(p));
  }
  r.Verdict = previewVerdict(facts);
  r.Notes = previewNotes(facts);
  r.LocalBootstrap = bootstrapAvailability(facts, verify);
  // Needs the bootstrap offer from the line above, because the advice to press Enter depends on
  // it.
  r.NextAction = previewNextAction(facts, r.LocalBootstrap);
  r.Hardware = hardwareAvailability(facts, verify, roots.StateRoot, roots.ModelRoot);
  // Moved last, since the availability checks above still read the report; moving it earlier would
  // leave them with an emptied one.
  r.Verify = std::move(verify);
  return r;
}

}  // namespace varnex::installer
