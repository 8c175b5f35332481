// The shared queue when a peer died at the wrong moment or a receiver came at the wrong moment:
// sends end within their time-out past an abandoned slot, a chunk is never reused while a
// receiver still holds it, and a receiver overtaken while it waits joins again and waits on.
// Ring states that a dead peer leaves behind are planted byte by byte.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "channel_fixture.h"
#include "common/ipc/bcast_queue.h"
#include "common/ipc/channel_handle.h"
#include "common/ipc/chunk_storage.h"
#include "common/ipc/shm_handle.h"
#include "common/ipc/shm_layout.h"
#include "common/ipc/kernel_sync.h"
#include "common/ipc/owned_handle.h"
#include "fixtures/child_process.h"
#include "fixtures/wait_until.h"

namespace {

using fixtures::ChildProcess;
using ipc::channel_handle;
using ipc::shm_layout::Ring;
using ipc_test::ChannelTool;
using namespace std::chrono_literals;

class ChannelFaultTest : public ipc_test::ChannelTest {
 protected:
  // Maps the channel's ring in this process, as a peer would, to plant what a dead peer left.
  Ring* MapRing(const std::string& channel) {
    mappings_.push_back(std::make_unique<ipc::shm::handle>(false));
    if (!mappings_.back()->acquire("__QU_CONN__64__8__" + channel, sizeof(Ring))) return nullptr;
    return static_cast<Ring*>(mappings_.back()->get());
  }

