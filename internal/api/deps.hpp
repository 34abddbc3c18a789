#pragma once

// The record of everything a verb of the scripting API reaches outside the
// API: writers, environment, clock, runners, probes and the operations. A
// caller (a test) sets any member to its own implementation; a member left
// empty takes its default. The record is passed by value and no verb changes
// it.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/config/config.hpp"
#include "internal/installer/hostfacts/hwfacts.hpp"
#include "internal/installer/images/acquire.hpp"
#include "internal/installer/images/tuned_update.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/installer/modelstore/model_delete.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/modelstore/model_runner.hpp"
#include "internal/installer/runners/image_runner.hpp"
#include "internal/installer/runners/runner.hpp"
#include "internal/probe/health.hpp"
#include "internal/probe/port.hpp"
#include "internal/runtimeops/profile_select.hpp"
#include "internal/runtimeops/recipe_profiles.hpp"
#include "internal/runtimeops/restart.hpp"
#include "internal/runtimeops/start.hpp"
#include "internal/runtimeops/start_plan.hpp"
#include "internal/runtimeops/start_runner.hpp"
#include "internal/runtimeops/stop.hpp"
#include "internal/runtimeops/stop_plan.hpp"
#include "internal/sys/context.hpp"
#include "internal/sys/error.hpp"
#include "internal/sys/http.hpp"
#include "internal/uninstaller/cleanup_runner.hpp"
#include "internal/uninstaller/tuned_removal.hpp"

namespace varnex::api {

/// Where the API's output goes. One Write is one system write of the whole
/// text where the implementation allows it.
class Writer {
 public:
  virtual ~Writer() = default;
  /// Writes all of `data`; an error when any of it could not be written.
  virtual sys::Result<void> Write(std::string_view data) = 0;
  /// Pushes buffered output on; a writer without a buffer does nothing.
  virtual sys::Result<void> Flush() { return sys::Ok(); }
};

/// A Writer on a file descriptor: every Write is write(2) calls until all is
/// written (retried on EINTR). A reader that went away makes the write fail
/// with EPIPE instead of ending the process with SIGPIPE.
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  sys::Result<void> Write(std::string_view data) override;

 private:
  int fd_;
};

/// The home directory look-up.
using HomeFunc = std::function<sys::Result<std::string>()>;
/// The current time.
using ClockFunc = std::function<std::chrono::system_clock::time_point()>;

using PlanStartFunc =
    std::function<runtimeops::StartPlan(const sys::Context&, const runtimeops::StartOptions&)>;
using ExecuteStartFunc =
    std::function<runtimeops::StartReport(const sys::Context&, const runtimeops::StartOptions&)>;
using PlanStopFunc =
    std::function<runtimeops::StopPlan(const sys::Context&, const runtimeops::StopOptions&)>;
using ExecuteStopFunc =
    std::function<runtimeops::StopReport(const sys::Context&, const runtimeops::StopOptions&)>;
using ExecuteRestartFunc = std::function<runtimeops::RestartReport(
    const sys::Context&, const runtimeops::RestartOptions&)>;
using PlanProfilesFunc = std::function<runtimeops::SelectProfilePlan(const std::string& home)>;
using ApplyProfileFunc = std::function<runtimeops::ApplyResult(
    const sys::Context&, const std::string& home, const std::string& profile_path,
    const installer::Runner* read)>;
using PickImageFunc = std::function<sys::Result<std::string>(
    const sys::Context&, const installer::ImageRunner*, const std::string& recipe_image,
    const std::string& default_image)>;
using DownloadModelFunc = std::function<installer::DownloadResult(
    const sys::Context&, const installer::ModelRunner*, const installer::Paths&,
    const installer::DownloadConfig&, const std::string& log_stamp,
    const std::string& downloaded_at, const sys::LineFunc& on_line)>;
using VerifyModelFunc = std::function<installer::VerifyResult(const std::string& dir)>;
using GatherHWFunc =
    std::function<installer::HWFacts(const sys::Context&, const installer::Runner* read)>;
using CreateRecipeProfileFunc =
    std::function<runtimeops::RecipeProfileResult(const runtimeops::RecipeProfileOptions&)>;
