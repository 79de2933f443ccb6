#pragma once
// Starts the real bridge binary with pipes, for whole-process tests.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace solvarine::testing {

class Process {
 public:
  // `env` entries override the inherited environment; an empty optional removes the variable.
  Process(const std::vector<std::string>& args,
          const std::map<std::string, std::optional<std::string>>& env);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  void send(const std::string& text);
  void closeInput();
  // The next line of standard output without its "\n", or nullopt on end of output or time-out.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Everything left on standard output, until it closes.
  std::string readRest(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::string readStderr(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The exit status, or -1 when the process did not end in time (it is then killed).
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  // Reads once into `buffer`; false when the deadline passed first.
  static bool fill(int fd, std::string& buffer, std::chrono::steady_clock::time_point deadline,
                   bool& closed);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string outBuf_, errBuf_;
  bool outClosed_ = false, errClosed_ = false;
  std::optional<int> status_;
};

// A fresh private directory under /tmp, removed when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace solvarine::testing
