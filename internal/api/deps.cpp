/*
 * Builds the record through which the API's verbs reach the outside world. defaultAPIDeps fills it
 * with the process's own streams, environment and clock and with the real runners, probes and
 * operations. completeAPIDeps builds such a record too and copies from it whatever the caller's
 * record lacks, so a verb can call any member without a null check. The descriptor writer stands
 * apart: it loops over write(2) and turns a reader that went away into an error result.
 */
#include "internal/api/deps.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "internal/sys/text.hpp"

namespace varnex::api {

sys::Result<void> FdWriter::Write(std::string_view data) {
  // A closed pipe must fail the write, not end the process: SIGPIPE is held
  // back for the write and a pending one is consumed afterwards.
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  // A SIGPIPE that is pending already, held back by the caller's own mask, is not this write's. It
  // is noted here, before the first write, so that the drain below leaves it in place.
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  // The mask of this thread is enough: the SIGPIPE of a failed write goes to the thread that
  // wrote.
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  sys::Result<void> result = sys::Ok();
  const char* p = data.data();
  size_t n = data.size();
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0) {
      // Nothing was written, so `p` and `n` still hold and the same call is made again.
      if (errno == EINTR) continue;
      // Leaves the loop rather than the function: the drain and the restored mask below must
      // follow a failed write too.
      result = sys::Error::FromErrno(errno, "write");
      break;
    }
    // A short write is no error. With 10 bytes of which 4 were taken, the next round starts at the
    // fifth byte with `n` at 6.
    p += w;
    n -= static_cast<size_t>(w);
  }
  // The drain must come before the old mask is back. A SIGPIPE still pending when it is unblocked
  // would be delivered, and its default action ends the process. The zero timeout makes this a
  // poll that ends once none is pending.
  if (!was_pending) {
    timespec zero{};
    while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return result;
}

namespace {

sys::Result<std::string> processHome() {
  const char* h = std::getenv("HOME");
  // An empty HOME counts as unset, so that no path is built on "".
  if (h == nullptr || *h == '\0') return sys::Error("$HOME is not defined");
  return std::string(h);
}

installer::HWFacts gatherHWWithRunner(const sys::Context& ctx, const installer::Runner* read) {
  installer::HWOptions opts;
  opts.Runner = read;
  return installer::GatherHWFacts(ctx, opts);
}

}  // namespace

apiDeps defaultAPIDeps() {
  apiDeps d;
  d.stdout = std::make_shared<FdWriter>(STDOUT_FILENO);
  d.stderr = std::make_shared<FdWriter>(STDERR_FILENO);
  d.getenv = config::ProcessGetenv;
  d.home = processHome;
  d.clock = [] { return std::chrono::system_clock::now(); };
  d.readRunner = std::make_shared<installer::ExecRunner>();
  d.startRunner = std::make_shared<runtimeops::ExecStartRunner>();
  d.cleanupRunner = std::make_shared<uninstaller::ExecCleanupRunner>();
  // One image runner serves both image members: it keeps no state.
  auto images = std::make_shared<installer::ExecImageRunner>();
  d.imageRunner = images;
  d.imageLoadRunner = images;
  d.modelRunner = std::make_shared<installer::ExecModelRunner>();
  d.modelDeleteRunner = std::make_shared<installer::ExecModelDeleteRunner>();
  d.httpDoer = std::make_shared<sys::HttpClient>();
  d.portProbe = probe::Port;
  d.healthProbe = probe::Health;
  d.planStart = runtimeops::PlanStart;
  d.executeStart = runtimeops::ExecuteStart;
  d.planStop = runtimeops::PlanStop;
  d.executeStop = runtimeops::ExecuteStop;
  d.executeRestart = runtimeops::ExecuteRestart;
  d.planProfiles = runtimeops::PlanSelectProfile;
  d.applyProfile = runtimeops::ApplySelectProfileGuarded;
  d.pickImage = installer::PickDownloaderImage;
  d.downloadModel = installer::DownloadModelStream;
  d.verifyModel = installer::VerifyLocalModel;
  d.gatherHW = gatherHWWithRunner;
  d.createRecipeProfile = runtimeops::CreateRecipeProfileWith;
  d.gatherTunedPlan = [](const sys::Context& ctx, const std::string& home,
                         const installer::Runner* read, const installer::ImageRunner* images,
                         sys::HTTPDoer* http) {
    return installer::GatherTunedUpdatePlan(ctx, home, read, images, http);
  };
  d.ensureImage = [](const sys::Context& ctx, const installer::AcquireDeps& acquire,
                     const std::string& ref, const std::string& stamp,
                     const sys::LineFunc& on_line, const installer::ProgressFunc& on_bytes) {
    return installer::EnsureImageAvailable(ctx, acquire, ref, stamp, on_line, on_bytes);
  };
  d.findOldTunedImages = [](const sys::Context& ctx, const installer::Runner* read,
                            std::string_view latest, bool docker_answered,
                            std::string* list_err) {
    return installer::discoverOldTunedImages(ctx, read, latest, docker_answered, list_err);
  };
  d.removeTunedImages = uninstaller::RemoveExactTunedImages;
  return d;
}

// A member added to apiDeps needs a line in both functions: without its `fill` it stays empty, and
// calling an empty std::function throws std::bad_function_call.
apiDeps completeAPIDeps(apiDeps deps) {
  const apiDeps def = defaultAPIDeps();
  // `!member` holds for a null shared_ptr and for a std::function without a target, so one generic
  // lambda serves both kinds.
  auto fill = [](auto& member, const auto& fallback) {
    if (!member) member = fallback;
  };
  fill(deps.stdout, def.stdout);
  fill(deps.stderr, def.stderr);
  fill(deps.getenv, def.getenv);
  fill(deps.home, def.home);
  fill(deps.clock, def.clock);
  fill(deps.readRunner, def.readRunner);
  fill(deps.startRunner, def.startRunner);
  fill(deps.cleanupRunner, def.cleanupRunner);
  // The two image members are filled one by one: a caller that sets only `imageRunner` still gets
  // the real ExecImageRunner for loads.
  fill(deps.imageRunner, def.imageRunner);
  fill(deps.imageLoadRunner, def.imageLoadRunner);
  fill(deps.modelRunner, def.modelRunner);
  fill(deps.modelDeleteRunner, def.modelDeleteRunner);
  fill(deps.httpDoer, def.httpDoer);
  fill(deps.portProbe, def.portProbe);
  fill(deps.healthProbe, def.healthProbe);
  fill(deps.planStart, def.planStart);
  fill(deps.executeStart, def.executeStart);
  fill(deps.planStop, def.planStop);
  fill(deps.executeStop, def.executeStop);
  fill(deps.executeRestart, def.executeRestart);
  fill(deps.planProfiles, def.planProfiles);
  fill(deps.applyProfile, def.applyProfile);
  fill(deps.pickImage, def.pickImage);
  fill(deps.downloadModel, def.downloadModel);
  fill(deps.verifyModel, def.verifyModel);
  fill(deps.gatherHW, def.gatherHW);
  fill(deps.createRecipeProfile, def.createRecipeProfile);
  fill(deps.gatherTunedPlan, def.gatherTunedPlan);
  fill(deps.ensureImage, def.ensureImage);
  fill(deps.findOldTunedImages, def.findOldTunedImages);
  fill(deps.removeTunedImages, def.removeTunedImages);
  return deps;
}

}  // namespace varnex::api
