#pragma once

// A model over this build's screens on a temp home with generated profiles,
// and the frame as plain text.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "internal/frontend/core/model.hpp"
#include "internal/installer/fake_runner_test.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "uikit/style/text.hpp"
#include "uikit/term/msg.hpp"

namespace varnex::frontend::profiletest {

using runtimeops::testfakes::StateFixture;

class ProfileScreens : public ::testing::Test {
 protected:
  /// A model of this build on the fixture's home, `width` x `height`.
  Model At(int width = 100, int height = 60) {
    Model m = NewWithConfig(config::Config{});
    m.homeDir = s.Home();
    // Nothing of this host is asked: no docker on the runner's path.
    m.instRunner = std::make_shared<installer::testing::FakeRunner>();
    m.Update(uikit::term::WindowSizeMsg{width, height});
    return m;
  }
  /// Opens the screen serving `action` as its menu item does.
  static void Activate(Model& m, const std::string& action) {
    item it;
    it.action = action;
    m.activateItem(it);
  }
  /// Presses each key through the core's router.
  static void Press(Model& m, std::initializer_list<std::string> keys) {
    for (const auto& k : keys) {
      m.handleKey(k);
      m.settleScroll();
    }
  }
  static void Type(Model& m, const std::string& text) {
    for (size_t i = 0; i < text.size();) {
      size_t len = 0;
      sys::DecodeRune(text, i, &len);
      m.handleKey(text.substr(i, len));
      i += len;
    }
  }
  static std::string Frame(const Model& m) { return uikit::style::StripEscapes(m.render()); }
  std::string Marker() const {
    return sys::ReadFile(s.Path(".current_profile")).value_or("<none>");
  }
  std::string File(const std::string& path) const {
    return sys::ReadFile(path).value_or("<none>");
  }
  std::string Generated(const std::string& name) const {
    return s.Path("profiles/generated/" + name);
  }

  StateFixture s;
};

/// The card's top line, which carries its tone's label ("ok", "warn",
/// "bad"); "" when the frame has no card.
inline std::string CardTop(const std::string& frame) {
  for (const auto& line : sys::Split(frame, "\n")) {
    if (line.find("╭") != std::string::npos) return line;
  }
  return "";
}

/// True when `frame` holds `text`.
inline ::testing::AssertionResult Shows(const std::string& frame, const std::string& text) {
  if (frame.find(text) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no \"" << text << "\" in\n" << frame;
}

}  // namespace varnex::frontend::profiletest
