#pragma once

// Fakes and readers shared by the image screens' tests: a lister and a tag
// discoverer that answer from the test, a model with a temp home, and the
// plain text of what a screen draws.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"
#include "internal/frontend/core/test_support.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"
#include "uikit/style/text.hpp"

namespace varnex::frontend::imagetest {

using testing::Key;

class FakeLister final : public runtimeops::ImageLister {
 public:
  runtimeops::ImageListResult result;
  mutable std::atomic<int> calls{0};
  runtimeops::ImageListResult ListInstalledImages(const sys::Context&) const override {
    calls++;
    return result;
  }
};

class FakeTags final : public runtimeops::TagDiscoverer {
 public:
  runtimeops::TagDiscoveryResult result;
  mutable std::vector<std::string> repos;
  runtimeops::TagDiscoveryResult DiscoverTags(const sys::Context&,
                                              const std::string& repo) const override {
    repos.push_back(repo);
    auto r = result;
    r.Repo = repo;
    return r;
  }
};

/// A model of the built screens with its home in `home`, at `width`.
inline Model ImageModel(const std::string& home, int width = 120) {
  Model m = NewWithConfig(config::Config{});
  m.width = width;
  m.height = 60;
  m.homeDir = home;
  return m;
}

/// Keys, each through the model's router.
inline void Press(Model& m, const std::vector<std::string>& keys) {
  for (const auto& k : keys) m.Update(Key(k));
}

/// Every character of `text` as its own key.
inline void Type(Model& m, const std::string& text) {
  for (char c : text) m.Update(Key(std::string(1, c)));
}

/// The lines of a body as one text.
inline std::string Text(const Lines& body) { return sys::Join(body, "\n"); }

/// Drawn lines without their colours, split at line feeds.
inline std::vector<std::string> Plain(const Lines& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    for (auto& piece : sys::Split(uikit::style::StripEscapes(l), "\n")) out.push_back(piece);
  }
  return out;
}

/// The footer hints as "key=label" joined by blanks.
inline std::string HintText(const Hints& hints) {
  std::vector<std::string> k;
  for (const auto& c : hints) k.push_back(c.Key + "=" + c.Label);
  return sys::Join(k, " ");
}

}  // namespace varnex::frontend::imagetest
