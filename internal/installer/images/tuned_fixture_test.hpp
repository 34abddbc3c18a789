#pragma once

// Small fixtures of the tuned-image tests: the tag, a manifest's JSON, and a
// gzip archive with its digest made in memory.

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <string>

#include "internal/sys/json.hpp"

namespace varnex::installer::testing {

inline const std::string kTunedTag =
    "local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-mmtools-gemma31fp8ct-gdnfix";
inline const std::string kManifestPath = "/images/manifest-gemma4-mmtools-gemma31fp8ct.json";
inline const std::string kSomeDigest =
    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

/// The manifest's fields as a test varies them.
struct ManifestFields {
  std::string url = "https://r2.example.test/images/tuned.tar.gz";
  std::string sha256 = kSomeDigest;
  int64_t size = 1234;
  std::string compression = "gzip";
  std::string tag = kTunedTag;
};

inline std::string ManifestJSON(const ManifestFields& s) {
  sys::Json j = {{"schema", 1},
                 {"project", "varnex"},
                 {"kind", "docker-image"},
                 {"name", "gemma4-mmtools"},
                 {"version", "2026.05"},
                 {"archive",
                  {{"url", s.url},
                   {"sha256", s.sha256},
                   {"size_bytes", s.size},
                   {"compression", s.compression}}},
                 {"docker", {{"expected_local_tag", s.tag}}}};
  return sys::DumpJson(j);
}

inline std::string Sha256Hex(std::string_view data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += kHex[d[i] >> 4];
    out += kHex[d[i] & 0xf];
  }
  return out;
}

/// `data` as one gzip member.
inline std::string Gzip(std::string_view data) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

/// Bytes that do not compress, so an archive has a real size.
inline std::string Noise(size_t n, uint32_t seed = 1) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

}  // namespace varnex::installer::testing
