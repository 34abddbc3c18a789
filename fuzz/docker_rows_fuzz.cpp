// The docker row parsers: installed images, the container listing read
// through the read-only runner, and container names.

#include "fuzz/fuzz.hpp"
#include "internal/installer/runners/runner.hpp"
#include "internal/runtimeops/containers.hpp"
#include "internal/runtimeops/images.hpp"
#include "internal/uninstaller/tiers_runtime.hpp"

namespace {

// Answers every command with the fuzzer's bytes as its output.
class EchoRunner : public varnex::installer::Runner {
 public:
  explicit EchoRunner(std::string out) : out_(std::move(out)) {}
  varnex::sys::Result<std::string> Look(std::string_view name) const override {
    return "/usr/bin/" + std::string(name);
  }
  varnex::installer::CmdResult Run(const varnex::sys::Context&, const std::string&,
                                   const std::vector<std::string>&) const override {
    varnex::installer::CmdResult r;
    r.Success = true;
    r.ExitCode = 0;
    r.Stdout = out_;
    return r;
  }

 private:
  std::string out_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(varnex::fuzz::Bytes(data, size));
  for (const auto& img : varnex::runtimeops::parseInstalledImages(text)) {
    FUZZ_CHECK(img.Ref.find('\n') == std::string::npos, "a line break inside a row");
  }
  const EchoRunner runner(text);
  const auto listing = varnex::runtimeops::gatherContainers(varnex::sys::Context::Background(), &runner);
  // Rows only when Docker listed them (output that reads as Docker's error
  // leaves the listing unseen).
  const auto rows = listing.Containers.value_or(std::vector<varnex::runtimeops::dockerContainer>{});
  for (const auto& c : rows) {
    FUZZ_CHECK(c.Name.find('\n') == std::string::npos, "a line break inside a row");
  }
  (void)varnex::runtimeops::gatherContainerState(varnex::sys::Context::Background(), runner, "vllm");
  (void)varnex::uninstaller::parseContainerNames(text);
  return 0;
}
