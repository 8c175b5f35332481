// The broadcast protocol on one mapped ring: receivers take a bit of the receiver mask; writers
// claim a slot by compare-and-swap on its read word (checked against the epoch), fill it and
// publish it through its commit word; each receiver reads with its own cursor and clears its
// bit. A forced write drops the receivers that hold the oldest slot. Owned by a channel_conn and
// used by that connection's one thread.
#pragma once

#include <cstdint>

#include "common/ipc/shm_handle.h"
#include "common/ipc/shm_layout.h"

namespace ipc {

// What one record carries; a null payload (or length 0) marks a chunk-storage record whose
// payload is the chunk id.
struct write_record {
  std::uint32_t sender_id = 0;
  std::uint32_t msg_id = 0;
  std::int32_t remain = 0;
  const void* payload = nullptr;
  std::size_t length = 0;
  std::int32_t chunk_id = 0;
};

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
  // Gives the receiver bit back; true when one was held.
  bool disconnect_receiver();
  std::uint32_t own_bit() const { return own_bit_; }
  // Whether a forced write elsewhere took this receiver's bit away.
  bool dropped() const { return own_bit_ != 0 && (receiver_mask() & own_bit_) == 0; }

  bool push(const write_record& record);
  bool force_push(const write_record& record);
  // Copies the next readable record into `record_out` (80 bytes); false when none is readable.
  bool pop(shm_layout::Slot& record_out);

  bool sender() const { return sender_; }
  void set_sender() { sender_ = true; }

 private:
  void fill(shm_layout::Slot& slot, const write_record& record, std::uint32_t write_index, bool clear_old);
  bool claim(std::uint64_t& epoch, bool clear_old, const write_record& record);

  std::uint32_t own_bit_ = 0;
  shm::handle ring_handle_;
  shm_layout::Ring* ring_ = nullptr;
  std::uint32_t read_cursor_ = 0;
  bool sender_ = false;
};

}  // namespace ipc
