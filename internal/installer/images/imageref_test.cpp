/*
 * Tables of references and method lists with the exact results wanted, so a changed word in a
 * message fails here just as a changed class does. The first table runs each reference through
 * classification, remedy and the local check together, which holds the three to one another. The
 * others cover texts that keep the reference as given and the look-up of a method in a list.
 */
#include "internal/installer/images/imageref.hpp"

#include <gtest/gtest.h>

namespace varnex::installer {
namespace {

// Also begins with "local/", so it comes out as class 1 only if the tuned check goes before the
// local-only one.
const std::string kTuned =
    "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-mmtools-gemma31fp8ct-gdnfix";
const std::string kR2Text =
    "Check for Varnex update under Installer / Setup; the tuned image is installed from "
    "Cloudflare R2, never pulled.";

// Puts the reference in unchanged, so each case states whether the code under test trimmed it.
std::string LocalText(const std::string& ref) {
  return "image " + ref +
         " is a local-only tag (local/*) and cannot be pulled from a registry; build or load it "
         "locally before launch";
}

TEST(ImageRef, ClassAndRemedy) {
  struct Case {
    std::string ref;
    int cls;
    std::string remedy;
  };
  const Case cases[] = {
      {kTuned, 1, kR2Text},
      {"  " + kTuned + " ", 1, kR2Text},
      // The other tuned tags are local-only: they are not delivered from R2.
      {"local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-gdnfix", 2,
       LocalText("local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-gdnfix")},
      {"local/llm-scaler-vllm:0.14.0-b8.3.1-eager-v3", 2,
       LocalText("local/llm-scaler-vllm:0.14.0-b8.3.1-eager-v3")},
      {" local/x:1 ", 2, LocalText("local/x:1")},
      {"local/", 2, LocalText("local/")},
      {"Local/x:1", 0, "docker pull Local/x:1"},
      {"local", 0, "docker pull local"},
      {"intel/llm-scaler-vllm:0.14.0-b8.3.1", 0, "docker pull intel/llm-scaler-vllm:0.14.0-b8.3.1"},
      {" intel/llm-scaler-vllm:0.14.0-b8.3.1 ", 0,
       "docker pull  intel/llm-scaler-vllm:0.14.0-b8.3.1 "},
      {"", 0, "docker pull "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(ClassifyImageAcquisition(c.ref), c.cls);
    EXPECT_EQ(AcquireRemediation(c.ref), c.remedy);
    // Classes 1 and 2 both begin with "local/" once trimmed, so any class but 0 must count as
    // local.
    EXPECT_EQ(IsLocalImageRef(c.ref), c.cls != 0);
  }
}

TEST(ImageRef, TextsAsGiven) {
  // The blanks stay here, while AcquireRemediation trims a local reference before quoting it.
  EXPECT_EQ(LocalImageNotPullableMsg(" local/a "), LocalText(" local/a "));
  EXPECT_EQ(ManualPullCommand("intel/x:1"), "docker pull intel/x:1");
}

TEST(ImageRef, QuantSupport) {
  struct Case {
    std::string list, method, want;
  };
  const Case cases[] = {
      {"", "fp8", "unknown"},
      {" \t\n", "fp8", "unknown"},
      {"awq gptq fp8 sym_int4", "fp8", "1"},
      {"awq gptq fp8 sym_int4", "FP8", "0"},
      {"awq gptq fp8 sym_int4", "fp", "0"},
      {"awq\tgptq\nfp8  sym_int4", "sym_int4", "1"},
      {" fp8 ", "fp8", "1"},
      {"fp8", " fp8", "0"},  // the method is not trimmed
      {"fp8", "", "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quantSupport(c.list, c.method), c.want) << "[" << c.list << "] " << c.method;
  }
}

}  // namespace
}  // namespace varnex::installer
