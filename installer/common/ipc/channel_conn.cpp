/*
 * Opens and closes the named shared objects behind one channel, each under a fixed prefix plus the
 * channel name. An object that fails to open does not stop the others, so callers test the ring
 * and the message counter for null before using them.
 */
#include "common/ipc/channel_conn.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace ipc {
namespace {

// The process-wide sender-id counter, opened by the first channel in that channel's namespace.
std::uint32_t* SenderIdCounter(bool global) {
  static shm::handle* counter = nullptr;
  static std::once_flag once;
  // Runs once even when the mapping fails, so the counter then stays null and each connection of
  // this process writes under sender id 0.
  std::call_once(once, [global] {
    auto* opened = new shm::handle(global);  // stays open until the process ends
    if (opened->acquire("__CA_CONN__", sizeof(std::uint32_t)) && opened->size() >= sizeof(std::uint32_t)) {
      counter = opened;
    }
  });
  return counter ? static_cast<std::uint32_t*>(counter->get()) : nullptr;
}

}  // namespace

void channel_conn::open(const std::string& name, bool global) {
  name_ = name;
  std::uint32_t* counter = SenderIdCounter(global);
  sender_id_ = counter ? std::atomic_ref<std::uint32_t>(*counter).fetch_add(1, std::memory_order_acq_rel) : 0;
  connect_waiter_.open("__CC_CONN__" + name, global);
  write_waiter_.open("__WT_CONN__" + name, global);
  read_waiter_.open("__RD_CONN__" + name, global);
  // A mapping too small for the counter is released, so message_counter() yields null instead of a
  // pointer to too few bytes.
  if (!message_counter_.acquire("__AC_CONN__" + name, sizeof(std::uint32_t), global) ||
      message_counter_.size() < sizeof(std::uint32_t)) {
    if (message_counter_.mapped()) message_counter_.release();
  }
  const std::string ring_name = "__QU_CONN__64__8__" + name;
  if (!queue_.attach(ring_name, global)) std::fprintf(stderr, "fail acquire elems: %s\n", ring_name.c_str());
}

void channel_conn::close() {
  // The name doubles as the open flag, which makes the destructor's second close harmless.
  if (name_.empty()) return;
  queue_.detach();
  if (message_counter_.mapped()) message_counter_.release();
  read_waiter_.close();
  write_waiter_.close();
  connect_waiter_.close();
  name_.clear();
}

std::uint32_t* channel_conn::message_counter() const {
  return message_counter_.mapped() ? static_cast<std::uint32_t*>(message_counter_.get()) : nullptr;
}

}  // namespace ipc
