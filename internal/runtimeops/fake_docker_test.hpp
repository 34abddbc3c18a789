#pragma once

// The fake docker of the runtime's end-to-end tests: a shell script on PATH
// that behaves like an engine running one model server.

#include <string>

namespace varnex::runtimeops::testfakes {

/// `s` with every `from` replaced by `to`.
inline std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

/// The fake engine, keeping its state in `log_dir`: "run" writes the name of
/// its one container, of `image` publishing `port`, to the file "container"
/// (and the labels its launch gave of its profile, which the labelled
/// listing shows, to "container.labels"),
/// prints two lines and runs until "rm -f" removes that file; "rm -f" of any
/// other name answers as the engine does for a container it does not have
/// ("No such container" on standard error, exit 0). Other containers come
/// from the file "others", in the engine's own format; the file an
/// "--env-file" names is copied to "env-file-seen", and the environment
/// "run" was started with is written to "run-env". While the file "down"
/// exists every command fails as the client does when no daemon answers
/// its socket; a container already running goes on.
inline std::string FakeModelServerDocker(const std::string& log_dir, const std::string& image,
                                         int port) {
  static const char* const kScript = R"SH(state=@LOG@/container
if [ -f @LOG@/down ]; then
  echo 'Cannot connect to the Docker daemon at unix:///run/no-daemon.sock. Is the docker daemon running?' >&2
  exit 1
fi
case "$1" in
  info) echo 'Server Version: 27.5.1' ;;
  ps)
    if [ -f "$state" ]; then
      case "$4" in
        *Ports*) printf '4ebb95809a97|%s|@IMAGE@|running|0.0.0.0:@PORT@->@PORT@/tcp, [::]:@PORT@->@PORT@/tcp|true|@PORT@|%s\n' "$(cat "$state")" "$(cat "$state.labels" 2>/dev/null)" ;;
        *) printf '4ebb95809a97|%s|@IMAGE@|running\n' "$(cat "$state")" ;;
      esac
    fi
    case "$4" in *Ports*) cat @LOG@/others 2>/dev/null ;; esac
    ;;
  run)
    { env > @LOG@/run-env; } 2>/dev/null
    prev= ppath= pname=
    for a in "$@"; do
      [ "$prev" = --env-file ] && cat "$a" > @LOG@/env-file-seen
      [ "$prev" = --name ] && name=$a
      if [ "$prev" = --label ]; then
        case "$a" in
          org.varnex.profile_path=*) ppath=${a#*=} ;;
          org.varnex.profile_name=*) pname=${a#*=} ;;
        esac
      fi
      prev=$a
    done
    printf '%s|%s\n' "$ppath" "$pname" > "$state.labels"
    printf '%s\n' "$name" > "$state"
    echo 'fake vllm: loading the model'
    echo 'fake vllm: serving'
    while [ -f "$state" ]; do sleep 0.1; done
    ;;
  rm)
    if [ -f "$state" ] && [ "$(cat "$state")" = "$3" ]; then
      rm -f "$state" "$state.labels"; echo "$3"
    else
      echo "Error response from daemon: No such container: $3" >&2
    fi
    ;;
  *) exit 2 ;;
esac
)SH";
  std::string script = ReplaceAll(kScript, "@LOG@", log_dir);
  script = ReplaceAll(script, "@IMAGE@", image);
  return ReplaceAll(script, "@PORT@", std::to_string(port));
}

}  // namespace varnex::runtimeops::testfakes
