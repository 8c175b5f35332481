// The unpacked bytes of the folders of an archive, decoded on worker threads ahead of the one
// reading thread, which takes them entry by entry: each entry's data in views and, at its end,
// the check of its CRC (pieced together from the CRCs the workers took of each unit's share of
// it). The output is cut into units: the LZMA2 blocks of folders that split (decoded apart, in
// any order), and pieces of the other folders, decoded in order by whichever thread holds the
// folder's decoder, so that the CRCs, the writing and the next folders overlap a decoding that
// cannot be split. Under BCJ (x86) the thread that decoded a unit also filters it from its first
// resync point on, and the folder's ordered pass settles only the bytes before that point and
// the instructions that straddle two units, so a unit is ready as soon as it is decoded and its
// next has its first four bytes.
// At most `budget` bytes of decoded units wait for the reader or for the threads it lent views
// to (the reader's unit and the next always may), and decoders of folders start only while their
// windows fit in kDecoderMemory, so memory stays bounded whatever the archive's size. The reader
// decodes a unit itself when no worker has taken it, so it never waits on threads that could not
// start. Next and Lend from the reading thread only.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "folder_decoder.h"
#include "folder_plan.h"
#include "lzma2_blocks.h"
#include "page_buffer.h"
#include "x86_filter.h"

namespace sevenzip {

// One stretch of the output, decoded as one.
struct DecodeUnit {
  std::size_t folder = 0;  // in the stream's folders
  std::uint64_t size = 0;  // unpacked bytes
  bool block = false;      // an LZMA2 block (lzma2); else the next piece of its folder's decoder
  Lzma2Block lzma2;
};

// The units of `folders` in order: blocks where a folder's LZMA2 stream splits into two or
// more, pieces of kPieceSize elsewhere; nothing when a folder is not one this library decodes
// or the units would be too many.
std::optional<std::vector<DecodeUnit>> PlanUnits(int archive_fd, const std::vector<PlannedFolder>& folders);

class BlockStream final {
 public:
  static constexpr std::size_t kPieceSize = 1 << 20;
  static constexpr std::size_t kMaxUnits = 1 << 18;
  static constexpr std::uint64_t kDecoderMemory = 256 << 20;

  // Reads `archive_fd` (owned) for `folders`, cut into `units`; `streams` are the entries' data
  // in order.
  BlockStream(int archive_fd, std::vector<PlannedFolder> folders, std::vector<DecodeUnit> units,
              std::vector<PlannedStream> streams, unsigned workers, std::size_t budget);
  ~BlockStream();
  BlockStream(const BlockStream&) = delete;
  BlockStream& operator=(const BlockStream&) = delete;

  enum class Result { kData, kEnd, kDamaged, kCrcMismatch };
  // The next view of the current entry's data (valid until the next call), or kEnd once its
  // CRC matched, after which the next call reads the next entry. kDamaged comes with the reason
  // in `error`, and every later call fails.
  Result Next(const char*& data, std::size_t& size, std::string& error);
  // Keeps the last view's unit (`data` lies in it) until the returned pointer goes, on any
  // thread, so that another thread may write from it while the reader goes on; its bytes count
  // in the budget until then. Every lease goes before the stream.
  std::shared_ptr<const char> Lend(const char* data);
  std::size_t budget() const { return budget_; }

