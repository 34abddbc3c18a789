/*
 * Turns a profile's key-value map into the docker and vLLM argument vectors of a launch, the shell
 * line that runs them and a second line fit to be shown. BuildLaunchPreview first fills the
 * derived fields of LaunchPreview, because the argument builders read them, and then renders both
 * lines from the same two vectors. Building does not refuse a bad profile: ValidateLaunchProfile
 * and CheckLaunchWords are separate calls that return the faults as errors. No container is
 * started and no file is written here; the snapshot text and paths are only computed.
 */
#include "internal/installer/launch/launch.hpp"

#include <array>

#include "internal/installer/launch/profile_read.hpp"
#include "internal/installer/launch/snapshots.hpp"
#include "internal/installer/launch/token_mask.hpp"
#include "internal/installer/launch/token_shape.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/probe/launch_snapshot.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

// The order is the order of judging: with IMAGE and DTYPE both missing, the error names IMAGE.
constexpr std::array<const char*, 10> kRequiredKeys = {"MODEL",
                                                       "IMAGE",
                                                       "CONTAINER_NAME",
                                                       "PORT",
                                                       "TP_SIZE",
                                                       "QUANTIZATION",
                                                       "DTYPE",
                                                       "MAX_MODEL_LEN",
                                                       "MAX_BATCHED_TOKENS",
                                                       "GPU_MEMORY_UTILIZATION"};

// Characters that a shell word and an extra vLLM argument may hold bare.
constexpr std::string_view kPlainChars = "-_./:=@,+";

// The multimodal limit that turns images and video off.
constexpr std::string_view kNoMultimodal = R"({"image":0,"video":0})";

// The label that names the profile's file, and the start of its word.
constexpr std::string_view kProfilePathKey = "org.varnex.profile_path";
// Must stay kProfilePathKey plus "=". buildOwnershipLabelArgs builds the word from the key, and
// CheckLaunchWords recognises it by this prefix; if the two drift apart, a bad file name gets the
// general refusal without the advice to duplicate the profile.
constexpr std::string_view kProfilePathLabel = "org.varnex.profile_path=";

// The token goes by two names; the older one is the same secret.
constexpr std::string_view kHFTokenKeys[] = {"HF_TOKEN=", "HUGGING_FACE_HUB_TOKEN="};

// The first token key in `text` at or after `pos`: where it starts and how
// long it is; npos when there is none.
std::pair<size_t, size_t> FindTokenKey(std::string_view text, size_t pos) {
  // npos is the largest size_t, so a real hit beats it, while a key that is not found (also npos)
  // fails the strict comparison below. Neither key can match where the other one starts, so there
  // are no ties.
  std::pair<size_t, size_t> best{std::string_view::npos, 0};
  for (std::string_view key : kHFTokenKeys) {
    const size_t at = text.find(key, pos);
    if (at < best.first) best = {at, key.size()};
  }
  return best;
}

// A missing key and an empty value look the same to the callers, which is why the required-field
// error says "missing or empty".
std::string Get(const ProfileEnv& env, const std::string& key) {
  auto it = env.find(key);
  return it == env.end() ? std::string() : it->second;
}

// Get returns a temporary, so the trimmed text is copied into a string of its own.
std::string Trimmed(const ProfileEnv& env, const std::string& key) {
  return std::string(sys::TrimSpace(Get(env, key)));
}

// Blankness is judged on the trimmed text, but callers that then use the value take it untrimmed
// from Get.
bool IsBlank(std::string_view s) { return sys::TrimSpace(s).empty(); }

// Everything after "HF_TOKEN=" is the secret, whatever it holds.
std::string RedactWord(std::string_view word) {
  // A key that ends the word has an empty value and leaves no room for a second key, so the word
  // is returned as it is. Unlike in RedactHFToken, white space does not end the value: "HF_TOKEN=a
  // b" becomes "HF_TOKEN=[redacted]".
  const auto [at, len] = FindTokenKey(word, 0);
  if (at == std::string::npos || at + len == word.size()) return std::string(word);
  return std::string(word.substr(0, at + len)) + "[redacted]";
}

