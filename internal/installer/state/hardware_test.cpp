/*
 * Tests that turn facts about a host into a hardware.env snapshot and check how that file and the
 * install manifest are written. The first tests call the quoting, rendering, parsing, path and
 * merge functions directly with small tables. The later ones run CaptureHardware on a Host, which
 * joins a temporary home, canned command results and testdata device folders, so results rarely
 * depend on the real machine. A Host has to be bootstrapped before a capture can write, because
 * the capture stops when it finds no valid manifest. Several tests capture repeatedly on one Host
 * and rely on the files left by the previous run.
 */
#include "internal/installer/state/hardware.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "internal/installer/state/bootstrap.hpp"
#include "internal/installer/fake_runner_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace hardware_test {

using testing::FailResult;
using testing::FakeRunner;
using testing::OkResult;
using testkit::TempDir;
using testkit::TestdataPath;

// The default snapshot time of Host::Options. The second-capture test also puts it back in place
// of the newer time, to show that the rest of the file is equal.
const char kTime[] = "2025-06-01T10:00:00Z";

// The search resumes behind the inserted text, so a replacement that itself contains the pattern
// is not replaced again. The pattern must not be empty: it would match at each resumed position
// and the loop would not end.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
  return s;
}

// Takes the value without looking at the result first, so rel has to name a readable file under
// the testdata folder.
std::string Fixture(const std::string& rel) { return sys::ReadFile(TestdataPath(rel)).value(); }

// A value stays bare when it holds nothing but characters such as letters, digits and the - : + ,
// . / _ seen in the first rows; the empty string, blanks, = # $ and non-ASCII text bring double
// quotes. Inside the quotes just the double quote and the backslash gain a backslash, so C:\dir
// becomes "C:\\dir" while a tab is kept as it is.
TEST(EnvQuote, Cases) {
  struct Case {
    std::string in;
    std::string want;
    const char* why;
  } cases[] = {
      {"", "\"\"", "empty"},
      {"amd64", "amd64", "word"},
      {"2025-01-02T03:04:05+01:00", "2025-01-02T03:04:05+01:00", "RFC 3339 time stays bare"},
      {"0000:03:00.0,0000:83:00.0", "0000:03:00.0,0000:83:00.0", "BDF list stays bare"},
      {"/home/a_b/x.y", "/home/a_b/x.y", "path"},
      {"a b", "\"a b\"", "blank"},
      {"say \"hi\"", "\"say \\\"hi\\\"\"", "double quotes escaped"},
      {"C:\\dir", "\"C:\\\\dir\"", "backslash escaped"},
      {"k=v#c$x", "\"k=v#c$x\"", "= # $ unchanged"},
      {"'single'", "\"'single'\"", "single quotes unchanged"},
      {"\u00e9t\u00e9", "\"\u00e9t\u00e9\"", "non-ASCII unchanged"},
      {"bad\xff", "\"bad\xef\xbf\xbd\"", "invalid byte becomes U+FFFD"},
      {"tab\there", "\"tab\there\"", "nothing else escaped"},
      {" ", "\" \"", "a blank alone"},
  };
  for (const auto& c : cases) EXPECT_EQ(envQuote(c.in), c.want) << c.why;
}

// The output is compared with the golden file as a whole, so a change to the order of keys, the
// quoting or the line ends shows up here and needs a new golden file. The odd values are chosen to
// send quoting, blank handling and byte replacement through the full render.
TEST(HardwareSnapshot, RenderMatchesTheGolden) {
  HardwareSnapshot s;
  s.VarnexVersion = "1.2.3+build.7";
  s.SnapshotAt = "2025-01-02T03:04:05+01:00";
  s.Hostname = "ws 01=#$x \u00e9";
  s.OSID = "debian";
  // The last byte is not valid UTF-8, so this field checks that the replacement by U+FFFD also
  // happens on the way through Render.
  s.OSVersionID = "12\xff";
  s.Kernel = "  ";  // blank: written as unknown
  s.Arch = "amd64";
  s.StateRoot = "/home/ana/my varnex";
  s.ModelRoot = "";  // unchanged even when empty
  s.DevDriPresent = true;
  s.RenderNodeCount = 2;
  s.CardNodeCount = 3;
  s.XPUSmiPresent = true;
  s.XPUDeviceCount = 2;
  s.XPUBDFs = {"0000:03:00.0", "0000:83:00.0"};
  s.PCIeSummary = "0000:03:00.0 32.0 GT/s PCIe x16; 0000:83:00.0 \"odd\" \\ link";
  s.DockerPresent = true;
  s.DockerGroupPresent = true;
  s.TmuxPresent = true;
  s.Notes = {"not written"};
  EXPECT_EQ(s.Render(), Fixture("golden/hardware.env"));
}