  std::vector<std::unique_ptr<ipc::shm::handle>> mappings_;
};

TEST_F(ChannelFaultTest, SendEndsWithinItsTimeOutPastASlotLeftByADeadWriterOrReceiver) {
  // The slot at the write index is claimed for the living receiver but never published (a writer
  // died between its claim and moving the write index), or it was read by all but still names a
  // receiver (that receiver died between marking it read by all and clearing its bit).
  struct Case {
    const char* name;
    bool dead_receiver;
    int timeout_ms;
  };
  const Case cases[] = {{"writer-0", false, 0}, {"writer-2000", false, 2000}, {"receiver-0", true, 0},
                        {"receiver-2000", true, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string channel = std::string("stuck-") + c.name;
    Ring* ring = MapRing(channel);
    ASSERT_NE(ring, nullptr);
    ring->initialised = 1;
    ring->write_index = 256;
    const std::uint32_t dead_bit = c.dead_receiver ? 1u : 0u;
    ring->receiver_mask = dead_bit;
    const std::uint32_t living_bit = c.dead_receiver ? 2u : 1u;
    ring->slots[0].read_word = (std::uint64_t{7} << 32) | (c.dead_receiver ? dead_bit : living_bit);
    ring->slots[0].commit_word = 256;  // index 0 was read by all: free for index 256
    channel_handle receiver;
    ASSERT_TRUE(receiver.connect(channel, false, channel_handle::kReceiver));
    ASSERT_EQ(ReadRing(channel).receiver_mask, dead_bit | living_bit);

    for (std::uint32_t tag = 1; tag <= 2; ++tag) {
      // Without the take-over the sender never returns; the margin is for a loaded machine.
      ChildProcess sender({ChannelTool(), "send", channel, "40", "1", std::to_string(tag), std::to_string(c.timeout_ms)});
      EXPECT_EQ(sender.WaitFor("sent ", c.timeout_ms + 10000), "sent 1");
      EXPECT_TRUE(PatternOk(receiver.recv(5000), tag, 0));
    }
  }
}

TEST_F(ChannelFaultTest, RecordOverwrittenWhileBeingCopiedIsNotDeliveredAndTheReceiverCountsAsLost) {
  // The receiver found its slot published, but meanwhile writers came round and moved the write
  // index past it: a forced write is filling that slot, so what was copied may be torn.
  Ring* ring = MapRing("overtaken");
  ASSERT_NE(ring, nullptr);
  ipc::bcast_queue queue;
  ASSERT_TRUE(queue.attach("__QU_CONN__64__8__overtaken", false));
  ASSERT_TRUE(queue.connect_receiver());  // reads from index 0
  ring->slots[0].read_word = queue.own_bit();
  ring->slots[0].commit_word = ~std::uint64_t{0};
  ring->write_index = 257;
  ipc::shm_layout::Slot record{};
  EXPECT_FALSE(queue.pop(record));
  EXPECT_TRUE(queue.lost());
}

TEST_F(ChannelFaultTest, AReceiverOvertakenWhileItWaitsJoinsAgainAndReceivesWithinTheSameCall) {
  // The receiving thread is held inside its wait (as on a machine too busy to run it) while a
  // writer that wakes nobody comes round past its cursor: on even laps a forced write drops it,
  // on odd laps a peer's forced write raised the epoch, so the writer passes its older slots
  // while its bit is still set. Each time the same receive must take a place again and go on
  // waiting. The bit it leaves behind on an odd lap (it may be a newcomer's by then) goes with
  // the next forced write, so places never pile up.
  constexpr std::uint32_t kLaps = 6;
  const std::string channel = "overtaken";
  Ring* ring = MapRing(channel);
  ASSERT_NE(ring, nullptr);
  ipc::shm::handle waiting(false);  // how many threads wait on the channel's read waiter
  ASSERT_TRUE(waiting.acquire("_cond_shm__waiter_cond___RD_CONN__" + channel, sizeof(std::int32_t)));
  std::atomic_ref<std::int32_t> waiting_count(*static_cast<std::int32_t*>(waiting.get()));
  const ipc::owned_handle count_lock(ipc::sync::open_mutex("Local\\_cond_lock__waiter_cond___RD_CONN__" + channel));
  const ipc::owned_handle read_lock(ipc::sync::open_mutex("_waiter_lock___RD_CONN__" + channel));
  ASSERT_TRUE(count_lock && read_lock);
  // Called while the receiver is between two receives: a wake-up that was not counted down can
  // leave the count above 0, so it is cleared; from then on a count above 0 means the receiver
  // waits in its next receive, and it leaves that wait only when it finds something.
  const auto clear_waiting_count = [&] {
    ASSERT_TRUE(ipc::sync::lock(count_lock.get()));
    waiting_count.store(0);
    ASSERT_TRUE(ipc::sync::unlock(count_lock.get()));
  };

  channel_handle receiver;
  channel_handle reader;  // keeps up, so a forced write always leaves someone to write for
  channel_handle sender;
  ASSERT_TRUE(receiver.connect(channel, false, channel_handle::kReceiver));
  ASSERT_TRUE(reader.connect(channel, false, channel_handle::kReceiver));
  ASSERT_TRUE(sender.connect(channel, false, channel_handle::kSender));
  ipc::bcast_queue writer;
  ASSERT_TRUE(writer.attach("__QU_CONN__64__8__" + channel, false));
  writer.set_sender();
  ipc::write_record filler;  // a message begun before anyone joined: receivers skip its records
  filler.msg_id = 0x80000000u;
  filler.remain = 16 - 64;
  filler.payload = "filler record...";
  filler.length = 16;
  const auto write = [&] {
    return writer.push(filler) || writer.force_push(filler) == ipc::bcast_queue::force_result::kWritten;
  };
  const auto read_out = [&] {
    while (!reader.recv(0).empty()) {
    }
  };

  std::atomic<std::uint32_t> received{0};
  std::thread receiving([&] {
    for (std::uint32_t lap = 0; lap < kLaps && PatternOk(receiver.recv(60000), 1, lap); ++lap) received = lap + 1;
  });
  bool holding = false;
  struct Cleanup {
    std::function<void()> run;
    ~Cleanup() { run(); }
  } cleanup{[&] {
    if (holding) ipc::sync::unlock(read_lock.get());
    receiver.quit_waiting();
    receiving.join();
  }};

  for (std::uint32_t lap = 0; lap < kLaps; ++lap) {
    SCOPED_TRACE(lap);
    ASSERT_TRUE(fixtures::WaitUntil([&] { return waiting_count.load() > 0; }, 10s)) << "the receiver waits";
    ASSERT_TRUE(holding = ipc::sync::lock(read_lock.get()));  // it cannot look at the ring until unlocked
    for (std::size_t i = 0; i < ipc::shm_layout::kSlotCount; ++i) ASSERT_TRUE(write());
    read_out();
    if (lap % 2 == 1) std::atomic_ref<std::uint64_t>(ring->epoch).fetch_add(ipc::shm_layout::kEpochStep);
    ASSERT_TRUE(write());  // over the receiver's first unread slot
    read_out();
    const std::uint32_t places_before = writer.receiver_mask();
    ASSERT_TRUE(ipc::sync::unlock(read_lock.get()));
    holding = false;

    ASSERT_TRUE(fixtures::WaitUntil([&] { return (writer.receiver_mask() & ~places_before) != 0; }, 10s))
        << "the receiver takes a place again";
    const auto message = Message(1, lap, 20);
    ASSERT_TRUE(sender.send(message.data(), message.size(), 0));
    ASSERT_TRUE(fixtures::WaitUntil([&] { return received.load() == lap + 1; }, 10s)) << "the receiver gets it";
    clear_waiting_count();
    read_out();
    EXPECT_LE(std::popcount(writer.receiver_mask()), 3) << "the reader, the receiver and at most one place left behind";
  }
}

TEST_F(ChannelFaultTest, ForcedWriteOfAWriterWhoseRingMovedOnMeanwhileDropsNobody) {
  // Two writers wait on a ring held up by a dead receiver. The first forces it and writes on
  // until the ring is full for the living receiver before the second (kept off the processor, as
  // on a busy machine) gets to its own forced write: the living receiver has had no wait of its
  // own yet, so the second must go back to waiting instead of dropping it.
  const std::string channel = "moved-on";
  channel_handle living;
  ASSERT_TRUE(living.connect(channel, false, channel_handle::kReceiver));
  ipc::bcast_queue dead;
  ASSERT_TRUE(dead.attach("__QU_CONN__64__8__" + channel, false));
  ASSERT_TRUE(dead.connect_receiver());
  ipc::bcast_queue first;
  ipc::bcast_queue second;
  ASSERT_TRUE(first.attach("__QU_CONN__64__8__" + channel, false));
  ASSERT_TRUE(second.attach("__QU_CONN__64__8__" + channel, false));
  std::deque<std::vector<std::uint8_t>> messages;  // the records point into it
  const auto record_of = [&](std::uint32_t tag, std::uint32_t seq) {
    messages.push_back(Message(tag, seq, 20));
    ipc::write_record record;
    record.sender_id = 0xFFFF;
    record.msg_id = static_cast<std::uint32_t>(messages.size());
    record.remain = 20 - 64;
    record.payload = messages.back().data();
    record.length = 20;
    return record;
  };

  const std::uint32_t slots = ipc::shm_layout::kSlotCount;
  for (std::uint32_t seq = 0; seq < slots; ++seq) ASSERT_TRUE(first.push(record_of(1, seq)));
  for (std::uint32_t seq = 0; seq < slots; ++seq) ASSERT_TRUE(PatternOk(living.recv(0), 1, seq)) << seq;
  const ipc::write_record late = record_of(3, 0);
  ASSERT_FALSE(second.push(late)) << "the dead receiver holds the oldest slot";
  const ipc::write_record forced = record_of(2, 0);
  ASSERT_FALSE(first.push(forced));
  ASSERT_EQ(first.force_push(forced), ipc::bcast_queue::force_result::kWritten);
  ASSERT_EQ(first.receiver_mask(), 1u) << "the dead receiver was dropped";
  for (std::uint32_t seq = 1; seq < slots; ++seq) ASSERT_TRUE(first.push(record_of(2, seq))) << seq;

  EXPECT_EQ(second.force_push(late), ipc::bcast_queue::force_result::kMovedOn);
  EXPECT_EQ(second.receiver_mask(), 1u) << "the living receiver keeps its place";
  for (std::uint32_t seq = 0; seq < slots; ++seq) ASSERT_TRUE(PatternOk(living.recv(0), 2, seq)) << seq;
  ASSERT_TRUE(second.push(late));
  EXPECT_TRUE(PatternOk(living.recv(0), 3, 0));
}

TEST_F(ChannelFaultTest, ChunkOfAReceiverThatJoinedBetweenAllocationAndClaimStaysItsUntilReleased) {
  // A writer takes its chunk for the receivers it sees; a receiver joins before the slot is
  // claimed, so it reads the record and must hold the chunk like the others.
  const std::size_t size = FreshClassSize();
  channel_handle first;
  ASSERT_TRUE(first.connect("latechunk", false, channel_handle::kReceiver));
  ipc::bcast_queue writer;
  ASSERT_TRUE(writer.attach("__QU_CONN__64__8__latechunk", false));
  writer.set_sender();
  const ipc::chunk::allocation chunk = ipc::chunk::alloc_storage(size, writer.receiver_mask());
  ASSERT_NE(chunk.data, nullptr);
  const auto bytes = Message(1, 0, size);
  std::memcpy(chunk.data, bytes.data(), size);

  channel_handle late;
  ASSERT_TRUE(late.connect("latechunk", false, channel_handle::kReceiver));
  ipc::write_record record;
  record.sender_id = 0xFFFF;
  record.remain = static_cast<std::int32_t>(size) - 64;
  record.chunk_id = chunk.id;  // no stamp, as the product's other processes write the record
  ASSERT_TRUE(writer.push(record));

  EXPECT_TRUE(PatternOk(first.recv(1000), 1, 0));  // received and released at once
  ipc::recv_buffer held = late.recv(1000);
  ASSERT_TRUE(PatternOk(held, 1, 0));
  ASSERT_EQ(RunSender("latechunk", std::to_string(size), 2, 2), 2);
  EXPECT_TRUE(PatternOk(held, 1, 0)) << "the held chunk was reused";
  for (std::uint32_t seq = 0; seq < 2; ++seq) {
    EXPECT_TRUE(PatternOk(first.recv(1000), 2, seq)) << seq;
    EXPECT_TRUE(PatternOk(late.recv(1000), 2, seq)) << seq;
  }
}

TEST_F(ChannelFaultTest, ForcedWriteLeavesAChunkToTheReceiversThatHoldIt) {
  const std::size_t size = FreshClassSize();
  channel_handle reader;
  channel_handle laggard;
  ASSERT_TRUE(reader.connect("heldchunk", false, channel_handle::kReceiver));
  ASSERT_TRUE(laggard.connect("heldchunk", false, channel_handle::kReceiver));
  std::string sizes = std::to_string(size);
  for (int i = 1; i < 256; ++i) sizes += ",20";
  int sent = 0;
  auto first = StartSender("heldchunk", sizes, 256, &sent, 1);
  ASSERT_EQ(sent, 256);
  ipc::recv_buffer held = reader.recv(1000);
  ASSERT_TRUE(PatternOk(held, 1, 0));
  for (std::uint32_t seq = 1; seq < 256; ++seq) ASSERT_TRUE(PatternOk(reader.recv(0), 1, seq)) << seq;

  // Two forced writes (time-out 0, the ring is full because of the laggard): the first
  // overwrites the record of the held message, the second takes a chunk again.
  ASSERT_EQ(RunSender("heldchunk", std::to_string(size), 2, 2), 2);
  EXPECT_TRUE(PatternOk(held, 1, 0)) << "the held chunk was freed and reused";
  for (std::uint32_t seq = 0; seq < 2; ++seq) EXPECT_TRUE(PatternOk(reader.recv(1000), 2, seq)) << seq;
}

TEST_F(ChannelFaultTest, ReleaseIntoAPoolThatVanishedWithItsSendersLeavesTheNewPoolSound) {
  const std::size_t size = FreshClassSize();
  const std::string size_text = std::to_string(size);
  // Chunks 0 to 2 are held elsewhere, so the message in the ring's first slot gets chunk 3.
  ChildProcess holder({ChannelTool(), "hold", "vanished-other"});
  ASSERT_EQ(holder.ReadLine(20000), "ready");
  int sent = 0;
  auto other = StartSender("vanished-other", size_text, 3, &sent, 9);
  ASSERT_EQ(sent, 3);
  channel_handle reader;
  channel_handle laggard;
  ASSERT_TRUE(reader.connect("vanished", false, channel_handle::kReceiver));
  ASSERT_TRUE(laggard.connect("vanished", false, channel_handle::kReceiver));
  std::string sizes = size_text;
  for (int i = 1; i < 256; ++i) sizes += ",20";
  ASSERT_EQ(RunSender("vanished", sizes, 256, 1), 256);
  other.reset();  // every holder of the pool is gone, and the pool with them
  holder.Kill();
  holder.Wait(5000);
  // The chunk-stored message died with its pool: the reader skips it.
  for (std::uint32_t seq = 1; seq < 256; ++seq) ASSERT_TRUE(PatternOk(reader.recv(0), 1, seq)) << seq;

  // A forced write overwrites the record of chunk 3; then four messages need chunks at once.
  channel_handle sender;
  ASSERT_TRUE(sender.connect("vanished", false, channel_handle::kSender));
  const auto small = Message(2, 0, 20);
  ASSERT_TRUE(sender.send(small.data(), small.size(), 0));
  for (std::uint32_t seq = 0; seq < 4; ++seq) {
    const auto large = Message(3, seq, size);
    ASSERT_TRUE(sender.send(large.data(), large.size(), 0));
  }
  EXPECT_TRUE(PatternOk(reader.recv(1000), 2, 0));
  for (std::uint32_t seq = 0; seq < 4; ++seq) EXPECT_TRUE(PatternOk(reader.recv(1000), 3, seq)) << seq;
}

TEST_F(ChannelFaultTest, MessageWhosePoolVanishedIsDroppedWhenTheNextSenderMakesThePoolAnew) {
  // A one-shot sender leaves its large message in the ring and takes the pool with it; the next
  // sender makes the pool anew and gets the same chunk id. The listener, reading only now, must
  // not take the second message's bytes for the first: it drops the first and delivers the
  // second once.
  const std::size_t size = FreshClassSize();
  ChildProcess listener({ChannelTool(), "recv", "remade", "2", "10000", "gated"});
  ASSERT_EQ(listener.ReadLine(5000), "ready");
  ASSERT_EQ(RunSender("remade", std::to_string(size), 1, 1), 1);
  int sent = 0;
  auto second = StartSender("remade", std::to_string(size), 1, &sent, 2);
  ASSERT_EQ(sent, 1);
  ASSERT_EQ(RunSender("remade", "20", 1, 3), 1);
  const Ring ring = ReadRing("remade");
  std::int32_t first_chunk = -1;
  std::int32_t second_chunk = -1;
  std::memcpy(&first_chunk, ring.slots[0].payload, 4);
  std::memcpy(&second_chunk, ring.slots[1].payload, 4);
  ASSERT_EQ(first_chunk, second_chunk) << "both records name one chunk id";

  ASSERT_TRUE(listener.Write("\n"));
  std::vector<std::string> messages;
  bool dropped = false;
  for (std::string line; !(line = listener.ReadLine(10000)).empty() && line.rfind("done", 0) != 0;) {
    if (line.rfind("msg ", 0) == 0) messages.push_back(line);
    dropped = dropped || line.rfind("fail: shm::handle for large message. msg_id: 0, buf_id: 0,", 0) == 0;
  }
  const std::string second_message = "msg 2 0 " + std::to_string(size) + " ok";
  EXPECT_EQ(messages, (std::vector<std::string>{second_message, "msg 3 0 20 ok"}));
  EXPECT_TRUE(dropped) << "the dropped message is logged";
}

// Each process draws sender ids from the counter of the namespace it opened first, so a sender of
// another process can carry the receiver's own id: the receiver still delivers its message.
TEST_F(ChannelFaultTest, AMessageOfAnotherProcessWithTheReceiversSenderIdIsDelivered) {
  channel_handle first;  // unless an earlier case opened it, this process draws from the Global counter
  ASSERT_TRUE(first.connect("opened-first", true, channel_handle::kSender));
  channel_handle receiver;
  ASSERT_TRUE(receiver.connect("same-id", false, channel_handle::kReceiver));
  const char own[] = "own";  // its record in the ring shows the receiver's sender id
  ASSERT_TRUE(receiver.send(own, sizeof(own), 0));
  const std::uint32_t receiver_id = ReadRing("same-id").slots[0].sender_id;
  ipc::shm::handle local_counter(false);
  ASSERT_TRUE(local_counter.acquire("__CA_CONN__", sizeof(std::uint32_t)));
  *static_cast<std::uint32_t*>(local_counter.get()) = receiver_id;  // the sender, Local first, draws it too
  ASSERT_EQ(RunSender("same-id", "40", 1, 5), 1);
  EXPECT_EQ(ReadRing("same-id").slots[1].sender_id, receiver_id);
  EXPECT_TRUE(PatternOk(receiver.recv(2000), 5, 0));
}

}  // namespace
