// The install manifest reader: whatever it accepts, the writer writes, and
// reading that back gives the same record.

#include "fuzz/fuzz.hpp"
#include "internal/installer/state/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto first = varnex::installer::Unmarshal(varnex::fuzz::Bytes(data, size));
  if (!first.ok()) return 0;
  auto text = first.value().Marshal();
  FUZZ_CHECK(text.ok(), "a manifest that was read cannot be written");
  auto second = varnex::installer::Unmarshal(text.value());
  FUZZ_CHECK(second.ok(), "the written manifest cannot be read back");
  FUZZ_CHECK(second.value() == first.value(), "the manifest changed on its way through the writer");
  auto again = second.value().Marshal();
  FUZZ_CHECK(again.ok() && again.value() == text.value(), "the writer is not stable");
  return 0;
}
