/*
 * Decodes planned units on several threads and hands their bytes to one reader in archive order. A
 * unit goes from waiting through taken and decoded to ready, or to failed: Run decodes it,
 * AdvanceFilter passes the units of a BCJ folder through Filter in order, Finish computes
 * checksums, and Next gives the bytes out and joins the checksums per stream. mutex_ guards the
 * states; functions that are passed the lock expect it held, drop it for long work and return
 * holding it. work_ wakes the workers and ready_ the reader, which also decodes units itself.
 */
#include "block_stream.h"

#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <system_error>

namespace sevenzip {
namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// Returns count + 1 offsets, the last being the total: sizes 5 and 3 give 0, 5, 8.
std::vector<std::uint64_t> Starts(std::size_t count, auto size_of) {
  std::vector<std::uint64_t> starts{0};
  for (std::size_t i = 0; i < count; ++i) starts.push_back(starts.back() + size_of(i));
  return starts;
}

// libdeflate computes the same CRC-32 as zlib, which is why crc32_combine can join these values.
std::uint32_t Crc(std::uint32_t crc, const char* data, std::size_t size) {
  return libdeflate_crc32(crc, data, size);
}

}  // namespace

// A folder with two or more LZMA2 blocks gives one unit per block, which can be decoded in any
// order; another folder is cut into pieces that a single decoder must read in sequence. No value
// is returned for a folder of coding kOther or when there are too many units.
std::optional<std::vector<DecodeUnit>> PlanUnits(int archive_fd, const std::vector<PlannedFolder>& folders) {
  std::vector<DecodeUnit> units;
  for (std::size_t index = 0; index < folders.size(); ++index) {
    const PlannedFolder& folder = folders[index];
    if (folder.coding == PlannedFolder::Coding::kOther) return std::nullopt;
    const auto blocks = FindLzma2Blocks(archive_fd, folder);
    if (blocks && blocks->size() >= 2) {
      for (const auto& block : *blocks) units.push_back({index, block.unpacked_size, true, block});
    } else {
      for (std::uint64_t at = 0; at < folder.size && units.size() <= BlockStream::kMaxUnits; at += BlockStream::kPieceSize)
        units.push_back({index, std::min<std::uint64_t>(folder.size - at, BlockStream::kPieceSize), false, {}});
    }
    if (units.size() > BlockStream::kMaxUnits) return std::nullopt;
  }
  return units;
}

BlockStream::BlockStream(int archive_fd, std::vector<PlannedFolder> folders, std::vector<DecodeUnit> units,
                         std::vector<PlannedStream> streams, unsigned workers, std::size_t budget)
    : fd_(archive_fd), folders_(std::move(folders)), units_(std::move(units)), streams_(std::move(streams)),
      budget_(budget), unit_start_(Starts(units_.size(), [this](std::size_t i) { return units_[i].size; })),
      folder_start_(Starts(folders_.size(), [this](std::size_t i) { return folders_[i].size; })),
      stream_start_(Starts(streams_.size(), [this](std::size_t i) { return streams_[i].size; })),
      states_(units_.size()), folder_states_(folders_.size()) {
  // Walking backwards fixes end at the folder's last unit and leaves next at its first: units 3 to
  // 5 give next 3 and end 6.
  for (std::size_t i = units_.size(); i-- > 0;) {
    Folder& folder = folder_states_[units_[i].folder];
    folder.next = folder.filter_next = i;
    if (folder.end == 0) folder.end = i + 1;
  }
  for (std::size_t i = 0; i < folders_.size(); ++i) folder_states_[i].memory = FolderDecoderMemory(folders_[i]);
  for (unsigned i = 0; i < workers; ++i) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // the reader decodes what no worker takes
    }
  }
}

BlockStream::~BlockStream() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  // The stream owns the descriptor and closes it only after the join, as a worker may still be
  // reading through it.
  for (auto& thread : threads_) thread.join();
  close(fd_);
}

// The unit being read and the one after it fit whatever their size, because the reader may need
// both to go on. With a budget of 100, units of 40 bytes and released_ and reading_ both at 5,
// units 5 and 6 fit, while 7 would make 120.
bool BlockStream::Fits(std::size_t index) const {
  return index <= reading_ + 1 || unit_start_[index + 1] - unit_start_[released_] <= budget_;
}

