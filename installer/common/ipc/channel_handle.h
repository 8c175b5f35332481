// The messaging layer's handle on one channel: connect as sender or receiver, send a message of
// any size (one slot, a shared chunk, or 64-byte fragments), receive one whole message, and
// disconnect (also on destruction). A handle is used by one thread at a time; received
// fragments are put together in a cache of the receiving thread. A receiver delivers only
// messages begun after it joined, and one that lost its place on the ring joins again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/ipc/channel_conn.h"
#include "common/ipc/recv_buffer.h"
#include "common/ipc/shm_layout.h"

namespace ipc {

// Largest message accepted from or sent to a peer; a bigger size in a record is a bad record.
inline constexpr std::uint64_t kMaxMessageBytes = 16ull * 1024 * 1024;
// Bytes of unfinished messages one receiving thread keeps at most.
inline constexpr std::uint64_t kReassemblyCacheBytes = 64ull * 1024 * 1024;

class channel_handle final {
 public:
  enum mode : std::uint32_t { kSender = 0, kReceiver = 1 };

  channel_handle() = default;
  ~channel_handle() { disconnect(); }
  channel_handle(const channel_handle&) = delete;
  channel_handle& operator=(const channel_handle&) = delete;

  bool connect(const std::string& name, bool global, std::uint32_t mode);
  bool send(const void* data, std::size_t size, std::uint64_t timeout_ms);
  recv_buffer recv(std::uint64_t timeout_ms);
  void disconnect();

  bool connected() const { return connected_; }
  // Wakes a thread blocked in recv on this handle (any thread may call it).
  void quit_waiting();

 private:
  bool write_record(const struct write_record& record, std::uint64_t timeout_ms);
  bool take_record(shm_layout::Slot& record, std::uint64_t timeout_ms);
  bool join();
  void rejoin_if_lost();
  // Whether a record belongs to a message whose id was taken before this receiver joined.
  bool begun_before_join(std::uint32_t msg_id) const;
  // Whether this handle sent the message: sender ids alone can repeat across processes, as each
  // process draws them from the counter of the namespace it opened first.
  bool sent_here(std::uint32_t sender_id, std::uint32_t msg_id) const;

  std::unique_ptr<channel_conn> conn_;
  bool global_ = false;
  std::uint32_t mode_ = kSender;
  bool connected_ = false;
  std::uint32_t first_msg_id_ = 0;  // the channel's next message id when this receiver joined
  // Ids of the messages this handle sent last; the ring holds no more messages than slots.
  std::array<std::uint32_t, shm_layout::kSlotCount> sent_ids_{};
  std::size_t sent_count_ = 0;
};

}  // namespace ipc
