// A profile is saved as it is read: the writer finds a key's lines by the
// reader's own rule, gives the line in effect the new value and drops the
// lines it overrode; a value with a control character is no profile value,
// neither read nor written.

#include "internal/installer/launch/profile_write.hpp"

#include <gtest/gtest.h>

#include <string>

#include "internal/installer/launch/launch.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

using namespace std::string_literals;

// The reader's answer for PORT: its value, or the reason the whole file was
// refused.
std::string ReadPort(const testkit::TempDir& t, const std::string& text) {
  // LoadProfileEnv takes a path, so the text goes through a real file.
  const std::string path = t.Write("profile.env", text);
  auto env = LoadProfileEnv(path);
  // Folding the refusal into the returned string lets one table column hold either a value or an
  // error.
  if (!env.ok()) return "error: " + env.error().message();
  // "absent" keeps a key found on no line apart from a key whose value is empty.
  auto it = env->find("PORT");
  return it == env->end() ? "absent" : it->second;
}

// Works on the text alone, with no file. The refusal is therefore the parser's own message,
// without the "could not parse profile: " that loading puts before it.
std::string Written(const std::string& text) {
  auto out = SetProfileValues(text, {{"PORT", "8123"}});
  return out.ok() ? *out : "error: " + out.error().message();
}

// Puts the same texts through the reader and the writer, since the two must agree on which lines
// belong to a key.
TEST(ProfileLines, ReadAndSavedByOneRule) {
  // The backslash is doubled because the message spells the character out as visible text; no NUL
  // byte is expected in it.
  const std::string nul = "the value of \"PORT\" holds the control character '\\x00'";
  struct Case {
    const char* shows;
    std::string text;
    std::string read;     ///< what the reader takes as PORT
    std::string written;  ///< the text after PORT is set to 8123
  };
  // Some literals are cut in two after an escape. Written together, "\0" and "00" would form one
  // octal escape and lose the zeros, and "\x85" would take the following digits into its hex
  // number. The `s` suffix is needed wherever a NUL occurs, since a plain literal would end there
  // when turned into a string.
  const Case cases[] = {
      {"KEY=\"v\"", "A=\"1\"\nPORT=\"8000\"\nB=\"2\"\n", "8000",
       "A=\"1\"\nPORT=\"8123\"\nB=\"2\"\n"},
      {"KEY = \"v\": the same key", "A=\"1\"\nPORT = \"8000\"\n", "8000",
       "A=\"1\"\nPORT=\"8123\"\n"},
      {"duplicates: the later line is in effect and takes the value; the earlier goes",
       "# a\n# b\nA=\"1\"\nB=\"2\"\nPORT=\"8000\"\nC=\"3\"\nPORT = \"9000\"\n", "9000",
       "# a\n# b\nA=\"1\"\nB=\"2\"\nC=\"3\"\nPORT=\"8123\"\n"},
      {"three lines, one indented: only the last stays",
       "PORT='1'\n  PORT=2\nX=\"y\"\n\tPORT\t=\t\"3\"\n", "3", "X=\"y\"\nPORT=\"8123\"\n"},
      {"a NUL in the value: refused, named",
       "PORT=\"80\0"
       "00\"\n"s,
       "error: could not parse profile: " + nul, "error: " + nul},
      {"a NUL in an overridden line still refuses the file",
       "PORT=\"8\0"
       "0\"\nPORT=\"8000\"\n"s,
       "error: could not parse profile: " + nul, "error: " + nul},
      {"a NUL in another key names that key", "A=\"x\0y\"\nPORT=\"8000\"\n"s,
       "error: could not parse profile: the value of \"A\" holds the control character '\\x00'",
       "error: the value of \"A\" holds the control character '\\x00'"},
      {"a NUL in a comment is no value", "# x\0y\nPORT=\"8000\"\n"s, "8000",
       "# x\0y\nPORT=\"8123\"\n"s},
      {"a tab inside a value is kept, and other lines stay byte for byte",
       "A=\"a\tb\"\nPORT=\"80\t00\"\n", "80\t00", "A=\"a\tb\"\nPORT=\"8123\"\n"},
      {"tabs around = name the key", "PORT\t=\t\"8000\"\n", "8000", "PORT=\"8123\"\n"},
      {"a CR before the line feed belongs to the line end, and stays",
       "A=\"1\"\r\nPORT=\"8000\"\r\nB=\"2\"\r\n", "8000",
       "A=\"1\"\r\nPORT=\"8123\"\r\nB=\"2\"\r\n"},
      {"a CR line end is followed by a line appended", "A=\"1\"\r\n", "absent",
       "A=\"1\"\r\nPORT=\"8123\"\r\n"},
      {"a CR inside the value: refused", "PORT=\"80\r00\"\n",
       "error: could not parse profile: the value of \"PORT\" holds the control character '\\r'",
       "error: the value of \"PORT\" holds the control character '\\r'"},
      {"a CR inside the quotes: refused", "PORT=\"8000\r\"\n",
       "error: could not parse profile: the value of \"PORT\" holds the control character '\\r'",
       "error: the value of \"PORT\" holds the control character '\\r'"},
      {"a C1 control (U+0085): refused",
       "PORT=\"80\xc2\x85"
       "00\"\n",
       "error: could not parse profile: the value of \"PORT\" holds the control character "
       "'\\u0085'",
       "error: the value of \"PORT\" holds the control character '\\u0085'"},
      {"DEL: refused",
       "PORT=\"80\x7f"
       "00\"\n",
       "error: could not parse profile: the value of \"PORT\" holds the control character "
       "'\\x7f'",
       "error: the value of \"PORT\" holds the control character '\\x7f'"},
      {"a commented line is not the key: appended", "#PORT=\"1\"\nA=\"1\"", "absent",
       "#PORT=\"1\"\nA=\"1\"\nPORT=\"8123\"\n"},
      {"a longer key is another key", "PORTS=\"1\"\n", "absent", "PORTS=\"1\"\nPORT=\"8123\"\n"},
  };
  testkit::TempDir t;
  for (const auto& c : cases) {
    EXPECT_EQ(ReadPort(t, c.text), c.read) << c.shows;
    const std::string written = Written(c.text);
    EXPECT_EQ(written, c.written) << c.shows;
    // A refusal is not a profile, so there is nothing to read back. Where text was produced, the
    // exact comparison above is not enough: the reader itself must find 8123 in it.
    if (!written.starts_with("error: ")) {
      EXPECT_EQ(ReadPort(t, written), "8123") << c.shows << ": what is saved is what is read";
    }
  }
}

