#include "internal/frontend/jobs/running.hpp"

#include <atomic>
#include <map>
#include <mutex>

namespace varnex::frontend {

namespace {

std::mutex& jobsMutex() {
  static std::mutex mu;
  return mu;
}

// By registration number, so the list keeps the order the jobs began in.
std::map<uint64_t, JobNote>& jobs() {
  static std::map<uint64_t, JobNote> running;
  return running;
}

}  // namespace

RunningJob::~RunningJob() {
  std::lock_guard lock(jobsMutex());
  jobs().erase(id_);
}

std::shared_ptr<RunningJob> registerJob(JobNote note) {
  static std::atomic<uint64_t> next{0};
  const uint64_t id = ++next;
  std::lock_guard lock(jobsMutex());
  jobs().emplace(id, std::move(note));
  return std::make_shared<RunningJob>(id);
}

std::vector<JobNote> runningJobs() {
  std::lock_guard lock(jobsMutex());
  std::vector<JobNote> out;
  out.reserve(jobs().size());
  for (const auto& [id, note] : jobs()) out.push_back(note);
  return out;
}

uikit::term::Cmd trackJob(JobNote note, uikit::term::Cmd cmd) {
  if (cmd.kind() != uikit::term::Cmd::Kind::kRun) return cmd;
  // The record lives in one slot that the function empties when it returns,
  // whatever still holds the command.
  auto slot = std::make_shared<std::shared_ptr<RunningJob>>(registerJob(std::move(note)));
  return uikit::term::Cmd([slot, run = cmd.run()]() -> uikit::term::Msg {
    uikit::term::Msg msg = run();
    slot->reset();
    return msg;
  });
}

std::string jobGoesOnLine(const JobNote& note) {
  return "Esc leaves this screen: " + note.what + " goes on, and its result will be in " +
         note.result + ".";
}

}  // namespace varnex::frontend
