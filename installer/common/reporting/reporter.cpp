/*
 * Starts the SDK and routes events to it, through a one-worker queue at first and directly once
 * the worker has delivered one. queue_mutex_ covers each exchange of the queue pointer and each
 * append, while draining happens outside it.
 */
#include "common/reporting/reporter.h"

#include <utility>

namespace corvane_report {

Reporter& Reporter::GetInstance() {
  static Reporter reporter;
  return reporter;
}

Reporter::~Reporter() { TaskQueue::Shutdown(TakeQueue()); }

void Reporter::Init(const TelvarConfig& config, const Params& common_params, const TelvarClient::Getters& getters) {
  TelvarClient::InitSDK(config);
  TelvarClient::set_common_params(common_params);
  TelvarClient::set_common_param_getters(getters);
  auto queue = std::make_unique<TaskQueue>(1);
  std::unique_ptr<TaskQueue> previous;
  {
    std::lock_guard lock(queue_mutex_);
    previous = std::exchange(queue_, std::move(queue));
  }
  // Joining outside the lock keeps reporting threads from waiting until the old queue is drained.
  TaskQueue::Shutdown(std::move(previous));
}

void Reporter::Report(const std::string& event, const Params& params) {
  if (!first_reported_) {
    std::lock_guard lock(queue_mutex_);
    if (queue_) {
      // The task holds its own copies of event and params, as it may outlive this call.
      queue_->Push([this, event, params] {
        TelvarClient::Report(event, params, Telvar::kPriorityNormal);
        first_reported_.exchange(true);
      });
      return;
    }
  }
  TelvarClient::Report(event, params, Telvar::kPriorityNormal);
}

std::unique_ptr<TaskQueue> Reporter::TakeQueue() {
  std::lock_guard lock(queue_mutex_);
  return std::move(queue_);
}

}  // namespace corvane_report
