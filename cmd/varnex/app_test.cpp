/*
 * Checks the order in which the program entry decides what a command line means: the API hand-off,
 * then help or version, then the port, then the interface. The cases go through `run`, which calls
 * Main with two recording faces, an environment made from a map and string streams, so neither a
 * terminal nor the real API is needed. What came back is kept in an Outcome, whose optionals also
 * show which face was called. The tables therefore check both the answer and that the other paths
 * were left alone.
 */
#include "cmd/varnex/app.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>


namespace varnex::cmd {
namespace {

// Written out in full and not taken from PrintHelp, so a change to the help text has to be made
// here as well.
const char* kHelp =
    "varnex — Intel vLLM Operator\n"
    "\n"
    "Usage:\n"
    "  varnex            Launch the operator TUI\n"
    "  varnex --port N   Set the local vLLM server port (default 8000)\n"
    "  varnex --version  Print version and exit\n"
    "  varnex --help     Print this help and exit\n"
    "\n"
    "Environment:\n"
    "  VARNEX_PORT       Local vLLM server port (overridden by --port)\n";

// What one run of Main did.
struct Outcome {
  int code = -1;
  std::string out, err;
  // No value means the API was not called. "api" alone gives a value holding an empty list, which
  // is a different result.
  std::optional<std::vector<std::string>> api;  ///< arguments the API got
  std::optional<int> port;                      ///< the port the interface got
};

// The faces capture this function's locals by reference, which holds because Main calls them
// before it returns. `interfaceResult` and `apiCode` are what the faces answer, so a case can
// choose a failure or an exit code.
Outcome run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {},
            sys::Result<void> interfaceResult = sys::Ok(), int apiCode = 0) {
  Outcome o;
  std::ostringstream out, err;
  Faces faces;
  faces.api = [&](const std::vector<std::string>& rest) {
    o.api = rest;
    return apiCode;
  };
  faces.interface = [&](const config::Config& cfg) {
    o.port = cfg.Port;
    return interfaceResult;
  };
  // A name that is not in the map reads as an empty string, so a case cannot tell an unset
  // variable from an empty one.
  auto getenv = [env](std::string_view name) {
    auto it = env.find(std::string(name));
    return it == env.end() ? std::string() : it->second;
  };
  o.code = Main(args, getenv, out, err, faces);
  o.out = out.str();
  o.err = err.str();
  return o;
}

TEST(Main, HelpAndVersion) {
  const std::string version = "varnex 1.3.0\n";
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"--version", {"--version"}, version},
      {"-v", {"-v"}, version},
      {"version", {"version"}, version},
      {"--help", {"--help"}, kHelp},
      {"-h", {"-h"}, kHelp},
      {"help", {"help"}, kHelp},
      {"version before help", {"--version", "--help"}, version},
      {"help before version", {"help", "-v"}, kHelp},
      {"an invalid port does not stop them", {"--port", "0", "--version"}, version},
      {"a bad environment port neither", {"--help"}, kHelp},
      {"the scan does not know port values", {"--port", "help"}, kHelp},
      {"after other words", {"foo", "--port=abc", "-v"}, version},
      {"api in a later position is a word", {"x", "api", "--version"}, version},
  };
  for (const auto& c : cases) {
    // Every case runs with a port variable that config::Load would refuse with exit 2. Exit 0 thus
    // shows that help and version are answered before the port is read.
    Outcome o = run(c.args, {{"VARNEX_PORT", "nope"}});
    EXPECT_EQ(o.code, 0) << c.name;
    EXPECT_EQ(o.out, c.out) << c.name;
    EXPECT_EQ(o.err, "") << c.name;
    EXPECT_FALSE(o.port) << c.name << ": the interface must not start";
    EXPECT_FALSE(o.api) << c.name;
  }
}

TEST(Main, HelpIsTenLines) {
  std::ostringstream out;
  PrintHelp(out);
  EXPECT_EQ(out.str(), kHelp);
  int lines = 0;
  // The comparison adds 1 for each newline and 0 for any other character.
  for (char ch : out.str()) lines += ch == '\n';
  EXPECT_EQ(lines, 10);
}

// Whole messages are compared, including the "varnex: " that Main puts before the configuration's
// own text. "abc" fails as a number, while "0" is a number and fails on the range.
TEST(Main, PortErrorsExitTwo) {
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string err;
  } cases[] = {
      {"missing value", {"--port"}, {}, "varnex: --port requires a value\n"},
      {"not a number", {"--port=abc"}, {}, "varnex: invalid --port \"abc\": not a number\n"},
      {"out of range",
       {"--port", "0"},
       {},
       "varnex: invalid --port \"0\": port 0 out of range 1-65535\n"},
      {"bad environment",
       {},
       {{"VARNEX_PORT", "x"}},
       "varnex: invalid VARNEX_PORT=\"x\": not a number\n"},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.args, c.env);
    EXPECT_EQ(o.code, 2) << c.name;
    EXPECT_EQ(o.err, c.err) << c.name;
    EXPECT_EQ(o.out, "") << c.name;
    EXPECT_FALSE(o.port) << c.name << ": nothing is drawn";
  }
}

TEST(Main, TheInterfaceGetsTheConfiguredPort) {
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int port;
  } cases[] = {
      {"no arguments", {}, {}, 8000},
      {"environment", {}, {{"VARNEX_PORT", " 8100 "}}, 8100},
      {"option wins", {"--port", "9000"}, {{"VARNEX_PORT", "8100"}}, 9000},
      {"last option wins", {"--port", "9000", "--port=9100"}, {}, 9100},
      {"other words are ignored", {"foo", "bar"}, {}, 8000},
      {"API in capitals is a word", {"API", "start"}, {}, 8000},
      {"api as the second argument", {"x", "api"}, {}, 8000},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.args, c.env);
    EXPECT_EQ(o.code, 0) << c.name;
    // An optional without a value never equals a number, so this also proves that the interface
    // was called.
    EXPECT_EQ(o.port, c.port) << c.name;
    EXPECT_FALSE(o.api) << c.name;
    EXPECT_EQ(o.out + o.err, "") << c.name;
  }
}

TEST(Main, AnInterfaceErrorExitsOne) {
  // The same "varnex: " prefix as for a port error, but exit 1 in place of 2, which lets a caller
  // tell the two apart.
  Outcome o = run({}, {}, sys::Error("terminal: input is not a terminal"));
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "varnex: terminal: input is not a terminal\n");
}

TEST(Main, ApiHandOff) {
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> rest;
  } cases[] = {
      {"alone", {"api"}, {}},
      {"a verb and flags",
       {"api", "start", "--port", "x", "--help"},
       {"start", "--port", "x", "--help"}},
      {"version after api is the API's", {"api", "--version"}, {"--version"}},
  };
  for (const auto& c : cases) {
    // Main has no exit code 7 of its own, so 7 can only be the API's. The bad VARNEX_PORT would
    // give 2 if the port were read first, and the "--help" and "--version" after "api" would give
    // 0 if the scan saw them.
    Outcome o = run(c.args, {{"VARNEX_PORT", "bad"}}, sys::Ok(), 7);
    EXPECT_EQ(o.code, 7) << c.name << ": the API's exit code";
    EXPECT_EQ(o.api, c.rest) << c.name;
    EXPECT_FALSE(o.port) << c.name;
    EXPECT_EQ(o.out + o.err, "") << c.name;
  }
}

}  // namespace
}  // namespace varnex::cmd
