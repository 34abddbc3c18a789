// A read-only check made of several probes under one time limit: a card
// whose statistics hang uses up its own share of the time, never the next
// card's; and a server that takes the smoke test's request and never
// answers is not an offline one.

#include <gtest/gtest.h>

#include "internal/probe/diagnostics_fakes_test.hpp"
#include "internal/probe/smoke.hpp"
#include "internal/probe/xpustats.hpp"
#include "internal/sys/http.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::probe {
namespace {
// Its own names apart from the files it shares a compile unit with.
namespace hung_probe_test {

using namespace std::chrono_literals;

// A command in `hang` never answers: the context it was given ends (as its
// deadline would have), and it reports the time-out as the real runner does.
using HangingRunner = diagnostics_fakes::DiagRunner;

const std::string kDiscovery = "xpu-smi discovery -j";
const std::string kTwoCards =
    R"({"device_list":[{"device_id":0,"device_name":"B70","pci_bdf_address":"0000:03:00.0"},)"
    R"({"device_id":1,"device_name":"B70","pci_bdf_address":"0000:83:00.0"}]})";

HangingRunner Host() {
  HangingRunner run;
  run.ok[kDiscovery] = kTwoCards;
  run.ok["xpu-smi stats -d 0000:03:00.0"] = "| Device ID | 0 |\n| GPU Power (W) | 31 |\n";
  run.ok["xpu-smi stats -d 0000:83:00.0"] = "| Device ID | 1 |\n| GPU Power (W) | 29 |\n";
  return run;
}

TEST(HungProbe, StatsOfOneCardLeaveTheNextItsTime) {
  HangingRunner run = Host();
  run.hang = {"xpu-smi stats -d 0000:03:00.0"};
  const XPUStats st = XPUStatsSnapshot(sys::Context::Background().WithTimeout(48s), run);
  ASSERT_TRUE(st.Success);
  ASSERT_EQ(st.Devices.size(), 2u);
  EXPECT_FALSE(st.Devices[0].Success);
  // The stuck card had its share of the time; the other card answered.
  EXPECT_TRUE(st.Devices[0].Err.starts_with("xpu-smi timed out after ")) << st.Devices[0].Err;
  EXPECT_FALSE(sys::Contains(st.Devices[0].Err, "48s")) << st.Devices[0].Err;
  EXPECT_TRUE(st.Devices[1].Success) << st.Devices[1].Err;
  ASSERT_EQ(st.Devices[1].Metrics.size(), 1u);
  EXPECT_EQ(st.Devices[1].Metrics[0].Value, "29");
}

// A server that takes the request and never answers (a card wedged under
// it) is not offline: the smoke test says it did not answer in time, and
// never to start a model that is already there.
TEST(HungProbe, SmokeOfAServerThatDoesNotAnswerIsNotOffline) {
  testkit::SilentServer silent;
  const SmokeResult hung = Smoke(sys::Context::Background().WithTimeout(300ms), silent.url());
  EXPECT_FALSE(hung.Offline);
  EXPECT_TRUE(sys::Contains(hung.Err, "context deadline exceeded")) << hung.Err;
  EXPECT_TRUE(sys::HttpTimedOut(hung.Err));
  // Nothing listening is offline.
  const SmokeResult down = Smoke(sys::Context::Background().WithTimeout(8s),
                                 "http://127.0.0.1:" + std::to_string(testkit::FreePort()));
  EXPECT_TRUE(down.Offline);
  EXPECT_FALSE(sys::HttpTimedOut(down.Err)) << down.Err;
}

}  // namespace hung_probe_test
}  // namespace
}  // namespace varnex::probe
