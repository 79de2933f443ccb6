/*
 * Runs a child program with its three standard streams on pipes and talks to it under deadlines.
 * Output is pulled by poll into one buffer per stream, from which lines or the whole remainder are
 * then taken. A stream is drained only while one of its own read methods runs, so a child that
 * fills the other pipe blocks until that one is read. The exit status is recorded once, and the
 * destructor goes by that record to tell whether a child is left to kill and reap.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace solvarine::testing {

using Clock = std::chrono::steady_clock;

Process::Process(const std::vector<std::string>& args,
                 const std::map<std::string, std::optional<std::string>>& env) {
  // Keyed by name, so an override replaces the inherited entry instead of adding a second one.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v) {
      vars[k] = *v;
    } else {
      vars.erase(k);
    }
  }
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : vars) envStrings.push_back(k + "=" + v);
  // These hold pointers into envStrings and argsCopy, which must be complete before the pointers
  // are taken and unchanged until the spawn returns.
  std::vector<char*> envp, argv;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argsCopy = args;
  for (auto& s : argsCopy) argv.push_back(s.data());
  argv.push_back(nullptr);

  int inPipe[2], outPipe[2], errPipe[2];
  // Without O_CLOEXEC the child would also inherit the write end of its own input and never see it
  // end after closeInput. The copies made on 0, 1 and 2 do not carry the flag.
  if (::pipe2(inPipe, O_CLOEXEC) || ::pipe2(outPipe, O_CLOEXEC) || ::pipe2(errPipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) throw std::runtime_error(std::string("spawn: ") + std::strerror(rc));
  in_ = inPipe[1];
  out_ = outPipe[0];
  err_ = errPipe[0];
  ::signal(SIGPIPE, SIG_IGN);
}

Process::~Process() {
  closeInput();
  // Once the child is reaped its pid may belong to another process, so it must not be signalled
  // again.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

void Process::send(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(in_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A child that has gone gives EPIPE here, as SIGPIPE is ignored, and the rest of the text is
    // dropped silently.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void Process::closeInput() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

bool Process::fill(int fd, std::string& buffer, Clock::time_point deadline, bool& closed) {
  while (!closed) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[65536];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closed = true;
      return true;
    }
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
  }
  return true;
}

std::optional<std::string> Process::readLine(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    auto nl = outBuf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = outBuf_.substr(0, nl);
      outBuf_.erase(0, nl + 1);
      return line;
    }
    // An unterminated last line is not returned; it stays in outBuf_ for readRest.
    if (outClosed_ || !fill(out_, outBuf_, deadline, outClosed_)) return std::nullopt;
  }
}

std::string Process::readRest(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!outClosed_ && fill(out_, outBuf_, deadline, outClosed_)) {
  }
  return std::exchange(outBuf_, {});
}

std::string Process::readStderr(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!errClosed_ && fill(err_, errBuf_, deadline, errClosed_)) {
  }
  return std::exchange(errBuf_, {});
}

int Process::wait(std::chrono::milliseconds timeout) {
  if (status_) return *status_;
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // Death by a signal is reported as a shell does: SIGKILL, 9, gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return *status_;
    }
    ::usleep(5000);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  status_ = -1;
  return -1;
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/solvarine-test-XXXXXX";
  path_ = ::mkdtemp(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace solvarine::testing
