#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store/states.hpp"

namespace nuvel::store {
namespace {

using namespace std::chrono_literals;

TEST(ReadTurns, WorkThatCanWaitStartsOnlyOnceWaitingReadsHoldTheStore) {
  ReadTurns turns;
  std::atomic<bool> started = false;
  auto first = std::make_unique<ReadTurns::Waiting>(turns);
  ReadTurns::Waiting second(turns);
  std::thread work([&] {
    turns.let_reads_go_first(1h);
    started = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(started);
  first->holding();
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(started) << "one read still waits";
  first.reset();  // a read already holding is not counted twice
  second.holding();
  work.join();
  EXPECT_TRUE(started);
}

TEST(ReadTurns, AReadThatNeverGetsTheStoreHoldsWorkBackOnlyUntilTheLimit) {
  ReadTurns turns;
  turns.let_reads_go_first(1h);  // nothing waits
  ReadTurns::Waiting stuck(turns);
  turns.let_reads_go_first(1ms);
  YDocDb store;
  ReadTurns::Waiting stuck_on_store(store.reads);
  EXPECT_TRUE(store.lock_after_reads(1ms));
}

// Work that was already queued for the store when a read came: the lock's own order would let
// either through, so the work hands the lock on and the read goes first.
TEST(ReadTurns, WorkQueuedForTheStoreLetsAReadThatCameMeanwhileGoFirst) {
  for (int round = 0; round < 5; ++round) {
    YDocDb store;
    std::mutex order_mutex;
    std::vector<std::string> order;
    auto note = [&](const char* what) {
      std::lock_guard lock(order_mutex);
      order.emplace_back(what);
    };
    std::optional<Result<Guarded<Db>::Lock>> running(store.db.lock());
    std::thread work([&] {
      auto lock = store.lock_after_reads(1h);
      ASSERT_TRUE(lock);
      note("work");
    });
    std::this_thread::sleep_for(10ms);  // the work now waits for the lock itself
    auto waiting = std::make_unique<ReadTurns::Waiting>(store.reads);
    std::thread read([&] {
      auto lock = store.db.lock();
      waiting->holding();
      note("read");
      std::this_thread::sleep_for(5ms);
    });
    std::this_thread::sleep_for(10ms);
    running.reset();
    work.join();
    read.join();
    EXPECT_EQ(order, (std::vector<std::string>{"read", "work"})) << "round " << round;
  }
}

}  // namespace
}  // namespace nuvel::store
