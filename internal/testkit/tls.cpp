// Certificates made at test time for the loopback HTTPS server.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "internal/testkit/testkit.hpp"

namespace varnex::testkit {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

Key NewKey() {
  Key k(EVP_EC_gen("P-256"), EVP_PKEY_free);
  Check(k != nullptr, "cannot make a key");
  return k;
}

// Builds one extension from its text form. "hash" and "keyid" are worked out from the certificates
// in ctx, so the subject's key must be set first. X509_add_ext stores a copy, which is why ext is
// freed here.
void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "cannot make an extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `subject_key` named `cn`, signed by `issuer_key` (as
// `issuer`, or itself when `issuer` is null).
Cert NewCert(EVP_PKEY* subject_key, const char* cn, X509* issuer, EVP_PKEY* issuer_key,
             long serial) {
  Cert c(X509_new(), X509_free);
  Check(c != nullptr, "cannot make a certificate");
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
  // Validity starts an hour back, so a clock slightly behind still accepts the certificate.
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 24 * 3600);
  X509_set_pubkey(c.get(), subject_key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509_set_issuer_name(c.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : c.get();
  if (issuer == nullptr) {
    AddExt(c.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(c.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExt(c.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    AddExt(c.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExt(c.get(), signer, NID_key_usage, "critical,digitalSignature");
    AddExt(c.get(), signer, NID_ext_key_usage, "serverAuth");
    // Clients match an address against the IP entries here, so the CN alone would not do for
    // 127.0.0.1.
    AddExt(c.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
    AddExt(c.get(), signer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers every field and extension set above. X509_sign
  // returns the signature's size, or 0 on failure.
  Check(X509_sign(c.get(), issuer_key, EVP_sha256()) > 0, "cannot sign");
  return c;
}

// Writes whichever of the two is not null; f closes the file even when a check throws.
void WritePEM(const std::string& path, X509* cert, EVP_PKEY* key) {
  std::unique_ptr<FILE, decltype(&fclose)> f(fopen(path.c_str(), "w"), fclose);
  Check(f != nullptr, "cannot write a PEM file");
  if (cert) Check(PEM_write_X509(f.get(), cert) == 1, "cannot write a certificate");
  if (key) {
    // No cipher is given, so the key is stored unencrypted and loads without a passphrase.
    Check(PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "cannot write a key");
  }
}

}  // namespace

// The CA comes first because the server's certificate takes its issuer name and key identifier
// from it. The CA's key is not written to disk and is freed on return. The serials differ, as an
// issuer must not repeat one.
TestCA::TestCA() {
  Key ca_key = NewKey();
  Cert ca = NewCert(ca_key.get(), "varnex test CA", nullptr, ca_key.get(), 1);
  Key server_key = NewKey();
  Cert server = NewCert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2);
  ca_file_ = dir_.Path("ca.pem");
  cert_file_ = dir_.Path("server.pem");
  key_file_ = dir_.Path("server.key");
  WritePEM(ca_file_, ca.get(), nullptr);
  WritePEM(cert_file_, server.get(), nullptr);
  WritePEM(key_file_, nullptr, server_key.get());
}

}  // namespace varnex::testkit
