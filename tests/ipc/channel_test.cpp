// The shared queue across processes: record layout in the ring file, chunk classes, receivers
// joining late or failing, the forced write, own records, and many senders and receivers.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "channel_fixture.h"
#include "common/ipc/channel_handle.h"
#include "common/ipc/chunk_storage.h"
#include "common/ipc/shm_layout.h"
#include "fixtures/child_process.h"
#include "fixtures/scratch_root.h"

namespace {

using ipc::channel_handle;
using ipc::shm_layout::Ring;
using fixtures::ChildProcess;
using ipc_test::ChannelTest;
using ipc_test::ChannelTool;

TEST_F(ChannelTest, ObjectNamesOfTheInstallerChannelAreTheSharedNames) {
  channel_handle receiver;
  ASSERT_TRUE(receiver.connect("Installer", true, channel_handle::kReceiver));
  for (const char* name : {"__IPC_SHM____QU_CONN__64__8__Installer", "__IPC_SHM____AC_CONN__Installer",
                           "_cond_sem__waiter_cond___RD_CONN__Installer", "_cond_lock__waiter_cond___RD_CONN__Installer",
                           "__IPC_SHM___cond_shm__waiter_cond___RD_CONN__Installer",
                           "_cond_sem__waiter_cond___WT_CONN__Installer", "_cond_sem__waiter_cond___CC_CONN__Installer"}) {
    EXPECT_TRUE(std::filesystem::exists(ObjectFile("Global", name))) << name;
  }
  // The waiter lock stays in the Local namespace even though the channel was connected as a global
  // one.
  EXPECT_TRUE(std::filesystem::exists(ObjectFile("Local", "_waiter_lock___RD_CONN__Installer")));
  EXPECT_EQ(std::filesystem::file_size(ObjectFile("Global", "__IPC_SHM____QU_CONN__64__8__Installer")), 24832u);
  // The four bytes are the message id counter, which the test of a send without receiver reads
  // back.
  EXPECT_EQ(std::filesystem::file_size(ObjectFile("Global", "__IPC_SHM____AC_CONN__Installer")), 4u);
}

TEST_F(ChannelTest, FragmentsCarryTheRemainOfTheMessage) {
  // A mutex under the pool's name keeps the class 1,024 storage from opening: fragments follow.
  HANDLE blocker = CreateMutexW(nullptr, FALSE, L"Global\\__IPC_SHM____CHUNK_INFO__1024");
  ASSERT_NE(blocker, nullptr);
  channel_handle receiver;
  ASSERT_TRUE(receiver.connect("frag", false, channel_handle::kReceiver));
  // 64 bytes fill one slot, while 128 and 100 bytes take two each, which gives the write index of
  // 5 below.
  ASSERT_EQ(RunSender("frag", "64,128,100", 3), 3);

  const Ring ring = ReadRing("frag");
  EXPECT_EQ(ring.write_index, 5u);
  // `remain` is what is left of the message after a full 64-byte slot. For 100 bytes the first
  // fragment has 100 - 64 = 36 and the last 36 - 64 = -28, so a negative value tells that only 64
  // - 28 = 36 payload bytes count.
  const std::int32_t expected_remain[] = {0, 64, 0, 36, -28};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ring.slots[i].remain, expected_remain[i]) << "slot " << i;
    EXPECT_EQ(ring.slots[i].storage_flag, 0) << "slot " << i;
    // On the ring's first lap a committed slot holds the complement of its index, so slot 0 holds
    // all ones and not the zero of an untouched ring.
    EXPECT_EQ(ring.slots[i].commit_word, ~std::uint64_t{static_cast<std::uint32_t>(i)}) << "slot " << i;
  }
  // Slots 1 and 2 are the two fragments of the 128-byte message; the shared id is what ties them
  // together.
  EXPECT_EQ(ring.slots[1].msg_id, ring.slots[2].msg_id);
  for (int i = 36; i < 64; ++i) EXPECT_EQ(ring.slots[4].payload[i], 0) << "payload zero-filled after the bytes";

  std::size_t seq = 0;
  for (std::size_t size : {64u, 128u, 100u}) {
    ipc::recv_buffer message = receiver.recv(1000);
    ASSERT_EQ(message.size(), size);
    EXPECT_TRUE(PatternOk(message, 1, static_cast<std::uint32_t>(seq++)));
  }
  // A named object lives as long as its last handle, so closing this one stops blocking the class
  // for later cases.
  CloseHandle(blocker);
}

