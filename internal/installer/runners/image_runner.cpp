/*
 * Checks docker image commands against a fixed list of forms, then runs them directly or through
 * the docker group. Run, LoadStream and BuildStream share one order: build the display text, check
 * the command, pick the route, execute, then let settle judge the result; Stream goes through
 * LoadStream. The route is asked for once and remembered in an atomic that concurrent calls share,
 * and a failure through the group clears it. The free functions dockerRoute and directDockerOK
 * remember nothing and ask again at each call.
 */
#include "internal/installer/runners/image_runner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "internal/installer/runners/docker_route.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

using namespace std::chrono_literals;

// Bounds the "docker info" question, so a daemon that hangs counts as not answering instead of
// blocking the command that asked.
constexpr auto kDirectDockerLimit = 12s;
constexpr std::string_view kLatestSuffix = ":latest";

// An image reference or tag: the character rule widened by the at sign.
// A leading "-" would be read by docker as an option ("--privileged",
// "-v/:/host"), not as the image.
bool ImageRef(std::string_view s) {
  return sys::FreeArgOK(s, /*allow_at=*/true) && !s.starts_with('-');
}

// A reference that may be pulled or given to a build: a digest, or a tag
// other than "latest". A reference without either means ":latest" to docker.
bool PinnedRef(std::string_view s) {
  if (!ImageRef(s)) return false;
  // A digest fixes the content whatever tag stands before it, so the tag rules below are skipped.
  if (s.find('@') != std::string_view::npos) return true;
  // The tag follows the last ":" after the last "/": a registry's port
  // ("host:5000/repo") is not a tag.
  const size_t slash = s.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? s : s.substr(slash + 1);
  const size_t colon = last.rfind(':');
  // "host:5000/repo" leaves "repo", which has no tag, and is refused; "host:5000/repo:v1" leaves
  // "repo:v1" and passes on; "repo:" has an empty tag and is refused.
  if (colon == std::string_view::npos || colon + 1 == last.size()) return false;
  // Only the exact tag is refused: "repo:latest" fails, "repo:latest-cpu" passes.
  return !s.ends_with(kLatestSuffix);
}

bool InspectFormat(std::string_view s) {
  return std::find(imageInspectFormats.begin(), imageInspectFormats.end(), s) !=
         imageInspectFormats.end();
}

bool ProbeScript(std::string_view s) {
  // The script is handed to bash inside the image, so it must equal a listed one as a whole; a
  // prefix or pattern match would let further shell text through.
  return std::find(imageProbeScripts.begin(), imageProbeScripts.end(), s) !=
         imageProbeScripts.end();
}

// "BASE=" and a pinned base image reference.
bool BuildBaseArg(std::string_view s) {
  constexpr std::string_view kPrefix = "BASE=";
  // The prefix is cut off first, so the reference rules, the one on a leading "-" included, apply
  // to the value itself.
  return s.starts_with(kPrefix) && PinnedRef(s.substr(kPrefix.size()));
}

const std::vector<std::vector<sys::ArgSlot>>& DockerImageForms() {
  using sys::FreeSlot;
  // Built once, on first use, and shared by all threads afterwards. A bare string is a literal
  // word, a FreeSlot a word its function has to accept. A new command needs a row here, and the
  // summary in AllowImageCommand has to follow.
  static const std::vector<std::vector<sys::ArgSlot>> forms = {
      {{"info"}},
      {{"image"}, {"inspect"}, FreeSlot(ImageRef)},
      {{"image"}, {"inspect"}, FreeSlot(ImageRef), {"--format"}, FreeSlot(InspectFormat)},
      {{"pull"}, FreeSlot(PinnedRef)},
      {{"load"}},
      {{"run"},
       {"--rm"},
       {"--entrypoint"},
       {"bash"},
       FreeSlot(ImageRef),
       {"-lc"},
       FreeSlot(ProbeScript)},
      {{"build"},
       {"--force-rm"},
       {"-f"},
       {"eager/Dockerfile"},
       {"--build-arg"},
       FreeSlot(BuildBaseArg),
       {"-t"},
       FreeSlot(PinnedRef),
       {"eager/"}},
  };
  return forms;
}

}  // namespace

