#pragma once

// How a screen plugs into the interface core. A screen is a set of hooks
// under one name; the core owns the fixed orders in which open screens take
// keys, are drawn and choose the footer hints, and looks the screens up by
// name in those orders. A screen that is not registered is simply absent:
// its actions open the development stub card.
//
// A new screen brings its own file trio with a function that returns its
// `Screen`, its block of `Model` fields, and one line in the program's
// screen table (frontend.cpp): that function, and the model field that tells
// whether the screen is open.

#include <any>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

/// A body as the frame draws it. A body taller than the room between the
/// header and the footer is windowed: its first `head` and last `tail` lines
/// stay (a card's top border and rule, its bottom border), the lines between
/// them scroll, and a line "↑ N more" / "↓ N more" stands where lines are cut.
/// The selected row (`focus`, `focusRows` lines from there) is always drawn.
struct Body {
  /// The lines made already: every line but the lazy block's.
  Lines lines;
  int head = 0;
  int tail = 0;
  /// First line of the selected row; -1 when the body has no selection.
  int focus = -1;
  int focusRows = 1;
  /// The "more" lines are drawn inside a card this many cells wide; 0 draws
  /// them as plain lines.
  int markWidth = 0;
  /// Lines made only when shown: the body's lines [lazyFrom, lazyFrom +
  /// lazyCount) are not in `lines` (which holds the lines before them, then
  /// those after) and `draw(i)` makes line i of the body. A long list formats
  /// only the rows of its window this way.
  int lazyFrom = 0;
  int lazyCount = 0;
  std::function<std::string(int line)> draw;
  /// The whole lazy block made at once (for `all`); none makes it line by
  /// line.
  std::function<Lines()> block;
  /// Moves when drawing found a line's place changed (a row of another
  /// height than measured): the frame is then drawn again from a new body.
  std::function<long()> version;

  /// The number of lines of the body, the lazy block's included.
  int total() const { return static_cast<int>(lines.size()) + (draw ? lazyCount : 0); }
  /// Line `i` of the body (0 … total() - 1), made when it is lazy.
  std::string line(int i) const;
  /// Every line of the body, the lazy ones made: for a caller that needs the
  /// whole text (a plain render, a test), never for a frame.
  Lines all() const;
  /// A body first drawn shows its last lines, not its first (a log, whose
  /// newest lines are at its end).
  bool fromEnd = false;
  /// A list of the body is cut after its first rows (a `moreRowsLine`
  /// stands among its lines made already): "a" shows every row.
  bool cutRows = false;
  /// The focus is what the card keeps in view, its open question or the
  /// answer a key just gave (`holdFrom`), not a selected row: the page keys,
  /// the arrows and the wheel move the window, never a selection.
  bool held = false;
};

/// Keeps in view the last line of `b`'s scrolled part that begins `text`
/// (its first piece where the line was broken) and every line after it to
/// the kept tail: `b`'s focus becomes that block, held. Nothing changes when
/// `text` is empty, no line begins it, or `b` has a focus already.
void holdFrom(Body& b, std::string_view text);

/// A `bodyScroll` past every body's end: the next frame clamps the window
/// to the last lines.
inline constexpr int kScrollToEnd = 1 << 30;

/// A body of plain lines; a card in it is found by its borders: the lines
/// through the first card's rule and from the last card's bottom border on
/// stay, the "more" lines are drawn inside that card.
Body plainBody(Lines lines);

/// The body text of a card `width` cells wide with every line that is wider
/// than the card's inside broken into lines that fit (`layout::fitLine`):
/// a card shows all of its text, cutting none.
std::string fitCardText(const std::string& body, int width);

/// A card of `body` lines (each may hold "\n") in the model's theme, as a
/// body whose borders stay; `focus` is the index in `body` of the selected
/// row's first line (-1: none), `focusRows` the body lines it takes.
Body cardBody(const Model& m, const std::string& title, const Lines& body, int width, int tone,
              int focus = -1, int focusRows = 1);

/// A card of `body` lines whose text input stands at body line `input`: the
/// input, its warning and the lines after it are the selected row, so the
/// frame keeps them in view (the input first when they do not all fit).
/// `input` out of range gives a card with no selection.
Body inputCardBody(const Model& m, const std::string& title, const Lines& body, int width, int tone,
                   int input);

/// A card of `body` lines whose lines from body line `from` on are its open
/// question, or the answer a key just added under it: the frame keeps them
/// in view (`Body::held`; their first line first when they do not all
/// fit). `from` out of range gives a card that holds nothing.
Body heldCardBody(const Model& m, const std::string& title, const Lines& body, int width, int tone,
                  int from);

/// The list of a screen whose selected row the frame keeps in view.
struct Selection {
  int count = 0;      ///< rows of the list
  int selected = -1;  ///< the selected row; -1 when none
};

