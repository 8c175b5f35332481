/*
 * Carries whole messages over a ring of fixed-size slots. send draws an id from the shared counter
 * and writes either one record naming a shared chunk or a run of fragments, each through
 * write_record, which retries, waits and at last forces. recv pulls records through take_record,
 * skips this handle's own messages and those begun before it joined, then hands out the chunk or
 * assembles the fragments in the thread's cache. The `remain` field ties both sides together: it
 * gives the message size in the first record and marks the last fragment.
 */
#include "common/ipc/channel_handle.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "common/ipc/chunk_storage.h"

namespace ipc {
namespace {

using shm_layout::kPayloadBytes;
using shm_layout::Slot;

// Yields tried before sleeping on a waiter, so that a peer about to publish or make room costs no
// sleep.
constexpr int kAttemptsBeforeWait = 32;

// Fragments of unfinished messages received by this thread, by message id.
struct reassembly_cache {
  // The buffer has the whole message's size from the first fragment on; `filled` is where the next
  // fragment goes.
  struct entry {
    std::uint64_t filled = 0;
    std::vector<std::uint8_t> buffer;
  };
  std::unordered_map<std::uint32_t, entry> entries;
  // Sum of the buffer sizes of all entries; it must change with every insert and erase, or the cap
  // in MakeRoom drifts.
  std::uint64_t bytes = 0;

  void erase(std::unordered_map<std::uint32_t, entry>::iterator at) {
    bytes -= at->second.buffer.size();
    entries.erase(at);
  }
  void clear() {
    entries.clear();
    bytes = 0;
  }
};

reassembly_cache& ThreadCache() {
  thread_local reassembly_cache cache;
  return cache;
}

// Subtracts the smaller id, as the unsigned result would wrap otherwise: 3 and 10 give 7 in either
// order.
std::uint32_t Distance(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; }

// Makes room for a new entry of `size` bytes: far-away ids go once the cache holds more than
// 1,024 entries; when the bytes would pass the cap, the oldest-looking entries go as well.
void MakeRoom(reassembly_cache& cache, std::uint32_t msg_id, std::uint64_t size) {
  if (cache.entries.size() > 1024) {
    for (auto it = cache.entries.begin(); it != cache.entries.end();) {
      // Taken before the erase, which invalidates the iterator at the erased entry.
      auto next = std::next(it);
      if (Distance(it->first, msg_id) > 8192) cache.erase(it);
      it = next;
    }
  }
  // With 60 MiB cached and a 16 MiB message coming, entries go until at most 48 MiB are left. One
  // message is far below the cap, so an empty cache has room for it.
  while (!cache.entries.empty() && cache.bytes + size > kReassemblyCacheBytes) {
    auto farthest = cache.entries.begin();
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
      if (Distance(it->first, msg_id) > Distance(farthest->first, msg_id)) farthest = it;
    }
    std::fprintf(stderr, "fail: recv, reassembly cache full, dropping msg_id: %u\n", farthest->first);
    cache.erase(farthest);
  }
}

}  // namespace

bool channel_handle::connect(const std::string& name, bool global, std::uint32_t mode) {
  global_ = global;
  mode_ = mode;
  if (name.empty()) return connected_ = false;
  if (conn_) disconnect();
  conn_ = std::make_unique<channel_conn>();
  conn_->open(name, global);
  bcast_queue& queue = conn_->queue();
  if (mode == kReceiver) {
    if (!queue.ring()) return connected_ = false;
    // The bit is taken before the broadcast, so whoever wakes on the connect waiter finds this
    // receiver in the mask.
    if (queue.own_bit() == 0 && !join()) return connected_ = false;
    conn_->connect_waiter().broadcast();
    return connected_ = true;
  }
  queue.disconnect_receiver();
  if (!queue.ring()) return connected_ = false;
  queue.set_sender();
  return connected_ = true;
}

