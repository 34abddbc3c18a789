/*
 * Builds the surroundings of a tested program: a docker command made of one shell script, fake
 * host tools, a tmux server of its own, an HTTP server for an image archive, and wrappers that
 * start the program in a private mount namespace. The docker script and the FakeDocker methods
 * share only files in one state folder: a switch set by a test acts on the next run of the script,
 * and what the script pulls, builds or removes shows in the next query. Both sides must therefore
 * keep the same file names and field order.
 */
#include "internal/testkit/journey.hpp"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::testkit {
namespace {

namespace fs = std::filesystem;

// The engine. State under $S: images/<hex of the reference> holding
// "ref|id|bytes", containers/<name> holding
// "id|name|image|state|ports|managed|port", fail/<verb> holding the error a
// failing verb prints, down holding what every run prints while the daemon
// cannot be reached, hold/<verb> while that verb waits, root holding the
// storage root, calls the record of every run. Tools are named by their full
// paths: the program's PATH holds only fakes.
constexpr const char* kDockerScript = R"SH(S=@STATE@
tok=0
[ -n "${HF_TOKEN+x}" ] && tok=1
rec=$(printf '%s\037' "$tok" "$@"; printf '\036')
printf '%s\n' "$rec" >> "$S/calls"
verb=$1
key() { printf '%s' "$1" | /usr/bin/od -An -v -tx1 | /usr/bin/tr -d ' \n'; }
has_image() { [ -f "$S/images/$(key "$1")" ]; }
add_image() {
  id=$(printf '%s' "$1" | /usr/bin/sha256sum | /usr/bin/cut -c1-64)
  printf '%s|%s|%s\n' "$1" "$id" "${2:-2750485}" > "$S/images/$(key "$1").part"
  /bin/mv "$S/images/$(key "$1").part" "$S/images/$(key "$1")"
}
image_field() { /usr/bin/cut -d'|' -f"$2" "$S/images/$(key "$1")"; }
human() {
  /usr/bin/awk -v b="$1" 'BEGIN { split("B kB MB GB TB", u, " "); i = 1
    while (b >= 1000 && i < 5) { b /= 1000; i++ }
    printf "%.3g%s\n", b, u[i] }'
}
held() { while [ -f "$S/hold/$verb" ]; do /bin/sleep 0.1; done; }
no_image() {
  echo "Unable to find image '$1' locally" >&2
  echo "docker: Error response from daemon: pull access denied for ${1%%:*}, repository does not exist or may require 'docker login'." >&2
  exit 125
}
if [ -f "$S/down" ]; then
  [ "$verb" = load ] && /bin/cat >/dev/null
  /bin/cat "$S/down" >&2
  exit 1
fi
if [ -f "$S/fail/$verb" ]; then
  [ "$verb" = load ] && /bin/cat >/dev/null
  /bin/cat "$S/fail/$verb" >&2
  exit 1
fi
case "$verb" in
info)
  printf 'Client: Docker Engine - Community\n Version:    28.2.2\n Context:    default\n\n'
  printf 'Server:\n Containers: %s\n Images: %s\n Server Version: 27.5.1\n Storage Driver: overlay2\n' \
    "$(/bin/ls "$S/containers" | /usr/bin/wc -l)" "$(/bin/ls "$S/images" | /usr/bin/wc -l)"
  printf ' Docker Root Dir: %s\n Debug Mode: false\n' "$(/bin/cat "$S/root")"
  ;;
