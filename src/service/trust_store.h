#pragma once
// Where the certificates of the service (and of an HTTPS proxy) are trusted from.

#include <string>

namespace solvarine {

// Empty means libcurl's built-in system store.
struct trustStore {
  std::string caFile;  // a PEM bundle
  std::string caDir;   // hashed certificate directories, ":"-separated
};

// SSL_CERT_FILE and SSL_CERT_DIR, as OpenSSL itself would read them. libcurl passes its own
// compiled-in paths to OpenSSL, so without this the variables would be ignored.
trustStore trustStoreFromEnvironment();

// The trust store in a few words, for the diagnostics log: the paths the variables give (and
// whether they exist), else libcurl's built-in bundle and directory.
std::string describeTrustStore(const trustStore& trust);

}  // namespace solvarine
