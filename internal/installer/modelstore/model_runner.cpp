#include "internal/installer/modelstore/model_runner.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "internal/installer/launch/token_mask.hpp"
#include "internal/installer/launch/token_shape.hpp"
#include "internal/installer/runners/image_runner.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

bool AnyText(std::string_view) { return true; }

// What the model runner admits, as its refusals say.
constexpr std::string_view kModelFormsAllowed =
    "model: run --rm [--name varnex-dl-<folder>] --user <uid>:<gid> -e HOME=<home> -v "
    "<root>:/models [-v <hf>:/hf-cache -e HF_HOME=/hf-cache] [-e HF_TOKEN] --entrypoint bash <img> "
    "-lc <script>, ps -a --format <list>, rm -f varnex-dl-<folder>";
bool UserIDs(std::string_view s) { return validUserIDs(s); }
bool HomeArg(std::string_view s) { return s.starts_with("HOME=") && isSafePath(s.substr(5)); }
bool ModelsMount(std::string_view s) { return validMount(s, "/models"); }
bool CacheMount(std::string_view s) { return validMount(s, "/hf-cache"); }
bool ImageArg(std::string_view s) { return imageRefSafe(s); }
bool DownloaderName(std::string_view s) { return validDownloaderName(s); }

// The downloader form as data: "run --rm", the optional container name, the
// rest of the head, the optional cache group, the optional token pair and a
// tail; each admitted list is one of the eight joins, in this order. Then
// the two forms that look after a named downloader: the container list and
// the removal by that name.
const std::vector<std::vector<sys::ArgSlot>>& DownloaderForms() {
  using sys::FreeSlot;
  static const std::vector<std::vector<sys::ArgSlot>> forms = [] {
    const std::vector<sys::ArgSlot> start = {{"run"}, {"--rm"}};
    const std::vector<sys::ArgSlot> name = {{"--name"}, FreeSlot(DownloaderName)};
    const std::vector<sys::ArgSlot> head = {{"--user"}, FreeSlot(UserIDs), {"-e"},
                                            FreeSlot(HomeArg), {"-v"}, FreeSlot(ModelsMount)};
    const std::vector<sys::ArgSlot> cache = {
        {"-v"}, FreeSlot(CacheMount), {"-e"}, {"HF_HOME=/hf-cache"}};
    const std::vector<sys::ArgSlot> token = {{"-e"}, {"HF_TOKEN"}};
    const std::vector<sys::ArgSlot> tail = {
        {"--entrypoint"}, {"bash"}, FreeSlot(ImageArg), {"-lc"}, FreeSlot(AnyText)};
    std::vector<std::vector<sys::ArgSlot>> out;
    for (bool with_name : {false, true}) {
      for (bool with_cache : {false, true}) {
        for (bool with_token : {false, true}) {
          std::vector<sys::ArgSlot> form = start;
          if (with_name) form.insert(form.end(), name.begin(), name.end());
          form.insert(form.end(), head.begin(), head.end());
          if (with_cache) form.insert(form.end(), cache.begin(), cache.end());
          if (with_token) form.insert(form.end(), token.begin(), token.end());
          form.insert(form.end(), tail.begin(), tail.end());
          out.push_back(std::move(form));
        }
      }
    }
    out.push_back({{"ps"}, {"-a"}, {"--format"}, {kDownloaderListFormat}});
    out.push_back({{"rm"}, {"-f"}, FreeSlot(DownloaderName)});
    return out;
  }();
  return forms;
}

// The arguments as shown: the value of any "HF_TOKEN=" argument hidden.
std::vector<std::string> ShownArgs(const std::vector<std::string>& args) {
  std::vector<std::string> shown = args;
  for (auto& a : shown) {
    for (std::string_view key : {"HF_TOKEN=", "HUGGING_FACE_HUB_TOKEN="}) {
      if (a.starts_with(key)) a = std::string(key) + std::string(kRedacted);
    }
  }
  return shown;
}

}  // namespace

bool validUserIDs(std::string_view ids) {
  const size_t colon = ids.find(':');
  if (colon == std::string_view::npos) return false;
  return allDigits(ids.substr(0, colon)) && allDigits(ids.substr(colon + 1));
}

bool isSafePath(std::string_view path) { return !path.empty() && sys::AllOf(path, "-./_"); }

