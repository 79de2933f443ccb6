/*
 * Replaces files atomically and reads them back under a size limit. A write creates the directory,
 * fills a new temporary beside the target, syncs and closes it, renames it over the target and
 * then syncs the directory. The rename is the one step that touches the target, so a failure
 * before it leaves the old content in place. Failures travel back as Status or Result values,
 * mostly worded by systemError.
 */
#include "store/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/text.h"

namespace solvarine {
namespace {

// "settings.json" gives ".", "/data" gives "/" and "/data/a" gives "/data". Both "." and "/" are
// their own parents, which ends the recursion in makeDirectories.
std::string parentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Owns one descriptor; copying is disabled because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result; the destructor then does nothing.
  int close() {
    int r = ::close(fd_);
    // Cleared even when close failed, since the number may by then belong to another open file.
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

Status writeAll(int fd, std::string_view text, const std::string& name) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemError("write", name, errno));
    }
    // write may take fewer bytes than it was given, so the loop carries on with the rest.
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Makes the rename itself durable; a failure here cannot be acted on, so it is ignored.
void syncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Examines the open descriptor, not the path, so the file checked is the very one that will be
// read.
Status requireRegularFile(int fd, const std::string& path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(systemError("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(systemError("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("read " + path + ": not a regular file");
  return {};
}

}  // namespace

Error systemError(std::string_view op, std::string_view path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = asciiLower(reason[0]);
  // ENOENT alone becomes notFound, which lets a caller tell a missing file from an unusable one.
  return Error(std::string(op) + " " + std::string(path) + ": " + reason,
               err == ENOENT ? errorCode::notFound : errorCode::other);
}

Status makeDirectories(const std::string& dir) {
  struct stat st;
  if (dir.empty() || ::stat(dir.c_str(), &st) == 0) {
    if (!dir.empty() && !S_ISDIR(st.st_mode)) {
      return std::unexpected(systemError("mkdir", dir, ENOTDIR));
    }
    return {};
  }
  std::string parent = parentOf(dir);
  if (parent != dir) {
    // Parents come first because mkdir creates a single level.
    if (auto s = makeDirectories(parent); !s) return s;
  }
  // EEXIST is accepted because another process may create the directory between the stat and this
  // call.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(systemError("mkdir", dir, errno));
  }
  return {};
}

Status replacePrivateFile(const std::string& path, std::string_view text, std::string_view tempPrefix) {
  std::string dir = parentOf(path);
  if (auto s = makeDirectories(dir); !s) return s;

  std::string temp;
  int fd = -1;
  // O_EXCL makes open fail on a name already taken; just that case draws another random name, up
  // to 100 times.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = dir + "/" + std::string(tempPrefix) + std::to_string(arc4random());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return std::unexpected(systemError("open", temp, errno));
  }
  if (fd < 0) return std::unexpected(systemError("open", temp, EEXIST));
  Fd file(fd);

  // The file-creation mask may have narrowed 0600 further, never widened it; set it exactly.
  Status result;
  if (::fchmod(file.get(), 0600) != 0) result = std::unexpected(systemError("chmod", temp, errno));
  if (result) result = writeAll(file.get(), text, temp);
  // The data must reach storage before the rename, or a crash could leave the target's name on
  // incomplete content.
  if (result && ::fsync(file.get()) != 0) {
    result = std::unexpected(systemError("sync", temp, errno));
  }
  // Closes after a failure too, but keeps the earlier error, which is the cause worth reporting.
  if (file.close() != 0 && result) result = std::unexpected(systemError("close", temp, errno));
  if (result && ::rename(temp.c_str(), path.c_str()) != 0) {
    result = std::unexpected(systemError("rename", temp, errno));
  }
  if (!result) {
    ::unlink(temp.c_str());
    return result;
  }
  syncDirectory(dir);
  return {};
}

Status writePrivateFile(const std::string& path, std::string_view text, std::string_view tempPrefix) {
  Status written = replacePrivateFile(path, text, tempPrefix);
  if (!written) logError("data", "could not save %s: %s", path, written.error().message);
  return written;
}

Result<std::string> readLimited(const std::string& path, size_t limit) {
  // Opened without blocking, so that a named pipe in the file's place cannot stall start-up,
  // and then read only if it is a regular file: anything else is a failure to read it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(systemError("open", path, errno));
  Fd file(fd);
  if (auto regular = requireRegularFile(file.get(), path); !regular) {
    return std::unexpected(regular.error());
  }
  // Grow as the file does: most data files are a few hundred bytes, the limits are generous.
  std::string text;
  size_t got = 0;
  // Asks for one byte beyond the limit to tell a full file from a longer one. With a limit of
  // 4096, a file of 4096 bytes ends the loop at end of file and is accepted, while one of 4097
  // brings got above the limit and is refused.
  while (got <= limit) {
    size_t want = std::min(limit + 1 - got, size_t{65536});
    text.resize(got + want);
    ssize_t n = ::read(file.get(), text.data() + got, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemError("read", path, errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > limit) return fail("file exceeds size limit");
  // Cuts off the part of the last block that was reserved but not filled.
  text.resize(got);
  return text;
}

}  // namespace solvarine
