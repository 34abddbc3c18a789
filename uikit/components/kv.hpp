#pragma once

#include <string>

namespace uikit::components {

/// A key/value fact, as the dashboard pages pass their facts in lists.
struct KV {
  std::string Key;
  std::string Value;

  bool operator==(const KV&) const = default;
};

}  // namespace uikit::components
