/*
 * Works out how docker commands reach the daemon, writes the command line for that way, and turns
 * listing output into rows or a reason. ProbeDockerAccess gives a DockerAccess; ListDocker stops
 * there if Docker was not reachable, else hands its ViaGroup flag down through ListDockerVia and
 * RunDockerVia to dockerVia. sgDockerArgs is the reverse of dockerVia and accepts a text only if
 * dockerVia would write it again, so the quoting on both sides has to change together. Nothing is
 * remembered between calls: a caller probes first and carries the result along.
 */
#include "internal/installer/runners/docker_route.hpp"

#include <stdexcept>

#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

// Docker's own words on why "docker info" failed: older clients print them
// in the Server section of standard output ("ERROR: …") and only "errors
// pretty printing info" on standard error; newer ones print them on standard
// error. Else why the command itself failed (a time-out, a refusal).
std::string dockerInfoAnswer(const CmdResult& r) {
  for (const auto& line : sys::Split(r.Stdout, "\n")) {
    std::string_view t = sys::TrimSpace(line);
    // Seven is the length of "ERROR: ", so "ERROR: permission denied" gives "permission denied".
    // The line is already trimmed, so a bare "ERROR:" does not match and the search goes on.
    if (t.starts_with("ERROR: ")) return std::string(sys::TrimSpace(t.substr(7)));
  }
  for (const auto& line : sys::Split(r.Stderr, "\n")) {
    if (std::string_view t = sys::TrimSpace(line); !t.empty()) return std::string(t);
  }
  if (!r.Err.empty()) return r.Err;
  return "docker info failed";
}

// The words of a text made of single-quoted words joined by single blanks,
// a quote inside a word written as '\''; nullopt when the text has any other
// shape.
std::optional<std::vector<std::string>> quotedWords(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    // Exactly one blank is eaten between words. A second blank, or one at the end or start of the
    // text, leaves the loop below with no word, which the `opened` test refuses.
    if (!words.empty()) {
      if (text[i] != ' ') return std::nullopt;
      ++i;
    }
    std::string word;
    // Tells the empty word '' (allowed, an empty argument) from no quoted part at all (refused).
    bool opened = false;
    while (i < text.size() && text[i] != ' ') {
      if (text[i] != '\'') {
        // Outside the quotes only an escaped quote may stand.
        if (text.compare(i, 2, "\\'") != 0) return std::nullopt;
        // The text 'it'\''s' is read in three steps, it, then the escaped quote, then s, and gives
        // the single word it's.
        word += '\'';
        i += 2;
        continue;
      }
      const size_t close = text.find('\'', i + 1);
      if (close == std::string::npos) return std::nullopt;
      word.append(text, i + 1, close - i - 1);
      i = close + 1;
      opened = true;
    }
    if (!opened) return std::nullopt;
    words.push_back(std::move(word));
  }
  // An empty text gives an empty list, not nullopt, so the caller has to test for both.
  return words;
}

}  // namespace

bool DockerSocketDenied(std::string_view answer) {
  const std::string text = sys::ToLower(answer);
  return text.find("permission denied") != std::string::npos &&
         text.find("docker daemon socket") != std::string::npos;
}

bool RunsAsRoot(const sys::Context& ctx, const Runner& runner) {
  CmdResult id = runner.Run(ctx, "id", {"-u"});
  return id.Success && sys::TrimSpace(id.Stdout) == "0";
}

DockerAccess ProbeDockerAccess(const sys::Context& ctx, const Runner& runner) {
  if (auto path = runner.Look("docker"); !path.ok() || path.value().empty()) {
    DockerAccess none;
    none.Err = path.ok() ? "docker not found on PATH" : path.error().message();
    return none;
  }
  // Kept to the end: if sg fails too, the reported reason comes from this direct run, not from the
  // sg one.
  const CmdResult direct = runner.Run(ctx, "docker", {"info"});
  if (direct.Success) return {true, true, false, ""};
  const auto sg = runner.Look("sg");
  if (sg.ok() && !sg.value().empty() &&
      runner.Run(ctx, "sg", {"docker", "-c", std::string(kSgDockerInfo)}).Success) {
    return {true, true, true, ""};
  }
  DockerAccess access{true, false, false, dockerInfoAnswer(direct)};
  // Reads the Err set just above; "id -u" runs only once the answer is known to be a socket
  // denial.
  access.NeedsGroup = DockerSocketDenied(access.Err) && !RunsAsRoot(ctx, runner);
  return access;
}

DockerRoute dockerVia(bool via_group, const std::vector<std::string>& args) {
  if (!via_group) return {"docker", args};
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.push_back("docker");
  words.insert(words.end(), args.begin(), args.end());
  // sg takes the whole command as one text for a shell, so each word is quoted to arrive unsplit:
  // {"rm", "a b"} becomes 'docker' 'rm' 'a b'.
  return {"sg", {"docker", "-c", shellQuoteArgs(words)}};
}

CmdResult RunDockerVia(const sys::Context& ctx, const Runner& read, bool via_group,
                       const std::vector<std::string>& args) {
  const DockerRoute route = dockerVia(via_group, args);
  return read.Run(ctx, route.program, route.args);
}

std::optional<std::vector<std::string>> sgDockerArgs(const std::vector<std::string>& sg_args) {
  if (sg_args.size() != 3 || sg_args[0] != "docker" || sg_args[1] != "-c") return std::nullopt;
  auto words = quotedWords(sg_args[2]);
  if (!words || words->empty() || words->front() != "docker") return std::nullopt;
  words->erase(words->begin());
  // Only the one spelling dockerVia writes: what reads back the same.
  if (dockerVia(true, *words).args[2] != sg_args[2]) return std::nullopt;
  return words;
}

DockerListing DockerListing::Answered(std::string_view output) {
  DockerListing l;
  // Done before the loop so that blank output still counts as seen, with zero rows.
  l.rows_.emplace();
  for (const auto& line : sys::Split(output, "\n")) {
    if (std::string_view t = sys::TrimSpace(line); !t.empty()) l.rows_->emplace_back(t);
  }
  return l;
}

DockerListing DockerListing::Unseen(std::string why) {
  DockerListing l;
  // An empty Err stands for a seen listing, so an unseen one is given a text even when the caller
  // has none.
  l.err_ = why.empty() ? std::string("Docker did not answer") : std::move(why);
  return l;
}

const std::vector<std::string>& DockerListing::Rows() const {
  if (!rows_) throw std::logic_error("the rows of a docker listing that was not seen: " + err_);
  // The reference points into this object, so the listing must outlive its use.
  return *rows_;
}

DockerListing DockerListing::Of(const CmdResult& r, std::string_view sub) {
  if (r.Success) return Answered(r.Stdout);
  const std::string what = sub == "ps"       ? "the container listing"
                           : sub == "images" ? "the image listing"
                           : sub == "volume" ? "the volume listing"
                                             : "docker " + std::string(sub);
  return Unseen(what + " failed: " + sys::FailureWords(r));
}

DockerListing ListDockerVia(const sys::Context& ctx, const Runner& read, bool via_group,
                            const std::vector<std::string>& args) {
  // An empty list has no args[0] to read, hence the empty name.
  return DockerListing::Of(RunDockerVia(ctx, read, via_group, args),
                           args.empty() ? std::string_view() : std::string_view(args[0]));
}

DockerListing ListDocker(const sys::Context& ctx, const Runner& read, const DockerAccess& access,
                         const std::vector<std::string>& args) {
  if (!access.Reachable) return DockerListing::Unseen(access.Err);
  return ListDockerVia(ctx, read, access.ViaGroup, args);
}

}  // namespace varnex::installer