// The profile keys whose values the launch puts into its arguments (docker's
// or vLLM's), in the order they are judged; the environment keys
// (ZE_AFFINITY_MASK, EAGER_GRAPH_SIZES, EXTRA_DOCKER_ENVS) are not among them.
constexpr std::string_view kArgumentKeys[] = {"MODEL",
                                              "IMAGE",
                                              "CONTAINER_NAME",
                                              "PROFILE_NAME",
                                              "PORT",
                                              "HOST",
                                              "MODEL_ROOT_CONTAINER",
                                              "TP_SIZE",
                                              "QUANTIZATION",
                                              "DTYPE",
                                              "MAX_MODEL_LEN",
                                              "MAX_BATCHED_TOKENS",
                                              "GPU_MEMORY_UTILIZATION",
                                              "REASONING_PARSER",
                                              "HF_OVERRIDES",
                                              "DEFAULT_CHAT_TEMPLATE_KWARGS",
                                              "SERVED_MODEL_NAME",
                                              "MM_LIMIT_PER_PROMPT",
                                              "TOOL_CALL_PARSER",
                                              "CHAT_TEMPLATE",
                                              "EXTRA_VLLM_ARGS"};

}  // namespace

// Asks three questions in turn: does a value follow a token key, does the word look like a token,
// and does it contain one the process knows. A word already written as "HF_TOKEN=[redacted]"
// redacts to itself, so it does not count under the first question.
bool LaunchWordHoldsToken(std::string_view word) {
  if (RedactWord(word) != word || HasTokenShape(word)) return true;
  // What MaskTokens does beyond the token keys' values (an empty one among
  // them, which is no secret) is a known token it found.
  const std::string clean = sys::CleanOutsideText(word);
  // Both sides start from the same cleaned text, so a difference made by the cleaning itself is
  // not mistaken for a token.
  return MaskTokens(clean) != MaskTokenAssignments(clean);
}

// A word without a token comes back byte for byte, so the shown line differs from the run line
// only where something is hidden. RedactWord goes first: it removes the whole rest of the word
// after a token key, blanks included, before the masks look for anything else.
std::string ShownLaunchWord(std::string_view word) {
  if (!LaunchWordHoldsToken(word)) return std::string(word);
  return MaskOutsideText(RedactWord(word));
}

// Keeps the number and order of the words, so the shown vector can be compared with the real one
// index by index.
std::vector<std::string> ShownLaunchWords(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  out.reserve(words.size());
  for (const auto& w : words) out.push_back(ShownLaunchWord(w));
  return out;
}

// Judges a value even if this launch would not use it: a token in MM_LIMIT_PER_PROMPT is refused
// although DISABLE_MM=1 would replace that limit. The order of kArgumentKeys decides which field
// is named when several hold one.
sys::Result<void> CheckLaunchArgTokens(const ProfileEnv& env) {
  for (std::string_view key : kArgumentKeys) {
    const std::string value = Get(env, std::string(key));
    if (!LaunchWordHoldsToken(value)) continue;
    std::string how = "pass it as an environment variable in EXTRA_DOCKER_ENVS instead";
    // A token next to --api-key is most likely meant for the server, so the advice also names the
    // variable to put into EXTRA_DOCKER_ENVS.
    if (key == "EXTRA_VLLM_ARGS" && value.find("--api-key") != std::string::npos) {
      how += " (vLLM reads its API key from VLLM_API_KEY)";
    }
    // The message names the key and leaves the value out, so the error itself does not spread the
    // token.
    return sys::Error("profile field " + sys::Quote(key) +
                      " holds a Hugging Face token, and the launch would put it on a command "
                      "line that every user of the host can read; " +
                      how);
  }
  return sys::Ok();
}

