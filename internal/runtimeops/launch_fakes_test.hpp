#pragma once

// A launch watched on a fake host: a read runner whose answers change from
// look to look, set to answer the launch watch once the start opens the
// server window; and the watches by how Docker answered their looks, with
// what a start reports for each. The back end's, the scripting API's and the
// Start screen's tests share them, so all three tell one story.

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/runtimeops/fakes_test.hpp"

namespace varnex::runtimeops::testfakes {

/// What the launch watch reads of the server window.
inline const std::string kCapturePane = "tmux capture-pane -p -J -t =vllm:=vllm-server";

/// Answers of a read runner that change from look to look: each answer of a
/// sequence serves one run of its command, the last one every run after it.
/// Takes over the runner's on_run; copies share the sequences.
class LookByLook {
 public:
  explicit LookByLook(FakeReadRunner& read) : read_(&read), seqs_(std::make_shared<Seqs>()) {
    read.on_run = [seqs = seqs_, r = read_](const std::string& text) {
      auto it = seqs->find(text);
      if (it == seqs->end() || it->second.size() <= 1) return;
      it->second.pop_front();
      r->results[text] = it->second.front();
    };
  }
  void Seq(const std::string& cmd, std::deque<sys::CmdResult> answers) const {
    read_->results[cmd] = answers.front();
    (*seqs_)[cmd] = std::move(answers);
  }

 private:
  using Seqs = std::map<std::string, std::deque<sys::CmdResult>>;
  FakeReadRunner* read_;
  std::shared_ptr<Seqs> seqs_;
};

/// Once `start` opens the server window, the watch's looks at the container
/// (the four-field "docker ps") answer `ps` and its reads of the window
/// `pane`, look by look.
inline void AnswerWatchAfterWindow(FakeStartRunner& start, const LookByLook& looks,
                                   std::deque<sys::CmdResult> ps, std::deque<sys::CmdResult> pane) {
  start.on_run = [looks, ps = std::move(ps), pane = std::move(pane)](const std::string& cmd) {
    if (!cmd.starts_with("tmux new-window")) return;
    looks.Seq(kPs4, ps);
    looks.Seq(kCapturePane, pane);
  };
}

/// One row of the container listing of the profile "test" in `state`.
inline std::string TestContainerRow(const std::string& state) {
  return "4ebb95809a97|vllm-test|" + kImage + "|" + state + "\n";
}

/// A client whose daemon stopped answering: killed at the deadline.
inline sys::CmdResult DockerHung() { return Fail(-1, "docker timed out after 15s"); }

/// The start's note of a command sent to tmux.
inline const std::string kSentToTmuxNote =
    "Start command sent to tmux vllm:vllm-server; only the active profile's runtime was started.";

/// A launch watch of the profile "test" by how Docker answered its looks at
/// the container (the window's command still running), and what the start
/// reports then.
struct LaunchWatchCase {
  const char* what;
  std::deque<sys::CmdResult> ps;  ///< Docker's answers to the looks, in order
  std::string launch;             ///< what the watch saw
  bool started;
  std::string reason;              ///< the report's Reason
  std::vector<std::string> notes;  ///< "{log}" stands for the server log

  /// How long the case is watched: a launch seen running ends it early, the
  /// others run to its end, after a look or two.
  std::chrono::milliseconds Watch() const {
    using namespace std::chrono_literals;
    return launch == "launched" ? 5s : 300ms;
  }
  /// The notes with the server log's path put in.
  std::vector<std::string> NotesFor(const std::string& log) const {
    std::vector<std::string> out;
    for (auto n : notes) {
      if (auto at = n.find("{log}"); at != std::string::npos) n.replace(at, 5, log);
      out.push_back(std::move(n));
    }
    return out;
  }
};

inline std::vector<LaunchWatchCase> LaunchWatchCases() {
  const auto unseen = [](const std::string& err) {
    return std::vector<std::string>{
        "Docker did not answer while the launch was watched (" + err +
            "), so whether the container vllm-test exists or runs is unknown; the start is not "
            "confirmed.",
        "The start command was sent to tmux vllm:vllm-server and its window was left open; "
        "check Status once Docker answers. Its output goes to {log}."};
  };
  const std::vector<std::string> not_yet = {
      kSentToTmuxNote,
      "The container vllm-test was not running yet after 300ms; it may still be starting (an "
      "image pull or a model load takes a while). Its output goes to {log}."};
  const std::vector<std::string> running = {kSentToTmuxNote, "The container vllm-test is running."};
  return {
      {"Docker silent throughout: its client killed at the deadline on every look",
       {DockerHung()},
       "unseen",
       false,
       "Docker did not answer while the launch was watched: docker timed out after 15s",
       unseen("docker timed out after 15s")},
      {"Docker silent throughout: its daemon gone, in Docker's own words",
       {Fail(1, "docker exited with status 1", kNoDaemon + "\n")},
       "unseen",
       false,
       "Docker did not answer while the launch was watched: " + kNoDaemon,
       unseen(kNoDaemon)},
      {"Docker answered, the container not running yet",
       {Ok(TestContainerRow("created"))},
       "sent",
       true,
       "",
       not_yet},
      {"Docker answered that there is no container yet, then fell silent",
       {Ok(""), DockerHung()},
       "sent",
       true,
       "",
       not_yet},
      {"Docker answered: the container runs",
       {Ok(TestContainerRow("running"))},
       "launched",
       true,
       "",
       running},
      {"Docker silent at first, then the container runs",
       {DockerHung(), Ok(TestContainerRow("running"))},
       "launched",
       true,
       "",
       running},
  };
}

/// The window's command still runs while it is watched.
inline std::deque<sys::CmdResult> StillLoadingPane() { return {Ok("INFO loading the model\n")}; }

}  // namespace varnex::runtimeops::testfakes
