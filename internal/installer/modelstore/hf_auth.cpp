#include "internal/installer/modelstore/hf_auth.hpp"

#include "internal/installer/images/oplog.hpp"
#include "internal/installer/modelstore/model_scripts.hpp"
#include "internal/installer/state/paths.hpp"

namespace varnex::installer {

HFAuthResult HFAuthWhoAmI(const sys::Context& ctx, const ModelRunner* runner,
                          const DownloadConfig& cfg) {
  HFAuthResult res;
  res.Image = cfg.Image;
  if (runner == nullptr) {
    res.Err = "no docker runner available";
    return res;
  }
  // The model root is mounted: it must be a root fit for that.
  if (auto root_ok = CheckRootPath(cfg.ModelRoot); !root_ok.ok()) {
    res.Err = root_ok.error().message();
    return res;
  }
  DownloaderArgs run =
      downloaderRunArgs(cfg.Image, cfg.ModelRoot, cfg.HFCacheHost, cfg.HFToken, WhoAmIScript());
  LineEmitter emitter(nullptr, nullptr);
  CmdResult r = runner->RunStream(
      ctx, [&](std::string_view line) { emitter.Emit(redactSecret(line, cfg.HFToken)); }, run.Env,
      "docker", run.Args);
  const recentLines recent = emitter.Recent();
  res.Output = recent.joined();
  if (r.Success) {
    res.Success = true;
  } else {
    res.Err = redactSecret(modelCmdErr(r, recent, "whoami failed"), cfg.HFToken);
  }
  return res;
}

}  // namespace varnex::installer
