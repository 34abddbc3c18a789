/*
 * Runs the PCIe downgrade fix as one screen of the terminal UI: a plan is read in the background,
 * the user ticks cards, confirms, types a sudo password, and a second background command applies
 * the fix and reports per card. Control moves through flags on the shared Model: running, then a
 * plan, then sudo, then executing, then a report. Key handlers, rendering, footer and clicks each
 * test those flags, and the order of the tests matters because the sudo flag stays set while the
 * fix executes and after its report arrives. Results come back as messages, which are dropped once
 * the screen is closed. The typed password is wiped on cancel, on close and as soon as it is
 * handed to the command.
 */
#include "internal/frontend/fixshell/pcie_fix.hpp"

#include <algorithm>
#include <chrono>

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/jobs/running.hpp"
#include "internal/probe/pcie.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/text.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

namespace layout = uikit::layout;

namespace {

constexpr const char* kAction = "apply_pcie_downgrade_fix";
// Counted in bytes, not characters, and tested before a key is appended: with 255 bytes held, a
// three-byte character still goes in and makes 258, after which typing adds nothing more.
constexpr size_t kPasswordLimit = 256;

// Moves the strings out of `more`, which is taken by value, so a caller's named list is copied and
// stays intact.
void append(Lines& out, Lines more) {
  for (auto& l : more) out.push_back(std::move(l));
}

// Drops the last character of the password in place, zeroing its bytes.
void dropLastRune(std::string& s) {
  if (s.empty()) return;
  // Starts at the last byte and steps back over UTF-8 continuation bytes (10xxxxxx) to the byte
  // that begins the character. For "aé" (61 C3 A9) it goes from index 2 to 1, so both bytes of "é"
  // go and "a" stays.
  size_t start = s.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) start--;
  // The bytes are zeroed before the resize because shrinking a string only moves its end and would
  // leave them readable in the buffer.
  std::fill(s.begin() + start, s.end(), '\0');
  s.resize(start);
}

// Counts UTF-8 characters by counting the bytes that are not continuation bytes, so "né" is three
// bytes but counts as 2.
size_t runes(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The width chain: a 120-column terminal gives a card of 110 and 106 columns of text inside it,
// while the password prompt is capped at 72 with 68 inside. The floor of 8 in `inner` keeps
// wrapping from getting a zero or negative width on a tiny terminal.
int cardWidth(int width) { return std::min(width, 110); }
int inner(int cardW) { return std::max(cardW - 4, 8); }
int promptWidth(int width) { return std::min(cardWidth(width), 72); }

// UTC time to the second, hence the literal Z. The text is 20 characters, so the 32-byte buffer
// has room for it and its terminator. gmtime_r fills a local struct instead of the shared static
// one that gmtime uses.
std::string nowRFC3339() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The registry's label for the action wins, so the card carries the same name as the menu entry;
// the fixed text covers a missing entry or an empty label.
std::string title(const Model& m) {
  auto it = m.registry.find(kAction);
  return it == m.registry.end() || it->second.label.empty() ? "Apply PCIe downgrade fix"
                                                            : it->second.label;
}

// Text for display only: the fix itself is given card ids, not this string. The two leading spaces
// are an indent that the callers cut off with substr(2), because the wrapping adds its own indent
// of 2.
std::string commandLine(const std::string& id) {
  return "  $ sudo xpu-smi config -d " + id + " --pciedowngrade 0";
}

// The keys that tick the cards: the ids of the cards that can be chosen and
// typed as one digit.
std::string cardKeys(const pciefix::Plan& plan, const std::string& sep) {
  // With ids "0", "1" and "12" and the separator "/", the result is "0/1". Card 12 cannot be typed
  // as one key, so it is reached by a click or by "a". The result is empty when no id is a single
  // digit, and callers must allow for that.
  std::vector<std::string> ids;
  for (const auto& id : plan.Selectable) {
    if (id.size() == 1 && id[0] >= '0' && id[0] <= '9') ids.push_back(id);
  }
  return sys::Join(ids, sep);
}

// Shared shape of the plan states that end the screen: a headline, the wrapped explanation, then
// the assurance that nothing changes. Only `text` and `extra` are wrapped here; `head` goes in as
// it is.
Lines refusal(const std::string& head, const std::string& text, int w, const Lines& extra = {}) {
  Lines out = {head, ""};
  append(out, layout::wrapTextLines(text, w, 0));
  for (const auto& e : extra) {
    out.push_back("");
    append(out, layout::wrapTextLines(e, w, 0));
  }
  append(out, {"", "Nothing will be changed.", "", "Press esc to return."});
  return out;
}

}  // namespace

