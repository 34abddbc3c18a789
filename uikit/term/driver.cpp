/*
 * Runs a model without a terminal, and turns styled text into cells. Messages from callers,
 * decoded input, commands and timers all go through one queue, which `Drain` empties one message
 * at a time, passing each command that Update returns to `Run`. `Run` never calls Update itself:
 * it only queues messages, stores timers or sets the quit flag, so its callers must drain
 * afterwards. Time is a plain value that `Advance` moves, and once `quit_` is set nothing more is
 * delivered.
 */
#include "uikit/term/driver.hpp"

#include <algorithm>

#include "internal/sys/text.hpp"
#include "uikit/style/text.hpp"

namespace uikit::term {
namespace {

// The styling in force at a point in the text. It lasts across characters and line breaks until a
// later SGR changes it; a default `Pen` is unstyled.
struct Pen {
  style::Color fg;
  style::Color bg;
  bool bold = false;
};

// Applies one SGR parameter list ("1;38;2;255;191;0") to the pen.
void ApplySgr(std::string_view params, Pen& pen) {
  std::vector<int> p;
  int v = 0;
  for (char c : params) {
    if (c == ';' || c == ':') {
      p.push_back(v);
      v = 0;
    } else if (c >= '0' && c <= '9') {
      v = v * 10 + (c - '0');
    }
  }
  // The last number has no separator after it. An empty list also ends up here as a single 0, so
  // "\x1b[m" resets the pen just as "\x1b[0m" does.
  p.push_back(v);
  for (size_t i = 0; i < p.size(); ++i) {
    switch (p[i]) {
      case 0:
        pen = Pen{};
        break;
      case 1:
        pen.bold = true;
        break;
      case 22:
        pen.bold = false;
        break;
      case 39:
        pen.fg = {};
        break;
      case 49:
        pen.bg = {};
        break;
      case 38:
      case 48: {
        if (i + 1 < p.size() && p[i + 1] == 2 && i + 4 < p.size()) {
          style::Color c{static_cast<uint8_t>(p[i + 2]), static_cast<uint8_t>(p[i + 3]),
                         static_cast<uint8_t>(p[i + 4]), true};
          (p[i] == 38 ? pen.fg : pen.bg) = c;
          // Steps over the mode and the three colour values, which would otherwise be read as
          // codes of their own: in "38;2;255;191;0" the final 0 would reset the pen.
          i += 4;
        } else if (i + 1 < p.size() && p[i + 1] == 5) {
          i += 2;  // indexed colours are not written by this layer
        }
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace

std::vector<std::vector<Cell>> ParseCells(std::string_view content) {
  std::vector<std::vector<Cell>> rows(1);
  Pen pen;
  for (size_t i = 0; i < content.size();) {
    const char c = content[i];
    if (c == '\n') {
      rows.emplace_back();
      ++i;
      continue;
    }
    if (c == '\x1b') {
      const size_t n = style::EscapeLength(content, i);
      std::string_view seq = content.substr(i, n);
      // The shortest SGR is "\x1b[m", three bytes. Cutting two bytes in front and one behind
      // leaves the parameters: "\x1b[1m" gives "1".
      if (seq.size() >= 3 && seq[1] == '[' && seq.back() == 'm') {
        ApplySgr(seq.substr(2, seq.size() - 3), pen);
      }
      i += n;
      continue;
    }
    size_t len = 0;
    const char32_t r = varnex::sys::DecodeRune(content, i, &len);
    const std::string ch(content.substr(i, len));
    i += len;
    const int w = style::RuneWidth(r);
    auto& row = rows.back();
    if (w == 0) {
      // A zero-width character joins the text of the row's last cell and is dropped at the start
      // of a row. The range test keeps out control characters: those below 0x20 and 0x7f to 0x9f.
      if (!row.empty() && r >= 0x20 && (r < 0x7f || r >= 0xa0)) row.back().ch += ch;
      continue;
    }
    row.push_back(Cell{ch, pen.fg, pen.bg, pen.bold});
    // The empty second cell keeps a cell's index equal to its screen column.
    if (w == 2) row.push_back(Cell{"", pen.fg, pen.bg, pen.bold});
  }
  return rows;
}

void Driver::Init() {
  if (quit_) return;
  Run(model_.Init());
  Drain();
}

void Driver::Resize(int width, int height) { Send(WindowSizeMsg{width, height}); }

void Driver::Send(const Msg& msg) {
  if (quit_) return;
  queue_.push_back(msg);
  Drain();
}

void Driver::Input(std::string_view bytes) {
  if (quit_) return;
  auto events = decoder_.Feed(bytes, now_);
  // Nothing stays held between calls, so an ESC in one call and "[A" in the next do not make an up
  // key. All events are queued before the drain, so messages from their commands come after them.
  auto rest = decoder_.FlushNow();
  events.insert(events.end(), rest.begin(), rest.end());
  for (const auto& ev : events) queue_.push_back(ToMsg(ev));
  Drain();
}

void Driver::Advance(Clock::duration d) {
  const auto until = now_ + d;
  while (!quit_) {
    // The earliest timer due by `until`, the first started among equals.
    auto it = std::min_element(timers_.begin(), timers_.end(),
                               [](const auto& a, const auto& b) { return a.at < b.at; });
    if (it == timers_.end() || it->at > until) break;
    // The clock stands at the timer's own due time while its message is handled, so a tick that
    // re-arms itself counts from there: a 1 s tick fires three times in `Advance(3s)`. The command
    // is copied out first because `erase` invalidates `it`.
    now_ = it->at;
    Cmd cmd = it->cmd;
    timers_.erase(it);
    Msg msg = cmd.TickMessage(now_);
    if (msg.has_value()) queue_.push_back(std::move(msg));
    Drain();
  }
  if (now_ < until) now_ = until;
}

void Driver::Run(const Cmd& cmd) {
  switch (cmd.kind()) {
    case Cmd::Kind::kNone:
      return;
    case Cmd::Kind::kRun: {
      Msg msg = cmd.run()();
      if (msg.has_value()) queue_.push_back(std::move(msg));
      return;
    }
    case Cmd::Kind::kBatch:
      // A quit within a batch does not stop the commands after it; they still run, but `Drain`
      // discards their messages.
      for (const auto& c : cmd.batch()) Run(c);
      return;
    case Cmd::Kind::kTick:
      timers_.push_back({now_ + cmd.tick_after(), cmd});
      return;
    case Cmd::Kind::kQuit:
      quit_ = true;
      return;
    case Cmd::Kind::kExec: {
      execs_.push_back(cmd.exec_argv());
      const std::string err = exec_handler_ ? exec_handler_(cmd.exec_argv()) : "";
      Msg msg = cmd.ExecMessage(err);
      if (msg.has_value()) queue_.push_back(std::move(msg));
      return;
    }
  }
}

// Messages that commands add on the way are delivered in the same call, so this returns only once
// the model's commands stop producing them, or on quit.
void Driver::Drain() {
  while (!queue_.empty() && !quit_) {
    Msg msg = std::move(queue_.front());
    queue_.pop_front();
    Run(model_.Update(msg));
  }
  if (quit_) queue_.clear();
}

std::string Driver::Text() const { return style::StripEscapes(frame().content); }

}  // namespace uikit::term
