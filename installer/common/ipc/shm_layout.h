// Byte layout of the shared ring and chunk pools that every process of the product maps. These
// structs are the shared format: offsets and sizes are fixed and checked at compile time. Words
// that several processes change are accessed only through std::atomic_ref.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ipc::shm_layout {

inline constexpr std::size_t kSlotCount = 256;
inline constexpr std::size_t kPayloadBytes = 64;
inline constexpr std::size_t kRecordBytes = 80;  // bytes 0..79 of a slot, copied out by a receiver
inline constexpr std::size_t kRingBytes = 24832;
inline constexpr std::size_t kChunksPerClass = 32;
inline constexpr std::size_t kChunkHeaderBytes = 8;  // receiver mask and padding before the bytes
// The sender's stamp of a chunk: in the chunk header's padding, and after the chunk id in the
// payload of the storage record that names it. Peers read neither: they read the chunk id only.
inline constexpr std::size_t kChunkStampOffset = 4;
inline constexpr std::size_t kRecordStampOffset = 4;
inline constexpr std::size_t kPoolHeaderBytes = 40;
inline constexpr std::uint8_t kFreeListEnd = 32;

inline constexpr std::uint64_t kEpochStep = 0x0100000000000000ull;
inline constexpr std::uint64_t kEpochMask = 0xFF00000000000000ull;
inline constexpr std::uint64_t kChangeCountStep = 0x0000000100000000ull;
inline constexpr std::uint64_t kChangeCountMask = 0x00FFFFFF00000000ull;
inline constexpr std::uint64_t kBelowEpochMask = 0x00FFFFFFFFFFFFFFull;
inline constexpr std::uint64_t kReceiversMask = 0x00000000FFFFFFFFull;

struct Slot {
  std::uint32_t sender_id;
  std::uint32_t msg_id;
  std::int32_t remain;
  std::uint8_t storage_flag;
  std::uint8_t padding[3];
  std::uint8_t payload[kPayloadBytes];
  std::uint64_t read_word;
  std::uint64_t commit_word;
};

struct Ring {
  std::uint32_t receiver_mask;
  std::uint32_t header_lock;
  std::uint8_t initialised;
  std::uint8_t unused_after_flag[55];
  std::uint32_t write_index;
  std::uint8_t unused_after_write_index[60];
  std::uint64_t epoch;
  std::uint8_t unused_after_epoch[56];
  Slot slots[kSlotCount];
  std::uint8_t unused_tail[64];
};

// Header of a chunk pool; chunk k of class c starts at kPoolHeaderBytes + c * k.
struct ChunkPoolHeader {
  std::uint8_t free_list[kChunksPerClass];
  std::uint8_t head;
  std::uint8_t prepared;
  std::uint8_t padding[2];
  std::uint32_t lock;
};

static_assert(sizeof(Slot) == 96);
static_assert(offsetof(Slot, sender_id) == 0);
static_assert(offsetof(Slot, msg_id) == 4);
static_assert(offsetof(Slot, remain) == 8);
static_assert(offsetof(Slot, storage_flag) == 12);
static_assert(offsetof(Slot, payload) == 16);
static_assert(offsetof(Slot, read_word) == kRecordBytes);
static_assert(offsetof(Slot, commit_word) == 88);

static_assert(sizeof(Ring) == kRingBytes);
static_assert(offsetof(Ring, receiver_mask) == 0);
static_assert(offsetof(Ring, header_lock) == 4);
static_assert(offsetof(Ring, initialised) == 8);
static_assert(offsetof(Ring, write_index) == 64);
static_assert(offsetof(Ring, epoch) == 128);
static_assert(offsetof(Ring, slots) == 192);
static_assert(offsetof(Ring, unused_tail) == 24768);

static_assert(sizeof(ChunkPoolHeader) == kPoolHeaderBytes);
static_assert(offsetof(ChunkPoolHeader, head) == 32);
static_assert(offsetof(ChunkPoolHeader, prepared) == 33);
static_assert(offsetof(ChunkPoolHeader, lock) == 36);

// Size class of a chunk-stored message of `size` bytes; 64-bit so a peer's size cannot wrap.
constexpr std::uint64_t SizeClass(std::uint64_t size) { return ((size + 7) / 1024) * 1024 + 1024; }
constexpr std::uint64_t PoolBytes(std::uint64_t size_class) {
  return kChunksPerClass * size_class + kPoolHeaderBytes;
}
static_assert(SizeClass(65) == 1024 && SizeClass(1016) == 1024 && SizeClass(1017) == 2048);
static_assert(SizeClass(2040) == 2048 && SizeClass(2041) == 3072);

}  // namespace ipc::shm_layout
