#include "writer_pool.h"

#include "output_file.h"

namespace sevenzip {

WriterPool::WriterPool(unsigned threads, std::size_t max_bytes_in_flight) : max_bytes_(max_bytes_in_flight) {
  for (unsigned i = 0; i < (threads ? threads : 1); ++i) threads_.emplace_back([this] { Run(); });
}

WriterPool::~WriterPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WriterPool::Submit(Batch batch) {
  if (batch.empty()) return;
  {
    std::lock_guard lock(mutex_);
    unfinished_ += batch.size();
    queue_.push_back(std::move(batch));
  }
  work_.notify_one();
}

bool WriterPool::Reserve(std::size_t bytes) {
  std::unique_lock lock(mutex_);
  progress_.wait(lock, [&] { return failed_ || in_flight_ == 0 || in_flight_ + bytes <= max_bytes_; });
  if (failed_) return false;
  in_flight_ += bytes;
  return true;
}

bool WriterPool::Barrier(SevenZipStatus& status) {
  std::unique_lock lock(mutex_);
  progress_.wait(lock, [&] { return unfinished_ == 0; });
  if (failed_) status = failure_;
  return !failed_;
}

void WriterPool::Run() {
  for (;;) {
    Batch batch;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      batch = std::move(queue_.front());
      queue_.pop_front();
    }
    std::size_t written = 0;
    for (const auto& file : batch) written += Write(*file);
    {
      std::lock_guard lock(mutex_);
      unfinished_ -= batch.size();
      in_flight_ -= written;
    }
    progress_.notify_all();
  }
}

// Writes one file, or only drains its chunks once a writer has failed; a file the reading
// thread closed as incomplete is removed again (the reader reports why). The memory of a large
// file's chunks is released as they are written, so that the reader can go on filling.
std::size_t WriterPool::Write(PendingFile& file) {
  bool skip;
  {
    std::lock_guard lock(mutex_);
    skip = failed_;
  }
  SevenZipStatus status;
  OutputFile out(file);
  bool broken = !skip && !out.Create(status);
  std::size_t held = 0;
  for (Chunk chunk; file.Pop(chunk);) {
    if (!skip && !broken) broken = !out.Write(chunk, status);
    held += chunk.capacity;
    if (held >= max_bytes_ / 4) {
      {
        std::lock_guard lock(mutex_);
        in_flight_ -= held;
      }
      progress_.notify_all();
      held = 0;
    }
  }
  if (!skip && !broken && file.Complete()) broken = !out.Finish(file.Size(), status);
  if (broken) {
    std::lock_guard lock(mutex_);
    if (!failed_) {
      failed_ = true;
      failure_ = status;
    }
  }
  return held;
}

}  // namespace sevenzip
