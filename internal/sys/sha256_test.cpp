/*
 * Checks Sha256 against fixed digests for several ways of cutting up the input, and then how a
 * digest behaves around Hex, Restart and a move. Several cases end at the digest of abc, so
 * reaching it by different routes shows that no byte was lost, doubled or left over.
 */
#include "internal/sys/sha256.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnex::sys {
namespace {

std::string Digest(const std::vector<std::string>& pieces) {
  Sha256 d;
  for (const auto& p : pieces) d.Add(p);
  // A failed digest returns its reason as text, so a mismatch prints why and not just an empty
  // value.
  return d.Hex().value_or("failed: " + d.error());
}

// The two-block text has 25 + 31 = 56 bytes, too many for the padding to fit in one 64-byte block.
// The uneven pieces make 1 + 63 + 65 + 999,871 = 1,000,000 bytes, the first two filling one block
// exactly.
TEST(Sha256, KnownDigestsWhateverThePieces) {
  const std::string million_a(1'000'000, 'a');
  const struct {
    const char* what;
    std::vector<std::string> pieces;
    const char* hex;
  } cases[] = {
      {"no bytes", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", {"abc"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abc in three pieces and an empty one",
       {"a", "", "b", "c"},
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks, split inside the first",
       {"abcdbcdecdefdefgefghfghig", "hijhijkijkljklmklmnlmnomnopnopq"},
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a",
       {million_a},
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"a million a in uneven pieces",
       {million_a.substr(0, 1), million_a.substr(0, 63), million_a.substr(0, 65),
        million_a.substr(0, 999'871)},
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Digest(c.pieces), c.hex) << c.what;
}

TEST(Sha256, TheDigestSoFarLeavesTheRunningOneGoingOn) {
  Sha256 d;
  d.Add("ab");
  // Hex finishes a copy, so c still joins ab afterwards.
  EXPECT_EQ(d.Hex(), "fb8e20fc2e4c3f248c60c39bd652f3c1347298bb977b8b4d5903b85055620603");
  d.Add("c");
  EXPECT_EQ(d.Hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(d.Hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, RestartForgetsTheBytesBefore) {
  Sha256 d;
  d.Add("something else");
  d.Restart();
  d.Add("abc");
  EXPECT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d.Hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, AMovedDigestGoesOnWhereItWas) {
  Sha256 a;
  a.Add("a");
  Sha256 b = std::move(a);
  b.Add("bc");
  EXPECT_EQ(b.Hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The one moved from reports no digest instead of a wrong one.
  EXPECT_FALSE(a.ok());  // NOLINT(bugprone-use-after-move)
  // The move left ctx_ null, which ok() tests before Hex touches it.
  EXPECT_EQ(a.Hex(), std::nullopt);
}

}  // namespace
}  // namespace varnex::sys
