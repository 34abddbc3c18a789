// The one rule of an image reference: Docker's reference grammar, then the
// pinned rule, for a reference as given and one typed on a screen.

#include <gtest/gtest.h>

#include <string>

#include "internal/installer/images/imageref.hpp"
#include "internal/installer/images/pull.hpp"

namespace varnex::installer {
namespace {
namespace imageref_rules_test {

const std::string kDigest = "sha256:" + std::string(64, 'a');

// An image reference is refused as Docker's grammar refuses it, and when
// Docker would take it as ":latest".
TEST(CheckImageRef, DockersGrammarThenThePinnedRule) {
  // The refusals of the grammar name the reference and the rule it breaks.
  const std::string v = "is not valid: ";
  struct Case {
    std::string ref;
    std::string err;  // a part of the refusal; "" when the reference passes
  } cases[] = {
      {"intel/llm-scaler-vllm:0.14.0-b8.3.1", ""},
      {"local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-gdnfix", ""},
      {"registry.example:5000/team/vllm:1.2", ""},
      {"localhost/vllm:1", ""},
      {"Registry.Example/vllm:1", ""},  // a host may hold capitals
      {"vllm:_v1", ""},
      {"intel/llm-scaler-vllm@" + kDigest, ""},
      {"intel/llm-scaler-vllm:1@" + kDigest, ""},
      {"a__b/c---d.e_f:1", ""},
      {"intel/llm-scaler-vllm:.x", v + "a tag begins with a letter, digit or \"_\""},
      {"intel/llm-scaler-vllm:-x", v + "a tag begins with a letter, digit or \"_\""},
      {"intel/llm-scaler-vllm:" + std::string(129, 'x'), v + "a tag begins with a letter, digit or \"_\" and holds at most 128"},
      {"a/b/../c:1", v + "each part of the repository name"},
      {"a//b:1", v + "each part of the repository name"},
      {"a/b/:1", v + "each part of the repository name"},
      {"Intel/LLM:1", v + "each part of the repository name"},
      {"a.b_/c:1", v + "the registry host"},
      {"-host.example/c:1", v + "the registry host"},
      {"host.example:/c:1", v + "the registry host"},
      {"a_.b:1", v + "each part of the repository name"},
      {"a___b:1", v + "each part of the repository name"},
      {"a@sha256:abc", v + "a digest is an algorithm"},
      {"a@sha256:" + std::string(63, 'a'), v + "a digest is an algorithm"},
      {"a@" + std::string(64, 'a'), v + "a digest is an algorithm"},
      {std::string(256, 'a') + ":1", v + "the repository name holds at most 255 characters"},
      {"intel/llm-scaler-vllm:latest", std::string(kLatestRefusal)},
      {"intel/llm-scaler-vllm", std::string(kUntaggedRefusal)},
      {"registry.example:5000/team/vllm", std::string(kUntaggedRefusal)},
      {"", "image reference is empty"},
      {"a b:1", "image reference contains disallowed characters"},
      {"x:1;rm", "image reference contains disallowed characters"},
  };
  for (const auto& c : cases) {
    auto ok = CheckImageRef(c.ref);
    if (c.err.empty()) {
      EXPECT_TRUE(ok.ok()) << c.ref << ": " << (ok.ok() ? "" : ok.error().message());
      continue;
    }
    ASSERT_FALSE(ok.ok()) << c.ref;
    EXPECT_NE(ok.error().message().find(c.err), std::string::npos)
        << c.ref << ": " << ok.error().message();
  }
}

// A typed reference: a bare tag goes under the default repository, a
// repository without a tag is refused, and the result is judged by the one
// rule.
TEST(CheckImageRef, TypedReferencesMeetTheSameRule) {
  struct Case {
    std::string typed, want, err;
  } cases[] = {
      {"0.14.0-b8.3.1", "intel/llm-scaler-vllm:0.14.0-b8.3.1", ""},
      {"intel/llm-scaler-vllm", "", std::string(kUntaggedRefusal)},
      {"a/b", "", std::string(kUntaggedRefusal)},
      {".x", "", "a tag begins"},
      {"intel/llm-scaler-vllm:.x", "", "a tag begins"},
      {"a/b/../c:1", "", "each part of the repository name"},
  };
  for (const auto& c : cases) {
    auto got = ResolveImageRef("", c.typed);
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << c.typed << ": " << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok()) << c.typed << " → " << *got;
      EXPECT_NE(got.error().message().find(c.err), std::string::npos) << got.error().message();
    }
  }
}

}  // namespace imageref_rules_test
}  // namespace
}  // namespace varnex::installer
