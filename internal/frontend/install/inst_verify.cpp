/*
 * Runs the installer's verification as a background command and turns its report into one text
 * card. Opening or rerunning the screen clears the old result and issues the command; the report
 * returns as a message that is kept while the screen is open, and the renderer draws it, or a
 * waiting card until it is there. The card is built from the report alone, so the body builders
 * can be called without a model or a host.
 */
#include "internal/frontend/install/inst_verify.hpp"

#include <chrono>

#include "internal/frontend/checks/check_common.hpp"
#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/install/inst_common.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/context.hpp"
#include "uikit/layout/layout.hpp"

namespace varnex::frontend {

using uikit::layout::PadRight;

// The lambda captures copies, because it runs after this call has returned and `roots` may be the
// temporary default argument. The captured shared_ptr also keeps the runner alive while the
// options hold its raw pointer.
uikit::term::Cmd runInstVerifyCmd(const std::string& home,
                                  std::shared_ptr<const installer::Runner> runner,
                                  const InstHostRoots& roots) {
  return uikit::term::Cmd([home, runner, roots]() -> uikit::term::Msg {
    // Built inside the lambda, so the 48 seconds count from when the command runs, not from when
    // it was made.
    auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(48));
    installer::VerifyOptions opts;
    opts.Home = home;
    // The model root config.env names (the one the wizard set), as the
    // other screens read it; blank for the default.
    opts.ModelRoot = installer::ResolveForHome(home).ModelRoot;
    opts.DevDri = roots.DevDri;
    opts.Runner = runner.get();
    opts.Getenv = roots.Getenv;
    opts.DockerSocket = roots.DockerSocket;
    return instVerifyResultMsg{installer::Verify(ctx, opts)};
  });
}

// Counts the whole list before anything is cut, so the totals stay true when rows are hidden: ten
// paths with five missing give "5/10 present", three labels and a line for the other two.
Lines instStatePathLines(const std::vector<installer::PathCheck>& paths, bool all) {
  int present = 0;
  for (const auto& p : paths) present += p.Exists ? 1 : 0;
  const int total = static_cast<int>(paths.size());
  Lines out = {"  Expected paths: " + std::to_string(present) + "/" + std::to_string(total) +
               " present"};
  Lines missing;
  for (const auto& p : paths) {
    if (!p.Exists) missing.push_back("    missing: " + safeText(p.Label));
  }
  for (auto& l : cutRows(std::move(missing), 3, all, 4)) out.push_back(std::move(l));
  return out;
}

// The heading is written even when no row follows, so the caller checks that something is missing
// first.
Lines instMissingLines(const installer::ManifestReport& manifest, bool all) {
  Lines out = {"  missing artifacts:"};
  Lines missing;
  for (const auto& a : manifest.Reconciled) {
    // An artifact that cannot be checked is not reported as missing, even though its Exists is
    // false.
    if (!a.Checkable || a.Exists) continue;
    // PadRight also shortens: "profile" is longer than 6 and comes out as "profi…", which keeps
    // the refs in one column.
    missing.push_back("    " + PadRight(safeText(a.Kind), 6) + " " + safeText(a.Ref));
  }
  for (auto& l : cutRows(std::move(missing), 3, all, 4)) out.push_back(std::move(l));
  return out;
}

namespace {

// The order decides the answer. Actual membership comes first, then root, which needs no group, so
// a root user who is merely listed is not told to log in again.
std::string userInGroupWord(const installer::DockerReport& d) {
  if (d.UserInGroup) return "yes";
  if (d.Root) return "not needed (root)";
  // Granted since this login began: the group's list has the user, the
  // login's groups do not.
  // A new login is offered unless the fix says the group will not help: a
  // socket the group cannot open refuses the user after one too.
  if (d.UserListed) {
    return d.Fix == installer::DockerFix::kSocket
               ? "yes, not in this login"
               : "yes, not in this login (log out and in, or newgrp docker)";
  }
  return "no";
}

}  // namespace

