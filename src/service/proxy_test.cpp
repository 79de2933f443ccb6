// Requests through the proxies users sit behind: the variables libcurl reads, and real proxy
// programs (HTTP CONNECT and SOCKS5) started on loopback for the test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "service/api.h"
#include "service/fake_service_env.h"

extern char** environ;

namespace solvarine {
namespace {

using namespace std::chrono_literals;

// A loopback port nobody listens on right now.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool accepting(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A proxy program run in the foreground for one test, its output in a file; stopped by its
// process id when the test ends.
class ProxyProcess {
 public:
  ProxyProcess(std::vector<std::string> argv, const std::string& logFile, int port) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; pid_ > 0 && i < 100 && !accepting(port); ++i) std::this_thread::sleep_for(50ms);
    ready_ = pid_ > 0 && accepting(port);
  }
  ~ProxyProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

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
    }
  }
}

TEST_F(ProxyTest, ThroughTinyproxyWithConnect) {
  if (::access("/usr/bin/tinyproxy", X_OK) != 0) GTEST_SKIP() << "tinyproxy is not installed";
  const int port = freePort();
  std::ofstream(file("tinyproxy.conf"))
      << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\n"
      << "LogFile \"" << file("tinyproxy.log") << "\"\nLogLevel Connect\n"
      << "Allow 127.0.0.1\nConnectPort " << svc.market.port() << "\n";
  ProxyProcess proxy({"/usr/bin/tinyproxy", "-d", "-c", file("tinyproxy.conf")}, file("tinyproxy.out"), port);
  ASSERT_TRUE(proxy.ready()) << slurp(file("tinyproxy.out"));

  testsupport::ScopedEnv env;
  env.set("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(port));
  auto got = request();
  ASSERT_TRUE(got.has_value()) << got.error().message;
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