// The lambda holds its own shared reference to the runner, so the runner outlives the model's use
// of it while the command is pending. The context is made inside the lambda, so the 64 seconds
// count from when the command runs, not from when it is built.
uikit::term::Cmd runPCIeFixPlanCmd(std::shared_ptr<const probe::Runner> runner) {
  return uikit::term::Cmd([runner]() -> uikit::term::Msg {
    auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(64));
    return pcieFixPlanMsg{pciefix::PlanPCIeFix(ctx, *runner, probe::GatherPCIe)};
  });
}

uikit::term::Cmd runPCIeFixExecCmd(pciefix::Plan plan, std::vector<std::string> ids,
                                   std::shared_ptr<std::string> password,
                                   std::shared_ptr<const pciefix::Runner> runner, std::string now) {
  // Plan and ids are captured by value, so later changes to the model cannot alter what is
  // applied. The password is captured as a shared pointer: copies of this command then refer to
  // one buffer, and the single wipe after ExecuteFix clears it for all of them.
  return uikit::term::Cmd([plan, ids, password, runner, now]() -> uikit::term::Msg {
    auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(180));
    pciefix::Report report = pciefix::ExecuteFix(ctx, plan, ids, *password, runner.get(), now);
    pciefix::WipeSecret(*password);
    return pcieFixReportMsg{std::move(report)};
  });
}

// Follows the plan's Selectable order rather than the selection map's, so the listing, the
// commands shown and the ids executed agree. An entry set to false counts as not selected, and
// without a plan the result is empty.
std::vector<std::string> pcieFixSelectedIDs(const Model& m) {
  std::vector<std::string> out;
  if (!m.pcieFixPlan) return out;
  for (const auto& id : m.pcieFixPlan->Selectable) {
    auto it = m.pcieFixSelected.find(id);
    if (it != m.pcieFixSelected.end() && it->second) out.push_back(id);
  }
  return out;
}

void pcieFixWipePassword(Model& m) {
  // Wiping keeps the buffer's capacity, so the next password goes into the
  // same reserved bytes.
  pciefix::WipeSecret(m.pcieFixPassword);
}

// Returns the screen's state to its start, the password included. It serves for cancelling, for
// acknowledging a report and as the first step of opening. Since it clears pcieFixActive, a plan
// that arrives while the screen is closed is ignored.
void closePCIeFix(Model& m) {
  m.pcieFixActive = false;
  m.pcieFixRunning = false;
  m.pcieFixPlan.reset();
  m.pcieFixSelected.clear();
  m.pcieFixSelectWarn = false;
  m.pcieFixUnknownWarn = false;
  m.pcieFixSudo = false;
  pcieFixWipePassword(m);
  m.pcieFixExecuting = false;
  m.pcieFixReport.reset();
}

// The selected cards whose link state could not be read, meaning the status is empty or equals the
// undetermined marker. The first device with a matching id decides, and a selected id with no
// device in the plan is not reported.
std::vector<std::string> pcieFixUndeterminedIDs(const Model& m) {
  std::vector<std::string> out;
  if (!m.pcieFixPlan) return out;
  for (const auto& id : pcieFixSelectedIDs(m)) {
    for (const auto& d : m.pcieFixPlan->Devices) {
      if (d.ID != id) continue;
      if (d.LinkStatus.empty() || d.LinkStatus == pciefix::kLinkUndetermined) out.push_back(id);
      break;
    }
  }
  return out;
}