// Needs a preview whose Env, DockerArgs and VLLMArgs are already filled, as BuildLaunchPreview
// leaves them. It stops at the first word it refuses.
sys::Result<void> CheckLaunchWords(const LaunchPreview& p) {
  // The profile values go first because they give the more useful error. A token in MODEL would
  // also turn up in the label org.varnex.model and after "serve", but here the user is told the
  // field to edit.
  if (auto keys = CheckLaunchArgTokens(p.Env); !keys.ok()) return keys;
  // Every other word: the labels, the mounts, whatever the launch made of
  // more than a profile value. The "-e" words go to the start's file.
  auto refused = [](const std::string& word) {
    // The profile path label comes from the file name and not from a profile value, so no field
    // can be named. The prefix is cut off to show the user just the name, masked.
    if (word.starts_with(kProfilePathLabel)) {
      return sys::Error(
          "the profile's file name " +
          sys::Quote(ShownLaunchWord(word.substr(kProfilePathLabel.size()))) +
          " holds a Hugging Face token, and the launch would put it into the container label " +
          std::string(kProfilePathKey) +
          " and the server window's command, which every user of the host can read; duplicate "
          "the profile under a name without it and start that one");
    }
    return sys::Error("the launch word " + sys::Quote(ShownLaunchWord(word)) +
                      " holds a Hugging Face token, and the launch would put it on a command "
                      "line that every user of the host can read");
  };
  for (size_t i = 0; i < p.DockerArgs.size(); ++i) {
    // Two steps skip the pair: this increment moves to the value and the loop's own increment
    // moves past it. For "-e", "A=1", "-p" the next word judged is "-p".
    if (p.DockerArgs[i] == "-e") {
      ++i;
      continue;
    }
    if (LaunchWordHoldsToken(p.DockerArgs[i])) return refused(p.DockerArgs[i]);
  }
  // These words have no exemption like "-e", since all of them end up on the command line.
  for (const auto& w : p.VLLMArgs) {
    if (LaunchWordHoldsToken(w)) return refused(w);
  }
  return sys::Ok();
}

// Only a failure to open is reported here. A directory, for one, can be opened and fails on
// reading, so its error comes from readOpenedProfile and says "could not parse profile".
sys::Result<ProfileEnv> LoadProfileEnv(const std::string& path) {
  auto file = sys::InputFile::Open(path);
  if (!file.ok())
    return sys::Error("could not read profile: " + file.error().message(), file.error());
  return readOpenedProfile(**file, nullptr);
}

// Runs in three passes over the whole profile, so a missing field outranks a leading dash, and
// both outrank bad extra arguments. With MODEL "-x" and no PORT, the error names PORT.
sys::Result<void> ValidateLaunchProfile(const ProfileEnv& env) {
  for (const char* key : kRequiredKeys) {
    if (IsBlank(Get(env, key))) {
      return sys::Error("required profile field " + sys::Quote(key) + " is missing or empty");
    }
  }
  // MODEL follows "serve" and IMAGE follows the docker options as bare
  // words; a leading "-" would turn either into an option.
  for (const char* key : {"MODEL", "IMAGE"}) {
    // The value is trimmed for this test, so " --help" is refused as well.
    if (sys::TrimSpace(Get(env, key)).starts_with('-')) {
      return sys::Error("profile field " + sys::Quote(key) +
                        " must not begin with \"-\"; it would be read as an option");
    }
  }
  // The words are split here only to find a fault; buildLaunchVLLMArgs splits the text again for
  // its own use.
  if (auto extra = splitExtraVLLMArgs(Get(env, "EXTRA_VLLM_ARGS")); !extra.ok()) {
    return extra.error();
  }
  return sys::Ok();
}

// Accepts the characters that previewQuote leaves bare, so an accepted word appears in the direct
// line without quotes.
sys::Result<void> checkExtraVLLMArg(std::string_view token) {
  for (size_t i = 0; i < token.size();) {
    size_t len = 0;
    // The text is decoded by whole characters so that the error can name 'ü' and not one of its
    // bytes. The r < 0x80 test comes first because the class check looks at a single byte.
    const char32_t r = sys::DecodeRune(token, i, &len);
    const bool plain = r < 0x80 && sys::AllOf(token.substr(i, 1), kPlainChars);
    if (!plain) {
      return sys::Error("EXTRA_VLLM_ARGS token " + sys::Quote(token) +
                        " contains unsupported character " + sys::QuoteRune(r) +
                        "; only plain vLLM arguments are allowed");
    }
    i += len;
  }
  // The search starts at index 1, so "=x" passes while "A=b" is refused. A word with a leading
  // dash may hold "=", as in "--seed=7"; a separate value such as the second word of "--x a=b" may
  // not.
  if (!token.starts_with('-') && token.find('=', 1) != std::string_view::npos) {
    return sys::Error("EXTRA_VLLM_ARGS token " + sys::Quote(token) +
                      " looks like an environment assignment, not a vLLM argument");
  }
  return sys::Ok();
}

// White space is the only separator and quote characters are refused, so an extra argument cannot
// contain a blank.
sys::Result<std::vector<std::string>> splitExtraVLLMArgs(std::string_view text) {
  std::vector<std::string> tokens = sys::Fields(text);
  for (const auto& t : tokens) {
    if (auto ok = checkExtraVLLMArg(t); !ok.ok()) return ok.error();
  }
  return tokens;
}

