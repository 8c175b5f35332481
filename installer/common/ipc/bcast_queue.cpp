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

std::uint64_t Published(std::uint32_t write_index) { return ~static_cast<std::uint64_t>(write_index); }

// The receivers that never read a storage record about to be overwritten let go of its chunk;
// those that read it keep it until they release it.
void clear_message(const Slot& slot, std::uint32_t unread) {
  if (!slot.storage_flag || unread == 0) return;
  chunk::chunk_ref chunk;
  if (!stored_chunk(slot, chunk)) {
    std::fprintf(stderr, "[clear_message] invalid msg size: %d\n", static_cast<int>(slot.remain + 64));
    return;
  }
  chunk::drop_holders(chunk, unread);
}

}  // namespace

bool stored_chunk(const Slot& record, chunk::chunk_ref& chunk) {
  const std::int64_t bytes = static_cast<std::int64_t>(record.remain) + static_cast<std::int64_t>(kPayloadBytes);
  if (!record.storage_flag || bytes <= 0) return false;
  std::memcpy(&chunk.id, record.payload, sizeof(chunk.id));
  std::memcpy(&chunk.stamp, record.payload + kRecordStampOffset, sizeof(chunk.stamp));
  chunk.size = static_cast<std::uint64_t>(bytes);
  return true;
}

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
  stall_seen_ = false;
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
    if (mask.compare_exchange_weak(current, next, std::memory_order_seq_cst)) {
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
  if (lost()) {
    forget_receiver();
    return true;
  }
  // Read out what was written for this receiver, so that the next holder of its bit is not
  // taken for a laggard on slots it never had to read; then once more for writes that took the
  // mask before the bit went.
  const auto drain = [this] {
    Slot record;
    for (std::size_t i = 0; i < kSlotCount && pop(record); ++i) {
      chunk::chunk_ref chunk;
      if (stored_chunk(record, chunk)) chunk::recycle_storage(chunk, receiver_mask(), own_bit_);
    }
  };
  drain();
  Atomic(ring_->receiver_mask).fetch_and(~own_bit_, std::memory_order_acq_rel);
  drain();
  own_bit_ = 0;
  return true;
}

bool bcast_queue::lost() const {
  if (!ring_ || own_bit_ == 0) return false;
  const std::uint32_t mask = receiver_mask();
  const std::uint32_t w = Atomic(ring_->write_index).load(std::memory_order_acquire);
  // Writers can pass a receiver's cursor only by overwriting the slot it still has to read.
  return (mask & own_bit_) == 0 || static_cast<std::int32_t>(w - read_cursor_) > static_cast<std::int32_t>(kSlotCount);
}

bool bcast_queue::MayBeClaimInProgress(std::uint64_t commit_word, std::uint32_t write_index) {
  // A claim names its receivers in the read word first and publishes last; until then the commit
  // word still says "never written" or "free for this index".
  return commit_word == 0 || commit_word == static_cast<std::uint64_t>(write_index);
}

bool bcast_queue::stalled(std::uint32_t write_index, std::uint64_t read_word) {
  const ULONGLONG now = GetTickCount64();
  if (!stall_seen_ || stall_index_ != write_index || stall_word_ != read_word) {
    stall_seen_ = true;
    stall_index_ = write_index;
    stall_word_ = read_word;
    stall_since_ = now;
    return false;
  }
  return now - stall_since_ >= kWriterStallMs;
}

bool bcast_queue::fill(Slot& slot, const write_record& record, std::uint32_t write_index, std::uint64_t old_read_word,
                       std::uint32_t receivers) {
  // Only one claimant moves the index on: a writer whose stalled claim was taken over claims again.
  std::uint32_t expected = write_index;
  if (!Atomic(ring_->write_index).compare_exchange_strong(expected, write_index + 1, std::memory_order_acq_rel)) {
    return false;
  }
  // The slot's bytes change only after the index moved past it (receivers copying it check).
  std::atomic_thread_fence(std::memory_order_release);
  if (Atomic(slot.commit_word).load(std::memory_order_acquire) ==
      Published(write_index - static_cast<std::uint32_t>(kSlotCount))) {
    clear_message(slot, static_cast<std::uint32_t>(old_read_word & kReceiversMask));
  }
  slot.sender_id = record.sender_id;
  slot.msg_id = record.msg_id;
  slot.remain = record.remain;
  const bool stored = record.payload == nullptr || record.length == 0;
  slot.storage_flag = stored ? 1 : 0;
  std::memset(slot.payload, 0, kPayloadBytes);
  if (stored) {
    std::memcpy(slot.payload, &record.chunk_id, sizeof(record.chunk_id));
    std::memcpy(slot.payload + kRecordStampOffset, &record.chunk_stamp, sizeof(record.chunk_stamp));
    // The chunk is held by exactly the receivers this slot was claimed for.
    chunk::chunk_ref chunk;
    if (stored_chunk(slot, chunk)) chunk::set_holders(chunk, receivers);
  } else {
    std::memcpy(slot.payload, record.payload, record.length < kPayloadBytes ? record.length : kPayloadBytes);
  }
  Atomic(slot.commit_word).store(Published(write_index), std::memory_order_release);
  return true;
}

