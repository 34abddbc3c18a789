/*
 * Checks the port probe from three sides: whole lookups over made-up /proc trees, one lookup of a
 * real socket opened by the test process, and direct calls to the decoding steps. FakeProc lays
 * out the tables and process folders, while Row and KernelHex6 produce text in the kernel's
 * layout, so PortAt runs its normal path with only the root changed. Warnings are compared as well
 * as listeners, because the probe reports trouble only through them.
 */
#include "internal/probe/port.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::probe {
namespace {

// The leading blanks matter: parseProcNet has to trim them before it can recognise the heading by
// "sl".
const std::string kTcpHead =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";
const std::string kTcp6Head =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// One table row in the kernel's layout.
std::string Row(int sl, const std::string& local, const std::string& state,
                const std::string& inode) {
  // A colon at index 8 means an 8-digit IPv4 local address; otherwise the remote column gets the
  // 32 digits of IPv6.
  const std::string remote(local.find(':') == 8 ? "00000000:0000" : std::string(32, '0') + ":0000");
  return fmt::format(
      "  {:3}: {} {} {} 00000000:00000000 00:00000000 00000000     0        0 {} 1 "
      "0000000000000000 100 0 0 10 0\n",
      sl, local, remote, state, inode);
}

// The kernel's hex of a 16-byte address: four 32-bit words in host order.
std::string KernelHex6(const std::array<uint8_t, 16>& b) {
  std::string out;
  // The inverse of parseHexAddr6: words stay in order and the bytes of each are written last to
  // first, so ::1 ends in 01000000.
  for (int g = 0; g < 4; ++g) {
    for (int k = 3; k >= 0; --k) out += fmt::format("{:02X}", b[4 * g + k]);
  }
  return out;
}

std::array<uint8_t, 16> Net6(const char* text) {
  // A text that does not parse is recorded as a failure, and the test goes on with the returned
  // array.
  std::array<uint8_t, 16> b{};
  EXPECT_EQ(::inet_pton(AF_INET6, text, b.data()), 1) << text;
  return b;
}

// A fake /proc: socket tables and processes with descriptor links.
struct FakeProc {
  testkit::TempDir dir;
  std::string root() const { return dir.path(); }
  void Tcp(const std::string& text) const { dir.Write("net/tcp", text); }
  void Tcp6(const std::string& text) const { dir.Write("net/tcp6", text); }
  // Descriptors are numbered from 0 in the order of the links given. The link targets need not
  // exist: a dangling symlink to "socket:[4242]" is enough, since the scan reads only the link's
  // text.
  void Process(const std::string& pid, const std::string& comm, const std::string& cmdline,
               const std::vector<std::string>& links) const {
    dir.Write(pid + "/comm", comm + "\n");
    dir.Write(pid + "/cmdline", cmdline);
    dir.Mkdir(pid + "/fd");
    int fd = 0;
    for (const auto& l : links) {
      std::filesystem::create_symlink(l, dir.Path(pid + "/fd/" + std::to_string(fd++)));
    }
  }
};

// Covers row filtering and owner matching together. Port 1F40 is 8000 and 1F41 is 8001, so of the
// seven rows the 8001 one and the established one must drop out and five listeners remain.
TEST(Port, FixtureListenersAndOwners) {
  FakeProc proc;
  proc.Tcp(kTcpHead + Row(0, "0100007F:1F40", "0A", "4242") +  // 127.0.0.1:8000
           Row(1, "00000000:1F41", "0A", "5555") +             // another port
           Row(2, "0100007F:1F40", "01", "6666") +             // 8000, established
           Row(3, "00000000:1F40", "0a", "7777") +             // lower-case state
           Row(4, "0100007F:1F40", "0A", "0"));                // no inode
  proc.Tcp6(kTcp6Head + Row(0, std::string(32, '0') + ":1F40", "0A", "8888") +
            Row(1, KernelHex6(Net6("::1")) + ":1F40", "0A", "9999"));
  // The explicit length 28 keeps the embedded NULs and the final one. The pipe link carries the
  // same number as a wanted socket and must not count as holding it.
  proc.Process("10", "vllm", std::string("python3\0-m\0vllm.entrypoints\0", 28),
               {"/dev/null", "socket:[4242]", "pipe:[4242]", "socket:[8888]"});
  // Shares socket 4242 with process 10, to show that one owner is chosen, and alone holds 7777.
  proc.Process("9", "python3", "python3", {"socket:[4242]", "socket:[7777]"});
  proc.Process("300", "gone", "", {});
  // Without its fd folder the process cannot be listed, but the error is not a denial, so the
  // warnings stay empty.
  std::filesystem::remove_all(proc.dir.Path("300/fd"));  // ended while scanned
  // Neither "self" nor "12x" is a decimal name, so the scan passes over both folders.
  proc.dir.Write("self/comm", "not a process\n");
  proc.dir.Write("12x/comm", "not a process\n");

  PortResult r = PortAt(proc.root(), 8000);
  EXPECT_EQ(r.Port, 8000);
  EXPECT_TRUE(r.Found);
  EXPECT_EQ(r.Warnings, std::vector<std::string>{});
  const std::vector<Listener> want = {
      // "10" sorts before "9": the first holder in name order owns the socket.
      {"tcp", "127.0.0.1", 8000, 4242, 10, "vllm", "python3 -m vllm.entrypoints"},
      {"tcp", "0.0.0.0", 8000, 7777, 9, "python3", "python3"},
      {"tcp", "127.0.0.1", 8000, 0, 0, "", ""},
      {"tcp6", "::", 8000, 8888, 10, "vllm", "python3 -m vllm.entrypoints"},
      {"tcp6", "::1", 8000, 9999, 0, "", ""},
  };
  EXPECT_EQ(r.Listeners, want);
}

// Splits one captured text into its two tables and looks up a port found in the first, one found
// in both and one found in the second.
TEST(Port, CapturedTables) {
  // The real layout, both tables as one machine printed them.
  auto text = sys::ReadFile(testkit::TestdataPath("captured/proc-net-tcp.txt"));
  ASSERT_TRUE(text.ok());
  auto lines = sys::Split(*text, "\n");
  std::string tcp, tcp6;
  int headings = 0;
  for (const auto& l : lines) {
    if (l.starts_with("#")) continue;
    // Counting before the append sends the second heading itself to tcp6, so each table starts
    // with its own heading.
    if (sys::TrimSpace(l).starts_with("sl")) ++headings;
    (headings <= 1 ? tcp : tcp6) += l + "\n";
  }
  FakeProc proc;
  proc.Tcp(tcp);
  proc.Tcp6(tcp6);
  PortResult v4 = PortAt(proc.root(), 46711);
  ASSERT_EQ(v4.Listeners.size(), 1u);
  EXPECT_EQ(v4.Listeners[0].Address, "127.0.0.1");
  EXPECT_EQ(v4.Listeners[0].Inode, 62067u);
  PortResult both = PortAt(proc.root(), 8000);
  ASSERT_EQ(both.Listeners.size(), 2u);
  EXPECT_EQ(both.Listeners[0].Protocol, "tcp");
  EXPECT_EQ(both.Listeners[0].Address, "0.0.0.0");
  EXPECT_EQ(both.Listeners[1].Protocol, "tcp6");
  EXPECT_EQ(both.Listeners[1].Address, "::");
  PortResult v6 = PortAt(proc.root(), 47913);
  ASSERT_EQ(v6.Listeners.size(), 1u);
  EXPECT_EQ(v6.Listeners[0].Inode, 62068u);
  // No process holds these sockets in the fake tree: found, no owner.
  EXPECT_EQ(v6.Listeners[0].PID, 0);
  // A scan that finds no owner is an ordinary outcome and adds no warning.
  EXPECT_EQ(v6.Warnings, std::vector<std::string>{});
}

// The only row listens on 1F41, which is 8001, one above the port asked for.
TEST(Port, NothingListening) {
  FakeProc proc;
  proc.Tcp(kTcpHead + Row(0, "0100007F:1F41", "0A", "1"));
  // Without listeners no process is looked at: a broken process entry
  // would otherwise be visited.
  PortResult r = PortAt(proc.root(), 8000);
  EXPECT_FALSE(r.Found);
  EXPECT_TRUE(r.Listeners.empty());
  EXPECT_EQ(r.Warnings, std::vector<std::string>{});
}

// Each malformed row breaks a different check in parseProcNet, and the last row shows that
// decoding carries on after them. The line of repeated "sl" words has enough fields and is not the
// first line, so it is dropped for its missing colon and not as a heading.
TEST(Port, BadInputIsARecordNeverACrash) {
  FakeProc proc;
  const std::string garbage =
      kTcpHead +
      "   0: 0100007F:1F40 00000000:0000 0A 00000000:00000000 00:00000000\n"  // truncated
      "   1: 0100007F1F40 00000000:0000 0A 0 0 0 0 0 1 1 0 0\n"               // no colon
      "   2: 01007F:1F40 00000000:0000 0A 0 0 0 0 0 1 1 0 0\n"                // 6 hex digits
      "   3: ZZ00007F:1F40 00000000:0000 0A 0 0 0 0 0 1 1 0 0\n"              // not hex
      "   4: 0100007F:1F4G 00000000:0000 0A 0 0 0 0 0 1 1 0 0\n"              // port not hex
      "   5: 0100007F:11F400000 00000000:0000 0A 0 0 0 0 0 1 1 0 0\n"         // port over 32 bits
      "   6: 0100007F: 00000000:0000 0A 0 0 0 0 0 1 1 0 0\n"                  // empty port
      "   7: 0100007F:1F40 00000000:0000 0A 0 0 0 0 0 -5 1 0 0\n"             // inode signed
      "   8: 0100007F:1F40 00000000:0000 0A 0 0 0 0 0 99999999999999999999 1\n"  // inode over 64
                                                                                 // bits
      "   9: 0100007F:+1F40 00000000:0000 0A 0 0 0 0 0 1 1 0 0\n"                // sign
      "\n" +
      std::string("\xff\xfe\0garbage\n", 11) + "sl sl sl sl sl sl sl sl sl sl sl\n" +
      Row(10, "0100007F:1F40", "0A", "4242");  // the one good row survives
  proc.Tcp(garbage);
  // Three malformed links come before the good one, so a bad link must not end the search through
  // a process. The empty name is written as a bare newline and trims to "".
  proc.Process("1", "", "", {"socket:[]", "socket:[abc]", "socket:[4242", "socket:[4242]"});
  PortResult r = PortAt(proc.root(), 8000);
  ASSERT_EQ(r.Listeners.size(), 1u);
  EXPECT_EQ(r.Listeners[0].Inode, 4242u);
  EXPECT_EQ(r.Listeners[0].PID, 1);
  EXPECT_EQ(r.Listeners[0].Process, "");
  EXPECT_EQ(r.Warnings, std::vector<std::string>{});

  // Tables that cannot be read are warnings; a missing tcp6 table is none.
  FakeProc broken;
  // Reading a directory fails with an error other than ENOENT, so it is reported, while the absent
  // tcp6 table stays silent. That leaves exactly one warning.
  broken.dir.Mkdir("net/tcp");  // a directory: opens, then fails to read
  PortResult b = PortAt(broken.root(), 8000);
  EXPECT_FALSE(b.Found);
  ASSERT_EQ(b.Warnings.size(), 1u);
  EXPECT_TRUE(b.Warnings[0].starts_with("cannot read " + broken.root() + "/net/tcp: "))
      << b.Warnings[0];

  // An empty table, and a root holding nothing at all.
  FakeProc empty;
  empty.Tcp("");
  EXPECT_EQ(PortAt(empty.root(), 8000), (PortResult{8000, false, {}, {}}));
  // Both tables are missing, which is silent, and with no listeners scanProcs never runs to
  // complain about the root.
  EXPECT_EQ(PortAt("/nonexistent/varnex-proc", 8000), (PortResult{8000, false, {}, {}}));
}

// Calls the scan directly, because PortAt would not reach it for a root without tables.
TEST(Port, OwnerScanWarnings) {
  std::vector<std::string> warnings;
  auto procs = scanProcs("/nonexistent/varnex-proc", &warnings);
  EXPECT_TRUE(procs.empty());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "cannot read /nonexistent/varnex-proc: open /nonexistent/varnex-proc: no such file or "
            "directory");
}