// The "/" added to the root makes the match end at a directory border: "/data/x" is not under
// "/dat", and "/models" alone is not a model path. "/models/" counts whatever the container root
// is.
bool isLocalModelPath(std::string_view model, std::string_view container_root) {
  const std::string_view m = sys::TrimSpace(model);
  if (m.empty()) return false;
  if (m.starts_with("/models/")) return true;
  const std::string_view root = sys::TrimSpace(container_root);
  return !root.empty() && m.starts_with(std::string(root) + "/");
}

std::string labelValue(std::string_view text) { return sys::Join(sys::Fields(text), "_"); }

// Only the last part of the path is used, so files of the same name in two directories get the
// same label value.
std::string ProfilePathLabel(std::string_view profile_path) {
  return labelValue(sys::BaseName(profile_path));
}

std::vector<std::string> buildOwnershipLabelArgs(const ProfileEnv& env, const LaunchPreview& p) {
  (void)env;
  // The values come from the preview, so its fields must be set before this call. data() can serve
  // as a C string here because the view covers a whole literal and a terminating NUL follows it.
  const std::pair<const char*, std::string> labels[] = {
      {"org.varnex.managed", "true"},
      {"org.varnex.profile_name", labelValue(p.ProfileName)},
      {kProfilePathKey.data(), ProfilePathLabel(p.ProfilePath)},
      {"org.varnex.container_name", labelValue(p.Container)},
      {"org.varnex.model", labelValue(p.Model)},
      {"org.varnex.port", labelValue(p.Port)},
  };
  std::vector<std::string> args;
  for (const auto& [key, value] : labels) {
    args.push_back("--label");
    args.push_back(std::string(key) + "=" + value);
  }
  return args;
}

// Reads Container, the group ids, Port, ModelMounted and both model roots from the preview, so
// they must be final by now. Docker takes what follows the image as the container's arguments,
// hence every option has to stand before it.
std::vector<std::string> buildLaunchDockerArgs(const ProfileEnv& env, const LaunchPreview& p,
                                               const std::string& state_root) {
  std::vector<std::string> args = {"run", "--name", p.Container, "--device=/dev/dri"};
  for (auto& a : buildOwnershipLabelArgs(env, p)) args.push_back(std::move(a));
  if (!p.RenderGID.empty()) args.insert(args.end(), {"--group-add", p.RenderGID});
  if (!p.VideoGID.empty()) args.insert(args.end(), {"--group-add", p.VideoGID});
  // /work is the state root's mount, so downloads under HF_HOME land in "hf-cache" on the host and
  // outlive the container.
  args.insert(args.end(), {"--ipc=host", "--shm-size=32g", "-e", "HF_HOME=/work/hf-cache"});
  // A blank value sets no variable at all, which differs from setting an empty one. A value with
  // inner blanks stays one word: "EAGER_GRAPH_SIZES=1 2".
  if (auto v = Trimmed(env, "ZE_AFFINITY_MASK"); !v.empty()) {
    args.insert(args.end(), {"-e", "ZE_AFFINITY_MASK=" + v});
  }
  if (auto v = Trimmed(env, "EAGER_GRAPH_SIZES"); !v.empty()) {
    args.insert(args.end(), {"-e", "EAGER_GRAPH_SIZES=" + v});
  }
  // Each white-space-separated word gets its own "-e". Quotes are not interpreted, so C='d'
  // reaches the container with its quotes, and a value cannot hold a blank.
  for (auto& word : sys::Fields(Get(env, "EXTRA_DOCKER_ENVS"))) {
    args.insert(args.end(), {"-e", word});
  }
  // The same port stands on both sides because vLLM is told through --port to listen on it inside
  // the container too.
  args.insert(args.end(), {"-p", p.Port + ":" + p.Port, "-v", state_root + ":/work"});
  if (p.ModelMounted) {
    args.insert(args.end(), {"-v", p.ModelRootHost + ":" + p.ModelRootContainer + ":ro"});
  }
  // The image must be the last word: the vLLM vector follows it directly, and "serve" becomes the
  // first argument of the "vllm" entrypoint.
  args.insert(args.end(), {"--entrypoint", "vllm", p.Image});
  return args;
}

