/*
 * Checks the parts of the preview one by one, without running the host verification. The plan is
 * compared field by field, then its steps are classified against hand-made facts. The facts
 * themselves are derived from a temporary directory and a filled-in report. The last tests feed
 * facts and reports into the rules for the verdict, the notes, the next action and the two offers.
 * Most checks are tables whose rows fill their fields by position or by name, and fields left out
 * keep their defaults and are compared as well.
 */
#include "internal/installer/plan/preview.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "internal/installer/plan/preview_texts_test.hpp"
#include "internal/installer/state/bootstrap.hpp"
#include "internal/installer/fake_runner_test.hpp"
#include "internal/installer/state/hardware.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"


namespace varnex::installer {
namespace {

using namespace testing;  // the preview's texts
using testkit::TempDir;

TEST(InstallerDryRunPlan, TheElevenSteps) {
  const std::string s = "/home/ana/varnex";
  const std::string m = "/home/ana/varnex-models";
  // The expected values of a Step without Blocked and BlockReason, which have the same value in
  // the whole plan. The rows are filled by position, and the three flags stand side by side as
  // mutates, confirm, selected, so a change in their order would compile and silently swap
  // meanings.
  struct Row {
    const char* id;
    const char* title;
    Tier tier;
    const char* risk;
    bool mutates, confirm, selected;
    std::vector<std::string> artifacts;
    const char* description;
  };
  // The order of the rows is part of the expectation, since row i is compared with step i. The
  // artifacts are built from `s` and `m`, which shows that the plan puts the given roots into its
  // paths.
  const Row rows[] = {
      {"resolve_state_root",
       "Resolve state root",
       0,
       "safe",
       false,
       false,
       true,
       {s, m},
       "Determine the Varnex state root and model root (defaults ~/varnex and "
       "~/varnex-models); no directory is created here."},
      {"verify_prerequisites",
       "Verify prerequisites",
       0,
       "safe",
       false,
       false,
       true,
       {},
       "Read-only preflight: check for Docker, an Intel XPU, and required tooling before any "
       "change."},
      {"create_state_directories",
       "Create state directories",
       2,
       "low",
       true,
       false,
       true,
       {s + "/profiles", s + "/profiles/generated", s + "/recipes", s + "/cache/images",
        s + "/logs", s + "/backups"},
       "Create the state-root layout (profiles/, profiles/generated/, recipes/, cache/images/, "
       "logs/, backups/)."},
      {"write_default_config",
       "Write default config if missing",
       2,
       "low",
       true,
       false,
       true,
       {s + "/config.env"},
       "Write a default config.env only when absent; an existing config.env is preserved and "
       "backed up, never overwritten."},
      {"detect_hardware",
       "Detect hardware",
       0,
       "safe",
       false,
       false,
       true,
       {s + "/hardware.env"},
       "Read-only XPU/B70 detection and classification; a real run records the result to "
       "hardware.env in a later step."},
      {"pull_or_build_image",
       "Pull / build image (if selected)",
       5,
       "moderate",
       true,
       true,
       false,
       {},
       "When the operator selects it, pull or build the pinned Intel vLLM image. Opt-in; never "
       "pulls :latest."},
      {"download_model",
       "Download model (if selected)",
       4,
       "moderate",
       true,
       true,
       false,
       {m},
       "When the operator selects it, download the chosen model into the model root. Opt-in; the "
       "host Hugging Face cache is left untouched."},
      {"generate_profile",
       "Generate profile",
       3,
       "moderate",
       true,
       false,
       true,
       {s + "/profiles/generated"},
       "Generate a launch profile from the chosen recipe into profiles/generated/ without "
       "overwriting an existing one."},
      {"write_current_profile",
       "Write .current_profile",
       2,
       "moderate",
       true,
       false,
       true,
       {s + "/.current_profile"},
       "Record the active profile name in the .current_profile marker."},
      {"optional_launch",
       "Optional launch",
       1,
       "moderate",
       true,
       true,
       false,
       {},
       "Optionally start the server for the active profile. Opt-in and double-confirmed; "
       "skipped on a busy port."},
      {"write_install_manifest",
       "Write install manifest",
       2,
       "low",
       true,
       false,
       true,
       {s + "/install-manifest.json"},
       "Write the JSON install manifest recording every artifact and its provenance, so a later "
       "uninstall can prove ownership."},
  };
  DryRunPlan plan = InstallerDryRunPlan(s, m, "1.4.0");
  EXPECT_EQ(plan.Name, "Installer dry-run (1.4.0)");
  // Must hold before the loop, which indexes the plan's steps by the number of rows.
  ASSERT_EQ(plan.Steps.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& want = rows[i];
    const Step& got = plan.Steps[i];
    SCOPED_TRACE(want.id);
    EXPECT_EQ(got.ID, want.id);
    EXPECT_EQ(got.Title, want.title);
    EXPECT_EQ(got.Description, want.description);
    EXPECT_EQ(got.Tier, want.tier);
    EXPECT_EQ(got.Risk, want.risk);
    EXPECT_EQ(got.Mutates, want.mutates);
    EXPECT_EQ(got.RequiresConfirm, want.confirm);
    EXPECT_EQ(got.DefaultSelected, want.selected);
    EXPECT_FALSE(got.Blocked);
    EXPECT_EQ(got.BlockReason, "");
    // Compares the paths in order too, so "profiles" has to come before "profiles/generated" in
    // the directories step.
    EXPECT_EQ(got.Artifacts, want.artifacts);
  }
}

// An empty version leaves empty brackets in the name. The fallback to "dev" belongs to Preview, so
// a direct caller has to supply it.
TEST(InstallerDryRunPlan, VersionIsUsedAsGiven) {
  EXPECT_EQ(InstallerDryRunPlan("/s", "/m", "").Name, "Installer dry-run ()");
  EXPECT_EQ(InstallerDryRunPlan("/s", "/m", "dev").Name, "Installer dry-run (dev)");
}

TEST(InstallerDryRunPlan, EachCallGivesAFreshList) {
  DryRunPlan first = InstallerDryRunPlan("/s", "/m", "dev");
  // Copied before the changes, so it holds what a new call must return.
  const DryRunPlan pristine = first;
  // Changes a flag, grows and empties nested lists and shortens the step list; if calls shared
  // storage at one of these levels, the next plan would differ from the copy.
  first.Steps[0].Blocked = true;
  first.Steps[0].Artifacts.push_back("/elsewhere");
  first.Steps[2].Artifacts.clear();
  first.Steps.pop_back();
  EXPECT_EQ(InstallerDryRunPlan("/s", "/m", "dev"), pristine);
}

// Returns a reference into `plan`, so the plan must outlive its use; passing a temporary would
// leave the reference dangling.
const Step& StepByID(const DryRunPlan& plan, const std::string& id) {
  for (const auto& s : plan.Steps) {
    if (s.ID == id) return s;
  }
  // There is no step to refer to for an unknown id. The exception fails the test and names the id,
  // for example after a step was renamed in the plan.
  throw std::runtime_error("no step " + id);
}

TEST(ClassifyStep, Table) {
  const PreviewFacts none{};
  // Sets the first seven fields by position, from LayoutPresent to ManifestInvalid; DockerWarn and
  // DockerFix keep their defaults. Installed and ManifestInvalid are true together, which one
  // report cannot give, so that the table can show which of them wins. A field inserted among the
  // seven would shift the meanings.
  const PreviewFacts all{true, true, true, true, true, true, true};
  const PreviewFacts healthy{.LayoutPresent = true,
                             .ConfigPresent = true,
                             .ActiveProfilePresent = true,
                             .Installed = true};
  struct Case {
    const char* id;
    PreviewFacts facts;
    const char* cls;
    const char* reason;
    const char* detail;
  };
  // Steps whose class depends on the facts appear with each outcome. Two rows cross the causes:
  // blocked Docker leaves hardware detection OK, and a blocked GPU leaves the image step at WOULD
  // PULL/BUILD, so each cause reaches only its own steps. The preflight step reacts to either.
  const Case cases[] = {
      {"resolve_state_root", none, "OK", "", "read-only; roots resolved, nothing created"},
      {"resolve_state_root", all, "OK", "", "read-only; roots resolved, nothing created"},
      {"verify_prerequisites",
       {.DockerBlocked = true},
       "NEEDS SETUP",
       "",
       "preflight finds prerequisites missing"},
      {"verify_prerequisites",
       {.GPUBlocked = true},
       "NEEDS SETUP",
       "",
       "preflight finds prerequisites missing"},
      {"verify_prerequisites", healthy, "OK", "", "preflight finds prerequisites present"},
      {"create_state_directories",
       {.LayoutPresent = true},
       "OK",
       "",
       "state directories already present"},
      {"create_state_directories", none, "WOULD CREATE", "", "would create the state-root layout"},
      {"write_default_config",
       {.ConfigPresent = true},
       "OK",
       "",
       "config.env present; preserved, not overwritten"},
      {"write_default_config", none, "WOULD WRITE", "", "would write a default config.env"},
      {"detect_hardware",
       {.GPUBlocked = true},
       "BLOCKED",
       "GPU/xpu-smi unavailable",
       "hardware detection blocked until GPU access"},
      {"detect_hardware", {.DockerBlocked = true}, "OK", "", "read-only; hardware can be detected"},
      {"pull_or_build_image",
       {.DockerBlocked = true},
       "BLOCKED",
       "Docker access unavailable",
       "image step blocked until Docker access"},
      {"pull_or_build_image",
       {.GPUBlocked = true},
       "WOULD PULL/BUILD",
       "",
       "opt-in; would pull/build the pinned image"},
      {"download_model",
       {.DockerBlocked = true},
       "BLOCKED",
       "Docker access unavailable",
       "model step blocked until Docker access"},
      {"download_model", healthy, "WOULD DOWNLOAD", "", "opt-in; would download the chosen model"},
      {"generate_profile", {.ActiveProfilePresent = true}, "OK", "", "a profile is already active"},
      {"generate_profile", none, "WOULD WRITE", "", "would generate a launch profile"},
      {"write_current_profile",
       {.ActiveProfilePresent = true},
       "OK",
       "",
       ".current_profile already present"},
      {"write_current_profile", none, "WOULD WRITE", "", "would write the .current_profile marker"},
      {"optional_launch",
       {.DockerBlocked = true},
       "BLOCKED",
       "Docker access unavailable",
       "launch step blocked until Docker access"},
      {"optional_launch", none, "OPTIONAL", "", "opt-in; would start the server, double-confirmed"},
      {"write_install_manifest",
       {.ManifestInvalid = true},
       "BLOCKED",
       "install manifest is invalid",
       "fix the invalid manifest before proceeding"},
      // The invalid-manifest row comes first and wins.
      {"write_install_manifest", all, "BLOCKED", "install manifest is invalid",
       "fix the invalid manifest before proceeding"},
      {"write_install_manifest",
       {.Installed = true},
       "OK",
       "",
       "valid manifest present; repair/verify mode"},
      {"write_install_manifest", none, "WOULD WRITE", "", "would write the install manifest"},
  };
  // The steps come from the real plan, so an id that the plan and the classification spell
  // differently fails here.
  const DryRunPlan plan = InstallerDryRunPlan("/s", "/m", "dev");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " -> " + c.cls);
    const Step& step = StepByID(plan, c.id);
    PreviewStep got = classifyStep(c.facts, step);
    EXPECT_EQ(got.ID, step.ID);
    EXPECT_EQ(got.Title, step.Title);
    EXPECT_EQ(got.Class, c.cls);
    // The expected flag is derived from the class, so a step that is blocked without the class
    // BLOCKED, or the reverse, fails.
    EXPECT_EQ(got.Blocked, std::string(c.cls) == "BLOCKED");
    EXPECT_EQ(got.BlockReason, c.reason);
    EXPECT_EQ(got.Detail, c.detail);
    EXPECT_EQ(got.Mutates, step.Mutates);
    EXPECT_EQ(got.RequiresConfirm, step.RequiresConfirm);
    // Optional is the opposite of DefaultSelected: "download_model" is not selected by default and
    // becomes optional, while "generate_profile" is selected and does not.
    EXPECT_EQ(got.Optional, !step.DefaultSelected);
  }
}

