/*
 * Divides one deadline among several probes and words why a probe went unanswered. probeShare
 * works out the share, ProbeTime turns it into a context and keeps the time granted, and
 * portWithin runs a port scan under that time. A zero share means no split.
 */
#include "internal/probe/probe_share.hpp"

#include <algorithm>

#include "internal/sys/text.hpp"

namespace varnex::probe {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A span as the notes write it: whole seconds from a second up, so the rest
// of a limit a probe was given reads as the limit it was; milliseconds below.
std::string SpanWords(sys::Clock::duration d) {
  if (d >= seconds(1)) {
    // Half a second is added so the cut rounds to the nearest: 79.9 s left of 80 s reads as 1m20s.
    return sys::FormatSpan(duration_cast<seconds>(d + milliseconds(500)));
  }
  return sys::FormatSpan(sys::RoundToMillis(d));
}

}  // namespace

milliseconds probeShare(const sys::Context& whole, int probes, milliseconds fixed) {
  if (fixed > milliseconds::zero()) return fixed;
  const auto span = whole.DeadlineSpan();
  if (!span || probes <= 0) return milliseconds::zero();
  const milliseconds part = duration_cast<milliseconds>(*span / probes);
  if (part >= seconds(1)) return duration_cast<seconds>(part);
  // Zero would mean no share at all, so a part below a millisecond is raised to one.
  return std::max(part, milliseconds(1));
}

ProbeTime::ProbeTime(const sys::Context& whole, milliseconds share) : ctx_(whole), whole_(whole) {
  given_ = whole.Remaining();
  // A cancelled whole may still have time before its deadline; zero makes notChecked report that
  // none was left.
  if (whole.Done()) given_ = sys::Clock::duration::zero();
  if (share <= milliseconds::zero()) return;
  shared_ = true;
  if (!given_ || *given_ > share) given_ = share;
  ctx_ = whole.WithTimeout(*given_);
}

std::string ProbeTime::notChecked(std::string_view what) const {
  if (!ctx_.Done()) return "";
  if (given_ && *given_ <= sys::Clock::duration::zero()) {
    const auto limit = whole_.DeadlineSpan();
    return limit ? "no time was left of the " + SpanWords(*limit) + " limit"
                 : std::string("the check was ended before it began");
  }
  if (!given_) return std::string(what);
  return std::string(what) + " in " + SpanWords(*given_);
}

std::optional<PortResult> portWithin(const ProbeTime& time, const PortFunc& probe, int port) {
  // Copies are captured because the thread running this may outlast the call.
  return answerWithin<PortResult>(time, [probe, port] { return probe ? probe(port) : Port(port); });
}

}  // namespace varnex::probe