// Escalates from one push to yielding retries, then a wait, then a forced write; a timeout of 0
// goes from the first failed push straight to the force. The timeout applies to each round, so a
// ring that moved on can make the call last longer than `timeout_ms`.
bool channel_handle::write_record(const struct write_record& record, std::uint64_t timeout_ms) {
  bcast_queue& queue = conn_->queue();
  for (;;) {
    bool written = queue.push(record);
    if (!written && timeout_ms != 0) {
      for (int attempt = 0; attempt < kAttemptsBeforeWait && !written; ++attempt) {
        SwitchToThread();
        written = queue.push(record);
      }
      // The push happens inside the wait condition: when the wait succeeds the record is already
      // in the ring and must not be pushed again.
      if (!written) written = conn_->write_waiter().wait_if([&] { return !queue.push(record); }, timeout_ms);
    }
    if (written) break;
    std::fprintf(stdout, "force_push: msg_id = %zd, remain = %d, size = %zd\n", static_cast<std::ptrdiff_t>(record.msg_id),
                 record.remain, static_cast<std::ptrdiff_t>(record.length));
    std::fflush(stdout);
    const bcast_queue::force_result forced = queue.force_push(record);
    if (forced == bcast_queue::force_result::kWritten) break;
    if (forced == bcast_queue::force_result::kFailed) return false;
    // The ring moved on while this writer was away: the receivers now in the way get a wait of
    // their own before anyone is dropped.
  }
  conn_->read_waiter().broadcast();
  return true;
}

bool channel_handle::send(const void* data, std::size_t size, std::uint64_t timeout_ms) {
  if (!data || size == 0 || size > kMaxMessageBytes) {
    std::fprintf(stderr, "fail: send(%p, %zd)\n", data, static_cast<std::ptrdiff_t>(size));
    return false;
  }
  if (!conn_) {
    std::fprintf(stderr, "fail: send, queue_of(h) == nullptr\n");
    return false;
  }
  bcast_queue& queue = conn_->queue();
  if (!queue.ring()) {
    std::fprintf(stderr, "fail: send, queue_of(h)->elems() == nullptr\n");
    return false;
  }
  queue.set_sender();
  // Tested before an id is drawn, so a send without receivers leaves the counter alone. The same
  // mask becomes the chunk's first set of holders.
  const std::uint32_t receivers = queue.receiver_mask();
  if (receivers == 0) {
    std::fprintf(stderr, "fail: send, there is no receiver on this connection.\n");
    return false;
  }
  std::uint32_t* counter = conn_->message_counter();
  if (!counter) {
    std::fprintf(stderr, "fail: send, info_of(h)->acc() == nullptr\n");
    return false;
  }
  struct write_record record;
  record.sender_id = conn_->sender_id();
  // Taken before the receivers are read (seq_cst, as join reads them the other way round): a
  // receiver that joins later sees this id as begun before it.
  record.msg_id = std::atomic_ref<std::uint32_t>(*counter).fetch_add(1, std::memory_order_seq_cst);
  // Stored before the first record goes out, so recv on this handle can recognise its own message.
  // The array is circular: once it is full, the next id overwrites place 0.
  sent_ids_[sent_count_++ % sent_ids_.size()] = record.msg_id;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // When no chunk can be had, control falls through to the fragment loop, which needs no shared
  // storage.
  if (size > kPayloadBytes) {
    const chunk::allocation chunk = chunk::alloc_storage(size, receivers);
    if (chunk.data) {
      // The bytes must be in place before the record is published, as a receiver reads the chunk
      // directly.
      std::memcpy(chunk.data, bytes, size);
      // For 1,000 bytes this is 936, and recv adds 64 to get the size back. The payload stays
      // null, which marks the record as naming a chunk.
      record.remain = static_cast<std::int32_t>(size - kPayloadBytes);
      record.chunk_id = chunk.id;
      record.chunk_stamp = chunk.stamp;
      if (write_record(record, timeout_ms)) return true;
      // Clearing every holder bit puts the chunk back in the free list; otherwise it would stay
      // taken.
      chunk::drop_holders({chunk.id, size, chunk.stamp}, ~0u);  // nobody will ever read it
      return false;
    }
  }
  // For 150 bytes the loop writes two full fragments with `remain` 86 and 22, and the tail below
  // carries 22 bytes with `remain` -42. For 128 bytes the second fragment has `remain` 0 and there
  // is no tail.
  for (std::size_t i = 0; i < size / kPayloadBytes; ++i) {
    record.remain = static_cast<std::int32_t>(size - kPayloadBytes * i - kPayloadBytes);
    record.payload = bytes + kPayloadBytes * i;
    record.length = kPayloadBytes;
    if (!write_record(record, timeout_ms)) return false;
  }
  if (const std::size_t rest = size % kPayloadBytes; rest > 0) {
    // Both sides are made signed first, as the result is negative here: a 10-byte message gives
    // -54.
    record.remain = static_cast<std::int32_t>(rest) - static_cast<std::int32_t>(kPayloadBytes);
    record.payload = bytes + size - rest;
    record.length = rest;
    if (!write_record(record, timeout_ms)) return false;
  }
  return true;
}

