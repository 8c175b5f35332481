// A folder coded as one LZMA2 stream splits into blocks wherever the stream resets its
// dictionary (multi-threaded encoders do so every block they pack, and LZMA2 sets new properties
// after each reset): each block decodes on its own, so the blocks of a solid folder can be
// decoded on several threads. The split is read from the chunk headers alone, without decoding.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "folder_plan.h"
#include "page_buffer.h"

namespace sevenzip {

struct Lzma2Block {
  std::uint64_t packed_offset = 0;  // in the archive file
  std::uint64_t packed_size = 0;    // without an end marker
  std::uint64_t unpacked_size = 0;
  std::uint8_t dictionary = 0;      // LZMA2's property byte
};

inline constexpr std::uint64_t kMaxLzma2Block = 128 << 20;
inline constexpr std::size_t kMaxLzma2Blocks = 1 << 16;

// The blocks of `folder` when it is one LZMA2 stream (under BCJ (x86) or not) whose blocks are
// at most kMaxLzma2Block bytes and no more than kMaxLzma2Blocks; nothing otherwise (also for a
// stream whose chunk headers do not add up). Reads the chunk headers only, through a small window.
std::optional<std::vector<Lzma2Block>> FindLzma2Blocks(int archive_fd, const PlannedFolder& folder);

// Decodes blocks one at a time, reusing its decoder and buffer. One thread.
class Lzma2BlockDecoder final {
 public:
  Lzma2BlockDecoder() = default;
  ~Lzma2BlockDecoder() { lzma_end(&stream_); }
  Lzma2BlockDecoder(const Lzma2BlockDecoder&) = delete;
  Lzma2BlockDecoder& operator=(const Lzma2BlockDecoder&) = delete;

  // Fills `out` (block.unpacked_size bytes); false with the reason in `error`. Calls `head_out`
  // once the block's first four bytes (all, when fewer) are in `out`, while it decodes the rest.
  bool Decode(int archive_fd, const Lzma2Block& block, char* out, std::string& error,
              const std::function<void()>& head_out = {});

 private:
  lzma_stream stream_ = WindowStream();
  std::vector<std::uint8_t> packed_;
};

}  // namespace sevenzip
