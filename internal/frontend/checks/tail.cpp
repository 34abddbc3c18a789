#include "internal/frontend/checks/tail.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "internal/frontend/core/screen_helpers.hpp"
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

tailData readTail(const std::string& path, int lineLimit, int64_t byteLimit) {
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
  if (size <= 0) {
    out.empty = true;
    return out;
  }
  int64_t start = 0;
  if (byteLimit > 0 && byteLimit < size) {
    start = size - byteLimit;
    out.more = true;
  }
  std::string chunk(static_cast<size_t>(size - start), '\0');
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
  if (start > 0) {
    // The first line began before the chunk.
    if (auto nl = text.find('\n'); nl != std::string_view::npos) text.remove_prefix(nl + 1);
  }
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (text.empty()) {
    out.empty = true;
    return out;
  }
  std::vector<std::string> lines = sys::Split(text, "\n");
  for (auto& l : lines) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
  }
  if (lineLimit > 0 && static_cast<int>(lines.size()) > lineLimit) {
    lines.erase(lines.begin(), lines.end() - lineLimit);
    out.more = true;
  }
  out.lines = std::move(lines);
  return out;
}

int tailBodyBudget(int height) {
  if (height <= 0) return 0;
  return std::max(height - 18, 5);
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

uikit::term::Cmd handleTailKey(Model& m, const std::string& key) {
  if (key == "r") {
    m.tailData = std::make_shared<const tailData>(readTail(tailLogPath(m), kTailLines, kTailBytes));
  } else if (key == "esc" || key == "backspace") {
    m.tailActive = false;
    m.tailData.reset();
    m.tailLog.clear();
  }
  return {};
}

Lines renderTail(const Model& m, int width) {
  std::string title;
  if (auto it = m.registry.find("tail_current_log"); it != m.registry.end()) title = it->second.label;
  if (title.empty()) title = "Tail current log";
  const bool serverLog = m.tailLog.empty();
  if (!serverLog) title = "View log";
  const int cardWidth = std::min(width, 110);
  const int wrap = std::max(cardWidth - 4, 8);
  if (!m.tailData) return m.splitCard(title, "Reading the current log…", cardWidth, 0);
  const tailData& t = *m.tailData;
  Lines body = {"Log path:"};
  for (auto& l : uikit::layout::wrapValueLines(safeText(t.path), wrap, 2)) body.push_back(std::move(l));
  body.push_back("");
  int tone = 0;
  if (!t.err.empty()) {
    body.insert(body.end(), {"The current log could not be read.", "", "Error:"});
    for (auto& l : uikit::layout::wrapTextLines(safeText(t.err), wrap, 2)) body.push_back(std::move(l));
    body.push_back("");
    tone = 3;
  } else if (t.found && t.empty) {
    body.insert(body.end(), {"The current log exists but is empty.", "",
                             "No server output has been written yet.", ""});
    tone = 2;
  } else if (t.found) {
    const int budget = tailBodyBudget(m.height);
    size_t first = 0;
    bool cut = false;
    if (budget > 0 && budget < static_cast<int>(t.lines.size())) {
      first = t.lines.size() - budget;
      cut = true;
    }
    body.push_back("Showing the last " + std::to_string(t.lines.size() - first) + " line(s).");
    if (t.more || cut) body.push_back("Earlier lines exist and are not shown — press r to re-read.");
    body.push_back("");
    for (size_t i = first; i < t.lines.size(); i++) body.push_back("  " + safeText(t.lines[i]));
    body.push_back("");
  } else if (serverLog) {
    body.insert(body.end(), {"No current log yet.", "",
                             "Start / load a model first; the running server",
                             "writes its output to this file.", ""});
    tone = 2;
  } else {
    body.insert(body.end(), {"The log file was not found.", ""});
    tone = 2;
  }
  body.insert(body.end(), {"Press r to refresh.", "Press esc to return."});
  return m.splitCard(title, sys::Join(body, "\n"), cardWidth, tone);
}

Screen tailScreen() {
  Screen s;
  s.name = "tail";
  s.open = [](const Model& m) { return m.tailActive; };
  s.keys = handleTailKey;
  s.render = renderTail;
  s.footer = [](const Model&) { return withPair({{"r", "refresh"}, {"esc", "back"}}); };
  s.actions = {"tail_current_log"};
  s.activate = [](Model& m, const std::string&) {
    openTail(m);
    return uikit::term::Cmd{};
  };
  return s;
}

}  // namespace varnex::frontend
