// The /proc readers: the socket tables, addresses, link targets, stat and
// status files, and the load average.

#include <sys/mman.h>
#include <unistd.h>

#include "fuzz/fuzz.hpp"
#include "internal/probe/diagnostics.hpp"
#include "internal/probe/port.hpp"
#include "internal/probe/procs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = varnex::fuzz::Bytes(data, size);
  namespace probe = varnex::probe;
  for (const char* protocol : {"tcp", "tcp6"}) {
    for (const auto& e : probe::parseProcNet(in, protocol)) (void)e;
  }
  (void)probe::parseHexAddr(in);
  (void)probe::socketInode(in);
  const auto [comm, state] = probe::parseStatState(in);
  FUZZ_CHECK(comm.size() <= in.size() && state.size() <= in.size(), "a field longer than the file");
  (void)probe::parseStatusState(in);
  (void)probe::isRelevantProcess(in, in);

  // The load average is read from a path: an anonymous file stands in.
  static const int fd = ::memfd_create("loadavg", 0);
  if (fd >= 0 && ::ftruncate(fd, 0) == 0 && ::pwrite(fd, in.data(), in.size(), 0) >= 0) {
    (void)probe::readLoadAvgFrom("/proc/self/fd/" + std::to_string(fd));
  }
  return 0;
}
