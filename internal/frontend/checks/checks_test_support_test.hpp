#pragma once

// Shared by the check screens' tests: a model with the built screens and
// the plain text of what a screen draws.

#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"
#include "internal/sys/text.hpp"
#include "uikit/layout/layout.hpp"
#include "uikit/style/text.hpp"

namespace varnex::frontend::testing {

/// Drawn lines without their colours, split at line feeds.
inline std::vector<std::string> Plain(const Lines& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    for (auto& piece : sys::Split(uikit::style::StripEscapes(l), "\n")) out.push_back(piece);
  }
  return out;
}

/// The body rows of a card: the text between "│ " and " │", right blanks
/// dropped; the border rows are left out.
inline std::vector<std::string> CardBody(const Lines& lines) {
  std::vector<std::string> out;
  for (const auto& l : Plain(lines)) {
    if (l.rfind("│", 0) != 0) continue;
    std::string row = l.substr(std::string("│ ").size());
    const std::string tail = " │";
    if (row.size() >= tail.size() && row.compare(row.size() - tail.size(), tail.size(), tail) == 0) {
      row.resize(row.size() - tail.size());
    }
    while (!row.empty() && row.back() == ' ') row.pop_back();
    out.push_back(row);
  }
  return out;
}

/// The display width of the first line of `lines`.
inline int FirstWidth(const Lines& lines) {
  auto p = Plain(lines);
  return p.empty() ? 0 : uikit::layout::Width(p[0]);
}

/// True when some drawn line holds `text`.
inline bool Shows(const Lines& lines, const std::string& text) {
  for (const auto& l : Plain(lines)) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

inline Model CheckModel(int width = 120, int height = 40) {
  Model m = NewWithConfig(config::Config{});
  // A home that holds nothing: what the screens read of the state root
  // (the active profile's port among it) never comes from the test host.
  m.homeDir = "/nonexistent/varnex-check-tests-home";
  m.width = width;
  m.height = height;
  return m;
}

}  // namespace varnex::frontend::testing
