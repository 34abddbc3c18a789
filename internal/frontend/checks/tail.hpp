#pragma once

// The server log tail: the last lines of "logs/current.log", read on the
// interface loop when the screen opens and on every "r", never more than
// 200 lines and 256 KiB from the end of the file.

#include <cstdint>
#include <string>
#include <vector>

#include "internal/frontend/core/model.hpp"

namespace varnex::frontend {

/// The outcome of one read of the log.
struct tailData {
  std::string path;
  bool found = false;  ///< the file could be opened
  bool empty = false;  ///< it exists and holds nothing to show
  std::string err;     ///< why it could not be opened, examined or read
  std::vector<std::string> lines;  ///< oldest first, without line ends
  bool more = false;               ///< earlier content exists that was not kept

  bool operator==(const tailData&) const = default;
};

/// Reads at most `byteLimit` bytes from the end of `path` and keeps at most
/// `lineLimit` lines (a limit of 0 or below means none).
tailData readTail(const std::string& path, int lineLimit, int64_t byteLimit);

/// The rows of log lines a terminal of `height` rows shows; 0 means no limit.
int tailBodyBudget(int height);
/// The log the tail shows: `tailLog` when set, else "logs/current.log"
/// under the state root of the model's home.
std::string tailLogPath(const Model& m);
/// Opens the tail on the server's current log.
void openTail(Model& m);
/// Opens the tail on the log at `path` (over the screen that asks for it,
/// which is shown again when the tail closes).
void openTailFor(Model& m, const std::string& path);
uikit::term::Cmd handleTailKey(Model& m, const std::string& key);
Lines renderTail(const Model& m, int width);

Screen tailScreen();

}  // namespace varnex::frontend
