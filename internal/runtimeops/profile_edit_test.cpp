/*
 * Checks the path of a typed value into a profile: the rule for its key, the search for names
 * other profiles hold, the rewriting of the line, and the save that replaces the file. The early
 * tests run these steps alone, mostly as tables. Tests on the Edit fixture go through
 * ApplyProfileEdit on a real file and compare its text, mode and neighbours before and after. The
 * last test carries awkward values on through loading, validation and the launch preview to a
 * shell, and compares the words docker received with the words intended.
 */
#include "internal/runtimeops/profile_edit.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "internal/installer/launch/launch.hpp"
#include "internal/installer/launch/profile_write.hpp"
#include "internal/installer/models/repo_id.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::runtimeops {
namespace {

using testfakes::StateFixture;
using Lines = std::vector<std::string>;

// The vectors are compared in order, so moving a row or rewording a label fails here as well as
// losing a field.
TEST(EditableFields, TheSevenRowsInOrder) {
  std::vector<EditableField> f = EditableFields();
  EXPECT_EQ(f, (std::vector<EditableField>{{"PROFILE_NAME", "Profile name"},
                                           {"MODEL", "Model (local path or repo id)"},
                                           {"IMAGE", "Image"},
                                           {"CONTAINER_NAME", "Container name"},
                                           {"PORT", "Port"},
                                           {"TP_SIZE", "Tensor-parallel size"},
                                           {"ZE_AFFINITY_MASK", "ZE affinity mask"}}));
  // Changing the returned vector must not reach the table behind it, which later calls and the
  // check for an editable key read again.
  f[0].Key = "changed";
  EXPECT_EQ(EditableFields()[0].Key, "PROFILE_NAME") << "a copy";
}

// PreviewFieldEdit judges the text without the profile's other values or a model root, so the rows
// need no state folder.
TEST(PreviewFieldEdit, Table) {
  const std::string port = "Port must be an integer between 1 and 65535.";
  const std::string tp = "Tensor-parallel size must be a positive integer.";
  // The safe container-name rule the start and the stop apply.
  const std::string cname =
      "Container name must begin with \"vllm-\" and use only letters, digits, '.', '_', or '-': "
      "the start and the stop touch no other container.";
  const std::string mask =
      "ZE affinity mask must be a comma-separated list of device indices (e.g. 0 or 0,1).";
  // Numbers are rewritten in plain form: " 08080 " loses its blanks and leading zero and becomes
  // "8080", and "+1" becomes "1". The port rows sit on both sides of the upper limit, 65535 and
  // 65536, and include a number too large for 64 bits, which must be refused and not wrap round.
  // Outer blanks are trimmed, but a blank inside a mask or a container name is refused. Keys match
  // exactly, so "port" is unknown.
  struct Case {
    std::string key;
    std::string raw;
    std::string value;  // "" when refused
    std::string err;
  } cases[] = {
      {"PORT", " 08080 ", "8080", ""},
      {"PORT", "+1", "1", ""},
      {"PORT", "65535", "65535", ""},
      {"PORT", "0", "", port},
      {"PORT", "65536", "", port},
      {"PORT", "80a", "", port},
      {"PORT", "-80", "", port},
      {"PORT", "+-80", "", port},
      {"PORT", "8 0", "", port},
      {"PORT", "", "", port},
      {"PORT", "99999999999999999999", "", port},
      {"TP_SIZE", "+2", "2", ""},
      {"TP_SIZE", "0002", "2", ""},
      {"TP_SIZE", "-1", "", tp},
      {"TP_SIZE", "0", "", tp},
      {"TP_SIZE", "two", "", tp},
      {"IMAGE", "  ", "", "Image must not be empty."},
      {"IMAGE", "a b", "", "Image must not contain whitespace or control characters."},
      {"IMAGE", "a\x7f", "", "Image must not contain whitespace or control characters."},
      {"IMAGE", " repo/img:1 ", "repo/img:1", ""},
      {"MODEL", "", "", "Model must not be empty."},
      {"MODEL", "a\tb", "", "Model must not contain whitespace or control characters."},
      {"MODEL", "a\x01", "", "Model must not contain whitespace or control characters."},
      {"MODEL", "/models/x", "/models/x", ""},
      // A repository id by the download's rule.
      {"MODEL", "ünï/模型", "", installer::ValidateRepoID("ünï/模型").error().message()},
      {"PROFILE_NAME", "my name", "myname", ""},
      {"PROFILE_NAME", "!!", "",
       "Profile name must contain at least one letter, digit, '.', '_', or '-'."},
      {"CONTAINER_NAME", "", "", "Container name must not be empty."},
      {"CONTAINER_NAME", "a b", "",
       "Container name must not contain whitespace or control characters."},
      {"CONTAINER_NAME", "-x", "", cname},
      {"CONTAINER_NAME", ".x", "", cname},
      {"CONTAINER_NAME", "a/b", "", cname},
      {"CONTAINER_NAME", "a$b", "", cname},
      {"CONTAINER_NAME", "ü", "", cname},
      {"CONTAINER_NAME", "0ok.name_-x", "", cname},
      {"CONTAINER_NAME", "vllm-0ok.name_-x", "vllm-0ok.name_-x", ""},
      {"ZE_AFFINITY_MASK", "0,1", "0,1", ""},
      {"ZE_AFFINITY_MASK", " 3 ", "3", ""},
      {"ZE_AFFINITY_MASK", "", "", "ZE affinity mask must not be empty."},
      {"ZE_AFFINITY_MASK", "0, 1", "", mask},
      {"ZE_AFFINITY_MASK", "0,,1", "", mask},
      {"ZE_AFFINITY_MASK", ",0", "", mask},
      {"ZE_AFFINITY_MASK", "0,", "", mask},
      {"ZE_AFFINITY_MASK", "a", "", mask},
      {"HOST", "x", "", "field \"HOST\" is not editable"},
      {"port", "80", "", "field \"port\" is not editable"},
  };
  for (const auto& c : cases) {
    // Both halves are checked, since a refused value must come back empty as well as with its
    // message. The Note is not compared.
    FieldValue v = PreviewFieldEdit(c.key, c.raw);
    EXPECT_EQ(v.Value, c.value) << c.key << " " << sys::Quote(c.raw);
    EXPECT_EQ(v.Err, c.err) << c.key << " " << sys::Quote(c.raw);
  }
}

// The bare predicate does no trimming and treats empty text as no mask. Indices may have several
// digits and need not ascend, as "10,2,33" shows.
TEST(isZEAffinityMask, Table) {
  struct Case {
    const char* text;
    bool mask;
  } cases[] = {{"0", true},   {"0,1", true},   {"10,2,33", true}, {"", false},   {"0,", false},
               {",0", false}, {"0,,1", false}, {"0, 1", false},   {"-1", false}, {"0;1", false}};
  for (const auto& c : cases) EXPECT_EQ(isZEAffinityMask(c.text), c.mask) << c.text;
}

// The key being set is PORT and its new value is 9. With two PORT lines the reader takes the last,
// so that line gets the value and the earlier one is removed; otherwise the file would hold two
// answers. Replacing a line leaves a missing final line feed missing, while appending adds one
// before the new line and one after it, so empty input starts with a blank line.
TEST(SetProfileValues, OneKey) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"replaced in place, end kept", "# h\nPORT=\"8000\"\nA=\"b\"", "# h\nPORT=\"9\"\nA=\"b\""},
      {"the line in effect takes the value, the earlier one goes", "PORT=1\n  PORT='2'\n",
       "PORT=\"9\"\n"},
      {"blanks around = name the same key", "PORT =1\n", "PORT=\"9\"\n"},
      {"appended after a final line feed", "A=\"b\"", "A=\"b\"\nPORT=\"9\"\n"},
      {"empty", "", "\nPORT=\"9\"\n"},
      {"a longer key does not match", "PORTX=\"1\"\n", "PORTX=\"1\"\nPORT=\"9\"\n"},
      {"a comment does not match", "#PORT=\"1\"\n", "#PORT=\"1\"\nPORT=\"9\"\n"},
  };
  for (const auto& c : cases) {
    // An error becomes "refused", which matches no expected text, so the row fails without ending
    // the loop.
    EXPECT_EQ(installer::SetProfileValues(c.in, {{"PORT", "9"}}).value_or("refused"), c.out)
        << c.what;
  }
}