void togglePCIeFixCard(Model& m, const std::string& id) {
  if (!m.pcieFixPlan || !m.pcieFixPlan->CanSelect(id)) return;
  // A card not yet in the map is inserted as false and flipped to true; a second toggle makes it
  // false again. Both warnings are dropped because they spoke of the earlier selection, so an
  // unknown link state has to be acknowledged again after any change.
  m.pcieFixSelected[id] = !m.pcieFixSelected[id];
  m.pcieFixSelectWarn = false;
  m.pcieFixUnknownWarn = false;
}

uikit::term::Cmd handlePCIeFixKey(Model& m, const std::string& key) {
  // The order of these tests is the screen's state machine. While the fix executes, keys do
  // nothing, so the state survives until the report comes. A report then takes only the closing
  // keys and Enter, and closing is still possible while the plan loads.
  if (m.pcieFixExecuting) return {};
  const bool closeKey = key == "esc" || key == "backspace";
  if (m.pcieFixReport) {
    if (closeKey || key == "enter") closePCIeFix(m);
    return {};
  }
  if (closeKey) {
    closePCIeFix(m);
    return {};
  }
  if (m.pcieFixRunning || !m.pcieFixPlan) return {};
  const pciefix::Plan& plan = *m.pcieFixPlan;
  // Past this point the keys choose and confirm cards, so a plan that is not ready or offers no
  // card answers only to the closing keys above.
  if (plan.State != pciefix::kStateReady || plan.Selectable.empty()) return {};
  if (key == "a") {
    // The map is rebuilt from Selectable, so ineligible cards are never ticked. The unknown-state
    // warning is withdrawn because "a" may add cards it did not name.
    m.pcieFixSelected.clear();
    for (const auto& id : plan.Selectable) m.pcieFixSelected[id] = true;
    m.pcieFixSelectWarn = false;
    m.pcieFixUnknownWarn = false;
  } else if (key == "c") {
    m.pcieFixSelected.clear();
    m.pcieFixSelectWarn = false;
    m.pcieFixUnknownWarn = false;
  } else if (key.size() == 1 && key[0] >= '0' && key[0] <= '9' && plan.CanSelect(key)) {
    togglePCIeFixCard(m, key);
  } else if (key == "y") {
    // A warning stands at the card's end, just above the keys: the window
    // goes there, so it is read where the user looks.
    if (pcieFixSelectedIDs(m).empty()) {
      // Only one of the two warnings can be up at a time: this branch needs an empty selection,
      // and the next one, which needs a selected card, turns this one off.
      m.pcieFixSelectWarn = true;
      m.bodyScroll = kScrollToEnd;
    } else if (!m.pcieFixUnknownWarn && !pcieFixUndeterminedIDs(m).empty()) {
      // A card whose state nobody could read is changed only once the user
      // has seen that said.
      m.pcieFixUnknownWarn = true;
      m.pcieFixSelectWarn = false;
      m.bodyScroll = kScrollToEnd;
    } else {
      // Reached with at least one card ticked and any unknown state already acknowledged by an
      // earlier y. Clearing that acknowledgement means that coming back from the password prompt
      // and pressing y warns again.
      m.pcieFixSudo = true;
      pcieFixWipePassword(m);
      m.pcieFixSelectWarn = false;
      m.pcieFixUnknownWarn = false;
    }
  } else if (answerOf(key) == Answer::kNo) {
    closePCIeFix(m);
  }
  return {};
}

