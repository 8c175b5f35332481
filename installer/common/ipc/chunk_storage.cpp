#include "common/ipc/chunk_storage.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "common/ipc/shm_handle.h"
#include "common/ipc/shm_layout.h"
#include "common/ipc/spin.h"

namespace ipc::chunk {
namespace {

using shm_layout::ChunkPoolHeader;

// Reader/writer spin lock over the in-process table: readers count up while it is not negative,
// a writer sets bit 31 and waits for the readers to leave.
class table_lock final {
 public:
  void lock_shared() {
    Backoff backoff;
    for (;;) {
      std::int32_t state = state_.load(std::memory_order_relaxed);
      if (state >= 0 && state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire)) return;
      backoff.Step();
    }
  }
  void unlock_shared() { state_.fetch_sub(1, std::memory_order_release); }
  void lock() {
    Backoff backoff;
    for (;;) {
      std::int32_t state = state_.load(std::memory_order_relaxed);
      if (state >= 0 && state_.compare_exchange_weak(state, state | INT32_MIN, std::memory_order_acquire)) break;
      backoff.Step();
    }
    Backoff drain;
    while ((state_.load(std::memory_order_acquire) & INT32_MAX) != 0) drain.Step();
  }
  void unlock() { state_.store(0, std::memory_order_release); }

 private:
  std::atomic<std::int32_t> state_{0};
};

struct pool_table {
  table_lock lock;
  std::map<std::uint64_t, std::unique_ptr<shm::handle>> pools;
};

pool_table& Table() {
  static auto* table = new pool_table;  // open pools stay for the life of the process
  return *table;
}

bool IdValid(std::int32_t id) { return id >= 0 && id < static_cast<std::int32_t>(shm_layout::kChunksPerClass); }

// Chunk k of class c inside a pool whose view covers the whole layout (chunk_storages checks).
std::uint8_t* ChunkAt(void* pool, std::uint64_t size_class, std::int32_t id) {
  return static_cast<std::uint8_t*>(pool) + shm_layout::kPoolHeaderBytes + size_class * static_cast<std::uint64_t>(id);
}

ChunkPoolHeader* PoolOf(std::uint64_t size) {
  return static_cast<ChunkPoolHeader*>(chunk_storages(shm_layout::SizeClass(size)));
}

// The pool of `size`, when it was prepared by an allocation; a pool made anew after its last
// holder left is all zero, and a chunk id of the old pool means nothing in it.
ChunkPoolHeader* PreparedPoolOf(std::uint64_t size) {
  auto* pool = PoolOf(size);
  if (!pool || std::atomic_ref<std::uint8_t>(pool->prepared).load(std::memory_order_acquire) == 0) return nullptr;
  return pool;
}

std::atomic_ref<std::uint32_t> HeaderWord(ChunkPoolHeader* pool, std::uint64_t size, std::int32_t id, std::size_t offset) {
  return std::atomic_ref<std::uint32_t>(
      *reinterpret_cast<std::uint32_t*>(ChunkAt(pool, shm_layout::SizeClass(size), id) + offset));
}

std::atomic_ref<std::uint32_t> HolderMask(ChunkPoolHeader* pool, std::uint64_t size, std::int32_t id) {
  return HeaderWord(pool, size, id, 0);
}

// Random, so that it differs from the stamp of an allocation in an earlier life of the pool,
// whose counters would have vanished with it. Never 0, which marks an unstamped record.
std::uint32_t NewStamp() {
  thread_local std::mt19937 engine{std::random_device{}()};
  std::uint32_t stamp = 0;
  while (stamp == 0) stamp = static_cast<std::uint32_t>(engine());
  return stamp;
}

// Whether the chunk still is the one its record names (an unstamped record is taken on trust).
bool BearsStamp(ChunkPoolHeader* pool, const chunk_ref& chunk) {
  return chunk.stamp == 0 ||
         HeaderWord(pool, chunk.size, chunk.id, shm_layout::kChunkStampOffset).load(std::memory_order_acquire) == chunk.stamp;
}

// The prepared pool of the chunk, when the chunk still is the one its record names.
ChunkPoolHeader* PoolHolding(const chunk_ref& chunk) {
  auto* pool = PreparedPoolOf(chunk.size);
  return pool && BearsStamp(pool, chunk) ? pool : nullptr;
}

void FreeChunk(ChunkPoolHeader* pool, std::int32_t id) {
  SpinLock(pool->lock);
  pool->free_list[id] = pool->head;
  pool->head = static_cast<std::uint8_t>(id);
  SpinUnlock(pool->lock);
}

// Keeps only the holders in `keep`; the change that leaves none frees the chunk, exactly once.
void KeepHolders(ChunkPoolHeader* pool, std::uint64_t size, std::int32_t id, std::uint32_t keep) {
  auto mask = HolderMask(pool, size, id);
  Backoff backoff;
  std::uint32_t current = mask.load(std::memory_order_acquire);
  std::uint32_t next = 0;
  for (;;) {
    if (current == 0) return;  // already back in the free list: never free it twice
    next = current & keep;
    if (next == current) return;
    if (mask.compare_exchange_weak(current, next, std::memory_order_acq_rel)) break;
    backoff.Step();
  }
  if (next == 0) FreeChunk(pool, id);
}

bool CheckId(const char* operation, std::int32_t id, std::uint64_t size) {
  if (IdValid(id)) return true;
  std::fprintf(stderr, "[%s] id is invalid: id = %ld, size = %zd\n", operation, static_cast<long>(id),
               static_cast<std::ptrdiff_t>(size));
  return false;
}

}  // namespace

