// LandedReader: passes a file's bytes, in order from the first, to the transfer's content
// functor while the file is still being written: its own thread reads back (pread) whatever the
// finished start of the file has grown to, so a digest of the file is complete moments after
// its last byte lands, not a whole pass later.
//
// Owned by the transfer's kit thread for the length of one download; `Notify` may be called
// from the connection workers; the destructor stops and joins the thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "teemo/teemo.h"

namespace teemo {

class LandedReader final {
 public:
  // `landed` tells how many bytes from the start are written; `cancelled` ends the reading.
  LandedReader(int fd, ContentFunctor on_content, std::function<std::uint64_t()> landed,
               std::function<bool()> cancelled);
  ~LandedReader();
  LandedReader(const LandedReader&) = delete;
  LandedReader& operator=(const LandedReader&) = delete;

  // More of the file may have landed.
  void Notify();
  // Reads on up to `end`, the file's size, and waits for that; false when a read failed or the
  // reading was cancelled.
  bool Finish(std::uint64_t end);

 private:
  void Run();
  // Reads and passes on [fed_, up_to); false on a read failure.
  bool Feed(std::uint64_t up_to);

  const int fd_;
  const ContentFunctor on_content_;
  const std::function<std::uint64_t()> landed_;
  const std::function<bool()> cancelled_;
  std::vector<char> buffer_;
  std::uint64_t fed_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool finishing_ = false;
  std::uint64_t end_ = 0;
  bool done_ = false;
  bool failed_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace teemo
