// One extracted file on its way from the reading thread to a writer thread: where it goes and
// its data as a queue of chunks. A file may be queued before its data is unpacked, and is then
// filled while a writer already waits for it. The reading thread pushes and
// closes; one writer pops. Thread-safe.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "folder_handle.h"

namespace sevenzip {

// Bytes of a file at an offset: its own copy, or bytes lent by the decoder that stay put until
// the chunk goes.
struct Chunk {
  std::int64_t offset = 0;     // in the file
  std::size_t size = 0;        // bytes filled
  std::size_t capacity = 0;    // bytes allocated or lent (and reserved in the writer pool)
  std::unique_ptr<char[]> data;
  std::shared_ptr<const char> lent;

  const char* bytes() const { return lent ? lent.get() : data.get(); }
};

class PendingFile final {
 public:
  PendingFile(SharedFolder folder, std::string name, mode_t mode, std::string shown)
      : folder(std::move(folder)), name(std::move(name)), mode(mode), shown(std::move(shown)) {}

  const SharedFolder folder;
  const std::string name;
  const mode_t mode;
  const std::string shown;  // the entry's name, for messages

  void Push(Chunk chunk);
  // No more chunks: `complete` says whether the data is whole (else the file is abandoned).
  void Close(bool complete, std::int64_t size);
  // The next chunk, waiting for it; false once the file is closed and drained.
  bool Pop(Chunk& chunk);
  // After Pop returned false.
  bool Complete() const { return complete_; }
  std::int64_t Size() const { return size_; }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Chunk> chunks_;
  bool closed_ = false;
  bool complete_ = false;
  std::int64_t size_ = 0;
};

}  // namespace sevenzip
