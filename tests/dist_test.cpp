// The self-contained binary: nothing but the C library left to the machine, no GMP linked in,
// and certificates trusted from the same places as with the system's own libcurl and OpenSSL.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "process.h"

namespace solvarine::testing {
namespace {

// Everything a program writes on standard output, and its exit status.
std::pair<std::string, int> run(const std::vector<std::string>& args) {
  Process p(args, {});
  p.closeInput();
  std::string out = p.readRest();
  return {out, p.wait()};
}

TEST(DistTest, NeedsOnlyTheCLibrary) {
  std::set<std::string> allowed = {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"};
#ifdef SOLVARINE_DIST_SYSTEM_OPENSSL
  allowed.insert({"libssl.so.3", "libcrypto.so.3"});
#endif
  auto [dynamic, status] = run({"/usr/bin/readelf", "--dynamic", "--wide", SOLVARINE_BRIDGE_BINARY});
  ASSERT_EQ(0, status) << dynamic;
  std::istringstream lines(dynamic);
  int needed = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("(NEEDED)") == std::string::npos) continue;
    ++needed;
    const size_t open = line.find('['), close = line.find(']');
    ASSERT_NE(std::string::npos, close) << line;
    const std::string library = line.substr(open + 1, close - open - 1);
    EXPECT_TRUE(allowed.contains(library)) << library;
  }
  EXPECT_GT(needed, 0) << dynamic;
}

// Installers ship the binary without the object files that would let its users relink it, so
// nothing under the LGPL may be linked in. GMP, the usual library for exact arithmetic, is the
// one a change could most easily bring back.
TEST(DistTest, LinksInNoGmp) {
  auto [symbols, status] = run({"/usr/bin/nm", "--defined-only", SOLVARINE_BRIDGE_BINARY});
  ASSERT_EQ(0, status);
  std::istringstream lines(symbols);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("__gmp") != std::string::npos) {
      ADD_FAILURE() << "a GMP symbol is linked in: " << line;
      break;
    }
  }
}

TEST(DistTest, TrustStoreDefaultsAreTheSystemLibrariesOwn) {
  auto [dist, distStatus] = run({SOLVARINE_TRUST_DEFAULTS_DIST});
  auto [system, systemStatus] = run({SOLVARINE_TRUST_DEFAULTS_SYSTEM});
  ASSERT_EQ(0, distStatus) << dist;
  ASSERT_EQ(0, systemStatus) << system;
  EXPECT_EQ(system, dist);
  EXPECT_THAT(dist, ::testing::HasSubstr("libcurl CA bundle /"));
  EXPECT_THAT(dist, ::testing::HasSubstr("libcurl CA path /"));
}

}  // namespace
}  // namespace solvarine::testing
