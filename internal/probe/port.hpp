#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/sys/error.hpp"

namespace varnex::probe {

/// One listening TCP socket and, when found, the process that owns it.
struct Listener {
  std::string Protocol;  ///< "tcp" (IPv4 table) or "tcp6" (IPv6 table)
  std::string Address;   ///< local address; 0.0.0.0 and :: mean every interface
  int Port = 0;          ///< the port asked for
  uint64_t Inode = 0;    ///< the socket's inode; 0 when the table gives none
  int PID = 0;           ///< the owner's process id; 0 when no owner was found
  std::string Process;   ///< the owner's command name; "" when none was found
  std::string Cmdline;   ///< the owner's command line joined by blanks; "" when unknown

  bool operator==(const Listener&) const = default;
};

/// Who listens on one port: IPv4 listeners first, each table in row order.
struct PortResult {
  int Port = 0;
  bool Found = false;  ///< at least one listener
  std::vector<Listener> Listeners;
  std::vector<std::string> Warnings;  ///< problems met while reading, in order

  bool operator==(const PortResult&) const = default;
};

/// The port probe as the runtime operations take it.
using PortFunc = std::function<PortResult(int)>;

/// The TCP listeners on `port` from /proc/net/tcp and /proc/net/tcp6, with
/// the process owning each socket. Runs no command and never fails: every
/// problem is a warning.
PortResult Port(int port);

/// `Port` over another /proc tree (a fixture in tests).
PortResult PortAt(const std::string& procRoot, int port);

// The steps of `Port`, exposed for tests.

/// One decoded row of a socket table.
struct procNetEntry {
  std::string Protocol;
  std::string Address;
  uint32_t Port = 0;
  std::string State;  ///< upper case, "0A" for listening
  uint64_t Inode = 0;

  bool operator==(const procNetEntry&) const = default;
};

/// Both socket tables under `procRoot`; a missing table is skipped silently,
/// any other read failure is a warning "cannot read %s: %v".
std::vector<procNetEntry> readProcNet(const std::string& procRoot,
                                      std::vector<std::string>* warnings);

/// Decodes one socket table; rows that do not decode are skipped.
std::vector<procNetEntry> parseProcNet(std::string_view table, std::string_view protocol);

/// A table's hex address: 8 digits IPv4, 32 digits IPv6, in kernel byte order.
sys::Result<std::string> parseHexAddr(std::string_view hex);
sys::Result<std::string> parseHexAddr4(std::string_view hex);
sys::Result<std::string> parseHexAddr6(std::string_view hex);

/// One process of the owner scan: its id, its folder and the targets of its
/// descriptor links. Its name and command line are read only once it turns
/// out to own a wanted socket.
struct procEntry {
  int PID = 0;
  std::string Dir;
  std::vector<std::string> Links;
};

/// A resolved socket owner.
struct procInfo {
  int PID = 0;
  std::string Comm;
  std::string Cmdline;

  bool operator==(const procInfo&) const = default;
};

/// Every process under `procRoot` whose descriptors could be listed, in
/// ascending name order, with one warning counting those denied.
std::vector<procEntry> scanProcs(const std::string& procRoot, std::vector<std::string>* warnings);

/// The first process (scan order, then link order) holding each wanted
/// inode, with its comm and command line.
std::map<uint64_t, procInfo> resolveInodes(const std::vector<procEntry>& procs,
                                           const std::set<uint64_t>& wanted);

/// The inode of a "socket:[N]" link target.
std::optional<uint64_t> socketInode(std::string_view target);

/// One file of procRoot/PID, trimmed; "" when unreadable.
std::string readProcString(const std::string& procRoot, int pid, const std::string& name);
/// The command line of procRoot/PID, arguments joined by blanks; "" when unreadable.
std::string readCmdline(const std::string& procRoot, int pid);
/// The command line read from one process directory.
std::string readCmdlineAt(const std::string& procDir);

}  // namespace varnex::probe
