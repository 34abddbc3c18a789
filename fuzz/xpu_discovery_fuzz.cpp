// The xpu-smi discovery parsers of the probes and of the host facts, in
// their JSON and table forms, and the id and address forms they use.

#include "fuzz/fuzz.hpp"
#include "internal/installer/hostfacts/hwfacts.hpp"
#include "internal/probe/discovery.hpp"
#include "internal/sys/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = varnex::fuzz::Bytes(data, size);
  namespace probe = varnex::probe;
  namespace installer = varnex::installer;
  (void)probe::parseDiscoveryJSON(in);
  (void)probe::parseDiscoveryTable(in);
  (void)installer::parseDiscoveryCardsJSON(in);
  (void)installer::parseDiscoveryCardsTable(in);
  const std::string bdf = probe::normalizeBDF(in);
  FUZZ_CHECK(bdf == varnex::sys::TrimSpace(bdf), "an address with blanks around it");
  FUZZ_CHECK(installer::normalizeHWBDF(in) == bdf, "the two address forms differ");
  const std::string id = probe::normalizeHexID(in);
  FUZZ_CHECK(installer::normalizeHexID(in) == id, "the two id forms differ");
  return 0;
}
