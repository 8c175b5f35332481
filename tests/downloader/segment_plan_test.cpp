// The segment plan under concurrent workers that split, stop early and come back: every byte is
// handed out exactly once and the plan ends complete.
#include "segment_plan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

TEST(SegmentPlan, ConcurrentWorkersWriteEveryByteExactlyOnce) {
  constexpr std::uint64_t kTotal = 9 * 1024 * 1024 + 12345;
  teemo::SegmentPlan plan(kTotal, 3);
  std::vector<std::atomic<std::uint8_t>> writes(kTotal);
  std::vector<std::thread> workers;
  for (int w = 0; w < 6; ++w) {
    workers.emplace_back([&, w] {
      std::mt19937 random(w);
      while (auto index = plan.Acquire()) {
        // Each request writes a random number of chunks, then "drops" its connection.
        for (int chunks = 1 + static_cast<int>(random() % 40); chunks > 0; --chunks) {
          const auto [offset, count] = plan.Reserve(*index, 1 + random() % 70000);
          if (count == 0) break;
          for (std::uint64_t i = offset; i < offset + count; ++i) writes[i].fetch_add(1);
          plan.Commit(*index, count);
        }
        plan.Release(*index);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_TRUE(plan.Complete());
  EXPECT_EQ(plan.Downloaded(), kTotal);
  std::uint64_t wrong = 0;
  for (const auto& count : writes) wrong += count.load() != 1;
  EXPECT_EQ(wrong, 0u);
  const auto segments = plan.Snapshot();
  EXPECT_GT(segments.size(), 3u) << "idle workers split the busy segments";
}

// Workers take pieces in file order, and the finished start of the file stops at the first gap.
TEST(SegmentPlan, PiecesGoInFileOrderAndTheFinishedStartStopsAtAGap) {
  constexpr std::uint64_t kPiece = teemo::SegmentPlan::kMinPiece;
  teemo::SegmentPlan plan(4 * kPiece, 8);
  ASSERT_EQ(plan.Snapshot().size(), 4u);
  const auto finish = [&plan](std::size_t index) {
    const auto [offset, count] = plan.Reserve(index, kPiece);
    plan.Commit(index, count);
    plan.Release(index);
  };
  EXPECT_EQ(plan.Acquire(), 0u);
  EXPECT_EQ(plan.Acquire(), 1u);
  EXPECT_EQ(plan.Acquire(), 2u);
  finish(0);
  finish(2);
  EXPECT_EQ(plan.ContiguousDone(), kPiece);
  finish(1);
  EXPECT_EQ(plan.ContiguousDone(), 3 * kPiece);
}

TEST(SegmentPlan, SmallRemaindersAreNotSplit) {
  teemo::SegmentPlan plan(teemo::SegmentPlan::kMinSplitPiece, 8);
  ASSERT_EQ(plan.Snapshot().size(), 1u);
  ASSERT_TRUE(plan.Acquire());
  EXPECT_FALSE(plan.Acquire());
}

}  // namespace
