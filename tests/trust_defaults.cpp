// Prints where libcurl and OpenSSL look for trusted certificates when nothing else is set, and
// which versions they are. Built twice in the self-contained build, once on the libraries it
// links in and once on the system's shared ones, so that dist_test can compare the two.
#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <cstdio>

namespace {

const char* orNone(const char* s) { return s ? s : "(none)"; }

}  // namespace

int main() {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  CURL* easy = curl_easy_init();
  if (!easy) return 1;
  char* caFile = nullptr;
  char* caPath = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &caFile) != CURLE_OK ||
      curl_easy_getinfo(easy, CURLINFO_CAPATH, &caPath) != CURLE_OK) {
    return 1;
  }
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  std::printf("libcurl %s, TLS %s\n", curl->version, orNone(curl->ssl_version));
  std::printf("libcurl CA bundle %s\n", orNone(caFile));
  std::printf("libcurl CA path %s\n", orNone(caPath));
  std::printf("OpenSSL %s\n", OpenSSL_version(OPENSSL_VERSION_STRING));
  std::printf("OpenSSL directory %s\n", orNone(OPENSSL_info(OPENSSL_INFO_CONFIG_DIR)));
  std::printf("OpenSSL modules %s\n", orNone(OPENSSL_info(OPENSSL_INFO_MODULES_DIR)));
  std::printf("OpenSSL CA file %s (%s)\n", X509_get_default_cert_file(), X509_get_default_cert_file_env());
  std::printf("OpenSSL CA directory %s (%s)\n", X509_get_default_cert_dir(), X509_get_default_cert_dir_env());
  curl_easy_cleanup(easy);
  curl_global_cleanup();
  return 0;
}