// Takes the keys while the password is being typed. Esc goes back to the plan with the ticked
// cards kept, while Enter hands the password over and starts the fix.
uikit::term::Cmd handlePCIeFixSudoKey(Model& m, const std::string& key) {
  if (m.pcieFixExecuting) return {};
  if (key == "esc") {
    m.pcieFixSudo = false;
    pcieFixWipePassword(m);
    return {};
  }
  if (key == "enter") {
    std::vector<std::string> ids = pcieFixSelectedIDs(m);
    // sudo is not started with nothing to run: the prompt closes and the plan returns with its
    // warning to select a card.
    if (ids.empty()) {
      m.pcieFixSudo = false;
      pcieFixWipePassword(m);
      m.pcieFixSelectWarn = true;
      return {};
    }
    // The command gets its own buffer, wiped when the fix returns; the
    // typed one is wiped now.
    auto password = std::make_shared<std::string>();
    // Reserving comes before the append so the characters are written once into their final
    // buffer. A string that grows while it holds the password would leave a copy behind in freed
    // memory that no wipe reaches.
    password->reserve(kPCIeFixPasswordCapacity);
    password->append(m.pcieFixPassword);
    pcieFixWipePassword(m);
    // Set before the command is returned, so a second Enter cannot start the fix twice.
    // pcieFixSudo stays true, which is how rendering tells this phase apart, and the report
    // message clears the executing flag.
    m.pcieFixExecuting = true;
    return trackJob({"the PCIe downgrade fix", "Show PCIe status"},
                    runPCIeFixExecCmd(*m.pcieFixPlan, std::move(ids), std::move(password),
                                      m.pcieFixRunner, nowRFC3339()));
  }
  if (key == "ctrl+u") {
    pcieFixWipePassword(m);
  } else if (key == "backspace") {
    dropLastRune(m.pcieFixPassword);
  } else if (isPrintableKey(key) && m.pcieFixPassword.size() < kPasswordLimit) {
    m.pcieFixPassword.append(key);
  }
  return {};
}

