/*
 * Runs the debug shell card as a small state machine kept in the Model's debug fields. Activation
 * clears those fields and starts a plan check; the plan's message makes the card ready, Enter
 * starts the preparation, and a successful preparation leads to the hand-off to tmux, whose end
 * comes back as a last message. The slow work happens inside commands that never touch the Model,
 * so state changes only in key, activation and message handlers. Plan and preparation results
 * count only while their request number equals debugRequest. Key handling, drawing and footer read
 * the same fields, so a new state has to be fitted into all three.
 */
#include "internal/frontend/fixshell/debug.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/text.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

namespace layout = uikit::layout;

namespace {

constexpr const char* kAction = "open_debug_shell";

void append(Lines& out, Lines more) {
  for (auto& l : more) out.push_back(std::move(l));
}

// Wide terminals do not stretch the card: a width of 200 gives a card of 110 and, through inner, a
// text width of 106.
int cardWidth(int width) { return std::min(width, 110); }
// A width of 80 leaves 76 for text. The floor of 8 keeps the wrap width positive when the terminal
// is tiny or reports 0.
int inner(int cardW) { return std::max(cardW - 4, 8); }

std::string title(const Model& m) {
  auto it = m.registry.find(kAction);
  return it == m.registry.end() || it->second.label.empty() ? "Open debug shell" : it->second.label;
}


Lines statusLines(const runtimeops::DebugShellPlan& p, int w) {
  Lines out = {"Target:       " + safeText(p.Target), "Shell type:   host shell", "Workdir:"};
  append(out, layout::wrapValueLines(safeText(p.Workdir), w, 2));
  out.push_back(std::string("tmux:         ") + (p.TmuxAvailable ? "available" : "missing"));
  out.push_back(std::string("Session vllm: ") + (p.SessionFound ? "present" : "missing"));
  out.push_back(std::string("Window debug: ") + (p.WindowFound ? "present" : "missing"));
  return out;
}

// Besides gating the keys, this guarantees that debugPlan is set, which handleDebugKey relies on
// when it dereferences the plan.
bool idle(const Model& m) { return !m.debugRunning && m.debugPlan && !m.debugPreparing; }

// Callers leave debugPlan empty first. The increment comes before the number is passed on, so the
// Model and the command agree: with debugRequest at 4 both get 5, and a late answer to 4 no longer
// matches.
uikit::term::Cmd startPlan(Model& m) {
  m.debugRunning = true;
  return runDebugPlanCmd(++m.debugRequest, m.resolveHome(), m.debugRunner);
}

// The preparation made or found the window, and the hand-off to it failed.
Lines handoffFailedBody(const Model& m, int w) {
  Lines body = layout::wrapTextLines(
      m.debugInsideTmux ? "The debug shell is open in its tmux window, but tmux could not switch "
                          "your client to it."
                        : "The debug shell is open in its tmux window, but tmux could not attach "
                          "this terminal to it.",
      w, 0);
  // This target is fixed text, while the returned cards print the plan's own Target.
  append(body, {"", "Target:", "  vllm:debug", "", "Error:"});
  append(body, layout::wrapTextLines(safeText(m.debugErr), w, 2));
  append(body, {"", "Reach it from any terminal with:", "  tmux attach-session -t vllm:debug", "",
                "Press r to re-check.", "Press esc to return."});
  return body;
}

}  // namespace

Lines debugReturnNote(bool inside) {
  if (inside) {
    return {"To come back to Varnex, press Ctrl+b, then L:", "  1. Press Ctrl+b",
            "  2. Then press L (tmux switches back to the last session)"};
  }
  return {"To return to Varnex, press Ctrl+b, then d:", "  1. Press Ctrl+b", "  2. Then press d"};
}

bool insideTmux() {
  const char* v = std::getenv("TMUX");
  // The null test must come first, because a null pointer cannot be turned into a string.
  return v != nullptr && !sys::TrimSpace(v).empty();
}

uikit::term::Cmd runDebugPlanCmd(uint64_t request, std::string home,
                                 std::shared_ptr<const runtimeops::DebugShellRunner> runner) {
  // Everything is captured by value, so the command needs no Model when it runs, and its share of
  // the runner keeps the raw pointer passed below valid.
  return uikit::term::Cmd([request, home, runner]() -> uikit::term::Msg {
    // The timeout is created inside the function, so the 32 seconds start when the work starts,
    // not when the key is pressed.
    auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(32));
    return debugPlanMsg{request, runtimeops::PlanDebugShell(ctx, home, runner.get())};
  });
}

