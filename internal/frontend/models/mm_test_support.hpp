#pragma once

// The model manager's tests: a temp home with a state root (profiles, the
// active marker) and a model root of local model folders, a model of this
// build on it, and the card as plain text with its tone.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/models/mm.hpp"
#include "internal/frontend/models/mm_views.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "uikit/style/text.hpp"

namespace varnex::frontend::testing {

/// A host with two B70 cards, for the tested built-in models.
inline installer::HWFacts DualB70() {
  installer::HWFacts hw;
  hw.B70Count = 2;
  hw.XPUCount = 2;
  hw.Class = installer::HWClass(installer::kHWClassDualB70);
  hw.DefaultTPSize = 2;
  return hw;
}

class MMHome {
 public:
  const std::string& path() const { return s.Home(); }
  /// The default model root: "varnex-models" under the home.
  std::string root() const { return s.Home() + "/varnex-models"; }
  /// A path under the model root.
  std::string model(const std::string& slug) const { return root() + "/" + slug; }
  /// containerd's and Docker's configurations for the deletions: files of
  /// the home where nothing is.
  std::string noContainerdConfig() const { return s.Home() + "/no-etc/containerd/config.toml"; }
  std::string noDockerConfig() const { return s.Home() + "/no-etc/docker/daemon.json"; }

  /// A model of this build on the home, `width` columns wide. Docker's and
  /// containerd's configurations, which the deletions read, are files of the
  /// home that do not exist, never the host's.
  Model at(int width = 120) const {
    Model m = NewWithConfig(config::Config{});
    m.homeDir = s.Home();
    m.instHostRoots.ContainerdConfig = noContainerdConfig();
    m.instHostRoots.DockerConfig = noDockerConfig();
    m.width = width;
    m.height = 60;
    return m;
  }

  /// A local model folder: complete files (config, tokenizer, one shard)
  /// unless `complete` is false, and a "model.json" naming `repo` unless
  /// `repo` is empty. Neither leaves the folder empty, as a download that
  /// failed before its first file does.
  std::string writeModel(const std::string& slug, const std::string& repo = "",
                         bool complete = true, const std::string& revision = "main") const {
    const std::string dir = model(slug);
    EXPECT_TRUE(sys::MkdirAll(dir, 0755).ok()) << dir;
    if (complete) {
      write(dir + "/config.json", "{}");
      write(dir + "/tokenizer.json", "{}");
      write(dir + "/model.safetensors", "weights");
    }
    if (!repo.empty()) {
      write(dir + "/model.json", "{\"repo_id\": \"" + repo + "\", \"revision\": \"" + revision +
                                     "\", \"status\": \"complete\"}\n");
    }
    return dir;
  }

  static void write(const std::string& path, const std::string& content) {
    (void)sys::MkdirAll(sys::DirName(path), 0755);
    auto r = sys::WriteFileAtomic(path, content, 0644);
    ASSERT_TRUE(r.ok()) << path;
  }

  runtimeops::testfakes::StateFixture s;
};

/// Opens the model manager for `action` as the menus do.
inline void Activate(Model& m, const std::string& action) {
  item it;
  it.action = action;
  (void)m.activateItem(it);
}

/// Presses each key through the core's router (text inputs, "?", "q", the
/// screen).
inline void Press(Model& m, std::initializer_list<std::string> keys) {
  for (const auto& k : keys) (void)m.handleKey(k);
}

/// Types `text` one character at a time.
inline void Type(Model& m, const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    size_t len = 0;
    sys::DecodeRune(text, i, &len);
    (void)m.handleKey(text.substr(i, len));
    i += len;
  }
}

/// The screen's card as plain lines.
inline std::vector<std::string> PlainCard(const Model& m) {
  std::vector<std::string> out;
  for (const auto& l : renderModelManager(m, m.width)) {
    for (auto& piece : sys::Split(uikit::style::StripEscapes(l), "\n")) out.push_back(piece);
  }
  return out;
}

/// The body rows of the card: the text between "│ " and " │", right blanks
/// dropped.
inline std::vector<std::string> CardRows(const Model& m) {
  std::vector<std::string> out;
  for (const auto& l : PlainCard(m)) {
    if (l.rfind("│", 0) != 0) continue;
    std::string row = l.substr(std::string("│ ").size());
    const std::string tail = " │";
    if (row.size() >= tail.size() &&
        row.compare(row.size() - tail.size(), tail.size(), tail) == 0) {
      row.resize(row.size() - tail.size());
    }
    while (!row.empty() && row.back() == ' ') row.pop_back();
    out.push_back(row);
  }
  return out;
}

/// The card's text, one row a line.
inline std::string CardText(const Model& m) { return sys::Join(CardRows(m), "\n"); }

/// The tone label on the card's top border: "ok", "warn", "bad" or "".
inline std::string CardTone(const Model& m) {
  const auto lines = PlainCard(m);
  if (lines.empty()) return "";
  for (const char* t : {"ok", "warn", "bad"}) {
    if (lines[0].find(std::string(" ") + t + " ") != std::string::npos) return t;
  }
  return "";
}

/// True when the card holds `text` on one row.
inline ::testing::AssertionResult Shows(const Model& m, const std::string& text) {
  const std::string card = CardText(m);
  if (card.find(text) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no \"" << text << "\" in\n" << card;
}

}  // namespace varnex::frontend::testing
