/*
 * Runs the check of the last launch against the live server and draws its outcome. Starting the
 * screen clears the old result, resolves the server's endpoint and returns a command; that command
 * does the slow work on copies of its inputs and hands back one message. The message handler
 * stores the result and the name of who serves the port on the model, and the renderer turns them
 * into a card. Until a result is there, the renderer draws a waiting card instead.
 */
#include "internal/frontend/checks/verify.hpp"

#include <algorithm>
#include <utility>

#include "internal/frontend/checks/check_common.hpp"
#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/runtimeops/port_holder.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/text.hpp"
#include "uikit/layout/layout.hpp"

namespace varnex::frontend {

namespace {

// The default branch is needed because a verdict is passed around as a plain number, 0 included; a
// value without a case gives a dash.
std::string verdictText(probe::VerifyVerdict v) {
  switch (v) {
    case probe::kVerifyMatch:
      return "OK — live model matches the intended launch";
    case probe::kVerifyMismatch:
      return "MISMATCH — live model differs from the intended launch";
    case probe::kVerifyNoLaunch:
      return "WARN — no launch recorded yet";
    case probe::kVerifyUndetermined:
      return "WARN — verification incomplete";
    case probe::kVerifyError:
      return "BAD — verification failed";
    default:
      return "—";
  }
}

std::string orNone(const std::string& s) { return s.empty() ? "(none)" : safeText(s); }

}  // namespace

// The closure copies the strings and shares ownership of the runner, so it needs nothing from the
// model when it runs later.
uikit::term::Cmd runVerifyCmd(const std::string& home, const std::string& baseURL,
                              std::shared_ptr<const installer::Runner> read, int port) {
  return uikit::term::Cmd([home, baseURL, read, port]() -> uikit::term::Msg {
    // One deadline covers both steps: if the model check takes 6 seconds, naming the server has 2
    // left.
    auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(8));
    const installer::Paths paths = installer::ResolveWith(home, "", "");
    verifyResultMsg msg{probe::VerifyLaunchedModel(ctx, paths.LastLaunchEnv(), baseURL), ""};
    // Depends on an answer having come, not on the verdict, so a mismatching server is named too.
    // With the default port of 0 the lookup is skipped and `servedBy` stays empty.
    if (msg.result.Models.Status > 0 && port > 0) {
      // Whatever answered is named, as Status names it.
      msg.servedBy = runtimeops::ServedBy(ctx, home, read.get(), port, true);
    }
    return msg;
  });
}

// Turns a verdict into the state number the card is drawn with: 1 for a match, 2 for the warnings
// and the mismatch, 3 for a failed check, 0 for anything else.
int verifyState(probe::VerifyVerdict v) {
  if (v == probe::kVerifyMatch) return 1;
  if (v == probe::kVerifyMismatch || v == probe::kVerifyNoLaunch ||
      v == probe::kVerifyUndetermined) {
    return 2;
  }
  if (v == probe::kVerifyError) return 3;
  return 0;
}

