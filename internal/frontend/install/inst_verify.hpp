#pragma once

// The install verification screen: the host's readiness, state, manifest,
// tools, Docker, GPU and disk space as one read-only card.

#include <memory>
#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"
#include "internal/installer/state/verify.hpp"

namespace varnex::frontend {

struct instVerifyResultMsg {
  installer::Report result;
};

/// Runs one verification for `home` through `runner` under 48 seconds, the
/// device folder, Docker's socket and the environment read from `roots`.
uikit::term::Cmd runInstVerifyCmd(const std::string& home,
                                  std::shared_ptr<const installer::Runner> runner,
                                  const InstHostRoots& roots = {});

/// The expected-path summary: a count line, then up to three missing paths
/// and a line for the rest.
/// A list past its cap ends in "…(N more; a shows all)", or is shown whole
/// when `all`.
Lines instStatePathLines(const std::vector<installer::PathCheck>& paths, bool all = false);
/// The missing artifacts of the manifest, at most three and a line for the rest.
Lines instMissingLines(const installer::ManifestReport& manifest, bool all = false);
Lines instVerifyBody(const installer::Report& r, bool all = false);
Lines renderInstVerify(const Model& m, int width);

Screen instVerifyScreen();

}  // namespace varnex::frontend
