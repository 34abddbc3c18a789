#include "internal/installer/hostfacts/hwfacts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "internal/installer/fake_runner_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

using testkit::TestdataPath;

// The four texts are written out again here, so a change of wording in hwWarnings fails the tests
// that compare whole warning lists.
const char kXpuMissing[] = "xpu-smi not found on PATH \u2014 GPU detection unavailable";
const char kRenderMissing[] = "render group not found (getent group render empty)";
const char kVideoMissing[] = "video group not found (getent group video empty)";
const char kDockerDown[] = "docker not reachable (group/socket?)";

// It throws because gtest's ASSERT macros work only in functions returning void, and this one
// returns the text, often while a case table is being built.
std::string Fixture(const std::string& name) {
  auto data = sys::ReadFile(TestdataPath("hostfacts/xpu-smi/" + name));
  if (!data.ok()) throw std::runtime_error("missing fixture " + name);
  return data.value();
}

// The tests count on its contents: 0000:03:00.0 and 0000:83:00.0 hold the device id e223 and have
// link files, while 0000:ff:00.0 has no readable device file.
std::string SysRoot() { return TestdataPath("hostfacts/sys"); }

// Err is left as constructed. It has to be empty, because discovery accepts a result only with
// Success set and no error text.
CmdResult Ok(std::string out) {
  CmdResult r;
  r.Success = true;
  r.ExitCode = 0;
  r.Stdout = std::move(out);
  return r;
}

// Success is left as constructed and Err is filled, so the result fails both the check on Success
// alone used for groups and the stricter one used for discovery.
CmdResult Fail(int code, std::string err = "") {
  CmdResult r;
  r.ExitCode = code;
  r.Stderr = std::move(err);
  r.Err = "exited with status " + std::to_string(code);
  return r;
}

using testing::FakeRunner;

// A host where every tool is present and answers; discovery -j prints `json`.
FakeRunner HealthyHost(const std::string& json) {
  FakeRunner f;
  // sg is present but has no answer of its own: docker info succeeds directly, so the detour
  // through sg is never tried.
  f.tools = {{"xpu-smi", "/usr/bin/xpu-smi"}, {"docker", "/usr/bin/docker"}, {"sg", "/usr/bin/sg"}};
  f.results["xpu-smi discovery -j"] = Ok(json);
  f.results["docker info"] = Ok("Client: Docker Engine\n");
  f.results["getent group render"] = Ok("render:x:992:\n");
  f.results["getent group video"] = Ok("video:x:44:\n");
  f.results["getent group docker"] = Ok("docker:x:998:alice\n");
  return f;
}

// The fixture sysfs root is set each time; left blank, it would mean the machine's real /sys.
// Without ids, B70IDs stays nullopt and the default id applies.
HWFacts Gather(const FakeRunner& f, std::optional<std::vector<std::string>> ids = std::nullopt) {
  HWOptions opts;
  opts.Runner = &f;
  opts.SysRoot = SysRoot();
  opts.B70IDs = std::move(ids);
  return GatherHWFacts(sys::Context::Background(), opts);
}

// Sets just what ClassifyCards and MinVRAMMiB tests need; the name, address and device id stay
// empty.
XPUCard Card(std::string id, bool b70) {
  XPUCard c;
  c.ID = std::move(id);
  c.IsB70 = b70;
  return c;
}

// Keeps the order of the cards, so comparing the result checks xpu-smi's order as well as the ids.
std::vector<std::string> Ids(const std::vector<XPUCard>& cards) {
  std::vector<std::string> out;
  for (const auto& c : cards) out.push_back(c.ID);
  return out;
}

TEST(GatherHWFacts, NoRunnerLearnsNothingAndWarnsInOrder) {
  // The first two roots both turn into "/sys". The outcome is the same for all three, since
  // without cards no sysfs file is read.
  for (const std::string& sysRoot : std::vector<std::string>{"", "  ", SysRoot()}) {
    HWOptions opts;
    opts.SysRoot = sysRoot;
    // opts.Runner is still null here, so no look-up or command takes place.
    HWFacts hw = GatherHWFacts(sys::Context::Background(), opts);
    EXPECT_FALSE(hw.XPUSmiPresent);
    EXPECT_TRUE(hw.Cards.empty());
    EXPECT_EQ(hw.XPUCount, 0);
    EXPECT_EQ(hw.B70Count, 0);
    EXPECT_EQ(hw.Class, "none");
    EXPECT_EQ(hw.DefaultTPSize, 0);
    EXPECT_EQ(hw.DefaultZEAffinityMask, "");
    EXPECT_FALSE(hw.DockerPresent);
    EXPECT_FALSE(hw.DockerReachable);
    EXPECT_FALSE(hw.DockerReachableViaSG);
    EXPECT_EQ(hw.RenderGID, "");
    EXPECT_EQ(hw.VideoGID, "");
    EXPECT_EQ(hw.DockerGID, "");
    EXPECT_EQ(hw.PCIeSummary, "no xpu devices detected");
    // The four warnings for missing facts come in the order of the checks in hwWarnings. The count
    // warning is absent because the class is none, not mixed.
    EXPECT_EQ(hw.Warnings,
              (std::vector<std::string>{kXpuMissing, kRenderMissing, kVideoMissing, kDockerDown}));
  }
}

