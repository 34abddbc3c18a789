// Who listens on a port: the /proc probe against `ss -Htlnp` answering the
// same question (listeners on one port with their owning processes), in the
// same binary on this host.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "internal/probe/port.hpp"
#include "internal/sys/process.hpp"

namespace {

using varnex::sys::Context;

// A loopback listener owned by this process, so both sides find an owner.
class Listening {
 public:
  Listening() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listening() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

Listening& Listener() {
  static Listening l;
  return l;
}

void BM_PortProbe(benchmark::State& state) {
  const int port = Listener().port();
  for (auto _ : state) {
    auto r = varnex::probe::Port(port);
    if (r.Listeners.empty() || r.Listeners[0].PID != ::getpid()) {
      state.SkipWithError("own listener not found");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PortProbe)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SsHtlnp(benchmark::State& state) {
  const int port = Listener().port();
  const std::string pid = "pid=" + std::to_string(::getpid());
  varnex::sys::ProcessSpec job;
  job.program = "ss";
  job.args = {"-Htlnp", "sport", "=", ":" + std::to_string(port)};
  auto ctx = Context::Background().WithTimeout(std::chrono::seconds(60));
  for (auto _ : state) {
    auto o = varnex::sys::RunProcess(ctx, job);
    if (!o.exited || o.exit_status != 0 || o.out.find(pid) == std::string::npos) {
      state.SkipWithError(
          ("ss did not name this process: " + o.out + o.err + o.start_error).c_str());
      break;
    }
    benchmark::DoNotOptimize(o);
  }
}
BENCHMARK(BM_SsHtlnp)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