TEST(Port, DeniedDescriptorsAreCountedOnce) {
  // Root ignores the permission bits, so the folders closed below would still be listed and no
  // denial would occur.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every descriptor folder";
  FakeProc proc;
  proc.Tcp(kTcpHead + Row(0, "0100007F:1F40", "0A", "4242"));
  proc.Process("20", "vllm", "vllm", {"socket:[4242]"});
  proc.Process("21", "other", "other", {});
  // This folder stays readable, so the count must be 2 and not 3.
  proc.Process("22", "other", "other", {});
  ::chmod(proc.dir.Path("20/fd").c_str(), 0);
  ::chmod(proc.dir.Path("21/fd").c_str(), 0);
  PortResult r = PortAt(proc.root(), 8000);
  ASSERT_EQ(r.Listeners.size(), 1u);
  // The holder of inode 4242 is among the denied processes, so the listener is still reported,
  // just without an owner.
  EXPECT_EQ(r.Listeners[0].PID, 0);
  EXPECT_EQ(r.Warnings,
            std::vector<std::string>{"could not inspect 2 process(es) (permission denied); some "
                                     "port owners may be unresolved — run with more privileges "
                                     "to see them"});
}

// A listening socket of this test process; -1 when the family is missing.
struct OwnSocket {
  // Holds the descriptor for the object's lifetime, since the socket must still be listening while
  // Port reads /proc.
  int fd = -1;
  int port = 0;
  explicit OwnSocket(int family) {
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // Zeroing leaves the port at 0, which asks the kernel to pick a free one; getsockname below
    // tells which it chose.
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 4) != 0) {
      ::close(fd);
      // Marks the socket as absent for the caller and stops the destructor from closing the
      // descriptor a second time.
      fd = -1;
      return;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    // The port arrives in network byte order, while Port expects a host-order number.
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  }
  ~OwnSocket() {
    if (fd >= 0) ::close(fd);
  }
};

