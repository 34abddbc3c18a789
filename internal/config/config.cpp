/*
 * Turns text from the environment and the command line into one validated port. Load hands each
 * source's text to ParsePort and stops at the first rejected value, keeping the parser's error as
 * the cause. The environment is settled before the arguments are read, so a bad variable fails
 * even when a valid option follows.
 */
#include "internal/config/config.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "internal/sys/text.hpp"

namespace varnex::config {
namespace {

constexpr int kDefaultPort = 8000;

sys::Error OutOfRange(int64_t v) { return sys::Error(fmt::format("port {} out of range 1-65535", v)); }

}  // namespace

std::string Config::BaseURL() const { return fmt::format("http://127.0.0.1:{}", Port); }

sys::Result<int> ParsePort(std::string_view text) {
  std::string_view s = sys::TrimSpace(text);
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return sys::Error("not a number");
  // Accumulate as a negative number so the full int64 range is accepted.
  int64_t acc = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (char c : s) {
    if (c < '0' || c > '9') return sys::Error("not a number");
    int digit = c - '0';
    // Checked before multiplying, since signed overflow is undefined. Division rounds toward zero:
    // with acc at -922337203685477580, digit 8 passes and lands on kMin, while 9 makes the bound
    // -922337203685477579 and is refused.
    if (acc < (kMin + digit) / 10) return sys::Error("not a number");
    acc = acc * 10 - digit;
  }
  if (!neg) {
    // Reached by 9223372036854775808 without a minus sign; its positive value does not fit in
    // int64_t, so negating would overflow.
    if (acc == kMin) return sys::Error("not a number");
    acc = -acc;
  }
  if (acc < 1 || acc > 65535) return OutOfRange(acc);
  return static_cast<int>(acc);
}

sys::Result<Config> Load(const Getenv& getenv, const std::vector<std::string>& args) {
  Config cfg{kDefaultPort};
  const std::string env = std::string(sys::TrimSpace(getenv("VARNEX_PORT")));
  if (!env.empty()) {
    auto p = ParsePort(env);
    if (!p.ok()) {
      return sys::Error(fmt::format("invalid {}={}: {}", "VARNEX_PORT", sys::Quote(env),
                                    p.error().message()),
                        p.error());
    }
    cfg.Port = *p;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    std::string value;
    if (args[i] == "--port") {
      if (i + 1 >= args.size()) return sys::Error("--port requires a value");
      // Takes the next argument whatever it looks like, and steps past it so it is not read as an
      // option itself.
      value = args[++i];
    } else if (args[i].starts_with("--port=")) {
      value = args[i].substr(7);
    } else {
      continue;
    }
    auto p = ParsePort(value);
    if (!p.ok()) {
      return sys::Error(
          fmt::format("invalid --port {}: {}", sys::Quote(value), p.error().message()), p.error());
    }
    cfg.Port = *p;
  }
  if (cfg.Port < 1 || cfg.Port > 65535) return OutOfRange(cfg.Port);
  return cfg;
}

std::string ProcessGetenv(std::string_view name) {
  // The copy supplies the terminating null that a string_view need not have.
  const char* v = std::getenv(std::string(name).c_str());
  return v ? v : "";
}

}  // namespace varnex::config
