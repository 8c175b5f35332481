#include "common/ipc/bcast_queue.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "common/ipc/chunk_storage.h"
#include "common/ipc/spin.h"

namespace ipc {
namespace {

using namespace shm_layout;

template <typename T>
std::atomic_ref<T> Atomic(T& word) {
  return std::atomic_ref<T>(word);
}

std::uint64_t ClaimedReadWord(std::uint64_t epoch, std::uint64_t read_word, std::uint32_t receivers) {
  return (epoch & kEpochMask) | (((read_word & kBelowEpochMask) + kChangeCountStep) & kChangeCountMask) | receivers;
}

// Releases the chunk of a storage record that is about to be overwritten.
void clear_message(const Slot& slot) {
  if (!slot.storage_flag) return;
  const std::int64_t size = static_cast<std::int64_t>(slot.remain) + static_cast<std::int64_t>(kPayloadBytes);
  if (size <= 0) {
    std::fprintf(stderr, "[clear_message] invalid msg size: %d\n", static_cast<int>(size));
    return;
  }
  std::int32_t chunk_id = 0;
  std::memcpy(&chunk_id, slot.payload, sizeof(chunk_id));
  chunk::release_storage(chunk_id, static_cast<std::uint64_t>(size));
}

// A slot whose read word names receivers but whose commit word still marks it free (or never
// written) for this index is being filled by another writer right now, not waiting for readers.
bool ClaimedByAnotherWriter(std::uint64_t commit_word, std::uint32_t write_index) {
  return commit_word == 0 || commit_word == static_cast<std::uint64_t>(write_index);
}

}  // namespace

bool bcast_queue::attach(const std::string& name, bool global) {
  detach();
  if (!ring_handle_.acquire(name, kRingBytes, global) || ring_handle_.size() < kRingBytes) {
    if (ring_handle_.mapped()) ring_handle_.release();
    return false;
  }
  ring_ = static_cast<Ring*>(ring_handle_.get());
  if (Atomic(ring_->initialised).load(std::memory_order_acquire) != 1) {
    SpinLock(ring_->header_lock);
    if (Atomic(ring_->initialised).load(std::memory_order_acquire) != 1) {
      Atomic(ring_->receiver_mask).store(0, std::memory_order_relaxed);
      Atomic(ring_->initialised).store(1, std::memory_order_release);
    }
    SpinUnlock(ring_->header_lock);
  }
  own_bit_ = 0;
  read_cursor_ = 0;
  sender_ = false;
  return true;
}

void bcast_queue::detach() {
  ring_ = nullptr;
  if (ring_handle_.mapped()) ring_handle_.release();
}

std::uint32_t bcast_queue::receiver_mask() const {
  return ring_ ? Atomic(ring_->receiver_mask).load(std::memory_order_acquire) : 0;
}

bool bcast_queue::connect_receiver() {
  if (!ring_) return false;
  auto mask = Atomic(ring_->receiver_mask);
  Backoff backoff;
  std::uint32_t current = mask.load(std::memory_order_acquire);
  for (;;) {
    const std::uint32_t next = current | (current + 1);  // sets the lowest clear bit
    if (next == current) return false;                   // all 32 receivers are taken
    if (mask.compare_exchange_weak(current, next, std::memory_order_acq_rel)) {
      own_bit_ = next ^ current;
      break;
    }
    backoff.Step();
  }
  read_cursor_ = Atomic(ring_->write_index).load(std::memory_order_acquire);
  return true;
}

bool bcast_queue::disconnect_receiver() {
  if (!ring_ || own_bit_ == 0) return false;
  Atomic(ring_->receiver_mask).fetch_and(~own_bit_, std::memory_order_acq_rel);
  own_bit_ = 0;
  return true;
}

void bcast_queue::fill(Slot& slot, const write_record& record, std::uint32_t write_index, bool clear_old) {
  Atomic(ring_->write_index).store(write_index + 1, std::memory_order_release);
  if (clear_old) clear_message(slot);
  slot.sender_id = record.sender_id;
  slot.msg_id = record.msg_id;
  slot.remain = record.remain;
  const bool stored = record.payload == nullptr || record.length == 0;
  slot.storage_flag = stored ? 1 : 0;
  std::memset(slot.payload, 0, kPayloadBytes);
  if (stored) {
    std::memcpy(slot.payload, &record.chunk_id, sizeof(record.chunk_id));
  } else {
    std::memcpy(slot.payload, record.payload, record.length < kPayloadBytes ? record.length : kPayloadBytes);
  }
  Atomic(slot.commit_word).store(~static_cast<std::uint64_t>(write_index), std::memory_order_release);
}

bool bcast_queue::claim(std::uint64_t& epoch, bool clear_old, const write_record& record) {
  auto epoch_word = Atomic(ring_->epoch);
  Backoff backoff;
  for (;;) {
    const std::uint32_t receivers = receiver_mask();
    if (receivers == 0) return false;
    const std::uint32_t w = Atomic(ring_->write_index).load(std::memory_order_acquire);
    Slot& slot = ring_->slots[w % kSlotCount];
    auto read_word = Atomic(slot.read_word);
    std::uint64_t rc = read_word.load(std::memory_order_acquire);
    const std::uint64_t c = Atomic(slot.commit_word).load(std::memory_order_acquire);
    const std::uint32_t unread = static_cast<std::uint32_t>(rc & kReceiversMask);
    const bool unread_by_receiver = (unread & receivers) != 0 && (rc & kEpochMask) == epoch;
    const bool full = unread == 0 && c != static_cast<std::uint64_t>(w) && c != 0;
    if (unread_by_receiver || full) {
      // Only a slot still owed to readers at the current write index means the ring is full; a
      // writer that moved the index meanwhile, or is filling this slot, is waited for.
      const bool stale = Atomic(ring_->write_index).load(std::memory_order_acquire) != w;
      if (!stale && !(unread_by_receiver && ClaimedByAnotherWriter(c, w))) return false;
      backoff.Step();
      continue;
    }
    if (!read_word.compare_exchange_strong(rc, ClaimedReadWord(epoch, rc, receivers), std::memory_order_acq_rel)) {
      backoff.Step();
      continue;
    }
    std::uint64_t expected = epoch;
    if (epoch_word.compare_exchange_strong(expected, epoch, std::memory_order_acq_rel)) {
      fill(slot, record, w, clear_old);
      return true;
    }
    epoch = expected;
    backoff.Step();
  }
}

bool bcast_queue::push(const write_record& record) {
  if (!ring_) return false;
  std::uint64_t epoch = Atomic(ring_->epoch).load(std::memory_order_acquire);
  return claim(epoch, false, record);
}

bool bcast_queue::force_push(const write_record& record) {
  if (!ring_) return false;
  auto epoch_word = Atomic(ring_->epoch);
  auto mask = Atomic(ring_->receiver_mask);
  std::uint64_t epoch = epoch_word.fetch_add(kEpochStep, std::memory_order_acq_rel) + kEpochStep;
  Backoff backoff;
  for (unsigned attempt = 0;; ++attempt) {
    std::uint32_t receivers = mask.load(std::memory_order_acquire);
    if (receivers == 0) return false;
    const std::uint32_t w = Atomic(ring_->write_index).load(std::memory_order_acquire);
    Slot& slot = ring_->slots[w % kSlotCount];
    auto read_word = Atomic(slot.read_word);
    std::uint64_t rc = read_word.load(std::memory_order_acquire);
    const std::uint32_t unread = static_cast<std::uint32_t>(rc & kReceiversMask);
    if ((unread & receivers) != 0) {
      if (ClaimedByAnotherWriter(Atomic(slot.commit_word).load(std::memory_order_acquire), w) ||
          Atomic(ring_->write_index).load(std::memory_order_acquire) != w) {
        // Another writer is filling this index: wait for it rather than drop its receivers.
        backoff.Step();
        continue;
      }
      std::fprintf(stdout, "force_push: k = %u, cc = %u, rem_cc = %u\n", attempt, receivers, unread);
      std::fflush(stdout);
      receivers = mask.fetch_and(~unread, std::memory_order_acq_rel) & ~unread;
      if (receivers == 0) return false;
    }
    if (read_word.compare_exchange_strong(rc, ClaimedReadWord(epoch, rc, receivers), std::memory_order_acq_rel)) {
      if (epoch_word.load(std::memory_order_acquire) == epoch) {
        fill(slot, record, w, true);
        return true;
      }
      std::uint64_t current = epoch_word.load(std::memory_order_acquire);
      if (claim(current, true, record)) return true;
      epoch = epoch_word.fetch_add(kEpochStep, std::memory_order_acq_rel) + kEpochStep;
    }
    backoff.Step();
  }
}

bool bcast_queue::pop(Slot& record_out) {
  if (!ring_) return false;
  Slot& slot = ring_->slots[read_cursor_ % kSlotCount];
  if (Atomic(slot.commit_word).load(std::memory_order_acquire) != ~static_cast<std::uint64_t>(read_cursor_)) {
    return false;
  }
  ++read_cursor_;
  std::memcpy(&record_out, &slot, kRecordBytes);
  const std::uint64_t round_end = static_cast<std::uint64_t>(read_cursor_) + 255;
  auto read_word = Atomic(slot.read_word);
  std::uint64_t rc = read_word.load(std::memory_order_acquire);
  Backoff backoff;
  for (;;) {
    if ((rc & kReceiversMask) == 0) {
      Atomic(slot.commit_word).store(round_end, std::memory_order_release);
      return true;
    }
    std::uint64_t next = ((rc & ~kChangeCountMask) | ((rc + kChangeCountStep) & kChangeCountMask)) & ~std::uint64_t{own_bit_};
    if ((next & kReceiversMask) == 0) Atomic(slot.commit_word).store(round_end, std::memory_order_release);
    if (read_word.compare_exchange_weak(rc, next, std::memory_order_acq_rel)) return true;
    backoff.Step();
  }
}

}  // namespace ipc
