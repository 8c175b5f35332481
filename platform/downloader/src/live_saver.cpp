/*
 * Turns byte counts from many workers into occasional calls of save_ on one thread: Written raises
 * save_due_ when the total passes a mark, and Run consumes it.
 */
#include "live_saver.h"

namespace teemo {

LiveSaver::LiveSaver(std::uint64_t step, std::function<void()> save)
    : step_(step), save_(std::move(save)), next_save_at_(step), thread_([this] { Run(); }) {}

LiveSaver::~LiveSaver() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  due_.notify_all();
  thread_.join();
}

void LiveSaver::Written(std::uint64_t bytes) {
  // With a step of 100, a write taking the total from 90 to 130 asks for a save and moves the mark
  // to 230.
  const std::uint64_t written = written_.fetch_add(bytes) + bytes;
  std::uint64_t next = next_save_at_.load();
  // The one worker that moves the mark on asks for the save.
  if (written < next || !next_save_at_.compare_exchange_strong(next, written + step_)) return;
  {
    std::lock_guard lock(mutex_);
    save_due_ = true;
  }
  due_.notify_one();
}

void LiveSaver::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    due_.wait(lock, [this] { return save_due_ || stopping_; });
    if (stopping_) return;
    // Cleared before saving, so a request arriving during the save leads to another one.
    save_due_ = false;
    lock.unlock();
    save_();
    lock.lock();
  }
}

}  // namespace teemo
