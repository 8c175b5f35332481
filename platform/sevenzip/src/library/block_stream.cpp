#include "block_stream.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <new>
#include <system_error>

namespace sevenzip {
namespace {

// Buffers up to this size are kept for later blocks; larger ones go back to the system.
constexpr std::size_t kSpareBufferLimit = 4 << 20;

std::vector<std::uint64_t> Starts(std::size_t count, auto size_of) {
  std::vector<std::uint64_t> starts{0};
  for (std::size_t i = 0; i < count; ++i) starts.push_back(starts.back() + size_of(i));
  return starts;
}

std::uint32_t Crc(std::uint32_t crc, const char* data, std::size_t size) {
  while (size > 0) {  // zlib takes a uInt length
    const auto part = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
    crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(data), part));
    data += part;
    size -= part;
  }
  return crc;
}

}  // namespace

BlockStream::BlockStream(int archive_fd, std::vector<Lzma2Block> blocks, std::vector<PlannedStream> streams,
                         unsigned workers, std::size_t budget)
    : fd_(archive_fd), blocks_(std::move(blocks)), streams_(std::move(streams)), budget_(budget),
      block_start_(Starts(blocks_.size(), [this](std::size_t i) { return blocks_[i].unpacked_size; })),
      stream_start_(Starts(streams_.size(), [this](std::size_t i) { return streams_[i].size; })),
      states_(blocks_.size()) {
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
  for (auto& thread : threads_) thread.join();
  close(fd_);
}

bool BlockStream::Fits(std::size_t index) const {
  return index == released_ || block_start_[index + 1] - block_start_[released_] <= budget_;
}

void BlockStream::Work() {
  Lzma2BlockDecoder decoder;
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || failed_ || next_ >= blocks_.size() || Fits(next_); });
    if (stopping_ || failed_ || next_ >= blocks_.size()) return;
    Decode(next_++, decoder, lock);
  }
}

void BlockStream::Decode(std::size_t index, Lzma2BlockDecoder& decoder, std::unique_lock<std::mutex>& lock) {
  Block& block = states_[index];
  block.state = Block::State::kTaken;
  const auto size = static_cast<std::size_t>(blocks_[index].unpacked_size);
  std::unique_ptr<char[]> data;
  std::size_t capacity = 0;
  const auto spare = std::find_if(spare_.begin(), spare_.end(), [&](const auto& buffer) { return buffer.second >= size; });
  if (spare != spare_.end()) {
    std::tie(data, capacity) = std::move(*spare);
    spare_.erase(spare);
  }
  lock.unlock();

  std::string error;
  std::vector<std::uint32_t> crcs;
  std::size_t first_stream = 0;
  if (!data) {
    data.reset(new (std::nothrow) char[size]);
    capacity = size;
  }
  bool decoded = false;
  if (!data)
    error = "out of memory";
  else
    decoded = decoder.Decode(fd_, blocks_[index], data.get(), error);
  if (decoded) {
    // The CRC of each stream's share of the block, for the reader to piece together.
    const std::uint64_t begin = block_start_[index], end = block_start_[index + 1];
    first_stream = static_cast<std::size_t>(std::upper_bound(stream_start_.begin(), stream_start_.end(), begin) -
                                            stream_start_.begin()) - 1;
    for (std::size_t stream = first_stream; stream < streams_.size() && stream_start_[stream] < end; ++stream) {
      const std::uint64_t from = std::max(stream_start_[stream], begin), to = std::min(stream_start_[stream + 1], end);
      crcs.push_back(Crc(0, data.get() + (from - begin), static_cast<std::size_t>(to - from)));
    }
  }

  lock.lock();
  block.data = std::move(data);
  block.capacity = capacity;
  block.crcs = std::move(crcs);
  block.first_stream = first_stream;
  block.error = std::move(error);
  block.state = decoded ? Block::State::kReady : Block::State::kFailed;
  if (!decoded) {
    failed_ = true;
    work_.notify_all();
  }
  ready_.notify_all();
}

BlockStream::Result BlockStream::Next(const char*& data, std::size_t& size, std::string& error) {
  if (stream_ >= streams_.size()) {
    error = "an entry has more data than the archive's header gives";
    return Result::kDamaged;
  }
  const std::uint64_t end = stream_start_[stream_ + 1];
  if (position_ == end) {
    const bool matches = !streams_[stream_].crc || *streams_[stream_].crc == crc_;
    ++stream_;
    crc_ = 0;
    return matches ? Result::kEnd : Result::kCrcMismatch;
  }

  std::unique_lock lock(mutex_);
  bool released = false;
  while (block_start_[released_ + 1] <= position_) {
    Block& passed = states_[released_++];
    if (spare_.size() < threads_.size() + 2 && passed.capacity <= kSpareBufferLimit)
      spare_.emplace_back(std::move(passed.data), passed.capacity);
    passed.data.reset();
    passed.crcs = {};
    released = true;
  }
  if (released) work_.notify_all();
  Block& block = states_[released_];
  for (;;) {
    if (block.state == Block::State::kReady) break;
    if (block.state == Block::State::kFailed) {
      error = block.error;
      return Result::kDamaged;
    }
    if (block.state == Block::State::kWaiting)  // no worker took it: blocks are taken in order
      Decode(next_++, reader_decoder_, lock);
    else
      ready_.wait(lock);
  }
  const std::uint64_t begin = block_start_[released_];
  const std::size_t share = stream_ - block.first_stream;
  if (stream_ < block.first_stream || share >= block.crcs.size()) {
    error = "the archive's blocks and entries disagree";
    return Result::kDamaged;
  }
  const std::uint64_t piece_end = std::min(end, block_start_[released_ + 1]);
  data = block.data.get() + (position_ - begin);
  size = static_cast<std::size_t>(piece_end - position_);
  crc_ = static_cast<std::uint32_t>(crc32_combine(crc_, block.crcs[share], static_cast<z_off_t>(size)));
  position_ = piece_end;
  return Result::kData;
}

}  // namespace sevenzip
