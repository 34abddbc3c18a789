#include "internal/installer/modelstore/hf_auth.hpp"

#include "internal/installer/modelstore/model_scripts.hpp"

namespace varnex::installer {

HFAuthResult HFAuthWhoAmI(const sys::Context& ctx, const ModelRunner* runner,
                          const DownloadConfig& cfg) {
  HFAuthResult res;
  res.Image = cfg.Image;
  DownloaderRun run =
      runDownloaderScript(ctx, runner, cfg, WhoAmIScript(), nullptr, "whoami failed");
  res.Output = std::move(run.Output);
  res.Success = run.Success;
  res.Err = std::move(run.Err);
  return res;
}

}  // namespace varnex::installer