/// One screen's hooks; every hook but `open` may be left empty.
struct Screen {
  /// Its place in the orders of keys, frame and footer (`kKeyOrder`,
  /// `kRenderOrder`, `kFooterOrder`).
  std::string name;
  /// The screen is open. An open screen takes the keys when it is the first
  /// open one in the key order (also without a key hook: the key is then
  /// swallowed), and keeps mouse clicks away from the home view. The
  /// program's screens get it from their line in the screen table
  /// (`screenList()`), not from the function that makes them.
  Flag open;
  KeyFn keys;
  RenderFn render;
  /// The body with its kept lines and its selected row; when set the frame
  /// draws it in place of `render`'s plain lines (`render` then returns its
  /// lines).
  std::function<Body(const Model&, int width)> body;
  /// What the screen shows now (a mode, a phase): a new view starts at its
  /// top even under the same card title. None: the title alone tells.
  std::function<std::string(const Model&)> view;
  /// The first line of what the card must keep in view now: its open
  /// question, or the answer a key just added under it; empty when none. The
  /// frame keeps that line and the card's lines after it in view
  /// (`holdFrom`), from the frame it first stands in and again at every new
  /// size; the page keys and the wheel may still move the window off it.
  std::function<std::string(const Model&)> held;
  /// The screen's list and the move of its selection: with both set, Home,
  /// End, PgUp, PgDn and the wheel move the selection (the frame keeps it in
  /// view), and past the list's first or last row the window on to the
  /// body's top or end; without, they move the window. `select` gets a row
  /// in 0 … count - 1.
  std::function<Selection(const Model&)> selection;
  std::function<void(Model&, int row)> select;
  /// Takes a scroll key (pgup, pgdown, home, end, and up or down on a body
  /// with no selection) before the frame moves the window; returns whether
  /// it did. `m.drawnWindow()` tells where the window stands.
  std::function<bool(Model&, const std::string& key)> scrollKey;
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
  /// Takes a mouse click while the screen is the one that gets the keys
  /// (the help overlay closed); without it a click on the screen does
  /// nothing.
  std::function<uikit::term::Cmd(Model&, const uikit::term::MouseClickMsg&)> click;
  /// Runs after every window-size change. A screen made later (see
  /// `ScreenSet::Lazy`) starts from the model's size as it then is.
  std::function<void(Model&)> resized;
};

/// The shape of a body to window: `total` lines, the first `head` and the
/// last `tail` kept, line `focus` (-1: none) and the `focusRows` - 1 after it
/// kept in view, the scrolled part starting at `scroll` when that holds the
/// focus.
struct BodyShape {
  int total = 0;
  int head = 0;
  int tail = 0;
  int focus = -1;
  int focusRows = 1;
  int scroll = 0;
  /// The body cuts a list: the footer names the key that shows it whole.
  bool cutRows = false;
};

/// Which part of a body the frame draws. A body taller than the room between
/// the header and the footer keeps its first `head` and last `tail` lines and
/// shows `rows` of the `scrolled` lines between them, from the `top`-th on;
/// `above` lines are cut above the window and `below` under it, each cut
/// shown by one "more" line when `marks` is set. The header and the footer
/// stay. A body that fits is drawn whole (`top` 0, nothing cut).
struct BodyWindow {
  int head = 0;
  int tail = 0;
  int scrolled = 0;
  int top = 0;
  int rows = 0;
  int above = 0;
  int below = 0;
  /// The cuts are shown as "more" lines (not on a terminal too short for them).
  bool marks = false;
  /// The terminal row of body line 0 (3 below the header; less only when
  /// even one body row does not fit and the terminal shows the frame's
  /// bottom rows).
  int screenRow = 3;

  /// Something is cut: the keys and the wheel can move the window.
  bool scrolls() const { return above > 0 || below > 0; }
  /// The "more" line above and below the window (0 or 1 each).
  int upMark() const { return marks && above > 0 ? 1 : 0; }
  int downMark() const { return marks && below > 0 ? 1 : 0; }
  /// The terminal row on which body line `line` is drawn; -1 when it is not.
  int rowOf(int line) const;
};

/// One key of a view's key table: what the key does, the hint the footer
/// names it by and what the shortcut overlay says of it. A view that keeps
/// its keys in a table takes them, hints them and explains them from it, so
/// the three cannot drift apart.
struct KeyRow {
  /// The key as the footer names it ("←/→", "enter", "1–4", "click").
  std::string hint;
  /// The footer's word for it.
  std::string word;
  /// What the overlay says it does.
  std::string help;
  /// The key texts it takes, each as the key dispatch sees it; none for the
  /// mouse.
  std::vector<std::string> keys;
  /// What a key of `keys` does.
  KeyFn act;
  /// The footer names it; else only the overlay does (keys the footer
  /// covers with another hint, such as the page keys of a menu).
  bool footer = true;
  /// The overlay's name for the key when it is not `hint`.
  std::string cap;
};
using KeyTable = std::vector<KeyRow>;

/// The row of `table` that takes `key`; nullptr when none does.
const KeyRow* keyRowFor(const KeyTable& table, const std::string& key);
/// The footer hints of `table`: its footer rows in order, then the "?" and
/// "q" pair.
Hints hintsOf(const KeyTable& table);

