#include "internal/installer/hostfacts/embedfs.hpp"

#include <algorithm>

#include "internal/sys/text.hpp"

namespace varnex::installer {

namespace {

// A path is usable inside the tree when it names something below the root:
// no empty, "." or ".." element and no leading or trailing slash.
bool ValidPath(std::string_view p) {
  if (p.empty()) return false;
  for (const auto& elem : sys::Split(p, "/")) {
    if (elem.empty() || elem == "." || elem == "..") return false;
  }
  return true;
}

}  // namespace

sys::Result<EmbeddedFS> EmbeddedFS::Sub(std::string_view dir) const {
  if (!ValidPath(dir)) return sys::Error("invalid folder name " + sys::Quote(dir));
  std::string prefix = prefix_ + std::string(dir) + "/";
  for (const auto& f : files_) {
    if (f.Name.starts_with(prefix)) return EmbeddedFS(files_, prefix);
  }
  return sys::Error("no embedded folder " + sys::Quote(dir));
}

sys::Result<std::string> EmbeddedFS::ReadFile(std::string_view name) const {
  if (ValidPath(name)) {
    std::string full = prefix_ + std::string(name);
    for (const auto& f : files_) {
      if (f.Name == full) return std::string(f.Data);
    }
  }
  return sys::Error("open " + std::string(name) + ": file does not exist");
}

sys::Result<std::vector<std::string>> EmbeddedFS::ReadDir() const {
  std::vector<std::string> names;
  for (const auto& f : files_) {
    if (!f.Name.starts_with(prefix_)) continue;
    std::string_view rest = f.Name.substr(prefix_.size());
    // A file deeper down shows up as the first folder on its way.
    std::string entry(rest.substr(0, rest.find('/')));
    if (entry.empty()) continue;
    if (std::find(names.begin(), names.end(), entry) == names.end()) names.push_back(entry);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace varnex::installer