uikit::term::Cmd runDebugPrepCmd(uint64_t request, std::string home,
                                 std::shared_ptr<const runtimeops::DebugShellRunner> runner,
                                 bool inside) {
  return uikit::term::Cmd([request, home, runner, inside]() -> uikit::term::Msg {
    auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(32));
    runtimeops::DebugShellPrep prep = runtimeops::PrepareDebugShell(ctx, home, runner.get());
    // The command line is filled in even when the preparation failed; the receiver has to look at
    // prep.OK before using it.
    return debugPrepMsg{request, std::move(prep), runtimeops::DebugShellHandoffArgv(inside)};
  });
}

uikit::term::Cmd execDebugHandoffCmd(std::vector<std::string> argv) {
  return uikit::term::Exec(std::move(argv),
                           [](std::string err) -> uikit::term::Msg { return debugHandoffFinishedMsg{std::move(err)}; });
}

// Serves both as the way out and as the reset before opening. Commands already started are not
// cancelled, only outdated: if a preparation carries 7, closing moves the count to 8 and reopening
// moves it on again.
void closeDebug(Model& m) {
  m.debugActive = false;
  m.debugRunning = false;
  m.debugPlan.reset();
  m.debugPreparing = false;
  m.debugReturned = false;
  m.debugErr.clear();
  m.debugInsideTmux = false;
  m.debugWindowReady = false;
  // Whatever is still on its way belongs to this opening and is dropped.
  m.debugRequest++;
}

uikit::term::Cmd handleDebugKey(Model& m, const std::string& key) {
  // Tested before the idle gate so that the user can leave while a check or preparation is still
  // running.
  if (key == "esc" || key == "backspace") {
    closeDebug(m);
    return {};
  }
  // Keys pressed during a check or preparation are swallowed, so a second Enter cannot start a
  // second preparation.
  if (!idle(m)) return {};
  if (key == "r") {
    m.debugPlan.reset();
    m.debugReturned = false;
    m.debugErr.clear();
    m.debugWindowReady = false;
    return startPlan(m);
  }
  // After an error only "r" leads on, since it alone clears the error and fetches a new plan.
  // Otherwise the existing plan is reused, which lets Enter open the shell again without another
  // check.
  if (key == "enter" && m.debugErr.empty() && m.debugPlan->TmuxAvailable) {
    m.debugPreparing = true;
    m.debugReturned = false;
    m.debugErr.clear();
    // Left over from an earlier success, this flag would make a failed preparation look like a
    // failed hand-off.
    m.debugWindowReady = false;
    return runDebugPrepCmd(++m.debugRequest, m.resolveHome(), m.debugRunner, m.debugInsideTmux);
  }
  return {};
}

// The first matching branch wins, and the order matters: the missing plan is caught before later
// branches dereference it, and errors come before debugReturned because a failed hand-off sets
// both. Tone is 1 for the ready card, 2 for cards reporting a problem and 0 otherwise.
Lines renderDebug(const Model& m, int width) {
  const int cw = cardWidth(width);
  const int w = inner(cw);
  Lines body;
  int tone = 0;
  if (m.debugRunning || !m.debugPlan) {
    body = {"Checking tmux for the debug shell…", "", "Target:", "  vllm:debug", "",
            "This check is read-only — no shell is opened."};
  } else if (!m.debugErr.empty() && m.debugWindowReady) {
    // debugWindowReady is set only after a successful preparation, so an error alongside it came
    // from the hand-off.
    tone = 2;
    body = handoffFailedBody(m, w);
  } else if (!m.debugErr.empty()) {
    tone = 2;
    body = {"The debug shell could not be opened.", "", "Target:", "  vllm:debug", "", "Error:"};
    append(body, layout::wrapTextLines(safeText(m.debugErr), w, 2));
    append(body, {"", "Press r to re-check.", "Press esc to return."});
  } else if (m.debugPreparing) {
    body = {"Opening the debug shell…", "", "Target:", "  vllm:debug"};
  } else if (m.debugReturned && m.debugInsideTmux) {
    // switch-client returns at once: the user is on the shell's window
    // now, not back here.
    tone = 0;
    body = {"Your tmux client was switched to the debug shell.", "", "Target:",
            "  " + safeText(m.debugPlan->Target), ""};
    append(body, debugReturnNote(true));
    append(body, {"", "Press Enter to switch again.", "Press esc to return."});
  } else if (m.debugReturned) {
    // Coming back is the ordinary end of the shell, not a warning.
    tone = 0;
    body = {"Returned from the debug shell.", "", "Target:", "  " + safeText(m.debugPlan->Target), ""};
    append(body, debugReturnNote(false));
    append(body, {"", "Press Enter to open again.", "Press esc to return."});
  } else if (m.debugPlan->TmuxAvailable) {
    tone = 1;
    body = statusLines(*m.debugPlan, w);
    append(body, {"", "No Docker, container shell, profile, or running model is required.", "",
                  "This opens a host shell in the tmux debug window.", ""});
    append(body, debugReturnNote(m.debugInsideTmux));
    append(body, {"", "Press Enter to open.", "Press esc to return."});
  } else {
    tone = 2;
    body = statusLines(*m.debugPlan, w);
    append(body, {"", "tmux is not available, so no debug shell can be opened.",
                  "Install tmux, then open this screen again."});
    if (!m.debugPlan->Notes.empty()) {
      append(body, {"", "Notes:"});
      for (const auto& n : m.debugPlan->Notes) append(body, layout::wrapTextLines(safeText(n), w, 2));
    }
    append(body, {"", "Press r to re-check.", "Press esc to return."});
  }
  return m.splitCard(title(m), sys::Join(body, "\n"), cw, tone);
}