using GatherTunedPlanFunc = std::function<installer::TunedUpdatePlan(
    const sys::Context&, const std::string& home, const installer::Runner*,
    const installer::ImageRunner*, sys::HTTPDoer*)>;
using EnsureImageFunc = std::function<installer::AcquireResult(
    const sys::Context&, const installer::AcquireDeps&, const std::string& ref,
    const std::string& log_stamp, const sys::LineFunc& on_line,
    const installer::ProgressFunc& on_bytes)>;
/// The older tuned images; `list_err` gets why they could not be listed.
using FindOldTunedImagesFunc = std::function<std::vector<installer::TunedOldImage>(
    const sys::Context&, const installer::Runner*, std::string_view latest, bool docker_answered,
    std::string* list_err)>;
using RemoveTunedImagesFunc = std::function<uninstaller::TunedImageRemovalReport(
    const sys::Context&, const uninstaller::CleanupRunner*, const std::string& current,
    const std::vector<std::string>& refs, bool via_group)>;

/// Everything a verb reaches outside the API, in a fixed order.
struct apiDeps {
  std::shared_ptr<Writer> stdout;  ///< the JSON lines; default: the process's standard output
  std::shared_ptr<Writer> stderr;  ///< usage errors; default: the process's standard error
  config::Getenv getenv;           ///< "" when unset; default: the process environment
  HomeFunc home;                   ///< default: HOME, an error when it is empty
  ClockFunc clock;                 ///< default: the wall clock
  std::shared_ptr<const installer::Runner> readRunner;           ///< ExecRunner
  std::shared_ptr<const runtimeops::StartRunner> startRunner;    ///< ExecStartRunner
  std::shared_ptr<const uninstaller::CleanupRunner> cleanupRunner;  ///< ExecCleanupRunner
  std::shared_ptr<const installer::ImageRunner> imageRunner;     ///< ExecImageRunner
  std::shared_ptr<const installer::ImageLoadRunner> imageLoadRunner;  ///< ExecImageRunner
  std::shared_ptr<const installer::ModelRunner> modelRunner;  ///< ExecModelRunner
  std::shared_ptr<const installer::ModelDeleteRunner> modelDeleteRunner;  ///< ExecModelDeleteRunner
  /// The tuned-image manifest and archive client: libcurl, no overall time
  /// limit of its own. Nothing of the HTTP library is used until a request.
  std::shared_ptr<sys::HTTPDoer> httpDoer;
  probe::PortFunc portProbe;          ///< probe::Port
  probe::CheckFunc healthProbe;       ///< probe::Health
  PlanStartFunc planStart;            ///< runtimeops::PlanStart
  ExecuteStartFunc executeStart;      ///< runtimeops::ExecuteStart
  PlanStopFunc planStop;              ///< runtimeops::PlanStop
  ExecuteStopFunc executeStop;        ///< runtimeops::ExecuteStop
  ExecuteRestartFunc executeRestart;  ///< runtimeops::ExecuteRestart
  PlanProfilesFunc planProfiles;      ///< runtimeops::PlanSelectProfile
  ApplyProfileFunc applyProfile;      ///< runtimeops::ApplySelectProfileGuarded
  PickImageFunc pickImage;            ///< installer::PickDownloaderImage
  DownloadModelFunc downloadModel;    ///< installer::DownloadModelStream
  VerifyModelFunc verifyModel;        ///< installer::VerifyLocalModel
  GatherHWFunc gatherHW;              ///< installer::GatherHWFacts with only the runner set
  CreateRecipeProfileFunc createRecipeProfile;  ///< runtimeops::CreateRecipeProfileWith
  /// installer::GatherTunedUpdatePlan (the host from VARNEX_TUNED_IMAGE_URL)
  GatherTunedPlanFunc gatherTunedPlan;
  EnsureImageFunc ensureImage;                ///< installer::EnsureImageAvailable
  FindOldTunedImagesFunc findOldTunedImages;  ///< installer::discoverOldTunedImages
  RemoveTunedImagesFunc removeTunedImages;    ///< uninstaller::RemoveExactTunedImages
};

/// The record with every default.
apiDeps defaultAPIDeps();

/// `deps` with every empty member taken from the defaults; members that are
/// set stay as they are.
apiDeps completeAPIDeps(apiDeps deps);

}  // namespace varnex::api
