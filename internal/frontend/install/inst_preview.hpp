#pragma once

// The install/repair preview: the read-only install plan for this host and
// the two actions it may offer, the local-state bootstrap (or repair) and
// the hardware snapshot capture (or refresh), each behind a typed word.

#include <memory>
#include <string>

#include "internal/frontend/core/model.hpp"
#include "internal/installer/plan/preview.hpp"
#include "internal/installer/state/bootstrap.hpp"
#include "internal/installer/state/hardware.hpp"

namespace varnex::frontend {

struct instPreviewResultMsg {
  installer::PreviewReport result;
};
struct instBootstrapResultMsg {
  installer::BootstrapResult result;
};
struct instHardwareResultMsg {
  installer::HardwareResult result;
};

/// The preview of `home` through `runner`, under 48 seconds, the device
/// folder, Docker's socket and the environment read from `roots`.
uikit::term::Cmd runInstPreviewCmd(const std::string& home,
                                   std::shared_ptr<const installer::Runner> runner,
                                   const InstHostRoots& roots = {});
/// The local-state bootstrap of `home`'s default roots.
uikit::term::Cmd runInstBootstrapCmd(const std::string& home, const std::string& installedAt);
/// The hardware capture of `home`'s default roots, under 48 seconds, the
/// host's devices and system files read from `roots`.
uikit::term::Cmd runInstHardwareCmd(const std::string& home,
                                    std::shared_ptr<const installer::Runner> runner,
                                    const std::string& snapshotAt, const std::string& backupStamp,
                                    const InstHostRoots& roots = {});

/// The action of the installer menu's item that opens the screen.
inline constexpr const char* kInstPreviewAction = "inst_install_repair_preview";

/// Opens the screen: every field as closing leaves it, then a fresh preview
/// exactly as "r" starts one. The installer menu's item opens it, and so does
/// the install wizard's plan screen, over the wizard, which is shown again
/// when the preview closes.
uikit::term::Cmd openInstPreview(Model& m);
/// Clears every field of the screen.
void closeInstPreview(Model& m);
uikit::term::Cmd handleInstPreviewKey(Model& m, const std::string& key);
uikit::term::Cmd handleBootstrapConfirmKey(Model& m, const std::string& key);
uikit::term::Cmd handleHardwareConfirmKey(Model& m, const std::string& key);

bool bootstrapOffered(const Model& m);
bool hardwareOffered(const Model& m);
std::string bootstrapVerb(const Model& m);
std::string hardwareVerb(const Model& m);
std::string bootstrapActionLabel(const Model& m);
std::string hardwareActionLabel(const Model& m);

/// What a confirmed bootstrap changed on disk, as a phrase of the changes
/// line; "" when it changed nothing (blocked, or nothing made or written).
std::string bootstrapChange(const installer::BootstrapResult& r);
/// The same for a hardware capture.
std::string hardwareChange(const installer::HardwareResult& r);
/// The one sentence of the install preview and of the wizard's plan on what
/// was changed since the screen opened: "This screen is preview-only. No
/// changes were made." for none, else the changes typed confirmations made.
std::string changesLine(const std::vector<std::string>& changed);

std::string instPreviewSummary(const installer::PreviewReport& r);
std::string instManifestWord(const installer::PreviewReport& r);
/// The input followed by "_".
std::string bootstrapInputEcho(const std::string& input);
/// The first character in upper case when it is a letter a-z.
std::string capitalizeFirst(const std::string& s);
int bootstrapResultState(const installer::BootstrapResult& r);
int hardwareResultState(const installer::HardwareResult& r);
std::string manifestWrittenWord(bool written);

/// The preview's and the two results' bodies: a list past its cap ends in
/// "…(N more; a shows all)", or is shown whole when `all`.
Lines instPreviewBody(const installer::PreviewReport& r, bool all = false);
Lines bootstrapResultBody(const installer::BootstrapResult& r, bool all = false);
Lines hardwareResultBody(const installer::HardwareResult& r, bool all = false);
Lines renderInstPreview(const Model& m, int width);
Lines renderBootstrapConfirm(const Model& m, int width);
Lines renderBootstrapResult(const Model& m, int width);
Lines renderHardwareConfirm(const Model& m, int width);
Lines renderHardwareResult(const Model& m, int width);
Hints instPreviewFooter(const Model& m);

Screen instPreviewScreen();

}  // namespace varnex::frontend