bcast_queue::claim_result bcast_queue::claim(std::uint64_t& epoch, const write_record& record) {
  auto epoch_word = Atomic(ring_->epoch);
  Backoff backoff;
  for (;;) {
    const std::uint32_t receivers = receiver_mask();
    if (receivers == 0) return claim_result::kNoReceiver;
    const std::uint32_t w = Atomic(ring_->write_index).load(std::memory_order_acquire);
    Slot& slot = ring_->slots[w % kSlotCount];
    auto read_word = Atomic(slot.read_word);
    std::uint64_t rc = read_word.load(std::memory_order_acquire);
    const std::uint64_t c = Atomic(slot.commit_word).load(std::memory_order_acquire);
    const std::uint32_t unread = static_cast<std::uint32_t>(rc & kReceiversMask);
    const bool owed = (unread & receivers) != 0 && (rc & kEpochMask) == epoch;
    const bool full = unread == 0 && c != w && c != 0;
    if (owed || full) {
      if (Atomic(ring_->write_index).load(std::memory_order_acquire) != w) {
        backoff.Step();  // another writer moved on meanwhile
        continue;
      }
      const bool stood_still = stalled(w, rc);
      if (full || !MayBeClaimInProgress(c, w)) {
        blocked_ = true;
        blocked_index_ = w;
        blocked_epoch_ = epoch;
        return claim_result::kFull;
      }
      if (!stood_still) {
        backoff.Step();  // another writer is filling this slot
        continue;
      }
      // Claimed but never published for kWriterStallMs: left by a writer or a receiver that died
      // mid-step. Nobody can still read anything there, so it is taken over.
    }
    if (!read_word.compare_exchange_strong(rc, ClaimedReadWord(epoch, rc, receivers), std::memory_order_acq_rel)) {
      backoff.Step();
      continue;
    }
    std::uint64_t expected = epoch;
    if (!epoch_word.compare_exchange_strong(expected, epoch, std::memory_order_acq_rel)) {
      epoch = expected;
      backoff.Step();
      continue;
    }
    if (fill(slot, record, w, rc, receivers)) {
      blocked_ = false;
      return claim_result::kClaimed;
    }
    backoff.Step();
  }
}

bool bcast_queue::push(const write_record& record) {
  if (!ring_) return false;
  std::uint64_t epoch = Atomic(ring_->epoch).load(std::memory_order_acquire);
  return claim(epoch, record) == claim_result::kClaimed;
}

