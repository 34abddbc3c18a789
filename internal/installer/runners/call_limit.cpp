#include "internal/installer/runners/call_limit.hpp"

#include "internal/probe/probe_share.hpp"

namespace varnex::installer {

CmdResult CallLimitRunner::Run(const sys::Context& ctx, const std::string& name,
                               const std::vector<std::string>& args) const {
  if (limit_.count() <= 0) return inner_.Run(ctx, name, args);
  const probe::ProbeTime own(ctx, limit_);
  CmdResult r = inner_.Run(own.ctx(), name, args);
  // The command's own time ends with it; nothing waits on it after.
  own.ctx().Cancel();
  return r;
}

CmdResult AskOnceRunner::Run(const sys::Context& ctx, const std::string& name,
                             const std::vector<std::string>& args) const {
  // Words kept apart: "a b" is not "a" and "b".
  std::string key = name;
  for (const auto& a : args) key += std::string(1, '\0') + a;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = answers_.find(key); it != answers_.end()) return it->second;
  }
  CmdResult r = inner_.Run(ctx, name, args);
  std::lock_guard<std::mutex> lock(mu_);
  return answers_.emplace(key, std::move(r)).first->second;
}

}  // namespace varnex::installer