// Gives each test its own state folder with a single valid profile, test.env, whose location is
// kept in path. Tests add neighbours or change the mode themselves.
class Edit : public ::testing::Test {
 protected:
  StateFixture s;
  std::string path;

  void SetUp() override {
    // Comments and an extra line that every edit must keep as they are.
    path = s.WriteProfile();
    // This is the same file as path. Its old text is read while the argument is built, before
    // Write replaces it, so the original keys end up between the comment and EXTRA.
    s.Write("profiles/generated/test.env",
            "# Generated profile — keep me\n" + sys::ReadFile(path).value() + "EXTRA=\"x y\"\n");
  }
  // A file that cannot be read gives "<gone>", so a lost profile shows as a difference from the
  // earlier text.
  std::string Text() const { return sys::ReadFile(path).value_or("<gone>"); }
  // Runs the whole save, including the lock and the folder check, and not just the value check.
  EditResult Apply(const std::string& key, const std::string& raw) const {
    return ApplyProfileEdit(s.Home(), path, key, raw);
  }
};

TEST_F(Edit, PortKeepsA0600ModeAndEveryOtherLine) {
  // 0600 differs from the 0644 the save passes along with the new text, so a replacement that lost
  // the old mode would show.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  const std::string before = Text();
  EditResult r = Apply("PORT", " 08080 ");
  // Carried is left empty: only a MODEL edit can bring other keys along.
  EXPECT_EQ(r, (EditResult{path, "PORT", "8000", "8080", true, ""}));
  EXPECT_EQ(sys::FileMode(path).value_or(0), 0600u);
  std::string want = before;
  // 11 is the length of PORT="8000" with its quotes, so exactly that line's text is swapped and
  // all other bytes must match.
  want.replace(want.find("PORT=\"8000\""), 11, "PORT=\"8080\"");
  EXPECT_EQ(Text(), want);
  EXPECT_EQ(sys::ListDir(s.Path("profiles/generated")).value(), Lines{"test.env"})
      << "no temporary left";
}

