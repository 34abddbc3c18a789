/*
 * Turns one gathered LiveStatus into the text card of the status screen. A command collects the
 * status in the background and returns it as a message; the screen stores it in the model, and
 * rendering reads only that stored copy. Small functions each word one row, and statusBody puts
 * the rows in order. They share one rule: what could not be checked is worded apart from what was
 * checked and found absent, so the order of their tests matters.
 */
#include "internal/frontend/checks/status.hpp"

#include "internal/frontend/checks/check_common.hpp"
#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/text.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

namespace {

// The text is cleaned before the test for emptiness, so a value with nothing left after cleaning
// also shows as a dash.
std::string dash(std::string_view s) { return uikit::layout::orDash(safeText(s)); }

// Status 0 or below means there is no code to show and adds nothing; 503 gives " (HTTP 503)".
std::string httpCode(int status) {
  return status > 0 ? " (HTTP " + std::to_string(status) + ")" : std::string();
}

// A probe that did not answer in its time, with why.
std::string notChecked(const std::string& why) { return "not checked (" + safeText(why) + ")"; }

// The tests run from least to most known: the window flags say something only once tmux was asked
// and answered. A window that is both left over and another profile's reads as left over, because
// its server has already exited.
std::string tmuxLine(const runtimeops::LiveStatus& s) {
  if (!s.TmuxChecked) return "not checked";
  if (!s.TmuxBinary) return "tmux unavailable";
  if (!s.TmuxNotChecked.empty()) return notChecked(s.TmuxNotChecked);
  if (!s.TmuxErr.empty()) return "unknown — tmux did not answer (" + safeText(s.TmuxErr) + ")";
  if (!s.WindowFound) return "missing";
  if (s.WindowLeftover) return "left over — its server exited";
  if (s.WindowOther) {
    return "another profile's server (" + safeText(runtimeops::windowServerName(s.WindowLaunch)) +
           ")";
  }
  return "present";
}

// The reason is tested before the PortChecked flag, so a probe that ran out of time shows its
// reason even when the flag is unset.
std::string portLine(const runtimeops::LiveStatus& s) {
  if (!s.PortNotChecked.empty()) return notChecked(s.PortNotChecked);
  if (!s.PortChecked) return "not checked";
  if (s.PortListeners > 0) return std::to_string(s.PortListeners) + " listener(s)";
  return "no listeners";
}

// A known model name wins over any recorded error. For an offline or exited server the raw error
// is replaced by the state: "connection refused" while offline reads "none — server offline", but
// "timeout" in the bad state reads "query failed — timeout".
std::string liveModelLine(const runtimeops::LiveStatus& s) {
  if (!s.LiveModel.empty()) return safeText(s.LiveModel);
  if (!s.ModelsNotChecked.empty()) return notChecked(s.ModelsNotChecked);
  if (!s.Models.Err.empty()) {
    if (s.State == runtimeops::kLiveOffline) return "none — server offline";
    if (s.State == runtimeops::kLiveExited) return "none — the server exited";
    return "query failed — " + safeText(s.Models.Err);
  }
  if (!s.Models.Note.empty()) return "none — " + safeText(s.Models.Note);
  return "none";
}

// The image reference stays in the row whatever the check gave. Present or missing is said only
// when the image was checked and neither a timeout nor an error was recorded.
std::string imageLine(const runtimeops::LiveStatus& s) {
  if (s.ImageRef.empty()) return "(no image configured)";
  std::string ref = safeText(s.ImageRef);
  if (!s.ImageChecked) {
    // Docker was not asked for the image because it did not answer in time.
    if (!s.DockerNotChecked.empty()) return ref + " — " + notChecked(s.DockerNotChecked);
    return ref + " — status unknown";
  }
  if (!s.ImageNotChecked.empty()) return ref + " — " + notChecked(s.ImageNotChecked);
  if (!s.ImageErr.empty())
    return ref + " — unknown: docker did not answer (" + safeText(s.ImageErr) + ")";
  return ref + (s.ImagePresent ? " — present" : " — missing");
}

}  // namespace

uikit::term::Cmd runStatusCmd(const std::string& home,
                              std::shared_ptr<const installer::Runner> read,
                              std::shared_ptr<const installer::ImageRunner> image,
                              std::shared_ptr<const probe::Runner> pcie, int port) {
  // The lambda owns copies of the shared pointers, since it runs after this function has returned.
  // The options below take raw pointers from them, which stay valid because the copies outlive the
  // call that uses them. A null runner is passed on as null.
  return uikit::term::Cmd([home, read, image, pcie, port]() -> uikit::term::Msg {
    auto ctx = sys::Context::Background().WithTimeout(std::chrono::seconds(80));
    runtimeops::LiveStatusOptions opts;
    opts.Home = home;
    opts.Read = read.get();
    opts.Image = image.get();
    opts.PCIe = pcie.get();
    opts.DefaultPort = port;
    return statusResultMsg{runtimeops::GatherLiveStatus(ctx, opts)};
  });
}

