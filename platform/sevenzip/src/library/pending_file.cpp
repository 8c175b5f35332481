/*
 * A locked queue with one condition variable: Push and Close change it under the mutex and wake
 * the popping thread after releasing it.
 */
#include "pending_file.h"

namespace sevenzip {

void PendingFile::Push(Chunk chunk) {
  {
    std::lock_guard lock(mutex_);
    chunks_.push_back(std::move(chunk));
  }
  ready_.notify_one();
}

void PendingFile::Close(bool complete, std::int64_t size) {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    complete_ = complete;
    size_ = size;
  }
  ready_.notify_one();
}

bool PendingFile::Pop(Chunk& chunk) {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return closed_ || !chunks_.empty(); });
  // Closing keeps queued chunks: with two left, Pop returns true twice, then false.
  if (chunks_.empty()) return false;
  chunk = std::move(chunks_.front());
  chunks_.pop_front();
  return true;
}

}  // namespace sevenzip
