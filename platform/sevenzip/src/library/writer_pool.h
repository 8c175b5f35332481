// The writer threads of one reader of an extraction, so that unpacking (one thread per 7z
// folder: its stream is one sequence) and creating small files overlap. The reading thread
// reserves memory for unpacked data before it fills a chunk (Reserve) and queues files in
// batches (Submit), so that a small file costs the threads no hand-over of its own; writers
// write the batches in queue order and release the memory, so at most the pool's budget of
// bytes waits in memory. The first failure of a writer is kept, and every later file is dropped. Every submitted file must be closed before
// the pool is destroyed. Submit and Reserve from the reading thread only; thread-safe otherwise.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pending_file.h"
#include "sevenzip/engine_api.h"

namespace sevenzip {

class WriterPool final {
 public:
  WriterPool(unsigned threads, std::size_t max_bytes_in_flight);
  ~WriterPool();  // writes what is queued, then joins
  WriterPool(const WriterPool&) = delete;
  WriterPool& operator=(const WriterPool&) = delete;

  using Batch = std::vector<std::shared_ptr<PendingFile>>;

  void Submit(Batch batch);
  // Waits until `bytes` more fit (at once when nothing is in flight); false once a writer failed.
  bool Reserve(std::size_t bytes);
  // Waits until every submitted file is done; false with the writer's failure in `status`.
  bool Barrier(SevenZipStatus& status);

 private:
  void Run();
  // Writes one file; returns the bytes of its chunks, to be released.
  std::size_t Write(PendingFile& file);

  const std::size_t max_bytes_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable progress_;
  std::deque<Batch> queue_;
  std::size_t unfinished_ = 0;
  std::size_t in_flight_ = 0;
  bool stopping_ = false;
  bool failed_ = false;
  SevenZipStatus failure_;
  std::vector<std::thread> threads_;
};

}  // namespace sevenzip
