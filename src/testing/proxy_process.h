#pragma once
// Test support: real proxy programs (HTTP CONNECT, SOCKS5) started on loopback for one test,
// as users sit behind them. Shared by the request and the stream tests.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace solvarine::testsupport {

// A loopback port nobody listens on right now.
inline int freePort() {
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

inline bool accepting(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

inline std::string slurp(const std::string& path) {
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
    for (int i = 0; pid_ > 0 && i < 100 && !accepting(port); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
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

// A tinyproxy configuration in `dir` listening on `port` and allowing CONNECT to `connectPort`
// only, each connection logged in `dir`/tinyproxy.log; returns the configuration's path.
inline std::string tinyproxyConfig(const std::string& dir, int port, int connectPort) {
  const std::string path = dir + "/tinyproxy.conf";
  std::ofstream(path) << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\n"
                      << "LogFile \"" << dir << "/tinyproxy.log\"\nLogLevel Connect\n"
                      << "Allow 127.0.0.1\nConnectPort " << connectPort << "\n";
  return path;
}

// An HTTPS proxy: socat takes the TLS connection with the given certificate (the fake service's
// own, so clients trust the proxy through the same test CA) and hands the plain stream to a
// tinyproxy behind it, whose log in `dir`/tinyproxy.log shows the CONNECTs.
class HttpsProxy {
 public:
  HttpsProxy(const std::string& dir, const std::string& certFile, const std::string& keyFile,
             int connectPort)
      : port_(freePort()),
        plainPort_(freePort()),
        tinyproxy_({"/usr/bin/tinyproxy", "-d", "-c", tinyproxyConfig(dir, plainPort_, connectPort)},
                   dir + "/tinyproxy.out", plainPort_),
        socat_({"/usr/bin/socat",
                "OPENSSL-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,fork,verify=0,cert=" +
                    certFile + ",key=" + keyFile,
                "TCP:127.0.0.1:" + std::to_string(plainPort_)},
               dir + "/socat.log", port_) {}
  static bool installed() {
    return ::access("/usr/bin/tinyproxy", X_OK) == 0 && ::access("/usr/bin/socat", X_OK) == 0;
  }
  bool ready() const { return tinyproxy_.ready() && socat_.ready(); }
  std::string url() const { return "https://localhost:" + std::to_string(port_); }

 private:
  int port_, plainPort_;
  ProxyProcess tinyproxy_, socat_;
};

}  // namespace solvarine::testsupport
