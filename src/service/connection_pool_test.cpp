// What a network change does to the kept connections, without a network: the slots' fate and
// the DNS bypass, followed through flush's counts.
#include "service/connection_pool.h"

#include <gtest/gtest.h>

namespace solvarine {
namespace {

TEST(ConnectionPool, AChangeClosesIdleSlotsAndThoseOutOnATransferWhenTheyReturn) {
  connectionPool pool;
  ASSERT_NE(nullptr, pool.share());
  auto a = pool.checkout();
  auto b = pool.checkout();
  auto c = pool.checkout();
  ASSERT_TRUE(a && b && c);
  pool.checkin(std::move(a));
  pool.checkin(std::move(b));

  EXPECT_EQ(2u, pool.flush());
  pool.checkin(std::move(c));  // out during the change: its connection may be dead
  EXPECT_EQ(0u, pool.flush());

  // A slot handed out after the change is kept as ever.
  pool.checkin(pool.checkout());
  EXPECT_EQ(1u, pool.flush());
}

TEST(ConnectionPool, NamesAreResolvedAfreshUntilATransferBegunAfterTheChangeSucceeds) {
  connectionPool pool;
  EXPECT_FALSE(pool.bypassDNS());
  auto before = pool.checkout();
  pool.flush();
  EXPECT_TRUE(pool.bypassDNS());
  // A transfer set up before the change may have used the old answer: it proves nothing.
  pool.succeeded(*before, before->easy);
  EXPECT_TRUE(pool.bypassDNS());
  auto after = pool.checkout();
  pool.succeeded(*after, after->easy);
  EXPECT_FALSE(pool.bypassDNS());
}

}  // namespace
}  // namespace solvarine