/// The home view at the top of the menu stack when the terminal is wide:
/// the dashboard and its group menus. Without it the numbered menu is the
/// home view at every width.
/// What the home view keeps on one model from one call to the next, by the
/// steps of the loop: the handling of one message, the settling of the
/// window after it, and each frame drawn. Within a step the home view reads
/// the state files once; outside every step (a direct call) it reads them
/// at every use. `data` is the home view's own record; a copy of the model
/// copies it.
struct HomeMemo {
  long step = 0;  ///< the steps begun so far
  int open = 0;   ///< the steps open now
  std::any data;
};

/// One step of the loop on `memo` while it lives; a step begun inside
/// another is part of that one.
class HomeStep {
 public:
  explicit HomeStep(HomeMemo& memo) : memo_(memo) {
    if (memo_.open++ == 0) memo_.step++;
  }
  ~HomeStep() { memo_.open--; }
  HomeStep(const HomeStep&) = delete;
  HomeStep& operator=(const HomeStep&) = delete;

 private:
  HomeMemo& memo_;
};

struct Home {
  /// The largest first line of the dashboard's viewport (0 when it fits).
  std::function<int(const Model&)> maxScroll;
  RenderFn dashboard;
  RenderFn groupMenu;
  KeyFn dashboardKeys;
  KeyFn groupKeys;
  std::function<uikit::term::Cmd(Model&, const uikit::term::MouseClickMsg&)> click;
  std::function<void(Model&, const uikit::term::MouseMotionMsg&)> motion;
  /// The shape of the group menu's body: its kept title lines and its
  /// cursor row, which the frame keeps in view (none: drawn from its first
  /// line, nothing kept).
  std::function<BodyShape(const Model&)> groupShape;
  /// The keys of the home view shown now (the group menu when one is open,
  /// else the dashboard): the footer's hints and the overlay's rows come
  /// from it, as `dashboardKeys` and `groupKeys` take the keys by it. None:
  /// the footer names tabs, move, open, click and, when it scrolls, the
  /// scroll keys.
  std::function<KeyTable(const Model&)> keyTable;
  /// The overlay's heading for the view shown now ("Dashboard, Home tab").
  std::function<std::string(const Model&)> viewName;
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

  /// A set whose screens are made by `make` (and registered as `Build` does)
  /// the first time anything but `anyOpen` and `home` is asked of it; until
  /// then `open` tells whether one of them is open, from the model alone.
  /// The interface at rest, with no screen open, runs none of the screens'
  /// code and keeps none of their hooks.
  static std::shared_ptr<const ScreenSet> Lazy(std::function<std::vector<Screen>()> make, Flag open,
                                               std::optional<Home> home);

  /// Whether any registered screen is open; makes no screen.
  bool anyOpen(const Model& m) const;
  /// Whether the screens are made: always for a set from `Build`, for a
  /// `Lazy` one once something needed them.
  bool made() const;

  /// Screens in each order (only those with the hook the order needs:
  /// `keys` order holds every screen, render order those with `render`,
  /// footer order those with `footer`).
  const std::vector<const Screen*>& byKeyOrder() const { return registry().keys_; }
  const std::vector<const Screen*>& byRenderOrder() const { return registry().render_; }
  const std::vector<const Screen*>& byFooterOrder() const { return registry().footer_; }
  const std::vector<const TextInput*>& inputs() const { return registry().inputs_; }
  /// Every registered screen, in registration order.
  const std::vector<Screen>& all() const { return registry().screens_; }

  /// The screen that serves `action`; nullptr when none does.
  const Screen* forAction(const std::string& action) const;
  /// The hook for a message of dynamic type `type`; nullptr when none.
  const MessageHook* forMessage(std::type_index type) const;

  const Home* home() const { return home_ ? &*home_ : nullptr; }

 private:
  /// The set that holds the screens: this one, or the one a lazy set made.
  const ScreenSet& registry() const;

  std::vector<Screen> screens_;
  std::optional<Home> home_;
  std::vector<const Screen*> keys_;
  std::vector<const Screen*> render_;
  std::vector<const Screen*> footer_;
  std::vector<const TextInput*> inputs_;

  // A lazy set: how its screens are made and told open, and the set made.
  std::function<std::vector<Screen>()> make_;
  Flag open_;
  mutable std::once_flag once_;
  mutable std::shared_ptr<const ScreenSet> made_;
  mutable std::atomic<bool> isMade_{false};
};

/// The screens of this build, each made by its own file.
std::vector<Screen> screenList();
/// Whether a screen of `screenList()` is open, read from the model's fields
/// without making any screen.
bool anyScreenOpen(const Model& m);
/// The home view of this build; none gives the numbered menu at every width.
std::optional<Home> homeView();
/// `screenList()` and `homeView()` registered, built once; the screens are
/// made when first needed (`ScreenSet::Lazy`).
std::shared_ptr<const ScreenSet> DefaultScreens();

}  // namespace varnex::frontend
