// A throw-away certificate authority and a loopback server certificate for the fake service.
#pragma once

#include <string>

namespace solvarine::fake {

// Paths of the files makeTestPki writes. Clients trust the server by SSL_CERT_FILE=caFile
// (or CURLOPT_CAINFO).
struct TestPki {
  std::string dir;
  std::string caFile;    // dir/ca.pem: the self-signed CA certificate
  std::string certFile;  // dir/server.pem: server certificate signed by the CA
  std::string keyFile;   // dir/server-key.pem: the server's private key (PKCS #8 PEM)
};

// Creates `dir` if needed and writes a fresh P-256 CA and a server certificate for DNS:localhost,
// IP:127.0.0.1 and IP:::1, valid from an hour ago for ten years. Each call makes a new, unrelated
// CA. Throws std::runtime_error when OpenSSL or the file system fails.
TestPki makeTestPki(const std::string& dir);

// The paths makeTestPki would write in `dir`, without writing anything.
TestPki testPkiPaths(const std::string& dir);

}  // namespace solvarine::fake