// Needs a loaded plan, since the pointer is dereferenced unchecked. States that cannot be applied
// return early and leave `rows` untouched. Otherwise each card's id and line range is added to
// `rows` when the caller passes it, which is how a click finds its card.
Lines pcieFixPlanBody(const Model& m, int w, std::vector<pcieFixCardRows>* rows) {
  const pciefix::Plan& plan = *m.pcieFixPlan;
  if (plan.State == pciefix::kStateNoDevices) {
    return refusal(
        "No XPUs detected via xpu-smi.",
        "No target GPUs were found, so there is nothing to apply the PCIe downgrade fix to.", w);
  }
  if (plan.State == pciefix::kStateUnsupported) {
    Lines warnings;
    for (const auto& x : plan.Warnings) warnings.push_back(safeText(x));
    Lines out = {"PCIe downgrade fix unavailable.", ""};
    append(out, layout::wrapTextLines(
                    "GPUs were detected, but no card accepted a read-only xpu-smi config "
                    "query, so the PCIe downgrade setting cannot be applied here.",
                    w, 0));
    if (!warnings.empty()) {
      out.push_back("");
      for (const auto& x : warnings) append(out, layout::wrapTextLines(x, w, 0));
    }
    append(out, {"", "Nothing will be changed.", "", "Press esc to return."});
    return out;
  }
  if (plan.State == pciefix::kStateDiscoveryError) {
    std::string err = safeText(plan.Err);
    // A blank error would leave a bare "Error:" line, so a dash stands in for it.
    if (sys::TrimSpace(err).empty()) err = "—";
    return refusal("xpu-smi discovery failed.", "Error: " + err, w);
  }
  if (plan.State == pciefix::kStateMissingXPUSmi) {
    return refusal(
        "xpu-smi not found on PATH.",
        "The PCIe downgrade fix needs xpu-smi to configure the GPUs. Install the Intel GPU "
        "tooling, then return.",
        w);
  }
  Lines out = {"What this does:"};
  append(out,
         layout::wrapTextLines(
             "Applies the xpu-smi PCIe downgrade setting fix. It clears the forced downgrade state "
             "(--pciedowngrade 0) so the card can renegotiate the expected PCIe generation after a "
             "cold power-cycle.",
             w, 2));
  out.push_back("");
  append(out, layout::wrapTextLines(
                  "This changes hardware configuration and requires a COLD power-cycle "
                  "afterward — a full power off, not merely a reboot.",
                  w, 2));
  out.push_back("");
  out.push_back("Detected " + std::to_string(plan.Devices.size()) + " card(s):");
  for (const auto& d : plan.Devices) {
    // Index of the card's first line before the final breaking of wide lines. Together with the
    // count taken after the note it spans all the card's lines, so a click on its link or status
    // line toggles it too.
    const int first = static_cast<int>(out.size());
    std::string mark = " - ";
    // Only cards that answered the config query get a checkbox; the others show a dash and the
    // reason.
    if (d.ConfigOK) {
      auto it = m.pcieFixSelected.find(d.ID);
      mark = it != m.pcieFixSelected.end() && it->second ? "[x]" : "[ ]";
    }
    std::string head = "  " + mark + " card " + safeText(d.ID);
    if (!d.Name.empty()) head += ": " + safeText(d.Name);
    if (!d.ConfigOK) head += " (not eligible — config query unavailable)";
    append(out, layout::wrapValueLines(head, w, 0));
    out.push_back("      current PCIe link: " +
                  (d.CurrentLink.empty() ? "unknown" : safeText(d.CurrentLink)));
    out.push_back("      expected PCIe link: " +
                  (d.ExpectedLink.empty() ? "unknown" : safeText(d.ExpectedLink)));
    out.push_back("      status: " +
                  (d.LinkStatus.empty()
                       ? std::string("unable to determine from available read-only data")
                       : safeText(d.LinkStatus)));
    if (!d.Note.empty()) append(out, layout::wrapTextLines(safeText(d.Note), w, 6));
    if (rows) rows->push_back({d.ID, first, static_cast<int>(out.size()) - first});
  }
  const std::vector<std::string> ids = pcieFixSelectedIDs(m);
  out.push_back("");
  if (ids.empty()) {
    out.push_back("Selected: none");
  } else {
    std::vector<std::string> cards;
    for (const auto& id : ids) cards.push_back("card " + id);
    out.push_back("Selected: " + sys::Join(cards, ", "));
  }
  out.insert(out.end(), {"", "Commands that will run for the selected card(s):"});
  if (ids.empty()) out.push_back("  (none — select at least one card)");
  for (const auto& id : ids) append(out, layout::wrapCommandLines(commandLine(id).substr(2), w, 2));
  if (!plan.Warnings.empty()) {
    out.insert(out.end(), {"", "Notes:"});
    for (const auto& x : plan.Warnings) append(out, layout::wrapTextLines(safeText(x), w, 2));
  }
  if (m.pcieFixSelectWarn) out.insert(out.end(), {"", "Select at least one card before applying."});
  if (m.pcieFixUnknownWarn) {
    std::vector<std::string> cards;
    for (const auto& id : pcieFixUndeterminedIDs(m)) cards.push_back("card " + safeText(id));
    out.push_back("");
    append(out, layout::wrapTextLines(
                    "WARNING: the PCIe link state of " + sys::Join(cards, ", ") + " is unknown (" +
                        std::string(pciefix::kLinkUndetermined) +
                        "), so it may not be downgraded at all. Press y again to apply the fix "
                        "anyway, or clear that card.",
                    w, 0));
  }
  out.push_back("");
  const std::string keys = cardKeys(plan, " / ");
  append(out, layout::wrapTextLines(
                  "Select cards: " +
                      (keys.empty() ? std::string() : "press " + keys + " (card number) or ") +
                      "click a card to toggle it, a for all, c to clear.",
                  w, 0));
  out.insert(out.end(),
             {"Press y to continue to sudo authentication for the selected card(s).",
              "Press Enter to cancel (default — do not apply).", "Press esc to return."});
  // Lines wider than the card are broken here, as the card would break
  // them, so the rows of each card count the lines drawn.
  Lines fitted;
  std::vector<int> at(out.size() + 1);
  for (size_t i = 0; i < out.size(); i++) {
    at[i] = static_cast<int>(fitted.size());
    append(fitted, layout::fitLine(out[i], w));
  }
  at[out.size()] = static_cast<int>(fitted.size());
  if (rows) {
    for (auto& r : *rows) {
      // The end is looked up before r.first is overwritten, because it needs the old index.
      const int end = at[r.first + r.count];
      r.first = at[r.first];
      r.count = end - r.first;
    }
  }
  return fitted;
}

