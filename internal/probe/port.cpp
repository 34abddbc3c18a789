/*
 * Finds the TCP sockets listening on a port, and the processes holding them, by reading text under
 * a /proc tree. PortAt drives the work: readProcNet decodes the socket tables, rows in state 0A on
 * the wanted port become listeners, and their inodes form the wanted set. scanProcs then gathers
 * each readable process's descriptor links and resolveInodes matches them against that set, so the
 * inode is the key joining both halves. Nothing is kept between calls; read problems end up in the
 * result's warnings.
 */
#include "internal/probe/port.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>

#include "internal/probe/procfs.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::probe {
namespace {

// The empty string is refused here, which is why an empty port or address fails in both callers.
bool IsHex(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

template <typename T>
std::optional<T> ParseUnsigned(std::string_view s, int base) {
  // Digits only: no sign, no prefix, nothing after the number.
  if (base == 16 ? !IsHex(s) : !IsDecimal(s)) return std::nullopt;
  // from_chars reports a value too large for T as an error, so the digits "11F400000" do not fit a
  // uint32_t and give nullopt instead of a wrapped number.
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::vector<uint8_t>> DecodeHex(std::string_view hex) {
  if (hex.size() % 2 != 0 || !IsHex(hex)) return std::nullopt;
  std::vector<uint8_t> out(hex.size() / 2);
  // The conversion result can be ignored: IsHex has vetted every character, and two hex digits are
  // at most 0xFF, which fits the byte.
  for (size_t i = 0; i < out.size(); ++i) {
    std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, out[i], 16);
  }
  return out;
}

std::string Dotted(const uint8_t* b) { return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]); }

// The standard text of a 16-byte address: dotted for an IPv4-mapped address,
// otherwise RFC 5952 (lower-case hex, the longest run of two or more zero
// groups, the first such run on a tie, written as "::").
std::string FormatIPv6(const uint8_t* b) {
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(b, b + 12, kMapped)) return Dotted(b + 12);
  uint16_t w[8];
  // Groups are big-endian: bytes 0x20 0x01 become 0x2001.
  for (int i = 0; i < 8; ++i) w[i] = static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (w[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && w[j] == 0) ++j;
    // The strict comparison keeps the first of two equal runs. In 1:0:0:1:0:0:1:1 both runs have
    // length 2, so best stays 1 and the text becomes 1::1:0:0:1:1. A lone zero group never
    // qualifies.
    if (j - i > best_len && j - i >= 2) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // Steps to the last group of the run; the loop's own increment then leaves it.
      i += best_len - 1;
      continue;
    }
    // No separator is added straight after "::", which already ends in a colon.
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", w[i]);
  }
  return out;
}

}  // namespace

sys::Result<std::string> parseHexAddr4(std::string_view hex) {
  auto bytes = DecodeHex(hex);
  if (!bytes || bytes->size() != 4)
    return sys::Error(fmt::format("bad IPv4 address {}", sys::Quote(hex)));
  // The kernel prints the 32-bit value in host (little-endian) order.
  const uint8_t b[4] = {(*bytes)[3], (*bytes)[2], (*bytes)[1], (*bytes)[0]};
  return Dotted(b);
}

sys::Result<std::string> parseHexAddr6(std::string_view hex) {
  auto bytes = DecodeHex(hex);
  if (!bytes || bytes->size() != 16)
    return sys::Error(fmt::format("bad IPv6 address {}", sys::Quote(hex)));
  // Four 32-bit words, each printed in host (little-endian) order.
  uint8_t b[16];
  // Bytes are reversed inside each word while the words keep their places: a last word printed as
  // 01000000 becomes 00 00 00 01, the tail of ::1.
  for (int g = 0; g < 4; ++g) {
    for (int k = 0; k < 4; ++k) b[4 * g + k] = (*bytes)[4 * g + 3 - k];
  }
  return FormatIPv6(b);
}

sys::Result<std::string> parseHexAddr(std::string_view hex) {
  if (hex.size() == 8) return parseHexAddr4(hex);
  if (hex.size() == 32) return parseHexAddr6(hex);
  return sys::Error(fmt::format("unexpected address width {}", hex.size()));
}

std::vector<procNetEntry> parseProcNet(std::string_view table, std::string_view protocol) {
  std::vector<procNetEntry> rows;
  bool first = true;
  for (const auto& line : sys::Split(table, "\n")) {
    // Only the first line can be a heading. A later line starting with "sl" is treated as a row
    // and must decode like one.
    const bool heading = first && sys::TrimSpace(line).starts_with("sl");
    first = false;
    if (heading) continue;
    auto f = sys::Fields(line);
    // The inode is the tenth field, f[9], because tx_queue:rx_queue and tr:tm->when are each
    // printed as one word. Shorter rows are dropped before they are indexed.
    if (f.size() < 10) continue;
    const std::string& local = f[1];
    const size_t colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    auto addr = parseHexAddr(std::string_view(local).substr(0, colon));
    auto port = ParseUnsigned<uint32_t>(std::string_view(local).substr(colon + 1), 16);
    auto inode = ParseUnsigned<uint64_t>(f[9], 10);
    if (!addr.ok() || !port || !inode) continue;
    // The state is upper-cased so that PortAt can compare it with "0A" alone.
    rows.push_back({std::string(protocol), *addr, *port, sys::ToUpper(f[3]), *inode});
  }
  return rows;
}