bool channel_handle::join() {
  if (!conn_->queue().connect_receiver()) return false;
  // Read after the bit was taken: a message whose id comes later is written for this receiver
  // from its first record on, so it is never delivered half or from a chunk it does not hold.
  std::uint32_t* counter = conn_->message_counter();
  first_msg_id_ = counter ? std::atomic_ref<std::uint32_t>(*counter).load(std::memory_order_seq_cst) : 0;
  return true;
}

bool channel_handle::sent_here(std::uint32_t sender_id, std::uint32_t msg_id) const {
  if (!conn_->message_counter() || sender_id != conn_->sender_id()) return false;
  // Until the array has filled up, the places past `sent_count_` hold zeros, which would pass for
  // message id 0.
  const std::size_t remembered = std::min(sent_count_, sent_ids_.size());
  return std::find(sent_ids_.begin(), sent_ids_.begin() + static_cast<std::ptrdiff_t>(remembered), msg_id) !=
         sent_ids_.begin() + static_cast<std::ptrdiff_t>(remembered);
}

bool channel_handle::begun_before_join(std::uint32_t msg_id) const {
  // The signed difference keeps the order across the counter's wrap: with a first id of 2, message
  // 4294967295 gives -3 and counts as earlier, while message 5 gives 3.
  return conn_->message_counter() && static_cast<std::int32_t>(msg_id - first_msg_id_) < 0;
}

void channel_handle::rejoin_if_lost() {
  bcast_queue& queue = conn_->queue();
  if (!queue.lost()) return;
  // A forced write or writers coming round took this receiver's place: join again and read on
  // from now. The old bit is left alone, as it may be a newcomer's by now.
  std::fprintf(stderr, "fail: recv, receiver dropped from the channel, joining again\n");
  queue.forget_receiver();
  // Fragments may have been missed. An entry kept here would also let later fragments of its
  // message past the begun-before-join test in recv and leave a gap in the result.
  ThreadCache().clear();
  if (join()) conn_->connect_waiter().broadcast();
}

bool channel_handle::take_record(Slot& record, std::uint64_t timeout_ms) {
  bcast_queue& queue = conn_->queue();
  const bool forever = timeout_ms == INFINITE;
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    rejoin_if_lost();
    // Joining again can fail, and without a bit there is nothing to wait for.
    if (queue.own_bit() == 0) return false;
    if (queue.pop(record)) return true;
    if (timeout_ms == 0) return false;
    for (int attempt = 0; attempt < kAttemptsBeforeWait; ++attempt) {
      SwitchToThread();
      if (queue.pop(record)) return true;
    }
    const ULONGLONG now = GetTickCount64();
    if (!forever && now >= deadline) return false;
    bool taken = false;
    bool lost = false;
    // The condition ends the wait on a record or on a lost place, and the two flags tell which it
    // was. The pop inside it has already consumed the record.
    const bool woken = conn_->read_waiter().wait_if(
        [&] {
          taken = queue.pop(record);
          lost = !taken && queue.lost();
          return !taken && !lost;
        },
        forever ? INFINITE : deadline - now);
    // Only a wait that ended on a lost place goes round again; any other end returns here, with
    // true only when a record was taken.
    if (!woken || !lost) return woken && taken;
    // Writers came round past this receiver while it waited: it joins again and waits for
    // what is left of its time, as nothing arrived for it yet.
  }
}

