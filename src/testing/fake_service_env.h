#pragma once
// Test support shared by the service and bridge tests: a scratch directory, an environment
// without proxies that trusts a throw-away CA, and the fake market service serving with that
// CA's certificate on loopback.

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "fake_market.h"

namespace solvarine::testsupport {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "solvarine-service-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sets or clears environment variables for one test and puts the old values back after it.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, old] : saved_) {
      if (old) {
        setenv(name.c_str(), old->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    if (saved_.contains(name)) return;
    const char* old = getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// Direct connections only, and the test CA as the trust store: set before any API is made.
inline void isolateNetworkEnvironment(ScopedEnv& env, const std::string& caFile) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY", "SSL_CERT_DIR"}) {
    env.unset(name);
  }
  env.set("SSL_CERT_FILE", caFile);
}

// The fake market with its own CA, and the environment that trusts it.
struct FakeService {
  FakeService() { isolateNetworkEnvironment(env, pki.caFile); }

  TempDir dir;
  fake::TestPki pki = fake::makeTestPki(dir.path() + "/pki");
  ScopedEnv env;
  fake::FakeMarket market{fake::Options(pki)};
};

}  // namespace solvarine::testsupport
