/*
 * Runs one of two HTTP checks, health or model list, and draws the answer as a card. Both share
 * one screen, and `probeAction` says which check is open; it is empty once the screen closes.
 * Opening or rerunning resolves the endpoint and starts a command, whose message carries the
 * action back so that the handler can match it against the open check.
 */
#include "internal/frontend/checks/probe.hpp"

#include "internal/frontend/checks/check_common.hpp"
#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/text.hpp"

namespace varnex::frontend {

namespace {

constexpr const char* kHealth = "health_check";
constexpr const char* kModels = "list_v1_models";

std::string statusWord(int tone) {
  if (tone == 1) return "OK";
  if (tone == 2) return "WARN";
  return "BAD";
}

// The server is looked up afresh on every run: the active profile may have
// changed since the screen opened.
uikit::term::Cmd rerunProbe(Model& m) {
  m.checkEndpoint = serverEndpoint(m.resolveHome(), m.cfg);
  return runProbeCmd(m.probeAction, m.checkEndpoint.BaseURL());
}

}  // namespace

// Action and URL are captured by value, so later changes to the model do not affect a check under
// way.
uikit::term::Cmd runProbeCmd(const std::string& action, const std::string& baseURL) {
  return uikit::term::Cmd([action, baseURL]() -> uikit::term::Msg {
    auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(8));
    if (action == kHealth) return probeResultMsg{action, probe::Health(ctx, baseURL)};
    if (action == kModels) return probeResultMsg{action, probe::Models(ctx, baseURL)};
    return {};
  });
}

std::string probeEndpoint(const Model& m) {
  // Trailing slashes are trimmed so that joining the path cannot give a double slash.
  std::string base(sys::TrimRight(shownEndpoint(m).BaseURL(), "/"));
  return base + (m.probeAction == kModels ? "/v1/models" : "/health");
}

// An error gives 3 whatever else is set. Success with a note is only 2: a 200 answer with "no
// models listed" is shown as WARN.
int probeState(const probe::Result& r) {
  if (!r.Err.empty()) return 3;
  if (r.Success && r.Note.empty()) return 1;
  return 2;
}

Lines renderProbe(const Model& m, int width) {
  const std::string title = actionLabel(m, m.probeAction);
  if (m.probeRunning || !m.probeResult) {
    return checkCard(m, width, 100, title,
                     {"Endpoint: " + probeEndpoint(m) + endpointOrigin(shownEndpoint(m)), "",
                      "Probing… please wait."},
                     0);
  }
  const probe::Result& r = *m.probeResult;
  const int tone = probeState(r);
  std::string status = "Status:   " + statusWord(tone);
  // A status of 0 means no HTTP answer was recorded, so no code is printed.
  if (r.Status > 0) status += " (HTTP " + std::to_string(r.Status) + ")";
  Lines body = {"Endpoint: " + safeText(r.Endpoint) + endpointOrigin(shownEndpoint(m)), status,
                "Duration: " + durationText(r.Duration)};
  if (!r.Model.empty()) body.insert(body.end(), {"", "Live model: " + safeText(r.Model)});
  if (!r.Note.empty()) body.insert(body.end(), {"", "Note: " + safeText(r.Note)});
  if (!r.Err.empty()) body.insert(body.end(), {"", "Error:", "  " + safeText(r.Err)});
  // The body is left out beside an error, and a body of blanks gets no "Response:" heading.
  if (r.Err.empty() && !sys::TrimSpace(r.Body).empty()) {
    body.insert(body.end(), {"", "Response:"});
    for (auto& l : probeBodyLines(r.Body)) body.push_back(std::move(l));
  }
  return checkCard(m, width, 100, title, body, tone);
}

Screen probeScreen() {
  Screen s;
  s.name = "probe";
  s.keys = [](Model& m, const std::string& key) {
    // resultScreenKey reports closing through this local flag. Clearing `probeAction` then marks
    // the screen closed and makes a late result fail the match below.
    bool active = true;
    auto cmd = resultScreenKey(
        key, active, m.probeRunning, [&m] { m.probeResult.reset(); },
        [&m] { return rerunProbe(m); });
    if (!active) m.probeAction.clear();
    return cmd;
  };
  s.render = renderProbe;
  s.footer = [](const Model&) { return resultScreenHints(); };
  s.actions = {kHealth, kModels};
  s.activate = [](Model& m, const std::string& action) {
    // The action must be set before rerunProbe, which reads it to choose the check. The old result
    // is dropped so that the waiting card shows.
    m.probeAction = action;
    m.probeRunning = true;
    m.probeResult.reset();
    return rerunProbe(m);
  };
  s.messages = {OnMessage<probeResultMsg>([](Model& m, const probeResultMsg& msg) {
    // A result of a closed screen, or of the other check, is dropped.
    if (msg.action != m.probeAction) return uikit::term::Cmd{};
    m.probeResult = std::make_shared<const probe::Result>(msg.result);
    m.probeRunning = false;
    return uikit::term::Cmd{};
  })};
  return s;
}

}  // namespace varnex::frontend