TEST(ClassifyStep, UnknownIdNeedsSetup) {
  // The step arrives with Blocked set and a reason, neither of which may show up in the result:
  // the classification sets these itself. DefaultSelected is left false, hence Optional is true
  // below.
  Step s{.ID = "reticulate",
         .Title = "Reticulate splines",
         .Mutates = true,
         .RequiresConfirm = true,
         .Blocked = true,
         .BlockReason = "kept out"};
  // Runs with nothing set and with the first seven facts set, to show that the facts have no
  // influence on an id that is not known.
  for (const PreviewFacts& f :
       {PreviewFacts{}, PreviewFacts{true, true, true, true, true, true, true}}) {
    EXPECT_EQ(classifyStep(f, s), (PreviewStep{.ID = "reticulate",
                                               .Title = "Reticulate splines",
                                               .Class = "NEEDS SETUP",
                                               .Mutates = true,
                                               .RequiresConfirm = true,
                                               .Optional = true,
                                               .Detail = "classification pending"}));
  }
}

TEST(PreviewFactsTest, FromDiskAndReport) {
  TempDir home;
  // The empty overrides select the default roots, so the state root is "varnex" below the
  // temporary home.
  const Paths roots = ResolveWith(home.path(), "", "");
  // Docker and the GPU are fine in this report, so that in the first half of the test only the
  // disk can change the facts.
  Report ok;
  ok.Docker.Available = true;
  ok.Docker.DaemonOK = true;
  ok.Docker.Status = kStatusOK;
  ok.GPU.Status = kStatusOK;

  // Compares the whole record, which also proves that a healthy report sets neither DockerWarn nor
  // a fix.
  EXPECT_EQ(previewFacts(roots, ok), PreviewFacts{}) << "empty home";

  for (const char* d :
       {"profiles", "profiles/generated", "recipes", "cache/images", "logs", "backups"}) {
    home.Mkdir(std::string("varnex/") + d);
  }
  EXPECT_TRUE(previewFacts(roots, ok).LayoutPresent);

  // Each of the six directories is needed, and as a directory.
  for (const char* d :
       {"profiles", "profiles/generated", "recipes", "cache/images", "logs", "backups"}) {
    SCOPED_TRACE(d);
    const std::string path = home.Path(std::string("varnex/") + d);
    // Moves the directory aside with its content instead of deleting it. For "profiles" this takes
    // "profiles/generated" along, and the move back restores both for the next round.
    std::filesystem::rename(path, path + ".away");
    EXPECT_FALSE(previewFacts(roots, ok).LayoutPresent) << "missing";
    // Puts a plain file where the directory was, so a check for mere existence would wrongly pass.
    home.Write(std::string("varnex/") + d, "");
    EXPECT_FALSE(previewFacts(roots, ok).LayoutPresent) << "a file in its place";
    // The file has to go first, because a directory cannot be renamed onto an existing regular
    // file.
    std::filesystem::remove(path);
    std::filesystem::rename(path + ".away", path);
    EXPECT_TRUE(previewFacts(roots, ok).LayoutPresent) << "restored";
  }

  // Anything at the config and marker paths counts, even a directory or a
  // dangling link.
  home.Mkdir("varnex/config.env");
  // The target does not exist, so the marker is found only by a check that looks at the link
  // itself and does not follow it.
  ASSERT_EQ(::symlink(home.Path("gone").c_str(), home.Path("varnex/.current_profile").c_str()), 0);
  PreviewFacts f = previewFacts(roots, ok);
  EXPECT_TRUE(f.ConfigPresent);
  EXPECT_TRUE(f.ActiveProfilePresent);

  // Docker blocks only when it answers neither directly nor through sg
  // docker; any status but OK is a warning.
  struct Case {
    // Inputs come first: two statuses, three Docker flags and the manifest's two. The last five
    // fields are the expected facts. All rows are filled by position, so a new field needs its
    // value at the same place in each row.
    const char* name;
    Status docker, gpu;
    bool available, direct, via_group;
    bool present, valid;
    bool docker_blocked, docker_warn, gpu_blocked, installed, invalid;
  };
  // Blocking and warning are separate. With sg docker only, the flags are available, not direct
  // and via group, which gives a warning but no block; when the daemon is silent on both routes,
  // the result is a warning and a block.
  const Case cases[] = {
      {"all OK, no manifest", kStatusOK, kStatusOK, true, true, false, false, false, false, false,
       false, false, false},
      {"user outside the docker group: a warning", kStatusWarn, kStatusWarn, true, true, false,
       false, false, false, true, true, false, false},
      {"only through sg docker: a warning", kStatusWarn, kStatusOK, true, false, true, false,
       false, false, true, false, false, false},
      {"a silent daemon blocks", kStatusWarn, kStatusOK, true, false, false, false, false, true,
       true, false, false, false},
      {"no docker blocks", kStatusWarn, kStatusOK, false, false, false, false, false, true, true,
       false, false, false},
      {"undetermined blocks", kStatusUnknown, kStatusUnknown, false, false, false, false, false,
       true, true, true, false, false},
      {"valid manifest", kStatusOK, kStatusOK, true, true, false, true, true, false, false, false,
       true, false},
      {"invalid manifest", kStatusOK, kStatusOK, true, true, false, true, false, false, false,
       false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new report for each row, so no flag carries over. The directories made above are still
    // there, which does not matter because only facts taken from the report are compared below.
    Report r;
    r.Docker.Status = c.docker;
    r.Docker.Available = c.available;
    r.Docker.DaemonOK = c.direct;
    r.Docker.DaemonViaGroup = c.via_group;
    r.GPU.Status = c.gpu;
    // Present with valid means installed, and present without valid means invalid. An absent
    // manifest gives neither, so a fresh host is not reported as broken.
    r.Manifest.Present = c.present;
    r.Manifest.Valid = c.valid;
    PreviewFacts got = previewFacts(roots, r);
    EXPECT_EQ(got.DockerBlocked, c.docker_blocked);
    EXPECT_EQ(got.DockerWarn, c.docker_warn);
    EXPECT_EQ(got.GPUBlocked, c.gpu_blocked);
    EXPECT_EQ(got.Installed, c.installed);
    EXPECT_EQ(got.ManifestInvalid, c.invalid);
  }
}

TEST(PreviewRules, VerdictNotesAndNextAction) {
  Report report;
  // Without a state root the bootstrap would be blocked and the next action would give that
  // reason, so the fresh rows could not expect kReview.
  report.StateRoot = "/home/ana/varnex";
  struct Case {
    const char* name;
    PreviewFacts facts;
    Status verdict;
    std::vector<std::string> notes;
    const char* next;
  };
  // Some rows set DockerBlocked without DockerWarn and one does the reverse, so the verdict has to
  // react to either flag. An invalid manifest outranks the rest: BAD stays BAD with or without
  // blocked Docker and GPU.
  const Case cases[] = {
      {"fresh", {}, kStatusWarn, {kPreviewOnly, kConfirmSlice, kNotInstalled}, kReview},
      {"installed and healthy",
       {.Installed = true},
       kStatusOK,
       {kPreviewOnly, kConfirmSlice, kInstalled},
       kUseVerify},
      {"installed, Docker blocked",
       {.DockerBlocked = true, .Installed = true},
       kStatusWarn,
       {kPreviewOnly, kConfirmSlice, kInstalled, kDockerNote},
       kUseVerify},
      {"installed, Docker answers but warns: no block, no OK",
       {.Installed = true, .DockerWarn = true},
       kStatusWarn,
       {kPreviewOnly, kConfirmSlice, kInstalled},
       kUseVerify},
      {"installed, GPU blocked",
       {.GPUBlocked = true, .Installed = true},
       kStatusWarn,
       {kPreviewOnly, kConfirmSlice, kInstalled, kGPUNote},
       kUseVerify},
      {"fresh, both blocked",
       {.DockerBlocked = true, .GPUBlocked = true},
       kStatusWarn,
       {kPreviewOnly, kConfirmSlice, kNotInstalled, kDockerNote, kGPUNote},
       kReview},
      {"invalid manifest, otherwise fine",
       {.LayoutPresent = true, .ConfigPresent = true, .ManifestInvalid = true},
       kStatusBad,
       {kPreviewOnly, kConfirmSlice, kInvalid},
       kFixManifest},
      {"invalid manifest, both blocked",
       {.DockerBlocked = true, .GPUBlocked = true, .ManifestInvalid = true},
       kStatusBad,
       {kPreviewOnly, kConfirmSlice, kInvalid, kDockerNote, kGPUNote},
       kFixManifest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(previewVerdict(c.facts), c.verdict);
    // The order is fixed: two general notes, the installation state, then Docker, then the GPU.
    // DockerFix is empty in all the rows, so no fix line is expected.
    EXPECT_EQ(previewNotes(c.facts), c.notes);
    // The offer is computed from the same facts, so the text is checked together with the
    // availability it depends on.
    EXPECT_EQ(previewNextAction(c.facts, bootstrapAvailability(c.facts, report)), c.next);
  }
}

TEST(PreviewRules, BootstrapAvailability) {
  // The three facts a repair needs; the other two conditions, that both roots exist, come from the
  // report.
  const PreviewFacts complete{.LayoutPresent = true, .ConfigPresent = true, .Installed = true};
  Report both;
  both.StateRoot = "/home/ana/varnex";
  both.StateRootExists = true;
  both.ModelRootExists = true;
  // The variants copy the complete report and change one field each, so a different result has a
  // single cause.
  Report no_model = both;
  no_model.ModelRootExists = false;
  Report no_state = both;
  no_state.StateRootExists = false;
  Report no_root = both;
  no_root.StateRoot = "";

  struct Case {
    const char* name;
    PreviewFacts facts;
    Report report;
    BootstrapAvailability want;
    const char* label;
  };
  // The rows after the fresh host take away one repair condition at a time, and each falls back to
  // a plain bootstrap that is still offered, even without a state root on disk. With both an
  // invalid manifest and an empty state root, the reason names the manifest, so that check has to
  // come first.
  const Case cases[] = {
      {"everything in place",
       complete,
       both,
       {.Offered = true, .Repair = true},
       "repair local state"},
      {"fresh host", {}, both, {.Offered = true}, "bootstrap local state"},
      {"model root missing", complete, no_model, {.Offered = true}, "bootstrap local state"},
      {"state root missing", complete, no_state, {.Offered = true}, "bootstrap local state"},
      {"layout incomplete",
       {.ConfigPresent = true, .Installed = true},
       both,
       {.Offered = true},
       "bootstrap local state"},
      {"no config",
       {.LayoutPresent = true, .Installed = true},
       both,
       {.Offered = true},
       "bootstrap local state"},
      {"no manifest",
       {.LayoutPresent = true, .ConfigPresent = true},
       both,
       {.Offered = true},
       "bootstrap local state"},
      {"invalid manifest",
       {.LayoutPresent = true, .ConfigPresent = true, .ManifestInvalid = true},
       both,
       {.Blocked = true, .Reason = "install manifest is invalid"},
       "bootstrap local state"},
      {"invalid manifest and no state root",
       {.ManifestInvalid = true},
       no_root,
       {.Blocked = true, .Reason = "install manifest is invalid"},
       "bootstrap local state"},
      {"no state root",
       {},
       no_root,
       {.Blocked = true, .Reason = "home directory unavailable; cannot write state"},
       "bootstrap local state"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BootstrapAvailability got = bootstrapAvailability(c.facts, c.report);
    EXPECT_EQ(got, c.want);
    // The label is defined for a blocked offer too: Repair is false there, so it reads "bootstrap
    // local state".
    EXPECT_EQ(got.ActionLabel(), c.label);
    // The next action asks for Enter only where it opens a bootstrap that
    // can run; a blocked one says why instead.
    const std::string next = previewNextAction(c.facts, got);
    if (got.Offered) {
      // For an offered bootstrap, Enter is expected exactly when the host is not installed. The
      // row "no config" is offered as a bootstrap but installed, so its text must not name Enter.
      EXPECT_EQ(next.find("Enter") != std::string::npos, !c.facts.Installed) << next;
    } else {
      EXPECT_EQ(next.find("Enter"), std::string::npos) << next;
      // An invalid manifest has its own text, compared in the test above; here it only has to
      // leave Enter out.
      if (!c.facts.ManifestInvalid) {
        // The reason is placed into the sentence unchanged. For an empty state root it ends in
        // "recorded here: home directory unavailable; cannot write state."
        EXPECT_EQ(next, "The install manifest cannot be recorded here: " + got.Reason + ".");
      }
    }
  }
}

TEST(PreviewRules, HardwareAvailability) {
  TempDir dir;
  // The two directories differ only in "hardware.env", so the result shows whether that file was
  // looked for under the given root.
  const std::string with_snapshot = dir.Mkdir("with");
  dir.Write("with/hardware.env", "XPU_COUNT=2\n");
  const std::string without_snapshot = dir.Mkdir("without");
  Report exists;
  exists.StateRootExists = true;
  // Relies on StateRootExists being false by default.
  Report missing;

  struct Case {
    const char* name;
    PreviewFacts facts;
    Report report;
    std::string state_root;
    HardwareAvailability want;
    const char* label;
  };
  // The blocked rows all use the directory that has a snapshot and still expect Refresh to be
  // false, so a blocked offer does not report the file. The state root and the manifest are taken
  // away separately, which shows that each is needed on its own.
  const Case cases[] = {
      {"installed, snapshot present",
       {.Installed = true},
       exists,
       with_snapshot,
       {.Offered = true, .Refresh = true},
       "refresh hardware snapshot"},
      {"installed, no snapshot",
       {.Installed = true},
       exists,
       without_snapshot,
       {.Offered = true},
       "capture hardware snapshot"},
      {"state root missing",
       {.Installed = true},
       missing,
       with_snapshot,
       {.Blocked = true, .Reason = "bootstrap local state first"},
       "capture hardware snapshot"},
      {"not installed",
       {},
       exists,
       with_snapshot,
       {.Blocked = true, .Reason = "bootstrap local state first"},
       "capture hardware snapshot"},
      {"invalid manifest",
       {.ManifestInvalid = true},
       exists,
       with_snapshot,
       {.Blocked = true, .Reason = "install manifest is invalid"},
       "capture hardware snapshot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The model root is the same in each row and does not exist as part of the setup; no expected
    // value depends on it.
    HardwareAvailability got = hardwareAvailability(c.facts, c.report, c.state_root, "/m");
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(got.ActionLabel(), c.label);
  }
}

TEST(PreviewRules, Verbs) {
  // Repair is set without Offered, and below Refresh likewise, to show that the verb depends on
  // that one flag and not on whether the action may run.
  EXPECT_EQ((BootstrapAvailability{.Repair = true}).Verb(), "repair");
  EXPECT_EQ((BootstrapAvailability{.Offered = true}).Verb(), "bootstrap");
  EXPECT_EQ((HardwareAvailability{.Refresh = true}).Verb(), "refresh");
  EXPECT_EQ((HardwareAvailability{.Offered = true}).Verb(), "capture");
}

}  // namespace
}  // namespace varnex::installer