// Maps a state to the card's tone: 1 for running, 2 for states that are unsettled or need
// attention, 3 for failure. Anything else, offline included, gets the neutral 0, so a new state
// needs an entry here to stand out.
int liveStatusState(const std::string& state) {
  if (state == runtimeops::kLiveRunning) return 1;
  if (state == runtimeops::kLiveStarting || state == runtimeops::kLiveUnknown ||
      state == runtimeops::kLiveForeign || state == runtimeops::kLivePaused) {
    return 2;
  }
  if (state == runtimeops::kLiveBad || state == runtimeops::kLiveExited) return 3;
  return 0;
}

std::string statusContainerLine(const runtimeops::LiveStatus& s) {
  std::string line = dash(s.Container);
  if (!s.DockerChecked) return line + " — docker not checked";
  if (!s.DockerNotChecked.empty()) return line + " — " + notChecked(s.DockerNotChecked);
  if (!s.DockerReachable) {
    // What Docker did not list is unknown, never "not found".
    return line + " — unknown: docker unavailable" +
           (s.DockerErr.empty() ? std::string() : " (" + safeText(s.DockerErr) + ")");
  }
  // This must come before the running and found tests, or another profile's server would be
  // reported as this profile's container.
  if (s.NameHeldBy) {
    // The container of this name is another profile's server.
    return line + " — " + safeText(runtimeops::otherServerWords(*s.NameHeldBy)) + " (" +
           dash(s.NameHeldBy->State) + "), not this profile's";
  }
  if (s.ContainerRunning) return line + " — running";
  if (s.ContainerFound) {
    std::string state = s.ContainerState.empty() ? "stopped" : safeText(s.ContainerState);
    return line + " — exists (" + state + ")";
  }
  return line + " — not found";
}

// Success is tested first, so a good answer is never hidden by an older reason or error. The last
// row is for a server that answered without being ready: status 503 gives "not ready (HTTP 503)",
// and status 0 just "not ready".
std::string statusHealthLine(const runtimeops::LiveStatus& s) {
  if (s.Health.Success) return "OK" + httpCode(s.Health.Status);
  if (!s.HealthNotChecked.empty()) return notChecked(s.HealthNotChecked);
  if (!s.Health.Err.empty()) {
    if (s.State == runtimeops::kLiveOffline) return "offline / not running";
    if (s.State == runtimeops::kLiveExited) return "offline — the server exited";
    return "not responding — " + safeText(s.Health.Err);
  }
  return "not ready" + httpCode(s.Health.Status);
}

// A skipped probe, a timeout and a probe error each give a single line and no counts, so zero GPUs
// is reported only after a probe that worked. Two cards that are both B70 give "GPUs: 2   B70: 2"
// and then one line per card.
Lines statusHardwareLines(const runtimeops::LiveStatus& s) {
  if (!s.PCIeChecked) return {"  not checked"};
  if (!s.PCIeNotChecked.empty()) return {"  " + notChecked(s.PCIeNotChecked)};
  if (!s.PCIe.Err.empty()) return {"  probe error — " + safeText(s.PCIe.Err)};
  int b70 = 0;
  for (const auto& d : s.PCIe.Devices) b70 += d.IsB70 ? 1 : 0;
  Lines out = {"  GPUs: " + std::to_string(s.PCIe.Devices.size()) +
               "   B70: " + std::to_string(b70)};
  if (s.PCIe.Devices.empty()) out.push_back("  no GPUs detected");
  for (const auto& d : s.PCIe.Devices) {
    out.push_back("  Card " + safeText(d.ID) + ": " +
                  safeText(pcieLinkText(d.LinkSpeed, d.LinkWidth)) + " — " + pcieDeviceStatus(d));
  }
  return out;
}

Lines statusLastLaunchLines(const runtimeops::LiveStatus& s) {
  const std::string log = s.LogExists ? "  log:       " + safeText(s.LogPath)
                                      : std::string("  log:       (no current log yet)");
  // A preview's snapshot exists too, so it has to be caught before the ordinary case below.
  if (s.Launch.Exists && s.Launch.Preview) {
    // A dry run's values are no launch's: none of them is shown as one.
    return {"  none recorded — " + safeText(s.Launch.PreviewNote()), log};
  }
  if (s.Launch.Exists) {
    // A key that the snapshot lacks shows as a dash; the row itself is kept.
    return {"  model:     " + dash(s.Launch.Get("MODEL")),
            "  image:     " + dash(s.Launch.Get("IMAGE")),
            "  container: " + dash(s.Launch.Get("CONTAINER_NAME")),
            "  port:      " + dash(s.Launch.Get("PORT")), log};
  }
  if (!s.Launch.Err.empty()) return {"  snapshot unreadable — " + safeText(s.Launch.Err)};
  return {"  no launch snapshot found yet"};
}

