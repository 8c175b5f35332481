// The segment plan under concurrent workers that split, stop early and come back: every byte is
// handed out exactly once and the plan ends complete.
#include "segment_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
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
  teemo::SegmentPlan plan(4 * kPiece, 1);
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

// Connections of one speed, each taking the next piece when it ends its own: the finished start of
// the file grows a piece or two at a time, also at the end (so a hash that reads the file in order
// never finds a wave of pieces to catch up on, nor one left once the last byte is in), and the
// work stays balanced.
TEST(SegmentPlan, TheFinishedStartFollowsConnectionsOfOneSpeedClosely) {
  constexpr std::uint64_t kTotal = 256ull << 20;
  constexpr unsigned kConnections = 8;
  constexpr std::uint64_t kChunk = 64 * 1024;  // what each connection writes per round
  teemo::SegmentPlan plan(kTotal, kConnections);
  std::uint64_t largest_piece = 0;
  for (const auto& segment : plan.Snapshot()) largest_piece = std::max(largest_piece, segment.end - segment.begin);
  std::vector<std::optional<std::size_t>> held(kConnections);
  std::uint64_t largest_jump = 0, finished_start = 0;
  int rounds = 0;
  for (; !plan.Complete(); ++rounds) {
    for (auto& index : held) {
      while (index || (index = plan.Acquire())) {
        const auto [offset, count] = plan.Reserve(*index, kChunk);
        plan.Commit(*index, count);
        if (count > 0) break;
        plan.Release(*index);
        index.reset();
      }
    }
    largest_jump = std::max(largest_jump, plan.ContiguousDone() - finished_start);
    finished_start = plan.ContiguousDone();
  }
  EXPECT_LE(largest_jump, 3 * largest_piece);
  const int balanced = static_cast<int>(kTotal / (kConnections * kChunk));
  EXPECT_LE(rounds, balanced + balanced / 50);
}

TEST(SegmentPlan, SmallRemaindersAreNotSplit) {
  teemo::SegmentPlan plan(teemo::SegmentPlan::kMinSplitPiece, 8);
  ASSERT_EQ(plan.Snapshot().size(), 1u);
  ASSERT_TRUE(plan.Acquire());
  EXPECT_FALSE(plan.Acquire());
}

}  // namespace
