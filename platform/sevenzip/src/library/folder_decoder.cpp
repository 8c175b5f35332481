/*
 * Gives a folder's unpacked bytes in order, a caller-sized stretch at a time. OpenFolderDecoder
 * picks Bcj2Decoder for BCJ2 and otherwise a SourceReader over the folder's one packed range. A
 * SourceReader starts its coder on the first Read and then feeds liblzma packed pieces, so
 * leftover input and the coder's state carry over from one Read to the next. The same WindowOf
 * bound sets the coder's dictionary and goes into FolderDecoderMemory's estimate, which keeps the
 * two in step.
 */
#include "folder_decoder.h"

#include <algorithm>
#include <cstdlib>

#include "bcj2_decoder.h"

namespace sevenzip {
namespace {

constexpr std::size_t kPackedPiece = 1 << 20;

// The window an LZMA or LZMA2 coder needs for `size` unpacked bytes: never more than those.
std::uint64_t WindowOf(const PlannedSource& source) {
  if (source.method == PlannedSource::Method::kStored || source.props.empty()) return 0;
  std::uint64_t window;
  // LZMA2 packs the window into one byte: 24 gives 2 << 23, 16 MiB, and 25 gives 3 << 23, 24 MiB.
  // LZMA keeps it as four little-endian bytes after the first property byte.
  if (source.method == PlannedSource::Method::kLzma2)
    window = source.props[0] >= 40 ? 0xFFFFFFFFu : static_cast<std::uint64_t>(2 | (source.props[0] & 1)) << (source.props[0] / 2 + 11);
  else
    window = source.props.size() >= 5 ? (source.props[1] | source.props[2] << 8 | source.props[3] << 16 |
                                         static_cast<std::uint64_t>(source.props[4]) << 24)
                                      : 0;
  // A 64 MiB window over 1 MiB of output shrinks to 1 MiB.
  return std::min(window, std::max<std::uint64_t>(source.size, LZMA_DICT_SIZE_MIN));
}

PlannedSource MainSourceOf(const PlannedFolder& folder) {
  PlannedSource source;
  source.method = folder.coding == PlannedFolder::Coding::kLzma ? PlannedSource::Method::kLzma
                                                                : PlannedSource::Method::kLzma2;
  source.props = folder.props;
  source.packed = {folder.packed_offset, folder.packed_size};
  source.size = folder.size;
  return source;
}

}  // namespace

std::unique_ptr<FolderDecoder> OpenFolderDecoder(int archive_fd, const PlannedFolder& folder) {
  if (folder.coding == PlannedFolder::Coding::kBcj2) return std::make_unique<Bcj2Decoder>(archive_fd, folder);
  return std::make_unique<SourceReader>(archive_fd, MainSourceOf(folder));
}

std::uint64_t FolderDecoderMemory(const PlannedFolder& folder) {
  if (folder.coding != PlannedFolder::Coding::kBcj2) return WindowOf(MainSourceOf(folder)) + kPackedPiece;
  std::uint64_t memory = Bcj2Decoder::kBufferMemory;
  for (const auto& source : folder.bcj2) memory += WindowOf(source) + kPackedPiece;
  return memory;
}

SourceReader::SourceReader(int archive_fd, const PlannedSource& source)
    : fd_(archive_fd), source_(source), left_(source.size) {}

bool SourceReader::Start(std::string& error) {
  started_ = true;
  if (source_.method == PlannedSource::Method::kStored) {
    // Stored bytes are copied one for one, so the two sizes must agree.
    if (source_.packed.size != source_.size) {
      error = "damaged data";
      return false;
    }
    return true;
  }
  const bool lzma2 = source_.method == PlannedSource::Method::kLzma2;
  // LZMA1EXT is the raw LZMA filter that honours the ext_flags and the expected size set below.
  lzma_filter filters[2] = {{lzma2 ? LZMA_FILTER_LZMA2 : LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_filter* coder = &filters[0];
  if (lzma_properties_decode(coder, nullptr, source_.props.data(), source_.props.size()) != LZMA_OK) {
    error = "unsupported coder properties";
    return false;
  }
  auto* options = static_cast<lzma_options_lzma*>(coder->options);
  options->dict_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(options->dict_size, WindowOf(source_)));
  // LZMA in 7z ends at its size, with or without an end marker: knowing it, the decoder ends
  // there.
  if (!lzma2) {
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(*options, source_.size);
  }
  const lzma_ret ready = lzma_raw_decoder(&stream_, filters);
  // lzma_properties_decode allocated the options with malloc, as it was given no allocator; the
  // decoder has taken what it needs by now, so they go on success and failure alike.
  std::free(coder->options);
  if (ready != LZMA_OK) {
    error = ready == LZMA_MEM_ERROR ? "out of memory" : "cannot start the decoder";
    return false;
  }
  return true;
}

bool SourceReader::Read(std::uint8_t* out, std::size_t size, std::string& error) {
  if (!started_ && !Start(error)) return false;
  if (size > left_) {
    error = "an entry has more data than its folder";
    return false;
  }
  if (source_.method == PlannedSource::Method::kStored) {
    if (!ReadFully(fd_, source_.packed.offset + packed_at_, out, size)) {
      error = "cannot read the archive";
      return false;
    }
    packed_at_ += size;
    left_ -= size;
    return true;
  }
  stream_.next_out = out;
  stream_.avail_out = size;
  while (stream_.avail_out > 0) {
    // Refill only when the input is used up: next_in points into packed_, and resizing it earlier
    // would lose bytes the coder has not read.
    if (stream_.avail_in == 0) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(source_.packed.size - packed_at_, kPackedPiece));
      if (piece == 0) {
        error = "damaged data: the packed stream ends early";
        return false;
      }
      packed_.resize(piece);
      if (!ReadFully(fd_, source_.packed.offset + packed_at_, packed_.data(), piece)) {
        error = "cannot read the archive";
        return false;
      }
      packed_at_ += piece;
      stream_.next_in = packed_.data();
      stream_.avail_in = piece;
    }
    const lzma_ret result = lzma_code(&stream_, LZMA_RUN);
    // An end that comes exactly as the output fills is fine; 100 bytes asked for and an end after
    // 60 is damage.
    if (result == LZMA_STREAM_END && stream_.avail_out > 0) {
      error = "damaged data: the stream ends early";
      return false;
    }
    if (result != LZMA_OK && result != LZMA_STREAM_END) {
      error = result == LZMA_MEM_ERROR ? "out of memory" : "damaged data";
      return false;
    }
  }
  left_ -= size;
  return true;
}

}  // namespace sevenzip