ps)
  [ "$2" = -a ] && [ "$3" = --format ] || exit 1
  for f in "$S"/containers/*; do
    [ -f "$f" ] || continue
    IFS='|' read -r id name image st ports managed port ppath pname < "$f"
    case "$4" in
      *Ports*) printf '%s|%s|%s|%s|%s|%s|%s|%s|%s\n' "$id" "$name" "$image" "$st" "$ports" "$managed" "$port" "$ppath" "$pname" ;;
      *) printf '%s|%s|%s|%s\n' "$id" "$name" "$image" "$st" ;;
    esac
  done
  ;;
images)
  [ "$2" = --format ] || exit 1
  for f in "$S"/images/*; do
    [ -f "$f" ] || continue
    IFS='|' read -r ref id bytes < "$f"
    short=$(printf '%s' "$id" | /usr/bin/cut -c1-12)
    case "$3" in
      *CreatedSince*) printf '%s\t%s\t%s\t%s\n' "$ref" "$short" "$(human "$bytes")" "2 weeks ago" ;;
      *) printf '%s|%s|%s\n' "$ref" "$short" "$(human "$bytes")" ;;
    esac
  done
  ;;
volume)
  [ "$2" = ls ] || exit 1
  ;;
image)
  [ "$2" = inspect ] || { echo "docker: unknown image command $2" >&2; exit 1; }
  ref=$3
  if ! has_image "$ref"; then
    echo '[]'
    echo "Error response from daemon: no such image: $ref: No such image: $ref" >&2
    exit 1
  fi
  id=$(image_field "$ref" 2); bytes=$(image_field "$ref" 3)
  if [ "$4" = --format ]; then
    case "$5" in
      *Entrypoint*) echo null ;;
      *) printf 'sha256:%s\t2026-12-14T13:25:22.965750015Z\t%s\n' "$id" "$bytes" ;;
    esac
  else
    printf '[\n    {\n        "Id": "sha256:%s",\n        "RepoTags": [\n            "%s"\n        ],\n        "Size": %s\n    }\n]\n' "$id" "$ref" "$bytes"
  fi
  ;;
pull)
  ref=$2
  case "$ref" in
    *@*) echo "${ref#*@}: Pulling from ${ref%@*}" ;;
    *) echo "${ref##*:}: Pulling from ${ref%:*}" ;;
  esac
  held
  if has_image "$ref"; then
    echo "Digest: sha256:$(image_field "$ref" 2)"
    echo "Status: Image is up to date for $ref"
  else
    echo "4f4fb700ef54: Pulling fs layer"
    echo "4f4fb700ef54: Download complete"
    echo "4f4fb700ef54: Pull complete"
    add_image "$ref"
    echo "Digest: sha256:$(image_field "$ref" 2)"
    echo "Status: Downloaded newer image for $ref"
  fi
  echo "docker.io/$ref"
  ;;
load)
  IFS= read -r first
  case "$first" in
    "varnex-fake-image "*) tag=${first#varnex-fake-image } ;;
    *) /bin/cat >/dev/null
       echo "Error processing tar file(exit status 1): unexpected EOF" >&2
       exit 1 ;;
  esac
  echo "Loading layer  1.024kB/1.024kB"
  n=$(/bin/cat | /usr/bin/wc -c)
  held
  add_image "$tag" "$n"
  echo "Loaded image: $tag"
  ;;
build)
  shift
  file= base= tag=
  while [ $# -gt 1 ]; do
    case "$1" in
      -f) file=$2; shift 2 ;;
      -t) tag=$2; shift 2 ;;
      --build-arg) case "$2" in BASE=*) base=${2#BASE=} ;; esac; shift 2 ;;
      *) shift ;;
    esac
  done
  echo '#0 building with "default" instance using docker driver'
  echo "#1 [internal] load build definition from ${file##*/}"
  if [ ! -f "$file" ]; then
    echo "ERROR: failed to solve: failed to read dockerfile: open ${file##*/}: no such file or directory" >&2
    exit 1
  fi
  held
  if [ -n "$base" ] && ! has_image "$base"; then
    echo "ERROR: failed to solve: $base: failed to resolve source metadata for docker.io/$base: not found" >&2
    exit 1
  fi
  echo "#2 [1/2] FROM docker.io/$base"
  echo "#3 [2/2] RUN patch -p1 < /tmp/patch"
  echo "#3 DONE 0.4s"
  add_image "$tag"
  echo "#4 naming to docker.io/$tag done"
  ;;
rm)
  [ "$2" = -f ] || exit 1
  if [ -n "$3" ] && [ -f "$S/containers/$3" ]; then
    /bin/rm -f "$S/containers/$3"
    echo "$3"
  else
    echo "Error response from daemon: No such container: $3" >&2
  fi
  ;;
rmi)
  if has_image "$2"; then
    id=$(image_field "$2" 2)
    /bin/rm -f "$S/images/$(key "$2")"
    echo "Untagged: $2"
    echo "Deleted: sha256:$id"
  else
    echo "Error response from daemon: No such image: $2" >&2
    exit 1
  fi
  ;;
