/*
 * Checks how the installer validates a Docker storage root, finds out where a running Docker keeps
 * its image data, counts what it holds, and turns that into a setup plan with shell steps. The
 * tests build up in that order: parsers on plain text, then detection and counting through a
 * FakeRunner, then planDockerSetup, which joins the parts. No Docker is run: a FakeRunner maps a
 * command line to a scripted result and records the calls, so a test can check both the answer and
 * which commands were issued, in what order. Files such as containerd's configuration are real
 * ones in a temporary folder. The disk question is answered by FakeOSDisk where a result must not
 * depend on the host's mounts.
 */
#include "internal/installer/images/docker_root.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/installer/fake_runner_test.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace docker_root_test {

using ::testing::ElementsAre;
using testing::FailResult;
using testing::FakeRunner;
using ::testing::IsEmpty;
using testing::OkResult;

const sys::Context kCtx = sys::Context::Background();

// These texts serve twice: as keys of the runner's scripted results and as the entries expected in
// its call record. They must match the command the code under test issues character by character;
// otherwise the lookup finds no scripted answer and the case turns into "Docker failed".
constexpr const char* kInfoCmd = "docker info";
constexpr const char* kSgInfoCmd = "sg docker -c docker info";
constexpr const char* kPsCmd = "docker ps -a --format {{.ID}}|{{.Names}}|{{.Image}}|{{.State}}";
constexpr const char* kImagesCmd =
    "docker images --format {{.Repository}}:{{.Tag}}|{{.ID}}|{{.Size}}";
constexpr const char* kVolumesCmd = "docker volume ls --format {{.Driver}}|{{.Name}}";

// The server half of "docker info" as the engine prints it, with the root
// and the storage driver lines filled in.
std::string Info(const std::string& root,
                 const std::string& driver = " Storage Driver: overlay2\n") {
  // The root line goes in only when `root` is not empty, so Info("") is a Docker that answers but
  // names no root. That differs from an empty output, which the detection table uses to mean a
  // failed command.
  return "Client:\n Version:    28.2.2\n Context:    default\n\nServer:\n Containers: 0\n  "
         "Running: 0\n"
         " Images: 0\n Server Version: 26.1.5\n" +
         driver + " Logging Driver: json-file\n Cgroup Driver: systemd\n" +
         (root.empty() ? "" : " Docker Root Dir: " + root + "\n") +
         " Debug Mode: false\n Experimental: false\n Live Restore Enabled: false\n";
}

// With these two lines in place of the overlay2 line, detection is expected to set
// UsesContainerdImageStore and take the image location from containerd's configuration instead of
// from Docker Root Dir.
const std::string kContainerdDriver =
    " Storage Driver: overlayfs\n  driver-type: io.containerd.snapshotter.v1\n";

// The disks of the table tests: "/var/lib" on the system's disk, "/mnt/fast"
// and "/srv" on drives of their own, whatever this host mounts there.
bool FakeOSDisk(std::string_view path) {
  // A plain prefix test is enough for the roots used here: "/var/lib/docker/" and
  // "/var/lib/containerd" match, "/mnt/fast/docker" and "/srv/containerd" do not. The exact
  // boundary, such as "/var/lib/docker-data", is checked on onOSDefaultDisk itself.
  return path.starts_with("/var/lib/docker") || path.starts_with("/var/lib/containerd");
}

// A runner whose "docker info" prints `info`.
FakeRunner InfoRunner(const std::string& info) {
  FakeRunner r;
  r.results[kInfoCmd] = OkResult(info);
  return r;
}

TEST(ValidateDockerRoot, RefusesWhatCannotHoldDockerData) {
  testkit::TempDir dir;
  // Both entries have to exist on disk: the check looks at the file system, refusing a path that
  // is there but is no folder, while a folder or a path not yet made passes.
  const std::string file = dir.Write("a-file", "x");
  const std::string sub = dir.Mkdir("existing");
  struct Case {
    const char* what;
    std::string input;
    std::string want;  ///< the cleaned path
    std::string err;   ///< or the refusal
  };
  // The expected messages show what is judged when. Trimming comes before the empty check, so " \t
  // " counts as empty; cleaning comes before the root and system path checks, so "/srv/..//." is
  // refused as "/" and "/srv/../etc/docker" as being under /etc. A system path matches on whole
  // components: "/usrlocal" passes although it begins with "/usr". The NUL case gives its length,
  // 9, because a string built from the bare literal would end after the 7 characters of "/data/d".
  const Case cases[] = {
      {"empty", "", "", "Docker storage root must not be empty"},
      {"blank", " \t ", "", "Docker storage root must not be empty"},
      {"a NUL", std::string("/data/d\0x", 9), "",
       "Docker storage root must not contain control characters"},
      {"a line feed", "/data/\ndocker", "",
       "Docker storage root must not contain control characters"},
      {"a carriage return", "/data/docker\r/x", "",
       "Docker storage root must not contain control characters"},
      {"relative", "data/docker", "",
       "Docker storage root must be an absolute path (or start with ~)"},
      {"another user's home", "~bob/docker", "",
       "Docker storage root must be an absolute path (or start with ~)"},
      {"the filesystem root", "/", "", "Docker storage root must not be the filesystem root /"},
      {"the root after cleaning", "/srv/..//.", "",
       "Docker storage root must not be the filesystem root /"},
      {"/usr itself", "/usr", "", "Docker storage root must not be a system path (/usr)"},
      {"below Docker's default root", "/var/lib/docker/volumes", "",
       "Docker storage root must not be a system path (/var/lib/docker)"},
      {"a system path reached by ..", "/srv/../etc/docker", "",
       "Docker storage root must not be a system path (/etc)"},
      {"an existing file", file, "", "Docker storage root exists and is not a directory"},
      {"tilde slash", "~/docker-data/", "/home/u/docker-data", ""},
      {"a lone tilde", "~", "/home/u", ""},
      {"trimmed and cleaned", "  /data//docker/./x/..  ", "/data/docker", ""},
      {"a neighbour of a system path", "/var/lib/docker-data", "/var/lib/docker-data", ""},
      {"/lib64 is not below /lib", "/usrlocal", "/usrlocal", ""},
      {"an existing folder", sub, sub, ""},
      {"a missing path", dir.Path("missing/deeper"), dir.Path("missing/deeper"), ""},
      {"a colon is Docker's business", "/data/a:b", "/data/a:b", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = ValidateDockerRoot(c.input, "/home/u");
    // An empty `err` marks a case that must pass, so a refusal always needs its text in the table.
    // `got` may be dereferenced only after the ok() assertion; ASSERT leaves the whole test, so
    // cases after a failed one are not run.
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok()) << *got;
      EXPECT_EQ(got.error().message(), c.err);
    }
  }
}

