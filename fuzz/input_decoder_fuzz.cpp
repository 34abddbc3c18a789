// The terminal input decoder: no input crashes it, only a few bytes are ever
// held back, and bytes read in any split decode to the same events as bytes
// read at once.

#include <string>
#include <vector>

#include "fuzz/fuzz.hpp"
#include "uikit/term/decoder.hpp"

namespace {

using namespace uikit::term;

std::string Describe(const std::vector<InputEvent>& evs) {
  std::string out;
  for (const auto& ev : evs) {
    if (const auto* k = std::get_if<KeyMsg>(&ev)) {
      out += "key " + k->String() + "|" + k->text;
    } else {
      std::visit(
          [&](const auto& e) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(e)>, KeyMsg>) {
              out += "mouse " + e.String() + " " + std::to_string(e.x) + "," +
                     std::to_string(e.y);
            }
          },
          ev);
    }
    out += "\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = varnex::fuzz::Bytes(data, size);
  const size_t step = varnex::fuzz::TakeByte(in) % 16 + 1;
  const Clock::time_point t{};

  InputDecoder whole;
  auto all = whole.Feed(in, t);
  auto rest = whole.FlushNow();
  all.insert(all.end(), rest.begin(), rest.end());

  InputDecoder split;
  std::vector<InputEvent> parts;
  for (size_t i = 0; i < in.size(); i += step) {
    auto evs = split.Feed(in.substr(i, step), t);
    parts.insert(parts.end(), evs.begin(), evs.end());
    FUZZ_CHECK(split.HeldBytes() <= 8, "more than a few bytes held back");
  }
  rest = split.FlushNow();
  parts.insert(parts.end(), rest.begin(), rest.end());
  FUZZ_CHECK(Describe(all) == Describe(parts), "a split read decodes differently");
  FUZZ_CHECK(!split.Deadline().has_value() || split.HeldBytes() == 0,
             "bytes held back after everything was settled");
  return 0;
}
