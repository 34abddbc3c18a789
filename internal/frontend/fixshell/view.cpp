/*
 * Checks whether the tmux target of the live vLLM server exists, lets the user attach to it, and
 * shows how that ended. Activation and "r" start a plan command whose answer comes back as
 * viewPlanMsg; Enter then starts tmux, and attachFinishedMsg reports its end. The state lives in
 * the model's view fields, with viewRequest tying an answer to the check that asked for it. Body
 * and footer test the same states in the same order, so a new state belongs in both.
 */
#include "internal/frontend/fixshell/view.hpp"

#include <algorithm>
#include <chrono>

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/fixshell/debug.hpp"
#include "internal/runtimeops/containers.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/text.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

namespace layout = uikit::layout;

namespace {

// Used for the registry lookup and for the screen's action list, so both follow one spelling.
constexpr const char* kAction = "view_live_server_terminal";

void append(Lines& out, Lines more) {
  for (auto& l : more) out.push_back(std::move(l));
}

int cardWidth(int width) { return std::min(width, 110); }
// Text gets four columns less than the card, 106 for a card of 110, but no fewer than 8, so
// wrapping still has room on a tiny terminal.
int inner(int cardW) { return std::max(cardW - 4, 8); }

std::string title(const Model& m) {
  auto it = m.registry.find(kAction);
  return it == m.registry.end() || it->second.label.empty() ? "View live server terminal"
                                                            : it->second.label;
}

// How to come back: tmux's detach outside tmux; inside, a detach would
// leave the user's whole client, so the switch back to the last session.
Lines detachLines(bool inside) {
  if (inside) {
    return {"To come back to Varnex from the tmux window, press Ctrl+b, then L:",
            "  1. Press Ctrl+b", "  2. Then press L (tmux switches back to the last session)"};
  }
  return {"To return to Varnex from the tmux window, press Ctrl+b, then d:", "  1. Press Ctrl+b",
          "  2. Then press d"};
}

// The counter goes up before the command takes it: from 4, the new check carries 5, and a late
// answer to 4 no longer matches.
uikit::term::Cmd startPlan(Model& m) {
  m.viewRunning = true;
  return runViewPlanCmd(++m.viewRequest, m.instRunner);
}

}  // namespace

// The 32 seconds start when the command runs, not when it is built. The captured shared pointer
// keeps the runner alive until then.
uikit::term::Cmd runViewPlanCmd(uint64_t request, std::shared_ptr<const installer::Runner> read) {
  return uikit::term::Cmd([request, read]() -> uikit::term::Msg {
    auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(32));
    return viewPlanMsg{request, runtimeops::PlanView(ctx, read.get())};
  });
}

// The end of tmux comes back as a message; an empty text is treated as success by the screen.
uikit::term::Cmd execAttachCmd(std::vector<std::string> argv) {
  return uikit::term::Exec(std::move(argv),
                           [](std::string err) -> uikit::term::Msg { return attachFinishedMsg{std::move(err)}; });
}

// Inside tmux the existing client is switched, because tmux by default refuses to attach a session
// from within another.
std::vector<std::string> viewAttachArgv(bool inside) {
  return {"tmux", inside ? "switch-client" : "attach-session", "-t",
          std::string(runtimeops::kExactTmuxTarget)};
}

void closeView(Model& m) {
  m.viewActive = false;
  m.viewRunning = false;
  m.viewPlan.reset();
  m.viewReturned = false;
  m.viewAttachErr.clear();
  m.viewInsideTmux = false;
  // Raised, not reset: an answer still under way must not match after the screen is closed and
  // opened again.
  m.viewRequest++;
}

uikit::term::Cmd handleViewKey(Model& m, const std::string& key) {
  // Tested before the running state, so the user can leave while a check is still going.
  if (key == "esc" || key == "backspace") {
    closeView(m);
    return {};
  }
  if (m.viewRunning || !m.viewPlan) return {};
  if (key == "r") {
    // The old result is cleared along with the plan; a leftover error would otherwise be drawn in
    // place of the new answer.
    m.viewPlan.reset();
    m.viewReturned = false;
    m.viewAttachErr.clear();
    return startPlan(m);
  }
  if (key == "enter" && m.viewPlan->TargetPresent) {
    m.viewReturned = false;
    m.viewAttachErr.clear();
    return m.attachCmd(viewAttachArgv(m.viewInsideTmux));
  }
  return {};
}

Lines viewMissingBody(int w, const runtimeops::ViewPlan& plan) {
  Lines out = {"No live server terminal was found.", "", "Expected tmux target:", "  vllm:vllm-server", "",
               "Start vLLM first, then open this view."};
  if (!plan.Notes.empty()) {
    append(out, {"", "Notes:"});
    // Notes come from outside the screen, so each passes through safeText before it is wrapped.
    for (const auto& n : plan.Notes) append(out, layout::wrapTextLines(safeText(n), w, 2));
  }
  append(out, {"", "Press r to re-check.", "Press esc to return."});
  return out;
}

