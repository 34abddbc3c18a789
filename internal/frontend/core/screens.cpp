#include "internal/frontend/core/screens.hpp"

#include <algorithm>
#include <set>

#include "internal/frontend/core/screen_helpers.hpp"

namespace varnex::frontend {

// Text inputs take a key before anything but ctrl+c, in this order.
const std::vector<std::string> kInputOrder = {
    "inst_bootstrap_confirm",  // install preview: the BOOTSTRAP word
    "inst_hardware_confirm",   // install preview: the HARDWARE word
    "cleanup_confirm",         // a cleanup tier's gate word
    "pcie_fix_sudo",           // the sudo password of the PCIe fix
    "wizard_profile_name",
    "wizard_model_root",
    "wizard_docker_root",
    "duplicate_name",
    "edit_input",
    "recipe_name",
    "img_input",
    "mm_input",
    "qs_input",
};

// The open screen that gets a key. The development stub card, which the
// core draws itself, comes after all of them in every order.
// The log tail comes before the model manager: a download's recovery card
// opens it over itself and is shown again when it closes. The install/repair
// preview comes before the install wizard for the same reason: the wizard's
// plan opens it over itself.
const std::vector<std::string> kKeyOrder = {
    "ready",       "stop",          "restart", "view",    "debug",        "pcie_fix",     "select",
    "duplicate",   "edit",          "recipe",  "tail",    "img",          "tuned_update", "mm",
    "qs",          "smoke",         "status",  "xpu",     "pcie",         "verify",       "diag",
    "inst_verify", "inst_manifest", "uninst",  "cleanup", "inst_preview", "wizard",       "probe",
};

// The screen whose body is drawn (the help overlay comes before all of
// them, the home view after).
const std::vector<std::string> kRenderOrder = {
    "ready",        "stop",   "restart",       "view",         "debug",  "select",  "duplicate",
    "edit",         "recipe", "tail",          "img",          "mm",     "qs",      "smoke",
    "status",       "xpu",    "pcie",          "pcie_fix",     "verify", "diag",    "inst_verify",
    "inst_preview", "wizard", "inst_manifest", "tuned_update", "uninst", "cleanup", "probe",
};

// The screen whose key hints the footer shows. The edit screen's hints sit
// with the other profile screens, as its keys do.
const std::vector<std::string> kFooterOrder = {
    "inst_preview",
    "wizard",
    "cleanup",
    "ready",
    "stop",
    "restart",
    "pcie_fix",
    "view",
    "debug",
    "select",
    "duplicate",
    "edit",
    "recipe",
    "tail",
    "tuned_update",
    // One-shot result screens share one hint list.
    "smoke",
    "status",
    "probe",
    "xpu",
    "pcie",
    "verify",
    "diag",
    "inst_verify",
    "inst_manifest",
    "uninst",
    "img",
    "mm",
    "qs",
};

namespace {

bool known(const std::vector<std::string>& order, const std::string& name) {
  return std::find(order.begin(), order.end(), name) != order.end();
}

template <class T>
void sortByOrder(std::vector<const T*>& list, const std::vector<std::string>& order) {
  auto rank = [&](const T* t) {
    return std::find(order.begin(), order.end(), t->name) - order.begin();
  };
  std::stable_sort(list.begin(), list.end(),
                   [&](const T* a, const T* b) { return rank(a) < rank(b); });
}

}  // namespace

std::shared_ptr<const ScreenSet> ScreenSet::Build(std::vector<Screen> screens,
                                                  std::optional<Home> home,
                                                  std::vector<std::string>* problems) {
  auto set = std::make_shared<ScreenSet>();
  std::set<std::string> names, inputs, actions;
  std::set<std::type_index> types;
  auto complain = [&](const std::string& text) {
    if (problems) problems->push_back(text);
  };
  for (auto& s : screens) {
    std::string bad;
    if (!known(kKeyOrder, s.name) || !known(kRenderOrder, s.name)) {
      bad = "screen " + s.name + " has no place in the key and frame orders";
    } else if (s.footer && !known(kFooterOrder, s.name)) {
      bad = "screen " + s.name + " has no place in the footer order";
    } else if (!s.open) {
      bad = "screen " + s.name + " has no open flag";
    } else if (names.count(s.name)) {
      bad = "screen " + s.name + " is registered twice";
    }
    for (const auto& in : s.inputs) {
      if (!bad.empty()) break;
      if (!known(kInputOrder, in.name))
        bad = "text input " + in.name + " has no place in the input order";
      else if (inputs.count(in.name))
        bad = "text input " + in.name + " is registered twice";
      else if (!in.active || !in.keys)
        bad = "text input " + in.name + " lacks its condition or keys";
    }
    for (const auto& a : s.actions) {
      if (!bad.empty()) break;
      if (actions.count(a))
        bad = "action " + a + " is served twice";
      else if (!s.activate)
        bad = "screen " + s.name + " serves " + a + " without an activation";
    }
    for (const auto& h : s.messages) {
      if (!bad.empty()) break;
      if (types.count(h.type)) bad = std::string("message ") + h.type.name() + " is handled twice";
    }
    if (!bad.empty()) {
      complain(bad);
      continue;
    }
    names.insert(s.name);
    for (const auto& in : s.inputs) inputs.insert(in.name);
    for (const auto& a : s.actions) actions.insert(a);
    for (const auto& h : s.messages) types.insert(h.type);
    set->screens_.push_back(std::move(s));
  }
  set->home_ = std::move(home);
  // The order lists point into screens_, which no longer changes.
  for (const auto& s : set->screens_) {
    set->keys_.push_back(&s);
    if (s.render || s.body) set->render_.push_back(&s);
    if (s.footer) set->footer_.push_back(&s);
    for (const auto& in : s.inputs) set->inputs_.push_back(&in);
  }
  sortByOrder(set->keys_, kKeyOrder);
  sortByOrder(set->render_, kRenderOrder);
  sortByOrder(set->footer_, kFooterOrder);
  sortByOrder(set->inputs_, kInputOrder);
  return set;
}

std::shared_ptr<const ScreenSet> ScreenSet::Lazy(std::function<std::vector<Screen>()> make,
                                                 Flag open, std::optional<Home> home) {
  auto set = std::make_shared<ScreenSet>();
  set->make_ = std::move(make);
  set->open_ = std::move(open);
  set->home_ = std::move(home);
  return set;
}

const ScreenSet& ScreenSet::registry() const {
  if (!make_) return *this;
  // The registry of a lazy set holds no home view: this set keeps it.
  std::call_once(once_, [this] {
    made_ = Build(make_(), std::nullopt);
    isMade_.store(true, std::memory_order_release);
  });
  return *made_;
}

bool ScreenSet::made() const { return !make_ || isMade_.load(std::memory_order_acquire); }

bool ScreenSet::anyOpen(const Model& m) const {
  if (open_) return open_(m);
  for (const auto& s : screens_) {
    if (s.open(m)) return true;
  }
  return false;
}

const Screen* ScreenSet::forAction(const std::string& action) const {
  for (const auto& s : all()) {
    if (std::find(s.actions.begin(), s.actions.end(), action) != s.actions.end()) return &s;
  }
  return nullptr;
}

const MessageHook* ScreenSet::forMessage(std::type_index type) const {
  for (const auto& s : all()) {
    for (const auto& h : s.messages) {
      if (h.type == type) return &h;
    }
  }
  return nullptr;
}

const KeyRow* keyRowFor(const KeyTable& table, const std::string& key) {
  for (const KeyRow& r : table) {
    if (std::find(r.keys.begin(), r.keys.end(), key) != r.keys.end()) return &r;
  }
  return nullptr;
}

Hints hintsOf(const KeyTable& table) {
  Hints h;
  for (const KeyRow& r : table) {
    if (r.footer) h.push_back({r.hint, r.word});
  }
  return withPair(std::move(h));
}

}  // namespace varnex::frontend
