/*
 * Checks the port rules through Load and directly through ParsePort, comparing whole error
 * messages, so a change of wording fails here too. EnvOf stands in for the process environment,
 * which keeps results independent of the machine's own variables. The table covers precedence,
 * option syntax and the limits of 64-bit parsing.
 */
#include "internal/config/config.hpp"

#include <gtest/gtest.h>

#include <map>

namespace varnex::config {
namespace {

// The lambda holds its own copy of the map, so the returned function stays valid after the
// caller's temporary is gone. A missing name yields an empty string, which Load treats like a
// blank value.
Getenv EnvOf(std::map<std::string, std::string> vars) {
  return [vars](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
}

TEST(ConfigLoad, DefaultAndBaseURL) {
  auto cfg = Load(EnvOf({}), {});
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->Port, 8000);
  EXPECT_EQ(cfg->BaseURL(), "http://127.0.0.1:8000");
}

TEST(ConfigLoad, Table) {
  struct Case {
    const char* name;
    std::string env;  // VARNEX_PORT, "<unset>" for none
    std::vector<std::string> args;
    int port;           // expected when err is empty
    std::string err;    // expected error text
  };
  // The two int64 rows sit on either side of one limit: -9223372036854775808 parses and then fails
  // the range check, while 9223372036854775808 does not fit and is reported as not a number. In
  // the "option as value" row, --port=1 is consumed as the value of --port.
  const Case cases[] = {
      {"env with blanks", "  9000 ", {}, 9000, ""},
      {"env empty is ignored", "", {}, 8000, ""},
      {"env white space is ignored", " \t ", {}, 8000, ""},
      {"bad env wins over a valid option", "abc", {"--port", "8001"}, 0,
       "invalid VARNEX_PORT=\"abc\": not a number"},
      {"option beats env", "9000", {"--port", "9001"}, 9001, ""},
      {"last option wins", "", {"--port", "9001", "--port=9002"}, 9002, ""},
      {"option without value", "", {"--port"}, 0, "--port requires a value"},
      {"empty joined value", "", {"--port="}, 0, "invalid --port \"\": not a number"},
      {"zero", "", {"--port", "0"}, 0, "invalid --port \"0\": port 0 out of range 1-65535"},
      {"negative", "", {"--port", "-1"}, 0, "invalid --port \"-1\": port -1 out of range 1-65535"},
      {"too large", "", {"--port", "65536"}, 0,
       "invalid --port \"65536\": port 65536 out of range 1-65535"},
      {"plus sign", "", {"--port", "+8080"}, 8080, ""},
      {"leading zero", "", {"--port", "08080"}, 8080, ""},
      {"inner blank", "", {"--port", "8 080"}, 0, "invalid --port \"8 080\": not a number"},
      {"decimal point", "", {"--port", "8080.0"}, 0, "invalid --port \"8080.0\": not a number"},
      {"twenty digits", "", {"--port", "12345678901234567890"}, 0,
       "invalid --port \"12345678901234567890\": not a number"},
      {"option as value", "", {"--port", "--port=1"}, 0,
       "invalid --port \"--port=1\": not a number"},
      {"value quoted untrimmed", "", {"--port", " abc "}, 0,
       "invalid --port \" abc \": not a number"},
      {"trimmed value accepted", "", {"--port", " 8081 "}, 8081, ""},
      {"look-alikes ignored", "", {"-p", "8080", "--Port=8080", "--port8080"}, 8000, ""},
      {"other arguments ignored", "", {"--help", "x", "--port=7000", "version"}, 7000, ""},
      {"int64 minimum", "", {"--port", "-9223372036854775808"}, 0,
       "invalid --port \"-9223372036854775808\": port -9223372036854775808 out of range 1-65535"},
      {"int64 overflow", "", {"--port", "9223372036854775808"}, 0,
       "invalid --port \"9223372036854775808\": not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = Load(EnvOf({{"VARNEX_PORT", c.env}}), c.args);
    // An empty err marks a row that must succeed; the port of 0 in the failing rows is not
    // compared.
    if (c.err.empty()) {
      ASSERT_TRUE(cfg.ok()) << cfg.error().message();
      EXPECT_EQ(cfg->Port, c.port);
    } else {
      ASSERT_FALSE(cfg.ok());
      EXPECT_EQ(cfg.error().message(), c.err);
    }
  }
}

TEST(ConfigLoad, WrappedCauseStaysReachable) {
  auto cfg = Load(EnvOf({}), {"--port", "0"});
  ASSERT_FALSE(cfg.ok());
  // Load's message adds the option and the quoted value, while the cause keeps ParsePort's own
  // text. The assertion is fatal because the next line dereferences the pointer.
  ASSERT_NE(cfg.error().cause(), nullptr);
  EXPECT_EQ(cfg.error().cause()->message(), "port 0 out of range 1-65535");
}

TEST(ConfigParsePort, Table) {
  EXPECT_EQ(*ParsePort("1"), 1);
  EXPECT_EQ(*ParsePort("65535"), 65535);
  EXPECT_EQ(ParsePort("").error().message(), "not a number");
  EXPECT_EQ(ParsePort("+").error().message(), "not a number");
  // The leading 0 passes as a digit and the x is refused, so there is no hexadecimal form.
  EXPECT_EQ(ParsePort("0x10").error().message(), "not a number");
  EXPECT_EQ(ParsePort("99999").error().message(), "port 99999 out of range 1-65535");
}

}  // namespace
}  // namespace varnex::config