// The body line of the masked password in `pcieFixSudoBody`, counted from
// its end.
constexpr int kPasswordFromEnd = 4;

Lines pcieFixSudoBody(const Model& m, int w) {
  Lines out = layout::wrapTextLines(
      "Sudo is required to run the selected PCIe downgrade command(s):", w, 0);
  for (const auto& id : pcieFixSelectedIDs(m)) {
    append(out, layout::wrapCommandLines(commandLine(id).substr(2), w, 2));
  }
  out.insert(out.end(), {"", "Enter your sudo password:"});
  // One star per character, not per byte, so an accented letter shows as one.
  out.push_back(m.pcieFixPassword.empty() ? std::string("  (empty)")
                                          : "  " + std::string(runes(m.pcieFixPassword), '*'));
  // These three lines and the password line before them make up the 4 in kPasswordFromEnd; adding
  // or removing a line here means changing that constant as well.
  out.insert(out.end(), {"", "Press Enter to authenticate and apply.",
                         "Press Esc to cancel (nothing will be run)."});
  return out;
}

// A failed sudo is reported first, then a blocked run, and only then the per-card outcomes. With 2
// applied and 1 failed the headline reads "partially applied (2 ok, 1 failed)"; with none applied
// and 1 failed it says the fix failed.
Lines pcieFixResultBody(int w, const pciefix::Report& r) {
  Lines out;
  if (r.SudoFailed) {
    out = {"Sudo authentication failed. No PCIe fix commands were run.", ""};
    // Only a sudo that ran to its end has said anything of the password.
    append(out, layout::wrapTextLines(
                    r.SudoAnswered ? "Your sudo password was not accepted, so nothing was "
                                     "changed. You can try again from the PCIe downgrade fix "
                                     "screen."
                                   : "sudo did not answer, so nothing was changed; the "
                                     "password was not judged. You can try again from the "
                                     "PCIe downgrade fix screen.",
                    w, 0));
    if (!r.SudoDetail.empty()) {
      append(out, layout::wrapTextLines(safeText(r.SudoDetail), w, 2));
    }
  } else if (r.Blocked) {
    std::string reason = safeText(r.Reason);
    if (sys::TrimSpace(reason).empty()) reason = "—";
    out = {"No PCIe downgrade fix was applied.", ""};
    append(out, layout::wrapTextLines("Reason: " + reason, w, 0));
  } else {
    if (r.Failed == 0) {
      out.push_back("PCIe downgrade fix applied for the selected card(s).");
    } else if (r.Applied >= 1) {
      out.push_back("PCIe downgrade fix partially applied (" + std::to_string(r.Applied) + " ok, " +
                    std::to_string(r.Failed) + " failed).");
    } else {
      out.push_back("PCIe downgrade fix failed.");
    }
    out.insert(out.end(), {"", "Per-device:"});
    for (const auto& d : r.Devices) {
      out.push_back("  card " + safeText(d.ID) + ":");
      append(out, layout::wrapCommandLines(safeText(d.Command), w, 4));
      out.push_back("    " + safeText(d.Outcome));
      if (!d.Detail.empty()) {
        out.push_back("    output/error:");
        append(out, layout::wrapTextLines(safeText(d.Detail), w, 6));
      }
    }
    out.push_back("");
    // The power-cycle steps appear only when no command failed; after a failure the user is told
    // to resolve it and run again first.
    if (r.Failed > 0) {
      append(out, layout::wrapTextLines(
                      "One or more commands failed; see the output/error above. Resolve "
                      "the failure and re-run before any cold power-cycle.",
                      w, 0));
    } else {
      out.push_back("Next — cold power-cycle (required):");
      for (const char* step :
           {"1. Power the machine off fully (a full shutdown, not a reboot).",
            "2. Wait about 10 seconds.", "3. Power the machine back on.",
            "4. Then verify the PCIe link speed / root-port state (Show PCIe status)."}) {
        append(out, layout::wrapTextLines(step, w, 2));
      }
      out.push_back("");
      append(out, layout::wrapTextLines("Varnex will not power off or reboot the machine for you.",
                                        w, 0));
    }
  }
  out.insert(out.end(), {"", "Press Enter to acknowledge."});
  return out;
}