std::vector<procNetEntry> readProcNet(const std::string& procRoot,
                                      std::vector<std::string>* warnings) {
  std::vector<procNetEntry> rows;
  // This order puts IPv4 listeners ahead of IPv6 ones in the result.
  for (auto [name, protocol] : {std::pair{"tcp", "tcp"}, std::pair{"tcp6", "tcp6"}}) {
    const std::string path = sys::JoinPath({procRoot, "net", name});
    auto text = sys::ReadFile(path);
    if (!text.ok()) {
      // A host without IPv6 has no tcp6 table: nothing to say about it.
      if (!text.error().HasErrno(ENOENT)) {
        warnings->push_back(fmt::format("cannot read {}: {}", path, text.error().message()));
      }
      continue;
    }
    auto decoded = parseProcNet(*text, protocol);
    rows.insert(rows.end(), decoded.begin(), decoded.end());
  }
  return rows;
}

std::optional<uint64_t> socketInode(std::string_view target) {
  if (!target.starts_with("socket:[") || !target.ends_with("]")) return std::nullopt;
  // The prefix takes 8 characters and the bracket 1, so "socket:[4242]" with 13 leaves 4 digits. A
  // target passing both checks has at least 9 characters, so the subtraction cannot wrap.
  return ParseUnsigned<uint64_t>(target.substr(8, target.size() - 9), 10);
}

std::string readCmdlineAt(const std::string& procDir) {
  auto raw = sys::ReadFile(sys::JoinPath(procDir, "cmdline"));
  if (!raw.ok()) return "";
  // The length 1 is needed: a view built from the bare literal would stop at the NUL and be empty.
  // Trailing NULs go first so that they do not turn into empty arguments.
  std::string_view text = sys::TrimRight(*raw, std::string_view("\0", 1));
  std::string joined = sys::Join(sys::Split(text, std::string_view("\0", 1)), " ");
  return std::string(sys::TrimSpace(joined));
}

std::string readProcString(const std::string& procRoot, int pid, const std::string& name) {
  auto text = sys::ReadFile(sys::JoinPath({procRoot, std::to_string(pid), name}));
  return text.ok() ? std::string(sys::TrimSpace(*text)) : "";
}

std::string readCmdline(const std::string& procRoot, int pid) {
  return readCmdlineAt(sys::JoinPath(procRoot, std::to_string(pid)));
}

std::vector<procEntry> scanProcs(const std::string& procRoot, std::vector<std::string>* warnings) {
  std::vector<procEntry> procs;
  auto names = sys::ListDir(procRoot);
  if (!names.ok()) {
    warnings->push_back(fmt::format("cannot read {}: {}", procRoot, names.error().message()));
    return procs;
  }
  int denied = 0;
  for (const auto& name : *names) {
    // Entries such as "self" and "net" are not processes; a number too large for int is dropped
    // just below.
    if (!IsDecimal(name)) continue;
    auto pid = ParseUnsigned<int>(name, 10);
    if (!pid) continue;
    const std::string dir = sys::JoinPath(procRoot, name);
    const std::string fd_dir = sys::JoinPath(dir, "fd");
    auto fds = sys::ListDir(fd_dir);
    if (!fds.ok()) {
      // A process that ended meanwhile is simply gone; only a denial counts.
      if (IsPermissionDenied(fds.error())) ++denied;
      continue;
    }
    procEntry p;
    p.PID = *pid;
    p.Links.reserve(fds->size());
    for (const auto& fd : *fds) {
      // A descriptor closed since the listing has no readable link and is left out without a
      // warning.
      if (auto target = ReadLink(sys::JoinPath(fd_dir, fd))) p.Links.push_back(std::move(*target));
    }
    p.Dir = dir;
    procs.push_back(std::move(p));
  }
  if (denied > 0) {
    warnings->push_back(
        fmt::format("could not inspect {} process(es) (permission denied); some port owners may be "
                    "unresolved — run with more privileges to see them",
                    denied));
  }
  return procs;
}

std::map<uint64_t, procInfo> resolveInodes(const std::vector<procEntry>& procs,
                                           const std::set<uint64_t>& wanted) {
  std::map<uint64_t, procInfo> owners;
  for (const auto& p : procs) {
    for (const auto& link : p.Links) {
      auto inode = socketInode(link);
      if (!inode || !wanted.count(*inode) || owners.count(*inode)) continue;
      // The first holder wins: forked children often share their parent's socket.
      auto comm = sys::ReadFile(sys::JoinPath(p.Dir, "comm"));
      // The process may have ended since the scan. Its PID is still recorded, with an empty name
      // or command line.
      owners.emplace(*inode, procInfo{p.PID, comm.ok() ? std::string(sys::TrimSpace(*comm)) : "",
                                      readCmdlineAt(p.Dir)});
    }
  }
  return owners;
}

PortResult PortAt(const std::string& procRoot, int port) {
  PortResult r;
  r.Port = port;
  std::set<uint64_t> wanted;
  for (const auto& row : readProcNet(procRoot, &r.Warnings)) {
    // Widening to 64 bits keeps a negative port from matching: compared as 32-bit unsigned values,
    // -1 would equal 4294967295.
    if (row.State != "0A" || static_cast<int64_t>(row.Port) != port) continue;
    r.Listeners.push_back({row.Protocol, row.Address, port, row.Inode});
    // Inode 0 identifies no socket, so the listener is reported but no owner is sought.
    if (row.Inode != 0) wanted.insert(row.Inode);
  }
  r.Found = !r.Listeners.empty();
  // With nothing to resolve the process scan is skipped, and so are its warnings.
  if (wanted.empty()) return r;
  auto owners = resolveInodes(scanProcs(procRoot, &r.Warnings), wanted);
  for (auto& l : r.Listeners) {
    auto it = owners.find(l.Inode);
    if (it == owners.end()) continue;
    l.PID = it->second.PID;
    l.Process = it->second.Comm;
    l.Cmdline = it->second.Cmdline;
  }
  return r;
}

PortResult Port(int port) { return PortAt("/proc", port); }

}  // namespace varnex::probe
