#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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
}

}  // namespace
}  // namespace nuvel::store
