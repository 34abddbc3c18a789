/*
 * Collects the Docker client settings as NAME=VALUE words, wraps them as tmux -e arguments, and
 * strips such arguments off again. DockerClientEnv and withoutClientEnv work from the same name
 * table and both refuse empty values, so a run built by DockerClientEnv and tmuxEnvArgs is one
 * that withoutClientEnv removes whole.
 */
#include "internal/runtimeops/client_env.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace varnex::runtimeops {
namespace {

// The copy gives getenv a terminated string, which a string_view need not be.
std::string ProcessEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v == nullptr ? std::string() : std::string(v);
}

std::string_view NameOf(std::string_view word) { return word.substr(0, word.find('=')); }

}  // namespace

std::string EnvValue(const EnvLookup& getenv, std::string_view name) {
  return getenv ? getenv(name) : ProcessEnv(name);
}

std::vector<std::string> DockerClientEnv(const EnvLookup& getenv) {
  std::vector<std::string> out;
  for (std::string_view name : kDockerClientEnvNames) {
    const std::string value = EnvValue(getenv, name);
    if (!value.empty()) out.push_back(std::string(name) + "=" + value);
  }
  return out;
}

std::vector<std::string> tmuxEnvArgs(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) out.insert(out.end(), {"-e", w});
  return out;
}

bool dockerClientEnvWord(std::string_view word) {
  const size_t eq = word.find('=');
  // "DOCKER_HOST=" has its "=" at 11 and size 12, so it is refused.
  if (eq == std::string_view::npos || eq + 1 == word.size()) return false;
  return std::find(kDockerClientEnvNames.begin(), kDockerClientEnvNames.end(),
                   word.substr(0, eq)) != kDockerClientEnvNames.end();
}

std::optional<std::vector<std::string>> withoutClientEnv(const std::vector<std::string>& args,
                                                         size_t at) {
  if (at > args.size()) return args;
  std::vector<std::string> out(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(at));
  std::set<std::string_view> seen;
  size_t i = at;
  // Needing i + 1 in range leaves a lone trailing "-e" for the copy below.
  for (; i + 1 < args.size() && args[i] == "-e"; i += 2) {
    // The set holds views into args, which outlives it.
    if (!dockerClientEnvWord(args[i + 1]) || !seen.insert(NameOf(args[i + 1])).second) {
      return std::nullopt;
    }
  }
  out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return out;
}

}  // namespace varnex::runtimeops
