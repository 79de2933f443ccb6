#pragma once
// Data files: small private JSON documents in the data directory, replaced atomically so that
// neither a reader nor a crash ever meets a half-written file.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/codec.h"

namespace solvarine {

// Creates `dir` and any missing parents with mode 0700; existing directories stay as they are.
Status makeDirectories(const std::string& dir);

// Replaces `path` with `text`: a new temporary file named `tempPrefix` + random decimal in the
// same directory (created exclusively, mode 0600), written, flushed to stable storage, closed
// and renamed over the target. On failure the previous file stays and no temporary is left, and
// the failure is logged.
Status writePrivateFile(const std::string& path, std::string_view text, std::string_view tempPrefix);
// The same without the log line, for a caller that says itself what a failure means.
Status replacePrivateFile(const std::string& path, std::string_view text, std::string_view tempPrefix);

// Reads at most `limit` bytes of a regular file. A missing file fails with the code
// errorCode::notFound; a longer file fails with "file exceeds size limit"; a directory, pipe or
// device in its place fails at once, without waiting for a writer.
Result<std::string> readLimited(const std::string& path, size_t limit);

// Writes `value` as indented JSON through writePrivateFile with the ".atomic-" prefix.
template <class T>
Status privateJSON(const std::string& path, const T& value) {
  auto text = encodeJSON(value, /*indent=*/true);
  if (!text) return std::unexpected(text.error());
  return writePrivateFile(path, *text, ".atomic-");
}

// Reads `path` (at most `limit` bytes) and decodes it on top of `target`.
template <class T>
Status readJSON(const std::string& path, T& target, size_t limit) {
  auto text = readLimited(path, limit);
  if (!text) return std::unexpected(text.error());
  return decodeJSON(std::string_view(*text), target);
}

// "<op> <path>: <reason>" for a failed system call, errno taken from the caller.
Error systemError(std::string_view op, std::string_view path, int err);

}  // namespace solvarine
