/*
 * Judges a container name by its text alone: the bare prefix "vllm-" fails, "vllm-a" passes.
 */
#include "internal/installer/launch/container.hpp"

#include "internal/sys/text.hpp"

namespace varnex::installer {

bool SafeContainerName(std::string_view name) {
  return name.size() > 5 && name.starts_with("vllm-") && sys::AllOf(name, "._-");
}

}  // namespace varnex::installer
