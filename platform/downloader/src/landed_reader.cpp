/*
 * Feeds a growing file to a callback in order, from a thread that sleeps until more of its start
 * is written. Run picks the next limit, from landed_ while the download goes on and from end_ once
 * Finish has set it, and Feed reads up to it. Only that thread touches fed_ and buffer_, so they
 * need no lock.
 */
#include "landed_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace teemo {
namespace {

constexpr std::size_t kBlock = 1024 * 1024;
// A wake-up a worker's Notify missed costs at most this long.
constexpr auto kPoll = std::chrono::milliseconds(20);

}  // namespace

LandedReader::LandedReader(int fd, ContentFunctor on_content, std::function<std::uint64_t()> landed,
                           std::function<bool()> cancelled)
    : fd_(fd),
      on_content_(std::move(on_content)),
      landed_(std::move(landed)),
      cancelled_(std::move(cancelled)),
      buffer_(kBlock),
      thread_([this] { Run(); }) {}

LandedReader::~LandedReader() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void LandedReader::Notify() { changed_.notify_one(); }

bool LandedReader::Finish(std::uint64_t end) {
  std::unique_lock lock(mutex_);
  finishing_ = true;
  end_ = end;
  changed_.notify_all();
  // Returns at once if the reader had already failed, as done_ is never reset.
  changed_.wait(lock, [this] { return done_; });
  return !failed_;
}

void LandedReader::Run() {
  for (;;) {
    std::uint64_t up_to = 0;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (stopping_ || cancelled_()) {
          failed_ = true;
          done_ = true;
          changed_.notify_all();
          return;
        }
        up_to = finishing_ ? end_ : landed_();
        // Leaves the inner loop and releases the mutex, so a slow content functor does not block
        // Finish or the destructor from setting their flags.
        if (up_to > fed_) break;
        if (finishing_) {
          done_ = true;
          changed_.notify_all();
          return;
        }
        changed_.wait_for(lock, kPoll);
      }
    }
    if (!Feed(up_to)) {
      std::lock_guard lock(mutex_);
      failed_ = true;
      done_ = true;
      changed_.notify_all();
      return;
    }
  }
}

bool LandedReader::Feed(std::uint64_t up_to) {
  while (fed_ < up_to) {
    if (cancelled_()) return false;
    // With fed_ at 0 and 2.5 MiB landed, the reads ask for 1, 1 and 0.5 MiB. A short read just
    // moves fed_ less.
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, up_to - fed_));
    const ssize_t n = ::pread(fd_, buffer_.data(), size, static_cast<off_t>(fed_));
    if (n < 0 && errno == EINTR) continue;
    // End of file before up_to counts as failure too, since those bytes were reported as written.
    if (n <= 0) return false;
    on_content_(buffer_.data(), static_cast<std::size_t>(n));
    fed_ += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace teemo