recv_buffer channel_handle::recv(std::uint64_t timeout_ms) {
  if (!conn_) {
    std::fprintf(stderr, "fail: recv, queue_of(h) == nullptr\n");
    return {};
  }
  bcast_queue& queue = conn_->queue();
  if (queue.own_bit() == 0) return {};
  reassembly_cache& cache = ThreadCache();
  for (;;) {
    Slot record;
    // Each record gets the full timeout, so a message in many fragments, or one preceded by
    // skipped records, can take longer in all.
    if (!take_record(record, timeout_ms)) return {};
    // Reading may have freed a slot, so writers are woken even when the record is skipped below.
    conn_->write_waiter().broadcast();
    if (sent_here(record.sender_id, record.msg_id)) continue;
    // Widened to 64 bits so that a large `remain` cannot overflow. The value comes from another
    // process and is bounded before it sizes a buffer; a `remain` of -64 gives 0 and is refused.
    const std::int64_t size = static_cast<std::int64_t>(record.remain) + static_cast<std::int64_t>(kPayloadBytes);
    if (size <= 0 || static_cast<std::uint64_t>(size) > kMaxMessageBytes) {
      std::fprintf(stderr, "fail: recv, r_size = %d\n", static_cast<int>(size));
      return {};
    }
    const auto message_size = static_cast<std::uint64_t>(size);
    chunk::chunk_ref chunk;
    const bool stored = stored_chunk(record, chunk);
    if (begun_before_join(record.msg_id) && !cache.entries.count(record.msg_id)) {
      // A skipped message still has to give up this receiver's hold, or the chunk might not return
      // to the free list.
      if (stored) chunk::recycle_storage(chunk, queue.receiver_mask(), queue.own_bit());
      continue;
    }
    if (stored) {
      std::uint8_t* shared = chunk::find_storage(chunk);
      if (!shared) {
        std::fprintf(stdout, "fail: shm::handle for large message. msg_id: %zd, buf_id: %zd, size: %zd\n",
                     static_cast<std::ptrdiff_t>(record.msg_id), static_cast<std::ptrdiff_t>(chunk.id),
                     static_cast<std::ptrdiff_t>(size));
        std::fflush(stdout);
        continue;
      }
      // Mask and bit are copied into the release function, so it does not touch this handle, which
      // may have joined again or closed before the buffer is released.
      const std::uint32_t mask_now = queue.receiver_mask();
      const std::uint32_t own_bit = queue.own_bit();
      return recv_buffer(shared, message_size,
                         [chunk, mask_now, own_bit] { chunk::recycle_storage(chunk, mask_now, own_bit); });
    }
    auto found = cache.entries.find(record.msg_id);
    if (found == cache.entries.end()) {
      // A first record this small is the whole message and never enters the cache.
      if (message_size <= kPayloadBytes) {
        return recv_buffer(std::vector<std::uint8_t>(record.payload, record.payload + message_size));
      }
      // In a first fragment the computed size is that of the whole message, so the buffer is
      // allocated once; it exceeds 64 bytes here, so the copy of a full payload fits.
      MakeRoom(cache, record.msg_id, message_size);
      reassembly_cache::entry entry;
      entry.buffer.resize(message_size);
      std::memcpy(entry.buffer.data(), record.payload, kPayloadBytes);
      entry.filled = kPayloadBytes;
      cache.bytes += message_size;
      cache.entries.emplace(record.msg_id, std::move(entry));
      continue;
    }
    reassembly_cache::entry& entry = found->second;
    // Limits each copy to what the first fragment announced, whatever later records claim.
    const std::uint64_t room = entry.filled < entry.buffer.size() ? entry.buffer.size() - entry.filled : 0;
    // In the last fragment the computed size is just its own bytes: `remain` -42 gives 22, which
    // fills a 150-byte buffer from offset 128.
    if (record.remain <= 0) {
      const std::uint64_t count = std::min<std::uint64_t>(message_size, room);
      std::memcpy(entry.buffer.data() + entry.filled, record.payload, count);
      // Subtracted before the move empties the buffer, which is also why the map's own erase is
      // used below rather than the cache's.
      cache.bytes -= entry.buffer.size();
      std::vector<std::uint8_t> whole = std::move(entry.buffer);
      cache.entries.erase(found);
      return recv_buffer(std::move(whole));
    }
    const std::uint64_t count = std::min<std::uint64_t>(kPayloadBytes, room);
    std::memcpy(entry.buffer.data() + entry.filled, record.payload, count);
    entry.filled += count;
  }
}

void channel_handle::quit_waiting() {
  if (conn_) conn_->read_waiter().quit_waiting();
}

void channel_handle::disconnect() {
  if (!conn_) {
    connected_ = false;
    return;
  }
  // The bit goes back while the ring is still mapped, and waiting threads are woken before the
  // waiters are closed.
  const bool gave_back = conn_->queue().disconnect_receiver();
  conn_->connect_waiter().quit_waiting();
  conn_->write_waiter().quit_waiting();
  conn_->read_waiter().quit_waiting();
  // The cache belongs to the thread, not the handle: a handle that held no bit leaves alone the
  // fragments another receiver on this thread is collecting.
  if (gave_back) ThreadCache().clear();
  conn_->close();
  conn_.reset();
  connected_ = false;
}

}  // namespace ipc
