// Requests through the proxies users sit behind: the variables libcurl reads, and real proxy
// programs (HTTP CONNECT and SOCKS5) started on loopback for the test.
#include <gtest/gtest.h>

#include "service/api.h"
#include "testing/fake_service_env.h"
#include "testing/proxy_process.h"

namespace solvarine {
namespace {

using namespace std::chrono_literals;
using testsupport::freePort;
using testsupport::ProxyProcess;
using testsupport::slurp;

class ProxyTest : public ::testing::Test {
 protected:
  Status request() {
    API api(svc.market.host());
    auto got = api.ensureIdentity(Context().withTimeout(25s));
    if (!got) return std::unexpected(got.error());
    return {};
  }
  std::string file(const std::string& name) const { return svc.dir.path() + "/" + name; }

  testsupport::FakeService svc;
};

TEST_F(ProxyTest, ProxyVariablesAreHonoured) {
  const std::string dead = "127.0.0.1:" + std::to_string(freePort());
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> vars;
    bool ok;
  } cases[] = {
      {"HTTPS_PROXY", {{"HTTPS_PROXY", "http://" + dead}}, false},
      {"https_proxy", {{"https_proxy", "http://" + dead}}, false},
      {"ALL_PROXY socks5", {{"ALL_PROXY", "socks5://" + dead}}, false},
      {"all_proxy socks5h", {{"all_proxy", "socks5h://" + dead}}, false},
      {"NO_PROXY bypass", {{"HTTPS_PROXY", "http://" + dead}, {"NO_PROXY", "localhost"}}, true},
      {"no_proxy elsewhere", {{"HTTPS_PROXY", "http://" + dead}, {"no_proxy", "example.org"}}, false},
  };
  for (const auto& c : cases) {
    testsupport::ScopedEnv env;
    for (const auto& [name, value] : c.vars) env.set(name, value);
    auto got = request();
    EXPECT_EQ(c.ok, got.has_value()) << c.name;
    if (!got) {
      EXPECT_EQ("network request failed", got.error().message) << c.name;
      EXPECT_TRUE(got.error().unreachable()) << c.name;
    }
  }
}

TEST_F(ProxyTest, ThroughTinyproxyWithConnect) {
  if (::access("/usr/bin/tinyproxy", X_OK) != 0) GTEST_SKIP() << "tinyproxy is not installed";
  const int port = freePort();
  const std::string conf = testsupport::tinyproxyConfig(svc.dir.path(), port, svc.market.port());
  ProxyProcess proxy({"/usr/bin/tinyproxy", "-d", "-c", conf}, file("tinyproxy.out"), port);
  ASSERT_TRUE(proxy.ready()) << slurp(file("tinyproxy.out"));

  testsupport::ScopedEnv env;
  env.set("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(port));
  auto got = request();
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_NE(std::string::npos, slurp(file("tinyproxy.log"))
                                   .find("CONNECT localhost:" + std::to_string(svc.market.port())))
      << slurp(file("tinyproxy.log"));
}

TEST_F(ProxyTest, ThroughAnHttpsProxy) {
  if (!testsupport::HttpsProxy::installed()) GTEST_SKIP() << "tinyproxy or socat is not installed";
  testsupport::HttpsProxy proxy(svc.dir.path(), svc.pki.certFile, svc.pki.keyFile, svc.market.port());
  ASSERT_TRUE(proxy.ready()) << slurp(file("tinyproxy.out")) << slurp(file("socat.log"));

  testsupport::ScopedEnv env;
  env.set("HTTPS_PROXY", proxy.url());
  auto got = request();
  ASSERT_TRUE(got.has_value()) << got.error().message << slurp(file("socat.log"));
  EXPECT_NE(std::string::npos, slurp(file("tinyproxy.log"))
                                   .find("CONNECT localhost:" + std::to_string(svc.market.port())))
      << slurp(file("tinyproxy.log"));
}

TEST_F(ProxyTest, ThroughMicrosocksWithSocks5h) {
  if (::access("/usr/bin/microsocks", X_OK) != 0) GTEST_SKIP() << "microsocks is not installed";
  const int port = freePort();
  ProxyProcess proxy({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)},
                     file("microsocks.log"), port);
  ASSERT_TRUE(proxy.ready()) << slurp(file("microsocks.log"));

  testsupport::ScopedEnv env;
  env.set("ALL_PROXY", "socks5h://127.0.0.1:" + std::to_string(port));
  auto got = request();
  ASSERT_TRUE(got.has_value()) << got.error().message;
  // socks5h: the proxy, not this process, looked the name up.
  EXPECT_NE(std::string::npos, slurp(file("microsocks.log"))
                                   .find("connected to localhost:" + std::to_string(svc.market.port())))
      << slurp(file("microsocks.log"));
}

}  // namespace
}  // namespace solvarine
