// corvane_report::Reporter: the one door through which the installer's analytics events reach
// the SDK (TelvarClient). Init starts the SDK; from then until the worker has handed the first
// queued event over, events are queued and handed over in order by one worker thread; after that
// each event goes to the SDK on the reporting thread. Shutdown drains the queue and joins the
// worker; it runs before the SDK's transport stops. One instance (GetInstance); Report from any
// thread, Init and TakeQueue from the start-up/shutdown thread.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/reporting/task_queue.h"
#include "report/telvar_client.h"

namespace corvane_report {

class Reporter final {
 public:
  using Params = std::map<std::string, std::string>;

  static Reporter& GetInstance();
  ~Reporter();
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  void Init(const TelvarConfig& config, const Params& common_params, const TelvarClient::Getters& getters);
  void Report(const std::string& event, const Params& params);

  // Takes the queue out (reports then go to the SDK directly); for the shutdown sequence, which
  // hands it to TaskQueue::Shutdown.
  std::unique_ptr<TaskQueue> TakeQueue();

 private:
  Reporter() = default;

  std::atomic<bool> first_reported_{false};
  // Guards queue_ against TakeQueue while a report appends, so an event either lands in the
  // queue before it is taken (and is drained) or goes to the SDK directly.
  std::mutex queue_mutex_;
  std::unique_ptr<TaskQueue> queue_;
};

}  // namespace corvane_report