TEST(ValidateDockerRoot, SharesTheSystemPathTableWithTheOtherRootChecks) {
  // Each entry, and a path below it, is refused by all three checks, naming
  // the entry: one table, so a new entry reaches every root at once.
  for (std::string_view entry : systemPaths) {
    // The entry itself and a path one level below it cover both ways to match: equality and a
    // prefix followed by a slash.
    for (const std::string& path : {std::string(entry), std::string(entry) + "/varnex"}) {
      SCOPED_TRACE(path);
      const std::string named = "(" + std::string(entry) + ")";
      auto docker = ValidateDockerRoot(path, "/home/u");
      ASSERT_FALSE(docker.ok());
      EXPECT_EQ(docker.error().message(), "Docker storage root must not be a system path " + named);
      auto model = ValidateModelRoot(path, "/home/u");
      ASSERT_FALSE(model.ok());
      EXPECT_EQ(model.error().message(), "model storage root must not be a system path " + named);
      auto root = CheckRootPath(path);
      ASSERT_FALSE(root.ok());
      // Only the end of this message is compared; the other two checks are held to their full
      // text.
      EXPECT_THAT(root.error().message(), ::testing::EndsWith("is a system path " + named));
    }
  }
}

// The label must open the line once leading blanks are gone, and the value is trimmed at both ends
// but not inside: "   /mnt/big disk/docker " gives "/mnt/big disk/docker". A missing line and an
// empty value both give "", so a caller cannot tell the two apart.
TEST(ParseDockerRootDir, TakesTheFirstRootLine) {
  struct Case {
    const char* what;
    std::string info, want;
  };
  const Case cases[] = {
      {"the engine's layout", Info("/var/lib/docker"), "/var/lib/docker"},
      {"a root with blanks keeps them inside", " Docker Root Dir:   /mnt/big disk/docker \n",
       "/mnt/big disk/docker"},
      {"the first of two", "Docker Root Dir: /a\nDocker Root Dir: /b\n", "/a"},
      {"carriage returns trimmed", " Docker Root Dir: /a\r\n", "/a"},
      {"the label elsewhere in a line does not count", " Note: Docker Root Dir: /x\n", ""},
      {"no root line", Info(""), ""},
      {"an empty root", " Docker Root Dir:\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDockerRootDir(c.info), c.want) << c.what;
}

// The configuration is read line by line, not as full TOML. Reading ends at the first table
// header, since a `root` below it belongs to that table, and the key must be exactly `root`, so
// `rootless` and `root_dir` do not match. Quotes of both kinds are stripped from both ends:
// "'/data/c'" inside double quotes becomes /data/c. An empty value does not end the search, so the
// next `root` line can still supply one.
TEST(ParseContainerdRoot, ReadsOnlyTheTopLevelRoot) {
  struct Case {
    const char* what;
    std::string config, want;
  };
  const Case cases[] = {
      {"double quotes", "version = 2\nroot = \"/data/containerd\"\n", "/data/containerd"},
      {"single quotes and blanks", "  root   =   '/data/c'  \n", "/data/c"},
      {"bare value", "root=/data/c\n", "/data/c"},
      {"every leading and trailing quote", "root = \"'/data/c'\"\n", "/data/c"},
      {"comments and blank lines skipped", "# root = \"/old\"\n\n  #x\nroot = \"/new\"\n", "/new"},
      {"a root after a table header is a plugin's",
       "version = 2\n[plugins.\"io.containerd.grpc.v1.cri\"]\n  root = \"/data/c\"\n", ""},
      {"the header ends the top level even after a root",
       "root = \"/top\"\n[grpc]\nroot = \"/later\"\n", "/top"},
      {"a longer key is not root", "rootless = true\nroot_dir = \"/x\"\n", ""},
      {"an empty value is passed over", "root = \"\"\nroot = \"/second\"\n", "/second"},
      {"state is not root", "state = \"/run/c\"\n", ""},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parseContainerdRoot(c.config), c.want) << c.what;
}

// The second member of the pair says whether the root was really read from the file. It is false
// whenever the default /var/lib/containerd is filled in, be it for a file without a top-level
// root, a missing file or a folder. Detection reports that as an unconfirmed root, so the flag
// must not be lost even where the path looks the same.
TEST(ReadContainerdRoot, FileOrDefault) {
  testkit::TempDir dir;
  const std::string with = dir.Write("with.toml", "version = 2\nroot = \"/srv/containerd\"\n");
  const std::string without = dir.Write("without.toml", "version = 2\n[grpc]\nroot = \"/x\"\n");
  EXPECT_EQ(readContainerdRoot(with), std::make_pair(std::string("/srv/containerd"), true));
  EXPECT_EQ(readContainerdRoot(without), std::make_pair(std::string("/var/lib/containerd"), false));
  EXPECT_EQ(readContainerdRoot(dir.Path("missing.toml")),
            std::make_pair(std::string("/var/lib/containerd"), false));
  EXPECT_EQ(readContainerdRoot(dir.path()),
            std::make_pair(std::string("/var/lib/containerd"), false))
      << "a folder cannot be read as the file";
}

TEST(OnOSDefaultDisk, WithoutTheSystemRootTheDefaultFoldersDecide) {
  // Only when the system's root cannot be examined does the path's text
  // decide: Docker's and containerd's own folders and what lies under them.
  const std::string no_root = "/nonexistent-system-root";
  struct Case {
    std::string path;
    bool want;
  };
  // The text is cleaned before it is compared: "/var/lib//docker/../docker" becomes
  // "/var/lib/docker" and counts. A match must end at a component, so "/var/lib/docker-data" does
  // not count, and neither does the parent "/var/lib".
  const Case cases[] = {
      {"", false},
      {"/var/lib/docker", true},
      {"/var/lib/docker/", true},
      {"/var/lib/containerd", true},
      {"/var/lib/containerd/io.containerd.snapshotter.v1.overlayfs", true},
      {"/var/lib//docker/../docker", true},
      {"/var/lib/docker-data", false},
      {"/var/lib", false},
      {"/srv/docker", false},
  };
  for (const auto& c : cases) EXPECT_EQ(onOSDefaultDisk(c.path, no_root), c.want) << c.path;
}

TEST(CountLines, NonBlankAndNotDangling) {
  const std::string ps =
      "dcbf7ee430bb|web-foreign|intel/llm-scaler-vllm:0.14.0-b8.3.1|running\n"
      "  \n"
      "f3da30ec5f0e|vllm-old|intel/llm-scaler-vllm:0.14.0-b8.3.1|exited\n";
  // Three lines, the middle one only blanks, leave two containers. The state is not looked at: the
  // exited one counts as much as the running one.
  EXPECT_EQ(countLines(ps), 2);
  EXPECT_EQ(countLines(""), 0);
  EXPECT_EQ(countLines("\n \n\t\n"), 0);
  const std::string images =
      "intel/llm-scaler-vllm:0.14.0-b8.3.1|947675971607|2.75MB\n"
      "<none>:<none>|0123456789ab|1.2GB\n"
      "  <none>:<none>|ba9876543210|5MB  \n"
      "<none>:v1|aaaaaaaaaaaa|1MB\n"
      "\n";
  EXPECT_EQ(countImageLines(images), 2)
      << "dangling images are left out, a tagged <none> repo is not";
  // A line with no bar at all is taken whole as the first field, so it is still recognised as
  // dangling.
  EXPECT_EQ(countImageLines("<none>:<none>\n"), 0);
}

TEST(DetectDockerStorage, EveryStatusWithItsDetail) {
  testkit::TempDir dir;
  const std::string dedicated =
      dir.Write("dedicated.toml", "version = 2\nroot = \"/srv/containerd\"\n");
  const std::string default_root = dir.Write("default.toml", "root = \"/var/lib/containerd\"\n");
  const std::string in_table =
      dir.Write("table.toml", "version = 2\n[plugins.\"x\"]\nroot = \"/srv/containerd\"\n");
  const std::string missing = dir.Path("missing.toml");
  struct Case {
    const char* what;
    std::string info;  ///< docker info's output; "" means it fails
    std::string config;
    DockerStorage want;
  };
  // The configuration path follows this text in the detail, so each unconfirmed case appends its
  // own file and the closing part about the default.
  const std::string unconfirmed_detail =
      "Docker uses the containerd image store, but containerd's root could not be confirmed "
      "from ";
  // Fields a case does not name keep their default and are compared too, so a field set by mistake
  // fails the case. `Default` speaks of Docker's own root, `Status` of the place where the images
  // are. With the containerd store the two can differ: Docker at /mnt/fast/docker with containerd
  // at /var/lib/containerd is on the default disk, while Docker at /var/lib/docker with containerd
  // at /srv/containerd is dedicated.
  const Case cases[] = {
      {"unreachable",
       "",
       dedicated,
       {.Detail = "Docker is not reachable; the storage root could not be read."}},
      {"no root reported",
       Info(""),
       dedicated,
       {.Detail = "Docker is reachable but reported no storage root."}},
      {"the default root",
       Info("/var/lib/docker"),
       dedicated,
       {.Available = true,
        .Root = "/var/lib/docker",
        .Default = true,
        .EffectiveImageStoreRoot = "/var/lib/docker",
        .Status = kDockerStorageDefaultDisk}},
      {"the default root as reported, uncleaned",
       Info("/var/lib/docker/"),
       dedicated,
       {.Available = true,
        .Root = "/var/lib/docker/",
        .Default = true,
        .EffectiveImageStoreRoot = "/var/lib/docker/",
        .Status = kDockerStorageDefaultDisk}},
      {"a dedicated root",
       Info("/mnt/fast/docker"),
       dedicated,
       {.Available = true,
        .Root = "/mnt/fast/docker",
        .EffectiveImageStoreRoot = "/mnt/fast/docker",
        .Status = kDockerStorageDedicated}},
      {"containerd store on a dedicated disk",
       Info("/var/lib/docker", kContainerdDriver),
       dedicated,
       {.Available = true,
        .Root = "/var/lib/docker",
        .Default = true,
        .UsesContainerdImageStore = true,
        .ContainerdRoot = "/srv/containerd",
        .ContainerdConfigPath = dedicated,
        .ContainerdRootConfirmed = true,
        .EffectiveImageStoreRoot = "/srv/containerd",
        .Status = kDockerStorageDedicated}},
      {"containerd store confirmed on the default disk",
       Info("/mnt/fast/docker", kContainerdDriver),
       default_root,
       {.Available = true,
        .Root = "/mnt/fast/docker",
        .UsesContainerdImageStore = true,
        .ContainerdRoot = "/var/lib/containerd",
        .ContainerdConfigPath = default_root,
        .ContainerdRootConfirmed = true,
        .EffectiveImageStoreRoot = "/var/lib/containerd",
        .Status = kDockerStorageDefaultDisk}},
      {"containerd root only inside a table",
       Info("/var/lib/docker", kContainerdDriver),
       in_table,
       {.Available = true,
        .Root = "/var/lib/docker",
        .Default = true,
        .UsesContainerdImageStore = true,
        .ContainerdRoot = "/var/lib/containerd",
        .ContainerdConfigPath = in_table,
        .EffectiveImageStoreRoot = "/var/lib/containerd",
        .Status = kDockerStorageUnconfirmed,
        .Detail = unconfirmed_detail + in_table + "; assuming the default /var/lib/containerd."}},
      {"containerd configuration missing",
       Info("/mnt/fast/docker", kContainerdDriver),
       missing,
       {.Available = true,
        .Root = "/mnt/fast/docker",
        .UsesContainerdImageStore = true,
        .ContainerdRoot = "/var/lib/containerd",
        .ContainerdConfigPath = missing,
        .EffectiveImageStoreRoot = "/var/lib/containerd",
        .Status = kDockerStorageUnconfirmed,
        .Detail = unconfirmed_detail + missing + "; assuming the default /var/lib/containerd."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRunner runner;
    // For the unreachable case nothing is scripted: `docker info` fails and no `sg` is found, so
    // both ways to reach Docker are closed.
    if (!c.info.empty()) runner.results[kInfoCmd] = OkResult(c.info);
    EXPECT_EQ(detectDockerStorage(kCtx, runner, c.config, FakeOSDisk), c.want);
  }
}

TEST(DetectDockerStorage, EffectiveRootOnTheDefaultDisk) {
  DockerStorage s;
  EXPECT_FALSE(s.EffectiveOnDefaultDisk()) << "no root is on no disk";
  s.EffectiveImageStoreRoot = "/var/lib/containerd/x";
  // What this path's disk is depends on the mounts of the host running the test, so the method is
  // compared with the free function instead of a fixed answer.
  EXPECT_EQ(s.EffectiveOnDefaultDisk(), onOSDefaultDisk("/var/lib/containerd/x"));
  // /proc is a file system of its own on every Linux host.
  s.Root = "/var/lib/docker";
  // The two roots are set to disagree on purpose: Root names the default folder, the effective
  // root lies on another file system. A false result therefore shows that the effective root is
  // the one being judged.
  s.EffectiveImageStoreRoot = "/proc/containerd";
  EXPECT_FALSE(s.EffectiveOnDefaultDisk()) << "Docker's own root is not where the images are";
}

TEST(DockerInfoOutput, FallsBackToTheDockerGroup) {
  struct Case {
    const char* what;
    bool direct_ok;
    bool sg_on_path;
    bool sg_ok;
    std::optional<std::string> want;
    std::vector<std::string> calls;
  };
  // The call lists fix the order: ask Docker directly, look up `sg` only after that fails, and run
  // through the group only if `sg` is found. "look sg" is the record of the look-up. In the "no
  // sg" case the group command would succeed if it were run, so the missing result proves it was
  // not tried.
  const Case cases[] = {
      {"docker answers directly", true, true, true, "direct", {kInfoCmd}},
      {"only through the docker group",
       false,
       true,
       true,
       "group",
       {kInfoCmd, "look sg", kSgInfoCmd}},
      {"neither way", false, true, false, std::nullopt, {kInfoCmd, "look sg", kSgInfoCmd}},
      {"no sg", false, false, true, std::nullopt, {kInfoCmd, "look sg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRunner runner;
    runner.results[kInfoCmd] = c.direct_ok ? OkResult("direct") : FailResult(1);
    // An entry in `tools` is what makes the look-up succeed; without it the program counts as not
    // installed.
    if (c.sg_on_path) runner.tools["sg"] = "/usr/bin/sg";
    runner.results[kSgInfoCmd] = c.sg_ok ? OkResult("group") : FailResult(1);
    EXPECT_EQ(dockerInfoOutput(kCtx, runner), c.want);
    EXPECT_EQ(runner.calls, c.calls);
  }
  // An empty path from the look-up is no sg.
  FakeRunner empty_sg;
  empty_sg.results[kInfoCmd] = FailResult(1);
  empty_sg.tools["sg"] = "";
  // A success is scripted here so that only the empty path can explain the missing output.
  empty_sg.results[kSgInfoCmd] = OkResult("group");
  EXPECT_EQ(dockerInfoOutput(kCtx, empty_sg), std::nullopt);
}

TEST(DetectDockerStorage, WorksWhenDockerAnswersOnlyThroughTheGroup) {
  testkit::TempDir dir;
  FakeRunner runner;
  // The direct attempt fails with an error text, yet the Detail expected below is empty: once the
  // group's answer is used, the first failure leaves no trace in the result.
  runner.results[kInfoCmd] = FailResult(1, "docker exited with status 1");
  runner.tools["sg"] = "/usr/bin/sg";
  runner.results[kSgInfoCmd] = OkResult(Info("/mnt/fast/docker"));
  // The configuration file does not exist, which does no harm here: the overlay2 driver means
  // containerd's root is not needed, and the status is still dedicated.
  DockerStorage s = detectDockerStorage(kCtx, runner, dir.Path("none.toml"), FakeOSDisk);
  EXPECT_TRUE(s.Available);
  EXPECT_EQ(s.Root, "/mnt/fast/docker");
  EXPECT_EQ(s.Status, kDockerStorageDedicated);
  EXPECT_EQ(s.Detail, "");
}

TEST(DetectDockerPayload, CountsOrStopsAtTheFirstFailure) {
  const std::string ps =
      "dcbf7ee430bb|web-foreign|intel/llm-scaler-vllm:0.14.0-b8.3.1|running\n"
      "f3da30ec5f0e|vllm-old|intel/llm-scaler-vllm:0.14.0-b8.3.1|exited\n";
  const std::string images =
      "intel/llm-scaler-vllm:0.14.0-b8.3.1|947675971607|2.75MB\n"
      "<none>:<none>|0123456789ab|1.2GB\n";
  const std::string volumes = "local|hf-cache\nlocal|models\nlocal|x\n";
  struct Case {
    const char* what;
    std::optional<std::string> ps, images, volumes;  ///< nullopt: the listing fails
    DockerPayload want;
    std::vector<std::string> calls;
  };
  // The listings run in the order containers, images, volumes, and the first failure ends them.
  // Counts made before it are dropped: when the images cannot be listed, two containers were
  // already seen, yet the expected payload holds zeros, Available false and the Detail. In the
  // first case the images listing has two lines, but one is dangling, so the count is 1.
  const Case cases[] = {
      {"all three counted",
       ps,
       images,
       volumes,
       {.Available = true, .Containers = 2, .Images = 1, .Volumes = 3},
       {kPsCmd, kImagesCmd, kVolumesCmd}},
      {"nothing at all", "", "\n", "", {.Available = true}, {kPsCmd, kImagesCmd, kVolumesCmd}},
      {"containers cannot be listed",
       std::nullopt,
       images,
       volumes,
       {.Detail = "Docker containers could not be listed; Docker may be unreachable."},
       {kPsCmd}},
      {"images cannot be listed",
       ps,
       std::nullopt,
       volumes,
       {.Detail = "Docker images could not be listed; Docker may be unreachable."},
       {kPsCmd, kImagesCmd}},
      {"volumes cannot be listed",
       ps,
       images,
       std::nullopt,
       {.Detail = "Docker volumes could not be listed; Docker may be unreachable."},
       {kPsCmd, kImagesCmd, kVolumesCmd}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRunner runner;
    runner.results[kPsCmd] = c.ps ? OkResult(*c.ps) : FailResult(1);
    runner.results[kImagesCmd] = c.images ? OkResult(*c.images) : FailResult(1);
    runner.results[kVolumesCmd] = c.volumes ? OkResult(*c.volumes) : FailResult(1);
    DockerPayload got = DetectDockerPayload(kCtx, runner);
    EXPECT_EQ(got, c.want);
    // Zero counts alone do not make a payload empty; it must also have been read. Without the
    // Available part, a Docker whose listing failed would pass for a fresh one.
    EXPECT_EQ(got.Empty(),
              c.want.Available && c.want.Containers + c.want.Images + c.want.Volumes == 0);
    EXPECT_EQ(runner.calls, c.calls);
  }
  EXPECT_FALSE(DockerPayload{}.Empty()) << "an unread Docker is not an empty one";
}

// The five steps for `root` as they must read for an ordinary path.
std::vector<std::string> PlainSteps(const std::string& root) {
  // The root goes in unquoted, so the first and third entries hold only for paths that need no
  // escaping in a shell or in JSON. The other three fit every path: two do not contain it, and the
  // last has it behind a comment sign.
  return {
      "sudo mkdir -p " + root,
      "sudo cp /etc/docker/daemon.json /etc/docker/daemon.json.varnex.bak   # if it already exists",
      "# set \"data-root\": \"" + root +
          "\" in /etc/docker/daemon.json (preserving any other keys)",
      "sudo systemctl restart docker",
      "docker info | grep \"Docker Root Dir\"   # verify it now reports " + root,
  };
}

TEST(DockerSetupSteps, ByteExactForAnOrdinaryPath) {
  // The expected text is written out here and does not come from PlainSteps, so it also holds that
  // helper, which the plan tests compare against, to the exact wording.
  EXPECT_THAT(
      dockerSetupSteps("/mnt/fast_disk-1/docker.data"),
      ElementsAre(
          "sudo mkdir -p /mnt/fast_disk-1/docker.data",
          "sudo cp /etc/docker/daemon.json /etc/docker/daemon.json.varnex.bak   # if it already "
          "exists",
          "# set \"data-root\": \"/mnt/fast_disk-1/docker.data\" in /etc/docker/daemon.json "
          "(preserving any other keys)",
          "sudo systemctl restart docker",
          "docker info | grep \"Docker Root Dir\"   # verify it now reports "
          "/mnt/fast_disk-1/docker.data"));
}

TEST(DockerSetupSteps, AnAwkwardPathStaysOnePathInTheShellAndInJSON) {
  // Each path carries something a shell or JSON would treat specially: a blank, double quotes, a
  // command substitution, an apostrophe with backquotes, a semicolon and a backslash, and last a
  // non-ASCII letter in UTF-8 with a glob star.
  const std::string paths[] = {
      "/mnt/big disk/docker", "/mnt/say \"hi\"/docker", "/mnt/$(touch pwned)/docker",
      "/mnt/it's/`id`;x\\y",  "/mnt/caf\xc3\xa9/*",
  };
  const std::string json_prefix = "# set \"data-root\": ";
  const std::string json_suffix = " in /etc/docker/daemon.json (preserving any other keys)";
  for (const auto& root : paths) {
    SCOPED_TRACE(root);
    const auto steps = dockerSetupSteps(root);
    ASSERT_EQ(steps.size(), 5u);
    EXPECT_EQ(steps[0], "sudo mkdir -p " + sys::ShellQuote(root));
    // Pasted into a shell, the mkdir line hands sudo exactly one path.
    testkit::ShellRun ran = testkit::RunShellLine(steps[0], {"sudo", "touch"});
    EXPECT_EQ(ran.status, 0) << ran.output;
    EXPECT_EQ(ran.ArgsOf("sudo"), (std::vector<std::string>{"mkdir", "-p", root}));
    EXPECT_EQ(ran.ArgsOf("touch"), std::nullopt) << "nothing inside the path ran";
    // The daemon.json line holds the path as one JSON string.
    ASSERT_TRUE(steps[2].starts_with(json_prefix));
    ASSERT_TRUE(steps[2].ends_with(json_suffix));
    // Cutting the fixed text off both ends leaves the quoted value alone. Parsing it back and
    // comparing with `root` checks the escaping without tying the test to one way of writing it.
    auto value = sys::ParseJson(steps[2].substr(
        json_prefix.size(), steps[2].size() - json_prefix.size() - json_suffix.size()));
    ASSERT_TRUE(value.ok()) << steps[2];
    EXPECT_EQ(value->get<std::string>(), root);
    // All five pasted into a shell: the three sudo commands and the check
    // run as written, the hand edit and the notes are comments.
    ran = testkit::RunShellLine("set -e\n" + sys::Join(steps, "\n"),
                                {"sudo", "touch", "docker", "grep", "id"});
    EXPECT_EQ(ran.status, 0) << ran.output;
    std::vector<std::vector<std::string>> calls;
    for (const auto& c : ran.calls) {
      std::vector<std::string> call = {c.name};
      call.insert(call.end(), c.args.begin(), c.args.end());
      calls.push_back(call);
    }
    // The two ends of the pipe run at once: their order is the kernel's.
    std::sort(calls.begin(), calls.end());
    // The expected calls stand in sorted order to match the sort above, so a new step's call must
    // be put in its sorted place. Sorting also hides the order in which the steps ran; that order
    // is held by the checks on the single entries of `steps`.
    EXPECT_EQ(calls,
              (std::vector<std::vector<std::string>>{
                  {"docker", "info"},
                  {"grep", "Docker Root Dir"},
                  {"sudo", "cp", "/etc/docker/daemon.json", "/etc/docker/daemon.json.varnex.bak"},
                  {"sudo", "mkdir", "-p", root},
                  {"sudo", "systemctl", "restart", "docker"}}));
    const auto plain = PlainSteps(root);
    EXPECT_EQ(steps[1], plain[1]);
    EXPECT_EQ(steps[3], plain[3]);
    EXPECT_EQ(steps[4], plain[4]) << "the path stands in a comment";
  }
}

// Gives the plan tests a scripted Docker and a fixed home, configuration and disk rule, so that a
// test states just what differs. By default the Docker is reachable and holds nothing, which makes
// its root relocatable.
class PlanDockerSetupTest : public ::testing::Test {
 protected:
  // A Docker at `root` holding what the three listings print.
  FakeRunner Docker(const std::string& root, const std::string& ps = "",
                    const std::string& images = "", const std::string& volumes = "",
                    const std::string& driver = " Storage Driver: overlay2\n") const {
    // The three listings are scripted even when empty: an empty output that succeeds means
    // "nothing there", while an unscripted command would count as a failure and turn the plan into
    // a skipped one.
    FakeRunner r = InfoRunner(Info(root, driver));
    r.results[kPsCmd] = OkResult(ps);
    r.results[kImagesCmd] = OkResult(images);
    r.results[kVolumesCmd] = OkResult(volumes);
    return r;
  }
  sys::Result<DockerSetupPlan> Plan(const FakeRunner& runner, const std::string& input) const {
    return planDockerSetup(kCtx, runner, input, "/home/u", config_, FakeOSDisk);
  }

  // Must stay declared before config_, whose initialiser writes a file into this folder; members
  // are initialised in the order of their declaration. The file has no `root`, so a containerd
  // store read through it is unconfirmed.
  testkit::TempDir dir_;
  std::string config_ = dir_.Write("config.toml", "version = 2\n");
};

TEST_F(PlanDockerSetupTest, InvalidInputGivesTheErrorAndAnEmptyPlan) {
  FakeRunner runner = Docker("/var/lib/docker");
  auto plan = Plan(runner, "relative/path");
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().message(),
            "Docker storage root must be an absolute path (or start with ~)");
  EXPECT_THAT(runner.calls, IsEmpty()) << "nothing is asked of Docker for an invalid path";
  auto sys_path = Plan(runner, "/var/lib/docker/new");
  ASSERT_FALSE(sys_path.ok());
  EXPECT_EQ(sys_path.error().message(),
            "Docker storage root must not be a system path (/var/lib/docker)");
}

TEST_F(PlanDockerSetupTest, EveryDecisionWithItsDetail) {
  const std::string desired = "/mnt/fast/docker";
  const std::string stopped = "f3da30ec5f0e|vllm-old|intel/llm-scaler-vllm:0.14.0-b8.3.1|exited\n";
  const std::string dangling = "<none>:<none>|0123456789ab|1.2GB\n<none>:<none>|ba9876543210|5MB\n";
  // Two names for one image ID count as two images, since lines are counted and not IDs. In the
  // same way, the stopped container's line given twice below counts as two containers.
  const std::string two_images =
      "intel/llm-scaler-vllm:0.14.0-b8.3.1|947675971607|2.75MB\n"
      "local/llm-scaler-vllm:b8.3.1-eager-v3|947675971607|2.75MB\n";
  // Nothing is scripted on this runner, so `docker info` fails and the plan ends before the
  // contents are asked for.
  FakeRunner unreachable;
  FakeRunner images_fail = Docker("/var/lib/docker");
  images_fail.results[kImagesCmd] = FailResult(1);
  struct Case {
    const char* what;
    FakeRunner runner;
    std::string input;
    DockerSetupDecision decision;
    std::string detail;
    bool listed;  ///< the contents were counted
    DockerPayload payload;
  };
  // Anything real in Docker blocks the setup, even one stopped container, while dangling images
  // alone do not. The two skipped cases differ in how far they got: without a storage root nothing
  // is listed and the payload keeps its defaults; with an unreadable listing the payload carries
  // the reason in its own Detail.
  const Case cases[] = {
      {"Docker unreachable", unreachable, desired, kDockerSetupSkipped,
       "Docker's current storage root could not be read; Docker storage setup is skipped.", false},
      {"contents unreadable",
       images_fail,
       desired,
       kDockerSetupSkipped,
       "Docker's container/image/volume state could not be read; Docker storage setup is "
       "skipped.",
       true,
       {.Detail = "Docker images could not be listed; Docker may be unreachable."}},
      {"fresh",
       Docker("/var/lib/docker"),
       desired,
       kDockerSetupRelocatable,
       "Docker is fresh (no containers, images, or volumes); its data-root can be relocated.",
       true,
       {.Available = true}},
      {"only dangling images is fresh",
       Docker("/var/lib/docker", "", dangling),
       desired,
       kDockerSetupRelocatable,
       "Docker is fresh (no containers, images, or volumes); its data-root can be relocated.",
       true,
       {.Available = true}},
      {"one stopped container blocks",
       Docker("/var/lib/docker", stopped),
       desired,
       kDockerSetupBlocked,
       "Docker already has data here (1 container(s), 0 image(s), 0 volume(s)). Automatic setup "
       "is blocked — migrating an existing Docker root must be done manually so nothing is lost.",
       true,
       {.Available = true, .Containers = 1}},
      {"every count in the detail",
       Docker("/var/lib/docker", stopped + stopped, two_images, "local|v\n"),
       desired,
       kDockerSetupBlocked,
       "Docker already has data here (2 container(s), 2 image(s), 1 volume(s)). Automatic setup "
       "is blocked — migrating an existing Docker root must be done manually so nothing is lost.",
       true,
       {.Available = true, .Containers = 2, .Images = 2, .Volumes = 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto plan = Plan(c.runner, c.input);
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    EXPECT_EQ(plan->DesiredRoot, desired);
    EXPECT_EQ(plan->Decision, c.decision);
    EXPECT_EQ(plan->Detail, c.detail);
    EXPECT_EQ(plan->Payload, c.payload);
    EXPECT_EQ(plan->CurrentRoot, plan->Storage.Available ? "/var/lib/docker" : "");
    // Detection is run once more on the same runner. That adds another `docker info` to the call
    // record but no listing, so the search for the listing just below is not disturbed.
    EXPECT_EQ(plan->Storage, detectDockerStorage(kCtx, c.runner, config_, FakeOSDisk));
    // The container listing is the first of the three, so its presence alone tells whether
    // counting was begun, also where a later listing failed.
    const bool ran_listing =
        std::find(c.runner.calls.begin(), c.runner.calls.end(), kPsCmd) != c.runner.calls.end();
    EXPECT_EQ(ran_listing, c.listed);
    if (c.decision == kDockerSetupRelocatable) {
      EXPECT_EQ(plan->Steps, PlainSteps(desired));
    } else if (c.decision == kDockerSetupBlocked) {
      // Docker's data goes with it: the migration, not the fresh steps.
      EXPECT_EQ(plan->Steps, dockerMigrationSteps("/var/lib/docker", desired));
    } else {
      EXPECT_THAT(plan->Steps, IsEmpty());
    }
  }
}

TEST_F(PlanDockerSetupTest, NoChangeWithoutCountingAnything) {
  const std::string dedicated =
      dir_.Write("dedicated.toml", "version = 2\nroot = \"/srv/containerd\"\n");
  struct Case {
    const char* what;
    std::string reported;
    std::string driver;
    std::string config;
    std::string input;
    std::string detail;
  };
  // In the first case both sides come down to "/mnt/fast/docker" once trimmed and cleaned, while
  // CurrentRoot keeps the reported trailing slash. In the second the desired root is not compared
  // at all: a confirmed containerd root on its own disk settles the matter, although Docker Root
  // Dir is on the default one.
  const Case cases[] = {
      {"the desired root is the current one, after cleaning", "/mnt/fast/docker/",
       " Storage Driver: overlay2\n", config_, "  /mnt/fast//docker/.  ",
       "Docker is already using this storage root; no change is needed."},
      {"the containerd store on a dedicated disk, whatever the desired root", "/var/lib/docker",
       kContainerdDriver, dedicated, "/anywhere/else",
       "Docker uses the containerd image store; image/layer bytes already live on a dedicated "
       "drive (/srv/containerd). Docker Root Dir (/var/lib/docker) holds only daemon metadata, "
       "so no storage relocation is needed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The Docker is given a running container, which would block the setup if it were counted. No
    // change together with a lone `docker info` call shows that the decision falls before the
    // listings.
    FakeRunner runner = Docker(c.reported, "x|y|z|running\n", "", "", c.driver);
    auto plan = planDockerSetup(kCtx, runner, c.input, "/home/u", c.config, FakeOSDisk);
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    EXPECT_EQ(plan->Decision, kDockerSetupNoChange);
    EXPECT_EQ(plan->Detail, c.detail);
    EXPECT_EQ(plan->CurrentRoot, c.reported);
    EXPECT_THAT(plan->Steps, IsEmpty());
    EXPECT_EQ(plan->Payload, DockerPayload{});
    EXPECT_THAT(runner.calls, ElementsAre(kInfoCmd)) << "no listing";
  }
}

TEST_F(PlanDockerSetupTest, UnconfirmedContainerdRootStillCountsTheContents) {
  // The containerd driver with a configuration that names no root gives an unconfirmed status.
  // That is not enough for "no change", so the plan goes on to the listings, finds nothing and
  // offers the ordinary steps.
  FakeRunner runner = Docker("/var/lib/docker", "", "", "", kContainerdDriver);
  auto plan = Plan(runner, "/mnt/fast/docker");
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(plan->Storage.Status, kDockerStorageUnconfirmed);
  EXPECT_EQ(plan->Decision, kDockerSetupRelocatable);
  EXPECT_EQ(plan->Steps, PlainSteps("/mnt/fast/docker"));
}

TEST_F(PlanDockerSetupTest, StepsHoldTheValidatedPath) {
  FakeRunner runner = Docker("/var/lib/docker");
  auto plan = Plan(runner, "~/docker data/");
  ASSERT_TRUE(plan.ok());
  // The tilde is replaced, the trailing slash removed and the inner blank kept. Steps must be
  // built from this cleaned root and not from the input, as a quoted "~" would not be expanded by
  // a shell.
  EXPECT_EQ(plan->DesiredRoot, "/home/u/docker data");
  EXPECT_EQ(plan->Steps, dockerSetupSteps("/home/u/docker data"));
  // The same path is quoted in two ways: as a shell word in the mkdir line because of its blank,
  // and as a JSON string in the daemon.json line, where a blank needs no escape.
  EXPECT_EQ(plan->Steps[0], "sudo mkdir -p '/home/u/docker data'");
  EXPECT_EQ(plan->Steps[2],
            "# set \"data-root\": \"/home/u/docker data\" in /etc/docker/daemon.json (preserving "
            "any other keys)");
}

}  // namespace docker_root_test
}  // namespace
}  // namespace varnex::installer
