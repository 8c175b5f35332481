// Writes one file below the extraction folder: created new (an old file of the same name is
// replaced, a link is never followed), written at the offsets of its chunks (a gap stays a
// hole), and removed again unless Finish succeeds, so no half-written file is left behind.
// Used by one thread.
#pragma once

#include <cstdint>

#include "pending_file.h"
#include "sevenzip/engine_api.h"

namespace sevenzip {

class OutputFile final {
 public:
  explicit OutputFile(const PendingFile& file) : file_(file) {}
  ~OutputFile() { Abandon(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool Create(SevenZipStatus& status);
  bool Write(const Chunk& chunk, SevenZipStatus& status) {
    return Write(chunk.offset, chunk.bytes(), chunk.size, status);
  }
  bool Write(std::int64_t offset, const void* data, std::size_t size, SevenZipStatus& status);
  // Extends the file to `size` when that is larger than what was written, and closes it.
  bool Finish(std::int64_t size, SevenZipStatus& status);
  void Abandon();

 private:
  const PendingFile& file_;
  int fd_ = -1;
  std::int64_t position_ = 0;
};

}  // namespace sevenzip
