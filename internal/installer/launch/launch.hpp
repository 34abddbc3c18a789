#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/sys/error.hpp"

namespace varnex::installer {

/// A launch profile's keys and values as read (a later line of a key wins).
using ProfileEnv = std::map<std::string, std::string>;

/// A launch built from a profile: the docker and vLLM argument vectors and the
/// shell line that runs them, with what the snapshot files record.
struct LaunchPreview {
  std::string ProfilePath;              ///< the profile file, unchanged
  ProfileEnv Env;                       ///< the profile's values
  std::string ProfileName;              ///< PROFILE_NAME
  std::string Model;                    ///< MODEL
  std::string Image;                    ///< IMAGE
  std::string Container;                ///< CONTAINER_NAME
  std::string Port;                     ///< PORT, not parsed
  std::string Host;                     ///< HOST, or "0.0.0.0" when blank
  bool LocalModel = false;              ///< MODEL is a path inside the container's model root
  std::string ModelKind;                ///< "local-path" or "hf-id"
  std::string ModelRootHost;            ///< the host model root as given
  std::string ModelRootContainer;       ///< MODEL_ROOT_CONTAINER, or "/models" when blank
  bool ModelMounted = false;            ///< the host model root is mounted read-only
  std::string RenderGID;                ///< render group id, "" when the group was not found
  std::string VideoGID;                 ///< video group id, "" when the group was not found
  std::vector<std::string> DockerArgs;  ///< arguments of docker, without the program
  std::vector<std::string> VLLMArgs;    ///< arguments after the image
  bool DockerDirect = false;            ///< Docker answers without the docker group
  /// The shell-quoted line as shown and recorded ("sg docker -c '…'" unless
  /// DockerDirect), each word that holds a token as ShownLaunchWord shows it.
  std::string Command;
  /// The same line with the real values: the only form that is run.
  std::string RunCommand;
  std::vector<std::string> Warnings;    ///< remarks for the screens
  std::string SnapshotEnv;              ///< the text of "logs/last_launch.env"
  std::string SnapshotEnvPath;          ///< "logs/last_launch.env" under the state root
  std::string SnapshotCommandPath;      ///< "logs/last_launch_command.txt"
  std::string SnapshotProfilePathPath;  ///< "logs/last_launch_profile_path.txt"
};

/// Reads a profile file by the launch-env rule. Errors: "could not read
/// profile: …" (cannot be opened), "could not parse profile: …" (a line of
/// 1 MiB or more, a value holding a control character other than a tab, its
/// key named, or a read failure); no partial map.
sys::Result<ProfileEnv> LoadProfileEnv(const std::string& path);

/// Whether the profile can be launched: every required key set, MODEL and
/// IMAGE not taken for options, EXTRA_VLLM_ARGS plain. The first fault is
/// returned.
sys::Result<void> ValidateLaunchProfile(const ProfileEnv& env);

/// The EXTRA_VLLM_ARGS words, each checked; the first bad one fails the whole.
sys::Result<std::vector<std::string>> splitExtraVLLMArgs(std::string_view text);
/// One EXTRA_VLLM_ARGS word: plain characters only and no KEY=value form.
sys::Result<void> checkExtraVLLMArg(std::string_view token);

/// Builds the launch of a loaded and validated profile. Never fails: missing
/// group ids, a missing or unusable host model root and an unusable state
/// root only add warnings. `docker_direct` is whether Docker answers without
/// the docker group.
LaunchPreview BuildLaunchPreview(const ProfileEnv& env, const std::string& profile_path,
                                 const std::string& state_root, const std::string& host_model_root,
                                 const std::string& render_gid, const std::string& video_gid,
                                 bool docker_direct);

/// The model, trimmed, lies under "/models/" or under the container model root.
bool isLocalModelPath(std::string_view model, std::string_view container_root);

/// The docker arguments: run, name, device, labels, groups, environment,
/// port, mounts (the state root at /work), entrypoint and image.
std::vector<std::string> buildLaunchDockerArgs(const ProfileEnv& env, const LaunchPreview& p,
                                               const std::string& state_root);
/// The six "--label" pairs that mark the container as ours.
std::vector<std::string> buildOwnershipLabelArgs(const ProfileEnv& env, const LaunchPreview& p);
/// The vLLM arguments: serve, the model, the fixed slots and the optional flags.
std::vector<std::string> buildLaunchVLLMArgs(const ProfileEnv& env, const LaunchPreview& p);

/// A label value: trimmed, inner runs of white space as one "_".
std::string labelValue(std::string_view text);

/// The value of the label org.varnex.profile_path that a launch of the
/// profile file at `profile_path` puts on its container: the file's name as
/// a label value. It names the profile whatever its container name, port or
/// image were at the launch. A blank path gives "." (no file), which names
/// no profile.
std::string ProfilePathLabel(std::string_view profile_path);

/// "docker", the docker arguments and the vLLM arguments, each quoted for a
/// POSIX shell and joined by blanks; unless `docker_direct`, wrapped whole as
/// the one argument of "sg docker -c".
std::string renderLaunchCommand(const std::vector<std::string>& docker_args,
                                const std::vector<std::string>& vllm_args, bool docker_direct);
/// One word for a POSIX shell: bare when made of letters, digits and
/// "-_./:=@,+", "''" when empty, else in single quotes.
std::string previewQuote(std::string_view word);

/// True when a word of the launch carries a Hugging Face token, under any
/// name: a value after "HF_TOKEN=" or "HUGGING_FACE_HUB_TOKEN=", a token the
/// process knows (MaskTokens), or a word shaped like one (HasTokenShape).
bool LaunchWordHoldsToken(std::string_view word);
/// A word of the launch as shown and recorded: unchanged unless it holds a
/// token, else with every such value, known token and token-shaped word as
/// "[redacted]".
std::string ShownLaunchWord(std::string_view word);
/// Every word through ShownLaunchWord.
std::vector<std::string> ShownLaunchWords(const std::vector<std::string>& words);

/// A launch carries its environment through a file (see the start), but its
/// arguments are read by every user of the host: the first profile value
/// that the launch would put into an argument, not into the container's
/// environment, and that holds a token (LaunchWordHoldsToken) fails, naming
/// its key and the way that works: an environment variable in
/// EXTRA_DOCKER_ENVS.
sys::Result<void> CheckLaunchArgTokens(const ProfileEnv& env);

/// Every word of `preview` goes through the same check before it is run or
/// recorded: CheckLaunchArgTokens of its profile values first (naming the
/// key), then every docker word but the "-e" environment words (which the
/// start moves into its file) and every vLLM word that holds a token
/// (LaunchWordHoldsToken): a profile file whose name holds one puts it into
/// the label org.varnex.profile_path and the window's command, and is
/// refused so, naming the way out (a copy under another name).
sys::Result<void> CheckLaunchWords(const LaunchPreview& preview);

/// `text` with the value after every "HF_TOKEN=" and "HUGGING_FACE_HUB_TOKEN="
/// (the token's older name; up to white space) written as "[redacted]"; an
/// empty value stays empty.
std::string RedactHFToken(std::string_view text);

}  // namespace varnex::installer
