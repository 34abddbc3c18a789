#pragma once

// The jobs the interface has running: what each does and where its result
// will be, from the moment it is started until its task ends (also after its
// screen was left). The quit question names them; a job's screen says, before
// esc leaves it, that it goes on and where its result will be.
//
// A streamed job registers through `startStream`; a one-message command that
// runs long or changes the host through `trackJob`.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "uikit/term/cmd.hpp"

namespace varnex::frontend {

/// What a running job tells the user.
struct JobNote {
  std::string what;    ///< "the pull of intel/llm-scaler-vllm:1.0"
  std::string result;  ///< where its result will be: "Image Manager → List images"

  bool operator==(const JobNote&) const = default;
};

/// One job in the list of running jobs; leaves it when destroyed.
class RunningJob {
 public:
  explicit RunningJob(uint64_t id) : id_(id) {}
  ~RunningJob();
  RunningJob(const RunningJob&) = delete;
  RunningJob& operator=(const RunningJob&) = delete;

 private:
  uint64_t id_;
};

/// Puts `note` in the list of running jobs until the returned record is
/// destroyed.
std::shared_ptr<RunningJob> registerJob(JobNote note);

/// The running jobs, oldest first.
std::vector<JobNote> runningJobs();

/// Waits until no job runs, or `most` has passed; true when none runs. The
/// program's end asks it once the jobs' programs are ended, so no job's task
/// is still at work while the process takes itself down.
bool waitForJobsToEnd(std::chrono::milliseconds most);

/// `cmd` (a run command) counted as a running job from now until its
/// function returns; any other command unchanged. A command that is dropped
/// without running leaves the list when its last copy goes.
uikit::term::Cmd trackJob(JobNote note, uikit::term::Cmd cmd);

/// Where an image a job makes will be, and where a model a download fills.
inline constexpr const char* kImagesPlace = "Image Manager → List installed images";
inline constexpr const char* kModelsPlace = "Model Manager → List local models";
/// Where a profile a job writes will be.
inline constexpr const char* kProfilesPlace = "Select active model profile to load";

/// A job whose result is an image (`kImagesPlace`).
inline JobNote imageJobNote(std::string what) { return {std::move(what), kImagesPlace}; }
/// A job whose result is a model folder (`kModelsPlace`).
inline JobNote modelJobNote(std::string what) { return {std::move(what), kModelsPlace}; }

/// "Esc leaves this screen: <what> goes on, and its result will be in
/// <result>." — the line a running job's card shows.
std::string jobGoesOnLine(const JobNote& note);

}  // namespace varnex::frontend
