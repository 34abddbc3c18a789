/*
 * Checks the link report, the discovery it starts from and their text helpers without a GPU or
 * xpu-smi. ScriptedRunner plays the command and SysfsTree plays /sys: a test scripts discovery's
 * output, builds folders and links, passes both to gatherPCIe and compares the returned records.
 * The tree uses real symbolic links because the root port is found by resolving them. The parser
 * tests call their functions directly on text. Runners and trees are built afresh inside each test
 * or table row, so no state carries over.
 */
#include "internal/probe/pcie.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <ostream>

#include "internal/probe/discovery.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::probe {

// Readable failures: gtest finds these through the argument's namespace.
void PrintTo(const PCIeDevice& d, std::ostream* os) {
  *os << "{"
      << sys::Join({d.ID, d.Name, d.BDF, d.PCIDeviceID, d.IsB70 ? "b70" : "-", d.RootPort,
                    d.LinkSpeed, d.LinkWidth, d.MaxLinkSpeed, d.MaxLinkWidth,
                    d.LinkFromRootPort ? "port" : "gpu", std::to_string(d.Verdict)},
                   "|")
      << "}";
}

void PrintTo(const Device& d, std::ostream* os) {
  *os << "{" << sys::Join({d.ID, d.Name, d.BDF, d.PCIDeviceID}, "|") << "}";
}

namespace {
// Its own names apart from the files it shares a compile unit with.
namespace pcie_test {

using namespace std::chrono_literals;

// A probe runner answering from a script of results keyed by command text;
// it records what was asked.
class ScriptedRunner final : public Runner {
 public:
  // Looked up by the exact command text, so "xpu-smi discovery -j" and "xpu-smi discovery" are
  // scripted apart. Scripting a command again replaces its answer.
  std::map<std::string, CommandResult> answers;
  mutable std::vector<std::string> asked;

  // Scripts one answer. `err` counts only when `ok` is false, and an empty one is then replaced by
  // a default text, so a failure without a text has to be put into `answers` by hand.
  void Answer(const std::string& command, const std::string& out, bool ok = true,
              std::string err = "") {
    CommandResult r;
    r.Command = command;
    r.Success = ok;
    r.ExitCode = ok ? 0 : 1;
    // Different for success and failure, so a reported Duration tells which kind of run it came
    // from.
    r.Duration = ok ? 5ms : 7ms;
    r.Stdout = out;
    r.Err = ok ? "" : (err.empty() ? "xpu-smi exited with status 1" : err);
    answers[command] = r;
  }

  // A command without a scripted answer reports that the program is not on PATH, so a runner with
  // no answers plays a machine without xpu-smi. The call is recorded before the lookup, which puts
  // unanswered commands in `asked` too.
  CommandResult Run(const sys::Context&, const std::string& name,
                    const std::vector<std::string>& args) const override {
    const std::string command = sys::CommandText(name, args);
    asked.push_back(command);
    if (auto it = answers.find(command); it != answers.end()) return it->second;
    CommandResult r;
    r.Command = command;
    r.Err = name + " not found on PATH";
    return r;
  }
};

sys::Context Ctx() { return sys::Context::Background(); }

std::string DiscoveryJSON(const std::string& devices) {
  return R"({"device_list":[)" + devices + "]}";
}

// The values go in unescaped, so they must hold no quote or backslash. The id is written as a
// number because the parser refuses it as text. An empty `pci_id` leaves the device id to sysfs or
// to the name.
std::string CardJSON(int id, const std::string& bdf, const std::string& pci_id = "0xe223",
                     const std::string& name = "Intel(R) Graphics [0xe223]") {
  return R"({"device_id":)" + std::to_string(id) + R"(,"device_name":")" + name +
         R"(","pci_bdf_address":")" + bdf + R"(","pci_device_id":")" + pci_id + R"(","uuid":"x"})";
}

