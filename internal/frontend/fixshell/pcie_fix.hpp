#pragma once

// The PCIe downgrade fix screen: a read-only plan of the cards, ticks, the
// exact commands, the sudo password, then the per-card outcome and the cold
// power-cycle that must follow. The one screen that runs anything with sudo.

#include <memory>
#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

struct pcieFixPlanMsg {
  pciefix::Plan plan;
};

struct pcieFixReportMsg {
  pciefix::Report report;
};

/// Plans the fix under 64 seconds: the PCIe links and the read-only config
/// query of every card.
uikit::term::Cmd runPCIeFixPlanCmd(std::shared_ptr<const probe::Runner> runner);

/// Runs the fix for `ids` under 180 seconds. The command owns `password`
/// (its own buffer, handed only to the fix's authentication) and wipes it
/// once the fix has returned.
uikit::term::Cmd runPCIeFixExecCmd(pciefix::Plan plan, std::vector<std::string> ids,
                                   std::shared_ptr<std::string> password,
                                   std::shared_ptr<const pciefix::Runner> runner,
                                   std::string now);

/// The ticked cards, in the order of the plan's selectable list.
std::vector<std::string> pcieFixSelectedIDs(const Model& m);
/// Empties the password, overwriting every byte it held.
void pcieFixWipePassword(Model& m);
/// The selected cards whose link state could not be determined.
std::vector<std::string> pcieFixUndeterminedIDs(const Model& m);
/// Resets the screen's whole block (the password wiped).
void closePCIeFix(Model& m);
/// Flips the tick of the selectable card `id` (its key, or a click on its
/// row); the warnings are cleared. Nothing for another id.
void togglePCIeFixCard(Model& m, const std::string& id);

uikit::term::Cmd handlePCIeFixKey(Model& m, const std::string& key);
uikit::term::Cmd handlePCIeFixSudoKey(Model& m, const std::string& key);

/// The lines of one card in the plan's body: from `first`, `count` lines.
struct pcieFixCardRows {
  std::string id;
  int first = 0;
  int count = 0;
};

/// The plan's card body; `rows` (when given) gets where each card is drawn.
Lines pcieFixPlanBody(const Model& m, int innerWidth, std::vector<pcieFixCardRows>* rows = nullptr);
/// A left click on the lines of a selectable card toggles it, as its key
/// does, while the plan waits for the choice.
uikit::term::Cmd handlePCIeFixClick(Model& m, const uikit::term::MouseClickMsg& click);
Lines pcieFixSudoBody(const Model& m, int innerWidth);
Lines pcieFixResultBody(int innerWidth, const pciefix::Report& report);
Lines renderPCIeFix(const Model& m, int width);
Hints pcieFixFooter(const Model& m);

Screen pcieFixScreen();

}  // namespace varnex::frontend
