#include "internal/frontend/jobs/running.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

namespace varnex::frontend {

namespace {

// Neither is ever destroyed: a job's task that ends while the process
// exits (a quit ended its programs) still takes itself off the list.
std::mutex& jobsMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

// Told whenever a job leaves the list.
std::condition_variable& jobsLeft() {
  static auto* cv = new std::condition_variable;
  return *cv;
}

// By registration number, so the list keeps the order the jobs began in.
std::map<uint64_t, JobNote>& jobs() {
  static auto* running = new std::map<uint64_t, JobNote>;
  return *running;
}

}  // namespace

RunningJob::~RunningJob() {
  std::lock_guard lock(jobsMutex());
  jobs().erase(id_);
  jobsLeft().notify_all();
}

bool waitForJobsToEnd(std::chrono::milliseconds most) {
  std::unique_lock lock(jobsMutex());
  return jobsLeft().wait_for(lock, most, [] { return jobs().empty(); });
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
