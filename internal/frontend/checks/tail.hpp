#pragma once

// The server log tail: the last lines of "logs/current.log" (or of another
// log a screen opens it on), read on the interface loop when the screen opens
// and on every "r", 200 lines and 256 KiB from the end of the file at a time.
// The frame windows the lines, newest first in view; PgUp at the top reads
// the lines before them, a step at a time, up to `kTailMaxLines`.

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
  int64_t from = 0;                ///< file offset where the first kept line (or the read) begins
  int64_t to = 0;                  ///< the file's size when it was read

  bool operator==(const tailData&) const = default;
};

/// The most log lines the tail keeps when reading further back.
inline constexpr int kTailMaxLines = 10000;

/// Reads at most `byteLimit` bytes from the end of `path` and keeps at most
/// `lineLimit` lines (a limit of 0 or below means none), each as
/// installer::OutsideLineMask shows it: each with the line before it (the
/// first kept one too), so a token split over two lines shows no part.
tailData readTail(const std::string& path, int lineLimit, int64_t byteLimit);
/// The same for the part of `path` that ends at offset `end`, a line start
/// (a previous read's `from`): the lines before it. An `end` past the size
/// reads up to the size.
tailData readTailBefore(const std::string& path, int64_t end, int lineLimit, int64_t byteLimit);
/// The log the tail shows: `tailLog` when set, else "logs/current.log"
/// under the state root of the model's home.
std::string tailLogPath(const Model& m);
/// Opens the tail on the server's current log.
void openTail(Model& m);
/// Opens the tail on the log at `path` (over the screen that asks for it,
/// which is shown again when the tail closes).
void openTailFor(Model& m, const std::string& path);
/// Adds the lines before the first one kept (the whole log again when the
/// file shrank meanwhile). Returns how many lines now stand before the line
/// that was first; 0 when there was nothing to read.
int readTailFurtherBack(Model& m);
uikit::term::Cmd handleTailKey(Model& m, const std::string& key);
Lines renderTail(const Model& m, int width);
/// The tail's body, shown from its end.
Body tailBody(const Model& m, int width);

Screen tailScreen();

}  // namespace varnex::frontend