TEST_F(ChannelTest, LongMessagesGoThroughTheChunkClassOfTheirSize) {
  // The receiver is a process of its own: this one may hold these classes' pools of an earlier
  // root, from a case that ran before in this process.
  ChildProcess receiver({ChannelTool(), "recv", "chunks", "3", "5000", "gated"});
  ASSERT_EQ(receiver.ReadLine(5000), "ready");
  int sent = 0;
  // The sender stays alive to the end of the test, since the pools must outlast both the
  // receiver's reads and the file size checks.
  auto sender = StartSender("chunks", "65,1016,1017", 3, &sent);
  ASSERT_EQ(sent, 3);
  const Ring ring = ReadRing("chunks");
  EXPECT_EQ(ring.write_index, 3u);
  // A chunk-stored message takes one slot whatever its size, and `remain` is again the size less
  // 64: 65 gives 1, 1016 gives 952, 1017 gives 953.
  const std::int32_t remain[] = {1, 952, 953};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ring.slots[i].storage_flag, 1);
    EXPECT_EQ(ring.slots[i].remain, remain[i]);
  }
  std::int32_t first_id = -1;
  std::int32_t second_id = -1;
  // The payload of such a slot starts with the chunk's id instead of message bytes. The 65- and
  // 1016-byte messages share the class 1,024 pool and so get ids 0 and 1; 1017 is the first size
  // that needs class 2,048.
  std::memcpy(&first_id, ring.slots[0].payload, 4);
  std::memcpy(&second_id, ring.slots[1].payload, 4);
  EXPECT_EQ(first_id, 0);
  EXPECT_EQ(second_id, 1);

  // The gated receiver reads on only after this line, so the slots above were inspected before it
  // took anything.
  ASSERT_TRUE(receiver.Write("\n"));
  EXPECT_EQ(receiver.ReadLine(5000), "msg 1 0 65 ok");
  EXPECT_EQ(receiver.ReadLine(5000), "msg 1 1 1016 ok");
  EXPECT_EQ(receiver.ReadLine(5000), "msg 1 2 1017 ok");
  // The pools, in the Global namespace whatever the channel's, stay while the sender holds them.
  EXPECT_EQ(std::filesystem::file_size(ObjectFile("Global", "__IPC_SHM____CHUNK_INFO__1024")), 32u * 1024 + 40);
  // A pool is 32 chunks of its class size plus 40 bytes, here 65,536 + 40 = 65,576.
  EXPECT_EQ(std::filesystem::file_size(ObjectFile("Global", "__IPC_SHM____CHUNK_INFO__2048")), 32u * 2048 + 40);
}

TEST_F(ChannelTest, LargeMessageOfASenderThatExitedIsSkippedWithoutTouchingTheFreshPool) {
  channel_handle receiver;
  ASSERT_TRUE(receiver.connect("gone", false, channel_handle::kReceiver));
  // The class must be new to this process: a pool it already held would outlive the sender, and
  // the large message could then still be read.
  const std::size_t size = FreshClassSize();
  // RunSender returns after waiting for the sender's exit, so the pool is gone before the receive
  // below. The 20-byte message that follows fits in a slot and needs no pool.
  ASSERT_EQ(RunSender("gone", std::to_string(size), 1, 1), 1);
  ASSERT_EQ(RunSender("gone", "20", 1, 2), 1);
  ipc::recv_buffer message = receiver.recv(1000);  // the large message died with its pool
  EXPECT_TRUE(PatternOk(message, 2, 0));
  message = ipc::recv_buffer();

  // A fresh pool hands out its ids in order. Had the skipped message released its chunk here, the
  // free list would be changed and the ids would not come as 0 and then 1.
  ipc::chunk::allocation first = ipc::chunk::alloc_storage(size, 1);
  EXPECT_EQ(first.id, 0) << "nothing was released into the fresh pool";
  ipc::chunk::allocation second = ipc::chunk::alloc_storage(size, 1);
  EXPECT_EQ(second.id, 1);
}

