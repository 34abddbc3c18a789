#pragma once

// Fake screens for the core's tests: every hook records what reached it in
// a state shared with the test.

#include <memory>
#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend::testing {

/// A model whose screen set holds only the home view: every action opens the
/// development stub card, so a test of the menus, keys and mouse sees which
/// action an input activated, whatever screens this build has.
inline Model StubScreensModel(const config::Config& cfg = {}) {
  return NewWithScreens(cfg, ScreenSet::Build({}, homeView()));
}

/// A probe message carried to a fake screen.
struct FakeResultMsg {
  std::string text;
};

struct FakeState {
  bool open = false;
  bool input = false;  ///< its text input is active
  std::vector<std::string> keys;
  std::vector<std::string> inputKeys;
  std::vector<std::string> activated;
  std::vector<std::string> results;
  std::vector<std::string> wheel;
  bool takesWheel = false;
  int resized = 0;
};

/// A screen named `name` (a name of the fixed orders) with every hook wired
/// to `st`: it draws "<name> body", hints "<name>" → "hint", serves
/// `actions`, and (with `input`) has the text input `input`.
inline Screen FakeScreen(const std::string& name, std::shared_ptr<FakeState> st,
                         std::vector<std::string> actions = {}, const std::string& input = "",
                         bool messages = false) {
  Screen s;
  s.name = name;
  s.open = [st](const Model&) { return st->open; };
  s.keys = [st](Model&, const std::string& key) {
    st->keys.push_back(key);
    return uikit::term::Cmd{};
  };
  s.render = [name](const Model&, int) { return Lines{name + " body"}; };
  s.footer = [name](const Model&) { return Hints{{name, "hint"}}; };
  if (!input.empty()) {
    s.inputs.push_back(TextInput{input, [st](const Model&) { return st->input; },
                                 [st](Model&, const std::string& key) {
                                   st->inputKeys.push_back(key);
                                   return uikit::term::Cmd{};
                                 }});
  }
  s.actions = std::move(actions);
  s.activate = [st](Model&, const std::string& id) {
    st->activated.push_back(id);
    st->open = true;
    return uikit::term::Cmd{};
  };
  if (messages) {
    s.messages.push_back(OnMessage<FakeResultMsg>([st](Model&, const FakeResultMsg& m) {
      if (st->open) st->results.push_back(m.text);
      return uikit::term::Cmd{};
    }));
  }
  s.wheel = [st](Model&, const uikit::term::MouseWheelMsg& w) {
    if (!st->takesWheel) return false;
    st->wheel.push_back(w.String());
    return true;
  };
  s.resized = [st](Model&) { st->resized++; };
  return s;
}

/// A home view whose hooks record the keys and draw fixed lines; its
/// maximum scroll is `*maxScroll`.
struct FakeHomeState {
  int maxScroll = 0;
  std::vector<std::string> dashboardKeys;
  std::vector<std::string> groupKeys;
  int clicks = 0;
  int motions = 0;
};

inline Home FakeHome(std::shared_ptr<FakeHomeState> st) {
  Home h;
  h.maxScroll = [st](const Model&) { return st->maxScroll; };
  h.dashboard = [](const Model&, int) { return Lines{"dashboard body"}; };
  h.groupMenu = [](const Model&, int) { return Lines{"group menu body"}; };
  h.dashboardKeys = [st](Model&, const std::string& key) {
    st->dashboardKeys.push_back(key);
    return uikit::term::Cmd{};
  };
  h.groupKeys = [st](Model&, const std::string& key) {
    st->groupKeys.push_back(key);
    return uikit::term::Cmd{};
  };
  h.click = [st](Model&, const uikit::term::MouseClickMsg&) {
    st->clicks++;
    return uikit::term::Cmd{};
  };
  h.motion = [st](Model&, const uikit::term::MouseMotionMsg&) { st->motions++; };
  return h;
}

/// A model over `screens` and `home`, with no problem in registering them.
inline Model ModelWith(std::vector<Screen> screens, std::optional<Home> home = std::nullopt) {
  std::vector<std::string> problems;
  auto set = ScreenSet::Build(std::move(screens), std::move(home), &problems);
  if (!problems.empty()) throw std::logic_error(problems.front());
  return NewWithScreens(config::Config{}, set);
}

inline uikit::term::KeyMsg Key(const std::string& text) {
  uikit::term::KeyMsg k;
  k.type = uikit::term::KeyType::kRune;
  k.text = text;
  return k;
}

}  // namespace varnex::frontend::testing
