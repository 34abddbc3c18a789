#include "internal/frontend/checks/tail.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "internal/frontend/core/screen_helpers.hpp"
#include "internal/installer/launch/token_shape.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/error.hpp"
#include "internal/sys/text.hpp"
#include "uikit/layout/lines.hpp"

namespace varnex::frontend {

namespace {

constexpr int kTailLines = 200;
constexpr int64_t kTailBytes = 256 * 1024;

std::string errnoText(const char* op, const std::string& path) {
  return sys::Error::FromErrno(errno, std::string(op) + " " + path).message();
}

}  // namespace

namespace {

// Reads the part of the file that ends at `end` (-1: its end). Read from the
// file's end, every trailing line feed goes; read up to a line start, only
// the one that ends the line before it.
tailData readRange(const std::string& path, int64_t end, int lineLimit, int64_t byteLimit) {
  tailData out;
  out.path = path;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) out.err = errnoText("open", path);
    return out;
  }
  out.found = true;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    out.err = errnoText("stat", path);
    return out;
  }
  if (S_ISDIR(st.st_mode)) {
    out.err = "log path is a directory, not a file";
    return out;
  }
  const int64_t size = st.st_size;
  const int64_t stop = end < 0 ? size : std::min(end, size);
  out.to = size;
  if (stop <= 0) {
    out.empty = true;
    return out;
  }
  int64_t start = 0;
  if (byteLimit > 0 && byteLimit < stop) {
    start = stop - byteLimit;
    out.more = true;
  }
  out.from = start;
  std::string chunk(static_cast<size_t>(stop - start), '\0');
  size_t got = 0;
  while (got < chunk.size()) {
    const ssize_t n = ::pread(fd, chunk.data() + got, chunk.size() - got, start + got);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.err = errnoText("read", path);
      return out;
    }
    if (n == 0) break;  // the file shrank meanwhile: what was read stands
    got += static_cast<size_t>(n);
  }
  chunk.resize(got);
  std::string_view text = chunk;
  int64_t base = start;
  if (start > 0) {
    // The first line began before the chunk.
    if (auto nl = text.find('\n'); nl != std::string_view::npos) {
      text.remove_prefix(nl + 1);
      base += static_cast<int64_t>(nl + 1);
    }
  }
  out.from = base;
  if (end < 0) {
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  } else if (!text.empty() && text.back() == '\n') {
    text.remove_suffix(1);
  }
  if (text.empty()) {
    out.empty = true;
    return out;
  }
  std::vector<std::string> lines;
  std::vector<int64_t> starts;
  for (size_t at = 0;;) {
    const size_t nl = text.find('\n', at);
    starts.push_back(base + static_cast<int64_t>(at));
    std::string line(
        text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  // The lines kept, and the one before them when there is one: a token
  // that a line break split shows its end on the first line kept.
  size_t drop = 0;
  if (lineLimit > 0 && static_cast<int>(lines.size()) > lineLimit) {
    drop = lines.size() - static_cast<size_t>(lineLimit);
    out.from = starts[drop];
    out.more = true;
  }
  // A log is the server's output: it may print a token the program no
  // longer knows, or one over two lines. Each line is masked with the ones
  // beside it; only the lines kept are looked at.
  const std::string before = drop > 0 ? lines[drop - 1] : std::string();
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(drop));
  out.lines = installer::MaskOutsideLines(lines, before);
  return out;
}

// The card's lines and the index of the first log line among them (-1 when
// no log line is drawn).
Lines tailLines(const Model& m, int wrap, int* firstLog) {
  const bool serverLog = m.tailLog.empty();
  if (firstLog) *firstLog = -1;
  const tailData& t = *m.tailData;
  Lines body = {"Log path:"};
  for (auto& l : uikit::layout::wrapValueLines(safeText(t.path), wrap, 2))
    body.push_back(std::move(l));
  body.push_back("");
  if (!t.err.empty()) {
    body.insert(body.end(), {"The current log could not be read.", "", "Error:"});
    for (auto& l : uikit::layout::wrapTextLines(safeText(t.err), wrap, 2))
      body.push_back(std::move(l));
    body.push_back("");
  } else if (t.found && t.lines.empty()) {
    body.insert(body.end(), {"The current log exists but is empty.", "",
                             "No server output has been written yet.", ""});
  } else if (t.found) {
    const std::string n = std::to_string(t.lines.size());
    std::string said;
    if (!t.more) {
      said = t.from > 0 ? "The last " + n + " line(s) of the log."
                        : "All " + n + " line(s) of the log.";
    } else if (static_cast<int>(t.lines.size()) < kTailMaxLines) {
      said = "The last " + n +
             " line(s) of the log. Earlier lines exist: PgUp at the top reads further back.";
    } else {
      said = "The last " + n +
             " line(s) of the log, as many as this view keeps. Earlier lines are only in the file.";
    }
    // The window opens on the newest lines: what was read is said below them.
    if (firstLog) *firstLog = static_cast<int>(body.size());
    for (const auto& l : t.lines) body.push_back("  " + safeText(l));
    body.push_back("");
    for (auto& l : uikit::layout::wrapTextLines(said, wrap, 0)) body.push_back(std::move(l));
    body.push_back("");
  } else if (serverLog) {
    body.insert(body.end(),
                {"No current log yet.", "", "Start / load a model first; the running server",
                 "writes its output to this file.", ""});
  } else {
    body.insert(body.end(), {"The log file was not found.", ""});
  }
  body.insert(body.end(), {"Press r to refresh.", "Press esc to return."});
  return body;
}