TEST_F(ChannelTest, SendWithoutReceiverFailsAtOnceAndUsesNoMessageId) {
  channel_handle sender;
  ASSERT_TRUE(sender.connect("empty", false, channel_handle::kSender));
  const char text[] = "hello";
  EXPECT_FALSE(sender.send(text, sizeof(text), 5000));
  // Starts at 1 so that a file that could not be read fails the check instead of passing as an
  // unused counter.
  std::uint32_t counter = 1;
  std::ifstream file(ObjectFile("Local", "__IPC_SHM____AC_CONN__empty"), std::ios::binary);
  file.read(reinterpret_cast<char*>(&counter), 4);
  EXPECT_EQ(counter, 0u);
}

TEST_F(ChannelTest, LateReceiverMissesEarlierMessages) {
  // The early receiver is there because a send fails when nobody is connected; it holds its bit
  // without reading.
  ChildProcess early({ChannelTool(), "hold", "late"});
  ASSERT_EQ(early.ReadLine(5000), "ready");
  ASSERT_EQ(RunSender("late", "40", 1, 7), 1);
  channel_handle receiver;
  ASSERT_TRUE(receiver.connect("late", false, channel_handle::kReceiver));
  EXPECT_TRUE(receiver.recv(0).empty());
  // The new tag tells this message from the earlier one, so the pattern check also proves that tag
  // 7 was never delivered.
  ASSERT_EQ(RunSender("late", "40", 1, 8), 1);
  ipc::recv_buffer message = receiver.recv(1000);
  EXPECT_TRUE(PatternOk(message, 8, 0));
}

TEST_F(ChannelTest, TheThirtyThirdReceiverFailsToConnect) {
  std::vector<std::unique_ptr<channel_handle>> receivers;
  // Each receiver owns one bit of the channel's mask, also when several live in one process, and
  // 32 of them use it up.
  for (int i = 0; i < 32; ++i) {
    receivers.push_back(std::make_unique<channel_handle>());
    ASSERT_TRUE(receivers.back()->connect("crowd", false, channel_handle::kReceiver)) << i;
  }
  ChildProcess thirty_third({ChannelTool(), "recv", "crowd", "1", "0"});
  EXPECT_EQ(thirty_third.ReadLine(5000), "connect failed");
  EXPECT_EQ(thirty_third.Wait(5000), 2);
  receivers.pop_back();  // a freed bit can be taken again
  ChildProcess next({ChannelTool(), "hold", "crowd"});
  EXPECT_EQ(next.ReadLine(5000), "ready");
}