// The link files of one PCI function; an absent value means no file.
struct LinkFiles {
  // An empty text is not the same as an absent value: it writes a file holding just a line feed.
  std::optional<std::string> speed, width, max_speed, max_width;
};

// A sysfs tree made of real folders and links, shaped like the kernel's:
// devices/pci<domain>:00/<root port>/<switch ports>/<GPU>, with each function
// also reachable as a link under bus/pci/devices.
class SysfsTree {
 public:
  const std::string& root() const { return dir_.path(); }

  // Adds a chain of functions below the host bridge of `domain`; returns the
  // real folder of the last one.
  std::string AddChain(const std::string& domain, const std::vector<std::string>& chain) {
    std::string rel = "devices/pci" + domain + ":00";
    // Each address becomes a folder inside the one before it, so the chain runs from root port to
    // GPU. For domain 0000 and kChain the result is
    // devices/pci0000:00/0000:00:01.0/0000:01:00.0/0000:02:01.0/0000:03:00.0.
    for (const auto& address : chain) {
      rel += "/" + address;
      dir_.Mkdir(rel);
      Link(address, rel);
    }
    return rel;
  }

  // AddChain must have made `address` first: the path goes through its link, so the files land in
  // the function's real folder.
  void SetLink(const std::string& address, const LinkFiles& f) {
    const std::string dir = "bus/pci/devices/" + address + "/";
    if (f.speed) dir_.Write(dir + "current_link_speed", *f.speed + "\n");
    if (f.width) dir_.Write(dir + "current_link_width", *f.width + "\n");
    if (f.max_speed) dir_.Write(dir + "max_link_speed", *f.max_speed + "\n");
    if (f.max_width) dir_.Write(dir + "max_link_width", *f.max_width + "\n");
  }

  void SetDeviceID(const std::string& address, const std::string& id) {
    dir_.Write("bus/pci/devices/" + address + "/device", id + "\n");
  }

 private:
  // Relative links, as the kernel makes them.
  void Link(const std::string& address, const std::string& rel) {
    dir_.Mkdir("bus/pci/devices");
    const std::string link = dir_.Path("bus/pci/devices/" + address);
    // access follows the link, so an address already linked to an existing folder is left alone
    // and two chains may share a bridge.
    if (::access(link.c_str(), F_OK) == 0) return;
    // A relative target is resolved from the link's own folder; bus/pci/devices lies three levels
    // below the root, hence three steps up before `rel`.
    EXPECT_EQ(::symlink(("../../../" + rel).c_str(), link.c_str()), 0);
  }

  testkit::TempDir dir_;
};

const std::string kGPU = "0000:03:00.0";
const std::string kPort = "0000:00:01.0";
// Uses kPort and kGPU, so it must stay below them: constants in one source file are initialised in
// order. LinkCases relies on the port being first and the GPU last.
const std::vector<std::string> kChain = {kPort, "0000:01:00.0", "0000:02:01.0", kGPU};
const LinkFiles kGen5x16 = {"32.0 GT/s PCIe", "16", "32.0 GT/s PCIe", "16"};
// Differs from kGen5x16 in all four values, so a result shows which function was read.
const LinkFiles kGPUMisreport = {"2.5 GT/s PCIe", "1", "2.5 GT/s PCIe", "1"};

TEST(PCIeSysfs, TreeIsMadeOfRealLinks) {
  SysfsTree t;
  const std::string gpu_rel = t.AddChain("0000", kChain);
  std::string link = t.root() + "/bus/pci/devices/" + kGPU;
  char buf[512];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "../../../" + gpu_rel);
  EXPECT_EQ(resolveRootPort(t.root(), kGPU), kPort);
  EXPECT_EQ(resolveRootPort(t.root(), kPort), kPort);  // a root port is its own
  EXPECT_EQ(resolveRootPort(t.root(), "0000:09:00.0"), "");
}