void* chunk_storages(std::uint64_t size_class) {
  pool_table& table = Table();
  void* mapped = nullptr;
  // The entry's mapping is read under the lock too: a writer may be acquiring or releasing it.
  table.lock.lock_shared();
  if (auto found = table.pools.find(size_class); found != table.pools.end() && found->second->mapped()) {
    mapped = found->second->get();
  }
  table.lock.unlock_shared();
  if (mapped) return mapped;

  const std::uint64_t bytes = shm_layout::PoolBytes(size_class);
  table.lock.lock();
  auto& entry = table.pools[size_class];
  if (!entry) entry = std::make_unique<shm::handle>(true);
  void* view = nullptr;
  if (entry->mapped()) {
    view = entry->get();
  } else if (bytes > UINT32_MAX || !entry->acquire("__CHUNK_INFO__" + std::to_string(size_class), bytes)) {
    std::fprintf(stderr, "[chunk_storages] chunk_shm.id_info_.acquire failed: chunk_size = %zd\n",
                 static_cast<std::ptrdiff_t>(size_class));
  } else if (entry->size() < bytes) {
    // A pool made smaller by someone else cannot hold the layout: never index past its view.
    std::fprintf(stderr, "[chunk_storages] chunk_shm.id_info_.get failed: chunk_size = %zd\n",
                 static_cast<std::ptrdiff_t>(size_class));
    entry->release();
  } else {
    view = entry->get();
  }
  table.lock.unlock();
  return view;
}

allocation alloc_storage(std::uint64_t size, std::uint32_t receiver_mask) {
  const std::uint64_t size_class = shm_layout::SizeClass(size);
  auto* pool = PoolOf(size);
  if (!pool) return {};
  SpinLock(pool->lock);
  if (pool->prepared == 0) {
    bool untouched = true;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pool);
    for (std::size_t i = 0; i < 34; ++i) untouched = untouched && bytes[i] == 0;
    if (untouched) {
      for (std::uint8_t i = 0; i < shm_layout::kChunksPerClass; ++i) pool->free_list[i] = i + 1;
    }
  }
  pool->prepared = 1;
  std::int32_t id = -1;
  if (pool->head < shm_layout::kFreeListEnd) {
    id = pool->head;
    pool->head = pool->free_list[id];
  }
  SpinUnlock(pool->lock);
  if (id < 0) return {};
  const std::uint32_t stamp = NewStamp();
  HeaderWord(pool, size, id, shm_layout::kChunkStampOffset).store(stamp, std::memory_order_release);
  HolderMask(pool, size, id).store(receiver_mask, std::memory_order_release);
  return {id, stamp, ChunkAt(pool, size_class, id) + shm_layout::kChunkHeaderBytes};
}

std::uint8_t* find_storage(const chunk_ref& chunk) {
  if (!CheckId("find_storage", chunk.id, chunk.size)) return nullptr;
  auto* pool = PreparedPoolOf(chunk.size);
  if (!pool) return nullptr;
  if (!BearsStamp(pool, chunk)) {
    std::fprintf(stderr, "[find_storage] chunk was handed out again: id = %ld, size = %zd\n", static_cast<long>(chunk.id),
                 static_cast<std::ptrdiff_t>(chunk.size));
    return nullptr;
  }
  return ChunkAt(pool, shm_layout::SizeClass(chunk.size), chunk.id) + shm_layout::kChunkHeaderBytes;
}

void release_storage(std::int32_t id, std::uint64_t size) {
  if (!CheckId("release_storage", id, size)) return;
  if (auto* pool = PreparedPoolOf(size)) FreeChunk(pool, id);
}

void recycle_storage(const chunk_ref& chunk, std::uint32_t mask_at_receive, std::uint32_t own_bit) {
  if (!CheckId("recycle_storage", chunk.id, chunk.size)) return;
  if (auto* pool = PoolHolding(chunk)) KeepHolders(pool, chunk.size, chunk.id, mask_at_receive & ~own_bit);
}

void set_holders(const chunk_ref& chunk, std::uint32_t receivers) {
  if (!CheckId("set_holders", chunk.id, chunk.size)) return;
  if (auto* pool = PoolHolding(chunk)) HolderMask(pool, chunk.size, chunk.id).store(receivers, std::memory_order_release);
}

void drop_holders(const chunk_ref& chunk, std::uint32_t receivers) {
  if (!CheckId("drop_holders", chunk.id, chunk.size)) return;
  if (auto* pool = PoolHolding(chunk)) KeepHolders(pool, chunk.size, chunk.id, ~receivers);
}

}  // namespace ipc::chunk