// A section starts with an unindented heading and ends at a blank line; rows are indented and
// never blank. The tests cut the card apart by this layout.
Lines instVerifyBody(const installer::Report& r, bool all) {
  auto W = [](installer::Status s) { return instStatusWord(s); };
  Lines out;
  out.push_back("Overall: " + W(r.Overall) + " — " + instOverallSummary(r));
  out.push_back("");
  out.push_back("State roots: " + W(r.StateStatus));
  out.push_back("  State root : " + safeText(r.StateRoot) + " — " + presentWord(r.StateRootExists));
  out.push_back("  Model root : " + safeText(r.ModelRoot) + " — " + presentWord(r.ModelRootExists));
  for (auto& l : instStatePathLines(r.StatePaths, all)) out.push_back(std::move(l));

  const auto& mf = r.Manifest;
  out.push_back("");
  out.push_back("Manifest: " + W(mf.Status));
  // Present is tested before Valid, since an absent manifest is not valid either and would
  // otherwise show its Detail instead of the plain "not installed" line.
  if (!mf.Present) {
    out.push_back("  no install manifest (Varnex is not installed yet)");
  } else if (!mf.Valid) {
    out.push_back("  " + safeText(mf.Detail));
  } else {
    out.push_back("  " + std::to_string(mf.ArtifactCount) + " artifact(s): owned " +
                  std::to_string(mf.Provenance.OwnedByUs) + ", created " +
                  std::to_string(mf.Provenance.CreatedByUs) + ", preexisted " +
                  std::to_string(mf.Provenance.Preexisted));
    out.push_back("  missing " + std::to_string(mf.MissingCount) + " · destructible " +
                  std::to_string(mf.Provenance.DestructibleByUs));
    // The report's own count picks the branch, while the rows come from Reconciled. With a count
    // of 0 the entries are not looked at.
    if (mf.MissingCount > 0) {
      for (auto& l : instMissingLines(mf, all)) out.push_back(std::move(l));
    } else {
      out.push_back("  all local artifacts present");
    }
  }

  out.push_back("");
  out.push_back("Required tools: " + W(r.ToolStatus));
  for (const auto& t : r.Tools) {
    out.push_back("  " + PadRight(safeText(t.Name), 8) + " " + presentWord(t.Found) + " (" +
                  (t.Required ? "required" : "optional") + ")");
  }

  out.push_back("");
  out.push_back("Docker access: " + W(r.Docker.Status));
  out.push_back("  binary on PATH   : " + yesNo(r.Docker.Available));
  // Access through the group wins over DaemonOK, so a daemon reached that way is not shown as a
  // plain yes or no.
  out.push_back("  daemon reachable : " + (r.Docker.DaemonViaGroup
                                               ? std::string("through sg docker only")
                                               : yesNo(r.Docker.DaemonOK)));
  if (!r.Docker.Answer.empty()) out.push_back("  docker said      : " + safeText(r.Docker.Answer));
  out.push_back("  docker group     : " + yesNo(r.Docker.GroupExists));
  out.push_back("  user in group    : " + userInGroupWord(r.Docker));
  if (!r.Docker.Socket.empty()) {
    out.push_back("  socket           : " + safeText(r.Docker.Socket) + " (group " +
                  safeText(r.Docker.SocketGroup) + ", mode " + safeText(r.Docker.SocketMode) + ")");
  }
  if (!r.Docker.DockerHost.empty()) {
    out.push_back("  DOCKER_HOST      : " + safeText(r.Docker.DockerHost));
  }

  const auto& g = r.GPU;
  out.push_back("");
  out.push_back("GPU access: " + W(g.Status));
  out.push_back("  " + safeText(g.DevDriPath) + " : " + presentWord(g.DevDriExists));
  out.push_back("  render nodes     : " + std::to_string(g.RenderNodes.size()));
  out.push_back("  card nodes       : " + std::to_string(g.CardNodes.size()));
  // The device count appears only when the tool is there; otherwise a count of 0 would read as a
  // host without devices.
  if (g.XPUSmiAvailable) {
    out.push_back("  xpu-smi devices  : " + std::to_string(g.DeviceCount) + " (" +
                  xpuOkWord(g.XPUSmiOK) + ")");
  } else {
    out.push_back("  xpu-smi devices  : xpu-smi unavailable");
  }

  out.push_back("");
  // The disk heading takes its grade from the list of disks, the worst one winning; an empty list
  // reads OK.
  out.push_back("Disk: " + W(instDisksStatus(r.Disks)));
  for (const auto& d : r.Disks) {
    out.push_back("  " + PadRight(safeText(d.Label), 10) + " free " +
                  (d.AvailHuman.empty() ? std::string("unknown") : safeText(d.AvailHuman)) +
                  " — " + safeText(d.Detail));
  }

  out.push_back("");
  out.push_back("Notes / next action:");
  Lines notes;
  for (const auto& note : r.Notes) notes.push_back("  • " + safeText(note));
  for (auto& l : cutRows(std::move(notes), 8, all)) out.push_back(std::move(l));
  return out;
}

Lines renderInstVerify(const Model& m, int width) {
  const std::string title = actionLabel(m, "inst_verify");
  // Both conditions matter: a run in progress shows the waiting card, and so does a screen that
  // has no result yet.
  if (!m.instVerifyRunning && m.instVerifyResult) {
    return instCard(m, width, title, instVerifyBody(*m.instVerifyResult, m.allRows),
                    instVerifyState(m.instVerifyResult->Overall));
  }
  return instWaitingCard(m, width, title,
                         "Verifying host readiness, prerequisites, state, and manifest… please wait.");
}

Screen instVerifyScreen() {
  Screen s = oneShotScreen(OneShot{
      "inst_verify", "inst_verify", &Model::instVerifyActive, &Model::instVerifyRunning,
      [](Model& m) { m.instVerifyResult.reset(); },
      [](const Model& m) {
        return runInstVerifyCmd(m.resolveHome(), m.instRunner, m.instHostRoots);
      }});
  s.render = renderInstVerify;
  // The handler is tied to the open flag, so a report arriving after the screen was closed is
  // dropped and cannot appear at the next opening.
  s.messages.push_back(storeWhileOpen<instVerifyResultMsg>(
      &Model::instVerifyActive, &Model::instVerifyRunning,
      [](Model& m, const instVerifyResultMsg& msg) { m.instVerifyResult = msg.result; }));
  return s;
}

}  // namespace varnex::frontend