TEST_F(ChannelTest, FullRingDropsTheLaggardWhichNoticesAndReadsOnEvenWhenItsBitWasTaken) {
  // The dropped receiver must notice both when its bit is free and when a newcomer took it.
  for (const bool newcomer_takes_the_bit : {false, true}) {
    SCOPED_TRACE(newcomer_takes_the_bit ? "bit taken" : "bit free");
    // Each round has its own channel, so the second starts with an empty ring and no receiver bits
    // set.
    const std::string channel = newcomer_takes_the_bit ? "full-taken" : "full";
    channel_handle laggard;
    channel_handle reader;
    // The order of connecting fixes the bits: the laggard gets bit 0 and the reader bit 1, on
    // which the mask values below rely.
    ASSERT_TRUE(laggard.connect(channel, false, channel_handle::kReceiver));
    ASSERT_TRUE(reader.connect(channel, false, channel_handle::kReceiver));
    // 256 one-slot messages fill the ring exactly. The reader empties its share and the laggard
    // reads nothing, so the next send finds a slot that only the laggard still holds.
    ASSERT_EQ(RunSender(channel, "16", 256, 1), 256);
    for (std::uint32_t seq = 0; seq < 256; ++seq) ASSERT_TRUE(PatternOk(reader.recv(0), 1, seq)) << seq;

    ASSERT_EQ(RunSender(channel, "16", 1, 2), 1);  // timeout 0: forced write at once
    EXPECT_TRUE(PatternOk(reader.recv(0), 2, 0));
    EXPECT_EQ(ReadRing(channel).receiver_mask, 2u) << "the laggard's bit was taken away";
    channel_handle newcomer;
    if (newcomer_takes_the_bit) {
      ASSERT_TRUE(newcomer.connect(channel, false, channel_handle::kReceiver));
      EXPECT_EQ(ReadRing(channel).receiver_mask, 3u) << "the newcomer holds the laggard's old bit";
    }

    // The dropped receiver notices on its next receive, takes a bit of its own and reads on.
    EXPECT_TRUE(laggard.recv(0).empty());
    // The laggard takes the lowest free bit. With bit 0 free the mask is 1 + 2 = 3; with the
    // newcomer on bit 0 it moves to bit 2, giving 1 + 2 + 4 = 7.
    EXPECT_EQ(ReadRing(channel).receiver_mask, newcomer_takes_the_bit ? 7u : 3u);
    ASSERT_EQ(RunSender(channel, "16", 3, 3), 3);
    for (std::uint32_t seq = 0; seq < 3; ++seq) {
      EXPECT_TRUE(PatternOk(laggard.recv(1000), 3, seq)) << seq;
      EXPECT_TRUE(PatternOk(reader.recv(1000), 3, seq)) << seq;
      if (newcomer_takes_the_bit) {
        EXPECT_TRUE(PatternOk(newcomer.recv(1000), 3, seq)) << seq;
      }
    }
  }
}

TEST_F(ChannelTest, ReceiverSkipsItsOwnRecordsButNotThoseOfAnotherConnection) {
  channel_handle receiver;
  ASSERT_TRUE(receiver.connect("self", false, channel_handle::kReceiver));
  const char own[] = "own record";
  // The send succeeds because the connection itself counts as a receiver, though it will skip the
  // record.
  ASSERT_TRUE(receiver.send(own, sizeof(own), 0));
  EXPECT_TRUE(receiver.recv(0).empty());

  channel_handle other;
  // This connection is in the same process, so the test shows that ownership goes by connection
  // and not by process.
  ASSERT_TRUE(other.connect("self", false, channel_handle::kSender));
  const char text[] = "from another connection";
  ASSERT_TRUE(other.send(text, sizeof(text), 0));
  ipc::recv_buffer message = receiver.recv(0);
  ASSERT_EQ(message.size(), sizeof(text));
  EXPECT_EQ(std::memcmp(message.data(), text, sizeof(text)), 0);
}