bool validDownloaderName(std::string_view name) {
  return name.size() > kDownloaderNamePrefix.size() && name.starts_with(kDownloaderNamePrefix) &&
         sys::AllOf(name, "-._");
}

std::string DownloaderContainerName(std::string_view host_dir) {
  const std::string dir = sys::CleanPath(host_dir);
  // FNV-1a of the whole path tells two roots' folders of one name apart.
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : dir) {
    h ^= c;
    h *= 1099511628211ull;
  }
  std::string base = sys::BaseName(dir);
  for (char& c : base) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) c = '_';
  }
  if (base.size() > 64) base.resize(64);
  return fmt::format("{}{}-{:016x}", kDownloaderNamePrefix, base, h);
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool validMount(std::string_view arg, std::string_view target) {
  const std::string suffix = ":" + std::string(target);
  if (!arg.ends_with(suffix)) return false;
  const std::string_view host = arg.substr(0, arg.size() - suffix.size());
  // A host part without a leading "/" would name a Docker volume, not a
  // folder: only absolute paths are mounted.
  return host.starts_with('/') && isSafePath(host);
}

std::string redactSecret(std::string_view text, std::string_view secret) {
  return MaskOutsideText(text, {std::string(secret)});
}

std::string redactEnvValues(std::string_view text, const std::vector<std::string>& env) {
  std::vector<std::string> values;
  for (const auto& entry : env) {
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) values.push_back(entry.substr(eq + 1));
  }
  return MaskOutsideText(text, values);
}

std::string modelCommandText(const std::string& name, const std::vector<std::string>& args) {
  return sys::CommandText(name, ShownArgs(args));
}

sys::Result<void> AllowModelCommand(const std::string& name, const std::vector<std::string>& args) {
  if (name != "docker") {
    return sys::Error(fmt::format("command {} is not on the model allowlist", sys::Quote(name)));
  }
  for (const auto& form : DownloaderForms()) {
    if (sys::MatchesForm(form, args)) return sys::Ok();
  }
  return sys::Error(sys::RefusedFormText("docker", ShownArgs(args), DownloaderForms(),
                                         kModelFormsAllowed));
}

CmdResult runModelDocker(const sys::Context& ctx, const sys::LineFunc& onLine,
                         const std::vector<std::string>& extraEnv,
                         const std::vector<std::string>& args, const std::string& display) {
  DockerRoute route = dockerRoute(ctx, args);
  if (extraEnv.empty()) {
    return execImageStream(ctx, "", sys::StdinReader(), route.program, onLine, route.args, display);
  }
  // A container that prints a value of its environment (a tool echoing the
  // token) must not put it into the lines or the result.
  sys::LineFunc redacting;
  if (onLine) {
    redacting = [&](std::string_view line) { onLine(redactEnvValues(line, extraEnv)); };
  }
  CmdResult r = execImageStream(ctx, "", sys::StdinReader(), route.program, redacting, route.args,
                                display, extraEnv);
  r.Stdout = redactEnvValues(r.Stdout, extraEnv);
  r.Err = redactEnvValues(r.Err, extraEnv);
  return r;
}

sys::Result<std::string> ExecModelRunner::Look(std::string_view name) const {
  if (std::find(modelLookupAllowlist.begin(), modelLookupAllowlist.end(), name) ==
      modelLookupAllowlist.end()) {
    return sys::Error(
        fmt::format("command {} is not on the model look-up allowlist", sys::Quote(name)));
  }
  return sys::LookPath(name);
}

CmdResult ExecModelRunner::RunStream(const sys::Context& ctx, const sys::LineFunc& onLine,
                                     const std::vector<std::string>& extraEnv,
                                     const std::string& name,
                                     const std::vector<std::string>& args) const {
  // The token travels only in extraEnv; should a caller ever put a value
  // into the arguments, neither Command nor the refusal shows it.
  std::string display = redactEnvValues(modelCommandText(name, args), extraEnv);
  if (auto allowed = AllowModelCommand(name, args); !allowed.ok()) {
    return sys::Refused(std::move(display), redactEnvValues(allowed.error().message(), extraEnv));
  }
  return runModelDocker(ctx, onLine, extraEnv, args, display);
}

}  // namespace varnex::installer