TEST(GatherHWFacts, ClassesFromDiscoveryFixtures) {
  // A std::string, so that a literal can be joined to it with + in the table below.
  const std::string warnTail = " \u2014 verify TP/mask before serving";
  struct Case {
    const char* name;
    const char* fixture;
    int count, b70;
    const char* cls;
    int tp;
    const char* mask;
    std::vector<std::string> warnings;
    const char* summary;
  };
  // The cases differ only in the discovery JSON; Docker and the groups answer the same way each
  // time. The warning lists therefore hold nothing but the count warning of a mixed host.
  const Case cases[] = {
      {"empty list: none",
       "discovery-empty.json",
       0,
       0,
       "none",
       0,
       "",
       {},
       "no xpu devices detected"},
      {"one B70 found through sysfs: single",
       "discovery-single.json",
       1,
       1,
       "single_b70",
       1,
       "0",
       {},
       "idx=0 bdf=0000:03:00.0 link=32.0 GT/s PCIe/16"},
      {"two B70: dual",
       "discovery-dual.json",
       2,
       2,
       "dual_b70",
       2,
       "0,1",
       {},
       "idx=0 bdf=0000:03:00.0 link=32.0 GT/s PCIe/16||idx=1 bdf=0000:83:00.0 link=16.0 GT/s "
       "PCIe/8"},
      {"B70 beside an A770: mixed",
       "discovery-mixed.json",
       2,
       1,
       "mixed_or_advanced",
       2,
       "0,1",
       {"detected 2 XPU(s), 1 are B70" + warnTail},
       "idx=0 bdf=0000:03:00.0 link=32.0 GT/s PCIe/16||idx=1 bdf=0000:0a:00.0 link=2.5 GT/s "
       "PCIe/1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRunner f = HealthyHost(Fixture(c.fixture));
    HWFacts hw = Gather(f);
    EXPECT_TRUE(hw.XPUSmiPresent);
    EXPECT_EQ(hw.XPUCount, c.count);
    EXPECT_EQ(hw.B70Count, c.b70);
    EXPECT_EQ(hw.Class, c.cls);
    EXPECT_EQ(hw.DefaultTPSize, c.tp);
    EXPECT_EQ(hw.DefaultZEAffinityMask, c.mask);
    EXPECT_EQ(hw.Warnings, c.warnings);
    // In "link=32.0 GT/s PCIe/16" the last slash divides the speed text "32.0 GT/s PCIe" from the
    // width "16"; the slash in "GT/s" belongs to the speed.
    EXPECT_EQ(hw.PCIeSummary, c.summary);
    EXPECT_TRUE(hw.DockerPresent);
    EXPECT_TRUE(hw.DockerReachable);
    EXPECT_FALSE(hw.DockerReachableViaSG);
    EXPECT_EQ(hw.RenderGID, "992");
    EXPECT_EQ(hw.VideoGID, "44");
    EXPECT_EQ(hw.DockerGID, "998");
    // Discovery does not read memory sizes, so each card keeps 0 and there is no smallest one.
    EXPECT_EQ(hw.MinVRAMMiB(), 0);
  }
}

TEST(GatherHWFacts, JsonDiscoveryFillsCards) {
  FakeRunner f = HealthyHost(Fixture("discovery-mixed.json"));
  HWFacts hw = Gather(f);
  // An ASSERT, because the lines below index the list and must not run on a shorter one.
  ASSERT_EQ(hw.Cards.size(), 2u);
  EXPECT_EQ(hw.Cards[0],
            (XPUCard{"0", "Intel(R) Graphics [0xe223]", "0000:03:00.0", "e223", 0, true}));
  // The second card's name has no bracketed id; its known id 56a0 lies outside the default set, so
  // it is no B70.
  EXPECT_EQ(hw.Cards[1],
            (XPUCard{"1", "Intel(R) Arc(TM) A770 Graphics", "0000:0a:00.0", "56a0", 0, false}));
  // Fixes the whole sequence of calls. There is no second discovery and no look-up of sg, because
  // the JSON form and the direct docker info both succeeded.
  EXPECT_EQ(f.calls, (std::vector<std::string>{"look xpu-smi", "xpu-smi discovery -j",
                                               "look docker", "docker info", "getent group render",
                                               "getent group video", "getent group docker"}));
}

TEST(GatherHWFacts, ShortAddressAndDeviceIdFromSysfs) {
  // xpu-smi names the card at 03:00.0 without a device id: the address gets
  // its domain and the id comes from the "device" file ("0xe223\n").
  FakeRunner f = HealthyHost(Fixture("discovery-single.json"));
  // The id must be in place before the B70 match, although here the bracketed name would give the
  // same answer; the expected "e223" in the id field is what proves the sysfs read.
  HWFacts hw = Gather(f);
  ASSERT_EQ(hw.Cards.size(), 1u);
  EXPECT_EQ(hw.Cards[0],
            (XPUCard{"0", "Intel(R) Graphics [0xe223]", "0000:03:00.0", "e223", 0, true}));
}

TEST(GatherHWFacts, TableDiscoveryFixture) {
  FakeRunner f = HealthyHost("");
  // The failed JSON form is what lets the table form run; its own text plays no part.
  f.results["xpu-smi discovery -j"] = Fail(1, "unknown option -j");
  f.results["xpu-smi discovery"] = Ok(Fixture("discovery-dual.txt"));
  HWFacts hw = Gather(f);
  ASSERT_EQ(hw.Cards.size(), 2u);
  // The table gives no device id: both come from sysfs.
  EXPECT_EQ(hw.Cards[0],
            (XPUCard{"0", "Intel(R) Arc(TM) Pro B70 Graphics", "0000:03:00.0", "e223", 0, true}));
  // Its address 0000:83:00.0 leads to a different sysfs folder from the first card's, so each id
  // is read for its own card.
  EXPECT_EQ(hw.Cards[1],
            (XPUCard{"1", "Intel(R) Arc(TM) Pro B70 Graphics", "0000:83:00.0", "e223", 0, true}));
  EXPECT_EQ(hw.Class, "dual_b70");
  EXPECT_EQ(hw.DefaultZEAffinityMask, "0,1");
}

TEST(GatherHWFacts, MalformedTableFixture) {
  FakeRunner f = HealthyHost("");
  // The command itself succeeds here and only the parsing fails, which must lead to the table form
  // just as a failed command does.
  f.results["xpu-smi discovery -j"] = Ok(Fixture("discovery-truncated.json"));
  f.results["xpu-smi discovery"] = Ok(Fixture("discovery-malformed.txt"));
  HWFacts hw = Gather(f);
  // Lines before the first card row and rows whose id is not a plain number
  // open nothing; the first value of a label wins; labels outside the third
  // field are not seen; a non-card row still feeds the current card.
  ASSERT_EQ(hw.Cards.size(), 3u);
  EXPECT_EQ(hw.Cards[0],
            (XPUCard{"2", "Intel(R) Arc(TM) Pro B70 Graphics", "0000:83:00.0", "e223", 0, true}));
  // Card 5 takes its id 56a0 from the table and has no address, so sysfs is not asked and both its
  // link values stay unknown.
  EXPECT_EQ(hw.Cards[1], (XPUCard{"5", "", "", "56a0", 0, false}));
  // The bracketed name makes this card a B70, but the id found there is used only for the match
  // and is not stored in PCIDeviceID.
  EXPECT_EQ(hw.Cards[2], (XPUCard{"3", "[0xE223] Graphics", "", "", 0, true}));
  EXPECT_EQ(hw.Class, "mixed_or_advanced");
  EXPECT_EQ(hw.DefaultTPSize, 3);
  // The mask counts positions in the list: the card IDs are 2, 5 and 3, yet three cards give
  // "0,1,2".
  EXPECT_EQ(hw.DefaultZEAffinityMask, "0,1,2");
  EXPECT_EQ(hw.Warnings, (std::vector<std::string>{
                             "detected 3 XPU(s), 2 are B70 \u2014 verify TP/mask before serving"}));
  EXPECT_EQ(hw.PCIeSummary,
            "idx=2 bdf=0000:83:00.0 link=16.0 GT/s PCIe/8||idx=5 bdf=unknown "
            "link=unknown/unknown||idx=3 bdf=unknown link=unknown/unknown");
}

// Separates a JSON answer that holds a list, even an empty one, from every kind of unusable
// answer. Only the latter may start the table form.
TEST(GatherHWFacts, JsonFirstTableOnlyWithoutAList) {
  const std::string table = Fixture("discovery-dual.txt");
  struct Case {
    const char* name;
    CmdResult json;
    std::optional<CmdResult> tableResult;  // nullopt: the table form must not run
    std::vector<std::string> ids;
  };
  // Its JSON is complete and readable, so only the error text can be the reason for falling back
  // to the table.
  CmdResult jsonWithErr = Ok(Fixture("discovery-dual.json"));
  jsonWithErr.Err = "output truncated";
  const Case cases[] = {
      {"JSON list wins", Ok(Fixture("discovery-dual.json")), std::nullopt, {"0", "1"}},
      {"empty JSON list is an answer", Ok(Fixture("discovery-empty.json")), std::nullopt, {}},
      {"JSON command fails", Fail(1), Ok(table), {"0", "1"}},
      {"success with an error text counts as failure", jsonWithErr, Ok(table), {"0", "1"}},
      {"JSON cut short", Ok(Fixture("discovery-truncated.json")), Ok(table), {"0", "1"}},
      {"JSON without device_list", Ok(Fixture("discovery-no-list.json")), Ok(table), {"0", "1"}},
      {"JSON with a null device_list",
       Ok(Fixture("discovery-null-list.json")),
       Ok(table),
       {"0", "1"}},
      {"device_id as text fails the whole JSON",
       Ok(Fixture("discovery-id-as-text.json")),
       Ok(table),
       {"0", "1"}},
      {"empty JSON output", Ok(""), Ok(table), {"0", "1"}},
      {"both forms fail", Fail(1), Fail(1), {}},
      {"table form fails after bad JSON", Ok("not json"), Fail(2), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty JSON text is a placeholder that the next line replaces with the case's own result.
    FakeRunner f = HealthyHost("");
    f.results["xpu-smi discovery -j"] = c.json;
    if (c.tableResult) f.results["xpu-smi discovery"] = *c.tableResult;
    HWFacts hw = Gather(f);
    EXPECT_EQ(Ids(hw.Cards), c.ids);
    // count compares whole strings, so the call "xpu-smi discovery -j" is not mistaken for the
    // table form.
    bool tableRan = std::count(f.calls.begin(), f.calls.end(), "xpu-smi discovery") == 1;
    EXPECT_EQ(tableRan, c.tableResult.has_value());
  }
}

TEST(GatherHWFacts, NoXpuSmiRunsNoDiscovery) {
  FakeRunner f = HealthyHost(Fixture("discovery-dual.json"));
  f.tools.erase("xpu-smi");
  HWFacts hw = Gather(f);
  EXPECT_FALSE(hw.XPUSmiPresent);
  EXPECT_TRUE(hw.Cards.empty());
  // No cards means class none, so the missing tool is the only thing to warn about; Docker and
  // both groups still answer.
  EXPECT_EQ(hw.Warnings, (std::vector<std::string>{kXpuMissing}));
  EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "xpu-smi discovery -j"), 0);

  // A look-up that answers with an empty path finds nothing either.
  f.tools["xpu-smi"] = "";
  // The same runner is used again, so its list of calls now covers both rounds; only the presence
  // flag is checked this time.
  hw = Gather(f);
  EXPECT_FALSE(hw.XPUSmiPresent);
}

