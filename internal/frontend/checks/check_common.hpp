#pragma once

// What the one-shot check screens share: the card they draw, the texts of
// durations, response bodies and PCIe links, and the wiring of a screen that
// runs one command and shows its result.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/frontend/core/model.hpp"
#include "internal/probe/pcie.hpp"

namespace varnex::frontend {

/// A check card: `title`, the body lines joined by line feeds, drawn as wide
/// as the terminal but at most `maxWidth` columns, in the model's theme.
Lines checkCard(const Model& m, int width, int maxWidth, const std::string& title,
                const Lines& body, int tone);

/// The server the open check asks (`Model::checkEndpoint`), or the program's
/// port before one was taken.
ServerEndpoint shownEndpoint(const Model& m);

/// The label of `action` in the registry (the title of its screen's card).
std::string actionLabel(const Model& m, const std::string& action);

/// A duration rounded to the millisecond in the compact unit form: 0s,
/// 250ms, 1.5s, 1m2.25s, 1h0m0s.
std::string durationText(std::chrono::nanoseconds d);

/// The lines of a command output or response body: trailing line feeds
/// removed, each line indented by two blanks; more than `max` lines keep the
/// first `max` and add "  …(truncated)". The text is made safe to draw.
Lines bodyLines(std::string_view text, int max);
/// `bodyLines` with the probe screens' cap of 12 lines.
Lines probeBodyLines(std::string_view text);

/// True when `s` is not empty and holds only the digits 0-9.
bool isAllASCIIDigits(std::string_view s);
/// The link speed, a blank and the width ("x16" for a plain number); a part
/// that could not be read is named as unknown once ("unknown (not
/// readable)" when neither could).
std::string pcieLinkText(std::string_view speed, std::string_view width);
/// The words of a PCIe verdict.
std::string pcieVerdictLabel(probe::PCIeVerdict v);
/// The status words of one card: its verdict's, an unknown one naming what
/// was missing (the root port, or the link's speed).
std::string pcieDeviceStatus(const probe::PCIeDevice& d);
/// One line for the last check, short enough for a fact row: "OK (Gen5) on
/// 2 card(s)", "WARN — card 1 Gen4", "no cards reported" or "check failed:
/// " and the error.
std::string pcieCheckSummary(const probe::PCIeStatus& s);
/// The outcome of a statistics run in one line for the Hardware tab: the
/// discovery's error, "no cards reported", or how many cards answered.
std::string xpuCheckSummary(const probe::XPUStats& s);
/// The memory in use each card reported ("GPU Memory Used (MiB)"), as
/// "card 0: 1024 MiB, card 1: 980 MiB"; "" when no card reported it.
std::string xpuMemorySummary(const probe::XPUStats& s);

/// The parts of a screen that runs one command and shows its result: its
/// open and running flags, how it clears its result and the command that
/// (re)runs it. `screen` gets the keys, footer and opening of such a screen.
struct OneShot {
  std::string name;
  std::string action;
  bool Model::*active;
  bool Model::*running;
  std::function<void(Model&)> clear;
  /// Builds the command; it may note in the model what the command asks
  /// (the endpoint checks keep the server they probe).
  std::function<uikit::term::Cmd(Model&)> command;
};

/// A `Screen` for `o` (open while its flag holds: its line in the screen
/// table names the same flag); "r" reruns when nothing runs,
/// "esc"/"backspace" close it also while a command runs; the one-shot footer;
/// opening sets both flags, clears the result and returns the command.
/// `render` and `messages` are left to the caller.
Screen oneShotScreen(const OneShot& o);

/// Stores a result message of type `T` while the screen is open: `store`
/// copies it into the model and the running flag is cleared; a message that
/// arrives after the screen closed is dropped.
template <class T>
MessageHook storeWhileOpen(bool Model::*active, bool Model::*running,
                           std::function<void(Model&, const T&)> store) {
  return OnMessage<T>([active, running, store](Model& m, const T& msg) {
    if (!(m.*active)) return uikit::term::Cmd{};
    store(m, msg);
    m.*running = false;
    return uikit::term::Cmd{};
  });
}

}  // namespace varnex::frontend