run)
  shift
  name= models= parent= img= script= port= managed= delslug= delroot= ppath= pname=
  while [ $# -gt 0 ]; do
    case "$1" in
      --name) name=$2; shift 2 ;;
      -v) case "$2" in
            *:/models) models=${2%:/models} ;;
            *:/parent) parent=${2%:/parent} ;;
          esac
          shift 2 ;;
      -e) case "$2" in
            DEL_SLUG=*) delslug=${2#DEL_SLUG=} ;;
            DEL_ROOT=*) delroot=${2#DEL_ROOT=} ;;
          esac
          shift 2 ;;
      --label) case "$2" in
            org.varnex.managed=*) managed=${2#*=} ;;
            org.varnex.port=*) port=${2#*=} ;;
            org.varnex.profile_path=*) ppath=${2#*=} ;;
            org.varnex.profile_name=*) pname=${2#*=} ;;
          esac
          shift 2 ;;
      --rm|-d|-i|-t|-it|--init|--privileged) shift ;;
      -*=*) shift ;;
      -*) shift 2 ;;
      *) img=$1; shift; break ;;
    esac
  done
  [ -n "$img" ] && has_image "$img" || no_image "$img"
  [ "$1" = -lc ] && script=$2
  if [ -n "$name" ] && [ -z "$models" ]; then
    id=$(printf '%s' "$name" | /usr/bin/sha256sum | /usr/bin/cut -c1-12)
    ports=
    [ -n "$port" ] && ports="0.0.0.0:$port->$port/tcp"
    printf '%s|%s|%s|running|%s|%s|%s|%s|%s\n' "$id" "$name" "$img" "$ports" "$managed" "$port" "$ppath" "$pname" > "$S/containers/$name"
    echo "fake vllm: serving $img"
    while [ -f "$S/containers/$name" ]; do /bin/sleep 0.1; done
    exit 0
  fi
  if [ -n "$models" ]; then
    if [ -n "$delslug" ]; then
      case "$delslug" in */*|*..*) echo "refusing unsafe model slug" >&2; exit 2 ;; esac
      /bin/rm -rf "$models/$delslug"
      exit 0
    fi
    case "$script" in
      *"--local-dir '/models/"*)
        rel=$(printf '%s\n' "$script" | /usr/bin/sed -n "s|^mkdir -p '/models/\(.*\)'\$|\1|p" | /usr/bin/head -n 1)
        case "$rel" in ''|*..*) echo "fake docker: no download folder in the script" >&2; exit 1 ;; esac
        dest=$models/$rel
        # A named downloader is a container of its own: listed while it
        # runs, one of a name at a time, gone after "rm -f".
        if [ -n "$name" ]; then
          # The container outlives its client: a client killed without a
          # word leaves it writing to the end.
          trap '' PIPE
          id=$(printf '%s' "$name" | /usr/bin/sha256sum | /usr/bin/cut -c1-12)
          if [ -f "$S/containers/$name" ]; then
            echo "docker: Error response from daemon: Conflict. The container name \"/$name\" is already in use by container \"$id\". You have to remove (or rename) that container to be able to reuse that name." >&2
            exit 125
          fi
          printf '%s|%s|%s|running|||\n' "$id" "$name" "$img" > "$S/containers/$name"
        fi
        echo "Fetching 3 files:   0%|          | 0/3 [00:00<?, ?it/s]"
        /bin/mkdir -p "$dest"
        printf '{"architectures": ["FakeForCausalLM"], "model_type": "fake"}\n' > "$dest/config.json"
        while [ -f "$S/hold/$verb" ] && { [ -z "$name" ] || [ -f "$S/containers/$name" ]; }; do
          /bin/sleep 0.1
        done
        [ -n "$name" ] && [ ! -f "$S/containers/$name" ] && exit 137
        printf '{}\n' > "$dest/tokenizer.json"
        /usr/bin/head -c 4096 /dev/zero > "$dest/model.safetensors"
        echo "Fetching 3 files: 100%|##########| 3/3 [00:00<00:00, 30.00it/s]"
        echo "$dest"
        [ -n "$name" ] && /bin/rm -f "$S/containers/$name"
        ;;
      *whoami*)
        if [ "$tok" = 1 ]; then echo "user=varnex-tester"; else echo "anonymous / whoami failed: Invalid user token."; fi ;;
      *estimated_bytes*)
        echo "files: 3  files_without_size: 0"
        echo "estimated_bytes: 8192"
        echo "estimated_size: 0.00 GiB" ;;
    esac
    exit 0
  fi
  if [ -n "$parent" ] && [ -n "$delroot" ]; then
    case "$delroot" in */*|*..*) echo "refusing unsafe model-root name" >&2; exit 2 ;; esac
    [ -d "$parent/$delroot" ] || exit 0
    /bin/rmdir "$parent/$delroot" 2>/dev/null || { echo "refusing non-empty model root" >&2; exit 5; }
    exit 0
  fi
  case "$script" in
    *__version__*) echo "0.14.1.dev0+gb8.3.1.xpu"; echo "/usr/local/lib/python3.12/dist-packages/vllm/__init__.py" ;;
    *QUANTIZATION_METHODS*) echo "awq fp8 gptq compressed-tensors int4 sym_int4 auto-round bitsandbytes" ;;
  esac
  ;;