TEST_F(Edit, AnAbsentKeyIsAppended) {
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const std::string before = Text();
  EditResult r = Apply("ZE_AFFINITY_MASK", "0,1");
  // The old value is empty because the key was absent. The file already ends in a line feed from
  // SetUp, so the new line follows directly with no blank line between.
  EXPECT_EQ(r, (EditResult{path, "ZE_AFFINITY_MASK", "", "0,1", true, ""}));
  EXPECT_EQ(Text(), before + "ZE_AFFINITY_MASK=\"0,1\"\n");
  EXPECT_EQ(sys::FileMode(path).value_or(0), 0640u);
}

// The cases share one file and are not reset, so each edit works on the result of the ones before
// it.
TEST_F(Edit, ValuesAreNormalised) {
  struct Case {
    std::string key;
    std::string raw;
    std::string written;
  } cases[] = {
      {"TP_SIZE", "+2", "2"},
      {"PROFILE_NAME", "my name", "myname"},
      {"CONTAINER_NAME", "vllm-test", "vllm-test"},  // the profile's own name
      {"CONTAINER_NAME", "vllm-my.box", "vllm-my.box"},
      {"MODEL", " org/m ", "org/m"},
  };
  for (const auto& c : cases) {
    EditResult r = Apply(c.key, c.raw);
    EXPECT_TRUE(r.Wrote) << c.key << ": " << r.Err;
    EXPECT_EQ(r.NewValue, c.written);
    // Read back through the loader, because what counts is the value a later start would see, not
    // only the one reported.
    EXPECT_EQ(installer::LoadProfileEnv(path).value()[c.key], c.written) << c.key;
  }
}

