/*
 * Sends one test prompt to the model server and reports whether the reply matched. The command
 * returns the prompt's result together with a description of who answered on that port; the
 * handler stores both on the model, and the renderer builds the card from them. Tone and outcome
 * text are chosen by separate functions that test the same fields in different orders.
 */
#include "internal/frontend/checks/smoke.hpp"

#include "internal/frontend/checks/check_common.hpp"
#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/runtimeops/port_holder.hpp"
#include "internal/sys/context.hpp"

namespace varnex::frontend {

uikit::term::Cmd runSmokeCmd(const ServerEndpoint& endpoint, const std::string& home,
                             std::shared_ptr<const installer::Runner> read) {
  return uikit::term::Cmd([endpoint, home, read]() -> uikit::term::Msg {
    // One 16 second limit covers both the prompt and the lookup of the answering server, so a slow
    // prompt leaves less time for the lookup.
    auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(16));
    smokeResultMsg msg{probe::Smoke(ctx, endpoint.BaseURL()), ""};
    // An offline server has nobody to name, so the lookup is skipped and `servedBy` stays empty.
    if (!msg.result.Offline) {
      // Whatever answered is named: the active profile's server, another
      // profile's, or one that is not Varnex's.
      msg.servedBy = runtimeops::ServedBy(ctx, home, read.get(), endpoint.Port, true);
    }
    return msg;
  });
}

int smokeState(const probe::SmokeResult& r) {
  // An unreachable server is a warning: nothing is wrong with the check.
  if (r.Matched) return 1;
  // Offline is tested before the error text, so an unreachable server stays at 2 even when an
  // error is recorded; the other order would turn it into 3.
  if (r.Offline) return 2;
  if (!r.Err.empty()) return 3;
  return 2;
}

// The first matching line wins, from the earliest failure to the latest: no server, failed
// request, no model, then the quality of the reply. A reply that came but differed gives "did not
// match", with tone 2.
std::string smokeOutcome(const probe::SmokeResult& r) {
  if (r.Offline) return "server offline — start the model first";
  if (!r.Err.empty()) return "request failed";
  if (r.Model.empty()) return "no live model found";
  if (r.Matched) return "PASS — answered with the expected text";
  if (r.Answered) return "answered, but did not match the expected text";
  if (!r.Note.empty()) return "no usable response — " + safeText(r.Note);
  return "no usable response";
}

Lines renderSmoke(const Model& m, int width) {
  const std::string title = actionLabel(m, "run_smoke_prompt");
  if (m.smokeRunning || !m.smokeResult) {
    return checkCard(m, width, 100, title,
                     {"Endpoint: " + shownEndpoint(m).BaseURL() + endpointOrigin(shownEndpoint(m)),
                      "", "Resolving the live model and sending one smoke prompt… please wait."},
                     0);
  }
  const probe::SmokeResult& r = *m.smokeResult;
  Lines body = {"Endpoint: " + safeText(r.Endpoint) + endpointOrigin(shownEndpoint(m))};
  // Optional lines appear only when their value is known, so an offline result does not show an
  // empty server, model or status.
  if (!m.smokeServedBy.empty()) body.push_back("Server:   " + safeText(m.smokeServedBy));
  if (!r.Model.empty()) body.push_back("Model:    " + safeText(r.Model));
  if (r.Status > 0) body.push_back("Status:   HTTP " + std::to_string(r.Status));
  if (r.Duration.count() > 0) body.push_back("Elapsed:  " + durationText(r.Duration));
  body.insert(body.end(), {"", "Result: " + smokeOutcome(r)});
  if (!r.Reply.empty()) {
    body.insert(body.end(), {"", "Response:"});
    for (auto& l : probeBodyLines(r.Reply)) body.push_back(std::move(l));
  }
  if (!r.Err.empty()) body.insert(body.end(), {"", "Error:", "  " + safeText(r.Err)});
  return checkCard(m, width, 100, title, body, smokeState(r));
}

Screen smokeScreen() {
  Screen s = oneShotScreen({"smoke", "run_smoke_prompt", &Model::smokeActive, &Model::smokeRunning,
                            [](Model& m) {
                              // Result and server name are cleared together; otherwise a rerun
                              // could show the old server beside a new result.
                              m.smokeResult.reset();
                              m.smokeServedBy.clear();
                            },
                            [](Model& m) {
                              // The endpoint is resolved on each start and stored before the
                              // command is built, so the waiting card and the request use the same
                              // port.
                              m.checkEndpoint = serverEndpoint(m.resolveHome(), m.cfg);
                              return runSmokeCmd(m.checkEndpoint, m.resolveHome(), m.instRunner);
                            }});
  s.render = renderSmoke;
  s.messages = {storeWhileOpen<smokeResultMsg>(
      &Model::smokeActive, &Model::smokeRunning, [](Model& m, const smokeResultMsg& msg) {
        m.smokeResult = std::make_shared<const probe::SmokeResult>(msg.result);
        m.smokeServedBy = msg.servedBy;
      })};
  return s;
}

}  // namespace varnex::frontend
