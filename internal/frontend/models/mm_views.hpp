#pragma once

// How the model manager is drawn: one card per mode and phase, titled by
// the mode, as wide as the terminal but at most 110 columns. The views only
// read the model (the confirmation of mode 3 and the local-model views also
// read the model root's configuration and the profiles while drawing).

#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

/// The line that closes almost every card of the screen.
inline constexpr const char* kMMWorkflowLine =
    "Acquire before launch: estimate → download → verify → point profile → start.";

/// The card width for a terminal `width` columns wide: at most 110.
int mmCardWidth(int width);
/// The width of the card's wrapped lines: 4 less, at least 8.
int mmInnerWidth(int cardWidth);
/// The card title of `mode`.
std::string mmTitle(int mode);

/// The last `n` lines of `text` after trailing blank lines are dropped, each
/// made safe to draw and indented by two blanks.
Lines mmLastLines(const std::string& text, int n);
/// A card of `body` lines.
/// `focus` is the index in `body` of the selected row (-1: none), which
/// takes `focusRows` body lines.
Body mmCard(const Model& m, const std::string& title, const Lines& body, int width, int tone,
            int focus = -1, int focusRows = 1);
/// A neutral card holding only the workflow line.
Body mmWorkflowCard(const Model& m, const std::string& title, int width);

/// The screen's body for a terminal `width` columns wide.
Body modelManagerBody(const Model& m, int width);
/// The lines of `modelManagerBody`.
Lines renderModelManager(const Model& m, int width);
/// The body of the card while a job runs.
Lines mmRunningBody(const Model& m);

Body renderMMRoot(const Model& m, const std::string& title, int width, int inner);
Body renderMMWhoami(const Model& m, const std::string& title, int width, int inner);
Body renderMMEstimate(const Model& m, const std::string& title, int width, int inner);
Body renderMMDownload(const Model& m, const std::string& title, int width, int inner);
/// The repository and revision input with the mode's `note`.
Body renderMMRepoInput(const Model& m, const std::string& title, int width, int inner,
                        const std::string& note);
/// Phase 5 of modes 3 and 7: the completed download, or the recovery card.
Body renderMMDownloadDone(const Model& m, const std::string& title, int width, int inner);
/// The recovery card of a failed download `r` (modes 3, 4 and 7).
Body renderMMRecovery(const Model& m, const installer::DownloadResult& r, const std::string& title,
                       int width, int inner);

}  // namespace varnex::frontend
