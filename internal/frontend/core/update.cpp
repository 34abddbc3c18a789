#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

namespace term = uikit::term;

namespace {

void handleWheel(Model& m, const term::MouseWheelMsg& wheel) {
  // A screen that scrolls its own list takes the wheel first.
  for (const Screen* s : m.screens->byKeyOrder()) {
    if (s->wheel && s->wheel(m, wheel)) return;
  }
  // A windowed screen, overlay or menu moves its window or its selection.
  const bool up = wheel.button == term::MouseButton::kWheelUp;
  if ((up || wheel.button == term::MouseButton::kWheelDown) && m.frameWheel(up)) return;
  // The dashboard scrolls whatever is drawn over it; only these three
  // conditions count.
  if (!m.atTopMenu() || !m.dashboardActive() || m.groupActive) return;
  if (wheel.button == term::MouseButton::kWheelUp) m.dashScroll -= 3;
  if (wheel.button == term::MouseButton::kWheelDown) m.dashScroll += 3;
  m.clampDashScroll();
  m.clearDashHover();
}

}  // namespace

term::Cmd Model::Update(const term::Msg& msg) {
  term::Cmd cmd;
  {
    // The message's handling is one step; settling the window after it,
    // which sees what the handling wrote, is the next.
    const HomeStep step(homeMemo);
    cmd = dispatch(msg);
  }
  settleScroll();
  return cmd;
}

term::Cmd Model::dispatch(const term::Msg& msg) {
  if (const auto* key = std::any_cast<term::KeyMsg>(&msg)) return handleKey(key->String());
  const Home* home = screens->home();
  if (const auto* click = std::any_cast<term::MouseClickMsg>(&msg)) {
    // The quit question answers keys only.
    if (quitAsk) return {};
    // The screen that gets the keys gets the click.
    if (screens->anyOpen(*this)) {
      for (const Screen* s : screens->byKeyOrder()) {
        if (!s->open(*this)) continue;
        if (s->click && !help) return s->click(*this, *click);
        break;
      }
    }
    if (home && home->click) return home->click(*this, *click);
    return {};
  }
  if (const auto* motion = std::any_cast<term::MouseMotionMsg>(&msg)) {
    if (home && home->motion) home->motion(*this, *motion);
    return {};
  }
  if (const auto* wheel = std::any_cast<term::MouseWheelMsg>(&msg)) {
    if (quitAsk) {
      // Only the question's own window moves under it.
      const bool up = wheel->button == term::MouseButton::kWheelUp;
      if (up || wheel->button == term::MouseButton::kWheelDown) (void)frameWheel(up);
      return {};
    }
    handleWheel(*this, *wheel);
    return {};
  }
  if (const auto* size = std::any_cast<term::WindowSizeMsg>(&msg)) {
    const WindowPlace place = windowPlace();
    width = size->width;
    height = size->height;
    clampDashScroll();
    if (home && home->resized) home->resized(*this);
    // Screens not made yet are made at the size the model then has.
    if (screens->made()) {
      for (const auto& s : screens->all()) {
        if (s.resized) s.resized(*this);
      }
    }
    clearDashHover();
    placeWindow(place);
    return {};
  }
  // Results, stream lines and ticks belong to the screen that asked for
  // them; that screen decides whether it still wants them.
  if (!msg.has_value()) return {};
  if (const MessageHook* hook = screens->forMessage(msg.type())) return hook->handle(*this, msg);
  return {};
}

}  // namespace varnex::frontend