Lines renderPCIeFix(const Model& m, int width) {
  const int cw = cardWidth(width);
  // The report is tested before the sudo flag because that flag is still set when the report
  // arrives; the other way round, the password prompt would come back instead of the result.
  if (m.pcieFixReport) {
    const auto& r = *m.pcieFixReport;
    const bool attention = r.Blocked || r.SudoFailed || r.Failed > 0 || r.Applied < 1;
    return m.splitCard(
        attention ? "PCIe downgrade fix — attention" : "PCIe downgrade fix — complete",
        sys::Join(pcieFixResultBody(inner(cw), r), "\n"), cw, attention ? 2 : 1);
  }
  const int pw = promptWidth(width);
  // Executing is tested before the plain prompt for the same reason: both have the sudo flag set.
  if (m.pcieFixSudo && m.pcieFixExecuting) {
    return m.splitCard(
        "Sudo authentication",
        "Authenticating with sudo and applying the PCIe downgrade fix…\n\nPlease wait.", pw, 0);
  }
  if (m.pcieFixSudo) {
    return m.splitCard("Sudo authentication required",
                       sys::Join(pcieFixSudoBody(m, inner(pw)), "\n"), pw, 0);
  }
  if (!m.pcieFixRunning && m.pcieFixPlan) {
    return m.splitCard(title(m), sys::Join(pcieFixPlanBody(m, inner(cw)), "\n"), cw,
                       m.pcieFixPlan->Ready() ? 1 : 2);
  }
  return m.splitCard(title(m),
                     "Reading GPU discovery and the read-only xpu-smi config… please wait.\n\n"
                     "No PCIe configuration is changed until you select cards and confirm.",
                     cw, 0);
}

// The password prompt passes on the index of its masked line, so the view can follow it on a short
// terminal. With a body of 9 lines that is 9 - 4 = 5. The other states use the ordinary body.
Body pcieFixBody(const Model& m, int width) {
  if (m.pcieFixSudo && !m.pcieFixExecuting && !m.pcieFixReport) {
    // The masked password and the keys under it stay in view.
    const int pw = promptWidth(width);
    const Lines body = pcieFixSudoBody(m, inner(pw));
    return inputCardBody(m, "Sudo authentication required", body, pw, 0,
                         static_cast<int>(body.size()) - kPasswordFromEnd);
  }
  return plainBody(renderPCIeFix(m, width));
}

uikit::term::Cmd handlePCIeFixClick(Model& m, const uikit::term::MouseClickMsg& click) {
  if (click.button != uikit::term::MouseButton::kLeft) return {};
  // Clicks count only while the plan with its cards is on screen, which leaves out the prompt, the
  // report and the waiting states.
  if (m.pcieFixSudo || m.pcieFixReport || m.pcieFixRunning || m.pcieFixExecuting || !m.pcieFixPlan)
    return {};
  if (m.pcieFixPlan->State != pciefix::kStateReady) return {};
  const int cw = cardWidth(m.width);
  if (click.x < 0 || click.x >= cw) return {};
  // The body line under the pointer, as the frame draws it.
  const BodyWindow win = m.drawnWindow();
  const int total = m.drawnBody().total();
  int line = -1;
  // Looks for the body line drawn on the clicked row, asking the window for each line's row, so
  // scrolling is accounted for. No match leaves -1, and the click is ignored.
  for (int i = 0; i < total && line < 0; i++) {
    if (win.rowOf(i) == click.y) line = i;
  }
  // The card's top border and rule come before its body lines.
  const int bodyLine = line - 2;
  if (line < 0 || bodyLine < 0) return {};
  std::vector<pcieFixCardRows> rows;
  (void)pcieFixPlanBody(m, inner(cw), &rows);
  for (const auto& r : rows) {
    if (bodyLine >= r.first && bodyLine < r.first + r.count) togglePCIeFixCard(m, r.id);
  }
  return {};
}

