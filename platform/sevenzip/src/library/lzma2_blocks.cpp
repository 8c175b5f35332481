#include "lzma2_blocks.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace sevenzip {
namespace {

// Blocks smaller than this are joined to the next: a decoder's start costs more than it saves.
constexpr std::uint64_t kMinLzma2Block = 512 << 10;
// A block's packed bytes are read in pieces of this size, so a decoder holds little of them.
constexpr std::size_t kPackedPiece = 128 << 10;

// Chunk headers read through a small window, so that a stream of tiny chunks costs few reads.
class HeaderReader final {
 public:
  HeaderReader(int fd, std::uint64_t end) : fd_(fd), end_(end) {}

  // The header bytes at `at`: six, or what is left before the end; false when unreadable.
  bool Read(std::uint64_t at, const std::uint8_t*& bytes, std::size_t& size) {
    const std::uint64_t want = std::min<std::uint64_t>(6, end_ - at);
    if (at < start_ || at + want > start_ + filled_) {
      filled_ = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof window_, end_ - at));
      start_ = at;
      if (!ReadFully(fd_, at, window_, filled_)) return false;
    }
    bytes = window_ + (at - start_);
    size = static_cast<std::size_t>(want);
    return size > 0;
  }

 private:
  const int fd_;
  const std::uint64_t end_;
  std::uint64_t start_ = 0;
  std::size_t filled_ = 0;
  std::uint8_t window_[4096];
};

// Where a fresh decoder may start: a chunk that resets the dictionary. LZMA2 has the first LZMA
// chunk after a reset set new properties, so nothing from before the reset is needed.
struct Start {
  std::uint64_t packed = 0;    // offset of its chunk in the archive
  std::uint64_t unpacked = 0;  // in the folder
};

// Appends the blocks of one folder's LZMA2 stream; false when the chunks do not add up to the
// folder, or a block would be too large or the blocks too many.
bool SplitFolder(int fd, std::uint64_t file_size, const PlannedFolder& folder, std::vector<Lzma2Block>& blocks) {
  if (folder.lzma2_dictionary < 0 || folder.lzma2_dictionary > 40) return false;
  if (folder.packed_offset > file_size || folder.packed_size > file_size - folder.packed_offset) return false;
  const std::uint64_t end = folder.packed_offset + folder.packed_size;
  const std::size_t first_block = blocks.size();
  std::uint64_t block_start = 0;  // unpacked offset of the last block
  // A block ends where the next start lies far enough in; nearer starts are passed over.
  const auto far_enough = [&](const Start& start) {
    return blocks.size() == first_block || start.unpacked - block_start >= kMinLzma2Block;
  };
  const auto close_last = [&](std::uint64_t packed_end, std::uint64_t unpacked_end) {
    Lzma2Block& last = blocks.back();
    last.packed_size = packed_end - last.packed_offset;
    last.unpacked_size = unpacked_end - block_start;
    return last.unpacked_size <= kMaxLzma2Block;
  };
  const auto split = [&](const Start& start) {
    if (!far_enough(start)) return true;
    if (blocks.size() > first_block && !close_last(start.packed, start.unpacked)) return false;
    if (blocks.size() >= kMaxLzma2Blocks) return false;
    blocks.push_back({start.packed, 0, 0, static_cast<std::uint8_t>(folder.lzma2_dictionary)});
    block_start = start.unpacked;
    return true;
  };

  HeaderReader reader(fd, end);
  std::uint64_t at = folder.packed_offset, unpacked = 0;
  for (bool first = true;; first = false) {
    const std::uint8_t* header = nullptr;
    std::size_t got = 0;
    if (!reader.Read(at, header, got)) return false;
    const std::uint8_t control = header[0];
    if (control == 0x00) {
      if (unpacked != folder.size) return false;
      break;
    }
    const bool reset = control == 0x01 || control >= 0xE0;
    if (first && !reset) return false;
    if (reset && !split({at, unpacked})) return false;
    std::uint64_t chunk_unpacked = 0, chunk_packed = 0, header_size = 0;
    if (control == 0x01 || control == 0x02) {
      header_size = 3;
      if (got < header_size) return false;
      chunk_unpacked = chunk_packed = (static_cast<std::uint64_t>(header[1]) << 8 | header[2]) + 1;
    } else if (control >= 0x80) {
      header_size = control >= 0xC0 ? 6 : 5;
      if (got < header_size) return false;
      chunk_unpacked = (static_cast<std::uint64_t>(control & 0x1F) << 16 | header[1] << 8 | header[2]) + 1;
      chunk_packed = (static_cast<std::uint64_t>(header[3]) << 8 | header[4]) + 1;
    } else {
      return false;
    }
    if (header_size + chunk_packed > end - at) return false;
    at += header_size + chunk_packed;
    unpacked += chunk_unpacked;
    if (unpacked > folder.size) return false;
  }
  if (blocks.size() == first_block) return folder.size == 0;
  return close_last(at, folder.size);
}

}  // namespace

std::optional<std::vector<Lzma2Block>> FindLzma2Blocks(int archive_fd, const PlannedFolder& folder) {
  struct stat file;
  if (folder.coding != PlannedFolder::Coding::kLzma2 || fstat(archive_fd, &file) != 0) return std::nullopt;
  std::vector<Lzma2Block> blocks;
  if (!SplitFolder(archive_fd, static_cast<std::uint64_t>(file.st_size), folder, blocks)) return std::nullopt;
  return blocks;
}

bool Lzma2BlockDecoder::Decode(int archive_fd, const Lzma2Block& block, char* out, std::string& error,
                               const std::function<void()>& head_out) {
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, &block.dictionary, 1) != LZMA_OK) {
    error = "unsupported LZMA2 properties";
    return false;
  }
  // No match reaches further back than the block's own start.
  auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
  options->dict_size = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(options->dict_size, std::max<std::uint64_t>(block.unpacked_size, LZMA_DICT_SIZE_MIN)));
  const lzma_ret ready = lzma_raw_decoder(&stream_, filters);
  std::free(filters[0].options);
  if (ready != LZMA_OK) {
    error = "cannot start the LZMA2 decoder";
    return false;
  }
  stream_.next_out = reinterpret_cast<std::uint8_t*>(out);
  stream_.avail_out = static_cast<std::size_t>(block.unpacked_size);
  // The block's chunks are read in pieces, the last followed by an end marker of the block's own.
  packed_.resize(kPackedPiece + 1);
  std::uint64_t read = 0;
  bool marked = false, head_given = !head_out;
  lzma_ret result = LZMA_OK;
  while (result == LZMA_OK) {
    if (stream_.avail_in == 0) {
      if (marked) break;
      std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(block.packed_size - read, kPackedPiece));
      if (!ReadFully(archive_fd, block.packed_offset + read, packed_.data(), piece)) {
        error = "cannot read the archive";
        return false;
      }
      read += piece;
      if (read == block.packed_size) {
        packed_[piece++] = 0x00;
        marked = true;
      }
      stream_.next_in = packed_.data();
      stream_.avail_in = piece;
    }
    result = lzma_code(&stream_, LZMA_RUN);
    if (!head_given && result == LZMA_OK &&
        block.unpacked_size - stream_.avail_out >= std::min<std::uint64_t>(block.unpacked_size, 4)) {
      head_given = true;
      head_out();
    }
  }
  if (result != LZMA_STREAM_END || stream_.avail_out != 0 || stream_.avail_in != 0 || !marked) {
    error = result == LZMA_MEM_ERROR ? "out of memory" : "damaged data";
    return false;
  }
  return true;
}

}  // namespace sevenzip
