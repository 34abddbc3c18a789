// Each docker and tmux call of "api start", "api stop" and "api restart", as
// a clean run makes them, made to fail and then to hang, one at a time: no
// answer says what did not happen. A start is started only once Docker
// answered its watch and with its window there; a stop is "stopped" only with
// the container gone; a window is closed only once its container no longer
// runs; a restart never starts after a stop that did not stop; exit status 0
// only with "ok".

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/api/fakes_test.hpp"
#include "internal/api/runtime_host_test.hpp"
#include "internal/api/unseen_host_test.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/text.hpp"

namespace varnex::api {
namespace {
namespace unseen_fault_test {

using testfakes::Fault;
using testfakes::Harness;
using testfakes::NoteSays;
using testfakes::UnseenWorld;

// One verb on a fresh host: the profile "test" active, and the world as
// `setup` leaves it.
struct Verb {
  const char* name;
  void (*setup)(UnseenWorld&);
};

struct Outcome {
  int exit = -1;
  sys::Json answer;
  std::shared_ptr<UnseenWorld> world;
};

Outcome RunVerb(const Verb& verb, size_t fault_at, Fault fault) {
  runtimeops::testfakes::StateFixture fx;
  fx.ActivateProfile();
  Outcome o;
  o.world = std::make_shared<UnseenWorld>();
  verb.setup(*o.world);
  o.world->fault_at = fault_at;
  o.world->fault = fault;
  Harness h(fx.Home());
  testfakes::WireWorld(h, o.world);
  o.exit = h.Run({verb.name, "--home", fx.Home()});
  o.answer = h.Only();
  return o;
}

// A start's data says it started only with its window open and Docker having
// answered the watch: the container running, or the note that it was not
// running yet.
void ExpectStartTold(const sys::Json& start, const UnseenWorld& w) {
  if (start.is_null() || start["started"] != true) return;
  EXPECT_TRUE(w.window) << "started without its window: " << start;
  EXPECT_EQ(w.opened, 1) << start;
  EXPECT_TRUE(NoteSays(start["notes"], "is running.") ||
              NoteSays(start["notes"], "was not running yet after"))
      << "started without Docker answering its watch: " << start;
}

// A stop's data says it stopped only with the container gone, and freed the
// runtime only with nothing serving.
void ExpectStopTold(const sys::Json& stop, const UnseenWorld& w) {
  if (stop.is_null()) return;
  if (stop["stopped"] == true) {
    EXPECT_TRUE(w.removed) << "stopped, container not removed: " << stop;
  }
  if (stop["freed_runtime"] == true) {
    EXPECT_TRUE(w.removed) << stop;
    // Nothing runs after it but what a restart started anew.
    if (w.opened == 0) {
      EXPECT_FALSE(w.running) << stop;
    }
  }
  if (NoteSays(stop["notes"], "Stop complete")) {
    EXPECT_TRUE(w.removed) << stop;
  }
  if (NoteSays(stop["notes"], "was removed")) {
    EXPECT_TRUE(w.removed) << stop;
  }
}

void ExpectToldWhatHappened(const std::string& verb, const Outcome& o) {
  const sys::Json& j = o.answer;
  const UnseenWorld& w = *o.world;
  EXPECT_EQ(o.exit == 0, j["ok"] == true) << j;
  EXPECT_TRUE(w.wrongs.empty()) << sys::Join(w.wrongs, "; ") << "\n" << j;
  if (verb == "start") {
    ExpectStartTold(j["data"], w);
    // A start that was tried and did not start is never ok.
    if (w.opened > 0 && j["data"]["started"] != true) {
      EXPECT_NE(j["ok"], true) << j;
    }
  } else if (verb == "stop") {
    ExpectStopTold(j["data"], w);
  } else {
    ExpectStopTold(j["data"]["stop"], w);
    ExpectStartTold(j["data"]["start"], w);
    // No start after a stop that did not stop.
    if (!w.removed) {
      EXPECT_EQ(w.opened, 0) << "started after a failed stop: " << j;
    }
    if (j["data"]["stopped"] != true) {
      EXPECT_EQ(j["data"]["start"], nullptr) << j;
    }
    EXPECT_EQ(j["ok"] == true, j["data"]["started"] == true) << j;
  }
}

TEST(UnseenFaults, NoAnswerSaysWhatDidNotHappen) {
  const Verb verbs[] = {
      {"start", [](UnseenWorld&) {}},
      {"stop", [](UnseenWorld& w) { w.Serving(); }},
      {"restart", [](UnseenWorld& w) { w.Serving(); }},
  };
  for (const auto& verb : verbs) {
    SCOPED_TRACE(verb.name);
    // The clean run: what it says and which calls it makes, in order.
    const Outcome clean = RunVerb(verb, static_cast<size_t>(-1), Fault::kNone);
    ASSERT_EQ(clean.exit, 0) << clean.answer;
    ExpectToldWhatHappened(verb.name, clean);
    const std::string v = verb.name;
    if (v != "stop") {
      EXPECT_EQ(clean.answer["data"]["started"], true) << clean.answer;
    }
    if (v != "start") {
      EXPECT_EQ((v == "stop" ? clean.answer["data"] : clean.answer["data"]["stop"])["stopped"],
                true)
          << clean.answer;
    }
    const std::vector<std::string> calls = clean.world->calls;
    ASSERT_FALSE(calls.empty());

    for (const Fault fault : {Fault::kFail, Fault::kHang}) {
      for (size_t n = 0; n < calls.size(); ++n) {
        SCOPED_TRACE(std::string(fault == Fault::kFail ? "fails: " : "hangs: ") + "call " +
                     std::to_string(n) + " " + calls[n]);
        const Outcome o = RunVerb(verb, n, fault);
        ExpectToldWhatHappened(verb.name, o);
      }
    }
  }
}

}  // namespace unseen_fault_test
}  // namespace
}  // namespace varnex::api
