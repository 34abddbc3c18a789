/*
 * Pins down how roots are resolved, read from and written to config.env, and accepted or refused.
 * Most tests run a table of cases through one function and print the case on failure. Those that
 * need config.env use a fresh temporary directory as the home and put the file under its "varnex"
 * folder, where the default state root lies; the others use fixed paths such as "/home/u". Error
 * texts are mostly compared whole, so rewording a message in the implementation means changing the
 * expected text here too.
 */
#include "internal/installer/state/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

// Shows where cleaning happens: "~/a//b/" becomes "/home/u/a/b" because tilde expansion joins and
// cleans, while "/m/../n/" has no tilde and comes back untouched.
TEST(ResolveWith, DefaultsOverridesAndTilde) {
  struct Case {
    const char* name;
    std::string home, state, model;
    Paths want;
  };
  // The blank overrides mix spaces and a tab to show that white space of either kind falls back to
  // the default, while " /x" keeps its leading space because it holds more than blanks.
  const Case cases[] = {
      {"defaults", "/home/u", "", "", {"/home/u/varnex", "/home/u/varnex-models"}},
      {"blank overrides are no overrides",
       "/home/u",
       "  ",
       "\t ",
       {"/home/u/varnex", "/home/u/varnex-models"}},
      {"an override is taken untrimmed and unexpanded",
       "/home/u",
       " /x",
       "/m/../n/",
       {" /x", "/m/../n/"}},
      {"a lone tilde is the home", "/home/u", "~", "~", {"/home/u", "/home/u"}},
      {"tilde slash gives the cleaned home",
       "/home/u/",
       "~/",
       "~/a//b/",
       {"/home/u", "/home/u/a/b"}},
      {"a user's tilde stays", "/home/u", "~bob/x", "~bob", {"~bob/x", "~bob"}},
      {"an empty home gives relative roots", "", "", "", {"varnex", "varnex-models"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveWith(c.home, c.state, c.model), c.want) << c.name;
  }
  // The parentheses around the braced value are needed: without them the preprocessor would split
  // the macro's arguments at the comma inside the braces.
  EXPECT_EQ(Resolve("/home/u"), (Paths{"/home/u/varnex", "/home/u/varnex-models"}));
}

// The state root carries a trailing slash on purpose: the expected "/s/profiles" shows that
// joining cleans it rather than doubling the separator.
TEST(Paths, NamesUnderTheStateRoot) {
  const Paths p{"/s/", "/m"};
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {p.ProfilesDir(), "/s/profiles"},
      {p.GeneratedProfilesDir(), "/s/profiles/generated"},
      {p.RecipesDir(), "/s/recipes"},
      {p.CacheDir(), "/s/cache"},
      {p.ImageCacheDir(), "/s/cache/images"},
      {p.LogsDir(), "/s/logs"},
      {p.CurrentLog(), "/s/logs/current.log"},
      {p.LogsArchiveDir(), "/s/logs/archive"},
      {p.LastLaunchEnv(), "/s/logs/last_launch.env"},
      {p.BackupsDir(), "/s/backups"},
      {p.ConfigEnv(), "/s/config.env"},
      {p.HardwareEnv(), "/s/hardware.env"},
      {p.InstallManifest(), "/s/install-manifest.json"},
      {p.CurrentProfile(), "/s/.current_profile"},
      {p.EagerContextDir(), "/s/eager"},
      {p.EagerDockerfile(), "/s/eager/Dockerfile"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // An empty state root yields a relative name without a leading slash, so the folder does not
  // land at the filesystem root.
  EXPECT_EQ((Paths{"", ""}).ProfilesDir(), "profiles");
}

// Runs each text through ConfigModelRoot and then ResolveForHome, so a row checks both the raw
// setting and the fallback built on it.
TEST(ConfigModelRoot, ReadsTheFirstLineOfTheKey) {
  struct Case {
    const char* name;
    std::string config;  // "config.env" under the default state root; "-" for none
    std::string want;    // "~" stands for the home
  };
  // In the row with an empty first value, "/b" on the second line is not reached: the result is ""
  // and the default model root applies. Quotes and a trailing "# note" stay in the value because
  // the reader only trims blanks.
  const Case cases[] = {
      {"no file", "-", ""},
      {"commented line skipped, blanks around = and tilde",
       "#MODEL_ROOT_HOST=/a\n MODEL_ROOT_HOST = ~/m \n", "~/m"},
      {"an empty first value ends the search", "MODEL_ROOT_HOST=\nMODEL_ROOT_HOST=/b\n", ""},
      {"quotes stay", "MODEL_ROOT_HOST=\"/q\"\n", "\"/q\""},
      {"a hash is part of the value", "MODEL_ROOT_HOST=/m # note\n", "/m # note"},
      {"the key is case-sensitive", "model_root_host=/x\n", ""},
      {"other keys are ignored", "MODEL_ROOT_CONTAINER=/x\nHF_HOME_HOST=/y\n", ""},
      {"the first of two lines wins", "MODEL_ROOT_HOST=/one\nMODEL_ROOT_HOST=/two\n", "/one"},
      {"a lone tilde is the home", "MODEL_ROOT_HOST=~\n", "~"},
  };
  for (const auto& c : cases) {
    // A new directory per case keeps one row's config.env from being read by the next.
    testkit::TempDir home;
    if (c.config != "-") home.Write("varnex/config.env", c.config);
    std::string want = c.want;
    // The home's path is known only at run time, so the table writes "~": "~/m" becomes the path
    // plus "/m", and a lone "~" the path itself.
    if (want.starts_with("~")) want = home.path() + want.substr(1);
    EXPECT_EQ(ConfigModelRoot(home.path()), want) << c.name;
    const Paths p = ResolveForHome(home.path());
    EXPECT_EQ(p.StateRoot, home.path() + "/varnex") << c.name;
    // An empty expectation means no setting was found, which must resolve to the default folder
    // beside the state root.
    EXPECT_EQ(p.ModelRoot, want.empty() ? home.path() + "/varnex-models" : want) << c.name;
  }
}

// The state root decides where config.env is looked for, so a STATE_ROOT line inside that file has
// no effect, while the model root on the next line is honoured.
TEST(ConfigModelRoot, StateRootIsNeverReadFromTheFile) {
  testkit::TempDir home;
  home.Write("varnex/config.env", "STATE_ROOT=/elsewhere\nMODEL_ROOT_HOST=/m\n");
  EXPECT_EQ(ResolveForHome(home.path()), (Paths{home.path() + "/varnex", "/m"}));
}

// Several inputs could fail more than one test, so the expected message also fixes the order of
// the checks. "/data/my models", for instance, gets past the control character and absolute path
// tests before the character set refuses it.
TEST(ValidateModelRoot, RefusalsInOrderAndCleanedResult) {
  testkit::TempDir dir;
  // The regular file and the existing directory must be real, since the last check asks the file
  // system what the path is.
  const std::string file = dir.Write("plain", "x");
  const std::string existing = dir.Mkdir("models");
  struct Case {
    const char* name;
    std::string input;
    std::string want;  // the cleaned root, or the error when `err`
    bool err;
  };
  // The NUL row gives the length 4 explicitly; built from the pointer alone, the string would end
  // at "/a" and hold no NUL to refuse. The rows "/usrdata", "/var/lib" and "/var/lib/docker2" sit
  // just outside a system path and guard against a plain prefix match or one in the wrong
  // direction.
  const Case cases[] = {
      {"empty", "", "model storage root must not be empty", true},
      {"blanks only", "  \t", "model storage root must not be empty", true},
      {"line feed", "/a\nb", "model storage root must not contain control characters", true},
      {"carriage return", "/a\rb", "model storage root must not contain control characters", true},
      {"NUL", std::string("/a\0b", 4), "model storage root must not contain control characters",
       true},
      {"relative", "models", "model storage root must be an absolute path (or start with ~)", true},
      {"tilde user", "~bob/m", "model storage root must be an absolute path (or start with ~)",
       true},
      {"double slash", "//", "model storage root must not be the filesystem root /", true},
      {"slash dot", "/.", "model storage root must not be the filesystem root /", true},
      {"climbing to the root", "/a/..", "model storage root must not be the filesystem root /",
       true},
      {"a colon would split the mount", "/data/a:b", "model storage root must not contain \":\"",
       true},
      {"a blank would not mount", "/data/my models",
       "model storage root may contain only ASCII letters, digits, \"-\", \".\", \"_\" and \"/\"", true},
      {"nor a non-ASCII letter", "/data/modèles",
       "model storage root may contain only ASCII letters, digits, \"-\", \".\", \"_\" and \"/\"", true},
      {"nor shell syntax", "/data/$(id)",
       "model storage root may contain only ASCII letters, digits, \"-\", \".\", \"_\" and \"/\"", true},
      {"under /usr", "/usr/share/x", "model storage root must not be a system path (/usr)", true},
      {"docker's own", "/var/lib/docker",
       "model storage root must not be a system path (/var/lib/docker)", true},
      {"/etc after cleaning", "/data/../etc/x",
       "model storage root must not be a system path (/etc)", true},
      {"/lib64", "/lib64", "model storage root must not be a system path (/lib64)", true},
      {"/usrdata is not /usr", "/usrdata", "/usrdata", false},
      {"/var/lib passes", "/var/lib", "/var/lib", false},
      {"/var/lib/docker2 passes", "/var/lib/docker2", "/var/lib/docker2", false},
      {"a regular file", file, "model storage root exists and is not a directory", true},
      {"an existing directory, untidy", " " + existing + "//./ ", existing, false},
      {"a missing path passes", dir.Path("new/models"), dir.Path("new/models"), false},
  };
  for (const auto& c : cases) {
    auto got = ValidateModelRoot(c.input, "/home/u");
    if (c.err) {
      // Asserting rather than expecting stops the test here, so error() is not asked of a result
      // that succeeded; the other branch guards its dereference in the same way.
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().message(), c.want) << c.name;
    } else {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
  // Expansion uses the home passed in, not the one of the user running the test.
  auto tilde = ValidateModelRoot("~/models", "/home/u");
  ASSERT_TRUE(tilde.ok());
  EXPECT_EQ(*tilde, "/home/u/models");
}

// Compares every byte with the golden file, so a change to a comment line, a key or their order in
// defaultConfigEnv needs the same change there.
TEST(defaultConfigEnv, MatchesTheBootstrapBytes) {
  auto golden = sys::ReadFile(testkit::TestdataPath("golden/config.env"));
  ASSERT_TRUE(golden.ok());
  EXPECT_EQ(defaultConfigEnv("/home/u/varnex", "/home/u/varnex-models"), *golden);
}

TEST(PersistModelRoot, CreatesTheDefaultFileWhenMissing) {
  testkit::TempDir home;
  // The umask is set because the modes checked below depend on it. It belongs to the whole
  // process, so it is put back before the first assertion that can leave the test.
  const mode_t old = ::umask(022);
  auto r = PersistModelRoot(home.path(), "/data/models");
  ::umask(old);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(*r);
  const std::string state = home.path() + "/varnex";
  // Beyond the chosen root, the new file must hold the full default text, with the cache folder
  // derived from the state root.
  EXPECT_EQ(home.Read("varnex/config.env"), defaultConfigEnv(state, "/data/models"));
  EXPECT_EQ(*sys::FileMode(state + "/config.env"), 0644u);
  EXPECT_EQ(*sys::FileMode(state), 0755u);
  // Reads the value back through the normal path, proving that what was written is what the next
  // resolution finds.
  EXPECT_EQ(ConfigModelRoot(home.path()), "/data/models");

  // The same root again, however written, changes nothing.
  auto again = PersistModelRoot(home.path(), "/data//models/");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
}

// Complements the case of an absolute root: a new file gets the expanded path, since its text is
// built from resolved roots.
TEST(PersistModelRoot, WritesTheTildeRootExpandedInTheNewFile) {
  testkit::TempDir home;
  auto r = PersistModelRoot(home.path(), "~/m");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(home.Read("varnex/config.env"),
            defaultConfigEnv(home.path() + "/varnex", home.path() + "/m"));
}

TEST(PersistModelRoot, SameRootWritesNothing) {
  testkit::TempDir home;
  // Mode 0600 and a one-line text make this an existing file of the user's own, unlike the default
  // text a fresh file would get.
  const std::string p = home.Write("varnex/config.env", "MODEL_ROOT_HOST=/m\n", 0600);
  struct stat before {};
  ::stat(p.c_str(), &before);
  // "/m/" cleans to the configured "/m", so the call must report false before anything is written.
  auto r = PersistModelRoot(home.path(), "/m/");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  struct stat after {};
  ::stat(p.c_str(), &after);
  // The inode tells what the text cannot: a file replaced by a renamed temporary one would have
  // the same content but a new inode.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(home.Read("varnex/config.env"), "MODEL_ROOT_HOST=/m\n");
}

// The matched line loses its indentation and the blanks around "=", while the comment above and
// the key below keep their text and place.
TEST(PersistModelRoot, ReplacesTheLineKeepingEverythingElseAndTheMode) {
  testkit::TempDir home;
  const std::string p = home.Write("varnex/config.env",
                                   "# mine\n  MODEL_ROOT_HOST = /old\nHF_TOKEN_MODE=env\n", 0600);
  auto r = PersistModelRoot(home.path(), "/new");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(*r);
  EXPECT_EQ(home.Read("varnex/config.env"), "# mine\nMODEL_ROOT_HOST=/new\nHF_TOKEN_MODE=env\n");
  // 0600 differs from the 0644 that a newly created file gets in the creation test, so it shows
  // the old mode was carried over.
  EXPECT_EQ(*sys::FileMode(p), 0600u);
  // Replaced through a temporary file that is gone afterwards.
  EXPECT_EQ(*sys::ListDir(home.path() + "/varnex"), std::vector<std::string>{"config.env"});
}

TEST(PersistModelRoot, Failures) {
  {
    testkit::TempDir home;
    // A directory in place of the file gives a read error other than "does not exist", so the
    // error is passed on and no default file is attempted.
    home.Mkdir("varnex/config.env");
    auto r = PersistModelRoot(home.path(), "/m");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "read " + home.path() + "/varnex/config.env: is a directory");
  }
  {
    testkit::TempDir home;
    // Here the state root itself is a regular file. The call must fail and leave that file's
    // content alone; the message is not pinned.
    home.Write("varnex", "a file where the state root belongs");
    auto r = PersistModelRoot(home.path(), "/m");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(home.Read("varnex"), "a file where the state root belongs");
  }
  {
    // A line break would add lines of its own to the file.
    testkit::TempDir home;
    home.Write("varnex/config.env", "MODEL_ROOT_HOST=/m\n");
    // The value smuggles in a second KEY=value line. It is refused before the file is read, so the
    // old setting must still be there afterwards.
    auto r = PersistModelRoot(home.path(), "/x\nMODEL_ROOT_CONTAINER=/etc");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "model storage root must not contain control characters");
    EXPECT_EQ(home.Read("varnex/config.env"), "MODEL_ROOT_HOST=/m\n");
  }
}

// The returned flag decides whether PersistModelRoot writes, so every row checks it along with the
// text.
TEST(setConfigLine, ReplacesOrAppends) {
  struct Case {
    const char* name;
    std::string content;
    std::string want;
    bool changed;
  };
  // The row with a carriage return shows that the raw line is compared: its trimmed value would
  // already equal "/new", yet the line is rewritten and only that carriage return goes. With
  // duplicate keys the first is replaced, matching configValue, which reads the first.
  const Case cases[] = {
      {"second line replaced, final line feed kept", "A=1\nMODEL_ROOT_HOST=/old\n",
       "A=1\nMODEL_ROOT_HOST=/new\n", true},
      {"empty text", "", "MODEL_ROOT_HOST=/new\n", true},
      {"trailing line feeds collapsed before appending", "A=1\n\n\n", "A=1\nMODEL_ROOT_HOST=/new\n",
       true},
      {"no final line feed", "A=1", "A=1\nMODEL_ROOT_HOST=/new\n", true},
      {"already so", "MODEL_ROOT_HOST=/new\nB=2", "MODEL_ROOT_HOST=/new\nB=2", false},
      {"indentation and blanks are not kept", "  MODEL_ROOT_HOST = /new\n",
       "MODEL_ROOT_HOST=/new\n", true},
      {"a carriage return differs", "MODEL_ROOT_HOST=/new\r\nB=2\n", "MODEL_ROOT_HOST=/new\nB=2\n",
       true},
      {"only the first match is replaced", "MODEL_ROOT_HOST=/a\nMODEL_ROOT_HOST=/b\n",
       "MODEL_ROOT_HOST=/new\nMODEL_ROOT_HOST=/b\n", true},
      {"comments are not matches", "#MODEL_ROOT_HOST=/a\n",
       "#MODEL_ROOT_HOST=/a\nMODEL_ROOT_HOST=/new\n", true},
      {"a longer key is not the key", "MODEL_ROOT_HOST_X=/a",
       "MODEL_ROOT_HOST_X=/a\nMODEL_ROOT_HOST=/new\n", true},
  };
  for (const auto& c : cases) {
    // Key and value are the same for all rows, so only the starting content varies.
    auto [got, changed] = setConfigLine(c.content, "MODEL_ROOT_HOST", "/new");
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(changed, c.changed) << c.name;
  }
}

// Unlike ValidateModelRoot, this check neither trims nor expands, so "~/varnex" counts as relative
// here. The messages quote the root as passed in, not its cleaned form, as the "/x/.." row shows.
TEST(CheckRootPath, RootsThatMayBeMounted) {
  struct Case {
    std::string root;
    std::string err;  // "" when the root may be used
  };
  // A system path is reported by its table entry rather than the full input: "/usr/local/models"
  // names "/usr". "/var/lib/docker2" passes because the character after the prefix is "2", not a
  // slash.
  const Case cases[] = {
      {"/home/u/varnex", ""},
      {"/srv/models/", ""},
      {"/var/lib/docker2", ""},
      {"", "root \"\" is not an absolute path"},
      {"varnex", "root \"varnex\" is not an absolute path"},
      {"~/varnex", "root \"~/varnex\" is not an absolute path"},
      {"/", "root \"/\" is the filesystem root /"},
      {"/x/..", "root \"/x/..\" is the filesystem root /"},
      {"/data:/work", "root \"/data:/work\" contains \":\""},
      {"/etc", "root \"/etc\" is a system path (/etc)"},
      {"/usr/local/models", "root \"/usr/local/models\" is a system path (/usr)"},
      {"/var/lib/docker/volumes",
       "root \"/var/lib/docker/volumes\" is a system path (/var/lib/docker)"},
  };
  for (const auto& c : cases) {
    auto got = CheckRootPath(c.root);
    // Success is mapped to the empty text, so one comparison covers both outcomes and error() is
    // called only on a failure.
    EXPECT_EQ(got.ok() ? "" : got.error().message(), c.err) << c.root;
  }
}

}  // namespace
}  // namespace varnex::installer