// Builds the whole card body in a fixed order, with an empty string as the blank line between
// sections. Each section is present for every state; only single rows and the tail of a left-over
// window come and go.
Lines statusBody(const runtimeops::LiveStatus& s) {
  Lines out = {
      "Status:   " + sys::ToUpper(s.State),
      "",
      "Endpoint:",
      "  " + s.BaseURL + "  (" + (s.PortFromProfile ? "from active profile" : "default port") + ")",
      "",
      "Profile:"};
  if (s.ProfileFound) {
    if (!s.ActiveProfilePath.empty())
      out.push_back("  path:      " + safeText(s.ActiveProfilePath));
    out.push_back("  name:      " + dash(s.ProfileName));
    out.push_back("  model:     " + dash(s.Model));
    out.push_back("  image:     " + dash(s.Image));
    out.push_back("  container: " + dash(s.Container));
    out.push_back("  port:      " + dash(s.ProfilePort));
    // These two are optional settings, so an empty one drops its row where the rows above would
    // show a dash.
    if (!s.TPSize.empty()) out.push_back("  TP size:   " + safeText(s.TPSize));
    if (!s.ZEAffinityMask.empty()) out.push_back("  ZE mask:   " + safeText(s.ZEAffinityMask));
  } else {
    out.push_back("  " + dash(s.ProfileStatus));
  }
  out.insert(out.end(), {"", "Runtime:", "  Container: " + statusContainerLine(s),
                         "  tmux " + s.TmuxTarget + ": " + tmuxLine(s),
                         "  Port " + std::to_string(s.Port) + ": " + portLine(s)});
  // The tail is shown only for a window whose server exited, and only when lines were captured, so
  // the heading never stands alone.
  if (s.WindowLeftover && !s.WindowLaunch.Tail.empty()) {
    // The server's own last words tell why it ended.
    out.insert(out.end(), {"", "Last lines of " + s.TmuxTarget + ":"});
    for (const auto& line : s.WindowLaunch.Tail) out.push_back("  " + safeText(line));
  }
  out.insert(out.end(), {"", "Health / live model:", "  Health:     " + statusHealthLine(s),
                         "  Live model: " + liveModelLine(s)});
  if (s.HolderRead) {
    out.push_back("  Served by:  " + safeText(runtimeops::PortHolderWords(s.Holder, s.Port)));
  }
  // Both states leave this profile without a usable server while the rows above may look healthy,
  // so a sentence says what to do next.
  if (s.State == runtimeops::kLiveForeign) {
    out.push_back(
        "  The server on this port is not the active profile's; Start / load model says what "
        "frees the port.");
  } else if (s.State == runtimeops::kLivePaused) {
    out.push_back(
        "  The active profile's container is paused: it serves nothing until it is "
        "resumed (docker unpause " +
        safeText(s.Container) + "); Stop / unload model removes it.");
  }
  out.insert(out.end(), {"", "Image:", "  " + imageLine(s), "", "Hardware:"});
  // The returned list lives until the loop ends, so its lines can be moved out without a copy.
  for (auto& l : statusHardwareLines(s)) out.push_back(std::move(l));
  out.insert(out.end(), {"", "Last launch:"});
  for (auto& l : statusLastLaunchLines(s)) out.push_back(std::move(l));
  return out;
}

Lines renderStatus(const Model& m, int width) {
  const std::string title = actionLabel(m, "status_live_model");
  // While a run is in progress the waiting card is drawn even if an earlier result is still held,
  // so old values are not taken for new ones.
  if (m.statusRunning || !m.statusResult) {
    return checkCard(
        m, width, 110, title,
        {"Endpoint: " + shownEndpoint(m).BaseURL() + endpointOrigin(shownEndpoint(m)), "",
         "Reading the active profile, runtime, health, and hardware… please wait."},
        0);
  }
  return checkCard(m, width, 110, title, statusBody(*m.statusResult),
                   liveStatusState(m.statusResult->State));
}

Screen statusScreen() {
  Screen s = oneShotScreen({"status", "status_live_model", &Model::statusActive,
                            &Model::statusRunning, [](Model& m) { m.statusResult.reset(); },
                            [](Model& m) {
                              // The endpoint is worked out anew at each start, from the current
                              // home and configuration, before the command is built.
                              m.checkEndpoint = serverEndpoint(m.resolveHome(), m.cfg);
                              return runStatusCmd(m.resolveHome(), m.instRunner, m.instImageRunner,
                                                  m.runner, m.cfg.Port);
                            }});
  s.render = renderStatus;
  // A result is kept only while the screen is open. It is stored as a shared pointer to const, so
  // drawing cannot change it and a new run replaces it whole.
  s.messages = {storeWhileOpen<statusResultMsg>(
      &Model::statusActive, &Model::statusRunning, [](Model& m, const statusResultMsg& msg) {
        m.statusResult = std::make_shared<const runtimeops::LiveStatus>(msg.result);
      })};
  return s;
}

}  // namespace varnex::frontend