// Two kinds of blank are kept apart: a fact that could not be learned is written as unknown, while
// an empty root or device list is written as "", so that a reader can tell "none" from "not
// known".
TEST(HardwareSnapshot, BlankValuesAndTheReader) {
  HardwareSnapshot s;  // everything blank
  std::string out = s.Render();
  // The leading line break in each search text ties the key to the start of a line; without it a
  // longer key with the same ending would match too.
  EXPECT_NE(out.find("\nSNAPSHOT_AT=unknown\n"), std::string::npos);
  EXPECT_NE(out.find("\nVARNEX_VERSION=unknown\n"), std::string::npos);
  EXPECT_NE(out.find("\nSTATE_ROOT=\"\"\n"), std::string::npos);
  EXPECT_NE(out.find("\nXPU_BDFS=\"\"\n"), std::string::npos);
  EXPECT_NE(out.find("\nPCIE_SUMMARY=unknown\n"), std::string::npos);
  EXPECT_TRUE(out.ends_with("TMUX_PRESENT=false\n"));
  // Counts line ends, so a key added to or dropped from the render changes this number even if the
  // checks above still pass.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 23);
}

TEST(HardwareSnapshot, Summaries) {
  HardwareSnapshot s;
  s.RenderNodeCount = 2;
  s.CardNodeCount = 3;
  EXPECT_EQ(s.GPUSummary(), "2 render, 3 card, xpu-smi absent");
  s.XPUSmiPresent = true;
  // Zero devices with the tool present must still read "0 xpu-smi device(s)", not "absent": the
  // tool's presence picks the wording, not the count.
  s.XPUDeviceCount = 0;
  EXPECT_EQ(s.GPUSummary(), "2 render, 3 card, 0 xpu-smi device(s)");

  // The flags are weighed in order. A missing Docker hides the other two, and an unreachable
  // daemon hides the group, so the first two rows set the later flags to true to prove that they
  // are ignored.
  struct Case {
    bool present, reachable, in_group;
    std::string want;
  } cases[] = {
      {false, true, true, "not installed"},
      {true, false, true, "present, daemon unreachable"},
      {true, true, true, "reachable, user in docker group"},
      {true, true, false, "reachable, user not in docker group"},
  };
  for (const auto& c : cases) {
    s.DockerPresent = c.present;
    s.DockerDaemonReachable = c.reachable;
    s.UserInDockerGroup = c.in_group;
    EXPECT_EQ(s.DockerSummary(), c.want);
  }
}

// Quotes are removed only as a matching pair. The value "x' keeps both marks, and a lone double
// quote stays because one character cannot be both the opening and the closing mark. With repeated
// keys the last one counts: ID=a followed by an indented ID=b gives b.
TEST(HardwareParsers, OSRelease) {
  TempDir dir;
  struct Case {
    const char* why;
    std::string content;
    std::string id, version;
  } cases[] = {
      {"quoted both ways",
       "NAME=\"Ubuntu\"\nID=\"ubuntu\"\nID_LIKE=debian\nVERSION='24.04.1 "
       "LTS'\nVERSION_ID='24.04'\n",
       "ubuntu", "24.04"},
      {"later line wins, lines trimmed", "ID=a\n  ID=b  \nVERSION_ID=1\nVERSION_ID=\"2\"\n", "b",
       "2"},
      {"mismatched quotes stay", "ID=\"x'\nVERSION_ID=\"\n", "\"x'", "\""},
      {"missing keys", "NAME=Foo\n", "", ""},
  };
  for (const auto& c : cases) {
    std::string path = dir.Write("os-release", c.content);
    OSRelease os = readOSRelease(path);
    EXPECT_TRUE(os.Readable) << c.why;
    EXPECT_EQ(os.ID, c.id) << c.why;
    EXPECT_EQ(os.VersionID, c.version) << c.why;
  }
  // Readable tells a missing file from one that merely lacks the keys: the "missing keys" row
  // above is readable with empty values, this path is not.
  EXPECT_FALSE(readOSRelease(dir.Path("none")).Readable);
}