// Blocks are independent, but a piece must be its folder's next and the folder's decoder must be
// idle. Opening another decoder has to stay within kDecoderMemory, unless none is open or the
// reader itself needs the unit (head); refusing it then could leave the reader stuck.
bool BlockStream::Takeable(std::size_t index, bool head) const {
  if (states_[index].state != Unit::State::kWaiting) return false;
  const DecodeUnit& unit = units_[index];
  if (unit.block) return true;
  const Folder& folder = folder_states_[unit.folder];
  if (folder.busy || folder.next != index) return false;
  return folder.decoder || head || decoder_memory_ == 0 || decoder_memory_ + folder.memory <= kDecoderMemory;
}

std::size_t BlockStream::FindWork(bool head) const {
  // Offsets never decrease, so once a unit does not fit, no later one does.
  for (std::size_t i = first_waiting_; i < units_.size() && Fits(i); ++i)
    if (Takeable(i, head)) return i;
  return kNone;
}

void BlockStream::Work() {
  Lzma2BlockDecoder decoder;
  std::unique_lock lock(mutex_);
  for (;;) {
    std::size_t index = kNone;
    // The predicate sets index under the lock, which stays held until Run has marked the unit as
    // taken.
    work_.wait(lock, [&] { return stopping_ || failed_ || (index = FindWork(false)) != kNone; });
    if (stopping_ || failed_) return;
    Run(index, decoder, lock);
  }
}

void BlockStream::Run(std::size_t index, Lzma2BlockDecoder& decoder, std::unique_lock<std::mutex>& lock) {
  Unit& unit = states_[index];
  unit.state = Unit::State::kTaken;
  while (first_waiting_ < units_.size() && states_[first_waiting_].state != Unit::State::kWaiting) ++first_waiting_;
  const DecodeUnit& plan = units_[index];
  const auto size = static_cast<std::size_t>(plan.size);
  // A spare buffer when one is large enough; else one goes, so that buffers do not pile up.
  PageBuffer data, dropped;
  if (!spare_.empty()) {
    auto spare = std::find_if(spare_.begin(), spare_.end(), [&](const auto& buffer) { return buffer.capacity() >= size; });
    if (spare == spare_.end()) --spare;
    spare_bytes_ -= spare->capacity();
    (spare->capacity() >= size ? data : dropped) = std::move(*spare);
    spare_.erase(spare);
  }
  // A piece holds its folder's decoder, which only the holder touches.
  Folder* const folder = plan.block ? nullptr : &folder_states_[plan.folder];
  const bool starting = folder && !folder->decoder;
  if (folder) {
    folder->busy = true;
    // Counted before the decoder is opened, so that threads choosing work meanwhile see the memory
    // as spent.
    if (starting) decoder_memory_ += folder->memory;
  }
  lock.unlock();
  // Buffers are freed and allocated without the lock, so the other threads are not held up.
  dropped = {};
  if (!data) data = PageBuffer(size);
  std::string error;
  bool decoded = false;
  if (!data) {
    error = "out of memory";
  } else if (!folder) {
    // Under BCJ the previous block's pass needs only this block's first bytes, not all of it.
    std::function<void()> head_out;
    if (NeedsFilter(index))
      head_out = [&] {
        lock.lock();
        HeadKnown(index, data.get(), lock);
        lock.unlock();
      };
    decoded = decoder.Decode(fd_, plan.lzma2, data.get(), error, head_out);
  } else {
    if (starting) folder->decoder = OpenFolderDecoder(fd_, folders_[plan.folder]);
    decoded = folder->decoder->Read(reinterpret_cast<std::uint8_t*>(data.get()), size, error);
  }
  // A folder's decoder goes with its last piece, or with a failure.
  if (folder && (!decoded || index + 1 == folder->end)) folder->decoder.reset();
  lock.lock();
  if (folder) {
    // This also gives the memory back when no buffer could be had and the decoder was never
    // opened.
    if (!folder->decoder) decoder_memory_ -= std::min(decoder_memory_, folder->memory);
    folder->busy = false;
    ++folder->next;
    work_.notify_all();  // its next piece may be taken
  }
  unit.data = std::move(data);
  if (!decoded) return Fail(index, std::move(error));
  if (!NeedsFilter(index)) {
    unit.state = Unit::State::kDecoded;
    return Finish(index, lock);
  }
  // Pieces are decoded without head_out, so their head is recorded here; the previous unit's seam
  // may be waiting for it.
  if (!unit.head_known) HeadKnown(index, unit.data.get(), lock);
  lock.unlock();
  FilterFromResync(index);
  lock.lock();
  // Until now the state was kTaken, which kept AdvanceFilter away from the bytes while the pass
  // above changed them unlocked.
  unit.state = Unit::State::kDecoded;
  AdvanceFilter(plan.folder, lock);
}

