#include "internal/probe/launch_snapshot.hpp"

#include <cerrno>
#include <memory>

#include "internal/sys/kv.hpp"
#include "internal/sys/text.hpp"

namespace varnex::probe {
namespace {

// A line and its line feed must fit in 1 MiB less one byte, the rule of
// every KEY=value reader.
constexpr std::streamsize kLineRoom = sys::kMaxKVLine;

}  // namespace

std::string LaunchSnapshot::Get(std::string_view key) const {
  auto it = Values.find(std::string(key));
  return it == Values.end() ? std::string() : it->second;
}

sys::Result<EnvValues> ParseLaunchEnv(std::istream& in, EnvControls controls) {
  EnvValues values;
  // One buffer for every line. getline stores at most kLineRoom - 2 bytes and
  // then still takes a line feed, so a line plus its line feed may use
  // kLineRoom - 1 bytes; anything longer fails the stream.
  auto buf = std::make_unique_for_overwrite<char[]>(kLineRoom - 1);
  for (;;) {
    in.getline(buf.get(), kLineRoom - 1);
    const std::streamsize got = in.gcount();
    if (in.bad()) return sys::Error("read error");
    if (in.fail()) {
      if (in.eof() && got == 0) break;  // the end of the stream
      if (!in.eof()) return sys::Error(std::string(sys::kKVLineTooLong));
      // A last line without a line feed that still fitted.
    }
    const std::string_view line(buf.get(), static_cast<size_t>(in.eof() ? got : got - 1));
    if (auto kv = sys::ParseEnvLine(line)) {
      if (controls == EnvControls::kRefuse) {
        if (auto c = sys::FirstValueControl(kv->Value)) {
          return sys::Error("the value of " + sys::Quote(kv->Key) +
                            " holds the control character " + sys::QuoteRune(*c));
        }
      }
      values[std::string(kv->Key)] = std::string(kv->Value);
    }
    if (in.eof()) break;
  }
  return values;
}

sys::Result<EnvValues> ParseLaunchEnv(sys::InputFile& file, EnvControls controls) {
  auto values = ParseLaunchEnv(file.stream(), controls);
  // A failing read ends the stream early; it outranks whatever the parser saw.
  if (file.read_error()) return *file.read_error();
  return values;
}

LaunchSnapshot ReadLaunchSnapshot(const std::string& path) {
  LaunchSnapshot snap;
  snap.Path = path;
  auto file = sys::InputFile::Open(path);
  if (!file.ok()) {
    if (!file.error().HasErrno(ENOENT)) snap.Err = file.error().message();
    return snap;
  }
  auto values = ParseLaunchEnv(**file);
  if (!values.ok()) {
    snap.Err = values.error().message();
    return snap;
  }
  snap.Exists = true;
  snap.Values = std::move(*values);
  return snap;
}

}  // namespace varnex::probe