*)
  echo "docker: '$verb' is not a docker command." >&2
  exit 1
  ;;
esac
exit 0
)SH";

// The search goes on behind the inserted text, so a replacement that itself holds `from` is not
// replaced again. `from` must not be empty: it would be found at each position and the loop would
// not end.
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// The file name the engine keeps a reference under: its bytes in hex.
std::string Key(const std::string& ref) {
  // Must give the same name as key() in the script, or the two sides miss each other's images. Hex
  // keeps the "/" of a reference out of the file name: "a/b:1" becomes "612f623a31".
  std::string out;
  char buf[3];
  for (unsigned char c : ref) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

void WriteOrThrow(const std::string& path, const std::string& content) {
  if (auto r = sys::WriteFileAtomic(path, content, 0644); !r.ok()) {
    throw std::runtime_error("cannot write " + path + ": " + r.error().message());
  }
}

// A switch of the engine is a file whose presence means on. The error code of the removal is
// dropped, so switching off what was never on does nothing.
void Toggle(const std::string& path, bool on, const std::string& content) {
  if (on) {
    WriteOrThrow(path, content);
  } else {
    std::error_code ec;
    fs::remove(path, ec);
  }
}

// File names in no particular order; a folder that cannot be opened gives an empty list. The
// script writes an image to a ".part" file and then moves it into place, so such a half-written
// file is passed over.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().extension() != ".part") out.push_back(e.path().filename().string());
  }
  return out;
}

// Gives 64 hex digits. The script hashes the same bytes with sha256sum, without a line feed, so an
// image has the same id whether a test adds it or the script does.
std::string Sha256Hex(std::string_view data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  std::string out;
  char buf[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", d[i]);
    out += buf;
  }
  return out;
}