void BlockStream::HeadKnown(std::size_t index, const char* data, std::unique_lock<std::mutex>& lock) {
  Unit& unit = states_[index];
  std::memcpy(unit.head, data, static_cast<std::size_t>(std::min<std::uint64_t>(units_[index].size, sizeof unit.head)));
  unit.head_known = true;
  // The unit before this one may have been held back only for these bytes.
  AdvanceFilter(units_[index].folder, lock);
}

// Finds the last stream that starts at or before the unit, which skips empty ones: with stream
// starts 0, 10, 10, 30, a unit at 10 begins in stream 2, not in the empty stream 1.
std::size_t BlockStream::FirstStream(std::size_t index) const {
  return static_cast<std::size_t>(
             std::upper_bound(stream_start_.begin(), stream_start_.end(), unit_start_[index]) - stream_start_.begin()) - 1;
}

// Calls each with the share's number and its range within the unit. For a unit covering 100 to 200
// and streams starting at 80, 150 and 400, the shares are 0 to 50 and 50 to 100. Empty streams
// inside the unit get an empty share, which keeps share numbers in step with stream numbers.
template <typename Each>
void BlockStream::ForEachShare(std::size_t index, Each&& each) const {
  const std::uint64_t begin = unit_start_[index], end = unit_start_[index + 1];
  const std::size_t first = FirstStream(index);
  for (std::size_t stream = first; stream < streams_.size() && stream_start_[stream] < end; ++stream)
    each(stream - first, static_cast<std::size_t>(std::max(stream_start_[stream], begin) - begin),
         static_cast<std::size_t>(std::min(stream_start_[stream + 1], end) - begin));
}

// Filters most of a unit before its turn, from a point where the result no longer depends on the
// unit before. The last 4 bytes are left out because an instruction there may reach into the next
// unit. The checksums of the settled middle are taken here, one per share, for Finish to reuse.
void BlockStream::FilterFromResync(std::size_t index) {
  Unit& unit = states_[index];
  auto* data = reinterpret_cast<std::uint8_t*>(unit.data.get());
  const auto size = static_cast<std::size_t>(units_[index].size);
  if (size <= 4) return;
  const std::size_t resync = X86Filter::ResyncPoint(data, size - 4);
  if (resync == 0) return;  // left to the ordered pass
  const auto position = static_cast<std::uint32_t>(unit_start_[index] - folder_start_[units_[index].folder]);
  unit.resync = resync;
  unit.resync_end = resync + unit.resync_filter.Decode(data + resync, size - 4 - resync, position + static_cast<std::uint32_t>(resync));
  ForEachShare(index, [&](std::size_t, std::size_t from, std::size_t to) {
    from = std::max(from, resync);
    to = std::min(to, size - 4);
    unit.resync_crcs.push_back(from < to ? Crc(0, unit.data.get() + from, to - from) : 0);
  });
}

// Filters the folder's units strictly in order, since each pass starts from the state the last one
// left. The filtering flag keeps a second thread out while the lock is dropped. Returning early
// loses nothing: Run and HeadKnown call again once a unit is decoded or a head is known.
void BlockStream::AdvanceFilter(std::size_t index, std::unique_lock<std::mutex>& lock) {
  Folder& folder = folder_states_[index];
  while (!folder.filtering && folder.filter_next < folder.end &&
         states_[folder.filter_next].state == Unit::State::kDecoded) {
    const std::size_t unit = folder.filter_next;
    // The unit's last instructions may reach into the next one, whose first bytes must be known.
    if (unit + 1 < folder.end && !states_[unit + 1].head_known) return;
    folder.filtering = true;
    lock.unlock();
    Filter(unit);
    lock.lock();
    folder.filtering = false;
    // Moved on before Finish, so that another thread can filter the next unit while this one
    // computes checksums.
    ++folder.filter_next;
    Finish(unit, lock);
  }
}