// Tests the states in the same order as renderPCIeFix, so the hints match the card shown. During
// execution there are none, because both key handlers ignore keys then.
Hints pcieFixFooter(const Model& m) {
  if (m.pcieFixReport) return withPair({{"enter", "acknowledge"}, {"esc", "back"}});
  if (m.pcieFixSudo && m.pcieFixExecuting) return {};
  if (m.pcieFixSudo) return inputHints("sudo password", "authenticate", "cancel");
  if (m.pcieFixRunning || !m.pcieFixPlan) return withPair({{"esc", "back"}});
  if (m.pcieFixPlan->Ready()) {
    Hints h;
    // The digit hint is left out when no selectable card has a one-digit id.
    if (const std::string keys = cardKeys(*m.pcieFixPlan, "/"); !keys.empty()) {
      h.push_back({keys, "toggle card"});
    }
    h.insert(h.end(),
             {{"a/c", "all / clear"}, {"y", "continue"}, {"n/enter", "cancel"}, {"esc", "back"}});
    return withPair(std::move(h));
  }
  return withPair({{"esc", "back"}});
}

Screen pcieFixScreen() {
  Screen s;
  s.name = "pcie_fix";
  s.keys = handlePCIeFixKey;
  s.render = renderPCIeFix;
  s.body = pcieFixBody;
  // What "y" answered when it could not go on yet stays in view; the plan
  // itself opens at its top, where its cards are chosen.
  s.held = [](const Model& m) -> std::string {
    // Both returned texts repeat words that pcieFixPlanBody writes for the warnings, so a change
    // of wording there has to be made here as well.
    if (m.pcieFixReport || m.pcieFixSudo || m.pcieFixRunning || !m.pcieFixPlan) return "";
    if (m.pcieFixUnknownWarn) return "WARNING: the PCIe link state of";
    if (m.pcieFixSelectWarn) return "Select at least one card before applying.";
    return "";
  };
  s.footer = pcieFixFooter;
  s.click = handlePCIeFixClick;
  // The input is live only until the report arrives. From then on Enter must reach
  // handlePCIeFixKey, which closes the screen, even though pcieFixSudo is still set.
  s.inputs = {
      TextInput{"pcie_fix_sudo",
                [](const Model& m) { return m.pcieFixActive && m.pcieFixSudo && !m.pcieFixReport; },
                handlePCIeFixSudoKey}};
  s.actions = {kAction};
  // Closing first discards the selection, plan, report and password of an earlier visit. The two
  // flags then show the waiting card until the plan message arrives.
  s.activate = [](Model& m, const std::string&) {
    closePCIeFix(m);
    m.pcieFixActive = true;
    m.pcieFixRunning = true;
    return runPCIeFixPlanCmd(m.runner);
  };
  s.messages = {
      OnMessage<pcieFixPlanMsg>([](Model& m, const pcieFixPlanMsg& msg) {
        // The user may have left while the plan was being read; storing it then would put a plan
        // into a closed screen.
        if (!m.pcieFixActive) return uikit::term::Cmd{};
        m.pcieFixPlan = std::make_shared<const pciefix::Plan>(msg.plan);
        m.pcieFixRunning = false;
        return uikit::term::Cmd{};
      }),
      OnMessage<pcieFixReportMsg>([](Model& m, const pcieFixReportMsg& msg) {
        if (!m.pcieFixActive) return uikit::term::Cmd{};
        // Storing the report is what switches the view to the result, as rendering, keys and
        // footer test it ahead of the sudo flag.
        m.pcieFixReport = std::make_shared<const pciefix::Report>(msg.report);
        m.pcieFixExecuting = false;
        m.pcieFixRunning = false;
        return uikit::term::Cmd{};
      }),
  };
  return s;
}

}  // namespace varnex::frontend