TEST_F(ChannelTest, ReceiveWithTimeoutZeroReturnsAtOnce) {
  channel_handle receiver;
  ASSERT_TRUE(receiver.connect("quiet", false, channel_handle::kReceiver));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(receiver.recv(0).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

// Every receiver's summary: tag -> set of sequence numbers received intact.
std::map<std::uint32_t, std::set<std::uint32_t>> Collect(ChildProcess& receiver, int* bad) {
  // Sets hold each sequence number once, so the sizes the callers check count distinct messages,
  // and a repeat cannot stand in for a lost one.
  std::map<std::uint32_t, std::set<std::uint32_t>> seen;
  for (;;) {
    const std::string line = receiver.ReadLine(20000);
    // "done" is the regular end; an empty line means that nothing more came in time or that the
    // output ended.
    if (line.empty() || line.rfind("done", 0) == 0) break;
    if (line.rfind("msg ", 0) != 0) continue;
    // For "msg 1 0 65 ok" this skips "msg " and reads tag 1, sequence 0, size 65 and the verdict
    // "ok".
    std::istringstream fields(line.substr(4));
    std::uint32_t tag = 0;
    std::uint32_t seq = 0;
    std::size_t size = 0;
    std::string verdict;
    fields >> tag >> seq >> size >> verdict;
    // A damaged message is counted here and its sequence number is still recorded, so callers must
    // check `bad` as well as the set sizes.
    if (verdict != "ok") ++*bad;
    seen[tag].insert(seq);
  }
  return seen;
}

TEST_F(ChannelTest, ThreeSendersToThreeReceiversLoseNothingAndSurviveAKilledReceiver) {
  // Time-outs are generous so that a loaded machine never makes a living receiver look like a
  // laggard that a forced write drops; receivers stop as soon as they have their count.
  constexpr int kCount = 150;
  std::vector<std::unique_ptr<ChildProcess>> receivers;
  for (int i = 0; i < 3; ++i) {
    receivers.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{ChannelTool(), "recv", "many", std::to_string(3 * kCount), "15000"}));
    // Every receiver must be connected before the first sender starts, as a late one misses the
    // earlier messages.
    ASSERT_EQ(receivers.back()->ReadLine(5000), "ready");
  }
  std::vector<std::unique_ptr<ChildProcess>> senders;
  {
    for (int tag = 1; tag <= 3; ++tag) {
      senders.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
          ChannelTool(), "send", "many", "40,300,3000,64,130", std::to_string(kCount), std::to_string(tag), "20000"}));
    }
    // All senders are started before any is waited for, so that they write to the channel at the
    // same time.
    for (auto& sender : senders) EXPECT_EQ(sender->WaitFor("sent ", 30000), "sent " + std::to_string(kCount));
  }
  for (auto& receiver : receivers) {
    int bad = 0;
    const auto seen = Collect(*receiver, &bad);
    EXPECT_EQ(bad, 0);
    for (std::uint32_t tag = 1; tag <= 3; ++tag) {
      EXPECT_EQ(seen.count(tag) ? seen.at(tag).size() : 0u, static_cast<std::size_t>(kCount)) << "tag " << tag;
    }
    receiver->Wait(5000);
  }

  // Second round: one receiver dies holding its bit; the ring fills behind it until a forced
  // write (after the senders' 2 s wait) drops it, and the living receivers keep receiving,
  // chunk-stored messages included: the dead receiver's share of a chunk goes with it.
  receivers.clear();
  std::vector<std::unique_ptr<ChildProcess>> living;
  for (int i = 0; i < 2; ++i) {
    living.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{ChannelTool(), "recv", "many", std::to_string(3 * 200), "15000"}));
    ASSERT_EQ(living.back()->ReadLine(5000), "ready");
  }
  // It connects before the senders start, so each of their messages waits for a receiver that
  // never reads. Together they send 3 * 200 = 600 messages, far more than the 256 slots, so the
  // ring is bound to fill.
  ChildProcess doomed({ChannelTool(), "hold", "many"});
  ASSERT_EQ(doomed.ReadLine(5000), "ready");
  doomed.Kill();
  senders.clear();
  {
    // New tags keep this round's messages apart from those of tags 1 to 3.
    for (int tag = 4; tag <= 6; ++tag) {
      senders.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
          ChannelTool(), "send", "many", "40,300,64", "200", std::to_string(tag), "2000"}));
    }
    for (auto& sender : senders) EXPECT_EQ(sender->WaitFor("sent ", 30000), "sent 200");
  }
  for (auto& receiver : living) {
    int bad = 0;
    const auto seen = Collect(*receiver, &bad);
    EXPECT_EQ(bad, 0);
    std::size_t total = 0;
    for (const auto& [tag, seqs] : seen) total += seqs.size();
    // A receiver stops at 600 messages, so 600 distinct ones means none was lost and none came
    // twice.
    EXPECT_EQ(total, 600u);
  }
}

}  // namespace