sys::Result<void> AllowImageCommand(const std::string& name, const std::vector<std::string>& args) {
  // Callers name docker even when sg will carry the command: sg is put in after this check, so a
  // caller's own "sg" is refused here although Look resolves it.
  if (name != "docker") {
    return sys::Error(fmt::format("command {} is not on the image allowlist", sys::Quote(name)));
  }
  for (const auto& form : DockerImageForms()) {
    if (sys::MatchesForm(form, args)) return sys::Ok();
  }
  return sys::Error(sys::RefusedFormText("docker", args, DockerImageForms(),
                                         "image: info, image inspect, pull <pinned>, load, run "
                                         "--rm metadata probe, build eager"));
}

namespace {

// Both values must differ from 0, which `route_` uses for "not asked yet".
constexpr int kDirect = 1;
constexpr int kViaGroup = 2;

// Directly when docker answers, else through the docker group when sg is
// there, else directly so that docker's own complaint reaches the caller.
// `*answered`: docker info succeeded directly.
int AskRoute(const sys::Context& ctx, bool* answered) {
  *answered = directDockerOK(ctx);
  // kDirect can thus mean that docker did not answer and sg is absent, which is why `answered` is
  // reported separately. kViaGroup is a presumption: sg was found, not tried.
  if (*answered || !sys::LookPath("sg").ok()) return kDirect;
  return kViaGroup;
}

DockerRoute RouteOf(int route, const std::vector<std::string>& args) {
  return dockerVia(route == kViaGroup, args);
}

}  // namespace

DockerRoute dockerRoute(const sys::Context& ctx, const std::vector<std::string>& args) {
  bool answered = false;
  return RouteOf(AskRoute(ctx, &answered), args);
}

ExecImageRunner::Routed ExecImageRunner::route(const sys::Context& ctx,
                                               const std::vector<std::string>& args) const {
  // No lock is held, so two threads may both see 0 and both ask. Each goes on with its own local
  // answer, and the last store serves later commands.
  int known = route_.load();
  if (known == 0) {
    bool answered = false;
    known = AskRoute(ctx, &answered);
    // Only ever set, never cleared: it records that docker answered directly at some time, not
    // that it does now.
    if (answered) answered_.store(true);
    route_.store(known);
  }
  DockerRoute r = RouteOf(known, args);
  // The command carries the route it really used, since `route_` may have been changed by another
  // thread by the time settle looks.
  return {std::move(r.program), std::move(r.args), known == kViaGroup};
}

void ExecImageRunner::settle(const Routed& r, const CmdResult& result) const {
  // Any failure counts, even one that has nothing to do with the route, such as a pull of a tag
  // that does not exist; the price is one more "docker info" before the next command.
  if (r.via_group && !result.Success) {
    int expected = kViaGroup;
    // Clears the route only while it is still kViaGroup, so a kDirect that another thread has just
    // stored survives. The strong form is needed because there is no retry loop for a spurious
    // failure.
    route_.compare_exchange_strong(expected, 0);
  }
}

bool directDockerOK(const sys::Context& ctx) {
  sys::Context limited = ctx.WithTimeout(kDirectDockerLimit);
  sys::ProcessSpec job;
  job.program = "docker";
  job.args = {"info"};
  // Only the exit status matters here, so none of the output is kept.
  job.stdout_cap = 0;
  job.stderr_cap = 0;
  sys::ProcessOutcome o = sys::RunProcess(limited, job);
  limited.Cancel();
  // The status means something only for a process that exited by itself, so both are tested.
  return o.exited && o.exit_status == 0;
}

