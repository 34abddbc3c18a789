/*
 * Asks a downloader container which account a token belongs to and turns the run into an answer.
 * Exit status 0 is not enough: a printed failure line or blank output still fails the check.
 */
#include "internal/installer/modelstore/hf_auth.hpp"

#include "internal/installer/modelstore/model_scripts.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {

bool whoamiRanAndFailed(const HFAuthResult& r) {
  // The silent case leaves no output to search, so its exact Err text is what identifies it.
  return !r.Success &&
         (r.Err == kWhoamiSilent || !printedFailureLine(r.Output, kWhoamiFailed).empty());
}

HFAuthResult HFAuthWhoAmI(const sys::Context& ctx, const ModelRunner* runner,
                          const DownloadConfig& cfg) {
  HFAuthResult res;
  res.Image = cfg.Image;
  DownloaderRun run = runDownloaderScript(ctx, runner, cfg, WhoAmIScript(), nullptr, kWhoamiFailed);
  failOnPrintedFailure(run, kWhoamiFailed);
  // A check that names no account has not answered either.
  if (run.Success && sys::TrimSpace(run.Output).empty()) {
    run.Success = false;
    run.Err = std::string(kWhoamiSilent);
  }
  res.Output = std::move(run.Output);
  res.Success = run.Success;
  res.Err = std::move(run.Err);
  return res;
}

}  // namespace varnex::installer
