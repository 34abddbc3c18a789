#include "internal/sys/sha256.hpp"

// Only the types of the header are used: the library itself is opened on the
// first digest (see CryptoLib), not linked.
#include <openssl/evp.h>

#include "internal/sys/dynlib.hpp"

namespace varnex::sys {
namespace {

// libcrypto is large, and mapping and relocating it at every start costs
// time and resident memory; only the tuned-image install, the dry-run launch
// preview and a reader of a launch snapshot that a preview record names hash
// anything.
struct CryptoLib {
  decltype(&::EVP_MD_CTX_new) ctx_new = nullptr;
  decltype(&::EVP_MD_CTX_free) ctx_free = nullptr;
  decltype(&::EVP_MD_CTX_copy_ex) ctx_copy = nullptr;
  decltype(&::EVP_sha256) sha256 = nullptr;
  decltype(&::EVP_DigestInit_ex) init = nullptr;
  decltype(&::EVP_DigestUpdate) update = nullptr;
  decltype(&::EVP_DigestFinal_ex) final = nullptr;
  std::string error;  // why the library could not be used; "" when loaded
};

// The library, opened once for the process; it stays loaded.
const CryptoLib& Crypto() {
  static const CryptoLib lib = [] {
    CryptoLib l;
    void* h = OpenLibrary("libcrypto.so.3", "libcrypto", &l.error);
    if (h == nullptr) return l;
    const bool ok =
        BindSymbol(h, "EVP_MD_CTX_new", l.ctx_new) &&
        BindSymbol(h, "EVP_MD_CTX_free", l.ctx_free) &&
        BindSymbol(h, "EVP_MD_CTX_copy_ex", l.ctx_copy) && BindSymbol(h, "EVP_sha256", l.sha256) &&
        BindSymbol(h, "EVP_DigestInit_ex", l.init) && BindSymbol(h, "EVP_DigestUpdate", l.update) &&
        BindSymbol(h, "EVP_DigestFinal_ex", l.final);
    if (!ok) l.error = "cannot load libcrypto: a function is missing from the library";
    return l;
  }();
  return lib;
}

std::string ToHex(const unsigned char* d, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[d[i] >> 4];
    out[2 * i + 1] = kDigits[d[i] & 0xf];
  }
  return out;
}

}  // namespace

struct Sha256::Ctx {
  EVP_MD_CTX* md = nullptr;
  ~Ctx() {
    if (md != nullptr) Crypto().ctx_free(md);
  }
};

Sha256::Sha256() { Restart(); }
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Restart() {
  const CryptoLib& lib = Crypto();
  if (!lib.error.empty()) {
    error_ = lib.error;
    return;
  }
  if (!ctx_) ctx_ = std::make_unique<Ctx>();
  if (ctx_->md == nullptr) ctx_->md = lib.ctx_new();
  if (ctx_->md == nullptr || lib.init(ctx_->md, lib.sha256(), nullptr) != 1) {
    error_ = "cannot start a SHA-256 digest";
    return;
  }
  error_.clear();
}

void Sha256::Add(const void* data, size_t n) {
  if (!ok() || n == 0) return;
  if (Crypto().update(ctx_->md, data, n) != 1) error_ = "SHA-256 digest failed";
}

std::optional<std::string> Sha256::Hex() const {
  if (!ok()) return std::nullopt;
  const CryptoLib& lib = Crypto();
  Ctx copy;
  copy.md = lib.ctx_new();
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (copy.md == nullptr || lib.ctx_copy(copy.md, ctx_->md) != 1 ||
      lib.final(copy.md, d, &len) != 1) {
    return std::nullopt;
  }
  return ToHex(d, len);
}

}  // namespace varnex::sys
