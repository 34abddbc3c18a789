/*
 * Checks the install preview screen, its two typed confirmations and the text of their results.
 * Some tests call the key handler or the body functions on hand-made values, while others drive a
 * Model as the program would: openInstPreview returns a command, the command's message goes to
 * Model::Update, and keys go to handleKey. That order matters, since the actions are offered from
 * a preview that has arrived, and a message that arrives after closing is dropped. The last test
 * runs the real commands on a temporary home, where the bootstrap must come before the hardware
 * capture.
 */
#include "internal/frontend/install/inst_preview.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/install/inst_manifest.hpp"
#include "internal/frontend/install/install_test_support_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::frontend {
namespace {

using Strings = std::vector<std::string>;

// One handler serves each of the seven words, so the same rules are run against each. It reports
// through its return value and also changes open, input, warn and running in place, which is why
// the checks read those variables after each call.
TEST(TypedConfirm, EveryWord) {
  const Strings words = {"BOOTSTRAP", "HARDWARE", "RUNTIME", "APPSTATE",
                         "PROFILES",  "MODELDATA", "DOCKER"};
  auto lower = [](std::string s) {
    // The cast matters because std::tolower has undefined behaviour for negative values other than
    // EOF, and a plain char may be signed.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  {
    // Simple folding: a ligature never stands for two letters.
    bool open = true, warn = false, running = false;
    // U+FB01 is the single character "fi". Full case folding would expand it to two letters and
    // make this input equal to "profiles"; simple folding maps one character to one, so the word
    // must be refused.
    std::string input = "pro\uFB01les";
    EXPECT_EQ(typedConfirmKey("enter", "PROFILES", open, input, warn, running), ConfirmKey::kNone);
    EXPECT_TRUE(warn);
  }
  for (const auto& word : words) {
    // The cases are derived from the current word. For DOCKER, mixed case gives "docKER", the
    // extra letter gives "DOCKERS", and substr(1) drops the first letter to give "OCKER". Only
    // letter case is forgiven; a leading blank is not trimmed.
    const struct {
      std::string name;
      std::string typed;
      bool confirms;
    } cases[] = {
        {"exact", word, true},
        {"lower case", lower(word), true},
        {"mixed case", lower(word.substr(0, 3)) + word.substr(3), true},
        {"one extra letter", word + "S", false},
        {"a blank in front", " " + word, false},
        {"one letter short", word.substr(1), false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
      // Fresh state for each case, so a flag set by an earlier word cannot make a later check
      // pass.
      bool open = true, warn = false, running = false;
      std::string input = c.typed;
      const auto got = typedConfirmKey("enter", word, open, input, warn, running);
      EXPECT_EQ(got == ConfirmKey::kConfirmed, c.confirms) << word << ": " << c.name;
      // The handler raises running itself on a match, so further keys are locked out before the
      // action has even started.
      EXPECT_EQ(running, c.confirms) << word << ": " << c.name;
      EXPECT_EQ(warn, !c.confirms) << word << ": " << c.name;
      EXPECT_EQ(input, c.typed) << "the input stays: " << word << ": " << c.name;
      // Enter never closes the prompt here: after a refusal the input can be corrected, and after
      // a match the prompt stays up while the action runs.
      EXPECT_TRUE(open);
    }

    // Typing: "q" and "?" are letters here; space and other key names add
    // nothing; an edit clears the warning.
    bool open = true, warn = true, running = false;
    std::string input;
    // A key adds text only when its name is one character, so "space" and "tab" are not taken for
    // typed letters. Starting from an empty input, the six keys leave just "q?".
    for (const std::string key : {"q", "?", "space", "tab", "left", "ctrl+a"}) {
      EXPECT_EQ(typedConfirmKey(key, word, open, input, warn, running), ConfirmKey::kNone);
    }
    EXPECT_EQ(input, "q?");
    EXPECT_FALSE(warn);
    // The warning is raised again before each editing key, because the key before it has already
    // cleared it; otherwise the check would prove nothing about this key.
    warn = true;
    typedConfirmKey("backspace", word, open, input, warn, running);
    EXPECT_EQ(input, "q");
    EXPECT_FALSE(warn);
    warn = true;
    typedConfirmKey("ctrl+u", word, open, input, warn, running);
    EXPECT_EQ(input, "");
    EXPECT_FALSE(warn);
    warn = true;
    typedConfirmKey("backspace", word, open, input, warn, running);
    EXPECT_EQ(input, "");
    EXPECT_FALSE(warn) << "backspace on an empty input still clears the warning";

    // The 64-byte cap is tested before the append: a two-byte character at
    // 63 bytes goes in whole, then nothing more.
    input = std::string(63, 'a');
    typedConfirmKey("é", word, open, input, warn, running);
    EXPECT_EQ(input, std::string(63, 'a') + "é");
    typedConfirmKey("b", word, open, input, warn, running);
    // 63 bytes plus the two of "é" make 65, which is past the cap, so "b" is refused and the size
    // stays the same.
    EXPECT_EQ(input.size(), 65u);
    // Removing a single byte would leave half of a UTF-8 character in the input; the length must
    // go from 65 back to 63.
    typedConfirmKey("backspace", word, open, input, warn, running);
    EXPECT_EQ(input, std::string(63, 'a')) << "backspace removes the whole character";

    // While the action runs every key is ignored, esc included.
    input = word;
    // The input holds the full word, so only the running flag stops "enter" from confirming a
    // second time and starting the action twice.
    running = true;
    for (const std::string key : {"esc", "enter", "x", "backspace", "ctrl+u"}) {
      EXPECT_EQ(typedConfirmKey(key, word, open, input, warn, running), ConfirmKey::kNone);
    }
    EXPECT_TRUE(open);
    EXPECT_EQ(input, word);

    running = false;
    warn = true;
    // Once nothing runs, esc closes the prompt and wipes both the input and the warning, so the
    // next opening does not start with a half-typed word.
    EXPECT_EQ(typedConfirmKey("esc", word, open, input, warn, running), ConfirmKey::kClosed);
    EXPECT_FALSE(open);
    EXPECT_EQ(input, "");
    EXPECT_FALSE(warn);
  }
}

// A host that is not installed yet: the state root exists, the model root does not, the bootstrap
// is offered and the capture is blocked. Tests copy it and change only what they need. The disk
// status is not set here and the body shows it as OK.
installer::PreviewReport samplePreview() {
  installer::PreviewReport r;
  r.StateRoot = "/h/varnex";
  r.ModelRoot = "/h/varnex-models";
  r.Verify.StateRootExists = true;
  r.Verify.Overall = installer::kStatusWarn;
  r.Verify.Manifest.Status = installer::kStatusWarn;
  r.Verify.Docker.Status = installer::kStatusOK;
  r.Verify.GPU.Status = installer::kStatusBad;
  r.PlanName = "varnex-install-dev";
  // The bracketed class is fitted to 17 columns. "[WOULD PULL/BUILD]" needs 18, so the body cuts
  // it to "[WOULD PULL/BUIL…" and loses the closing bracket, while "[NEEDS SETUP]" takes 13 and is
  // padded.
  r.Steps = {{.ID = "image", .Title = "Runtime image", .Class = "WOULD PULL/BUILD",
              .Detail = "pull intel/llm-scaler-vllm"},
             {.ID = "state", .Title = "Local state", .Class = "NEEDS SETUP", .Detail = "create"}};
  r.Verdict = installer::kStatusWarn;
  r.Blockers = {"GPU access: no render nodes"};
  r.Notes = {"Not installed yet."};
  r.NextAction = "Bootstrap local state.";
  r.LocalBootstrap.Offered = true;
  r.Hardware.Blocked = true;
  r.Hardware.Reason = "local state is not bootstrapped yet";
  return r;
}

TEST(InstPreviewCard, Body) {
  // The whole body is compared, so the order of sections, the blank lines between them and the
  // column alignment are all fixed by this list.
  EXPECT_EQ(instPreviewBody(samplePreview()),
            (Strings{"Preview verdict: WARN — not installed yet; review the plan",
                     "",
                     "State roots:",
                     "  State root : /h/varnex — present",
                     "  Model root : /h/varnex-models — absent",
                     "",
                     "Readiness summary:",
                     "  Verify overall : WARN",
                     "  Manifest       : WARN — absent",
                     "  Docker access  : OK",
                     "  GPU access     : BAD",
                     "  Disk           : OK",
                     "",
                     "Planned steps (varnex-install-dev):",
                     "  [WOULD PULL/BUIL… Runtime image — pull intel/llm-scaler-vllm",
                     "  [NEEDS SETUP]     Local state — create",
                     "",
                     "Blockers:",
                     "  ! GPU access: no render nodes",
                     "",
                     "This screen is preview-only. No changes were made.",
                     "",
                     "Local state:",
                     "  available — creates the local state root, model root,",
                     "  subdirectories, config.env (if missing), and manifest.",
                     "  Press enter/x to bootstrap local state (asks to confirm).",
                     "Image, model, and runtime steps are in Install / repair stack.",
                     "",
                     "Hardware snapshot:",
                     "  blocked — local state is not bootstrapped yet",
                     "Capture touches no Docker, models, profiles, or runtime.",
                     "",
                     "Notes / next action:",
                     "  • Not installed yet.",
                     "  → Bootstrap local state."}));
  // Installed is set as well, to show that an invalid manifest takes precedence in the verdict's
  // wording.
  auto invalid = samplePreview();
  invalid.ManifestInvalid = true;
  invalid.Installed = true;
  EXPECT_EQ(instPreviewBody(invalid)[0],
            "Preview verdict: WARN — install manifest is invalid; fix before proceeding");
  EXPECT_EQ(instManifestWord(invalid), "invalid");
}

// Brings a Model to the point where the given report is on screen. The screen has to be opened
// first, as a preview result is dropped when it is closed; the command from opening is discarded,
// so the host is not examined.
Model previewShown(const installer::PreviewReport& r) {
  Model m = insttest::InstModel(200);
  m.homeDir = "/h";
  (void)openInstPreview(m);
  m.Update(instPreviewResultMsg{r});
  return m;
}

TEST(InstPreviewCard, RepairAndRefreshVerbs) {
  auto r = samplePreview();
  r.Installed = r.ManifestValid = true;
  r.LocalBootstrap.Repair = true;
  // Replacing the whole struct also resets the Blocked and Reason values from samplePreview, since
  // members not named in the initializer take their defaults.
  r.Hardware = {.Offered = true, .Refresh = true};
  Model m = previewShown(r);
  const auto card = insttest::CardBody(renderInstPreview(m, 200));
  EXPECT_NE(std::find(card.begin(), card.end(),
                      "  Press enter/x to repair local state (asks to confirm)."),
            card.end());
  EXPECT_NE(std::find(card.begin(), card.end(),
                      "  Press h to refresh hardware snapshot (asks to confirm)."),
            card.end());
  EXPECT_EQ(m.screenHints(),
            (Hints{{"r", "rerun"}, {"enter/x", "repair local state"},
                   {"h", "refresh hardware snapshot"}, {"esc", "back"}, {"?", "help"}, {"q", "quit"}}));

  m.handleKey("x");
  ASSERT_TRUE(m.instBootstrapConfirm);
  auto confirm = renderInstPreview(m, 200);
  EXPECT_TRUE(insttest::Shows(confirm, "Confirm repair — local state"));
  auto body = insttest::CardBody(confirm);
  EXPECT_EQ(body[0], "CONFIRM LOCAL STATE REPAIR");
  EXPECT_EQ(body[6], "  • state root           /h/varnex");
  EXPECT_EQ(body[15], "  • config.env           /h/varnex/config.env  (only if missing; never overwritten)");
  EXPECT_EQ(body.back(), "Confirmation: _");
  // Set by hand to see the progress line take the place of the input echo without starting a
  // repair.
  m.instBootstrapRunning = true;
  EXPECT_EQ(insttest::CardBody(renderInstPreview(m, 200)).back(), "Repair in progress… please wait.");
  m.instBootstrapRunning = false;
  // Esc leaves one level at a time: the prompt closes and the preview below stays open.
  m.handleKey("esc");
  EXPECT_FALSE(m.instBootstrapConfirm);
  EXPECT_TRUE(m.instPreviewActive);

  m.handleKey("h");
  ASSERT_TRUE(m.instHardwareConfirm);
  body = insttest::CardBody(renderInstPreview(m, 200));
  EXPECT_EQ(body[0], "CONFIRM HARDWARE SNAPSHOT REFRESH");
  EXPECT_NE(std::find(body.begin(), body.end(), "  • replaces the existing hardware.env"), body.end());
  EXPECT_NE(std::find(body.begin(), body.end(), "  • previous copy backed up under backups/ first"),
            body.end());
  // The prompt's hints leave out quit and help, because "q" and "?" are ordinary input while a
  // word is being typed.
  EXPECT_EQ(m.screenHints(), (Hints{{"type", "HARDWARE"},
                                    {"enter", "submit"},
                                    {"backspace", "edit"},
                                    {"ctrl+u", "clear"},
                                    {"esc", "cancel"}}));
  // "n" does not match HARDWARE, so enter raises the warning, which then ends the card.
  m.handleKey("n");
  m.handleKey("enter");
  EXPECT_TRUE(m.instHardwareWarn);
  EXPECT_EQ(insttest::CardBody(renderInstPreview(m, 200)).back(), "  ! Type HARDWARE to confirm.");
}

TEST(InstPreviewScreen, OpenStepKeysAndFinalResult) {
  auto r = samplePreview();
  Model m = insttest::InstModel(200);
  m.homeDir = "/h";
  // Stale text from an earlier visit, to prove that opening clears the fields before it starts the
  // preview.
  m.instBootstrapInput = "left over";
  auto cmd = openInstPreview(m);
  EXPECT_TRUE(cmd);
  EXPECT_TRUE(m.instPreviewActive && m.instPreviewRunning);
  EXPECT_EQ(m.instBootstrapInput, "");
  EXPECT_EQ(insttest::CardBody(renderInstPreview(m, 200)).back(),
            "Preview only — gathering readiness and the dry-run plan… please wait.");
  // Nothing is offered while the preview runs.
  m.handleKey("x");
  m.handleKey("h");
  EXPECT_FALSE(m.instBootstrapConfirm || m.instHardwareConfirm);
  // An empty command means no second preview is started while the first is still running.
  EXPECT_FALSE(m.handleKey("r"));
  m.Update(instPreviewResultMsg{r});
  EXPECT_FALSE(m.instPreviewRunning);
  m.handleKey("h");
  EXPECT_FALSE(m.instHardwareConfirm) << "a blocked capture is not offered";

  m.handleKey("enter");
  ASSERT_TRUE(m.instBootstrapConfirm);
  for (const std::string k : {"q", "?"}) m.handleKey(k);
  EXPECT_EQ(m.instBootstrapInput, "q?") << "q and ? are typed, not quit or help";
  EXPECT_FALSE(m.help);
  m.handleKey("ctrl+u");
  // Spells "bOotstrap", which matches because letter case is ignored.
  for (const std::string k : {"b", "O", "o", "t", "s", "t", "r", "a", "p"}) m.handleKey(k);
  // The returned command is only checked, not run; the result message is made by hand below. The
  // running flag is already set when handleKey returns.
  auto run = m.handleKey("enter");
  EXPECT_TRUE(run);
  EXPECT_TRUE(m.instBootstrapRunning);
  m.handleKey("esc");
  EXPECT_TRUE(m.instPreviewActive && m.instBootstrapConfirm) << "esc is ignored while running";

  installer::BootstrapResult res;
  res.StateRoot = "/h/varnex";
  res.Results = {{"state root", "/h/varnex", "created", ""}};
  // The result ends the run: Update clears the running flag, closes the prompt and stores the
  // result, which is then what the screen shows.
  m.Update(instBootstrapResultMsg{res});
  EXPECT_FALSE(m.instBootstrapRunning) << "the running flag goes with the result";
  EXPECT_FALSE(m.instBootstrapConfirm);
  EXPECT_EQ(m.screenHints(), (Hints{{"esc", "back"}, {"?", "help"}, {"q", "quit"}}));
  // Neither a rerun nor another action can start from a result; the screen has to be closed and
  // opened again for a new preview.
  for (const std::string k : {"r", "h", "enter", "x"}) EXPECT_FALSE(m.handleKey(k)) << k;
  EXPECT_TRUE(m.instBootstrapResult) << "a result is final";
  EXPECT_FALSE(m.instPreviewRunning);
  // Going back from a result closes the whole screen and does not return to the old preview, whose
  // offers were made before the bootstrap.
  m.handleKey("backspace");
  EXPECT_FALSE(m.instPreviewActive || m.instBootstrapResult || m.instPreviewResult);
  m.Update(instPreviewResultMsg{r});
  EXPECT_FALSE(m.instPreviewResult) << "a late preview is dropped";
}

TEST(InstPreviewResults, Bodies) {
  installer::BootstrapResult b;
  b.StateRoot = "/s";
  b.ModelRoot = "/m";
  b.ManifestPath = "/s/install-manifest.json";
  b.ManifestWritten = true;
  // Thirteen entries against a cap of twelve rows, so one is left over for the "1 more" line. The
  // count line covers the full list: with entry 1 replaced by a failure it reads 12 existed and 1
  // failed.
  for (int i = 0; i < 13; i++) b.Results.push_back({"item " + std::to_string(i), "/p", "existed", ""});
  // The detail carries a terminal sequence that clears the screen. The body must drop it whole,
  // leaving "permission denied", so that an error text cannot disturb the display.
  b.Results[1] = {"config.env", "/s/config.env", "failed", "permission\x1b[2J denied"};
  b.Failed = true;
  auto body = bootstrapResultBody(b);
  EXPECT_EQ(body[0], "Verdict: BAD — some artifacts failed");
  EXPECT_EQ(body[5], "Created 0 · existed 12 · skipped 0 · failed 1");
  EXPECT_EQ(body[6], "Manifest   : written (/s/install-manifest.json)");
  EXPECT_EQ(body[10], "  failed   config.env           /s/config.env  — permission denied");
  EXPECT_EQ(body.back(), "  …(1 more; a shows all)");
  EXPECT_EQ(bootstrapResultState(b), 3);
  // A blocked bootstrap did no work, so its body ends after the reason and the roots, with no
  // counts, manifest line or item list.
  installer::BootstrapResult blocked{.StateRoot = "/s", .Blocked = true, .BlockReason = "invalid manifest: x"};
  EXPECT_EQ(bootstrapResultBody(blocked),
            (Strings{"Verdict: BAD — bootstrap blocked", "", "Reason: invalid manifest: x", "",
                     "State root : /s", "Model root : "}));

  installer::HardwareResult h;
  h.HardwarePath = "/s/hardware.env";
  h.StateRoot = "/s";
  // Notes are capped at ten: of eleven, n10 is the last one shown and one is left for the closing
  // line.
  for (int i = 1; i <= 11; i++) h.Notes.push_back("n" + std::to_string(i));
  auto hb = hardwareResultBody(h);
  EXPECT_EQ(hb[0], "Verdict: OK — hardware snapshot captured");
  EXPECT_EQ(Strings(hb.end() - 2, hb.end()), (Strings{"  • n10", "  …(1 more; a shows all)"}));
  EXPECT_EQ(hardwareResultState(h), 1);
  EXPECT_EQ(capitalizeFirst("refresh"), "Refresh");
  EXPECT_EQ(capitalizeFirst("Éa"), "Éa");
  // An empty string has no first character to look at and must come back unchanged.
  EXPECT_EQ(capitalizeFirst(""), "");
}

/// The installer's read-only runner with xpu-smi listing two devices and
/// nothing else on the path.
class XpuOnlyRunner : public installer::Runner {
 public:
  // Every tool but xpu-smi is reported as not found, so the outcome does not depend on what the
  // test machine has installed.
  sys::Result<std::string> Look(std::string_view name) const override {
    if (name == "xpu-smi") return std::string("/usr/bin/xpu-smi");
    return sys::Error(std::string(name) + " not found");
  }
  installer::CmdResult Run(const sys::Context&, const std::string& name,
                           const std::vector<std::string>& args) const override {
    installer::CmdResult r;
    r.Command = name;
    // Only the exact call "xpu-smi discovery" succeeds; other arguments fall through to the error
    // below, with Success left at its default.
    if (name == "xpu-smi" && args == std::vector<std::string>{"discovery"}) {
      r.Success = true;
      r.ExitCode = 0;
      // Two entries in the list, which the capture later reports as "2 xpu-smi device(s)".
      r.Stdout = "{\"device_list\": [{\"device_id\": 0}, {\"device_id\": 1}]}\n";
      return r;
    }
    r.Err = "not available";
    return r;
  }
};

template <class T>
T runTo(const uikit::term::Cmd& c) {
  // The cast throws std::bad_any_cast when the command yields another message type, so a wrong
  // command fails the test here and not in a later check.
  return std::any_cast<T>(insttest::RunCmd(c));
}

TEST(InstPreviewScreen, BootstrapThenManifestThenCaptureOnATempHome) {
  testkit::TempDir home;
  Model m = insttest::InstModel(200);
  m.homeDir = home.path();
  m.instRunner = std::make_shared<XpuOnlyRunner>();
  // The host's devices and system files come from fixtures, whatever this
  // host has under /dev/dri and /sys.
  testkit::TempDir host;
  // One render node and two card nodes, as empty ordinary files; these give the "1 render, 2 card"
  // expected in the capture's result.
  for (const char* node : {"dev/dri/renderD128", "dev/dri/card0", "dev/dri/card1"}) {
    host.Write(node, "");
  }
  // The roots have to be replaced before the screen is opened, because the preview already reads
  // the host through them.
  m.instHostRoots.DevDri = host.Path("dev/dri");
  m.instHostRoots.SysRoot = host.Mkdir("sys");
  m.instHostRoots.OSReleasePath = host.Write("os-release", "ID=debian\nVERSION_ID=\"12\"\n");
  m.instHostRoots.KernelReleasePath = host.Write("osrelease", "6.1.0-test\n");
  m.Update(runTo<instPreviewResultMsg>(openInstPreview(m)));
  ASSERT_TRUE(bootstrapOffered(m));
  // The capture needs bootstrapped local state, which a new home does not have yet.
  EXPECT_FALSE(hardwareOffered(m));
  m.handleKey("x");
  for (const char* k : {"B", "O", "O", "T", "S", "T", "R", "A", "P"}) m.handleKey(k);
  // Here the command from the confirmation really runs and creates the files under the temporary
  // home.
  m.Update(runTo<instBootstrapResultMsg>(m.handleKey("enter")));
  ASSERT_TRUE(m.instBootstrapResult);
  EXPECT_EQ(bootstrapResultBody(*m.instBootstrapResult)[0],
            "Verdict: OK — local state bootstrap completed");
  m.handleKey("esc");

  // Inspects the same home through the manifest screen's own command, so what the bootstrap wrote
  // is judged by separate code and not just by its own result.
  auto inspection = runTo<instManifestResultMsg>(runInstManifestCmd(home.path())).result;
  EXPECT_EQ(instManifestBody(inspection)[0],
            "Verdict: OK — Valid manifest; all referenced local artifacts reconcile.");

  // A fresh preview is needed, since the offers come from the report: this one finds the local
  // state and so offers the capture.
  m.Update(runTo<instPreviewResultMsg>(openInstPreview(m)));
  ASSERT_TRUE(hardwareOffered(m));
  m.handleKey("h");
  for (const char* k : {"h", "a", "r", "d", "w", "a", "r", "e"}) m.handleKey(k);
  m.Update(runTo<instHardwareResultMsg>(m.handleKey("enter")));
  ASSERT_TRUE(m.instHardwareResult);
  const auto body = hardwareResultBody(*m.instHardwareResult);
  EXPECT_EQ(body[0], "Verdict: OK — hardware snapshot captured");
  EXPECT_NE(std::find(body.begin(), body.end(), "  GPUs   : 1 render, 2 card, 2 xpu-smi device(s)"),
            body.end());
  // A failed read becomes an empty text, so the two searches below fail as ordinary checks. They
  // look for the kernel release and the system ID from the fixtures, which proves that the capture
  // read the replaced roots and not the real host.
  const std::string written = sys::ReadFile(home.Path("varnex/hardware.env")).value_or("");
  EXPECT_NE(written.find("6.1.0-test"), std::string::npos) << written;
  EXPECT_NE(written.find("debian"), std::string::npos) << written;
}

}  // namespace
}  // namespace varnex::frontend