void BlockStream::Filter(std::size_t index) {
  Folder& folder = folder_states_[units_[index].folder];
  const Unit& unit = states_[index];
  auto* data = reinterpret_cast<std::uint8_t*>(unit.data.get());
  const auto size = static_cast<std::size_t>(units_[index].size);
  // Puts in what the previous unit's seam made of this unit's first bytes. They lie before the
  // resync point, so the checksums already taken stay valid.
  std::memcpy(data, unit.mended_head, unit.mended);
  const auto position = static_cast<std::uint32_t>(unit_start_[index] - folder_start_[units_[index].folder]);
  // This many bytes at the start were settled by the previous seam and must not be filtered again.
  std::size_t at = folder.settled;
  if (unit.resync != 0) {
    // Up to the resync point, which the filter reaches in the state the unit's own pass began
    // with (at <= 4 <= resync), then on from where that pass ended.
    if (at < unit.resync) folder.filter.Decode(data + at, unit.resync - at, position + static_cast<std::uint32_t>(at));
    folder.filter = unit.resync_filter;
    at = unit.resync_end;
  } else if (size > 4 && at < size - 4) {
    at += folder.filter.Decode(data + at, size - 4 - at, position + static_cast<std::uint32_t>(at));
  }
  folder.settled = 0;
  if (index + 1 == folder.end || at >= size) {
    // Bytes settled beyond this unit carry over to the next: at 102 of 100 leaves 2.
    folder.settled = at - std::min(at, size);
    return;
  }
  // The seam: the unit's last bytes with the first of the next unit, which may still be decoding:
  // what the seam makes of those is written into it when its own turn comes.
  Unit& next = states_[index + 1];
  // The seam holds 8 bytes, 4 from each side, so at must have come to within 4 bytes of the unit's
  // end by now.
  const std::size_t tail = size - at, head = static_cast<std::size_t>(std::min<std::uint64_t>(units_[index + 1].size, 4));
  std::uint8_t seam[8];
  std::memcpy(seam, data + at, tail);
  std::memcpy(seam + tail, next.head, head);
  // An opcode is only tried where its 4 operand bytes lie within the seam: a tail of 4 with a head
  // of 1 gives 1, so only the first byte can start an instruction.
  const std::size_t end = tail + head >= 4 ? std::min(tail, tail + head - 4) : 0;
  const std::size_t reached = folder.filter.Decode(seam, end, position + static_cast<std::uint32_t>(at));
  std::memcpy(data + at, seam, tail);
  std::memcpy(next.mended_head, seam + tail, head);
  next.mended = head;
  // With a tail of 4 and a pass that reaches 6, the first 2 bytes of the next unit are settled.
  folder.settled = reached > tail ? reached - tail : 0;
}

void BlockStream::Finish(std::size_t index, std::unique_lock<std::mutex>& lock) {
  Unit& unit = states_[index];
  lock.unlock();
  // The CRC of each stream's share of the unit, for the reader to piece together; of the bytes
  // the unit's own filter pass settled, taken then.
  std::vector<std::uint32_t> crcs;
  const char* data = unit.data.get();
  const std::size_t middle = unit.resync != 0 ? unit.resync : 0;
  const std::size_t tail = unit.resync != 0 ? static_cast<std::size_t>(units_[index].size) - 4 : 0;
  ForEachShare(index, [&](std::size_t share, std::size_t from, std::size_t to) {
    // Without a resync point nothing was summed ahead, so the whole share is read here.
    if (unit.resync == 0) return crcs.push_back(Crc(0, data + from, to - from));
    std::uint32_t crc = Crc(0, data + from, std::min(to, middle) - std::min(from, middle));
    // The clamps turn a part that lies outside the share into length 0 instead of a wrapped one.
    // For 100 bytes, resync 20 and a share of 10 to 100, the parts are 10 bytes, the 76 already
    // summed, and the last 4.
    const std::size_t settled = std::min(to, tail) - std::min(std::max(from, middle), std::min(to, tail));
    crc = static_cast<std::uint32_t>(crc32_combine(crc, unit.resync_crcs[share], static_cast<z_off_t>(settled)));
    crcs.push_back(Crc(crc, data + std::max(from, tail), to - std::min(to, std::max(from, tail))));
  });
  const std::size_t first_stream = FirstStream(index);
  lock.lock();
  unit.crcs = std::move(crcs);
  unit.first_stream = first_stream;
  // Set last and under the lock: from here on the reader uses the data and checksums without
  // further checks.
  unit.state = Unit::State::kReady;
  ready_.notify_all();
}

// Needs the lock held. The workers stop taking units, yet those ahead of the failed one still
// reach the reader, which decodes any that are left itself.
void BlockStream::Fail(std::size_t index, std::string error) {
  states_[index].error = std::move(error);
  states_[index].state = Unit::State::kFailed;
  failed_ = true;
  work_.notify_all();
  ready_.notify_all();
}

