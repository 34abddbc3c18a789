// The xpu-smi discovery parsers of the probes and of the host facts, in
// their JSON and table forms, and the id and address forms they use.

#include "fuzz/fuzz.hpp"
#include "internal/installer/hostfacts/hwfacts.hpp"
#include "internal/probe/discovery.hpp"
#include "internal/sys/text.hpp"

namespace {

// A device id as the parsers hand it on: no blanks around it, lower case,
// and a fixed point of the normalisation unless it still starts with "0x"
// (only one prefix is taken off, so "0x0x12" gives "0x12").
bool NormalisedHexID(const std::string& id) {
  namespace probe = varnex::probe;
  namespace installer = varnex::installer;
  if (id != varnex::sys::TrimSpace(id)) return false;
  if (id != varnex::sys::ToLower(id)) return false;
  if (id.starts_with("0x")) return true;
  return probe::normalizeHexID(id) == id && installer::normalizeHexID(id) == id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = varnex::fuzz::Bytes(data, size);
  namespace probe = varnex::probe;
  namespace installer = varnex::installer;

  const auto json = probe::parseDiscoveryJSON(in);
  if (json) {
    for (const auto& d : *json) {
      FUZZ_CHECK(NormalisedHexID(d.PCIDeviceID), "a JSON device id not normalised");
    }
  }
  const auto table = probe::parseDiscoveryTable(in);
  for (const auto& d : table) {
    FUZZ_CHECK(NormalisedHexID(d.PCIDeviceID), "a table device id not normalised");
  }
  const auto cardsJSON = installer::parseDiscoveryCardsJSON(in);
  FUZZ_CHECK(cardsJSON.ok() == json.has_value(), "the two JSON readers disagree");
  if (cardsJSON.ok()) {
    FUZZ_CHECK(cardsJSON.value().size() == json->size(), "the two JSON readers disagree");
    for (size_t i = 0; i < json->size(); ++i) {
      FUZZ_CHECK(cardsJSON.value()[i].PCIDeviceID == (*json)[i].PCIDeviceID,
                 "the two JSON readers give different ids");
    }
  }
  const auto cardsTable = installer::parseDiscoveryCardsTable(in);
  for (const auto& c : cardsTable) {
    FUZZ_CHECK(NormalisedHexID(c.PCIDeviceID), "a table card id not normalised");
  }

  const std::string bdf = probe::normalizeBDF(in);
  FUZZ_CHECK(bdf == varnex::sys::TrimSpace(bdf), "an address with blanks around it");
  FUZZ_CHECK(installer::normalizeHWBDF(in) == bdf, "the two address forms differ");
  const std::string id = probe::normalizeHexID(in);
  FUZZ_CHECK(NormalisedHexID(id), "an id not normalised");
  FUZZ_CHECK(installer::normalizeHexID(in) == id, "the two id forms differ");
  return 0;
}