// One card at 0000:03:00.0, listed by JSON discovery, over a sysfs tree.
TEST(GatherPCIe, LinkCases) {
  struct Case {
    std::string why;
    std::string domain;  // of the tree; the card's address follows it
    LinkFiles port, gpu;
    PCIeDevice want;
    std::vector<std::string> warnings;
  };
  // Discovery gives no device id and sysfs has no "device" file: the id in
  // the name makes the card a B70.
  const std::string b70 = "Intel(R) Graphics [0xe223]";
  // Fills in what the rows share: id "0", the name, an empty device id and IsB70 true. The
  // arguments follow PCIeDevice's field order, which the braces depend on.
  auto dev = [&](std::string bdf, std::string port, std::string speed, std::string width,
                 std::string max_speed, std::string max_width, bool from_port, PCIeVerdict v) {
    return PCIeDevice{"0",   b70,   bdf,       "",        true,      port,
                      speed, width, max_speed, max_width, from_port, v};
  };
  // The choice of source hangs on the speed. A port with a width but no speed still counts as
  // lacking one, and a port printing "Unknown" counts as having one, because the comparison is
  // with the exact text "unknown". When the source changes, the maximum changes with it, as the
  // port without link files shows: 2.5 GT/s for both.
  const Case cases[] = {
      {"root port at Gen5 wins over a GPU function at 2.5 GT/s",
       "0000",
       kGen5x16,
       kGPUMisreport,
       dev(kGPU, kPort, "32.0 GT/s PCIe", "16", "32.0 GT/s PCIe", "16", true, kPCIeGen5),
       {}},
      {"root port at Gen4 with a lower maximum",
       "0000",
       {"16.0 GT/s PCIe", "8", "32.0 GT/s PCIe", "16"},
       kGPUMisreport,
       dev(kGPU, kPort, "16.0 GT/s PCIe", "8", "32.0 GT/s PCIe", "16", true, kPCIeGen4),
       {}},
      {"root port at Gen3",
       "0000",
       {"8.0 GT/s PCIe", "16", std::nullopt, std::nullopt},
       {},
       dev(kGPU, kPort, "8.0 GT/s PCIe", "16", "unknown", "unknown", true, kPCIeGen3OrLower),
       {}},
      {"root port without link files: the GPU function's link and maximum",
       "0000",
       {},
       kGPUMisreport,
       dev(kGPU, kPort, "2.5 GT/s PCIe", "1", "2.5 GT/s PCIe", "1", false, kPCIeGen3OrLower),
       {"card 0: root-port link files missing; showing GPU-function link (may misreport)"}},
      {"neither has link files: unknown, still the root port's, no warning",
       "0000",
       {},
       {},
       dev(kGPU, kPort, "unknown", "unknown", "unknown", "unknown", true, kPCIeUnknown),
       {}},
      {"root port with only a width: no speed anywhere keeps the root port's width",
       "0000",
       {std::nullopt, "16", std::nullopt, "16"},
       {},
       dev(kGPU, kPort, "unknown", "16", "unknown", "16", true, kPCIeUnknown),
       {}},
      {"a speed word other than the exact unknown: no fallback",
       "0000",
       {"Unknown", "16", "32.0 GT/s PCIe", "16"},
       kGPUMisreport,
       dev(kGPU, kPort, "Unknown", "16", "32.0 GT/s PCIe", "16", true, kPCIeUnknown),
       {}},
      {"an empty speed file reads unknown and falls back",
       "0000",
       {"", "", "", ""},
       kGPUMisreport,
       dev(kGPU, kPort, "2.5 GT/s PCIe", "1", "2.5 GT/s PCIe", "1", false, kPCIeGen3OrLower),
       {"card 0: root-port link files missing; showing GPU-function link (may misreport)"}},
      {"outside domain 0000: the GPU function's link, unresolved",
       "0001",
       kGen5x16,
       kGPUMisreport,
       dev("0001:03:00.0", "", "2.5 GT/s PCIe", "1", "2.5 GT/s PCIe", "1", false, kPCIeGen3OrLower),
       {"card 0: PCIe root port unresolved from sysfs; showing GPU-function link (may "
        "misreport)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    SysfsTree t;
    std::vector<std::string> chain;
    // substr(4) drops the domain from the address: with domain 0001, "0000:03:00.0" becomes
    // "0001:03:00.0".
    for (const auto& a : kChain) chain.push_back(c.domain + a.substr(4));
    t.AddChain(c.domain, chain);
    t.SetLink(chain.front(), c.port);
    t.SetLink(chain.back(), c.gpu);
    ScriptedRunner runner;
    runner.Answer("xpu-smi discovery -j", DiscoveryJSON(CardJSON(0, chain.back(), "", b70)));
    PCIeStatus st = gatherPCIe(Ctx(), runner, t.root());
    EXPECT_TRUE(st.Success);
    EXPECT_EQ(st.Err, "");
    EXPECT_EQ(st.Command, "xpu-smi discovery -j");
    EXPECT_EQ(st.Duration, 5ms);
    ASSERT_EQ(st.Devices.size(), 1u);
    EXPECT_EQ(st.Devices[0], c.want);
    EXPECT_EQ(st.Warnings, c.warnings);
  }
}

TEST(GatherPCIe, CardsWithoutAddressOrSysfsEntry) {
  SysfsTree t;
  t.AddChain("0000", kChain);
  t.SetLink(kPort, kGen5x16);
  t.SetDeviceID(kGPU, "0xE223");
  ScriptedRunner runner;
  // Card 0 has no address; card 1 has no device id (sysfs gives it); card 2
  // names an address sysfs does not know.
  runner.Answer("xpu-smi discovery -j",
                DiscoveryJSON(R"({"device_id":0,"device_name":"","pci_bdf_address":"",)"
                              R"("pci_device_id":""},)" +
                              CardJSON(1, "03:00.0", "", "Intel(R) Graphics") + "," +
                              CardJSON(2, "0000:09:00.0", "0x56a0", "Intel(R) Arc(TM) A770")));
  PCIeStatus st = gatherPCIe(Ctx(), runner, t.root());
  ASSERT_EQ(st.Devices.size(), 3u);
  // The maximum fields are empty here because nothing was read for a card without an address; card
  // 2 below has "unknown" because its files were tried.
  EXPECT_EQ(st.Devices[0], (PCIeDevice{"0", "unknown", "unknown", "", false, "", "unknown",
                                       "unknown", "", "", false, kPCIeUnknown}));
  // The short address 03:00.0 gains domain 0000 before it is used in a sysfs path. The name
  // carries no bracketed id, so IsB70 rests on 0xE223 from sysfs, normalised to e223.
  EXPECT_EQ(st.Devices[1],
            (PCIeDevice{"1", "Intel(R) Graphics", kGPU, "e223", true, kPort, "32.0 GT/s PCIe", "16",
                        "32.0 GT/s PCIe", "16", true, kPCIeGen5}));
  EXPECT_EQ(st.Devices[2],
            (PCIeDevice{"2", "Intel(R) Arc(TM) A770", "0000:09:00.0", "56a0", false, "", "unknown",
                        "unknown", "unknown", "unknown", false, kPCIeUnknown}));
  EXPECT_EQ(st.Warnings,
            (std::vector<std::string>{
                "card 0: no BDF reported; cannot resolve PCIe link",
                "card 2: PCIe root port unresolved from sysfs; showing GPU-function link (may "
                "misreport)"}));
}

// Success means that discovery answered, not that a card was found or its link read: an empty list
// and an unresolved port both leave it true, with a warning.
TEST(GatherPCIe, DiscoveryOutcomes) {
  struct Case {
    std::string why;
    std::function<void(ScriptedRunner&)> script;
    bool success;
    std::string command;
    std::string err;
    size_t devices;
    std::vector<std::string> warnings;
  };
  const std::string table =
      "+-----------+------------------------------+\n"
      "| Device ID | Device Information           |\n"
      "+-----------+------------------------------+\n"
      "| 0         | Device Name: Intel(R) Arc(TM) Pro B70 [0xe223] |\n"
      "|           | PCI BDF Address: 0000:03:00.0 |\n"
      "+-----------+------------------------------+\n";
  // Command and Err come from the run that decided. A usable -j answer decides even with no card;
  // a failed or unusable one hands over to the table run, whose result then stands, failure
  // included.
  const Case cases[] = {
      {"no card listed",
       [](ScriptedRunner& r) { r.Answer("xpu-smi discovery -j", R"({"device_list":[]})"); },
       true,
       "xpu-smi discovery -j",
       "",
       0,
       {"no XPUs reported by xpu-smi discovery"}},
      {"-j rejected: the table run decides",
       [&](ScriptedRunner& r) {
         r.Answer("xpu-smi discovery -j", "", false);
         r.Answer("xpu-smi discovery", table);
       },
       true,
       "xpu-smi discovery",
       "",
       1,
       {"card 0: PCIe root port unresolved from sysfs; showing GPU-function link (may "
        "misreport)"}},
      {"JSON without device_list: the table run decides",
       [&](ScriptedRunner& r) {
         r.Answer("xpu-smi discovery -j", R"({"devices":[]})");
         r.Answer("xpu-smi discovery", table);
       },
       true,
       "xpu-smi discovery",
       "",
       1,
       {"card 0: PCIe root port unresolved from sysfs; showing GPU-function link (may "
        "misreport)"}},
      {"xpu-smi missing",
       [](ScriptedRunner&) {},
       false,
       "xpu-smi discovery",
       "xpu-smi not found on PATH",
       0,
       {}},
      {"both runs fail: the table run's error",
       [](ScriptedRunner& r) {
         r.Answer("xpu-smi discovery -j", "", false, "xpu-smi exited with status 2");
         r.Answer("xpu-smi discovery", "", false, "xpu-smi timed out after 32s");
       },
       false,
       "xpu-smi discovery",
       "xpu-smi timed out after 32s",
       0,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // An empty folder as sysfs root: no address resolves, so a listed card takes the path through
    // its own, absent link files.
    testkit::TempDir empty;
    ScriptedRunner runner;
    c.script(runner);
    PCIeStatus st = gatherPCIe(Ctx(), runner, empty.path());
    EXPECT_EQ(st.Success, c.success);
    EXPECT_EQ(st.Command, c.command);
    EXPECT_EQ(st.Err, c.err);
    EXPECT_EQ(st.Devices.size(), c.devices);
    EXPECT_EQ(st.Warnings, c.warnings);
  }
}

TEST(DiscoverDevices, JSONCardIsNormalised) {
  ScriptedRunner runner;
  runner.Answer("xpu-smi discovery -j",
                DiscoveryJSON(CardJSON(3, " 03:00.0 ", "0xE223", "  Intel(R) Arc(TM) Pro B70  ")));
  DeviceDiscovery d = discoverDevices(Ctx(), runner);
  EXPECT_EQ(d.Err, "");
  EXPECT_EQ(d.Command, "xpu-smi discovery -j");
  ASSERT_EQ(d.Devices.size(), 1u);
  EXPECT_EQ(d.Devices[0], (Device{"3", "Intel(R) Arc(TM) Pro B70", "0000:03:00.0", "e223"}));
  EXPECT_TRUE(isB70(d.Devices[0].PCIDeviceID, d.Devices[0].Name));
  // A usable -j answer must not be followed by a table run.
  EXPECT_EQ(runner.asked, std::vector<std::string>{"xpu-smi discovery -j"});
}

TEST(DiscoverDevices, FailedTableWithoutErrorText) {
  // A runner that reports failure without a text: standard error, else a fixed text.
  for (const std::string& stderr_text : {std::string("  device busy \n"), std::string()}) {
    ScriptedRunner runner;
    CommandResult r;
    r.Command = "xpu-smi discovery";
    r.ExitCode = 1;
    r.Stderr = stderr_text;
    // Set directly, since Answer would fill in an error text. The -j run has no answer and fails
    // too, so the table run decides.
    runner.answers["xpu-smi discovery"] = r;
    DeviceDiscovery d = discoverDevices(Ctx(), runner);
    EXPECT_EQ(d.Err, stderr_text.empty() ? "xpu-smi discovery failed" : "device busy");
    EXPECT_EQ(d.Devices.size(), 0u);
  }
}

TEST(ParseDiscoveryJSON, Shapes) {
  struct Case {
    std::string why;
    std::string text;
    // nullopt means the text is no usable answer, which is what sends discovery to the table run;
    // an empty list is a valid answer.
    std::optional<std::vector<Device>> want;
  };
  // A missing member is tolerated and a member of the wrong type is not: {} gives id 0 and empty
  // texts, while an id of "0" or 1.5 refuses the whole text. A null element is read like {}.
  const Case cases[] = {
      {"empty list", R"({"device_list":[]})", std::vector<Device>{}},
      {"missing members are zero values", R"({"device_list":[{}]})",
       std::vector<Device>{{"0", "", "", ""}}},
      {"null element", R"({"device_list":[null]})", std::vector<Device>{{"0", "", "", ""}}},
      {"other members ignored",
       R"({"x":1,"device_list":[{"device_id":1,"pci_bdf_address":"0000:0A:00.0","uuid":"u"}]})",
       std::vector<Device>{{"1", "", "0000:0a:00.0", ""}}},
      {"no device_list", R"({"devices":[]})", std::nullopt},
      {"null device_list", R"({"device_list":null})", std::nullopt},
      {"device_list not a list", R"({"device_list":{}})", std::nullopt},
      {"device id as text", R"({"device_list":[{"device_id":"0"}]})", std::nullopt},
      {"device id as a fraction", R"({"device_list":[{"device_id":1.5}]})", std::nullopt},
      {"name as a number", R"({"device_list":[{"device_id":0,"device_name":5}]})", std::nullopt},
      {"element not an object", R"({"device_list":[3]})", std::nullopt},
      {"not JSON", "No device discovered", std::nullopt},
      {"top level a list", "[]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(parseDiscoveryJSON(c.text), c.want);
  }
}

TEST(ParseDiscoveryTable, Blocks) {
  // A number in the first cell starts a card, and the rows with a blank first cell add to it. The
  // heading is no number, so it starts none. Card 0 has two name lines and the first is kept, card
  // 1 has a row ending in \r\n, and card 12 has two digits and no name.
  const std::string text =
      "+-----------+--------------------------------------------------------+\n"
      "| Device ID | Device Information                                     |\n"
      "+-----------+--------------------------------------------------------+\n"
      "| 0         | Device Name: Intel(R) Arc(TM) Pro B70 Graphics         |\n"
      "|           | Vendor Name: Intel(R) Corporation                      |\n"
      "|           | PCI BDF Address: 03:00.0                               |\n"
      "|           | PCI Device ID: 0xE223                                  |\n"
      "|           | Device Name: second name line is ignored               |\n"
      "+-----------+--------------------------------------------------------+\n"
      "| 1         | Device Name: Intel(R) Graphics [0xe223]                |\n"
      "|           | PCI BDF Address: 0000:83:00.0                          |\r\n"
      "| 12        | PCI BDF Address: 0000:84:00.0                          |\n"
      "+-----------+--------------------------------------------------------+\n";
  const std::vector<Device> want = {
      {"0", "Intel(R) Arc(TM) Pro B70 Graphics", "0000:03:00.0", "e223"},
      {"1", "Intel(R) Graphics [0xe223]", "0000:83:00.0", ""},
      {"12", "", "0000:84:00.0", ""},
  };
  EXPECT_EQ(parseDiscoveryTable(text), want);
  // A field row with no card before it is dropped, as is a line without cells.
  EXPECT_EQ(parseDiscoveryTable("| | Device Name: before any card |\nno cells\n"),
            std::vector<Device>{});
}

TEST(PCIeHelpers, Table) {
  struct Norm {
    std::string in, bdf, hex;
  };
  // Each input goes through both functions. Just one 0x is removed: "0x0xE2" becomes "0xe2", not
  // "e2"; the upper-case prefix in "0X1" goes as well. The domain is added to the short address
  // form, while the texts without a colon gain none.
  const Norm norms[] = {
      {" 03:00.0 ", "0000:03:00.0", "03:00.0"},
      {"0000:0A:00.0", "0000:0a:00.0", "0000:0a:00.0"},
      {"", "", ""},
      {"0xE223", "0xe223", "e223"},
      {"0x0xE2", "0x0xe2", "0xe2"},
      {"0X1", "0x1", "1"},
  };
  for (const auto& n : norms) {
    EXPECT_EQ(normalizeBDF(n.in), n.bdf) << n.in;
    EXPECT_EQ(normalizeHexID(n.in), n.hex) << n.in;
  }
  struct B70 {
    std::string id, name;
    bool want;
  };
  const B70 b70s[] = {
      {"e223", "", true},
      {"", "Intel(R) Graphics [0xE223]", true},
      {"56a0", "Intel(R) Graphics [0xe223]", false},  // the device id wins over the name
      {"", "Intel(R) Graphics [0xe223", false},
      {"", "Intel(R) Graphics", false},
      {"", "", false},
  };
  for (const auto& b : b70s) EXPECT_EQ(isB70(b.id, b.name), b.want) << b.id << "/" << b.name;
  EXPECT_EQ(bracketID("x [0xAB] [0xcd]"), "ab");
  EXPECT_EQ(bracketID("x [0x]"), "");
  struct Speed {
    std::string text;
    PCIeVerdict want;
  };
  // 64.0 holds none of the tested speeds, so it is graded unknown and not rounded down to Gen5.
  const Speed speeds[] = {
      {"32.0 GT/s PCIe", kPCIeGen5},       {"16.0 GT/s PCIe", kPCIeGen4},
      {"8.0 GT/s PCIe", kPCIeGen3OrLower}, {"5.0 GT/s PCIe", kPCIeGen3OrLower},
      {"2.5 GT/s PCIe", kPCIeGen3OrLower}, {"unknown", kPCIeUnknown},
      {"64.0 GT/s PCIe", kPCIeUnknown},    {"Unknown", kPCIeUnknown},
  };
  for (const auto& s : speeds) EXPECT_EQ(classifyLink(s.text), s.want) << s.text;
  // Blanks inside the value stay and those around it go; without the colon there is no field.
  EXPECT_EQ(extractField(" Device Name: X  Y ", "Device Name"), "X  Y");
  EXPECT_EQ(extractField(" Device Name X", "Device Name"), "");
  EXPECT_TRUE(isAllDigits("012"));
  EXPECT_FALSE(isAllDigits(""));
  EXPECT_FALSE(isAllDigits("1a"));
}

TEST(ReadSysfsValue, MissingOrEmptyIsUnknown) {
  testkit::TempDir d;
  d.Write("speed", "  16.0 GT/s PCIe \n");
  d.Write("empty", "\n");
  EXPECT_EQ(readSysfsValue(d.Path("speed")), "16.0 GT/s PCIe");
  EXPECT_EQ(readSysfsValue(d.Path("empty")), "unknown");
  EXPECT_EQ(readSysfsValue(d.Path("absent")), "unknown");
  EXPECT_EQ(readSysfsValue(d.path()), "unknown");  // a folder cannot be read as a file
}

}  // namespace pcie_test
}  // namespace
}  // namespace varnex::probe
