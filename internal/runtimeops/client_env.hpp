#pragma once

// The Docker client settings handed to the tmux windows that run docker.
// tmux starts a window with the environment of its server, which may have
// been started before the user pointed Docker elsewhere; the window then
// gets the settings varnex itself runs with, through tmux's "-e NAME=VALUE"
// (tmux 3.0 and later).

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnex::runtimeops {

/// A look-up of one environment variable: "" when unset.
using EnvLookup = std::function<std::string(std::string_view name)>;

/// The variables the docker client reads to choose and reach its engine, in
/// the order they are handed on. The Hugging Face token is never among them:
/// it reaches the server only through its file.
inline constexpr std::array<std::string_view, 5> kDockerClientEnvNames = {
    "DOCKER_HOST", "DOCKER_CONTEXT", "DOCKER_CONFIG", "DOCKER_CERT_PATH", "DOCKER_TLS_VERIFY"};

/// The value of `name` as `getenv` reports it, or as the process
/// environment holds it when `getenv` is empty; "" when unset.
std::string EnvValue(const EnvLookup& getenv, std::string_view name);

/// "NAME=VALUE" for each of kDockerClientEnvNames that `getenv` reports
/// non-empty (docker treats an empty one as unset), in table order. An empty
/// `getenv` reads the process environment.
std::vector<std::string> DockerClientEnv(const EnvLookup& getenv = nullptr);

/// The tmux arguments that hand `words` to a new window: "-e", word for each.
std::vector<std::string> tmuxEnvArgs(const std::vector<std::string>& words);

/// "NAME=VALUE" with NAME one of kDockerClientEnvNames and a non-empty VALUE.
bool dockerClientEnvWord(std::string_view word);

/// `args` without the run of "-e NAME=VALUE" pairs that begins at index
/// `at`, for matching the rest against a fixed form; nullopt when a pair
/// there is not a Docker client setting or names a variable twice. No pair
/// at `at` gives `args` unchanged.
std::optional<std::vector<std::string>> withoutClientEnv(const std::vector<std::string>& args,
                                                         size_t at);

}  // namespace varnex::runtimeops