 private:
  struct Unit {
    // kDecoded: waiting for its folder's filter pass (or its CRCs); kReady for the reader.
    enum class State { kWaiting, kTaken, kDecoded, kReady, kFailed } state = State::kWaiting;
    PageBuffer data;
    std::vector<std::uint32_t> crcs;  // of each stream's share of the unit, in order
    std::size_t first_stream = 0;     // the stream that the first share belongs to
    std::size_t lent = 0;             // leases of it not yet returned
    std::string error;
    // Under BCJ (x86): where the filter could start on the unit alone (0: nowhere), where the
    // next instruction may start once it passed on to the unit's last four bytes, with its state
    // there, and the CRCs of each stream's share of the bytes it settled, [resync, size - 4).
    std::size_t resync = 0;
    std::size_t resync_end = 0;
    X86Filter resync_filter;
    std::vector<std::uint32_t> resync_crcs;
    // Its first bytes as decoded, once known (a block's come while the rest is decoded), for the
    // previous unit's last instructions; what those made of them, written in before it is passed.
    bool head_known = false;
    std::uint8_t head[4] = {};
    std::uint8_t mended_head[4] = {};
    std::size_t mended = 0;
  };
  struct Folder {
    std::unique_ptr<FolderDecoder> decoder;  // pieces: while some are left
    std::uint64_t memory = 0;                // what the decoder takes
    bool busy = false;          // a thread decodes its next piece
    std::size_t next = 0;       // the next piece to decode
    std::size_t end = 0;        // one past its last unit
    // The ordered filter pass under BCJ (x86).
    bool filtering = false;     // a thread runs it
    std::size_t filter_next = 0;
    X86Filter filter;
    std::size_t settled = 0;    // bytes at the start of unit `filter_next` that it already passed
  };

  void Work();
  // The first unit a thread may take, within the budget; npos when none. `head`: the reader,
  // which may start a decoder beyond kDecoderMemory.
  std::size_t FindWork(bool head) const;
  bool Takeable(std::size_t index, bool head) const;
  // Decodes unit `index`, taken by this thread; the lock is held on entry and on return.
  void Run(std::size_t index, Lzma2BlockDecoder& decoder, std::unique_lock<std::mutex>& lock);
  // Filters unit `index` on its own from its resync point on, and takes the CRCs of what that
  // settled; no lock held, the unit taken by this thread.
  void FilterFromResync(std::size_t index);
  // Runs the ordered filter pass of folder `folder` as far as decoded units allow.
  void AdvanceFilter(std::size_t folder, std::unique_lock<std::mutex>& lock);
  void Filter(std::size_t index);
  // Keeps unit `index`'s first bytes, decoded into `data`, for the previous unit's pass, and runs
  // the folder's pass as far as it can; the lock is held.
  void HeadKnown(std::size_t index, const char* data, std::unique_lock<std::mutex>& lock);
  // The stream that unit `index`'s first byte belongs to.
  std::size_t FirstStream(std::size_t index) const;
  // Calls `each(share, from, to)` for each stream's share [from, to) of unit `index`, in order.
  template <typename Each>
  void ForEachShare(std::size_t index, Each&& each) const;
  // Takes the CRCs of unit `index`'s shares and hands it to the reader; the lock is held.
  void Finish(std::size_t index, std::unique_lock<std::mutex>& lock);
  void Fail(std::size_t index, std::string error);
  // Frees the units the reader has passed and no lease holds; the lock is held.
  void Release();
  bool Fits(std::size_t index) const;
  bool NeedsFilter(std::size_t index) const { return folders_[units_[index].folder].x86; }

  const int fd_;
  const std::vector<PlannedFolder> folders_;
  const std::vector<DecodeUnit> units_;
  const std::vector<PlannedStream> streams_;
  const std::size_t budget_;
  std::vector<std::uint64_t> unit_start_;    // unpacked offsets; one more than units
  std::vector<std::uint64_t> folder_start_;  // likewise for folders
  std::vector<std::uint64_t> stream_start_;  // likewise for streams

  std::mutex mutex_;
  std::condition_variable work_;   // a unit may be taken
  std::condition_variable ready_;  // a unit changed state
  std::vector<Unit> states_;
  std::vector<Folder> folder_states_;
  std::size_t first_waiting_ = 0;  // no unit before it waits
  std::size_t reading_ = 0;        // the unit the reader is in
  std::size_t released_ = 0;       // the first unit whose bytes are still held (up to reading_)
  std::uint64_t decoder_memory_ = 0;
  bool stopping_ = false;
  bool failed_ = false;
  std::vector<PageBuffer> spare_;  // buffers of released units, for later ones
  std::size_t spare_bytes_ = 0;

  // The reader's place (its thread only).
  Lzma2BlockDecoder reader_decoder_;
  std::uint64_t position_ = 0;
  std::size_t stream_ = 0;
  std::uint32_t crc_ = 0;

  std::vector<std::thread> threads_;  // last: joined before the rest goes
};

}  // namespace sevenzip
