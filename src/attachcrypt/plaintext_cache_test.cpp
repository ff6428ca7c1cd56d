/*
 * Checks the eviction order, the byte accounting and the removals of the cache, mostly with tiny
 * capacities so that each total can be worked out by hand.
 */
#include "attachcrypt/plaintext_cache.hpp"

#include <gtest/gtest.h>

namespace nuvel::attachcrypt {
namespace {

std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t fill = 1) { return std::vector<std::uint8_t>(n, fill); }

TEST(PlaintextCache, EvictsLeastRecentlyUsedByBytes) {
  PlaintextCache c(30);
  c.put("A", bytes(10));
  c.put("B", bytes(10));
  c.put("C", bytes(10));
  // Moves A behind C, which leaves B as the next to go.
  ASSERT_TRUE(c.get("A"));
  EXPECT_FALSE(c.get("missing"));  // a miss leaves the order alone
  EXPECT_EQ(c.order(), (std::vector<std::string>{"B", "C", "A"}));
  // 30 + 5 = 35 exceeds 30, so B goes and 25 remain.
  c.put("D", bytes(5));
  EXPECT_EQ(c.order(), (std::vector<std::string>{"C", "A", "D"}));
  EXPECT_EQ(c.total(), 25u);
  // The old 10 bytes leave first: 25 - 10 + 20 = 35, then C's 10 go.
  c.put("A", bytes(20, 2));  // replacing counts the new length only, and evicts C
  EXPECT_EQ(c.order(), (std::vector<std::string>{"D", "A"}));
  EXPECT_EQ(c.total(), 25u);
  EXPECT_EQ(*c.get("A"), bytes(20, 2));
}

TEST(PlaintextCache, ValueOfCapacityIsKeptLargerIsDropped) {
  PlaintextCache c(30);
  c.put("A", bytes(10));
  // Exactly the capacity is accepted, but 10 + 30 = 40 pushes A out.
  c.put("B", bytes(30));
  EXPECT_EQ(c.order(), (std::vector<std::string>{"B"}));
  EXPECT_EQ(c.total(), 30u);
  c.put("B", bytes(31));  // too large: not kept, and the older value is gone too
  EXPECT_EQ(c.size(), 0u);
  EXPECT_EQ(c.total(), 0u);
  EXPECT_FALSE(c.get("B"));
}

TEST(PlaintextCache, ProcessCacheCapacityIs96MiB) {
  PlaintextCache c;
  EXPECT_EQ(c.capacity(), 100663296u);
  c.put("small", bytes(1));
  // One byte already held is enough to overflow, so "small" is evicted.
  c.put("exact", bytes(100663296));
  EXPECT_EQ(c.order(), (std::vector<std::string>{"exact"}));
  c.put("huge", bytes(100663297));
  EXPECT_FALSE(c.get("huge"));
}

TEST(PlaintextCache, RemoveUnderKeepsTheNeighbourFolder) {
  PlaintextCache c(100);
  c.put("/ws/attachments/doc1/a.png", bytes(3));
  c.put("/ws/attachments/doc1/b.png", bytes(3));
  c.put("/ws/attachments/doc10/c.png", bytes(3));
  // The closing slash is what spares doc10, which also begins with ".../doc1".
  c.remove_under("/ws/attachments/doc1/");
  EXPECT_EQ(c.order(), (std::vector<std::string>{"/ws/attachments/doc10/c.png"}));
  EXPECT_EQ(c.total(), 3u);
  c.remove("/ws/attachments/doc10/c.png");
  // Removing an absent key does nothing.
  c.remove("never there");
  EXPECT_EQ(c.size(), 0u);
  c.put("x", bytes(4));
  c.clear();
  EXPECT_EQ(c.total(), 0u);
  EXPECT_FALSE(c.get("x"));
}

}  // namespace
}  // namespace nuvel::attachcrypt