// Runs the probe against the real /proc, where the expected owner is known: this process itself.
TEST(Port, FindsOwnSocket) {
  const std::string comm(sys::TrimSpace(sys::ReadFile("/proc/self/comm").value_or("")));
  // The program as it was started: the first word of its own command line.
  const std::string self = sys::ReadFile("/proc/self/cmdline").value_or("").c_str();
  ASSERT_FALSE(self.empty());
  struct Case {
    const char* name;
    int family;
    std::string protocol, address;
  };
  const Case cases[] = {
      {"IPv4", AF_INET, "tcp", "127.0.0.1"},
      {"IPv6", AF_INET6, "tcp6", "::1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that each family's socket is closed before the next case opens
    // its own.
    OwnSocket sock(c.family);
    if (sock.fd < 0) {
      // Only IPv6 may be missing on a host. Without an IPv4 loopback socket the test fails instead
      // of passing with nothing checked.
      ASSERT_EQ(c.family, AF_INET6) << "cannot listen on IPv4 loopback";
      std::cout << "this host has no IPv6 loopback; IPv6 case not run\n";
      continue;
    }
    PortResult r = Port(sock.port);
    EXPECT_TRUE(r.Found);
    ASSERT_EQ(r.Listeners.size(), 1u);
    const Listener& l = r.Listeners[0];
    EXPECT_EQ(l.Protocol, c.protocol);
    EXPECT_EQ(l.Address, c.address);
    EXPECT_EQ(l.Port, sock.port);
    EXPECT_NE(l.Inode, 0u);
    EXPECT_EQ(l.PID, ::getpid());
    EXPECT_EQ(l.Process, comm);
    // A substring check is enough, because the arguments that follow depend on how the test was
    // started.
    EXPECT_NE(l.Cmdline.find(self), std::string::npos) << l.Cmdline;
  }
}

TEST(Port, HexAddresses) {
  struct Case {
    std::string hex;
    std::string text;  // "" for an error
  };
  // The IPv6 cases pin the shortening rules: a single zero group stays "0", the first of two equal
  // runs is shortened, and a longer later run beats an earlier one. ::102:304 lacks the ffff group
  // of a mapped address, so it is not dotted. Among the errors, 7, 9 and 0 digits fail on width,
  // while ZZ00007F and the 32-character text ending in G pass the width check and fail on their
  // digits.
  const Case cases[] = {
      {"0100007F", "127.0.0.1"},
      {"00000000", "0.0.0.0"},
      {"0101A8C0", "192.168.1.1"},
      {"0101a8c0", "192.168.1.1"},
      {std::string(32, '0'), "::"},
      {KernelHex6(Net6("::1")), "::1"},
      {"0000000000000000FFFF00000100007F", "127.0.0.1"},
      {KernelHex6(Net6("fe80::1")), "fe80::1"},
      {KernelHex6(Net6("2001:db8::8:800:200c:417a")), "2001:db8::8:800:200c:417a"},
      {KernelHex6(Net6("2001:db8:0:1:1:1:1:1")), "2001:db8:0:1:1:1:1:1"},
      {KernelHex6(Net6("1:0:0:1:0:0:1:1")), "1::1:0:0:1:1"},
      {KernelHex6(Net6("1:0:0:1:0:0:0:1")), "1:0:0:1::1"},
      {KernelHex6(Net6("::102:304")), "::102:304"},
      {KernelHex6(Net6("1::")), "1::"},
      {"0100007", ""},
      {"0100007F0", ""},
      {"", ""},
      {"ZZ00007F", ""},
      {std::string(31, '0') + "G", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    auto r = parseHexAddr(c.hex);
    // An empty expected text stands for an error, so success must coincide with a non-empty one.
    EXPECT_EQ(r.ok(), !c.text.empty());
    if (r.ok()) {
      EXPECT_EQ(*r, c.text);
    }
  }
}

TEST(Port, SocketInodesAndCmdlines) {
  EXPECT_EQ(socketInode("socket:[4242]"), 4242u);
  // The largest 64-bit value is accepted; the list below holds the next number up, which overflows
  // and must give nullopt.
  EXPECT_EQ(socketInode("socket:[18446744073709551615]"), 18446744073709551615u);
  for (const char* bad : {"socket:[]", "socket:[-1]", "socket:[1x]", "pipe:[4242]", "socket:4242",
                          "/dev/null", "socket:[18446744073709551616]", "anon_inode:[eventfd]"}) {
    EXPECT_EQ(socketInode(bad), std::nullopt) << bad;
  }
  testkit::TempDir dir;
  struct Case {
    std::string raw, want;
  };
  // Shows what joining keeps and loses: trailing NULs add no blanks, and a blank inside an
  // argument looks the same as one between arguments, so "a b" and "c" give "a b c". The lengths
  // are spelled out to keep the NULs in the strings.
  const Case cases[] = {
      {std::string("python3\0-m\0vllm\0\0\0", 18), "python3 -m vllm"},
      {std::string("a b\0c\0", 6), "a b c"},
      {std::string("\0\0", 2), ""},
      {"", ""},
      {"  vllm serve  ", "vllm serve"},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same file, and both entry points must then agree on it.
    dir.Write("1/cmdline", c.raw);
    EXPECT_EQ(readCmdlineAt(dir.Path("1")), c.want);
    EXPECT_EQ(readCmdline(dir.path(), 1), c.want);
  }
  // There is no folder for PID 2, so the failed read gives an empty string.
  EXPECT_EQ(readCmdline(dir.path(), 2), "");
  dir.Write("1/comm", "  vllm \n");
  EXPECT_EQ(readProcString(dir.path(), 1, "comm"), "vllm");
  EXPECT_EQ(readProcString(dir.path(), 1, "missing"), "");
}

}  // namespace
}  // namespace varnex::probe
