// Shared chunk pools for messages longer than one slot: one "Global" pool of 32 chunks per size
// class, opened on first use and kept for the life of the process (a pool lives while any
// process holds it). A chunk is held by the receivers named in its mask and goes back to the
// free list when the last of them lets go. Ids and sizes read from a peer are range-checked
// against the mapped view, and nothing is given back to a pool that was never prepared (one that
// vanished with its last holder and was made anew, empty). A pool made anew hands out the same
// ids again, so each allocation carries a random stamp, written into the chunk and into the
// record that names it: a record whose stamp the chunk no longer bears names a chunk that is
// gone. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ipc::chunk {

struct allocation {
  std::int32_t id = 0;
  std::uint32_t stamp = 0;       // never 0 for a chunk taken
  std::uint8_t* data = nullptr;  // message bytes of the chunk, null when none was free
};

// A chunk as a storage record names it. Stamp 0 comes from a sender that stamps nothing: such a
// record's chunk is taken as it is.
struct chunk_ref {
  std::int32_t id = 0;
  std::uint64_t size = 0;  // of the message, which gives the size class
  std::uint32_t stamp = 0;
};

// The pool header of class c, or null when it cannot be opened or mapped.
void* chunk_storages(std::uint64_t size_class);
// Takes a free chunk for `size` bytes, stamps it and marks it held by `receiver_mask`.
allocation alloc_storage(std::uint64_t size, std::uint32_t receiver_mask);
// The message bytes of the chunk; null for a bad id, a pool that cannot be opened, a pool never
// prepared (its message was lost with its last holder), or a chunk that no longer bears the
// record's stamp (its pool was made anew and the id handed out again).
std::uint8_t* find_storage(const chunk_ref& chunk);
void release_storage(std::int32_t id, std::uint64_t size);
// One receiver's release: clears its bit and those of receivers gone at receive time; the last
// release frees the chunk. Like the two below, it leaves a chunk alone that bears another stamp.
void recycle_storage(const chunk_ref& chunk, std::uint32_t mask_at_receive, std::uint32_t own_bit);
// Names the receivers that hold the chunk: those the slot of its record was claimed for.
void set_holders(const chunk_ref& chunk, std::uint32_t receivers);
// Lets go of the chunk for `receivers` that will never read it (their record was overwritten, or
// never written); frees it when nobody holds it any more.
void drop_holders(const chunk_ref& chunk, std::uint32_t receivers);

}  // namespace ipc::chunk