// Compresses in one call: deflateBound sizes the buffer up front, so Z_FINISH has room to reach
// Z_STREAM_END, and any other result throws. The input length has to fit zlib's uInt.
std::string Gzip(std::string_view data) {
  z_stream z{};
  // 15 asks for the full 32 KiB window; the added 16 selects a gzip header and trailer instead of
  // zlib's.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

// Bytes that do not compress, so the archive has a real size.
std::string Noise(size_t n) {
  std::string s(n, '\0');
  uint32_t seed = 1;
  for (auto& c : s) {
    // The arithmetic wraps at 32 bits, and the fixed seed makes the same n give the same bytes in
    // each run. The top byte is used because the low bits of such a generator repeat after short
    // cycles.
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

}  // namespace

// The folders come first because the script and the methods below write into them without creating
// them, and "docker info" needs the root file. Existing folders keep their contents. The state
// path is shell-quoted, so a space in it does not split the script's assignment.
FakeDocker::FakeDocker(FakePath& path, std::string state_dir) : state_(std::move(state_dir)) {
  for (const char* sub : {"images", "containers", "fail", "hold"}) {
    std::error_code ec;
    fs::create_directories(state_ + "/" + sub, ec);
    if (ec) throw std::runtime_error("cannot make " + state_ + "/" + sub + ": " + ec.message());
  }
  SetRootDir("/var/lib/docker");
  path.Add("docker", {.then = ReplaceAll(kDockerScript, "@STATE@", sys::ShellQuote(state_))});
}

// Adds an image or overwrites its record. "image inspect" prints `bytes` as it is, "images" rounds
// it in steps of 1000: 2750485 shows as 2.75MB.
void FakeDocker::AddImage(const std::string& ref, int64_t bytes) const {
  const std::string id = Sha256Hex(ref);
  WriteOrThrow(state_ + "/images/" + Key(ref), ref + "|" + id + "|" + std::to_string(bytes) + "\n");
}

bool FakeDocker::HasImage(const std::string& ref) const {
  return sys::IsRegularFile(state_ + "/images/" + Key(ref));
}

std::vector<std::string> FakeDocker::Images() const {
  std::vector<std::string> out;
  // The hex file names are not decoded: the reference is the first field of each record. A file
  // that goes away between listing and reading, as after "docker rmi", is left out.
  for (const auto& n : Names(state_ + "/images")) {
    auto text = sys::ReadFile(state_ + "/images/" + n);
    if (text.ok()) out.push_back(text->substr(0, text->find('|')));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Writes a record only; no process stands behind it. The name is also the file name, so it can
// hold no "/", and a "|" in a field would shift those after it. "docker ps" reads two more fields
// than are written here, and they come out empty.
void FakeDocker::AddContainer(const std::string& name, const std::string& image,
                              const std::string& state, const std::string& port,
                              const std::string& managed) const {
  const std::string id = Sha256Hex(name).substr(0, 12);
  const std::string ports = port.empty() ? "" : "0.0.0.0:" + port + "->" + port + "/tcp";
  WriteOrThrow(state_ + "/containers/" + name,
               sys::Join({id, name, image, state, ports, managed, port}, "|") + "\n");
}

// Includes containers the script registered itself. A named run without a /models volume stays
// listed until "docker rm -f" deletes its file, which also tells the waiting script to end.
std::vector<std::string> FakeDocker::Containers() const {
  auto out = Names(state_ + "/containers");
  std::sort(out.begin(), out.end());
  return out;
}

// The script still records the call, then prints this text to standard error and exits with 1. The
// verb is the first argument alone, so "image" covers "image inspect". For "load" the script
// drains its input first, so that the sender does not meet a closed pipe.
void FakeDocker::Fail(const std::string& verb, bool on) const {
  const std::string text =
      verb == "pull"
          ? "Error response from daemon: Get \"https://registry-1.docker.io/v2/\": dial tcp: "
            "lookup registry-1.docker.io on 127.0.0.53:53: no such host\n"
          : "Error response from daemon: fake engine failure\n";
  Toggle(state_ + "/fail/" + verb, on, text);
}

// Checked before Fail's switches and before the verb is interpreted, so each command ends with
// this text and status 1. The call is recorded even so.
void FakeDocker::Down(bool on) const {
  Toggle(state_ + "/down", on,
         "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker "
         "daemon running?\n");
}

// Acts on "pull", "load", "build" and the model download of "run", which look for the file every
// 0.1 s and do not read its content. Set it before the command starts to catch it midway. A held
// download with a container name also ends, with status 137, when that container is removed.
void FakeDocker::Hold(const std::string& verb, bool on) const {
  Toggle(state_ + "/hold/" + verb, on, "held\n");
}

void FakeDocker::SetRootDir(const std::string& dir) const {
  WriteOrThrow(state_ + "/root", dir + "\n");
}

// Reads back the script's log. "docker pull a/b" without HF_TOKEN is logged as "0", "pull" and
// "a/b", each followed by \037, then \036 and a line feed. An empty `verb` selects all calls; no
// log yet means no calls.
std::vector<FakeDocker::Call> FakeDocker::Calls(const std::string& verb) const {
  std::vector<Call> out;
  auto text = sys::ReadFile(state_ + "/calls");
  if (!text.ok()) return out;
  size_t pos = 0;
  while (pos < text->size()) {
    // A line feed alone does not end a record, because arguments such as shell scripts hold line
    // feeds themselves. A last record without its end mark is left out.
    const size_t end = text->find("\036\n", pos);
    if (end == std::string::npos) break;
    auto fields = sys::Split(text->substr(pos, end - pos), "\037");
    pos = end + 2;
    // Each field ends with the separator: the last, empty piece is no argument.
    if (!fields.empty() && fields.back().empty()) fields.pop_back();
    if (fields.empty()) continue;
    Call call;
    // "1" means HF_TOKEN was set, even if empty; its value is not logged.
    call.hf_token = fields[0] == "1";
    call.argv.assign(fields.begin() + 1, fields.end());
    if (verb.empty() || (!call.argv.empty() && call.argv[0] == verb))
      out.push_back(std::move(call));
  }
  return out;
}

// Answers "discovery -j" and "discovery" from two sample files; other arguments fail with status
// 1. Unreadable samples throw at setup, before a program could see empty output. The samples are
// arguments of printf '%s', not its format, so a "%" in them is printed as it is.
void AddFakeXpuSmi(FakePath& path) {
  auto json = sys::ReadFile(TestdataPath("hostfacts/xpu-smi/discovery-dual.json"));
  auto table = sys::ReadFile(TestdataPath("hostfacts/xpu-smi/discovery-dual.txt"));
  if (!json.ok() || !table.ok())
    throw std::runtime_error("the xpu-smi discovery samples are missing");
  path.Add("xpu-smi", {.then = "case \"$*\" in\n"
                               "  'discovery -j') printf '%s' " +
                               sys::ShellQuote(*json) +
                               " ;;\n"
                               "  discovery) printf '%s' " +
                               sys::ShellQuote(*table) +
                               " ;;\n"
                               "  *) echo \"xpu-smi: unsupported form: $*\" >&2; exit 1 ;;\n"
                               "esac\n"});
}

// Runs before the members are destroyed, so the socket folder is still there for tmux to find its
// server. With no server the command fails, and that result is ignored.
ProgramTmux::~ProgramTmux() { Run({"kill-server"}); }

// Meant for the program's environment; Run uses the same setting, which makes both reach one
// server.
std::string ProgramTmux::Env() const { return "TMUX_TMPDIR=" + dir_.path(); }

// TMUX has to be removed: when it is set, tmux takes its socket from there and not from
// TMUX_TMPDIR, so a test started inside tmux would talk to the outer server. A nonzero status
// gives nullopt, which keeps failure apart from empty output.
std::optional<std::string> ProgramTmux::Run(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"/usr/bin/env", "-u", "TMUX", Env(), "/usr/bin/tmux"};
  argv.insert(argv.end(), args.begin(), args.end());
  Ran r = RunCmd(argv);
  if (r.status != 0) return std::nullopt;
  return r.out;
}

// The "=" asks for the session named exactly "vllm"; without it tmux also accepts a name that
// merely starts so. No such session, or no server, gives an empty list.
std::vector<std::string> ProgramTmux::Windows() const {
  std::vector<std::string> names;
  auto out = Run({"list-windows", "-t", "=vllm", "-F", "#{window_name}"});
  if (!out) return names;
  for (auto& l : sys::Split(*out, "\n")) {
    if (!l.empty()) names.push_back(l);
  }
  return names;
}

// The unpacked archive is one line with the tag, then `archive_bytes` of noise. The script's
// "load" takes the tag from that line and the count of what follows as the image size. It does not
// unpack: fed the gzip bytes as they are, it reports an unexpected EOF.
TunedImageServer::TunedImageServer(size_t archive_bytes, std::string tag) : tag_(std::move(tag)) {
  archive_ = Gzip("varnex-fake-image " + tag_ + "\n" + Noise(archive_bytes));
  digest_ = Sha256Hex(archive_);
  const std::string archive_path = "/images/varnex-tuned-image.tar.gz";
  // The manifest is put together at each request, so a change of wrong_digest_ counts from the
  // next one. Digest and size describe the gzip file as sent, not its content. The handlers hold
  // `this`, so the object has to stay in place while the server runs.
  server_.Route("GET", kTunedManifestPath, [this, archive_path](const HttpServer::Request&) {
    const std::string sha = wrong_digest_ ? std::string(64, '0') : digest_;
    HttpServer::Response r;
    r.body =
        "{\"schema\": 1, \"project\": \"varnex\", \"kind\": \"docker-image\", "
        "\"name\": \"gemma4-mmtools\", \"version\": \"2026.05\", \"archive\": {\"url\": \"" +
        server_.url() + archive_path + "\", \"sha256\": \"" + sha +
        "\", \"size_bytes\": " + std::to_string(archive_.size()) +
        ", \"compression\": \"gzip\"}, \"docker\": {\"expected_local_tag\": \"" + tag_ + "\"}}";
    return r;
  });
  server_.Route("GET", archive_path, [this](const HttpServer::Request&) {
    HttpServer::Response r;
    r.body = archive_;
    r.content_type = "application/gzip";
    return r;
  });
  // Comes last, when the archive, its digest and both routes are in place.
  server_.Start();
}

std::string TunedImageServer::SettingEnv() const { return "VARNEX_TUNED_IMAGE_URL=" + url(); }

// The program becomes $0 of the inner shell and its arguments "$@", so the shell does not parse
// them again. Private propagation keeps the new /mnt out of the host's view. The "&&" keeps the
// program from starting when the mount fails, and exec leaves it in the same process, so its id
// and exit status are the ones seen outside.
VarnexPane::Options WithPrivateMnt(VarnexPane::Options options) {
  std::string program = options.program.empty() ? VarnexBinary() : options.program;
  std::vector<std::string> args = {
      "-m",      "--propagation",
      "private", "/bin/sh",
      "-c",      "/usr/bin/mount -t tmpfs -o size=20g tmpfs /mnt && exec \"$0\" \"$@\"",
      program};
  args.insert(args.end(), options.args.begin(), options.args.end());
  options.program = "/usr/bin/unshare";
  options.args = std::move(args);
  return options;
}

// Wraps the program as WithPrivateMnt does, with a longer script whose order matters. /dev is
// bound to /mnt/dev before the overlay covers it; the overlay does not carry the mounts below
// /dev, so pts, shm and mqueue are taken from that copy. The overlay keeps its layers in use after
// the last tmpfs hides them from view. With "set -e" a failed mount ends the shell before the
// program starts.
VarnexPane::Options WithPrivateHost(VarnexPane::Options options) {
  std::string program = options.program.empty() ? VarnexBinary() : options.program;
  // A scratch tmpfs on /mnt holds an overlay's layers for /dev whose upper
  // layer hides "dri" (a whiteout); the terminals are bound back in; a fresh
  // tmpfs on /mnt then covers the scratch. Docker's and containerd's folders
  // are emptied where the host has them.
  const std::string script = R"(set -e
/usr/bin/mount -t tmpfs -o size=16m tmpfs /mnt
/usr/bin/mkdir /mnt/up /mnt/work /mnt/dev
/usr/bin/mknod /mnt/up/dri c 0 0
/usr/bin/mount --rbind /dev /mnt/dev
/usr/bin/mount -t overlay overlay -o lowerdir=/dev,upperdir=/mnt/up,workdir=/mnt/work /dev
for m in pts shm mqueue; do
  if [ -d /mnt/dev/$m ]; then /usr/bin/mount --rbind /mnt/dev/$m /dev/$m; fi
done
/usr/bin/umount -l /mnt/dev
/usr/bin/mount -t tmpfs -o size=20g tmpfs /mnt
for d in /etc/docker /etc/containerd; do
  if [ -d $d ]; then /usr/bin/mount -t tmpfs -o size=1m,mode=755 tmpfs $d; fi
done
exec "$0" "$@"
)";
  std::vector<std::string> args = {"-m", "--propagation", "private", "/bin/sh",
                                   "-c", script,          program};
  args.insert(args.end(), options.args.begin(), options.args.end());
  options.program = "/usr/bin/unshare";
  options.args = std::move(args);
  return options;
}

// Each group becomes a case branch for exactly "group NAME"; the quoting makes the name literal,
// not a pattern. Other queries end with 2, getent's own status for a key it does not find. With no
// groups the script is still valid and answers 2 to everything.
void AddFakeAccount(FakePath& path, const FakeAccount& account) {
  std::string getent = "case \"$*\" in\n";
  for (const auto& [name, line] : account.groups) {
    getent += "  " + sys::ShellQuote("group " + name) + ") printf '%s\\n' " +
              sys::ShellQuote(line) + " ;;\n";
  }
  getent += "  *) exit 2 ;;\nesac\n";
  path.Add("getent", {.then = getent});
  // Prints the groups as given; they are not checked against account.groups.
  path.Add("id", {.then = "[ \"$*\" = -nG ] || exit 1\nprintf '%s\\n' " +
                          sys::ShellQuote(account.user_groups) + "\n"});
  const std::string kib = std::to_string(account.free_kib);
  // The text is a printf format, hence the doubled "%". Only the Available column follows
  // free_kib: 1048576 reads as 1 GiB free. The path asked about is ignored, so each one gets the
  // same answer.
  path.Add("df", {.then = "[ \"$1\" = -Pk ] || exit 1\n"
                          "printf 'Filesystem 1024-blocks Used Available Capacity Mounted on\\n'\n"
                          "printf '/dev/vda 990000000 1000 " +
                          kib + " 1%% /\\n'\n"});
}

}  // namespace varnex::testkit