// The first nineteen words have fixed places and their values are passed untrimmed; the optional
// values after them are trimmed.
std::vector<std::string> buildLaunchVLLMArgs(const ProfileEnv& env, const LaunchPreview& p) {
  std::vector<std::string> args = {"serve",
                                   p.Model,
                                   "--host",
                                   p.Host,
                                   "--port",
                                   p.Port,
                                   "--tensor-parallel-size",
                                   Get(env, "TP_SIZE"),
                                   "--quantization",
                                   Get(env, "QUANTIZATION"),
                                   "--dtype",
                                   Get(env, "DTYPE"),
                                   "--max-model-len",
                                   Get(env, "MAX_MODEL_LEN"),
                                   "--max-num-batched-tokens",
                                   Get(env, "MAX_BATCHED_TOKENS"),
                                   "--gpu-memory-utilization",
                                   Get(env, "GPU_MEMORY_UTILIZATION"),
                                   "--enforce-eager"};
  // A blank value drops the flag too, since a flag left alone would take the next word as its
  // value.
  auto add_if = [&](const char* key, const char* flag) {
    if (auto v = Trimmed(env, key); !v.empty()) args.insert(args.end(), {flag, v});
  };
  add_if("REASONING_PARSER", "--reasoning-parser");
  add_if("HF_OVERRIDES", "--hf-overrides");
  add_if("DEFAULT_CHAT_TEMPLATE_KWARGS", "--default-chat-template-kwargs");
  // Exactly "1" switches this on; "true", "11" and " 1" do not.
  if (Get(env, "TRUST_REMOTE_CODE") == "1") args.push_back("--trust-remote-code");
  add_if("SERVED_MODEL_NAME", "--served-model-name");
  // DISABLE_MM wins over the profile's own limit, so the flag appears at most once from these two
  // fields.
  if (Get(env, "DISABLE_MM") == "1") {
    args.insert(args.end(), {"--limit-mm-per-prompt", std::string(kNoMultimodal)});
  } else {
    add_if("MM_LIMIT_PER_PROMPT", "--limit-mm-per-prompt");
  }
  // This one value needs two flags, so add_if does not fit.
  if (auto v = Trimmed(env, "TOOL_CALL_PARSER"); !v.empty()) {
    args.insert(args.end(), {"--enable-auto-tool-choice", "--tool-call-parser", v});
  }
  add_if("CHAT_TEMPLATE", "--chat-template");
  // A profile that skipped validation loses only its extra arguments.
  if (auto extra = splitExtraVLLMArgs(Get(env, "EXTRA_VLLM_ARGS")); extra.ok()) {
    for (auto& t : *extra) args.push_back(std::move(t));
  }
  return args;
}

std::string previewQuote(std::string_view word) {
  // An empty word written bare would vanish from the line and shift the words after it.
  if (word.empty()) return "''";
  if (sys::AllOf(word, kPlainChars)) return std::string(word);
  return sys::ShellQuote(word);
}

// Quotes word by word, so the shell splits the line back into exactly the two vectors, one after
// the other.
std::string renderLaunchCommand(const std::vector<std::string>& docker_args,
                                const std::vector<std::string>& vllm_args, bool docker_direct) {
  std::string line = "docker";
  for (const auto* list : {&docker_args, &vllm_args}) {
    for (const auto& w : *list) {
      line += ' ';
      line += previewQuote(w);
    }
  }
  if (docker_direct) return line;
  // The whole line becomes the one argument of "sg docker -c", so its own
  // quotes are quoted once more.
  return "sg docker -c " + sys::ShellQuote(line);
}

// Works on running text with many words, so a value ends at white space and the search goes on
// behind it. In "a HF_TOKEN=x\tHF_TOKEN=y" the first key is at 2, its value runs from 11 to 12,
// and the next search starts at the tab.
std::string RedactHFToken(std::string_view text) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    const auto [at, len] = FindTokenKey(text, pos);
    if (at == std::string_view::npos) break;
    const size_t start = at + len;
    size_t end = start;
    while (end < text.size() &&
           std::string_view(" \t\n\v\f\r").find(text[end]) == std::string_view::npos) {
      ++end;
    }
    out.append(text.substr(pos, start - pos));
    // "HF_TOKEN= next" has end equal to start, so nothing is inserted and "next" stays readable.
    if (end > start) out += "[redacted]";
    // end lies past the key just found, so every round moves forward and the loop ends.
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

