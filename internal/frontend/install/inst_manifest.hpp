#pragma once

// The install manifest screen: the install record read, reconciled and
// summarised as one read-only card.

#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"
#include "internal/installer/state/manifest.hpp"

namespace varnex::frontend {

struct instManifestResultMsg {
  installer::ManifestInspection result;
};

/// Inspects the install record of `home`'s default state root.
uikit::term::Cmd runInstManifestCmd(const std::string& home);

/// The tag of a sample row: MISSING, removable, preserved, present or tracked.
std::string instManifestRowTag(const installer::ArtifactRow& row);
/// One sample line: kind in brackets, tier, tag and reference.
std::string instManifestRowLine(const installer::ArtifactRow& row);
/// "(none)", or "t1, t2, t4".
std::string tiersRepresentedText(const std::vector<installer::Tier>& tiers);
/// The value, or "(none)" when it is empty.
std::string orNone(const std::string& value);
/// The inspection's card body; its artifact sample shows ten rows and
/// "…(N more; a shows all)", or every artifact when `all`.
Lines instManifestBody(const installer::ManifestInspection& in, bool all = false);
Lines renderInstManifest(const Model& m, int width);

Screen instManifestScreen();

}  // namespace varnex::frontend
