#pragma once

// Tags of a screen's one-message commands: every request a screen issues
// carries a fresh number, which the screen keeps while it waits; a result is
// taken only while its number is the kept one. So a result of a screen that
// was closed (and perhaps opened again and brought back to the same place)
// is dropped.

#include <any>
#include <cstdint>

#include "internal/frontend/jobs/stream.hpp"
#include "uikit/term/cmd.hpp"

namespace varnex::frontend {

/// A fresh tag for one request; never 0.
inline uint64_t nextRequestTag() { return nextStreamID(); }

/// Tags `inner`, whose message is an `M` with a `request` field, with a
/// fresh number, also stored in `kept`.
template <class M>
uikit::term::Cmd tagRequest(uint64_t& kept, uikit::term::Cmd inner) {
  const uint64_t id = nextRequestTag();
  kept = id;
  if (inner.kind() != uikit::term::Cmd::Kind::kRun) return inner;
  return uikit::term::Cmd([id, run = inner.run()]() -> uikit::term::Msg {
    uikit::term::Msg msg = run();
    if (auto* typed = std::any_cast<M>(&msg)) typed->request = id;
    return msg;
  });
}

/// The result of the request the screen waits for (0 is never current).
inline bool requestCurrent(uint64_t kept, uint64_t request) {
  return request != 0 && request == kept;
}

}  // namespace varnex::frontend
