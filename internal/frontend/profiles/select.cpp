#include "internal/frontend/profiles/select.hpp"

#include <algorithm>
#include <chrono>

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/frontend/profiles/profile_text.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/text.hpp"
#include "uikit/components/footer.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

namespace {

using uikit::layout::wrapTextLines;
using uikit::layout::wrapValueLines;

constexpr const char* kAction = "select_profile";
constexpr const char* kTitle = "Select active model profile to load";
constexpr const char* kDeleteQuestion = "Delete this generated profile? (y/N)";

// How long a deletion may wait on Docker to say whether the profile's
// server runs: the key is handled on the interface loop.
constexpr std::chrono::seconds kServerCheckBound{15};

sys::Context serverCheckContext() {
  return sys::Context::Background().WithTimeout(kServerCheckBound);
}

int profileCount(const Model& m) {
  return m.selectPlan ? static_cast<int>(m.selectPlan->Profiles.size()) : 0;
}

const runtimeops::ProfileInfo* underCursor(const Model& m) {
  const int n = profileCount(m);
  if (n == 0 || m.selectCursor < 0 || m.selectCursor >= n) return nullptr;
  return &m.selectPlan->Profiles[m.selectCursor];
}

void clearOutcome(Model& m) {
  m.selectApplied.reset();
  m.selectDeleteResult.reset();
}

// What the last enter or "d" answered: a selection's or a deletion's
// outcome, headed at `indent` and its text two further in.
Lines outcomeLines(const Model& m, int inner, int indent) {
  const std::string pad(static_cast<size_t>(indent), ' ');
  Lines out;
  if (m.selectApplied) {
    const auto& a = *m.selectApplied;
    if (!a.Err.empty()) {
      out.push_back(pad + "Selection failed:");
      appendLines(out, wrapTextLines(safeText(a.Err), inner, indent + 2));
    } else if (a.AlreadyActive) {
      out.push_back(pad + "Already active - no change written.");
    } else if (a.Wrote) {
      out.push_back(pad + "Active profile updated.");
    }
  }
  if (m.selectDeleteResult) {
    const auto& d = *m.selectDeleteResult;
    if (!d.Err.empty()) {
      out.push_back(pad + "Delete failed:");
      appendLines(out, wrapTextLines(safeText(d.Err), inner, indent + 2));
    } else if (d.Deleted) {
      out.push_back(pad + "Deleted profile:");
      appendLines(out, wrapValueLines(valueOrDash(d.ProfileName), inner, indent + 2));
      appendLines(out, wrapValueLines(safeText(d.ProfilePath), inner, indent + 2));
    }
  }
  return out;
}

// The intro: the active profile and the note that the server is left as it
// runs; with no profile listed, the last outcome too (there is no row for
// it to stand under).
Lines fullIntro(const Model& m, const runtimeops::SelectProfilePlan& plan, int inner) {
  Lines out{"Active profile:"};
  if (plan.ActiveState == "none") {
    out.push_back("  none");
  } else if (plan.ActiveState == "missing") {
    out.push_back("  marker points to a missing file:");
    appendLines(out, wrapValueLines(safeText(plan.ActivePath), inner, 4));
  } else {
    appendLines(out, wrapValueLines(safeText(plan.ActivePath), inner, 2));
  }
  appendLines(out,
              {"", "Changing the active profile does not stop or restart the running server.", ""});
  if (plan.Profiles.empty()) {
    if (Lines outcome = outcomeLines(m, inner, 0); !outcome.empty()) {
      appendLines(out, outcome);
      out.push_back("");
    }
  }
  return out;
}

Lines introLines(const Model& m, const runtimeops::SelectProfilePlan& plan, int inner) {
  return fullIntro(m, plan, inner);
}

Lines deleteConfirm(const Model& m, const std::string& title, int cardW, int inner) {
  const auto& t = *m.selectDeleteTarget;
  Lines b{"Delete generated profile?", "",
          "This deletes only the selected .env file. It does not stop or restart the running "
          "server.",
          "", "Profile:"};
  appendLines(b, wrapValueLines(valueOrDash(t.Name), inner, 2));
  b.push_back("Path:");
  appendLines(b, wrapValueLines(safeText(t.Path), inner, 2));
  b.push_back("model: " + valueOrDash(t.Model));
  b.push_back("image: " + valueOrDash(t.Image));
  b.push_back("container: " + valueOrDash(t.Container) + "   port: " + valueOrDash(t.Port));
  b.push_back(std::string("active: ") + (t.Active ? "yes" : "no"));
  appendLines(
      b, {"", kDeleteQuestion, "Press y to delete, n/enter/esc to cancel (default: keep it)."});
  return profileCard(m, title, b, cardW, 2);
}

void closeSelect(Model& m) {
  m.selectActive = false;
  m.selectPlan.reset();
  m.selectRows.reset();
  m.selectApplied.reset();
  m.selectDeleteTarget.reset();
  m.selectDeleteResult.reset();
  m.selectCursor = 0;
  m.selectPhase = 0;
}

void applySelectProfile(Model& m) {
  const auto* p = underCursor(m);
  if (!p) return;
  if (!p->Selectable) {
    runtimeops::ApplyResult r;
    r.ProfilePath = p->Path;
    r.Err = runtimeops::selectRefusal(p->Reason);
    m.selectApplied = r;
    return;
  }
  m.selectApplied = runtimeops::ApplySelectProfileGuarded(sys::Context::Background(),
                                                          m.resolveHome(), p->Path, nullptr);
  reloadSelectProfile(m);
}

void requestDelete(Model& m) {
  const auto* p = underCursor(m);
  if (!p) return;
  m.selectApplied.reset();
  m.selectDeleteTarget.reset();
  if (p->Active) {
    runtimeops::DeleteProfileResult r;
    r.ProfilePath = p->Path;
    r.ProfileName = p->Name;
    r.RefusedActive = true;
    r.Err = "Active profile cannot be deleted. Select another profile first.";
    m.selectDeleteResult = r;
    return;
  }
  // A profile whose server runs is not offered for deletion: nothing else
  // would name it to stop that server by.
  if (std::string serving = runtimeops::ProfileServerRefusal(
          serverCheckContext(), installer::Resolve(m.resolveHome()), p->Path, m.instRunner.get());
      !serving.empty()) {
    runtimeops::DeleteProfileResult r;
    r.ProfilePath = p->Path;
    r.ProfileName = p->Name;
    r.Err = std::move(serving);
    m.selectDeleteResult = r;
    return;
  }
  m.selectDeleteResult.reset();
  m.selectDeleteTarget = *p;
  m.selectPhase = 1;
}

void handleSelectDeleteConfirmKey(Model& m, const std::string& key) {
  switch (answerOf(key)) {
    case Answer::kYes: {
      const std::string path = m.selectDeleteTarget ? m.selectDeleteTarget->Path : "";
      m.selectDeleteResult = runtimeops::DeleteGeneratedProfile(
          serverCheckContext(), m.resolveHome(), path, m.instRunner.get());
      m.selectPhase = 0;
      m.selectDeleteTarget.reset();
      if (m.selectDeleteResult->Deleted) reloadSelectProfile(m);
      return;
    }
    case Answer::kNo:
    case Answer::kBack:
      m.selectPhase = 0;
      m.selectDeleteTarget.reset();
      return;
    case Answer::kNone:
      return;
  }
}

Hints selectFooter(const Model& m) {
  if (m.selectPhase == 1) return questionHints("delete", "cancel");
  // The list offers only what it has: moving among two or more profiles
  // (the page keys move the cursor), setting one active or deleting it. The
  // frame names the scroll keys of a card that is cut where these do not.
  const int n = profileCount(m);
  Hints h;
  if (n > 1) h.insert(h.end(), {{kMoveKeys, "move"}, {"pg/wheel", "scroll"}});
  if (n > 0) h.insert(h.end(), {{"enter", "set active"}, {"d", "delete"}});
  h.push_back({"r", "refresh"});
  h.push_back({"esc", "back"});
  return withPair(h);
}

}  // namespace

