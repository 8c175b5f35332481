// LiveSaver: saves a transfer's live resume state on a thread of its own each time the workers
// have written another step of bytes, so no worker waits on the file system (a rename can wait
// for the journal while the disk is busy) and a killed process loses little more than a step.
//
// Owned by the transfer's kit thread while its workers run; `Written` is called by the workers;
// the destructor stops and joins the thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace teemo {

class LiveSaver final {
 public:
  LiveSaver(std::uint64_t step, std::function<void()> save);
  ~LiveSaver();
  LiveSaver(const LiveSaver&) = delete;
  LiveSaver& operator=(const LiveSaver&) = delete;

  // A worker wrote `bytes` more.
  void Written(std::uint64_t bytes);

 private:
  void Run();

  const std::uint64_t step_;
  const std::function<void()> save_;
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> next_save_at_;
  std::mutex mutex_;
  std::condition_variable due_;
  bool save_due_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace teemo