Lines viewAttachErrorBody(const std::string& err, int w) {
  Lines out = {"The live server terminal could not be attached.", "", "tmux target:", "  vllm:vllm-server", "",
               "Error:"};
  append(out, layout::wrapTextLines(safeText(err), w, 2));
  append(out, {"", "Press r to re-check.", "Press esc to return."});
  return out;
}

Lines renderView(const Model& m, int width) {
  const int cw = cardWidth(width);
  const int w = inner(cw);
  Lines body;
  // Kept by the error and missing-target cases; the other branches set their own.
  int tone = 2;
  if (m.viewRunning || !m.viewPlan) {
    tone = 0;
    body = {"Checking for the live server terminal…", "", "tmux target:", "  vllm:vllm-server", "",
            "This check is read-only — no tmux session is created."};
  } else if (!m.viewAttachErr.empty()) {
    // Has to come before the returned cases, because a failed attach sets viewReturned as well.
    body = viewAttachErrorBody(m.viewAttachErr, w);
    if (m.viewInsideTmux) {
      // The body is written for attaching; inside tmux only its first line needs other words.
      body.front() = "Your tmux client could not be switched to the live server terminal.";
    }
  } else if (m.viewReturned && m.viewInsideTmux) {
    // switch-client returns at once: the user is on the server's window
    // now, not back here.
    tone = 0;
    body = {"Your tmux client was switched to the live server terminal.", "", "tmux target:",
            "  vllm:vllm-server", ""};
    append(body, detachLines(true));
    append(body, {"", "Press Enter to switch again.", "Press esc to return."});
  } else if (m.viewReturned) {
    // Coming back is the ordinary end of an attach, not a warning.
    tone = 0;
    body = {"Returned from live server terminal.", "", "tmux target:", "  vllm:vllm-server", ""};
    append(body, detachLines(false));
    append(body, {"", "Press Enter to attach again.", "Press esc to return."});
  } else if (m.viewPlan->TargetPresent) {
    tone = 1;
    body = {"tmux target:", "  vllm:vllm-server", "", "This opens the live vLLM server terminal.", ""};
    append(body, detachLines(m.viewInsideTmux));
    append(body, {"", m.viewInsideTmux ? "Press Enter to switch to it." : "Press Enter to attach.",
                  "Press esc to return."});
  } else {
    body = viewMissingBody(w, *m.viewPlan);
  }
  return m.splitCard(title(m), sys::Join(body, "\n"), cw, tone);
}

Hints viewFooter(const Model& m) {
  if (m.viewRunning || !m.viewPlan) return withPair({{"esc", "back"}});
  if (!m.viewAttachErr.empty()) return withPair({{"r", "re-check"}, {"esc", "back"}});
  if (m.viewReturned) {
    return withPair({{"enter", m.viewInsideTmux ? "switch again" : "attach again"}, {"esc", "back"}});
  }
  if (m.viewPlan->TargetPresent) {
    return withPair({{"enter", m.viewInsideTmux ? "switch" : "attach"}, {"r", "re-check"}, {"esc", "back"}});
  }
  return withPair({{"r", "re-check"}, {"esc", "back"}});
}

Screen viewScreen() {
  Screen s;
  s.name = "view";
  s.keys = handleViewKey;
  s.render = renderView;
  s.footer = viewFooter;
  s.actions = {kAction};
  s.activate = [](Model& m, const std::string&) {
    // Clears what an earlier visit left, so an old error or plan cannot show up while the new
    // check runs.
    closeView(m);
    m.viewActive = true;
    // Read once per opening, so the tmux command, the instructions and the footer agree on it.
    m.viewInsideTmux = insideTmux();
    return startPlan(m);
  };
  s.messages = {
      OnMessage<viewPlanMsg>([](Model& m, const viewPlanMsg& msg) {
        // Drops an answer for a closed screen or an older check; otherwise it could overwrite a
        // newer plan.
        if (!m.viewActive || msg.request != m.viewRequest) return uikit::term::Cmd{};
        m.viewPlan = std::make_shared<const runtimeops::ViewPlan>(msg.plan);
        m.viewRunning = false;
        return uikit::term::Cmd{};
      }),
      OnMessage<attachFinishedMsg>([](Model& m, const attachFinishedMsg& msg) {
        if (!m.viewActive) return uikit::term::Cmd{};
        // Set on failure too; the error text decides which of the two bodies is drawn.
        m.viewReturned = true;
        m.viewAttachErr = msg.err;
        return uikit::term::Cmd{};
      }),
  };
  return s;
}

}  // namespace varnex::frontend