bcast_queue::force_result bcast_queue::force_push(const write_record& record) {
  if (!ring_) return force_result::kFailed;
  // A forced write is the verdict on the slot that ended this writer's wait. Once the ring has
  // left it, the verdict is stale: raising the epoch then would free every slot of the current
  // epoch that living receivers have not read yet, and the slot now at the write index may hold
  // receivers that have had no wait at all.
  if (!blocked_) return force_result::kMovedOn;
  const std::uint32_t blocked_index = blocked_index_;
  std::uint64_t blocked_epoch = blocked_epoch_;
  auto epoch_word = Atomic(ring_->epoch);
  auto mask = Atomic(ring_->receiver_mask);
  const ULONGLONG give_up = GetTickCount64() + kForcedWriteLimitMs;
  Backoff backoff;
  for (unsigned attempt = 0;; ++attempt, backoff.Step()) {
    if (GetTickCount64() >= give_up) {
      std::fprintf(stderr, "fail: force_push, no slot claimed within %u ms\n", static_cast<unsigned>(kForcedWriteLimitMs));
      return force_result::kFailed;
    }
    // The epoch first: a forced write by anyone after this load fails the raise below.
    std::uint64_t epoch = epoch_word.load(std::memory_order_acquire);
    std::uint32_t receivers = mask.load(std::memory_order_acquire);
    if (receivers == 0) return force_result::kFailed;
    const std::uint32_t w = Atomic(ring_->write_index).load(std::memory_order_acquire);
    if (w != blocked_index || epoch != blocked_epoch) return force_result::kMovedOn;
    Slot& slot = ring_->slots[w % kSlotCount];
    auto read_word = Atomic(slot.read_word);
    std::uint64_t rc = read_word.load(std::memory_order_acquire);
    std::uint32_t unread = static_cast<std::uint32_t>(rc & kReceiversMask);
    if ((unread & receivers) != 0) {
      // Only a slot that stood still for kWriterStallMs blocks the ring: until then it may be
      // another writer's claim in progress, or a receiver about to read it.
      if (!stalled(w, rc)) continue;
      // The forced write proper: claims begun before it fail their epoch check.
      if (!epoch_word.compare_exchange_strong(epoch, epoch + kEpochStep, std::memory_order_acq_rel)) continue;
      epoch += kEpochStep;
      blocked_epoch = epoch;
      // Receivers that read the slot while the epoch was raised keep their place; a slot taken
      // over meanwhile (its index moved before it was published) names no laggard at all.
      rc = read_word.load(std::memory_order_acquire);
      unread = static_cast<std::uint32_t>(rc & kReceiversMask);
      const std::uint64_t commit = Atomic(slot.commit_word).load(std::memory_order_acquire);
      if (Atomic(ring_->write_index).load(std::memory_order_acquire) != w) return force_result::kMovedOn;
      if ((unread & receivers) != 0 && !MayBeClaimInProgress(commit, w)) {
        std::fprintf(stdout, "force_push: k = %u, cc = %u, rem_cc = %u\n", attempt, receivers, unread);
        std::fflush(stdout);
        receivers = mask.fetch_and(~unread, std::memory_order_acq_rel) & ~unread;
        if (receivers == 0) return force_result::kFailed;
      }
      // else: a claim abandoned by a dead writer (or a dead receiver's bit on a slot read by
      // all): nobody is owed anything there, so it is taken over without dropping anyone.
    }
    if (!read_word.compare_exchange_strong(rc, ClaimedReadWord(epoch, rc, receivers), std::memory_order_acq_rel)) {
      continue;
    }
    if (epoch_word.load(std::memory_order_acquire) == epoch) {
      if (fill(slot, record, w, rc, receivers)) {
        blocked_ = false;
        return force_result::kWritten;
      }
      continue;
    }
    // Another forced write came between: an ordinary claim where the ring now stands, or none.
    std::uint64_t current = epoch_word.load(std::memory_order_acquire);
    switch (claim(current, record)) {
      case claim_result::kClaimed:
        return force_result::kWritten;
      case claim_result::kNoReceiver:
        return force_result::kFailed;
      case claim_result::kFull:
        return force_result::kMovedOn;
    }
  }
}

bool bcast_queue::pop(Slot& record_out) {
  if (!ring_) return false;
  const std::uint32_t index = read_cursor_;
  Slot& slot = ring_->slots[index % kSlotCount];
  auto commit = Atomic(slot.commit_word);
  if (commit.load(std::memory_order_acquire) != Published(index)) return false;
  std::memcpy(&record_out, &slot, kRecordBytes);
  // A writer fills a slot only after moving the write index past it: if that happened while the
  // record was copied, the copy may be torn. The cursor stays, so the receiver counts as lost.
  std::atomic_thread_fence(std::memory_order_acquire);
  const std::uint32_t w = Atomic(ring_->write_index).load(std::memory_order_acquire);
  if (static_cast<std::int32_t>(w - index) > static_cast<std::int32_t>(kSlotCount)) return false;
  ++read_cursor_;
  const std::uint64_t round_end = static_cast<std::uint64_t>(read_cursor_) + 255;
  auto read_word = Atomic(slot.read_word);
  std::uint64_t rc = read_word.load(std::memory_order_acquire);
  bool freed = false;
  Backoff backoff;
  for (;;) {
    const bool last = (rc & kReceiversMask & ~std::uint64_t{own_bit_}) == 0;
    if (last && !freed) {
      // Only the round this receiver read is marked free: a later writer's record stays published.
      std::uint64_t expected = Published(index);
      if (!commit.compare_exchange_strong(expected, round_end, std::memory_order_acq_rel) && expected != round_end) {
        return true;
      }
      freed = true;
    }
    if ((rc & kReceiversMask) == 0) return true;
    const std::uint64_t next =
        ((rc & ~kChangeCountMask) | ((rc + kChangeCountStep) & kChangeCountMask)) & ~std::uint64_t{own_bit_};
    if (read_word.compare_exchange_strong(rc, next, std::memory_order_acq_rel)) return true;
    // Once the slot is marked free, only a writer changes its read word: the slot is its claim.
    if (freed) return true;
    backoff.Step();
  }
}

}  // namespace ipc