void openSelectProfile(Model& m) {
  m.selectActive = true;
  m.selectApplied.reset();
  m.selectDeleteTarget.reset();
  m.selectDeleteResult.reset();
  m.selectPhase = 0;
  m.selectPlan = runtimeops::PlanSelectProfile(m.resolveHome());
  ResetRowIndex(m.selectRows);
  m.selectCursor = 0;
}

void reloadSelectProfile(Model& m) {
  m.selectPlan = runtimeops::PlanSelectProfile(m.resolveHome());
  ResetRowIndex(m.selectRows);
  m.selectCursor = std::max(std::min(m.selectCursor, profileCount(m) - 1), 0);
}

void handleSelectProfileKey(Model& m, const std::string& key) {
  if (m.selectPhase == 1) {
    handleSelectDeleteConfirmKey(m, key);
    return;
  }
  const int n = profileCount(m);
  // Home, End and the pages move the cursor through the frame (`select`).
  // With one profile or none there is nothing to move: the arrows are not
  // offered and do nothing.
  const bool arrow = key == "k" || key == "up" || key == "j" || key == "down";
  if (arrow && n <= 1) return;
  if (key == "k" || key == "up") {
    if (m.selectCursor > 0) m.selectCursor--;
    clearOutcome(m);
  } else if (key == "j" || key == "down") {
    if (m.selectCursor < n - 1) m.selectCursor++;
    clearOutcome(m);
  } else if (key == "r") {
    clearOutcome(m);
    m.selectDeleteTarget.reset();
    reloadSelectProfile(m);
  } else if (key == "enter") {
    applySelectProfile(m);
  } else if (key == "d") {
    requestDelete(m);
  } else if (key == "esc" || key == "backspace") {
    closeSelect(m);
  }
}