// Rows come in a fixed order. The expected and the live model keep their row when empty, as
// "(none)", while the other optional values lose theirs.
Lines verifyBody(const probe::VerifyResult& r, const std::string& served_by) {
  Lines out = {"Snapshot path : " + safeText(r.SnapshotPath)};
  if (!r.SnapshotFound) out.push_back("Snapshot      : not found");
  if (r.SnapshotPreview) {
    // The snapshot is a dry run's, not what the server was started from.
    out.push_back("Snapshot      : a preview" +
                  (r.PreviewProfile.empty() ? "" : " of profile " + safeText(r.PreviewProfile)) +
                  "; nothing was launched from it");
  }
  // A preview already has its own row saying that nothing was launched from it, so the verdict
  // drops the "yet". Other verdicts on a preview keep their usual text.
  out.push_back("Verdict       : " + (r.SnapshotPreview && r.Verdict == probe::kVerifyNoLaunch
                                          ? std::string("WARN — no launch recorded")
                                          : verdictText(r.Verdict)));
  out.push_back("");
  out.push_back("Expected model: " + orNone(r.Expected));
  if (!r.ServedName.empty()) out.push_back("Served name   : " + safeText(r.ServedName));
  out.push_back("Live model    : " + orNone(r.LiveModel));
  if (!served_by.empty()) out.push_back("Served by     : " + safeText(served_by));
  // The table points into `r` and copies nothing, so it must not outlive this call.
  const std::pair<const char*, const std::string*> rows[] = {
      {"Profile", &r.Profile}, {"Container", &r.Container},
      {"Image", &r.Image},     {"Port", &r.Port},
      {"TP size", &r.TPSize},  {"Quantization", &r.Quantization},
      {"Dtype", &r.DType},     {"Enforce eager", &r.EnforceEager},
  };
  // Only rows that will be shown count: with just Profile and Port set the labels are padded to 7,
  // with Enforce eager to 13. A width of 0 means that no row has a value, which also leaves out
  // the heading.
  int labelWidth = 0;
  for (const auto& [label, value] : rows) {
    if (!value->empty()) labelWidth = std::max(labelWidth, uikit::layout::Width(label));
  }
  if (labelWidth > 0) {
    out.insert(out.end(), {"", "Launch context:"});
    for (const auto& [label, value] : rows) {
      if (value->empty()) continue;
      out.push_back("  " + uikit::layout::PadRight(label, labelWidth) + " : " + safeText(*value));
    }
  }
  if (!r.Note.empty()) out.insert(out.end(), {"", "Note: " + safeText(r.Note)});
  return out;
}

Lines renderVerify(const Model& m, int width) {
  const std::string title = actionLabel(m, "verify_launched_model");
  // The second test also protects the dereferences below, since a model may have no result yet
  // even when nothing is running.
  if (m.verifyRunning || !m.verifyResult) {
    std::string base(sys::TrimRight(shownEndpoint(m).BaseURL(), "/"));
    return checkCard(m, width, 110, title,
                     {"Endpoint: " + base + "/v1/models" + endpointOrigin(shownEndpoint(m)),
                      "Snapshot: logs/last_launch.env", "",
                      "Reading the launch snapshot and the live model… please wait."},
                     0);
  }
  Lines body = verifyBody(*m.verifyResult, m.verifyServedBy);
  if (!m.verifyResult->Models.Endpoint.empty()) {
    // The server asked is named with where its port came from.
    body.insert(body.end(), {"", "Endpoint: " + safeText(m.verifyResult->Models.Endpoint) +
                                     endpointOrigin(shownEndpoint(m))});
  }
  return checkCard(m, width, 110, title, body, verifyState(m.verifyResult->Verdict));
}

Screen verifyScreen() {
  Screen s =
      oneShotScreen({"verify", "verify_launched_model", &Model::verifyActive, &Model::verifyRunning,
                     [](Model& m) {
                       m.verifyResult.reset();
                       m.verifyServedBy.clear();
                     },
                     [](Model& m) {
                       // Resolved once and kept on the model, so the URL and the port given to the
                       // command belong to the same server.
                       m.checkEndpoint = serverEndpoint(m.resolveHome(), m.cfg);
                       return runVerifyCmd(m.resolveHome(), m.checkEndpoint.BaseURL(), m.instRunner,
                                           m.checkEndpoint.Port);
                     }});
  s.render = renderVerify;
  s.messages = {storeWhileOpen<verifyResultMsg>(
      &Model::verifyActive, &Model::verifyRunning, [](Model& m, const verifyResultMsg& msg) {
        m.verifyResult = std::make_shared<const probe::VerifyResult>(msg.result);
        m.verifyServedBy = msg.servedBy;
      })};
  return s;
}

}  // namespace varnex::frontend