// Values go between the quotes without escaping, so what the reader gives back decides whether a
// value can be stored.
TEST(ProfileLines, ValuesAreWrittenSoTheyReadBack) {
  struct Case {
    const char* shows;
    std::string value;
    std::string err;  ///< "" when written
  };
  // A value with its own quotes is written as MODEL=""quoted"" and must lose just the outer pair
  // on reading. The line feed case shows why control characters are refused: its second half would
  // become a separate PORT line. In the last case the value alone reaches 1 MiB, before the key,
  // "=", quotes and line feed are counted.
  const Case cases[] = {
      {"empty", "", ""},
      {"double quotes of its own", "\"quoted\"", ""},
      {"a lone quote", "\"", ""},
      {"a single quote", "it's", ""},
      {"blanks at both ends", "  x  ", ""},
      {"a tab", "a\tb", ""},
      {"a line feed", "a\nPORT=\"1\"", "the value of \"MODEL\" holds the control character '\\n'"},
      {"a carriage return", "a\rb", "the value of \"MODEL\" holds the control character '\\r'"},
      {"an escape", "a\x1b[2Jb", "the value of \"MODEL\" holds the control character '\\x1b'"},
      {"a line of 1 MiB", std::string(1 << 20, 'x'),
       "the value of \"MODEL\" is too long for a profile line"},
  };
  testkit::TempDir t;
  // PORT is there as a neighbour, to show that setting MODEL leaves it alone.
  const std::string profile = "MODEL=\"m\"\nPORT=\"8000\"\n";
  for (const auto& c : cases) {
    auto out = SetProfileValues(profile, {{"MODEL", c.value}});
    if (!c.err.empty()) {
      ASSERT_FALSE(out.ok()) << c.shows;
      EXPECT_EQ(out.error().message(), c.err) << c.shows;
      // A refused value produces no text, so the reading below is skipped.
      continue;
    }
    ASSERT_TRUE(out.ok()) << c.shows << ": " << out.error().message();
    auto env = LoadProfileEnv(t.Write("p.env", *out));
    ASSERT_TRUE(env.ok()) << c.shows;
    EXPECT_EQ((*env)["MODEL"], c.value) << c.shows;
    EXPECT_EQ((*env)["PORT"], "8000") << c.shows;
  }
}

// Values are set in turn, each on the text the one before left, so line positions are found afresh
// for every key.
TEST(ProfileLines, SeveralKeysInOneCall) {
  const std::string text =
      "# g\nMODEL=\"/models/a\"\nMODEL_SOURCE=\"a/a\"\nPORT=\"8000\"\nMODEL = \"/models/b\"\n";
  auto out = SetProfileValues(
      text, {{"MODEL", "/models/c"}, {"MODEL_SOURCE", "c/c"}, {"SERVED_MODEL_NAME", "c/c"}});
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(*out,
            "# g\nMODEL_SOURCE=\"c/c\"\nPORT=\"8000\"\nMODEL=\"/models/c\"\n"
            "SERVED_MODEL_NAME=\"c/c\"\n");
}

TEST(ProfileLines, AKeyThatCannotBeALineIsRefused) {
  // Written out, these would not come back as the same key: "A=B" would be read as A, "#A" as a
  // comment, and "K\n" would break the line.
  for (const char* key : {"", "BAD KEY", "A=B", "#A", "K\n"}) {
    // The text and the value are both acceptable, which leaves the key as the sole reason to
    // refuse.
    auto out = SetProfileValues("A=\"1\"\n", {{key, "v"}});
    ASSERT_FALSE(out.ok()) << key;
    // The prefix is enough here, as the rest of the message quotes the key and differs from case
    // to case.
    EXPECT_TRUE(out.error().message().starts_with("profile key ")) << out.error().message();
  }
}

}  // namespace
}  // namespace varnex::installer
