#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varnex::sys {

/// A running SHA-256 over bytes handed in piece by piece, computed by
/// libcrypto. The library is opened with dlopen when the first digest is
/// made, so a run that hashes nothing loads none of it.
class Sha256 {
 public:
  /// A digest of no bytes yet. `ok()` is false, and `error()` says why, when
  /// libcrypto cannot be loaded or does not start a digest.
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  /// False once anything failed (and after a move away); a failed digest
  /// stays failed until Restart.
  bool ok() const { return ctx_ != nullptr && error_.empty(); }
  /// Why the digest failed; "" while `ok()`.
  const std::string& error() const { return error_; }

  /// Starts over from no bytes.
  void Restart();
  /// Adds `n` bytes at `data`.
  void Add(const void* data, size_t n);
  void Add(std::string_view bytes) { Add(bytes.data(), bytes.size()); }

  /// The digest of the bytes added so far as 64 lower-case hex digits; the
  /// running digest goes on untouched. nullopt when the digest failed.
  std::optional<std::string> Hex() const;

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
  std::string error_;
};

}  // namespace varnex::sys