Lines selectProfileBlock(const runtimeops::ProfileInfo& p, bool cursor, int inner) {
  std::string head = p.Active ? "  * " : "    ";
  head += safeText(p.Name);
  if (p.Active) head += "  (active)";
  if (!p.Selectable) head += "  - " + p.Reason;
  // Wrapped before the cursor's mark takes the place of its two blanks: the
  // mark is one cell but more bytes, and the block keeps its height.
  Lines b = wrapValueLines(head, inner, 0);
  if (cursor) b[0] = "▸ " + b[0].substr(2);
  if (p.Selectable) {
    b.push_back("      model: " + valueOrDash(p.Model));
    b.push_back("      image: " + valueOrDash(p.Image));
    b.push_back("      container: " + valueOrDash(p.Container) + "   port: " + valueOrDash(p.Port));
    b.push_back("      TP: " + valueOrDash(p.TPSize) +
                "   ZE affinity: " + valueOrDash(p.ZEAffinity));
  }
  return b;
}

Body selectProfileBody(const Model& m, int width) {
  const std::string title = actionTitle(m, kAction, kTitle);
  const int card = std::min(width, 110);
  const int inner = profileInnerWidth(card);
  if (m.selectPhase == 1 && m.selectDeleteTarget) {
    return plainBody(deleteConfirm(m, title, card, inner));
  }
  const runtimeops::SelectProfilePlan empty;
  const auto& plan = m.selectPlan ? *m.selectPlan : empty;
  Lines body = introLines(m, plan, inner);
  const int n = static_cast<int>(plan.Profiles.size());
  if (n == 0) {
    appendLines(body, {"No generated profiles found.", "",
                       "Run Install / repair stack first (Installer / Setup → Install / repair",
                       "stack) to generate a profile.", "", "Generated profiles directory:"});
    appendLines(body, wrapValueLines(safeText(plan.GeneratedDir), inner, 2));
    appendLines(body, {"", "Press r to refresh.", "Press esc to return."});
    return plainBody(profileCard(m, title, body, card, 2));
  }
  body.push_back("Profiles (" + std::to_string(n) + "):");
  // Only the blocks the frame shows are made; their heights are measured
  // once per listing and width.
  CardRows rows;
  rows.count = n;
  rows.selected = m.selectCursor;
  rows.index = m.selectRows;
  rows.format = [&plan, inner](int i, bool cursor) {
    return selectProfileBlock(plan.Profiles[i], cursor, inner);
  };
  // The outcome of enter or "d" stands under the row they were pressed on.
  rows.answer = outcomeLines(m, inner, 4);
  const Lines after{"", "* marks the active profile.",
                    "Use ↑/↓ to move, PgUp/PgDn to page, enter to set active, d to delete, r "
                    "to refresh, esc to return."};
  return listCardBody(m, title, body, rows, after, card, 0);
}

Lines renderSelectProfile(const Model& m, int width) { return selectProfileBody(m, width).all(); }

Screen selectScreen() {
  Screen s;
  s.name = "select";
  s.keys = [](Model& m, const std::string& key) {
    handleSelectProfileKey(m, key);
    return uikit::term::Cmd{};
  };
  s.render = renderSelectProfile;
  s.body = selectProfileBody;
  s.selection = [](const Model& m) { return Selection{profileCount(m), m.selectCursor}; };
  s.select = [](Model& m, int row) {
    m.selectCursor = row;
    clearOutcome(m);
  };
  s.held = [](const Model& m) {
    return std::string(m.selectPhase == 1 && m.selectDeleteTarget ? kDeleteQuestion : "");
  };
  s.footer = selectFooter;
  s.actions = {kAction};
  s.activate = [](Model& m, const std::string&) {
    openSelectProfile(m);
    return uikit::term::Cmd{};
  };
  return s;
}

}  // namespace varnex::frontend