std::string shellQuoteArgs(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    // Blanks go between words only; sgDockerArgs refuses a text with one at either end.
    if (i > 0) out += ' ';
    // Plain words are quoted as well, because quotedWords refuses a word without quotes.
    out += sys::ShellQuote(words[i]);
  }
  return out;
}

CmdResult execImageDirect(const sys::Context& ctx, const std::string& program,
                          const std::vector<std::string>& args, const std::string& display) {
  sys::RunOptions opts;
  opts.cap = sys::kImageCap;
  // `display` and `program` may differ: the result can show "docker pull ..." while sg is what was
  // started.
  return sys::RunCaptured(ctx, display, program, args, opts);
}

CmdResult execImageStream(const sys::Context& ctx, const std::string& dir,
                          const sys::StdinReader& stdin, const std::string& program,
                          const sys::LineFunc& onLine, const std::vector<std::string>& args,
                          const std::string& display, const std::vector<std::string>& extra_env) {
  sys::RunOptions opts;
  opts.cap = sys::kImageCap;
  opts.dir = dir;
  opts.stdin_reader = stdin;
  opts.extra_env = extra_env;
  return sys::RunStreamed(ctx, display, program, args, onLine, opts);
}

sys::Result<std::string> ExecImageRunner::Look(std::string_view name) const {
  if (std::find(imageLookupAllowlist.begin(), imageLookupAllowlist.end(), name) ==
      imageLookupAllowlist.end()) {
    return sys::Error(
        fmt::format("command {} is not on the image look-up allowlist", sys::Quote(name)));
  }
  return sys::LookPath(name);
}

CmdResult ExecImageRunner::Run(const sys::Context& ctx, const std::string& name,
                               const std::vector<std::string>& args) const {
  std::string display = sys::CommandText(name, args);
  // Must come before route, which may itself start "docker info"; this way a refused command
  // starts no process at all.
  if (auto allowed = AllowImageCommand(name, args); !allowed.ok()) {
    return sys::Refused(std::move(display), allowed.error().message());
  }
  const Routed r = route(ctx, args);
  CmdResult result = execImageDirect(ctx, r.program, r.args, display);
  // Needed after each routed run: without it a wrong guess for the group would stay for the life
  // of the runner.
  settle(r, result);
  return result;
}

CmdResult ExecImageRunner::Stream(const sys::Context& ctx, const sys::LineFunc& onLine,
                                  const std::string& name,
                                  const std::vector<std::string>& args) const {
  return LoadStream(ctx, sys::StdinReader(), onLine, name, args);
}

CmdResult ExecImageRunner::LoadStream(const sys::Context& ctx, const sys::StdinReader& stdin,
                                      const sys::LineFunc& onLine, const std::string& name,
                                      const std::vector<std::string>& args) const {
  std::string display = sys::CommandText(name, args);
  if (auto allowed = AllowImageCommand(name, args); !allowed.ok()) {
    return sys::Refused(std::move(display), allowed.error().message());
  }
  const Routed r = route(ctx, args);
  // The check and the display use the caller's `name` and `args`; only the execution uses the
  // routed ones, which may name sg.
  CmdResult result = execImageStream(ctx, "", stdin, r.program, onLine, r.args, display);
  settle(r, result);
  return result;
}

CmdResult ExecImageRunner::BuildStream(const sys::Context& ctx, const std::string& dir,
                                       const sys::LineFunc& onLine,
                                       const std::vector<std::string>& args) const {
  std::string display = sys::CommandText("docker", args);
  if (auto allowed = AllowImageCommand("docker", args); !allowed.ok()) {
    return sys::Refused(std::move(display), allowed.error().message());
  }
  const Routed r = route(ctx, args);
  // `dir` matters here because the admitted build form names "eager/Dockerfile" and "eager/" as
  // relative paths, which are looked up from the working directory.
  CmdResult result =
      execImageStream(ctx, dir, sys::StdinReader(), r.program, onLine, r.args, display);
  settle(r, result);
  return result;
}

}  // namespace varnex::installer
