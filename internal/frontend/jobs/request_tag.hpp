#pragma once

// The tag of a wizard step's one-message command: every command a later
// step issues carries a fresh number, which the model keeps in
// `wizardRequest`; a result is taken only while its number is the kept one.
// So a result of a wizard that was closed (and perhaps opened again and
// brought back to the same screen and phase) is dropped.

#include <any>
#include <cstdint>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/jobs/stream.hpp"

namespace varnex::frontend {

/// Tags `inner`, whose message is an `M` with a `request` field, with a
/// fresh number kept in `wizardRequest`.
template <class M>
uikit::term::Cmd tagWizardRequest(Model& m, uikit::term::Cmd inner) {
  const uint64_t id = nextStreamID();
  m.wizardRequest = id;
  if (inner.kind() != uikit::term::Cmd::Kind::kRun) return inner;
  return uikit::term::Cmd([id, run = inner.run()]() -> uikit::term::Msg {
    uikit::term::Msg msg = run();
    if (auto* typed = std::any_cast<M>(&msg)) typed->request = id;
    return msg;
  });
}

/// The result of the request the wizard waits for.
inline bool wizardRequestCurrent(const Model& m, uint64_t request) {
  return request != 0 && request == m.wizardRequest;
}

}  // namespace varnex::frontend
