// The unpacked bytes of an archive whose folders split into LZMA2 blocks, decoded on worker
// threads ahead of the one reading thread, which takes them entry by entry: each entry's data
// in views and, at its end, the check of its CRC (pieced together from the CRCs the workers
// took of each block's share of it). At most `budget` bytes of decoded blocks wait for the
// reader (one block always may), so memory stays bounded whatever the archive's size. The
// reader decodes a block itself when no worker has taken it yet, so it never waits on threads
// that could not start. Next from the reading thread only.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "folder_plan.h"
#include "lzma2_blocks.h"

namespace sevenzip {

class BlockStream final {
 public:
  // Reads `archive_fd` (owned) at the blocks' offsets; `streams` are the entries' data in order.
  BlockStream(int archive_fd, std::vector<Lzma2Block> blocks, std::vector<PlannedStream> streams, unsigned workers,
              std::size_t budget);
  ~BlockStream();
  BlockStream(const BlockStream&) = delete;
  BlockStream& operator=(const BlockStream&) = delete;

  enum class Result { kData, kEnd, kDamaged, kCrcMismatch };
  // The next view of the current entry's data (valid until the next call), or kEnd once its
  // CRC matched, after which the next call reads the next entry. kDamaged comes with the reason
  // in `error`, and every later call fails.
  Result Next(const char*& data, std::size_t& size, std::string& error);

 private:
  struct Block {
    enum class State { kWaiting, kTaken, kReady, kFailed } state = State::kWaiting;
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;
    std::vector<std::uint32_t> crcs;  // of each stream's share of the block, in order
    std::size_t first_stream = 0;     // the stream that the first share belongs to
    std::string error;
  };

  void Work();
  // Decodes block `index`, taken by this thread; the lock is held on entry and on return.
  void Decode(std::size_t index, Lzma2BlockDecoder& decoder, std::unique_lock<std::mutex>& lock);
  // Whether block `index` fits into the budget beside the blocks the reader has not released.
  bool Fits(std::size_t index) const;

  const int fd_;
  const std::vector<Lzma2Block> blocks_;
  const std::vector<PlannedStream> streams_;
  const std::size_t budget_;
  std::vector<std::uint64_t> block_start_;   // unpacked offsets; one more than blocks
  std::vector<std::uint64_t> stream_start_;  // likewise for streams

  std::mutex mutex_;
  std::condition_variable work_;   // a block may be taken
  std::condition_variable ready_;  // a block was decoded
  std::vector<Block> states_;
  std::size_t next_ = 0;      // the first block not taken
  std::size_t released_ = 0;  // the first block the reader still holds
  bool stopping_ = false;
  bool failed_ = false;
  std::vector<std::pair<std::unique_ptr<char[]>, std::size_t>> spare_;  // buffers of released blocks

  // The reader's place (its thread only).
  Lzma2BlockDecoder reader_decoder_;
  std::uint64_t position_ = 0;
  std::size_t stream_ = 0;
  std::uint32_t crc_ = 0;

  std::vector<std::thread> threads_;  // last: joined before the rest goes
};

}  // namespace sevenzip
