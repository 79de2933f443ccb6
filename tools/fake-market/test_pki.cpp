/*
 * Builds a two-level certificate chain with OpenSSL and writes it as PEM files. newCert fills in
 * what both certificates share; makeTestPki then sets the issuer, adds the extensions and signs
 * last, because the signature covers everything before it. Failures go through check, which
 * throws, and the owning pointers free their objects on the way out. The CA key is never written,
 * so nothing more can be signed with it after makeTestPki returns.
 */
#include "test_pki.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "crypto.h"

namespace solvarine::fake {
namespace {

// Free is a template argument, so the pointers carry no extra state. It must return void, which is
// why BIO_free_all is used below and not BIO_free.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

// `what` is a short phrase that completes the message: "serial" gives "fake-market: test pki:
// serial failed".
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("fake-market: test pki: ") + what + " failed");
}

KeyPtr newKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "certificate extension");
  // X509_add_ext stores a copy, so ext is freed here whether or not it worked. The result is
  // checked only afterwards, since a throw before the free would leak ext.
  const bool added = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  check(added, "adding an extension");
}

// A certificate for `key` named `commonName`, without extensions or signature yet.
CertPtr newCert(EVP_PKEY* key, const std::string& commonName) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "X509_new");
  check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "version");
  // 127 random bits give a non-negative number of at most 16 bytes, within the 20 that X.509
  // allows for a serial.
  std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> serial(BN_new());
  check(serial && BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1, "serial");
  check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr, "serial");
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "validity");
  // Ten years are counted as 3650 days, or 315,360,000 seconds, without leap days.
  check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600) != nullptr, "validity");
  check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  // The name belongs to the certificate and must not be freed here.
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1,
      "subject");
  return cert;
}

void writePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> bio(BIO_new_file(path.c_str(), "w"));
  check(bio != nullptr, ("opening " + path).c_str());
  if (cert) check(PEM_write_bio_X509(bio.get(), cert) == 1, "writing a certificate");
  if (key) {
    // No cipher or passphrase is given, so the server can load the key without a password
    // callback.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing a key");
  }
}

}  // namespace

TestPki testPkiPaths(const std::string& dir) {
  return TestPki{dir, dir + "/ca.pem", dir + "/server.pem", dir + "/server-key.pem"};
}

TestPki makeTestPki(const std::string& dir) {
  std::filesystem::create_directories(dir);
  const TestPki pki = testPkiPaths(dir);

  // A random suffix keeps two test CAs from sharing a subject name.
  KeyPtr caKey = newKey();
  CertPtr ca = newCert(caKey.get(), "solvarine fake market CA " + randomToken().substr(0, 8));
  check(X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) == 1, "issuer");
  addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Has to be on the CA before the server certificate is built: the authority key identifier added
  // there is taken from it.
  addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  // X509_sign returns the signature's size, not 1, hence the test for > 0.
  check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "signing the CA");

  KeyPtr serverKey = newKey();
  CertPtr server = newCert(serverKey.get(), "localhost");
  check(X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) == 1, "issuer");
  addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  // Clients match the host they dialled against this list. The last entry is the prefix "IP:"
  // followed by the address "::1".
  addExtension(server.get(), ca.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
  addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  check(X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0, "signing the server certificate");

  writePem(pki.caFile, ca.get(), nullptr);
  writePem(pki.certFile, server.get(), nullptr);
  writePem(pki.keyFile, nullptr, serverKey.get());
  std::filesystem::permissions(pki.keyFile,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return pki;
}

}  // namespace solvarine::fake