// The steps depend on each other: the container root gets its default before the model is judged
// local, the mount is decided before the docker arguments are built, and the lines are rendered
// from the finished vectors.
LaunchPreview BuildLaunchPreview(const ProfileEnv& env, const std::string& profile_path,
                                 const std::string& state_root, const std::string& host_model_root,
                                 const std::string& render_gid, const std::string& video_gid,
                                 bool docker_direct) {
  LaunchPreview p;
  p.ProfilePath = profile_path;
  p.Env = env;
  p.ProfileName = Get(env, "PROFILE_NAME");
  p.Model = Get(env, "MODEL");
  p.Image = Get(env, "IMAGE");
  p.Container = Get(env, "CONTAINER_NAME");
  p.Port = Get(env, "PORT");
  // Blank falls back to all interfaces; any other value is kept as written, outer blanks included.
  p.Host = IsBlank(Get(env, "HOST")) ? "0.0.0.0" : Get(env, "HOST");
  // Trimming turns a group id of blanks into "", which both the warnings and the "--group-add"
  // arguments take as not found.
  p.RenderGID = std::string(sys::TrimSpace(render_gid));
  p.VideoGID = std::string(sys::TrimSpace(video_gid));
  p.DockerDirect = docker_direct;
  p.ModelRootHost = host_model_root;
  p.ModelRootContainer =
      IsBlank(Get(env, "MODEL_ROOT_CONTAINER")) ? "/models" : Get(env, "MODEL_ROOT_CONTAINER");

  p.LocalModel = isLocalModelPath(p.Model, p.ModelRootContainer);
  p.ModelKind = p.LocalModel ? "local-path" : "hf-id";
  // A repository id needs nothing from the host model root, so that root is neither judged nor
  // warned about.
  if (p.LocalModel) {
    // Absence is reported ahead of an unusable path, so a missing root with ":" in its name is
    // called not present.
    const bool present = !host_model_root.empty() && sys::IsDir(host_model_root);
    // A root read back from config.env is mounted only when it cannot change
    // what the mount means (relative names are volumes, ":" splits the mount).
    auto usable = CheckRootPath(host_model_root);
    if (present && usable.ok()) {
      p.ModelMounted = true;
    } else if (!present) {
      p.Warnings.push_back("MODEL is a local path (" + p.Model +
                           ") but the host model root is not present — vLLM will not find it");
    } else {
      p.Warnings.push_back("MODEL is a local path (" + p.Model +
                           ") but the host model root cannot be mounted (" +
                           usable.error().message() + ") — vLLM will not find it");
    }
  }
  if (p.RenderGID.empty()) {
    p.Warnings.push_back("render group not found — /dev/dri access may fail in the container");
  }
  if (p.VideoGID.empty()) {
    p.Warnings.push_back("video group not found — /dev/dri access may fail in the container");
  }
  // The warning does not change the arguments: the /work mount is still built from this root.
  if (auto usable = CheckRootPath(state_root); !usable.ok()) {
    p.Warnings.push_back("the state root cannot be mounted at /work (" + usable.error().message() +
                         ") — the launch must not run");
  }

  p.DockerArgs = buildLaunchDockerArgs(env, p, state_root);
  p.VLLMArgs = buildLaunchVLLMArgs(env, p);
  // Holds the real values, tokens included, so it must not be shown or recorded.
  p.RunCommand = renderLaunchCommand(p.DockerArgs, p.VLLMArgs, docker_direct);
  // Masking comes before quoting, so a masked word is quoted as a whole: 'HF_TOKEN=[redacted]'.
  p.Command = renderLaunchCommand(ShownLaunchWords(p.DockerArgs), ShownLaunchWords(p.VLLMArgs),
                                  docker_direct);
  // Receives the preview itself, so it runs after the arguments and both lines are set.
  p.SnapshotEnv = renderLaunchSnapshotEnv(env, profile_path, state_root, p);
  p.SnapshotEnvPath = sys::JoinPath({state_root, "logs", "last_launch.env"});
  p.SnapshotCommandPath = sys::JoinPath({state_root, "logs", "last_launch_command.txt"});
  p.SnapshotProfilePathPath = sys::JoinPath({state_root, "logs", "last_launch_profile_path.txt"});
  return p;
}

}  // namespace varnex::installer