// The rows also fix the order of the checks: folder, key, reading, parsing, validity, then the
// value. A missing file outside the folder gets the folder message, and a missing file with the
// key HOST gets the key message. OldValue stays empty until the profile has been loaded and found
// valid, so only the last three rows have one.
TEST_F(Edit, RefusalsLeaveTheFileAlone) {
  s.WriteProfile({{"CONTAINER_NAME", "vllm-other"}}, "other.env");
  const std::string invalid = s.WriteProfile({{"IMAGE", std::nullopt}}, "invalid.env");
  const std::string big = s.Write("profiles/generated/big.env", std::string(2 << 20, 'x'));
  // A copy of a valid profile, so its location is the only ground for refusing it.
  const std::string outside = s.Write("profiles/outside.env", sys::ReadFile(path).value());
  const std::string gen = s.Path("profiles/generated");
  struct Case {
    const char* what;
    std::string path;
    std::string key;
    std::string raw;
    std::string err;
    std::string old_value;
  } cases[] = {
      {"outside the folder", outside, "PORT", "9000",
       "Refusing to edit a profile outside the generated profiles directory.", ""},
      {"outside and missing: not read", s.Path("nope.env"), "PORT", "9000",
       "Refusing to edit a profile outside the generated profiles directory.", ""},
      {"a relative path", "profiles/generated/test.env", "PORT", "9000",
       "Refusing to edit a profile outside the generated profiles directory.", ""},
      {"a key outside the table, not read", gen + "/missing.env", "HOST", "1.2.3.4",
       "That field is not editable.", ""},
      {"a key in another case", path, "port", "9000", "That field is not editable.", ""},
      {"missing", gen + "/missing.env", "PORT", "9000",
       "The profile could not be read: open " + gen + "/missing.env: no such file or directory",
       ""},
      {"unparsable", big, "PORT", "9000", "The profile could not be parsed and cannot be edited.",
       ""},
      {"invalid", invalid, "PORT", "9000",
       "The profile is invalid (required launch keys missing) and cannot be edited.", ""},
      {"a bad value", path, "PORT", "80a", "Port must be an integer between 1 and 65535.", "8000"},
      {"another profile's container", path, "CONTAINER_NAME", " vllm-other ",
       "Another generated profile (other.env) already uses the container name vllm-other.",
       "vllm-test"},
      // No repository id begins with "-": the download's rule refuses it
      // before the launch's own check would.
      {"a model taken for an option", path, "MODEL", "--served",
       installer::ValidateRepoID("--served").error().message(), "Qwen/Qwen3-8B"},
  };
  for (const auto& c : cases) {
    // Taken anew for each case, so a refusal that altered a neighbouring profile is pinned to the
    // row that caused it.
    std::map<std::string, std::string> before;
    const Lines files = sys::ListDir(gen).value();
    for (const auto& f : files) before[f] = sys::ReadFile(gen + "/" + f).value();
    EditResult r = ApplyProfileEdit(s.Home(), c.path, c.key, c.raw);
    EXPECT_FALSE(r.Wrote) << c.what;
    EXPECT_EQ(r.Err, c.err) << c.what;
    EXPECT_EQ(r.Path, c.path) << c.what;
    EXPECT_EQ(r.Key, c.key) << c.what;
    EXPECT_EQ(r.OldValue, c.old_value) << c.what;
    for (const auto& [f, text] : before) {
      EXPECT_EQ(sys::ReadFile(gen + "/" + f).value(), text) << c.what << ": " << f;
    }
  }
}

TEST_F(Edit, AFailedWriteLeavesTheOldFile) {
  const std::string before = Text();
  EditResult r;
  {
    // The new text is longer than 32 bytes, so writing it fails. It goes to a temporary file
    // first, which is why the old profile can stay whole; the listing below shows that the
    // temporary is removed again.
    testkit::ScopedFileSizeLimit cap(32);
    r = Apply("MODEL", "org/a-much-longer-model-name");
  }
  EXPECT_FALSE(r.Wrote);
  EXPECT_TRUE(r.Err.starts_with("The profile could not be written: ")) << r.Err;
  EXPECT_EQ(Text(), before) << "never half written";
  EXPECT_EQ(sys::ListDir(s.Path("profiles/generated")).value(), Lines{"test.env"});
}