TEST(GatherHWFacts, B70Matching) {
  // The device texts vary three things: the id, a bracketed id in the name, and the address. Those
  // with an empty address keep sysfs out of the decision.
  const std::string A770 = R"({"device_id":0,"device_name":"Intel(R) Arc(TM) A770 Graphics",)"
                           R"("pci_bdf_address":"","pci_device_id":"0x56a0"})";
  const std::string Named = R"({"device_id":0,"device_name":"Intel(R) Graphics [0xe223]",)"
                            R"("pci_bdf_address":"","pci_device_id":""})";
  // The id and the name contradict each other here, which shows that the id decides.
  const std::string NamedOtherId = R"({"device_id":0,"device_name":"Intel(R) Graphics [0xe223]",)"
                                   R"("pci_bdf_address":"","pci_device_id":"0x56a0"})";
  const std::string Plain = R"({"device_id":0,"device_name":"Intel(R) Graphics",)"
                            R"("pci_bdf_address":"","pci_device_id":""})";
  // The name gives no hint, so only the sysfs file at 0000:03:00.0 can make this card a B70.
  const std::string FromSysfs = R"({"device_id":0,"device_name":"Intel(R) Graphics",)"
                                R"("pci_bdf_address":"0000:03:00.0","pci_device_id":""})";
  // The address is given but its device file is not there, so the id stays empty and the name has
  // the last word.
  const std::string NoSysfsFile = R"({"device_id":0,"device_name":"Intel(R) Graphics [0xe223]",)"
                                  R"("pci_bdf_address":"0000:ff:00.0","pci_device_id":""})";
  using Ids = std::optional<std::vector<std::string>>;
  struct Case {
    const char* name;
    std::string device;
    // Ids is the local alias here and hides the helper function of the same name inside this test.
    Ids ids;
    bool b70;
    const char* cls;
  };
  // The empty set is written as an explicit empty vector, so that the option is present but holds
  // nothing. A nullopt would bring back the default id and make the card a B70.
  const Case cases[] = {
      {"default set, id from xpu-smi", Named, std::nullopt, true, "single_b70"},
      {"padded upper-case 0x id behaves as the default", Named, Ids({" 0xE223 "}), true,
       "single_b70"},
      {"empty set marks nothing", Named, Ids(std::vector<std::string>{}), false,
       "mixed_or_advanced"},
      {"other id with another set", A770, Ids({"56A0", "e223"}), true, "single_b70"},
      {"id outside the set", A770, std::nullopt, false, "mixed_or_advanced"},
      {"no id and no address: the bracketed name decides", Named, std::nullopt, true, "single_b70"},
      {"a known id is not overruled by the name", NamedOtherId, std::nullopt, false,
       "mixed_or_advanced"},
      {"no id, no bracket", Plain, std::nullopt, false, "mixed_or_advanced"},
      {"id read from sysfs", FromSysfs, std::nullopt, true, "single_b70"},
      {"unreadable sysfs file falls back to the name", NoSysfsFile, std::nullopt, true,
       "single_b70"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each device text is a single object, put into a list here to form a full discovery answer.
    FakeRunner f = HealthyHost(R"({"device_list":[)" + c.device + "]}");
    HWFacts hw = Gather(f, c.ids);
    ASSERT_EQ(hw.Cards.size(), 1u);
    EXPECT_EQ(hw.Cards[0].IsB70, c.b70);
    // With one card, the flag alone settles the count and the class: 1 and single_b70, or 0 and
    // mixed_or_advanced.
    EXPECT_EQ(hw.B70Count, c.b70 ? 1 : 0);
    EXPECT_EQ(hw.Class, c.cls);
  }
}

TEST(GatherHWFacts, DockerPresence) {
  struct Case {
    const char* name;
    bool docker, sg;
    // nullopt leaves the fake without an answer for that command; in those cases the expected
    // calls show that it is not run.
    std::optional<CmdResult> info, viaSG;
    bool present, reachable, viaSGFlag;
    std::vector<std::string> calls;  // docker-related calls, in order
  };
  // The order tested is look for docker, ask it directly, and only on failure look for sg and ask
  // again through it. Without docker none of this happens, even though sg and both answers are on
  // offer.
  const Case cases[] = {
      {"no docker: nothing runs",
       false,
       true,
       Ok(""),
       Ok(""),
       false,
       false,
       false,
       {"look docker"}},
      {"direct",
       true,
       true,
       Ok(""),
       std::nullopt,
       true,
       true,
       false,
       {"look docker", "docker info"}},
      {"only through sg",
       true,
       true,
       Fail(1, "permission denied"),
       Ok(""),
       true,
       true,
       true,
       {"look docker", "docker info", "look sg", "sg docker -c docker info"}},
      {"sg missing",
       true,
       false,
       Fail(1),
       std::nullopt,
       true,
       false,
       false,
       {"look docker", "docker info", "look sg"}},
      {"sg fails too",
       true,
       true,
       Fail(1),
       Fail(1),
       true,
       false,
       false,
       {"look docker", "docker info", "look sg", "sg docker -c docker info"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from a bare runner, since HealthyHost would already offer docker, sg and a working
    // docker info.
    FakeRunner f;
    f.tools = {{"xpu-smi", "/usr/bin/xpu-smi"}};
    f.results["xpu-smi discovery -j"] = Ok(Fixture("discovery-empty.json"));
    f.results["getent group render"] = Ok("render:x:992:\n");
    f.results["getent group video"] = Ok("video:x:44:\n");
    if (c.docker) f.tools["docker"] = "/usr/bin/docker";
    if (c.sg) f.tools["sg"] = "/usr/bin/sg";
    if (c.info) f.results["docker info"] = *c.info;
    if (c.viaSG) f.results["sg docker -c docker info"] = *c.viaSG;
    HWFacts hw = Gather(f);
    EXPECT_EQ(hw.DockerPresent, c.present);
    EXPECT_EQ(hw.DockerReachable, c.reachable);
    EXPECT_EQ(hw.DockerReachableViaSG, c.viaSGFlag);
    std::vector<std::string> dockerCalls;
    for (const auto& call : f.calls) {
      // "getent group docker" also contains the word docker but belongs to the group look-ups, so
      // it is left out; "look sg" does not contain it and needs the second branch.
      if (call.find("docker") != std::string::npos && call.find("getent") == std::string::npos) {
        dockerCalls.push_back(call);
      } else if (call == "look sg") {
        dockerCalls.push_back(call);
      }
    }
    EXPECT_EQ(dockerCalls, c.calls);
    // An absent docker warns as an unreachable one; a missing docker group
    // has no warning of its own.
    std::vector<std::string> want;
    if (!c.reachable) want.push_back(kDockerDown);
    EXPECT_EQ(hw.Warnings, want);
    // No answer is set up for the docker group, so its id stays empty in each case, and the
    // warning list compared above shows that this adds nothing.
    EXPECT_EQ(hw.DockerGID, "");
  }
}

TEST(GatherHWFacts, GroupIds) {
  struct Case {
    const char* name;
    CmdResult result;
    const char* gid;
  };
  // The id is the third field between colons, trimmed. "render:x" has two fields and an empty
  // output has one, so both give "".
  const Case cases[] = {
      {"plain line", Ok("render:x:992:\n"), "992"},
      {"members after the id", Ok("render:x:992:alice,bob\n"), "992"},
      {"blanks around fields", Ok("  render : x : 992 : \n"), "992"},
      {"fewer than three fields", Ok("render:x\n"), ""},
      {"empty output", Ok(""), ""},
      {"group missing (exit 2)", Fail(2), ""},
      {"failed run with output is not used",
       [] {
         // The output would give 992 if it were read, so the expected empty id shows that the
         // failed state is looked at first.
         CmdResult r = Fail(1);
         r.Stdout = "render:x:992:";
         return r;
       }(),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRunner f = HealthyHost(Fixture("discovery-empty.json"));
    f.results["getent group render"] = c.result;
    HWFacts hw = Gather(f);
    EXPECT_EQ(hw.RenderGID, c.gid);
    bool warned = std::count(hw.Warnings.begin(), hw.Warnings.end(), kRenderMissing) == 1;
    // The warning must appear exactly when the id is empty: once in those cases and not at all in
    // the others.
    EXPECT_EQ(warned, std::string(c.gid).empty());
  }
}

TEST(GatherHWFacts, EveryCommandFailingLeavesWarningsOnly) {
  // The worst case runs seven commands and three look-ups, one after the other.
  FakeRunner f;
  // The tools are found but no command has an answer, which takes both fallbacks: the table form
  // after the JSON form, and sg after the direct docker info.
  f.tools = {{"xpu-smi", "/usr/bin/xpu-smi"}, {"docker", "/usr/bin/docker"}, {"sg", "/usr/bin/sg"}};
  HWFacts hw = Gather(f);
  EXPECT_EQ(f.calls, (std::vector<std::string>{
                         "look xpu-smi", "xpu-smi discovery -j", "xpu-smi discovery", "look docker",
                         "docker info", "look sg", "sg docker -c docker info",
                         "getent group render", "getent group video", "getent group docker"}));
  // Presence comes from the look-up alone, so the tool counts as present although both of its
  // discovery runs failed, and its warning is absent.
  EXPECT_TRUE(hw.XPUSmiPresent);
  EXPECT_TRUE(hw.Cards.empty());
  EXPECT_EQ(hw.Warnings, (std::vector<std::string>{kRenderMissing, kVideoMissing, kDockerDown}));
}

TEST(GatherHWFacts, EndedContextGivesEmptyFacts) {
  // The runner has a good answer for each command, so the empty facts can come only from the
  // cancelled context.
  FakeRunner f = HealthyHost(Fixture("discovery-dual.json"));
  sys::Context ctx = sys::Context::Background().WithCancel();
  ctx.Cancel();
  HWOptions opts;
  opts.Runner = &f;
  opts.SysRoot = SysRoot();
  HWFacts hw = GatherHWFacts(ctx, opts);
  // Runner::Look takes no context, so the tools are still found after the cancel, while the
  // commands run under that context give nothing.
  EXPECT_TRUE(hw.XPUSmiPresent);
  EXPECT_TRUE(hw.Cards.empty());
  EXPECT_EQ(hw.Class, "none");
  EXPECT_TRUE(hw.DockerPresent);
  EXPECT_FALSE(hw.DockerReachable);
  EXPECT_EQ(hw.Warnings, (std::vector<std::string>{kRenderMissing, kVideoMissing, kDockerDown}));
}

TEST(GatherHWFacts, ExecRunnerAdmitsEveryForm) {
  // The real read-only runner over fake programs: every command the
  // gathering runs must pass its allow-list.
  testkit::FakePath path;
  // Unlike the fake runner, these are programs that are really started, so the arguments pass
  // through the runner's own checks before the output comes back.
  path.Add("xpu-smi", {.out = Fixture("discovery-dual.json")});
  path.Add("docker", {.out = "Server Version: 28.2\n"});
  // Made to fail: if the gathering wrongly went through sg, DockerReachable would not come out of
  // that step as true.
  path.Add("sg", {.exit_code = 1});
  // For "getent group render" the script's $2 is "render". The docker group takes the last branch
  // and exits with 2, which leads to the empty DockerGID below.
  path.Add("getent", {.then = "case \"$2\" in render) echo render:x:992: ;; "
                              "video) echo video:x:44: ;; *) exit 2 ;; esac"});
  ExecRunner runner;
  HWOptions opts;
  opts.Runner = &runner;
  opts.SysRoot = SysRoot();
  HWFacts hw =
      GatherHWFacts(sys::Context::Background().WithTimeout(std::chrono::seconds(30)), opts);
  EXPECT_TRUE(hw.XPUSmiPresent);
  EXPECT_EQ(Ids(hw.Cards), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(hw.Class, "dual_b70");
  EXPECT_TRUE(hw.DockerReachable);
  EXPECT_FALSE(hw.DockerReachableViaSG);
  EXPECT_EQ(hw.RenderGID, "992");
  EXPECT_EQ(hw.VideoGID, "44");
  EXPECT_EQ(hw.DockerGID, "");
  EXPECT_TRUE(hw.Warnings.empty());
  // The journal lists programs that ran, so the look-ups do not appear in it. The absence of sg
  // and of the table form shows that neither fallback was used.
  EXPECT_EQ(path.Journal(),
            (std::vector<std::string>{"xpu-smi discovery -j", "docker info", "getent group render",
                                      "getent group video", "getent group docker"}));
}

TEST(ClassifyCards, Table) {
  struct Case {
    const char* name;
    // One flag per card, in order; its length is the number of cards, and the loop below turns it
    // into a list with the IDs "0", "1" and so on.
    std::vector<bool> b70;
    CardClass want;
  };
  // Only a host of one or two cards that are all B70s leaves the mixed class. For the others the
  // size is the card count, so three B70s and a single other card are treated by the same rule.
  const Case cases[] = {
      {"no cards", {}, {"none", 0, ""}},
      {"one B70", {true}, {"single_b70", 1, "0"}},
      {"two B70", {true, true}, {"dual_b70", 2, "0,1"}},
      {"one other card", {false}, {"mixed_or_advanced", 1, "0"}},
      {"two cards, one B70", {true, false}, {"mixed_or_advanced", 2, "0,1"}},
      {"two other cards", {false, false}, {"mixed_or_advanced", 2, "0,1"}},
      {"three B70", {true, true, true}, {"mixed_or_advanced", 3, "0,1,2"}},
      {"four mixed", {true, false, true, false}, {"mixed_or_advanced", 4, "0,1,2,3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<XPUCard> cards;
    for (size_t i = 0; i < c.b70.size(); ++i) cards.push_back(Card(std::to_string(i), c.b70[i]));
    EXPECT_EQ(ClassifyCards(cards), c.want);
  }
}

TEST(ClassifyCards, ThreeB70WarnWithBothCounts) {
  // The devices have ids but no names or addresses, so the match rests on pci_device_id alone.
  FakeRunner f = HealthyHost(
      R"({"device_list":[{"device_id":0,"pci_device_id":"0xe223"},)"
      R"({"device_id":1,"pci_device_id":"0xe223"},{"device_id":2,"pci_device_id":"0xe223"}]})");
  HWFacts hw = Gather(f);
  EXPECT_EQ(hw.Class, "mixed_or_advanced");
  EXPECT_EQ(hw.DefaultTPSize, 3);
  EXPECT_EQ(hw.DefaultZEAffinityMask, "0,1,2");
  // All three cards are B70s, yet the warning appears, because it depends on the class and not on
  // the two counts being different.
  EXPECT_EQ(hw.Warnings, (std::vector<std::string>{
                             "detected 3 XPU(s), 3 are B70 \u2014 verify TP/mask before serving"}));
}

TEST(SeqMask, Table) {
  // For zero and below the loop body does not run, so the text stays empty and has no stray comma.
  EXPECT_EQ(seqMask(-1), "");
  EXPECT_EQ(seqMask(0), "");
  EXPECT_EQ(seqMask(1), "0");
  EXPECT_EQ(seqMask(3), "0,1,2");
  // Eleven entries reach the first index with two digits.
  EXPECT_EQ(seqMask(11), "0,1,2,3,4,5,6,7,8,9,10");
}

TEST(ParseDiscoveryCardsJSON, Shapes) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    // Compared only when the parse succeeds; the failing cases leave it empty.
    std::vector<XPUCard> cards;
  };
  // The first case holds a B70's name and id, yet IsB70 is expected false: the parser only reads
  // fields, and the match belongs to discoverCards. An empty list succeeds, while a missing or
  // null one fails.
  const Case cases[] = {
      {"fields normalised, other keys ignored",
       R"({"device_list":[{"device_id":3,"device_name":" B70 ","pci_bdf_address":" 0A:00.0 ",)"
       R"("pci_device_id":"0XE223","uuid":"x"}],"other":1})",
       true,
       {{"3", "B70", "0000:0a:00.0", "e223", 0, false}}},
      {"missing fields stay empty",
       R"({"device_list":[{"device_id":7}]})",
       true,
       {{"7", "", "", "", 0, false}}},
      {"empty list", R"({"device_list":[]})", true, {}},
      {"missing list", R"({"devices":[]})", false, {}},
      {"null list", R"({"device_list":null})", false, {}},
      {"list of the wrong type", R"({"device_list":"none"})", false, {}},
      {"device_id as text", R"({"device_list":[{"device_id":"0"}]})", false, {}},
      {"device_id as fraction", R"({"device_list":[{"device_id":0.5}]})", false, {}},
      {"name as number", R"({"device_list":[{"device_id":0,"device_name":5}]})", false, {}},
      {"element not an object", R"({"device_list":[1]})", false, {}},
      {"top level array", R"([{"device_id":0}])", false, {}},
      {"trailing garbage", R"({"device_list":[]} x)", false, {}},
      {"not JSON", "+---+\n| 0 |", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseDiscoveryCardsJSON(c.text);
    // Has to stop the case on a mismatch, because value() below may be used only on a success.
    ASSERT_EQ(got.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(got.value(), c.cards);
    }
  }
}

TEST(ParseDiscoveryCardsTable, Rows) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<XPUCard> cards;
  };
  // With CRLF line ends the "\r" lands behind the last "|", in a fourth field that is not read.
  // The line "| 0" and the line "0 | Device Name: x" have two fields each, so both are skipped.
  const Case cases[] = {
      {"card row then continuation",
       "| 0 | Device Name: Intel(R) Graphics |\n|   | PCI BDF Address: 0000:03:00.0 |\n",
       {{"0", "Intel(R) Graphics", "0000:03:00.0", "", 0, false}}},
      {"0a and Device ID open no card",
       "| 0a | Device Name: x |\n| Device ID | Device Name: y |\n",
       {}},
      {"fewer than three fields skipped", "| 0\n0 | Device Name: x\n", {}},
      {"empty id field opens nothing", "|  | Device Name: x |\n", {}},
      {"first value wins",
       "| 1 | PCI Device ID: 0xE223 |\n| | PCI Device ID: 0x56a0 |\n",
       {{"1", "", "", "e223", 0, false}}},
      {"blank after the id prefix",
       "| 3 | PCI Device ID: 0x e223 |\n",
       {{"3", "", "", "e223", 0, false}}},
      {"CRLF lines",
       "| 4 | Device Name: Card four |\r\n|  | PCI BDF Address: 03:00.0 |\r\n",
       {{"4", "Card four", "0000:03:00.0", "", 0, false}}},
      {"label without a value leaves the field open",
       "| 2 | Device Name:    |\n|   | Device Name: Late name |\n",
       {{"2", "Late name", "", "", 0, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseDiscoveryCardsTable(c.text), c.cards);
  }
}

TEST(HWTextHelpers, ExtractLabeled) {
  struct Case {
    std::string text, label, want;
  };
  // The label has to be followed directly by a colon, the first match wins, and the value runs to
  // the next "|" or to the end of the text.
  const Case cases[] = {
      {" Device Name: Intel(R) Graphics  ", "Device Name", "Intel(R) Graphics"},
      {"PCI BDF Address: 0000:03:00.0 | rest", "PCI BDF Address", "0000:03:00.0"},
      {"Device Name Intel", "Device Name", ""},
      {"Vendor Name: Intel", "Device Name", ""},
      {"A: one B: two A: three", "A", "one B: two A: three"},
      {"Device Name:", "Device Name", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extractLabeled(c.text, c.label), c.want) << c.text;
  }
}

TEST(HWTextHelpers, Normalisers) {
  struct Case {
    std::string in, bdf, hex;
  };
  // Each input goes through both normalisers. The domain is added for exactly one colon, so
  // "a:b:c:d" with three stays as it is; the hex form drops one "0x" and the blanks on either side
  // of it.
  const Case cases[] = {
      {" 03:00.0 ", "0000:03:00.0", "03:00.0"},
      {"0000:0A:00.0", "0000:0a:00.0", "0000:0a:00.0"},
      {"", "", ""},
      {"   ", "", ""},
      {"0xE223", "0xe223", "e223"},
      {" 0x0x12 ", "0x0x12", "0x12"},
      {"0x 56a0", "0x 56a0", "56a0"},
      {" 0X\tE223 ", "0x\te223", "e223"},
      {"a:b:c:d", "a:b:c:d", "a:b:c:d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeHWBDF(c.in), c.bdf) << c.in;
    EXPECT_EQ(normalizeHexID(c.in), c.hex) << c.in;
  }
  EXPECT_EQ(bracketHexID("Intel(R) Graphics [0xE223]"), "e223");
  EXPECT_EQ(bracketHexID("Intel(R) Graphics [0xe223"), "");
  // Without "0x" behind the bracket the text is not taken for a device id.
  EXPECT_EQ(bracketHexID("Intel(R) Graphics [e223]"), "");
  // The stray "]" at the front is ignored because the search for the end starts behind the
  // opening, and the first of the two ids wins.
  EXPECT_EQ(bracketHexID("] x [0x56a0] [0xe223]"), "56a0");
}

TEST(HWTextHelpers, ReadFirstLine) {
  testkit::TempDir dir;
  struct Case {
    const char* content;
    const char* want;
  };
  const Case cases[] = {
      {"16.0 GT/s PCIe\n", "16.0 GT/s PCIe"}, {"  8  \nsecond line\n", "8"},
      {"no newline", "no newline"},           {"", ""},
      {"\nafter an empty first line", ""},
  };
  for (const auto& c : cases) {
    // The same file is overwritten for each case. A file whose first line is empty gives "", even
    // when a later line has text.
    EXPECT_EQ(readFirstLine(dir.Write("f", c.content)), c.want) << c.content;
  }
  // A missing file gives the same "" as an empty one, so callers cannot tell the two apart.
  EXPECT_EQ(readFirstLine(dir.Path("missing")), "");
}

TEST(BuildPCIeSummary, LinkTexts) {
  // The four cards lose their link facts in different ways, and a card without any still gets its
  // own entry, so the entries keep matching the list.
  std::vector<XPUCard> cards = {
      {"0", "", "0000:03:00.0", "", 0, true},  // both files
      {"1", "", "0000:0b:00.0", "", 0, true},  // empty speed file, no width file
      {"2", "", "0000:ee:00.0", "", 0, true},  // no folder
      {"3", "", "", "", 0, true},              // no address
  };
  EXPECT_EQ(buildPCIeSummary(cards, SysRoot()),
            "idx=0 bdf=0000:03:00.0 link=32.0 GT/s PCIe/16||"
            "idx=1 bdf=0000:0b:00.0 link=unknown/unknown||"
            "idx=2 bdf=0000:ee:00.0 link=unknown/unknown||"
            "idx=3 bdf=unknown link=unknown/unknown");
  EXPECT_EQ(buildPCIeSummary({}, SysRoot()), "no xpu devices detected");
}

TEST(ScanDevDri, Fixtures) {
  testkit::TempDir dir;
  std::string link = dir.Path("dri-link");
  // The link points at the fixture folder, so the case through it must count the same nodes as the
  // direct one.
  ASSERT_EQ(::symlink(TestdataPath("hostfacts/dev-dri").c_str(), link.c_str()), 0);
  dir.Mkdir("empty");
  dir.Write("file", "");
  struct Case {
    const char* name;
    std::string path;
    DevDriScan want;
  };
  // A missing path and a plain file both count as not present, whereas an empty folder is present
  // with no nodes.
  const Case cases[] = {
      {"two render and two card nodes, by-path ignored",
       TestdataPath("hostfacts/dev-dri"),
       {true, 2, 2}},
      {"through a link", link, {true, 2, 2}},
      {"empty folder", dir.Path("empty"), {true, 0, 0}},
      {"missing folder", dir.Path("missing"), {false, 0, 0}},
      {"a file", dir.Path("file"), {false, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scanDevDri(c.path), c.want);
  }
}

TEST(ScanDevDri, UnlistableFolderIsPresentButEmpty) {
  // Root can list a folder whatever its mode, so the failure this test needs would not occur.
  if (::geteuid() == 0) GTEST_SKIP() << "root lists any folder";
  testkit::TempDir dir;
  std::string dri = dir.Mkdir("dri");
  // With a node inside, a count of 0 can only mean that the listing failed, not that the folder
  // was empty.
  dir.Write("dri/renderD128", "");
  ASSERT_EQ(::chmod(dri.c_str(), 0), 0);
  // The mode is put back afterwards so that the owner can list the folder and remove what is in
  // it.
  EXPECT_EQ(scanDevDri(dri), (DevDriScan{true, 0, 0}));
  ::chmod(dri.c_str(), 0755);
}

TEST(HWFacts, MinVRAMMiB) {
  HWFacts hw;
  EXPECT_EQ(hw.MinVRAMMiB(), 0);
  hw.Cards = {Card("0", true), Card("1", true), Card("2", true)};
  // Cards of unknown size are all at 0, which gives the same result as no cards at all.
  EXPECT_EQ(hw.MinVRAMMiB(), 0);
  hw.Cards[0].VRAMMiB = 24576;
  hw.Cards[2].VRAMMiB = 16384;
  // The card in the middle still has 0 and is passed over; counting it would make the smallest
  // size 0.
  EXPECT_EQ(hw.MinVRAMMiB(), 16384);
}

}  // namespace
}  // namespace varnex::installer
