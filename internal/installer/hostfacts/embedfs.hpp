#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/sys/error.hpp"

namespace varnex::installer {

/// One file compiled into the program: its slash-separated path inside the
/// embedded tree and its bytes.
struct EmbeddedFile {
  std::string_view Name;
  std::string_view Data;
};

/// A read-only folder of files.
class ReadOnlyFS {
 public:
  virtual ~ReadOnlyFS() = default;
  /// The bytes of the file at `name` (slash-separated, relative to the folder);
  /// an error when there is no such file.
  virtual sys::Result<std::string> ReadFile(std::string_view name) const = 0;
  /// The names of the entries directly in the folder, in ascending byte order.
  virtual sys::Result<std::vector<std::string>> ReadDir() const = 0;
};

/// A folder over a table of embedded files, optionally narrowed to one of its
/// sub-folders. The table must outlive the folder.
class EmbeddedFS : public ReadOnlyFS {
 public:
  explicit EmbeddedFS(std::span<const EmbeddedFile> files) : files_(files) {}

  /// The sub-folder `dir` (a slash-separated path without "." or ".."
  /// elements); an error when no file lies inside it.
  sys::Result<EmbeddedFS> Sub(std::string_view dir) const;

  sys::Result<std::string> ReadFile(std::string_view name) const override;
  sys::Result<std::vector<std::string>> ReadDir() const override;

 private:
  EmbeddedFS(std::span<const EmbeddedFile> files, std::string prefix)
      : files_(files), prefix_(std::move(prefix)) {}

  std::span<const EmbeddedFile> files_;
  std::string prefix_;  // "" for the root, else the sub-folder and "/"
};

/// The built-in recipe files, named "recipes/<id>.recipe"; generated at build time.
std::span<const EmbeddedFile> EmbeddedRecipeFiles();

}  // namespace varnex::installer
