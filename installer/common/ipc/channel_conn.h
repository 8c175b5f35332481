// The objects of one named channel as one process holds them: the connect, write and read
// waiters, the message counter, the ring with its queue view, and the sender id this
// connection writes under. Owned by a channel_handle; used by its thread, while other threads
// may only wake its waiters.
#pragma once

#include <cstdint>
#include <string>

#include "common/ipc/bcast_queue.h"
#include "common/ipc/named_waiter.h"
#include "common/ipc/shm_handle.h"

namespace ipc {

class channel_conn final {
 public:
  channel_conn() = default;
  ~channel_conn() { close(); }
  channel_conn(const channel_conn&) = delete;
  channel_conn& operator=(const channel_conn&) = delete;

  void open(const std::string& name, bool global);
  void close();

  std::uint32_t sender_id() const { return sender_id_; }
  named_waiter& connect_waiter() { return connect_waiter_; }
  named_waiter& write_waiter() { return write_waiter_; }
  named_waiter& read_waiter() { return read_waiter_; }
  // The shared message counter, or null when it is not mapped.
  std::uint32_t* message_counter() const;
  bcast_queue& queue() { return queue_; }

 private:
  std::string name_;
  std::uint32_t sender_id_ = 0;
  named_waiter connect_waiter_;
  named_waiter write_waiter_;
  named_waiter read_waiter_;
  shm::handle message_counter_;
  bcast_queue queue_;
};

}  // namespace ipc