// Needs the lock held. Units are released in order, so one that is still lent also holds back
// those after it, and with them the budget that Fits measures from released_.
void BlockStream::Release() {
  bool released = false;
  for (; released_ < reading_ && states_[released_].lent == 0; ++released_) {
    Unit& passed = states_[released_];
    // Kept for later units, within the budget: fresh memory costs a page fault per page.
    if (passed.data && spare_bytes_ + passed.data.capacity() <= budget_) {
      spare_bytes_ += passed.data.capacity();
      spare_.push_back(std::move(passed.data));
    }
    passed.data = {};
    passed.crcs = {};
    released = true;
  }
  // The window has moved, so units that did not fit before may fit now.
  if (released) work_.notify_all();
}

// Must be called for data from the latest Next, because the loan is booked on reading_. The
// deleter uses this stream and takes mutex_, so the last copy must go before the stream does and
// never while the mutex is held.
std::shared_ptr<const char> BlockStream::Lend(const char* data) {
  const std::size_t unit = reading_;
  {
    std::lock_guard lock(mutex_);
    ++states_[unit].lent;
  }
  return {data, [this, unit](const char*) {
            std::lock_guard lock(mutex_);
            --states_[unit].lent;
            Release();
          }};
}

// Gives one run of bytes per call, up to the end of the stream or of the unit, whichever comes
// first. The pointer holds until a later call moves on to another unit, or longer if the unit is
// lent.
BlockStream::Result BlockStream::Next(const char*& data, std::size_t& size, std::string& error) {
  if (stream_ >= streams_.size()) {
    error = "an entry has more data than the archive's header gives";
    return Result::kDamaged;
  }
  const std::uint64_t end = stream_start_[stream_ + 1];
  if (position_ == end) {
    // A stream without a stored checksum counts as matching. The position moves on even after a
    // mismatch, so the caller can continue with the next stream.
    const bool matches = !streams_[stream_].crc || *streams_[stream_].crc == crc_;
    ++stream_;
    crc_ = 0;
    return matches ? Result::kEnd : Result::kCrcMismatch;
  }

  std::unique_lock lock(mutex_);
  if (reading_ < units_.size() && unit_start_[reading_ + 1] <= position_) {
    while (reading_ < units_.size() && unit_start_[reading_ + 1] <= position_) ++reading_;
    Release();
  }
  if (reading_ >= units_.size()) {
    error = "the archive's folders hold less data than its entries";
    return Result::kDamaged;
  }
  Unit& unit = states_[reading_];
  for (;;) {
    if (unit.state == Unit::State::kReady) break;
    if (unit.state == Unit::State::kFailed) {
      error = unit.error;
      return Result::kDamaged;
    }
    // Work the reader does itself, so that it never waits on threads that could not start.
    const std::size_t next = reading_ + 1;
    // A decoded unit may be waiting for the first bytes of the next one; if that one has failed
    // they may never come, so its error is reported instead of waiting.
    const bool needs_next = unit.state == Unit::State::kDecoded && NeedsFilter(reading_) &&
                            next < folder_states_[units_[reading_].folder].end;
    if (needs_next && states_[next].state == Unit::State::kFailed) {
      error = states_[next].error;
      return Result::kDamaged;
    }
    if (Takeable(reading_, true))
      Run(reading_, reader_decoder_, lock);
    else if (needs_next && Takeable(next, true))
      Run(next, reader_decoder_, lock);
    else
      ready_.wait(lock);
  }
  const std::uint64_t begin = unit_start_[reading_];
  const std::size_t share = stream_ - unit.first_stream;
  // The first test catches the case in which the subtraction above wrapped around.
  if (stream_ < unit.first_stream || share >= unit.crcs.size()) {
    error = "the archive's units and entries disagree";
    return Result::kDamaged;
  }
  const std::uint64_t piece_end = std::min(end, unit_start_[reading_ + 1]);
  data = unit.data.get() + (position_ - begin);
  size = static_cast<std::size_t>(piece_end - position_);
  // Joins the checksum of this share to those before it without reading the bytes again: a stream
  // of 100 bytes split 60 and 40 over two units takes two such steps.
  crc_ = static_cast<std::uint32_t>(crc32_combine(crc_, unit.crcs[share], static_cast<z_off_t>(size)));
  position_ = piece_end;
  return Result::kData;
}

}  // namespace sevenzip
