/*
 * Builds a throwaway PKI in memory: a self-signed CA, then a server certificate for localhost
 * signed by it, both handed back as PEM text. `MakeCert` makes both kinds, and `Pem` turns any
 * OpenSSL PEM writer into a string. The CA's private key is freed on return, so no further
 * certificate can be issued under that CA.
 */
#include "peers/tls_identity.h"

#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "absl/strings/escaping.h"

namespace qv::peers {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

absl::Status SslError(const char* step) { return absl::InternalError(std::string("openssl: ") + step); }

// `issuer` and `cert` are the same object for a self-signed certificate. The extension is freed
// whether or not adding it worked, because `X509_add_ext` stores a copy.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (extension == nullptr) return false;
  const bool added = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// A certificate for `key` named `common_name`, signed by `issuer_key`
// (self-signed when `issuer` is null).
absl::StatusOr<Cert> MakeCert(EVP_PKEY* key, const char* common_name, long serial, X509* issuer, EVP_PKEY* issuer_key,
                              bool is_ca) {
  Cert cert(X509_new(), &X509_free);
  if (cert == nullptr) return SslError("X509_new");
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starts an hour in the past, so a slightly slow clock still accepts it, and ends 24 hours from
  // now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  // Must come before the extensions: the "hash" key identifier is computed from the public key
  // already in the certificate.
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer == nullptr ? cert.get() : issuer;
  // For a self-signed certificate this copies its own subject, so the CN has to be set by now.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  const bool extended =
      is_ca ? AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
                  AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
                  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash")
            : AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
                  AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
                  AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
                  AddExtension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  if (!extended) return SslError("certificate extensions");
  // Signing comes last because the signature covers everything set above. `X509_sign` returns the
  // signature's size, so only 0 is a failure.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) return SslError("X509_sign");
  return cert;
}

// `write` must return 1 on success, as the PEM writers do. Failure gives an empty string, which
// `MakeLoopbackTls` checks for. The text is copied out because the buffer belongs to the BIO,
// which is freed on return.
template <typename Write>
std::string Pem(Write write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (bio == nullptr || write(bio.get()) != 1) return "";
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

}  // namespace

absl::StatusOr<LoopbackTls> MakeLoopbackTls() {
  Key ca_key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  Key server_key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  if (ca_key == nullptr || server_key == nullptr) return SslError("EVP_EC_gen");
  // A name of its own: a client trusting several such CAs finds the issuer by name.
  unsigned char nonce[8];
  // Eight random bytes become 16 hex digits at the end of the CA name.
  if (RAND_bytes(nonce, sizeof nonce) != 1) return SslError("RAND_bytes");
  const std::string ca_name =
      "qv loopback test CA " + absl::BytesToHexString(absl::string_view(reinterpret_cast<char*>(nonce), sizeof nonce));
  absl::StatusOr<Cert> ca = MakeCert(ca_key.get(), ca_name.c_str(), 1, nullptr, ca_key.get(), true);
  if (!ca.ok()) return ca.status();
  // Takes serial 2 because one issuer must not repeat a serial. It carries the server's key but is
  // signed with the CA's.
  absl::StatusOr<Cert> server = MakeCert(server_key.get(), "localhost", 2, ca->get(), ca_key.get(), false);
  if (!server.ok()) return server.status();

  LoopbackTls tls;
  tls.ca_pem = Pem([&](BIO* bio) { return PEM_write_bio_X509(bio, ca->get()); });
  tls.server.cert_pem = Pem([&](BIO* bio) { return PEM_write_bio_X509(bio, server->get()); });
  // The null cipher writes the key unencrypted, so it loads without a passphrase.
  tls.server.key_pem = Pem(
      [&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  if (tls.ca_pem.empty() || tls.server.cert_pem.empty() || tls.server.key_pem.empty()) return SslError("PEM");
  return tls;
}

}  // namespace qv::peers
