// Sequential decoding of a folder that does not split into blocks, by this library itself rather
// than libarchive, so that decoding runs on a thread of its own while others check CRCs and write:
// LZMA or LZMA2 (under BCJ (x86) giving the bytes before the filter, which the caller runs
// itself, off the decoding thread) through liblzma's raw decoder, and BCJ2
// (Bcj2Decoder). A decoder reads the archive at the folder's packed offsets and gives the
// folder's unpacked bytes in order. One thread at a time.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "folder_plan.h"
#include "page_buffer.h"

namespace sevenzip {

class FolderDecoder {
 public:
  virtual ~FolderDecoder() = default;
  // The next `size` bytes of the folder; false with the reason in `error`.
  virtual bool Read(std::uint8_t* out, std::size_t size, std::string& error) = 0;
};

// A decoder for `folder` (whose coding is not kOther), reading `archive_fd` (not owned).
std::unique_ptr<FolderDecoder> OpenFolderDecoder(int archive_fd, const PlannedFolder& folder);
// The memory its decoder takes, about: the windows of its coders and its buffers.
std::uint64_t FolderDecoderMemory(const PlannedFolder& folder);

// One stream of a folder, unpacked in order: packed bytes as they are, or LZMA or LZMA2
// through liblzma. Reads its packed bytes in pieces of at most 1 MiB.
class SourceReader final : public FolderDecoder {
 public:
  SourceReader(int archive_fd, const PlannedSource& source);
  ~SourceReader() override { lzma_end(&stream_); }
  SourceReader(const SourceReader&) = delete;
  SourceReader& operator=(const SourceReader&) = delete;

  bool Read(std::uint8_t* out, std::size_t size, std::string& error) override;
  std::uint64_t Left() const { return left_; }

 private:
  bool Start(std::string& error);

  const int fd_;
  const PlannedSource source_;
  lzma_stream stream_ = WindowStream();
  bool started_ = false;
  std::vector<std::uint8_t> packed_;
  std::uint64_t packed_at_ = 0;  // offset in the source's packed bytes of the next read
  std::uint64_t left_ = 0;       // unpacked bytes not yet given
};

}  // namespace sevenzip
