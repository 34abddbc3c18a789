/*
 * Applies the PCIe downgrade through sudo to the selected cards that a finished plan allows, and
 * reports what happened. The checks on plan, selection and runner come first and return a blocked
 * report, so the password is not handed over for a run that cannot start. One authentication
 * follows, and its failure ends the run. After that each target gets its own command, and a failed
 * card does not stop the later ones.
 */
#include "internal/pciefix/execute.hpp"

#include "internal/sys/runner.hpp"
#include "internal/sys/text.hpp"

namespace varnex::pciefix {

// The count must be above zero because a fresh report has no failure either.
bool Report::AllApplied() const { return !Blocked && !SudoFailed && Failed == 0 && Applied > 0; }

std::string failureDetail(const CmdResult& r) {
  const std::string err(sys::TrimSpace(r.Err));
  const std::string stderr_text(sys::TrimSpace(r.Stderr));
  if (!err.empty() && !stderr_text.empty()) return err + ": " + stderr_text;
  if (!err.empty()) return err;
  if (!stderr_text.empty()) return stderr_text;
  return "command failed";
}

Report ExecuteFix(const sys::Context& ctx, const Plan& plan,
                  const std::vector<std::string>& selected, std::string_view password,
                  const Runner* runner, const std::string& startedAt) {
  Report rep;
  rep.StartedAt = startedAt;
  rep.CompletedAt = startedAt;
  if (!plan.Ready()) {
    rep.Blocked = true;
    rep.Reason = plan.State;
    rep.Notes.push_back("no eligible target devices; nothing was changed.");
    return rep;
  }
  std::vector<std::string> targets;
  for (const auto& id : selected) {
    // Keeps the caller's order; an id given twice yields two targets.
    if (plan.CanSelect(id)) targets.push_back(id);
  }
  if (targets.empty()) {
    rep.Blocked = true;
    rep.Reason = "no cards selected";
    rep.Notes.push_back("select at least one card; nothing was changed.");
    return rep;
  }
  if (runner == nullptr) {
    rep.Blocked = true;
    rep.Reason = "no mutation runner";
    rep.Notes.push_back("no mutation runner; nothing was changed.");
    return rep;
  }

  const CmdResult auth = runner->Authenticate(ctx, password);
  // An error text outweighs Success, here and for the card commands below.
  if (!auth.Err.empty() || !auth.Success) {
    rep.SudoFailed = true;
    rep.Reason = "sudo authentication failed";
    // A positive code means sudo itself exited; a timeout or a missing sudo comes with -1.
    rep.SudoAnswered = auth.ExitCode > 0;
    rep.SudoDetail = sys::FailureWords(auth);
    if (rep.SudoDetail.empty()) rep.SudoDetail = std::string(sys::TrimSpace(auth.Err));
    rep.Notes.push_back("Sudo authentication failed. No PCIe fix commands were run.");
    return rep;
  }

  for (const auto& id : targets) {
    const CmdResult r = runner->Run(ctx, "sudo", execArgv(id));
    DeviceResult dr;
    dr.ID = id;
    dr.Command = CommandString(id);
    if (r.Err.empty() && r.Success) {
      dr.Outcome = std::string(kApplied);
      ++rep.Applied;
      // Stays true when a later card fails, since this card was already changed.
      rep.Mutated = true;
    } else {
      dr.Outcome = std::string(kFailed);
      dr.Detail = failureDetail(r);
      ++rep.Failed;
    }
    rep.Devices.push_back(std::move(dr));
  }
  rep.Notes.push_back(
      rep.Failed > 0
          ? "one or more devices failed; see the per-device details above. No cold power-cycle "
            "should be performed until the failure is resolved."
          : "PCIe downgrade flag applied. A full shutdown / cold boot may be required.");
  return rep;
}

}  // namespace varnex::pciefix
