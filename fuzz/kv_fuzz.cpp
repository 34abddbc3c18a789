// The KEY=value readers: the line reader, the environment-file map and the
// launch snapshot reader.

#include <sstream>

#include "fuzz/fuzz.hpp"
#include "internal/probe/launch_snapshot.hpp"
#include "internal/sys/kv.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = varnex::fuzz::Bytes(data, size);
  const auto lines = varnex::sys::ReadKVLines(text);
  // A failed read gives an empty vector here, so the loop body is skipped and the checks apply
  // only to text the reader accepted.
  for (const auto& line : lines.ok() ? *lines : std::vector<varnex::sys::KVLine>{}) {
    FUZZ_CHECK(!line.key.empty(), "an empty key");
    FUZZ_CHECK(line.key.find('=') == std::string::npos, "a key holding the separator");
    FUZZ_CHECK(line.key.find('\n') == std::string::npos && line.value.find('\n') == std::string::npos,
               "a line break inside a line");
  }
  const auto env = varnex::sys::EnvMap::Parse(text);
  const auto& entries = env.entries();
  // The entry list and the lookups must agree: each listed key is found with its listed value.
  // Comparing each entry with the later ones proves the keys distinct, since a duplicate would
  // make Get ambiguous.
  for (size_t i = 0; i < entries.size(); i++) {
    FUZZ_CHECK(env.Has(entries[i].first), "a listed key is missing");
    FUZZ_CHECK(env.Get(entries[i].first) == entries[i].second, "a listed value differs");
    for (size_t j = i + 1; j < entries.size(); j++) {
      FUZZ_CHECK(entries[i].first != entries[j].first, "a key listed twice");
    }
  }
  // ParseLaunchEnv reads from a stream, so the bytes are copied into one; its result is not
  // checked.
  std::istringstream in{std::string(text)};
  (void)varnex::probe::ParseLaunchEnv(in);
  return 0;
}
