// The broadcast protocol on one mapped ring: receivers take a bit of the receiver mask; writers
// claim a slot by compare-and-swap on its read word (checked against the epoch), move the write
// index, fill the slot and publish it through its commit word; each receiver reads with its own
// cursor and clears its bit. A forced write drops the receivers that hold the oldest slot.
// Peers may die at any step: a slot left claimed but unpublished is taken over once it has not
// moved for kWriterStallMs, and a receiver that lost its place notices and takes a new bit.
// Owned by a channel_conn and used by that connection's one thread.
#pragma once

#include <windows.h>

#include <cstdint>

#include "common/ipc/chunk_storage.h"
#include "common/ipc/shm_handle.h"
#include "common/ipc/shm_layout.h"

namespace ipc {

// How long the slot at the write index may stay claimed without being published (or name a
// receiver while marked read by all) before its claimant counts as dead. A living writer moves
// the write index a few instructions after its claim.
inline constexpr std::uint64_t kWriterStallMs = 200;
// A forced write that finds no slot to claim for this long gives up.
inline constexpr std::uint64_t kForcedWriteLimitMs = 10 * kWriterStallMs;

// What one record carries; a null payload (or length 0) marks a chunk-storage record whose
// payload is the chunk id and the chunk's stamp.
struct write_record {
  std::uint32_t sender_id = 0;
  std::uint32_t msg_id = 0;
  std::int32_t remain = 0;
  const void* payload = nullptr;
  std::size_t length = 0;
  std::int32_t chunk_id = 0;
  std::uint32_t chunk_stamp = 0;
};

// The chunk a chunk-storage record names; false for any other record or a size that is no
// message size.
bool stored_chunk(const shm_layout::Slot& record, chunk::chunk_ref& chunk);

class bcast_queue final {
 public:
  bcast_queue() = default;
  bcast_queue(const bcast_queue&) = delete;
  bcast_queue& operator=(const bcast_queue&) = delete;

  // Maps the ring and clears its header once; false when no view of the full size was obtained.
  bool attach(const std::string& name, bool global);
  void detach();
  shm_layout::Ring* ring() const { return ring_; }

  std::uint32_t receiver_mask() const;
  // Takes the lowest free receiver bit and starts reading at the current write index.
  bool connect_receiver();
  // Reads out (without keeping) what is still owed to this receiver, then gives its bit back;
  // true when one was held. A receiver that lost its place only forgets its bit.
  bool disconnect_receiver();
  std::uint32_t own_bit() const { return own_bit_; }
  // Whether this receiver lost its place: its bit was taken away, or the writers came round
  // past its cursor (its bit may then be a newcomer's).
  bool lost() const;
  // Forgets the bit of a receiver that lost its place, without touching the mask (the bit may
  // be someone else's by now).
  void forget_receiver() { own_bit_ = 0; }

  // What a forced write came to. kMovedOn: the ring is no longer where this writer's last failed
  // push left it (another writer forced it or room was made), so nobody is dropped; the caller
  // writes and waits again.
  enum class force_result { kWritten, kFailed, kMovedOn };

  bool push(const write_record& record);
  // Drops the receivers that hold the slot on which this writer's last push failed, once that
  // slot has stood still for kWriterStallMs, and writes the record.
  force_result force_push(const write_record& record);
  // Copies the next readable record into `record_out` (80 bytes); false when none is readable.
  bool pop(shm_layout::Slot& record_out);

  bool sender() const { return sender_; }
  void set_sender() { sender_ = true; }

 private:
  enum class claim_result { kClaimed, kNoReceiver, kFull };

  claim_result claim(std::uint64_t& epoch, const write_record& record);
  bool fill(shm_layout::Slot& slot, const write_record& record, std::uint32_t write_index, std::uint64_t old_read_word,
            std::uint32_t receivers);
  // True once the slot at `write_index` has shown `read_word` for kWriterStallMs.
  bool stalled(std::uint32_t write_index, std::uint64_t read_word);
  // Whether the slot at the write index may be another writer's claim in progress.
  static bool MayBeClaimInProgress(std::uint64_t commit_word, std::uint32_t write_index);

  std::uint32_t own_bit_ = 0;
  shm::handle ring_handle_;
  shm_layout::Ring* ring_ = nullptr;
  std::uint32_t read_cursor_ = 0;
  bool sender_ = false;
  bool stall_seen_ = false;
  std::uint32_t stall_index_ = 0;
  std::uint64_t stall_word_ = 0;
  ULONGLONG stall_since_ = 0;
  // Where this writer's last push failed: the write index and the epoch it was checked against.
  bool blocked_ = false;
  std::uint32_t blocked_index_ = 0;
  std::uint64_t blocked_epoch_ = 0;
};

}  // namespace ipc
