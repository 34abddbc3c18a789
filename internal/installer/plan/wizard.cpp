/*
 * Turns the wizard options into a read-only plan: paths first, then host facts, then preflight
 * rows, then graded recipes. Each step feeds the next, since the preflight reads the resolved
 * roots and the gathered facts, and the grading reads the same facts. Problems found by the
 * preflight become rows and a hard-failure count, not errors, so a plan is returned even for a
 * host that cannot launch anything.
 */
#include "internal/installer/plan/wizard.hpp"

#include "internal/installer/state/verify.hpp"
#include "internal/probe/probe_share.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

// PreflightStatus is a plain string alias, so nothing here rejects a value outside the three
// constants; callers must pass one of them.
PreflightCheck check(std::string name, std::string_view status, std::string detail) {
  return PreflightCheck{std::move(name), PreflightStatus(status), std::move(detail)};
}

// The status comes from preflightFromStatus, so a disk row is PASS or WARN and cannot fail. When
// the report has no free-space figure, the detail reads "free unknown".
PreflightCheck diskCheck(const sys::Context& ctx, const WizardOptions& o, const std::string& name,
                         const std::string& label, const std::string& root) {
  DiskReport d = diskFor(ctx, o.Runner, label, root, o.Home);
  return check(name, preflightFromStatus(d.Status),
               "free " + (d.AvailHuman.empty() ? std::string("unknown") : d.AvailHuman));
}

}  // namespace

int WizardPlan::RecommendedIndex() const {
  for (size_t i = 0; i < Choices.size(); ++i) {
    if (Choices[i].Recipe.ID == RecommendedRecipe) return static_cast<int>(i);
  }
  // An empty Choices also ends here, so 0 is a valid position only when the list has entries.
  return 0;
}

PreflightStatus presenceCheck(const Runner* runner, std::string_view program) {
  if (runner == nullptr) return PreflightStatus(kPreflightWarn);
  auto path = runner->Look(program);
  if (path.ok() && !path.value().empty()) return PreflightStatus(kPreflightPass);
  return PreflightStatus(kPreflightWarn);
}

PreflightStatus preflightFromStatus(installer::Status status) {
  if (status == kStatusWarn || status == kStatusBad) return PreflightStatus(kPreflightWarn);
  return PreflightStatus(kPreflightPass);
}

