/*
 * Turns installer grades and a verification report into the words, tones and cards of the
 * installer screens. Grades pass through instRank, which folds a value outside 1 to 3 to 0, so
 * instVerifyState can hand it on as a card tone and instDisksStatus can compare grades by size.
 */
#include "internal/frontend/install/inst_common.hpp"

#include "internal/frontend/checks/check_common.hpp"

namespace varnex::frontend {

std::string instStatusWord(installer::Status s) {
  switch (static_cast<int>(s)) {
    case 1:
      return "OK";
    case 2:
      return "WARN";
    case 3:
      return "BAD";
    default:
      return "—";
  }
}

int instVerifyState(installer::Status s) { return instRank(s); }

std::string instOverallSummary(const installer::Report& r) {
  const auto& mf = r.Manifest;
  switch (static_cast<int>(r.Overall)) {
    case 1:
      return mf.Present ? "host is ready to use Varnex"
                        : "host is ready; Varnex is not installed yet";
    case 2:
      if (!mf.Present) return "needs setup / not installed yet";
      return "Varnex is installed; read the warnings below";
    case 3:
      // A BAD grade names the manifest only when one is present yet invalid; with an absent or a
      // valid one the prerequisites line is given.
      if (mf.Present && !mf.Valid) return "the install manifest is present but invalid";
      return "core host prerequisites are missing";
    default:
      return "—";
  }
}

int instRank(installer::Status s) {
  const int v = static_cast<int>(s);
  return v >= 1 && v <= 3 ? v : 0;
}

installer::Status instDisksStatus(const std::vector<installer::DiskReport>& disks) {
  installer::Status cur = installer::kStatusOK;
  for (const auto& d : disks) {
    // The worst grade wins whatever the order: OK, BAD, WARN ends at BAD. An unknown grade ranks
    // 0, so it can't replace the current one.
    if (instRank(d.Status) > instRank(cur)) cur = d.Status;
  }
  return cur;
}

std::string presentWord(bool b) { return b ? "present" : "absent"; }
std::string yesNo(bool b) { return b ? "yes" : "no"; }
std::string xpuOkWord(bool b) { return b ? "discovery OK" : "discovery failed"; }

Lines instCard(const Model& m, int width, const std::string& title, const Lines& body, int tone) {
  return checkCard(m, width, 110, title, body, tone);
}

Lines instWaitingCard(const Model& m, int width, const std::string& title,
                      const std::string& waiting) {
  return instCard(m, width, title,
                  {"State root: ~/varnex", "Model root: ~/varnex-models", "", waiting}, 0);
}

}  // namespace varnex::frontend
