#include "internal/installer/runners/docker_route.hpp"

namespace varnex::installer {
namespace {

// The words of a text made of single-quoted words joined by single blanks,
// a quote inside a word written as '\''; nullopt when the text has any other
// shape.
std::optional<std::vector<std::string>> quotedWords(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    if (!words.empty()) {
      if (text[i] != ' ') return std::nullopt;
      ++i;
    }
    std::string word;
    bool opened = false;
    while (i < text.size() && text[i] != ' ') {
      if (text[i] != '\'') {
        // Outside the quotes only an escaped quote may stand.
        if (text.compare(i, 2, "\\'") != 0) return std::nullopt;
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
  return words;
}

}  // namespace

DockerRoute dockerVia(bool via_group, const std::vector<std::string>& args) {
  if (!via_group) return {"docker", args};
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.push_back("docker");
  words.insert(words.end(), args.begin(), args.end());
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

}  // namespace varnex::installer
