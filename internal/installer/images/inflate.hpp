#pragma once

// One gzip stream inflated piece by piece, by Intel's ISA-L (igzip) when its
// library can be opened and by zlib otherwise. On x86-64 igzip inflates an
// image archive at two to three times zlib's speed, and the inflate runs in
// series with docker's own ingest, so it is most of what an install costs
// beyond the engine's load. Both check every member's CRC-32 and length, and
// both refuse a member header with reserved flag bits set ("gzip: unknown
// header flags set", zlib's rule).

#include <cstddef>
#include <memory>
#include <string>

namespace varnex::installer {

/// Which inflate a reader uses: the fastest there is (igzip when libisal
/// opens, else zlib), or one named (tests and benchmarks).
enum class InflateEngine { kFastest, kZlib, kIsal };

/// A gzip stream of one or more members. The caller hands it compressed
/// input a piece at a time and takes the output as it comes.
class Inflater {
 public:
  /// How a step ended.
  enum class Step {
    kOk,         ///< went on as far as the input or the output allowed
    kMemberEnd,  ///< a member ended with its CRC and length checked
    kError,      ///< the stream is broken; error() says how
  };

  virtual ~Inflater() = default;

  /// The inflater of `engine`; null with `*error` set when it cannot be had
  /// ("cannot load libisal: ...", "cannot load zlib: ...").
  static std::unique_ptr<Inflater> New(InflateEngine engine, std::string* error);

  /// The next compressed bytes; the previous ones must all be used up. They
  /// stay the caller's and must live until they are used up.
  virtual void Input(const unsigned char* p, size_t n) = 0;
  /// Compressed bytes handed in and not used yet.
  virtual size_t InputLeft() const = 0;
  /// Inflates into out[0, cap); `*made` is how many bytes it wrote.
  virtual Step Run(unsigned char* out, size_t cap, size_t* made) = 0;
  /// After kMemberEnd: starts the next member on the input that is left.
  virtual void NextMember() = 0;
  /// Why the last step failed, as "gzip: <reason>".
  virtual const std::string& error() const = 0;
};

}  // namespace varnex::installer
