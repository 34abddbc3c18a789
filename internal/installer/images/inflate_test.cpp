// The archive's gzip stream read by either inflate: the same bytes out, the
// same members joined, the same breaks refused, and the archive's last MiB
// given only once the whole stream has passed.

#include <gtest/gtest.h>

#include "internal/installer/images/tuned_fixture_test.hpp"
#include "internal/installer/images/tuned_install.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

using testing::Gzip;
using testing::Noise;

const InflateEngine kEngines[] = {InflateEngine::kZlib, InflateEngine::kIsal};

const char* Name(InflateEngine e) { return e == InflateEngine::kZlib ? "zlib" : "igzip"; }

// Text and noise in turns: compressible, with matches, literals and stored
// stretches, as an image layer has.
std::string Layer(size_t n) {
  std::string out;
  std::string line = "usr/lib/python3/dist-packages/vllm/model_executor/layers/ 0644 root root\n";
  uint32_t seed = 5;
  while (out.size() < n) {
    for (int i = 0; i < 200; ++i) out += line;
    out += Noise(20000, ++seed);
  }
  out.resize(n);
  return out;
}

struct Outcome {
  std::string data;
  std::string error;
};

// All that the reader gives, in reads of an odd size so they end anywhere.
Outcome ReadAll(const std::string& path, InflateEngine engine) {
  Outcome o;
  auto r = GzipFileReader::Open(path, engine);
  if (!r.ok()) {
    o.error = r.error().message();
    return o;
  }
  char buf[7000];
  while (size_t n = (*r)->Read(buf, sizeof buf)) o.data.append(buf, n);
  o.error = (*r)->error();
  // Nothing more once it has ended.
  if ((*r)->Read(buf, sizeof buf) != 0) o.error += " (and more after the end)";
  return o;
}

TEST(GzipFileReader, EitherEngineGivesTheArchiveBack) {
  testkit::TempDir tmp;
  const std::string tar = Layer(3 * kArchiveChunk + 4321);
  const std::string path = tmp.Write("layer.tar.gz", Gzip(tar));
  for (InflateEngine e : kEngines) {
    Outcome o = ReadAll(path, e);
    EXPECT_EQ(o.error, "") << Name(e);
    EXPECT_TRUE(o.data == tar) << Name(e) << ": " << o.data.size() << " bytes of " << tar.size();
  }
}

TEST(GzipFileReader, AMemberThatEndsNearTheEndOfARead) {
  // The first member's last bytes (its trailer) end just before, at or just
  // after the end of the first 1 MiB read, so the second member starts in
  // the first read or the next one.
  testkit::TempDir tmp;
  const std::string second = Layer(50000);
  const std::string gz2 = Gzip(second);
  const size_t overhead = Gzip(Noise(kArchiveChunk, 3)).size() - kArchiveChunk;
  for (int delta = -12; delta <= 12; ++delta) {
    const size_t target = kArchiveChunk + delta;
    std::string first = Noise(target - overhead, 3);
    std::string gz1 = Gzip(first);
    // Noise stores as it is: a byte more in, a byte more out.
    while (gz1.size() != target) {
      first = Noise(first.size() + target - gz1.size(), 3);
      gz1 = Gzip(first);
    }
    const std::string path = tmp.Write("two.tar.gz", gz1 + gz2);
    for (InflateEngine e : kEngines) {
      Outcome o = ReadAll(path, e);
      EXPECT_EQ(o.error, "") << Name(e) << " member end at " << delta;
      EXPECT_TRUE(o.data == first + second) << Name(e) << " member end at " << delta;
    }
  }
}

TEST(GzipFileReader, ABrokenStreamStopsWithItsReason) {
  testkit::TempDir tmp;
  const std::string tar = Layer(2 * kArchiveChunk + 99);
  const std::string gz = Gzip(tar);
  auto flipped = [&](size_t at) {
    std::string s = gz;
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
  };
  struct Case {
    const char* shows;
    std::string file;
    std::string zlib_err, isal_err;  // "" : any reason
    bool intact_prefix;  // what came out before the break is the archive's start
  } cases[] = {
      {"cut in the middle", gz.substr(0, gz.size() / 2), "unexpected EOF", "unexpected EOF", true},
      {"trailer missing", gz.substr(0, gz.size() - 8), "unexpected EOF", "unexpected EOF", true},
      {"last byte missing", gz.substr(0, gz.size() - 1), "unexpected EOF", "unexpected EOF", true},
      {"a byte changed in the middle", flipped(gz.size() / 2), "", "", false},
      {"CRC changed", flipped(gz.size() - 6), "gzip: incorrect data check",
       "gzip: incorrect data or length check", true},
      {"length changed", flipped(gz.size() - 2), "gzip: incorrect length check",
       "gzip: incorrect data or length check", true},
      {"junk after the member", gz + "junk that is no gzip header", "gzip: incorrect header check",
       "gzip: incorrect header check", true},
  };
  for (const auto& c : cases) {
    const std::string path = tmp.Write("broken.tar.gz", c.file);
    for (InflateEngine e : kEngines) {
      Outcome o = ReadAll(path, e);
      const std::string& want = e == InflateEngine::kZlib ? c.zlib_err : c.isal_err;
      EXPECT_NE(o.error, "") << Name(e) << ": " << c.shows;
      if (!want.empty()) {
        EXPECT_EQ(o.error, want) << Name(e) << ": " << c.shows;
      }
      EXPECT_LE(o.data.size(), tar.size() - kArchiveChunk)
          << Name(e) << ": " << c.shows << ": the archive's last MiB never comes out";
      if (c.intact_prefix) {
        EXPECT_EQ(tar.compare(0, o.data.size(), o.data), 0)
            << Name(e) << ": " << c.shows << ": what came out is the archive's start";
      }
    }
  }
}

}  // namespace
}  // namespace varnex::installer
