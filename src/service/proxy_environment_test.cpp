#include "service/proxy_environment.h"

#include <gtest/gtest.h>

#include "testing/fake_service_env.h"

namespace solvarine {
namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

// A clean slate of proxy variables, then `vars`.
void setOnly(testsupport::ScopedEnv& env, const Vars& vars) {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    env.unset(name);
  }
  for (const auto& [name, value] : vars) env.set(name, value);
}

TEST(ProxyEnvironment, ChosenAsLibcurlChoosesIt) {
  const struct {
    Vars vars;
    const char* host;
    const char* want;
  } cases[] = {
      {{}, "api.example", "none"},
      {{{"HTTPS_PROXY", "http://user:secret@proxy:3128"}}, "api.example", "http://proxy:3128 (from HTTPS_PROXY)"},
      {{{"https_proxy", "proxy"}, {"HTTPS_PROXY", "http://other:1"}}, "api.example",
       "http://proxy:1080 (from https_proxy)"},
      {{{"https_proxy", ""}, {"ALL_PROXY", "socks5h://s:1080"}}, "api.example", "none"},
      {{{"ALL_PROXY", "socks5h://s:9050"}}, "api.example", "socks5h://s:9050 (from ALL_PROXY)"},
      {{{"all_proxy", "ftp://p:21"}}, "api.example", "ftp://p:21 (unsupported scheme) (from all_proxy)"},
      {{{"all_proxy", "https://p"}}, "api.example", "https://p:443 (from all_proxy)"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "localhost, .example"}}, "api.example", "none (NO_PROXY matches)"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "example"}}, "notexample", "http://p:1 (from HTTPS_PROXY)"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "*"}}, "api.example", "none (no_proxy matches)"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "127.0.0.0/8"}}, "127.0.0.1", "none (NO_PROXY matches)"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "127.0.0.1", "http://p:1 (from HTTPS_PROXY)"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "::1"}}, "[::1]", "none (NO_PROXY matches)"},
  };
  for (const auto& c : cases) {
    testsupport::ScopedEnv env;
    setOnly(env, c.vars);
    EXPECT_EQ(c.want, proxyInUse(c.host)) << c.want;
  }
}

TEST(ProxyEnvironment, NeverShowsCredentials) {
  testsupport::ScopedEnv env;
  setOnly(env, {{"HTTPS_PROXY", "http://alice:s3cret@proxy:3128"}, {"all_proxy", "bob:hunter2@socks:1"},
                {"NO_PROXY", "localhost"}});
  EXPECT_EQ("HTTPS_PROXY=http://proxy:3128, all_proxy=http://socks:1, NO_PROXY=localhost", proxyEnvironment());
  EXPECT_EQ("Unsupported proxy syntax in 'socks:1': bad",
            withoutCredentials("Unsupported proxy syntax in 'bob:hunter2@socks:1': bad"));
  EXPECT_EQ("Unsupported proxy scheme for 'http://proxy:3128' and https://host/x@y",
            withoutCredentials("Unsupported proxy scheme for 'http://alice:s3cret@proxy:3128' and "
                               "https://carol:pw@host/x@y"));
}

}  // namespace
}  // namespace solvarine