// The table and the JSON form of the same discovery must give the same sorted addresses. In the
// mixed input the JSON field wins, and 0B:00.0 comes out as 0000:0b:00.0: lower case, with the
// domain put in front.
TEST(HardwareParsers, BDFs) {
  EXPECT_EQ(parseXPUBDFs(Fixture("hostfacts/xpu-smi/discovery-dual.txt")),
            (std::vector<std::string>{"0000:03:00.0", "0000:83:00.0"}));
  EXPECT_EQ(parseXPUBDFs(Fixture("hostfacts/xpu-smi/discovery-dual.json")),
            (std::vector<std::string>{"0000:03:00.0", "0000:83:00.0"}));
  // JSON fields win over table labels; short addresses get their domain.
  EXPECT_EQ(parseXPUBDFs("| PCI BDF Address: 0000:aa:00.0 |\n\"pci_bdf_address\": \"0B:00.0\"\n"),
            std::vector<std::string>{"0000:0b:00.0"});
  EXPECT_TRUE(parseXPUBDFs("no devices\n").empty());

  // A field counts only with a quoted key, a colon and a string that is closed; a number, a
  // missing colon or an open quote gives an empty result. Blanks inside the string are trimmed, as
  // the first row shows.
  struct Case {
    std::string text, want;
  } fields[] = {
      {R"("pci_bdf_address": " 0000:03:00.0 ",)", "0000:03:00.0"},
      {R"("pci_bdf_address":"x")", "x"},
      {R"("pci_bdf_address": 5)", ""},
      {R"("pci_bdf_address" "x")", ""},
      {R"("pci_bdf_address": "open)", ""},
      {R"(pci_bdf_address: "x")", ""},
  };
  for (const auto& c : fields)
    EXPECT_EQ(extractJSONField(c.text, "pci_bdf_address"), c.want) << c.text;

  // Trimming has to come before the comparison, so that padded entries match their plain form.
  // Here five entries shrink to two: two are blank and 0000:83:00.0 appears twice, once with a
  // leading blank.
  EXPECT_EQ(sortedBDFs({" 0000:83:00.0", "0000:03:00.0", "", "0000:83:00.0", "  "}),
            (std::vector<std::string>{"0000:03:00.0", "0000:83:00.0"}));
}

TEST(HardwareParsers, PCIeSummary) {
  TempDir sys_root;
  // An empty speed or width leaves that file out, which is how a card with a partly unreadable
  // link is set up. The line end mimics sysfs, so the summary must trim it.
  auto card = [&](const std::string& bdf, const std::string& speed, const std::string& width) {
    std::string dir = "bus/pci/devices/" + bdf;
    if (!speed.empty()) sys_root.Write(dir + "/current_link_speed", speed + "\n");
    if (!width.empty()) sys_root.Write(dir + "/current_link_width", width + "\n");
  };
  card("0000:01:00.0", "32.0 GT/s PCIe", "16");
  card("0000:02:00.0", "16.0 GT/s PCIe", "");
  card("0000:03:00.0", "", "8");
  card("0000:05:00.0", "2.5 GT/s PCIe", "1");
  card("0000:06:00.0", "2.5 GT/s PCIe", "1");
  // 0000:04:00.0 is listed but has no files, so it reads "link unknown", unlike a card that lacks
  // one value and shows "unknown" just for that part. Of the six addresses four are printed and
  // the rest become "+2 more".
  std::vector<std::string> six = {"0000:01:00.0", "0000:02:00.0", "0000:03:00.0",
                                  "0000:04:00.0", "0000:05:00.0", "0000:06:00.0"};
  EXPECT_EQ(pcieSummary(six, 0, 0, sys_root.path()),
            "0000:01:00.0 32.0 GT/s PCIe x16; 0000:02:00.0 16.0 GT/s PCIe xunknown; "
            "0000:03:00.0 unknown x8; 0000:04:00.0 link unknown; +2 more");
  // Without addresses there is no link to look up, so the render and card counts passed in are
  // reported instead; in the calls with addresses they do not appear.
  EXPECT_EQ(pcieSummary({}, 2, 1, sys_root.path()), "no xpu BDFs; dri 2 render / 1 card");
  EXPECT_EQ(pcieSummary({"0000:03:00.0", "0000:83:00.0"}, 0, 0, TestdataPath("hostfacts/sys")),
            "0000:03:00.0 32.0 GT/s PCIe x16; 0000:83:00.0 16.0 GT/s PCIe x8");
}

