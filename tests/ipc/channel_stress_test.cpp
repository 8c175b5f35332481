// A few seconds of everything that goes wrong on a busy channel at once: writers killed
// mid-send, receivers killed holding their bit (so the ring fills and forced writes drop them),
// receivers joining and leaving while messages flow. Every message any receiver gets must be
// whole and byte-exact, and no receiver may get one twice; losses are what forced writes allow.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "channel_fixture.h"
#include "fixtures/child_process.h"

namespace {

using fixtures::ChildProcess;
using ipc_test::ChannelTool;

constexpr char kChannel[] = "stress";
constexpr char kSizes[] = "40,300,64,3000,130,1500,20";
// A receiver ends after this long without a message; long enough that a stall of a busy machine
// does not end one in the middle of the run.
constexpr int kIdleMs = 5000;

struct Verdict {
  int checked = -1;
  int bad = -1;
  int repeated = -1;
};

// Waits until `checker` reported `count` messages checked; false when it stops before.
bool WaitChecked(ChildProcess& checker, int count) {
  for (;;) {
    const std::string line = checker.WaitFor("progress ", 60000);
    if (line.empty()) return false;
    if (std::stoi(line.substr(std::string("progress ").size())) >= count) return true;
  }
}

Verdict ReadVerdict(ChildProcess& checker) {
  Verdict verdict;
  const std::string line = checker.WaitFor("checked ", 30000);
  std::istringstream fields(line);
  std::string word;
  fields >> word >> verdict.checked >> word >> verdict.bad >> word >> verdict.repeated;
  return verdict;
}

class ChannelStressTest : public ipc_test::ChannelTest {
 protected:
  std::unique_ptr<ChildProcess> Checker(int count, int idle_ms) {
    auto checker = std::make_unique<ChildProcess>(std::vector<std::string>{
        ChannelTool(), "check", kChannel, std::to_string(count), std::to_string(idle_ms), kSizes});
    EXPECT_EQ(checker->ReadLine(20000), "ready");
    return checker;
  }
  std::unique_ptr<ChildProcess> Writer(int tag) {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{ChannelTool(), "send", kChannel, kSizes, "1000000", std::to_string(tag), "0"});
  }
};

TEST_F(ChannelStressTest, KilledWritersKilledAndLateReceiversAndForcedWritesNeverDamageOrRepeatAMessage) {
  std::mt19937 random(13);  // fixed: the same schedule every run
  std::vector<std::unique_ptr<ChildProcess>> checkers;
  checkers.push_back(Checker(1000000, kIdleMs));
  checkers.push_back(Checker(1000000, kIdleMs));
  std::vector<std::unique_ptr<ChildProcess>> writers;
  int next_tag = 1;
  for (int i = 0; i < 3; ++i) writers.push_back(Writer(next_tag++));
  std::unique_ptr<ChildProcess> holder;

  // The schedule follows the flow of messages, not the clock: each step waits until the first
  // receiver has checked another one or two thousand, so a slow machine only stretches it.
  int first_checked = 0;
  for (int tick = 0; tick < 16; ++tick) {
    first_checked += 1000 * (1 + static_cast<int>(random() % 2));
    ASSERT_TRUE(WaitChecked(*checkers[0], first_checked)) << "messages stopped flowing";
    switch (tick % 4) {
      case 0: {  // a writer dies wherever it is, and another takes its place
        auto& victim = writers[random() % writers.size()];
        victim->Kill();
        victim = Writer(next_tag++);
        break;
      }
      case 1:  // a receiver that never reads dies holding its bit; another like it joins
        if (holder) holder->Kill();
        holder = std::make_unique<ChildProcess>(std::vector<std::string>{ChannelTool(), "hold", kChannel});
        break;
      case 2:  // a receiver joins late and leaves after a while
        checkers.push_back(Checker(200 + static_cast<int>(random() % 300), kIdleMs));
        break;
      default:  // a receiver dies in the middle of reading
        checkers.push_back(Checker(1000000, kIdleMs));
        WaitChecked(*checkers.back(), 1);
        checkers.back()->Kill();
        checkers.pop_back();
        break;
    }
  }
  for (auto& writer : writers) writer->Kill();
  if (holder) holder->Kill();

  int total = 0;
  for (std::size_t i = 0; i < checkers.size(); ++i) {
    const Verdict verdict = ReadVerdict(*checkers[i]);
    EXPECT_GE(verdict.checked, 0) << "receiver " << i << " gave no verdict";
    EXPECT_EQ(verdict.bad, 0) << "receiver " << i;
    EXPECT_EQ(verdict.repeated, 0) << "receiver " << i;
    total += verdict.checked;
  }
  EXPECT_GT(total, 1000) << "messages flowed";
}

}  // namespace
