// feedback::DiagnosisRuns: the diagnosis runs of a process, each on a thread of its own that
// this object joins; none is detached. Stop (at shutdown, before the logger, the reporter and
// the analytics transport go) gives the runs under way a bounded wait to end, then asks each one
// still busy to end through its stop token, so the run gathers and packs nothing more and aborts
// its upload, and joins them all, so no run outlives what it works with. The process's runs are Instance(), which is never destroyed (shutdown stops it); a
// stand-alone object stops and joins its runs when it goes. Any thread.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace feedback {

class DiagnosisRuns final {
 public:
  using Body = std::function<void(std::stop_token)>;

  static DiagnosisRuns& Instance();

  DiagnosisRuns() = default;
  DiagnosisRuns(const DiagnosisRuns&) = delete;
  DiagnosisRuns& operator=(const DiagnosisRuns&) = delete;

  // Runs `body` on a thread of its own; false, and nothing runs, once stopping or when no thread
  // can be made.
  bool Start(Body body);
  // Waits until no run is busy, at most `timeout_ms`; true when none is.
  bool Wait(DWORD timeout_ms);
  // Starts no more runs; waits for those under way at most `timeout_ms`, then asks the ones
  // still busy to end and joins them all. True when all had ended within the wait.
  bool Stop(DWORD timeout_ms);

 private:
  void Ended();

  std::mutex mutex_;
  std::condition_variable idle_;
  int busy_ = 0;
  bool stopping_ = false;
  // Last, so it goes first: each thread's destructor asks its run to stop and joins it.
  std::vector<std::jthread> threads_;
};

}  // namespace feedback