// The target must lie strictly below the root once dots are resolved. From
// varnex/backups/hardware-, three steps up reach /home/u, so x.env there is outside, while
// backups/../x.env stays inside. A plain prefix test would wrongly accept varnex-models. A root of
// / or an empty one is refused, although /hardware.env lies below /.
TEST(HardwareContainment, WithinTheStateRoot) {
  struct Case {
    std::string root, target;
    bool want;
  } cases[] = {
      {"/home/u/varnex", "/home/u/varnex/hardware.env", true},
      {"/home/u/varnex/", "/home/u/varnex/backups/hardware-x.env", true},
      {"/home/u/varnex", "/home/u/varnex", false},
      {"/home/u/varnex", "/home/u/varnex/.", false},
      {"/home/u/varnex", "/home/u/varnex-models/x", false},
      {"/home/u/varnex", "/home/u/varnex/backups/hardware-/../../../x.env", false},
      {"/home/u/varnex", "/home/u/varnex/backups/../x.env", true},
      {"/", "/hardware.env", false},
      {"", "/x", false},
      {"/x", "  ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(withinHardwareStateRoot(c.root, c.target), c.want) << c.root << " " << c.target;
  }
}

// The old record is found by its path, removed, and the new one appended, so a, old_hw, b becomes
// a, b, new_hw. The other records keep their order and content.
TEST(HardwareMerge, ReplacesItsOwnRecordAtTheEnd) {
  Manifest loaded = NewManifest("0.9", "t", "", "/models");
  Artifact a{.Kind = "dir", .Path = "/s", .Tier = 2, .CreatedByUs = true};
  Artifact old_hw{
      .Kind = "file", .Path = "/s/hardware.env", .Tier = 2, .CreatedByUs = true, .Notes = "old"};
  Artifact b{.Kind = "file", .Path = "/s/config.env", .Tier = 2, .Preexisted = true};
  loaded.Artifacts = {a, old_hw, b};
  Artifact new_hw{
      .Kind = "file", .Path = "/s/hardware.env", .Tier = 2, .Preexisted = true, .Notes = "new"};
  // The loaded manifest has a blank state root and a model root of /models, so "/s" is taken over
  // while "/m" is ignored.
  Manifest m = mergeHardwareManifest("/s", "/m", loaded, new_hw);
  EXPECT_EQ(m.StateRoot, "/s") << "a blank root is filled in";
  EXPECT_EQ(m.ModelRoot, "/models") << "a recorded root is kept";
  EXPECT_EQ(m.VarnexVersion, "0.9");
  EXPECT_EQ(m.Artifacts, (std::vector<Artifact>{a, b, new_hw}));
}

// A bootstrapped home on a fake host with two cards.
struct Host {
  // Holds the state root, the os-release file and the kernel file, so each Host is independent of
  // the others.
  TempDir home;
  // Options hands out a pointer to this member, so the options must not outlive their Host. Tests
  // change its tools and results before a capture and read its calls afterwards.
  FakeRunner runner;
  std::string os_release;
  std::string kernel;

  // Sets up a host where each probe succeeds. A tool counts as installed through its entry in
  // tools, and an answer is looked up by the full command line, so a test can make a command fail
  // while its tool stays present.
  Host() {
    os_release = home.Write("etc/os-release",
                            "NAME=\"Ubuntu\"\nID=\"ubuntu\"\nID_LIKE=debian\nVERSION_ID='24.04'\n");
    kernel = home.Write("proc/osrelease", "6.8.0-51-generic\n");
    for (const char* t : {"xpu-smi", "docker", "tmux"})
      runner.tools[t] = std::string("/usr/bin/") + t;
    runner.results["xpu-smi discovery"] = OkResult(Fixture("hostfacts/xpu-smi/discovery-dual.txt"));
    runner.results["docker info"] = OkResult("Server Version: 28.2\n");
    runner.results["getent group docker"] = OkResult("docker:x:999:u\n");
    runner.results["id -nG"] = OkResult("u docker\n");
  }
  // The qualified name is needed, because inside the struct a plain Bootstrap would mean this
  // method. With the roots left blank the state root ends up at varnex under the home.
  void Bootstrap() { installer::Bootstrap(home.path(), "", "", "", "2025-01-01T00:00:00Z"); }
  // Gives a full path for comparisons and system calls; home.Read and home.Write take a path
  // relative to the home, which is why they spell out "varnex/" themselves.
  std::string State(const std::string& rel) const { return home.Path("varnex/" + rel); }
  // Device and sysfs paths point into testdata and the host name is fixed, so the snapshot does
  // not vary with the machine. Version is left unset; a test that needs it sets it on the returned
  // copy.
  CaptureOptions Options(const std::string& stamp = "20250601-100000") const {
    return CaptureOptions{.Home = home.path(),
                          .DevDri = TestdataPath("hostfacts/dev-dri"),
                          .SysRoot = TestdataPath("hostfacts/sys"),
                          .Runner = &runner,
                          .SnapshotAt = kTime,
                          .BackupStamp = stamp,
                          .Hostname = "b70-host",
                          .OSReleasePath = os_release,
                          .KernelReleasePath = kernel};
  }
  HardwareResult Capture(const std::string& stamp = "20250601-100000") const {
    return CaptureHardware(sys::Context::Background(), Options(stamp));
  }
  // A fatal gtest assertion cannot be used in a function that returns a value, so a parse failure
  // is recorded and an empty manifest is returned; checks on its records then fail in the calling
  // test.
  Manifest ReadManifest() const {
    auto m = Unmarshal(home.Read("varnex/install-manifest.json"));
    EXPECT_TRUE(m.ok());
    return m.ok() ? m.value() : Manifest{};
  }
};

TEST(CaptureHardware, FirstCaptureWritesTheGoldenFile) {
  Host host;
  host.Bootstrap();
  HardwareResult r = host.Capture();
  EXPECT_EQ(r.StateRoot, host.home.Path("varnex"));
  EXPECT_EQ(r.HardwarePath, host.State("hardware.env"));
  EXPECT_EQ(r.ManifestPath, host.State("install-manifest.json"));
  EXPECT_FALSE(r.Blocked);
  EXPECT_FALSE(r.Failed);
  EXPECT_TRUE(r.Written);
  EXPECT_TRUE(r.ManifestUpdated);
  EXPECT_FALSE(r.Preexisted);
  EXPECT_EQ(r.BackupPath, "");
  EXPECT_EQ(r.Notes, (std::vector<std::string>{
                         "Hardware snapshot captured.", "Install manifest updated.",
                         "Re-running is safe; only the timestamp and a backup change."}));
  std::string written = host.home.Read("varnex/hardware.env");
  EXPECT_EQ(written, r.Snapshot.Render());
  // The temporary home has a different path on each run, so it is swapped for a fixed one before
  // the comparison with the golden file.
  std::string normalised = Replace(written, host.home.path(), "/home/u");
  EXPECT_EQ(normalised, Fixture("golden/hardware-capture.env"));
  // The expected mode follows the umask of the test process: 022 gives 0644, 077 gives 0600. A
  // fixed 0644 would fail under a stricter umask.
  EXPECT_EQ(sys::FileMode(host.State("hardware.env")), 0644 & ~sys::CurrentUmask());

  EXPECT_EQ(r.Snapshot.GPUSummary(), "2 render, 2 card, 2 xpu-smi device(s)");
  EXPECT_EQ(r.Snapshot.DockerSummary(), "reachable, user in docker group");

  Manifest m = host.ReadManifest();
  // Ten records come from the bootstrap and one from the capture, which must be the last. A change
  // to what the bootstrap records changes this number here and in the second-capture test.
  ASSERT_EQ(m.Artifacts.size(), 11u);
  EXPECT_EQ(m.Artifacts.back(),
            (Artifact{.Kind = "file",
                      .Path = host.State("hardware.env"),
                      .Tier = 2,
                      .CreatedByUs = true,
                      .Notes = "hardware snapshot written by the guarded capture"}));
  EXPECT_EQ(m.InstalledAt, "2025-01-01T00:00:00Z")
      << "the capture's time never reaches the manifest";
}

TEST(CaptureHardware, RunsItsCommandsInOrder) {
  Host host;
  host.Bootstrap();
  host.Capture();
  // The comparison covers lookups as well as commands, so an extra probe or another order fails.
  // The two group queries come after docker info and have no lookup of their own.
  EXPECT_EQ(host.runner.calls, (std::vector<std::string>{
                                   "look xpu-smi", "xpu-smi discovery", "look docker",
                                   "docker info", "getent group docker", "id -nG", "look tmux"}));
}

TEST(CaptureHardware, SecondCaptureBacksUpAndKeepsOneRecord) {
  Host host;
  host.Bootstrap();
  host.Capture();
  std::string first = host.home.Read("varnex/hardware.env");
  // A user-narrowed mode survives the rewrite of both files.
  ASSERT_EQ(::chmod(host.State("hardware.env").c_str(), 0600), 0);
  ASSERT_EQ(::chmod(host.State("install-manifest.json").c_str(), 0640), 0);

  // Built by hand because the snapshot time has to change together with the backup stamp, and
  // Capture varies just the stamp.
  CaptureOptions second = host.Options("20250602-080000");
  second.SnapshotAt = "2025-06-02T08:00:00Z";
  HardwareResult r = CaptureHardware(sys::Context::Background(), second);
  EXPECT_TRUE(r.Preexisted);
  EXPECT_EQ(r.BackupPath, host.State("backups/hardware-20250602-080000.env"));
  EXPECT_EQ(host.home.Read("varnex/backups/hardware-20250602-080000.env"), first);
  EXPECT_EQ(r.Notes, (std::vector<std::string>{
                         "Previous hardware.env backed up before replacement.",
                         "Hardware snapshot captured.", "Install manifest updated.",
                         "Re-running is safe; only the timestamp and a backup change."}));
  std::string now = host.home.Read("varnex/hardware.env");
  EXPECT_EQ(Replace(now, "2025-06-02T08:00:00Z", kTime), first) << "only the time stamp changes";
  EXPECT_EQ(sys::FileMode(host.State("hardware.env")), 0600);
  EXPECT_EQ(sys::FileMode(host.State("install-manifest.json")), 0640);

  Manifest m = host.ReadManifest();
  // Still 11, because the merge replaces the record of the first capture instead of adding a
  // second one.
  ASSERT_EQ(m.Artifacts.size(), 11u);
  int records = 0;
  for (const auto& a : m.Artifacts) records += a.Path == host.State("hardware.env");
  EXPECT_EQ(records, 1);
  // The file was there before this run, so the record now says preexisted rather than created, and
  // its note mentions the backup.
  EXPECT_EQ(m.Artifacts.back(),
            (Artifact{.Kind = "file",
                      .Path = host.State("hardware.env"),
                      .Tier = 2,
                      .Preexisted = true,
                      .Notes = "hardware snapshot; previous copy backed up before replacement"}));
}

// When a backup name is taken, a number starting at 2 is added: hardware-S.env, then
// hardware-S-2.env, then hardware-S-3.env. Different text is written before each capture, so the
// final reads show which version landed in which backup.
TEST(CaptureHardware, BackupsInTheSameStampNeverOverwrite) {
  Host host;
  host.Bootstrap();
  // There is no earlier hardware.env here, so this capture makes no backup and the plain name
  // stays free for the next one.
  host.Capture("S");
  host.home.Write("varnex/hardware.env", "first\n");
  EXPECT_EQ(host.Capture("S").BackupPath, host.State("backups/hardware-S.env"));
  host.home.Write("varnex/hardware.env", "second\n");
  EXPECT_EQ(host.Capture("S").BackupPath, host.State("backups/hardware-S-2.env"));
  host.home.Write("varnex/hardware.env", "third\n");
  EXPECT_EQ(host.Capture("S").BackupPath, host.State("backups/hardware-S-3.env"));
  EXPECT_EQ(host.home.Read("varnex/backups/hardware-S.env"), "first\n");
  EXPECT_EQ(host.home.Read("varnex/backups/hardware-S-2.env"), "second\n");
  EXPECT_EQ(host.home.Read("varnex/backups/hardware-S-3.env"), "third\n");
}

TEST(CaptureHardware, BackupStamps) {
  // The stamp becomes part of a file name, so the last row yields
  // backups/hardware-x/../../../../elsewhere.env. The first two steps up only return to the state
  // root and the next ones leave it, so the containment check refuses the backup.
  struct Case {
    const char* why;
    std::string stamp;
    std::string backup;  // "" when the backup must fail
  } cases[] = {
      {"blank stamp", "   ", "backups/hardware-unknown.env"},
      {"stamp is trimmed", " 20250101-000000 ", "backups/hardware-20250101-000000.env"},
      {"a stamp that leads out of the state root", "x/../../../../elsewhere", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Host host;
    host.Bootstrap();
    host.home.Write("varnex/hardware.env", "old\n");
    std::string manifest = host.home.Read("varnex/install-manifest.json");
    HardwareResult r = host.Capture(c.stamp);
    if (!c.backup.empty()) {
      EXPECT_EQ(r.BackupPath, host.State(c.backup));
      EXPECT_EQ(host.home.Read("varnex/" + c.backup), "old\n");
      // The checks below apply to the refused stamp alone.
      continue;
    }
    // A backup that cannot be made ends the capture before anything is replaced: the old snapshot
    // and the manifest must both still hold their earlier text, or the previous facts would be
    // lost without a copy.
    EXPECT_TRUE(r.Failed);
    EXPECT_FALSE(r.Written);
    EXPECT_EQ(r.BackupPath, "");
    EXPECT_EQ(r.Notes, (std::vector<std::string>{
                           "Backup of the previous hardware.env failed: target resolves outside "
                           "the state root",
                           "The previous snapshot was left untouched; nothing was replaced."}));
    EXPECT_EQ(host.home.Read("varnex/hardware.env"), "old\n");
    EXPECT_EQ(host.home.Read("varnex/install-manifest.json"), manifest);
    EXPECT_FALSE(host.home.Exists("elsewhere.env"));
  }
}

// The checks run from the outside in: the state root must be a folder, the manifest must exist, be
// readable, parse, and have the supported schema version. The first two failures lead to the
// advice to bootstrap, the others to the advice to fix or remove the manifest, since recording
// over a damaged one could lose its records.
TEST(CaptureHardware, BlockedWithoutLocalState) {
  struct Case {
    const char* why;
    std::function<void(Host&)> prepare;
    std::string reason_prefix;
    std::vector<std::string> notes;
  };
  const std::vector<std::string> not_bootstrapped = {
      "Local state is not bootstrapped; nothing was written.",
      "Record the install manifest first: Installer / Setup → Install / repair preview → Enter "
      "→ type BOOTSTRAP."};
  const std::vector<std::string> invalid = {
      "Install manifest is invalid; capture blocked.",
      "The manifest was left untouched. Fix or remove it first."};
  // Declared before the table because the truncated-manifest row captures it by reference and
  // reads it when the loop runs.
  std::string golden = Fixture("golden/install-manifest.json");
  const std::vector<Case> cases = {
      {"no state root", [](Host&) {},
       "state root is missing; bootstrap it first: " + std::string(kRecordManifestRoad),
       not_bootstrapped},
      {"state root is a file", [](Host& h) { h.home.Write("varnex", "x"); },
       "state root is missing; bootstrap it first: " + std::string(kRecordManifestRoad),
       not_bootstrapped},
      {"no manifest", [](Host& h) { h.home.Mkdir("varnex"); },
       "no install manifest; record it first: " + std::string(kRecordManifestRoad),
       not_bootstrapped},
      {"corrupt manifest",
       [](Host& h) { h.home.Write("varnex/install-manifest.json", "{\"schemaVersion\": 1,"); },
       "invalid manifest JSON: ", invalid},
      {"truncated manifest",
       [&](Host& h) { h.home.Write("varnex/install-manifest.json", golden.substr(0, 100)); },
       "invalid manifest JSON: ", invalid},
      {"wrong schema",
       [](Host& h) {
         h.home.Write("varnex/install-manifest.json", R"({"schemaVersion": 3, "artifacts": []})");
       },
       "invalid manifest: unsupported manifest schema version 3 (want 1)", invalid},
      {"a folder as manifest", [](Host& h) { h.home.Mkdir("varnex/install-manifest.json"); },
       "manifest unreadable: ", invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Host host;
    c.prepare(host);
    // Stays empty when there is no manifest or a folder stands in its place; the comparison at the
    // end of the loop is then skipped.
    std::string before = sys::IsRegularFile(host.State("install-manifest.json"))
                             ? host.home.Read("varnex/install-manifest.json")
                             : "";
    HardwareResult r = host.Capture();
    EXPECT_TRUE(r.Blocked);
    // Just the start is compared, because the rest can carry the detail of a parse or read error.
    EXPECT_TRUE(r.BlockReason.starts_with(c.reason_prefix)) << r.BlockReason;
    EXPECT_EQ(r.Notes, c.notes);
    EXPECT_FALSE(r.Written);
    EXPECT_EQ(r.Snapshot, HardwareSnapshot{});
    // The block has to come before any probe, so a refused capture runs no command and leaves the
    // snapshot at its defaults.
    EXPECT_TRUE(host.runner.calls.empty()) << "nothing gathered";
    EXPECT_FALSE(sys::PathExists(host.State("hardware.env")));
    if (!before.empty()) {
      EXPECT_EQ(host.home.Read("varnex/install-manifest.json"), before);
    }
  }
}

TEST(CaptureHardware, WithoutARunner) {
  Host host;
  host.Bootstrap();
  CaptureOptions opts = host.Options();
  // Without a runner the tools count as absent, but files are still read. The device folder
  // therefore gives 2 render and 2 card nodes, which the PCIe summary falls back on as no
  // addresses were found.
  opts.Runner = nullptr;
  HardwareResult r = CaptureHardware(sys::Context::Background(), opts);
  std::string env = host.home.Read("varnex/hardware.env");
  for (const char* line :
       {"\nXPU_SMI_PRESENT=false\n", "\nDOCKER_PRESENT=false\n", "\nTMUX_PRESENT=false\n",
        "\nXPU_BDFS=\"\"\n", "\nPCIE_SUMMARY=\"no xpu BDFs; dri 2 render / 2 card\"\n"}) {
    EXPECT_NE(env.find(line), std::string::npos) << line;
  }
  EXPECT_TRUE(r.Snapshot.Notes.empty()) << "no xpu-smi or Docker notes without a runner";
  EXPECT_EQ(r.Snapshot.GPUSummary(), "2 render, 2 card, xpu-smi absent");
  EXPECT_EQ(r.Snapshot.DockerSummary(), "not installed");
}

TEST(CaptureHardware, WarningsFollowTheClosingNotes) {
  Host host;
  host.Bootstrap();
  // Docker and xpu-smi stay in tools, so both remain present although their commands fail; that is
  // what separates "daemon unreachable" from "not installed". The missing tmux, by contrast,
  // produces no note.
  host.runner.results["docker info"] = FailResult(1);
  host.runner.results["xpu-smi discovery"] = FailResult(1);
  host.runner.tools.erase("tmux");
  CaptureOptions opts = host.Options();
  opts.OSReleasePath = host.home.Path("etc/none");
  opts.KernelReleasePath = host.home.Path("proc/none");
  opts.DevDri = host.home.Path("no-dri");
  opts.Version = "3.1";
  HardwareResult r = CaptureHardware(sys::Context::Background(), opts);
  // The warnings keep the order in which the facts are gathered and come after the three closing
  // notes. None of them stops the write: unreadable facts become unknown, and the capture still
  // updates the manifest.
  EXPECT_EQ(r.Notes,
            (std::vector<std::string>{
                "Hardware snapshot captured.", "Install manifest updated.",
                "Re-running is safe; only the timestamp and a backup change.",
                "OS release could not be read (WARN).", "Kernel release could not be read (WARN).",
                "xpu-smi discovery failed (WARN).", "Docker daemon is not reachable (WARN)."}));
  const HardwareSnapshot& s = r.Snapshot;
  EXPECT_EQ(s.OSID, "unknown");
  EXPECT_EQ(s.OSVersionID, "unknown");
  EXPECT_EQ(s.Kernel, "unknown");
  EXPECT_EQ(s.VarnexVersion, "3.1");
  EXPECT_FALSE(s.DevDriPresent);
  EXPECT_TRUE(s.XPUSmiPresent);
  EXPECT_EQ(s.XPUDeviceCount, 0);
  EXPECT_EQ(s.PCIeSummary, "no xpu BDFs; dri 0 render / 0 card");
  EXPECT_EQ(s.DockerSummary(), "present, daemon unreachable");
  EXPECT_FALSE(s.TmuxPresent);
  EXPECT_EQ(host.ReadManifest().VarnexVersion, "dev") << "the option never reaches the manifest";

  // Without xpu-smi the note says so and discovery never runs.
  Host bare;
  bare.Bootstrap();
  bare.runner.tools.erase("xpu-smi");
  HardwareResult b = bare.Capture();
  EXPECT_EQ(b.Snapshot.Notes, std::vector<std::string>{"xpu-smi is not installed (WARN)."});
  EXPECT_EQ(std::count(bare.runner.calls.begin(), bare.runner.calls.end(), "xpu-smi discovery"), 0);
}

TEST(CaptureHardware, SixCardsAreSummedUpAfterFour) {
  Host host;
  host.Bootstrap();
  std::string table;
  int id = 0;
  // Deliberately out of order. Sorting must come before the cut after four, so 0000:83:00.0,
  // listed first here, is the fourth one shown, and the two c1 and c2 cards fall under "+2 more".
  for (const char* bdf : {"0000:83:00.0", "0000:03:00.0", "0000:0a:00.0", "0000:0b:00.0",
                          "0000:c1:00.0", "0000:c2:00.0"}) {
    table += "| " + std::to_string(id++) + " | Device Name: B70 |\n";
    table += "|   | PCI BDF Address: " + std::string(bdf) + " |\n";
  }
  host.runner.results["xpu-smi discovery"] = OkResult(table);
  HardwareResult r = host.Capture();
  EXPECT_EQ(r.Snapshot.XPUDeviceCount, 6);
  EXPECT_EQ(r.Snapshot.XPUBDFs.front(), "0000:03:00.0");
  EXPECT_EQ(r.Snapshot.PCIeSummary,
            "0000:03:00.0 32.0 GT/s PCIe x16; 0000:0a:00.0 2.5 GT/s PCIe x1; 0000:0b:00.0 link "
            "unknown; 0000:83:00.0 16.0 GT/s PCIe x8; +2 more");
}

TEST(CaptureHardware, HostnameFromTheSystemWhenBlank) {
  Host host;
  host.Bootstrap();
  CaptureOptions opts = host.Options();
  opts.Hostname = " ";
  HardwareResult r = CaptureHardware(sys::Context::Background(), opts);
  // The buffer is zeroed and its last byte held back, because gethostname need not end a shortened
  // name with a null byte.
  char buf[256] = {};
  ASSERT_EQ(::gethostname(buf, sizeof buf - 1), 0);
  EXPECT_EQ(r.Snapshot.Hostname, std::string(buf));
}

TEST(CaptureHardware, WriteFailureLeavesTheManifestAndTheBackup) {
  // Root ignores the folder's permission bits, so the write would succeed and the test would prove
  // nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  Host host;
  host.Bootstrap();
  host.Capture();
  std::string old = host.home.Read("varnex/hardware.env");
  std::string manifest = host.home.Read("varnex/install-manifest.json");
  // Takes away the right to create or rename entries directly in the state root. The backups
  // folder inside keeps its own mode, so the backup still succeeds and just the replacement of
  // hardware.env fails.
  ASSERT_EQ(::chmod(host.State("").c_str(), 0555), 0);
  // The mode is restored straight after this call, before an assertion can leave the test, so that
  // the temporary home can be removed.
  HardwareResult r = host.Capture("S");
  ::chmod(host.State("").c_str(), 0755);
  EXPECT_TRUE(r.Failed);
  EXPECT_FALSE(r.Written);
  ASSERT_EQ(r.Notes.size(), 1u);
  EXPECT_TRUE(r.Notes[0].starts_with("Failed to write hardware.env: ")) << r.Notes[0];
  EXPECT_EQ(host.home.Read("varnex/hardware.env"), old);
  // The backup is made before the write and is kept when the write fails, while the manifest stays
  // as it was because it is updated after the snapshot.
  EXPECT_EQ(host.home.Read("varnex/backups/hardware-S.env"), old);
  EXPECT_EQ(host.home.Read("varnex/install-manifest.json"), manifest);
}

}  // namespace hardware_test
}  // namespace
}  // namespace varnex::installer