int tailTone(const tailData& t) {
  if (!t.err.empty()) return 3;
  if (!t.found || t.lines.empty()) return 2;
  return 0;
}

std::string tailTitle(const Model& m) {
  if (!m.tailLog.empty()) return "View log";
  if (auto it = m.registry.find("tail_current_log");
      it != m.registry.end() && !it->second.label.empty()) {
    return it->second.label;
  }
  return "Tail current log";
}

int tailCardWidth(int width) { return std::min(width, 110); }
int tailWrap(int width) { return std::max(tailCardWidth(width) - 4, 8); }

// Reads further back and moves the window so that the line that was first
// stands `rowsBelow` rows under the window's top (-1: on the last row of the
// window the frame then draws). Returns whether the lines changed.
bool showFurtherBack(Model& m, int rowsBelow) {
  const auto before = m.tailData;
  const int added = readTailFurtherBack(m);
  if (added <= 0) return m.tailData != before;
  if (rowsBelow < 0) {
    m.bodyScroll = 0;
    rowsBelow = std::max(1, m.drawnWindow().rows - 2);
  }
  int firstLog = -1;
  (void)tailLines(m, tailWrap(m.width), &firstLog);
  m.bodyScroll = std::max(0, firstLog + added - rowsBelow);
  return true;
}

}  // namespace

tailData readTail(const std::string& path, int lineLimit, int64_t byteLimit) {
  return readRange(path, -1, lineLimit, byteLimit);
}

tailData readTailBefore(const std::string& path, int64_t end, int lineLimit, int64_t byteLimit) {
  return readRange(path, std::max<int64_t>(end, 0), lineLimit, byteLimit);
}

std::string tailLogPath(const Model& m) {
  if (!m.tailLog.empty()) return m.tailLog;
  return installer::ResolveWith(m.resolveHome(), "", "").CurrentLog();
}

void openTail(Model& m) { openTailFor(m, ""); }

void openTailFor(Model& m, const std::string& path) {
  m.tailActive = true;
  m.tailLog = path;
  m.tailData = std::make_shared<const tailData>(readTail(tailLogPath(m), kTailLines, kTailBytes));
}

int readTailFurtherBack(Model& m) {
  if (!m.tailData) return 0;
  const tailData& t = *m.tailData;
  const int kept = static_cast<int>(t.lines.size());
  if (!t.found || !t.err.empty() || !t.more || kept >= kTailMaxLines) return 0;
  tailData back =
      readTailBefore(t.path, t.from, std::min(kTailLines, kTailMaxLines - kept), kTailBytes);
  if (!back.err.empty() || !back.found || back.to < t.to) {
    // The file went away or was cut and written anew: what was kept is no
    // longer in it, so the tail starts again from its end.
    m.tailData = std::make_shared<const tailData>(readTail(t.path, kTailLines, kTailBytes));
    m.bodyScroll = kScrollToEnd;
    return 0;
  }
  tailData merged = t;
  merged.lines = std::move(back.lines);
  merged.lines.insert(merged.lines.end(), t.lines.begin(), t.lines.end());
  merged.from = back.from;
  merged.more = back.more;
  const int added = static_cast<int>(merged.lines.size()) - kept;
  m.tailData = std::make_shared<const tailData>(std::move(merged));
  return added;
}

uikit::term::Cmd handleTailKey(Model& m, const std::string& key) {
  if (key == "r") {
    m.tailData = std::make_shared<const tailData>(readTail(tailLogPath(m), kTailLines, kTailBytes));
    // The newest lines are at the end.
    m.bodyScroll = kScrollToEnd;
  } else if (key == "pgup") {
    // The frame takes PgUp while the lines scroll; here they fit the
    // terminal, and PgUp reads further back.
    (void)showFurtherBack(m, -1);
  } else if (key == "esc" || key == "backspace") {
    m.tailActive = false;
    m.tailData.reset();
    m.tailLog.clear();
  }
  return {};
}

Lines renderTail(const Model& m, int width) {
  const int cardWidth = tailCardWidth(width);
  if (!m.tailData) return m.splitCard(tailTitle(m), "Reading the current log…", cardWidth, 0);
  return m.splitCard(tailTitle(m), sys::Join(tailLines(m, tailWrap(width), nullptr), "\n"),
                     cardWidth, tailTone(*m.tailData));
}

Body tailBody(const Model& m, int width) {
  Body b = plainBody(renderTail(m, width));
  b.fromEnd = true;
  return b;
}

Screen tailScreen() {
  Screen s;
  s.name = "tail";
  s.keys = handleTailKey;
  s.render = renderTail;
  s.body = tailBody;
  // PgUp with the window at the top of what is read reads further back; the
  // window then shows the lines read above the line that was first.
  s.scrollKey = [](Model& m, const std::string& key) {
    if (key != "pgup") return false;
    const BodyWindow w = m.drawnWindow();
    if (w.above > 0) return false;
    // The window leaves the top: its "↑" line takes a row.
    return showFurtherBack(m, std::max(1, w.rows - 2));
  };
  s.wheel = [](Model& m, const uikit::term::MouseWheelMsg& wheel) {
    if (!m.tailActive || m.help || wheel.button != uikit::term::MouseButton::kWheelUp) return false;
    if (m.drawnWindow().above > 0) return false;
    return showFurtherBack(m, 3);
  };
  s.footer = [](const Model&) { return withPair({{"r", "refresh"}, {"esc", "back"}}); };
  s.actions = {"tail_current_log"};
  s.activate = [](Model& m, const std::string&) {
    openTail(m);
    return uikit::term::Cmd{};
  };
  return s;
}

}  // namespace varnex::frontend
