// Docker's storage root: the typed root (and the home it expands against),
// "docker info" and containerd's configuration. Whatever they hold, a root
// that passes is one absolute line, and the parsed roots are single lines.

#include <string>

#include "fuzz/fuzz.hpp"
#include "internal/installer/images/docker_root.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnex;
  std::string_view in = fuzz::Bytes(data, size);
  // The first byte splits the rest into the home and the typed root.
  const uint8_t first = fuzz::TakeByte(in);
  const size_t cut = first % (in.size() + 1);
  const std::string home(in.substr(0, cut));
  const std::string typed(in.substr(cut));

  if (auto root = installer::ValidateDockerRoot(typed, home); root.ok()) {
    FUZZ_CHECK(root->find_first_of(std::string_view("\0\n\r", 3)) == std::string::npos,
               "a root with a NUL or a line break");
    FUZZ_CHECK(sys::IsAbsPath(*root), "a relative root");
    FUZZ_CHECK(*root == sys::CleanPath(*root), "a root that is not clean");
    FUZZ_CHECK(*root != "/", "the filesystem root");
    FUZZ_CHECK(installer::systemPathOf(*root).empty(), "a system path");
  }
  const std::string text(in);
  const std::string info_root = installer::parseDockerRootDir(text);
  FUZZ_CHECK(info_root.find('\n') == std::string::npos, "a Docker Root Dir over two lines");
  FUZZ_CHECK(info_root == sys::TrimSpace(info_root), "an untrimmed Docker Root Dir");
  const std::string containerd = installer::parseContainerdRoot(text);
  FUZZ_CHECK(containerd.find('\n') == std::string::npos, "a containerd root over two lines");
  FUZZ_CHECK(containerd.empty() || (containerd.front() != '"' && containerd.back() != '"'),
             "a containerd root with its quotes");
  return 0;
}