// The search runs in file-name order and skips the edited profile and those that cannot be loaded.
// For b-self.env that passes over a-broken.env and stops at c-other.env, whose padded name matches
// once trimmed, before reaching d-later.env.
TEST(containerNameCollision, OtherLoadableProfilesOnly) {
  StateFixture s;
  const std::string self = s.WriteProfile({{"CONTAINER_NAME", "vllm-x"}}, "b-self.env");
  s.WriteProfile({{"CONTAINER_NAME", " vllm-x "}}, "c-other.env");
  s.WriteProfile({{"CONTAINER_NAME", "vllm-x"}}, "d-later.env");
  s.Write("profiles/generated/a-broken.env", std::string(2 << 20, 'x'));
  // The upper-case ending keeps this file out of the list of profiles, so its container name
  // vllm-y counts as free.
  s.Write("profiles/generated/x.ENV", "CONTAINER_NAME=\"vllm-y\"\n");
  const installer::Paths paths = installer::Resolve(s.Home());
  EXPECT_EQ(containerNameCollision(paths, self, "vllm-x"), "c-other.env");
  // The doubled slash is cleaned before comparing, so the profile still recognises itself and the
  // answer is the other holder.
  EXPECT_EQ(containerNameCollision(paths, s.Path("profiles//generated/c-other.env"), "vllm-x"),
            "b-self.env");
  EXPECT_EQ(containerNameCollision(paths, self, "vllm-y"), "");
  EXPECT_EQ(containerNameCollision(paths, self, "VLLM-X"), "") << "compared exactly";
  EXPECT_EQ(containerNameCollision(paths, self, "  "), "");
}

TEST(LoadProfileFields, SevenValuesOrAReason) {
  StateFixture s;
  const std::string good = s.WriteProfile({{"ZE_AFFINITY_MASK", "0"}});
  ProfileFields f = LoadProfileFields(good);
  EXPECT_TRUE(f.OK);
  EXPECT_EQ(f.Reason, "");
  EXPECT_EQ(f.Values, (std::map<std::string, std::string>{{"CONTAINER_NAME", "vllm-test"},
                                                          {"IMAGE", testfakes::kImage},
                                                          {"MODEL", "Qwen/Qwen3-8B"},
                                                          {"PORT", "8000"},
                                                          {"PROFILE_NAME", "test"},
                                                          {"TP_SIZE", "1"},
                                                          {"ZE_AFFINITY_MASK", "0"}}));
  EXPECT_EQ(LoadProfileFields(s.Path("profiles/generated/none.env")).Reason,
            "unreadable (could not parse profile)");
  // DTYPE is not one of the editable fields, yet the launch requires it: the whole profile is
  // validated before any value is returned.
  const std::string bad = s.WriteProfile({{"DTYPE", std::nullopt}}, "bad.env");
  ProfileFields b = LoadProfileFields(bad);
  EXPECT_FALSE(b.OK);
  EXPECT_EQ(b.Reason, "invalid (required launch keys missing)");
}