Preflight RunPreflight(const sys::Context& ctx, const std::string& state_root,
                       const std::string& model_root, const WizardOptions& o, const HWFacts& hw) {
  Preflight p;
  auto add = [&p](PreflightCheck c, bool hard) {
    // Both conditions matter: a hard row that only warns, such as docker reached through sg, is
    // not counted. The status is read before the row is moved into Checks.
    if (hard && c.Status == kPreflightFail) ++p.HardFailures;
    p.Checks.push_back(std::move(c));
  };

  add(hw.DockerPresent ? check("docker", kPreflightPass, "docker binary present")
                       : check("docker", kPreflightFail, "docker not found on PATH"),
      true);

  // Where Docker did not answer directly, the verification's facts name
  // the fix, so the two screens never disagree.
  if (o.Runner != nullptr && hw.DockerPresent && (!hw.DockerReachable || hw.DockerReachableViaSG)) {
    const DockerAccess access{.Present = hw.DockerPresent,
                              .Reachable = hw.DockerReachable,
                              .ViaGroup = hw.DockerReachableViaSG,
                              .Err = hw.DockerAnswer,
                              .NeedsGroup = hw.DockerNeedsGroup};
    // Without a runner, without docker, or when docker answers directly, this is skipped and
    // p.Docker keeps its default value.
    p.Docker = InspectDocker(ctx, *o.Runner, access, o.Getenv, o.DockerSocket);
  }
  const DockerReport& d = p.Docker;
  // Exactly one branch runs, so there is one daemon row whatever the cause. The specific fixes are
  // tested before DockerNeedsGroup, because a user who only has to log in again must not be told
  // to join the group.
  if (hw.DockerReachable) {
    add(hw.DockerReachableViaSG
            ? check("docker daemon", kPreflightWarn,
                    "docker reachable only via 'sg docker' \u2014 you are in the docker group; "
                    "log out and in, or newgrp docker")
            : check("docker daemon", kPreflightPass, "docker reachable (direct)"),
        true);
  } else if (!hw.DockerPresent) {
    // A missing docker program counts twice, once in the docker row and once here, which gives
    // HardFailures = 2.
    add(check("docker daemon", kPreflightFail,
              "docker daemon not reachable (docker not installed)"),
        true);
  } else if (d.Fix == DockerFix::kRelogin) {
    add(check("docker daemon", kPreflightFail,
              "docker daemon not reachable \u2014 you are in the docker group, but this login "
              "does not have it yet"),
        true);
  } else if (d.Fix == DockerFix::kSocket) {
    add(check("docker daemon", kPreflightFail,
              "docker daemon not reachable: its socket " + d.Socket + " belongs to group " +
                  d.SocketGroup + " (mode " + d.SocketMode + ")"),
        true);
  } else if (hw.DockerNeedsGroup) {
    add(check("docker daemon", kPreflightFail, "docker daemon not reachable (group/socket?)"),
        true);
    // The row fails either way, but the flag is set only when the inspection settled on joining
    // the group.
    p.DockerAccessFail = d.Fix == DockerFix::kJoinGroup;
  } else {
    // A daemon that does not answer is not a matter of the docker group:
    // Docker's own words say why. A socket that refuses root is not fixed by
    // starting the daemon either.
    const std::string answer = hw.DockerAnswer.empty() ? "docker info failed" : hw.DockerAnswer;
    add(check("docker daemon", kPreflightFail, "docker daemon not reachable: " + answer), true);
    if (!DockerSocketDenied(answer)) p.DockerDaemonDown = answer;
  }

  add(hw.XPUSmiPresent
          ? check("xpu-smi", kPreflightPass, "xpu-smi present")
          : check("xpu-smi", kPreflightWarn, "xpu-smi missing \u2014 GPU detection unavailable"),
      false);

  // Trimming only decides whether the option is blank; a non-blank path is scanned exactly as
  // given.
  const std::string dev_dri = sys::TrimSpace(o.DevDri).empty() ? "/dev/dri" : o.DevDri;
  const DevDriScan scan = scanDevDri(dev_dri);
  // A directory that exists but holds no render nodes counts as none. The result is used again for
  // the XPU path row.
  const bool render_nodes = scan.Present && scan.RenderNodes > 0;
  add(render_nodes ? check("/dev/dri", kPreflightPass,
                           std::to_string(scan.RenderNodes) + " render node(s) present")
                   : check("/dev/dri", kPreflightWarn, "no /dev/dri render nodes found"),
      false);

  // Both group ids are needed; one alone still gives WARN.
  add(!hw.RenderGID.empty() && !hw.VideoGID.empty()
          ? check("render/video groups", kPreflightPass,
                  "render=" + hw.RenderGID + " video=" + hw.VideoGID)
          : check("render/video groups", kPreflightWarn, "render/video group(s) missing"),
      false);

  add(diskCheck(ctx, o, "state-root disk", "state root", state_root), false);
  add(diskCheck(ctx, o, "model-root disk", "model root", model_root), false);

  PreflightStatus curl = presenceCheck(o.Runner, "curl");
  add(check("curl", curl,
            curl == kPreflightPass ? "curl present (remote tag discovery)"
                                   : "curl missing \u2014 remote tag discovery unavailable"),
      false);

  PreflightStatus tmux = presenceCheck(o.Runner, "tmux");
  add(check("tmux", tmux,
            tmux == kPreflightPass ? "tmux present (server window)"
                                   : "tmux missing \u2014 needed to run the server window"),
      false);

  // Without xpu-smi and without a render node there is no way to reach a GPU.
  if (!hw.XPUSmiPresent && !render_nodes) {
    // Each missing part alone is only a warning; together they are a hard failure. With docker
    // missing too, HardFailures reaches its maximum: 2 + 1 = 3.
    add(check("XPU path", kPreflightFail,
              "no xpu-smi and no render nodes \u2014 is this a B70 box?"),
        true);
  }
  return p;
}

WizardPlan BuildWizardPlan(const sys::Context& ctx, const WizardOptions& o) {
  WizardPlan plan;
  plan.Paths = ResolveWith(o.Home, "", "");
  // The facts and the preflight each get a share: a fact that hangs leaves
  // the preflight's own questions their time.
  const probe::ProbeTime facts(ctx, probe::probeShare(ctx, 2, std::chrono::milliseconds(0)));
  plan.HW = GatherHWFacts(
      facts.ctx(),
      HWOptions{.Runner = o.Runner, .SysRoot = o.SysRoot, .DevDri = o.DevDri, .B70IDs = o.B70IDs});
  // Runs under the caller's ctx, not facts.ctx(), so the share set aside for the facts does not
  // bound these checks.
  plan.Preflight = RunPreflight(ctx, plan.Paths.StateRoot, plan.Paths.ModelRoot, o, plan.HW);
  for (auto& recipe : BuiltinRecipes()) {
    // Grade before the move below: RecipeStatus reads the recipe, which is left moved-from
    // afterwards.
    RecipeGrade grade = RecipeStatus(recipe, plan.HW);
    plan.Choices.push_back(
        RecipeChoice{std::move(recipe), std::move(grade.Kind), std::move(grade.Reason)});
  }
  // Both ids follow from the host class alone, not from the grades above, so check the matching
  // choice's StatusKind before relying on the recommendation.
  plan.RecommendedRecipe = RecommendedRecipeID(plan.HW.Class);
  plan.RollbackRecipe = RollbackRecipeID(plan.HW.Class);
  return plan;
}

}  // namespace varnex::installer
