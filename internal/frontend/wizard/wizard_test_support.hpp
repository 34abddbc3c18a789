#pragma once

// Plans and models for the wizard's tests: a plan of the caller's choices,
// a model with the wizard open on it, and the plain text of a rendering.

#include <algorithm>
#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/wizard/wizard.hpp"
#include "internal/sys/text.hpp"
#include "uikit/style/text.hpp"

namespace varnex::frontend::testing {

/// A recipe choice of id, grade and image (label "Label of <id>").
inline installer::RecipeChoice Choice(const std::string& id, const std::string& kind,
                                      const std::string& image = "intel/llm-scaler-vllm:1.0",
                                      const std::string& reason = "") {
  installer::RecipeChoice c;
  c.Recipe.ID = id;
  c.Recipe.Label = "Label of " + id;
  c.Recipe.Image = image;
  c.StatusKind = kind;
  c.StatusReason = reason;
  return c;
}

/// A dual-B70 plan with `choices`, recommending `recommended`.
inline installer::WizardPlan Plan(std::vector<installer::RecipeChoice> choices,
                                  const std::string& recommended, int hardFailures = 0) {
  installer::WizardPlan p;
  p.HW.Class = "dual_b70";
  p.HW.XPUCount = 2;
  p.HW.B70Count = 2;
  p.HW.DefaultTPSize = 2;
  p.HW.DefaultZEAffinityMask = "0,1";
  p.Preflight.Checks = {{"docker", "PASS", "found"}, {"xpu-smi", "PASS", "found"}};
  p.Preflight.HardFailures = hardFailures;
  p.RecommendedRecipe = recommended;
  p.Choices = std::move(choices);
  return p;
}

/// A model with the wizard open and `plan` arrived, at `width` columns.
inline Model WizardWith(installer::WizardPlan plan, int width = 120) {
  Model m = NewWithConfig(config::Config{});
  m.width = width;
  m.height = 60;
  m.homeDir = "/nonexistent/home";
  // No host fact shows through: no runner asks the host's tools, and the
  // device folder and the drive folder are the test's (none).
  m.instRunner.reset();
  m.instImageRunner.reset();
  m.instHostRoots = InstHostRoots{.DevDri = "/nonexistent/dri",
                                  .SysRoot = "/nonexistent/sys",
                                  .OSReleasePath = "/nonexistent/os-release",
                                  .KernelReleasePath = "/nonexistent/osrelease",
                                  .MntDocker = "/nonexistent/mnt/docker"};
  openWizard(m);
  m.Update(wizardPlanMsg{std::move(plan)});
  return m;
}

/// The lines without styling.
inline std::vector<std::string> Plain(const Lines& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    for (auto& part : sys::Split(uikit::style::StripEscapes(l), "\n")) out.push_back(part);
  }
  return out;
}

/// The body of a card without styling, borders and trailing blanks, one
/// text: what the card says, line by line. The step's opening lines ("Step N
/// of 10 — …" and the blank after it) are left out; `WithStep` keeps them.
inline std::string CardBody(const Lines& lines, bool withStep = false) {
  std::vector<std::string> out;
  for (auto l : Plain(lines)) {
    if (l.rfind("│ ", 0) != 0) continue;
    l = l.substr(std::string("│ ").size());
    if (l.size() >= std::string("│").size() && l.ends_with("│")) l.resize(l.size() - std::string("│").size());
    while (!l.empty() && l.back() == ' ') l.pop_back();
    out.push_back(l);
  }
  if (!withStep && out.size() >= 2 && out[0].starts_with("Step ") &&
      out[0].find(" of 10 — ") != std::string::npos && out[1].empty()) {
    out.erase(out.begin(), out.begin() + 2);
  }
  return sys::Join(out, "\n");
}

/// The lines without styling, as one text.
inline std::string PlainText(const Lines& lines) { return sys::Join(Plain(lines), "\n"); }

}  // namespace varnex::frontend::testing