// Every typed value either is refused, leaving the file as it was, or ends
// up as exactly one word of the launch line that the start would run.
TEST_F(Edit, TypedValuesNeverChangeTheLaunchLine) {
  // Quotes, expansions, separators, redirections, line breaks and option-like words: text that a
  // shell or docker would read as something other than a plain word if the quoting failed.
  const Lines hostile = {"it's",    "\"dq\"",      "'",    "\"",  "$HOME",    "${X:-y}",
                         "$(id)",   "`id`",        "a b",  "-x",  "--rm",     ";reboot",
                         "a|b&c",   "*",           "#c",   "\\",  "trail\\",  "~",
                         "x=y",     "a\nb",        "a\rb", "<in", "!bang",    "ü-日本",
                         "A=1 B=2", "\"a\" \"b\"", "'x'",  "x\"", " spaced ", "0,1;id"};
  // Where the edited value lands in the docker arguments.
  auto value_after = [](const Lines& argv, const std::string& flag) -> std::optional<std::string> {
    // Stops one short of the end so that a flag in last place has no value to return; i + 1 < size
    // also holds up for an empty list, where size - 1 would wrap round.
    for (size_t i = 0; i + 1 < argv.size(); ++i) {
      if (argv[i] == flag) return argv[i + 1];
    }
    return std::nullopt;
  };
  const std::string clean = Text();
  for (const auto& f : EditableFields()) {
    // Every accepted value's launch line, run together through one shell
    // per form: a line whose quoting broke would spill into the next.
    Lines what_ran;
    // Indexed by the bool direct: 1 holds the direct form and 0 the one through sg.
    std::vector<Lines> want[2];
    std::string script[2];
    for (const auto& raw : hostile) {
      // Put back before each value, so that one accepted edit cannot affect the next.
      s.Write("profiles/generated/test.env", clean);
      EditResult r = Apply(f.Key, raw);
      const std::string what = f.Key + " " + sys::Quote(raw);
      if (!r.Wrote) {
        EXPECT_FALSE(r.Err.empty()) << what;
        EXPECT_EQ(Text(), clean) << what << ": a refusal changes nothing";
        // Refused values add nothing to the lists, so what_ran, want and the script lines stay in
        // step.
        continue;
      }
      auto env = installer::LoadProfileEnv(path);
      ASSERT_TRUE(env.ok()) << what;
      EXPECT_EQ((*env)[f.Key], r.NewValue) << what << ": the file gives back what was written";
      ASSERT_TRUE(installer::ValidateLaunchProfile(*env).ok()) << what;
      what_ran.push_back(what);
      for (bool direct : {true, false}) {
        installer::LaunchPreview p =
            installer::BuildLaunchPreview(*env, path, s.StateRoot(), "", "1", "2", direct);
        Lines argv = p.DockerArgs;
        argv.insert(argv.end(), p.VLLMArgs.begin(), p.VLLMArgs.end());
        // The word that comes just before each value in the arguments. The other fields are not
        // looked up by position; their words are still compared as part of the whole list below.
        const std::map<std::string, std::string> lands = {
            {"MODEL", "serve"}, {"IMAGE", "vllm"}, {"CONTAINER_NAME", "--name"}};
        if (auto it = lands.find(f.Key); it != lands.end()) {
          EXPECT_EQ(value_after(argv, it->second), r.NewValue) << what;
        }
        // One list and one script line for each accepted value, in the same order, so the i-th
        // docker call can be matched with the i-th entry.
        want[direct].push_back(std::move(argv));
        script[direct] += p.RunCommand + "\n";
      }
    }
    for (bool direct : {true, false}) {
      // A field can refuse the whole list: PORT does, since none of the values is a number.
      if (script[direct].empty()) continue;
      testkit::ShellRun run = testkit::RunShellLine(script[direct], {"docker"});
      EXPECT_EQ(run.status, 0) << f.Key << "\n" << run.output;
      std::vector<Lines> got;
      for (const auto& call : run.calls) {
        if (call.name == "docker") got.push_back(call.args);
      }
      // A direct line records one call, docker. Through sg there are two, sg and the docker it
      // starts, so three accepted values give 3 calls or 6; any further recorded call breaks the
      // count.
      EXPECT_EQ(run.calls.size(), got.size() * (direct ? 1 : 2)) << f.Key << ": nothing else ran";
      // Has to stop the test on a mismatch, because the loop below uses the index of got to read
      // want and what_ran.
      ASSERT_EQ(got.size(), want[direct].size()) << f.Key;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], want[direct][i])
            << what_ran[i] << (direct ? " (direct)" : " (through sg)");
      }
    }
  }
}

}  // namespace
}  // namespace varnex::runtimeops