// Offers Enter only where handleDebugKey would act on it, so it is absent while busy, after an
// error and without tmux.
Hints debugFooter(const Model& m) {
  if (m.debugRunning || m.debugPreparing || !m.debugPlan) return withPair({{"esc", "back"}});
  if (!m.debugErr.empty()) return withPair({{"r", "re-check"}, {"esc", "back"}});
  if (m.debugReturned) {
    return withPair({{"enter", m.debugInsideTmux ? "switch again" : "open again"}, {"esc", "back"}});
  }
  if (m.debugPlan->TmuxAvailable) return withPair({{"enter", "open"}, {"r", "re-check"}, {"esc", "back"}});
  return withPair({{"r", "re-check"}, {"esc", "back"}});
}

Screen debugScreen() {
  Screen s;
  s.name = "debug";
  s.keys = handleDebugKey;
  s.render = renderDebug;
  s.footer = debugFooter;
  s.actions = {kAction};
  s.activate = [](Model& m, const std::string&) {
    // The reset has to come first, because it clears debugActive and debugInsideTmux, which are
    // set next.
    closeDebug(m);
    m.debugActive = true;
    m.debugInsideTmux = insideTmux();
    return startPlan(m);
  };
  s.messages = {
      OnMessage<debugPlanMsg>([](Model& m, const debugPlanMsg& msg) {
        // The active flag rejects results for a closed screen, and the number rejects those from
        // before a reopening or re-check.
        if (!m.debugActive || msg.request != m.debugRequest) return uikit::term::Cmd{};
        m.debugPlan = std::make_shared<const runtimeops::DebugShellPlan>(msg.plan);
        m.debugRunning = false;
        return uikit::term::Cmd{};
      }),
      OnMessage<debugPrepMsg>([](Model& m, const debugPrepMsg& msg) {
        // Here the check also keeps an abandoned preparation from taking over the terminal.
        if (!m.debugActive || msg.request != m.debugRequest) return uikit::term::Cmd{};
        m.debugPreparing = false;
        // A successful preparation with an empty command line has nothing to run and is treated as
        // a failure.
        if (msg.prep.OK && !msg.argv.empty()) {
          m.debugWindowReady = true;
          return m.debugHandoffCmd(msg.argv);
        }
        // debugErr must not stay empty or blank here: an empty one means "no error" to the other
        // methods, and the card would look ready again.
        m.debugErr = sys::TrimSpace(msg.prep.Err).empty() ? "could not prepare the debug shell" : msg.prep.Err;
        return uikit::term::Cmd{};
      }),
      OnMessage<debugHandoffFinishedMsg>([](Model& m, const debugHandoffFinishedMsg& msg) {
        // This message carries no request number, so the open screen is the only condition.
        if (!m.debugActive) return uikit::term::Cmd{};
        m.debugReturned = true;
        m.debugErr = msg.err;
        return uikit::term::Cmd{};
      }),
  };
  return s;
}

}  // namespace varnex::frontend
