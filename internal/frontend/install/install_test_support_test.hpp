#pragma once

// Shared by the installer screens' tests: the check screens' card readers
// and model, a command run for its message, and the lines under a heading.

#include <string>
#include <vector>

#include "internal/frontend/checks/checks_test_support_test.hpp"

namespace varnex::frontend::insttest {

using testing::CardBody;
using testing::FirstWidth;
using testing::Shows;

inline Model InstModel(int width = 120, int height = 40) {
  return testing::CheckModel(width, height);
}

/// Runs a command and returns its message (nullopt for none).
inline uikit::term::Msg RunCmd(const uikit::term::Cmd& c) { return c.run()(); }

/// The lines after the line `heading` up to the next blank one (none
/// without that line).
inline std::vector<std::string> section(const std::vector<std::string>& body,
                                        const std::string& heading) {
  std::vector<std::string> out;
  bool in = false;
  for (const auto& l : body) {
    if (l == heading) {
      in = true;
      continue;
    }
    if (in && l.empty()) break;
    if (in) out.push_back(l);
  }
  return out;
}

}  // namespace varnex::frontend::insttest
