#pragma once

// How a screen plugs into the interface core. A screen is a set of hooks
// under one name; the core owns the fixed orders in which open screens take
// keys, are drawn and choose the footer hints, and looks the screens up by
// name in those orders. A screen that is not registered is simply absent:
// its actions open the development stub card.
//
// A new screen brings its own file trio with a function that returns its
// `Screen`, its block of `Model` fields, and one line in `screenList()`.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "uikit/components/footer.hpp"
#include "uikit/term/cmd.hpp"
#include "uikit/term/msg.hpp"

namespace varnex::frontend {

class Model;

using uikit::components::Command;
using Lines = std::vector<std::string>;
using Hints = std::vector<Command>;

/// A predicate on the model: a screen's flag, a text input's condition.
using Flag = std::function<bool(const Model&)>;
/// Takes a key text, changes the model, returns at most one command.
using KeyFn = std::function<uikit::term::Cmd(Model&, const std::string& key)>;
/// Body lines for a width; a line may hold "\n" and then counts as several.
using RenderFn = std::function<Lines(const Model&, int width)>;
/// The footer hints of the current state.
using FooterFn = std::function<Hints(const Model&)>;

/// An open text input: while `active` holds it takes every key but ctrl+c,
/// before the global keys. `name` places it in the input order.
struct TextInput {
  std::string name;
  Flag active;
  KeyFn keys;
};

/// The handler of one message type. Make it with `OnMessage<T>`.
struct MessageHook {
  std::type_index type = typeid(void);
  std::function<uikit::term::Cmd(Model&, const uikit::term::Msg&)> handle;
};

/// A hook for messages of type `T`; `fn` sees the message itself.
template <class T>
MessageHook OnMessage(std::function<uikit::term::Cmd(Model&, const T&)> fn) {
  return MessageHook{typeid(T), [fn = std::move(fn)](Model& m, const uikit::term::Msg& msg) {
                       return fn(m, std::any_cast<const T&>(msg));
                     }};
}

/// One screen's hooks; every hook but `open` may be left empty.
struct Screen {
  /// Its place in the orders of keys, frame and footer (`kKeyOrder`,
  /// `kRenderOrder`, `kFooterOrder`).
  std::string name;
  /// The screen is open. An open screen takes the keys when it is the first
  /// open one in the key order (also without a key hook: the key is then
  /// swallowed), and keeps mouse clicks away from the home view.
  Flag open;
  KeyFn keys;
  RenderFn render;
  FooterFn footer;
  /// Its text inputs, each placed by name in `kInputOrder`.
  std::vector<TextInput> inputs;
  /// The action ids it serves and how it opens for one of them.
  std::vector<std::string> actions;
  std::function<uikit::term::Cmd(Model&, const std::string& action)> activate;
  /// The result messages it stores; every type belongs to one screen.
  std::vector<MessageHook> messages;
  /// Takes a wheel step before the home view does; returns whether it did.
  std::function<bool(Model&, const uikit::term::MouseWheelMsg&)> wheel;
  /// Runs after every window-size change.
  std::function<void(Model&)> resized;
};

/// Which part of a body the frame draws. A body taller than the room between
/// the header and the footer keeps its first `head` lines (a menu's title)
/// and shows `rows` of the lines after them, from the `top`-th on; the header
/// and the footer stay. A body that fits is drawn whole (`top` 0).
struct BodyWindow {
  int head = 0;
  int top = 0;
  int rows = 0;
  /// The terminal row of body line 0 (3 below the header; less only when
  /// even one body row does not fit and the terminal shows the frame's
  /// bottom rows).
  int screenRow = 3;

  /// The terminal row on which body line `line` is drawn; -1 when it is not.
  int rowOf(int line) const;
};

/// The home view at the top of the menu stack when the terminal is wide:
/// the dashboard and its group menus. Without it the numbered menu is the
/// home view at every width.
struct Home {
  /// The largest first line of the dashboard's viewport (0 when it fits).
  std::function<int(const Model&)> maxScroll;
  RenderFn dashboard;
  RenderFn groupMenu;
  KeyFn dashboardKeys;
  KeyFn groupKeys;
  std::function<uikit::term::Cmd(Model&, const uikit::term::MouseClickMsg&)> click;
  std::function<void(Model&, const uikit::term::MouseMotionMsg&)> motion;
  /// The window of the group menu's body, whose cursor row stays visible
  /// (none: drawn from its first line).
  std::function<BodyWindow(const Model&)> groupWindow;
  /// The footer hints of the dashboard (none: tabs, move, open, click and,
  /// when it scrolls, the scroll hint).
  FooterFn hints;
  /// Runs after every window-size change, once the scroll is clamped.
  std::function<void(Model&)> resized;
};

/// The fixed orders, by screen or input name. Key order: the open screen
/// that gets a key. Render order: the screen whose body is drawn. Footer
/// order: the screen whose hints are shown. Input order: the text input
/// that takes a key. Names whose screen is not registered are skipped.
extern const std::vector<std::string> kInputOrder;
extern const std::vector<std::string> kKeyOrder;
extern const std::vector<std::string> kRenderOrder;
extern const std::vector<std::string> kFooterOrder;

/// The registered screens, indexed by the fixed orders. Built once; shared
/// by every copy of the model.
class ScreenSet {
 public:
  ScreenSet() = default;
  // The order lists point into the screens; a copy would dangle.
  ScreenSet(const ScreenSet&) = delete;
  ScreenSet& operator=(const ScreenSet&) = delete;

  /// Registers `screens` and `home`. A screen with an unknown name, a text
  /// input with an unknown name, a second screen of a name, an action id or
  /// a message type already taken is left out (the whole screen) and named
  /// in `problems`.
  static std::shared_ptr<const ScreenSet> Build(std::vector<Screen> screens,
                                                std::optional<Home> home,
                                                std::vector<std::string>* problems = nullptr);

  /// Screens in each order (only those with the hook the order needs:
  /// `keys` order holds every screen, render order those with `render`,
  /// footer order those with `footer`).
  const std::vector<const Screen*>& byKeyOrder() const { return keys_; }
  const std::vector<const Screen*>& byRenderOrder() const { return render_; }
  const std::vector<const Screen*>& byFooterOrder() const { return footer_; }
  const std::vector<const TextInput*>& inputs() const { return inputs_; }
  /// Every registered screen, in registration order.
  const std::vector<Screen>& all() const { return screens_; }

  /// The screen that serves `action`; nullptr when none does.
  const Screen* forAction(const std::string& action) const;
  /// The hook for a message of dynamic type `type`; nullptr when none.
  const MessageHook* forMessage(std::type_index type) const;

  const Home* home() const { return home_ ? &*home_ : nullptr; }

 private:
  std::vector<Screen> screens_;
  std::optional<Home> home_;
  std::vector<const Screen*> keys_;
  std::vector<const Screen*> render_;
  std::vector<const Screen*> footer_;
  std::vector<const TextInput*> inputs_;
};

/// The screens of this build, each made by its own file.
std::vector<Screen> screenList();
/// The home view of this build; none gives the numbered menu at every width.
std::optional<Home> homeView();
/// `screenList()` and `homeView()` registered, built once.
std::shared_ptr<const ScreenSet> DefaultScreens();

}  // namespace varnex::frontend
